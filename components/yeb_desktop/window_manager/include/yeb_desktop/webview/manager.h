#pragma once
// The window manager: owns the main loop's user events, the two webview windows and their states,
// starts the tasks that live as long as the process, and handles every loop event. Create and use
// it on the main thread, after gtk_init; without a display it runs headless, with no windows.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "linux_ax/ax_world.h"
#include "yeb_desktop/event.h"
#include "yeb_desktop/platform/platform_state.h"
#include "yeb_desktop/services.h"
#include "yeb_desktop/tray.h"
#include "yeb_desktop/webview/notification.h"
#include "yeb_desktop/webview/router.h"
#include "yeb_desktop/webview/window.h"
#include "yeb_remote_ipc/hook.h"
#include "yeb_remote_ipc/yebterm.h"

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
  std::filesystem::path data_dir;       // webcontexts/<window id> go below it; empty: the data directory
  bool dashboard_visible = true;
  PageRequestHandler handler = ping_only_handler;
  // The menu-bar icon's images; empty: <resources>/icons.
  std::filesystem::path icon_dir;
  tray::TrayHooks tray_hooks = default_tray_hooks();
  // The terminal shims' hooks; empty: each is logged and answered with nothing.
  std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> remote_hook;
  // The accessibility permission, for the popup's enabled rule; empty counts as granted.
  std::function<bool()> accessibility_enabled;
  // The other applications' windows and carets; empty, or none answered: nothing is followed.
  std::function<std::shared_ptr<linux_ax::AxWorld>()> accessibility_world;
  std::function<base::Task<bool>()> is_logged_in = [] { return startup::services().is_logged_in(); };

  static tray::TrayHooks default_tray_hooks();
};

class WebviewManager : public startup::WindowManager {
 public:
  // Creates the loop and the shared states, and publishes the loop's proxy; no window yet.
  static std::unique_ptr<WebviewManager> new_(ManagerOptions options, std::shared_ptr<base::Runtime> runtime);
  // new_, both windows as the start-up sequence builds them, and the start routine without the loop.
  static std::unique_ptr<WebviewManager> create(ManagerOptions options,
                                                std::shared_ptr<base::Runtime> runtime);
  ~WebviewManager() override;

  [[nodiscard]] base::Result<void, startup::WindowError> build_dashboard(
      const DashboardOptions& options) override;
  [[nodiscard]] base::Result<void, startup::WindowError> build_autocomplete(bool enabled) override;
  // The start routine, then the loop until an exit is requested.
  [[nodiscard]] base::Result<void, startup::WindowError> run() override;
  // The start routine alone: every task, the menu-bar icon and the menu bar, in that order.
  void start();

  event::EventLoopProxy proxy() const { return loop_->proxy(); }
  std::shared_ptr<WebviewNotificationsState> notifications() const { return notifications_; }
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm() const { return yebterm_; }
  std::shared_ptr<WindowState> window(const WindowId& id) const;
  GtkWidget* menu_bar() const { return menu_bar_; }
  int exit_code() const { return exit_code_; }
  bool headless() const { return headless_; }
  platform::PlatformState& platform() const { return *platform_; }

  // The loop handler for one user event.
  void handle_event(event::Event e);
  // The loop event for URLs the system asks the application to open while it runs.
  void open_urls(const std::vector<std::string>& urls);
  // A click on either menu; handled one per loop event.
  void queue_menu_click(std::string id);

  // Native window events, reported by the windows' signal handlers.
  void close_requested(const WindowId& id);
  void focus_changed(const WindowId& id, bool focused);

 private:
  WebviewManager() = default;
  base::Result<void, startup::WindowError> build_window(const WindowId& id, bool visible, bool enabled,
                                                        const std::string& url, const std::string& base_url);
  void dispatch(const std::shared_ptr<WindowState>& w, event::WindowEvent e);
  void show_message(event::ShowMessageNotification m);
  void platform_event(event::PlatformBoundEvent e);
  // The platform layer over the accessibility world the options give, and the popup's placement
  // next to the external window it follows.
  void make_platform();
  // What every loop event begins with: at most one pending menu click.
  void take_menu_click();

  ManagerOptions options_;
  std::shared_ptr<base::Runtime> runtime_;
  std::unique_ptr<base::EventLoop<event::Event>> loop_;
  std::shared_ptr<WebviewNotificationsState> notifications_ = std::make_shared<WebviewNotificationsState>();
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm_ =
      std::make_shared<yeb_remote_ipc::yebterm::YebtermState>();
  std::optional<base::mpsc::UnboundedSender<PageRequest>> requests_;
  std::optional<base::mpsc::Receiver<PageRequest>> requests_rx_;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;
  std::unique_ptr<HandleContext> handle_ctx_;
  std::unique_ptr<platform::PlatformState> platform_;
  std::unique_ptr<platform::PlatformWindows> platform_windows_;
  std::unique_ptr<tray::Tray> tray_;
  GtkWidget* menu_bar_ = nullptr;
  GtkWidget* dashboard_box_ = nullptr;
  std::mutex clicks_mu_;
  std::deque<std::string> clicks_;
  bool headless_ = false;
  bool started_ = false;
  int exit_code_ = 0;
  GMainLoop* main_loop_ = nullptr;
};

// Where the dashboard starts: `base` with its path replaced by "/" for a user who is not signed
// in, else by the deep link's page when there is one; query and fragment stay.
std::string dashboard_start_url(const std::string& base,
                                const startup::WindowManager::DashboardOptions& options);

// The factory the start-up sequence uses: the window manager on `runtime`, with the resources
// found beside the executable or where the product is installed.
startup::WindowManagerFactory window_manager_factory(std::shared_ptr<base::Runtime> runtime);

// The proxy of the running window manager, published once (a second publication is fatal).
event::EventLoopProxy global_proxy();
bool has_global_proxy();

// The script every page gets at document start, before its own scripts.
std::string javascript_init(bool enabled);

}  // namespace yeb_desktop::webview
