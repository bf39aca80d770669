#pragma once
// The window manager: owns the main loop's user events, the two webview windows and their states,
// and routes page requests. Create and use it on the main thread, after gtk_init.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "yeb_desktop/event.h"
#include "yeb_desktop/webview/notification.h"
#include "yeb_desktop/webview/router.h"
#include "yeb_desktop/webview/window.h"

namespace yeb_desktop::webview {

inline constexpr std::string_view AUTOCOMPLETE_TITLE = "Yeb Autocomplete";
inline constexpr std::string_view DASHBOARD_TITLE = "Torvo CLI";
inline constexpr int DASHBOARD_WIDTH = 960;
inline constexpr int DASHBOARD_HEIGHT = 720;
inline constexpr int DASHBOARD_MIN_WIDTH = 700;
inline constexpr int DASHBOARD_MIN_HEIGHT = 480;
// The page-side name of the script message channel; the injected script is its only user.
inline constexpr std::string_view MESSAGE_HANDLER_NAME = "yebApi";

struct ManagerOptions {
  std::filesystem::path resources_dir;  // <resources>/<window id>/ holds each window's own page files
  std::filesystem::path data_dir;       // webcontexts/<window id> go below it
  bool dashboard_visible = true;
  std::string dashboard_path = "/";
  bool autocomplete_enabled = true;
  PageRequestHandler handler = ping_only_handler;
  // Menu-bar icon visibility and rebuilds; empty until the icon exists.
  std::function<void(bool)> set_tray_visible;
  std::function<void(bool)> reload_tray;
  // Tells the terminal sessions whether the popup shows (the intercept visibility command).
  std::function<void(bool)> popup_visibility;
  // The accessibility permission, for the popup's enabled rule; empty counts as granted.
  std::function<bool()> accessibility_enabled;
};

class WebviewManager {
 public:
  // Builds both windows and starts the page-request router on `runtime`.
  static std::unique_ptr<WebviewManager> create(ManagerOptions options,
                                                std::shared_ptr<base::Runtime> runtime);
  ~WebviewManager();

  event::EventLoopProxy proxy() const { return loop_->proxy(); }
  std::shared_ptr<WebviewNotificationsState> notifications() const { return notifications_; }
  std::shared_ptr<WindowState> window(const WindowId& id) const;

  // The loop handler: carries out one user event.
  void handle_event(event::Event e);
  // Runs the GTK main loop until an exit is requested; returns the exit code.
  int run();

 private:
  WebviewManager() = default;
  std::shared_ptr<WindowState> build_window(const WindowId& id, bool visible, bool enabled,
                                            const std::string& url);
  void dispatch(const std::shared_ptr<WindowState>& w, event::WindowEvent e);
  void show_message(event::ShowMessageNotification m);

  ManagerOptions options_;
  std::shared_ptr<base::Runtime> runtime_;
  std::unique_ptr<base::EventLoop<event::Event>> loop_;
  std::shared_ptr<WebviewNotificationsState> notifications_ = std::make_shared<WebviewNotificationsState>();
  std::optional<base::mpsc::UnboundedSender<PageRequest>> requests_;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;
  std::unique_ptr<HandleContext> handle_ctx_;
  int exit_code_ = 0;
  GMainLoop* main_loop_ = nullptr;
};

// The proxy of the running window manager, published once (a second publication is fatal).
event::EventLoopProxy global_proxy();
bool has_global_proxy();

// The script every page gets at document start, before its own scripts.
std::string javascript_init(bool enabled);

}  // namespace yeb_desktop::webview
