#include "linux_ax/accessibility_switch.h"

#include <gio/gio.h>

namespace linux_ax {

bool accessibility_switch_on() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                  "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  g_object_unref(bus);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const bool on = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  if (v) g_variant_unref(v);
  g_variant_unref(r);
  return on;
}

}  // namespace linux_ax
