#pragma once
// The running application's end of the desktop's request to open links: the application's name on
// the session bus, with the desktop's application interface (Activate, Open, ActivateAction) on its
// object. Desktops that open a link that way call Open on the running instance, and the bus starts
// the application first when none runs. Create and destroy it on the main thread: the bus calls
// arrive on the main loop.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace yeb_desktop::window_manager::webview {

class LinkService {
 public:
  using Open = std::function<void(const std::vector<std::string>& urls)>;
  // Asks for `name` on the session bus; without a bus, or with the name taken, the desktop's links
  // reach the application only by starting it again, and that is logged.
  LinkService(std::string_view name, Open open);
  ~LinkService();
  LinkService(const LinkService&) = delete;
  LinkService& operator=(const LinkService&) = delete;

  // "/com/example/App" for "com.example.App", as the interface has it.
  static std::string object_path(std::string_view name);

 private:
  static void on_bus_acquired(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer self);
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self);

  std::string name_;
  Open open_;
  guint owner_ = 0;
  guint registration_ = 0;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace yeb_desktop::window_manager::webview
