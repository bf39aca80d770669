/*
 * Plays the desktop's side of a tray icon over D-Bus, so tests can read and click a program's tray
 * menu without a panel. An item registers through on_call, which records its owner and path;
 * rows() asks that item for its menu path and then for the entries, and click() sends an event to
 * the same menu. Calls go through call(), which runs the main loop until the answer arrives.
 * Registration must therefore come before rows(), and rows() or menu() before click().
 */
#include "torvo_test_harness/tray_host.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "torvo_test_harness/glib_wait.h"

namespace torvo_test_harness {

namespace {

constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// GLib holds a plain pointer to this object for its callbacks, so it must stay at one address
// until the destructor withdraws the name and the object. name_owned_ turns true later, when the
// main loop delivers the callback.
TrayHost::TrayHost(GDBusConnection* bus, bool own_process_only)
    : bus_(bus), own_process_only_(own_process_only) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
  static const GDBusInterfaceVTable vtable{&TrayHost::on_call, &TrayHost::on_get, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  owner_ = g_bus_own_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TrayHost*>(self)->name_owned_ = true; },
      nullptr, this, nullptr);
}

TrayHost::~TrayHost() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(bus_, registration_);
}

void TrayHost::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  auto* host = static_cast<TrayHost*>(self);
  // With own_process_only_ set, registrations from other connections are answered but not
  // recorded, so another program's icon cannot take the place of the one under test.
  const bool counted =
      !host->own_process_only_ || g_strcmp0(sender, g_dbus_connection_get_unique_name(host->bus_)) == 0;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 && counted) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    host->item_owner_ = sender;
    // An item may register with an object path or with a bus name. "/a/item" is used as the path,
    // while ":1.5" leads to the standard path; either way the sender is the owner. A later
    // registration replaces the earlier one.
    host->item_path_ = service[0] == '/' ? service : "/StatusNotifierItem";
  }
  // Replies to ignored registrations and host registrations too, so no caller is left waiting.
  g_dbus_method_invocation_return_value(inv, nullptr);
}

// Says that a host is present, which items may check before they show themselves. The list of
// items is reported empty even after one has registered.
GVariant* TrayHost::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                           GError**, gpointer) {
  if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// Asynchronous, so the loop that answers for this process's own objects keeps running.
GVariant* TrayHost::call(const std::string& path, const char* iface, const char* method, GVariant* params) {
  struct Out {
    bool done = false;
    GVariant* value = nullptr;
  } out;
  // The 5000 ms limit must stay below the ten seconds waited below: the callback writes into out,
  // which lives on this stack frame. A failed call leaves value null; otherwise the caller owns
  // the reference.
  g_dbus_connection_call(
      bus_, item_owner_.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        o->done = true;
      },
      &out);
  spin_context_until(
      nullptr, [&] { return out.done; }, std::chrono::seconds(10));
  return out.value;
}

// Returns the top-level entries in menu order, or an empty list if no item has registered or a
// call fails. Asks afresh each time and updates menu_path_ for click().
std::vector<TrayHost::Row> TrayHost::rows() {
  if (item_owner_.empty()) return {};
  GVariant* menu_prop = call(item_path_, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!menu_prop) return {};
  GVariant* inner = nullptr;
  g_variant_get(menu_prop, "(v)", &inner);
  menu_path_ = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(menu_prop);
  const gchar* props[] = {"label", "enabled", "type", "icon-data", nullptr};
  // Parent 0 is the menu's root and depth 1 limits the answer to its direct children, so submenus
  // are not opened.
  GVariant* layout =
      call(menu_path_, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, props));
  if (!layout) return {};
  std::vector<Row> rows;
  // The reply is a revision followed by the root node, and a node is its id, its properties and
  // its children, hence indexes 1 and 2.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    int32_t id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* p = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, p);
    const gchar* label = nullptr;
    const gchar* type = nullptr;
    // Menus may leave out properties that have their default value, so a missing "enabled" means
    // enabled.
    gboolean enabled = TRUE;
    g_variant_dict_lookup(&dict, "label", "&s", &label);
    g_variant_dict_lookup(&dict, "type", "&s", &type);
    g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
    // A separator becomes "-", and a disabled entry "Quit" becomes "Quit (off)". The text is
    // copied here because label and type point into data released at the end of the loop.
    std::string text = g_strcmp0(type, "separator") == 0 ? "-" : (label ? label : "");
    if (!enabled) text += " (off)";
    std::string icon;
    if (GVariant* data = g_variant_dict_lookup_value(&dict, "icon-data", G_VARIANT_TYPE("ay"))) {
      gsize n = 0;
      const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(data, &n, 1));
      icon.assign(bytes, n);
      g_variant_unref(data);
    }
    rows.push_back({id, std::move(text), std::move(icon)});
    g_variant_dict_clear(&dict);
    g_variant_unref(p);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return rows;
}

std::vector<std::string> TrayHost::menu() {
  std::vector<std::string> out;
  for (auto& r : rows()) out.push_back(std::move(r.text));
  return out;
}

// Sums up an icon as text a test can compare, such as "22x22 centre 255,0,0,255 corner 0,0,0,0".
// No icon gives "none"; "undecodable" also covers images that are not four channels of 8 bits.
std::string TrayHost::picture(const Row& row) {
  if (row.icon.empty()) return "none";
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(row.icon.data()),
                                          row.icon.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::string out = "undecodable";
  if (p && gdk_pixbuf_get_n_channels(p) == 4 && gdk_pixbuf_get_bits_per_sample(p) == 8) {
    auto px = [&](int x, int y) {
      // Rows may be padded, so the row stride is used instead of width times 4. With a stride of
      // 88, pixel (11, 11) starts at 11 * 88 + 11 * 4 = 1012.
      const guchar* at = gdk_pixbuf_read_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * 4;
      return std::to_string(at[0]) + "," + std::to_string(at[1]) + "," + std::to_string(at[2]) + "," +
             std::to_string(at[3]);
    };
    const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
    out = std::to_string(w) + "x" + std::to_string(h) + " centre " + px(w / 2, h / 2) + " corner " + px(0, 0);
  }
  // The pixbuf belongs to the loader, so this comes after the last pixel is read.
  g_object_unref(loader);
  return out;
}

// Takes an id from rows(), and does nothing while no menu path is known. Returns after the item
// has answered or the call has failed.
void TrayHost::click(int32_t id) {
  if (menu_path_.empty()) return;
  GVariant* r = call(menu_path_, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

}  // namespace torvo_test_harness
