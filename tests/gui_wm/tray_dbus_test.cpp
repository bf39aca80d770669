// The menu-bar icon as a tray host sees it: a fake status-notifier watcher on the session bus takes
// the icon's registration, then reads its menu and clicks items over the menu protocol.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "yeb_desktop/window_manager/tray.h"

namespace {

using namespace yeb_desktop;

bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
  return true;
}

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

struct FakeWatcher {
  GDBusConnection* bus = nullptr;
  std::string item_owner;
  std::string item_path;
  bool name_owned = false;

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* w = static_cast<FakeWatcher*>(self);
    // Other test processes on the same bus may register icons of their own; only ours counts.
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0 &&
        g_strcmp0(sender, g_dbus_connection_get_unique_name(bus)) == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      w->item_owner = sender;
      w->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop,
                          GError**, gpointer) {
    if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
};

// Calls a method on the icon without blocking the loop that must answer it.
GVariant* call(GDBusConnection* bus, const std::string& owner, const std::string& path, const char* iface,
               const char* method, GVariant* params) {
  struct Out {
    bool done = false;
    GVariant* value = nullptr;
  } out;
  g_dbus_connection_call(
      bus, owner.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        o->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        o->done = true;
      },
      &out);
  spin([&] { return out.done; });
  return out.value;
}

struct Row {
  int32_t id;
  std::string text;
};

class TrayOverDbus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no display or bus";
    setenv("GDK_BACKEND", "x11", 1);
    gtk_init(nullptr, nullptr);
    watcher.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(watcher.bus, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    static const GDBusInterfaceVTable vtable{FakeWatcher::on_call, FakeWatcher::on_get, nullptr, {}};
    reg = g_dbus_connection_register_object(watcher.bus, "/StatusNotifierWatcher", node->interfaces[0],
                                            &vtable, &watcher, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner = g_bus_own_name_on_connection(
        watcher.bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeWatcher*>(self)->name_owned = true;
        },
        nullptr, &watcher, nullptr);
    ASSERT_TRUE(spin([&] { return watcher.name_owned; }));
  }
  void TearDown() override {
    if (!watcher.bus) return;
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(watcher.bus, reg);
    g_object_unref(watcher.bus);
  }

  // The menu's top-level rows: id and text, "-" for a separator, "(off)" after a disabled row.
  std::vector<Row> read_menu() {
    GVariant* menu_prop =
        call(watcher.bus, watcher.item_owner, watcher.item_path, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    EXPECT_NE(menu_prop, nullptr);
    if (!menu_prop) return {};
    GVariant* inner = nullptr;
    g_variant_get(menu_prop, "(v)", &inner);
    menu_path = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(menu_prop);
    const gchar* props[] = {"label", "enabled", "type", nullptr};
    GVariant* layout = call(watcher.bus, watcher.item_owner, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, 1, props));
    EXPECT_NE(layout, nullptr);
    if (!layout) return {};
    std::vector<Row> rows;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      int32_t id = 0;
      GVariant* p = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      p = g_variant_get_child_value(child, 1);
      GVariantDict dict;
      g_variant_dict_init(&dict, p);
      const gchar* label = nullptr;
      const gchar* type = nullptr;
      gboolean enabled = TRUE;
      g_variant_dict_lookup(&dict, "label", "&s", &label);
      g_variant_dict_lookup(&dict, "type", "&s", &type);
      g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
      std::string text = g_strcmp0(type, "separator") == 0 ? "-" : (label ? label : "");
      if (!enabled) text += " (off)";
      rows.push_back({id, text});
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

  void click(int32_t id) {
    GVariant* r = call(watcher.bus, watcher.item_owner, menu_path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
  }

  FakeWatcher watcher;
  guint reg = 0;
  guint owner = 0;
  std::string menu_path;
};

std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

TEST_F(TrayOverDbus, MenuPerSignInStateAndClicks) {
  std::vector<std::string> clicks;
  tray::Tray icon(TORVO_SOURCE_DIR "/resources/icons",
                  [&](std::string id) { clicks.push_back(std::move(id)); });
  icon.set_menu(tray::context_menu(false, true));
  ASSERT_TRUE(spin([&] { return !watcher.item_owner.empty(); })) << "the icon never registered";
  std::vector<Row> rows;
  ASSERT_TRUE(spin([&] { return (rows = read_menu()).size() == 10; }));
  EXPECT_EQ(texts(rows),
            (std::vector<std::string>{"\u25CF Your session has expired (off)", "Log back in", "-",
                                      "User Guide", "Torvo CLI not working?", "-", "Version: 1.27.0 (off)",
                                      "Check for updates...", "-", "Quit Torvo CLI"}));
  click(rows[1].id);
  click(rows[9].id);
  ASSERT_TRUE(spin([&] { return clicks.size() == 2; }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"onboarding", "quit"}));

  icon.set_menu(tray::context_menu(true, true));
  ASSERT_TRUE(spin([&] {
    rows = read_menu();
    return !rows.empty() && rows[0].text == "Settings";
  }));
  EXPECT_EQ(rows.size(), 9u);
  click(rows[0].id);
  ASSERT_TRUE(spin([&] { return clicks.size() == 3; }));
  EXPECT_EQ(clicks.back(), "settings");
}

}  // namespace
