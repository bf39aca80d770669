#include "linux_ax/accessibility_switch.h"

#include <gio/gio.h>

namespace linux_ax {

namespace {

constexpr int BUS_TIMEOUT_MS = 1000;

// One call on the accessibility bus's status properties; none when there is no bus to answer.
GVariant* status_call(const char* method, GVariant* args, const GVariantType* reply) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    if (args) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                  method, args, reply, G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, &err);
  g_object_unref(bus);
  g_clear_error(&err);
  return r;
}

}  // namespace

bool accessibility_switch_on() {
  GVariant* r =
      status_call("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"));
  if (!r) return false;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  const bool on = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
  if (v) g_variant_unref(v);
  g_variant_unref(r);
  return on;
}

bool set_accessibility_switch(bool on) {
  GVariant* r = status_call(
      "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on ? TRUE : FALSE)),
      nullptr);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

}  // namespace linux_ax
