#pragma once
// The window manager: the two webview windows and their states, dialogs, the menu-bar icon and the
// menus, and the handler of every loop event. The application object owns the loop, the shared
// state and the tasks, and hands the manager the loop's proxy and that state. Create and use it on
// the main thread, after gtk_init; without a display it runs headless, with no windows.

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
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/core/services.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop/platform/platform_state.h"
#include "yeb_desktop/window_manager/tray.h"
#include "yeb_desktop/window_manager/webview/links.h"
#include "yeb_desktop/window_manager/webview/window.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_desktop::window_manager::webview {

inline constexpr std::string_view AUTOCOMPLETE_TITLE = "Yeb Autocomplete";
inline constexpr std::string_view DASHBOARD_TITLE = "Torvo CLI";
inline constexpr int DASHBOARD_WIDTH = 960;
inline constexpr int DASHBOARD_HEIGHT = 720;
inline constexpr int DASHBOARD_MIN_WIDTH = 700;
inline constexpr int DASHBOARD_MIN_HEIGHT = 480;
// The page-side name of the script message channel; it lives only in the script world of the
// injected bridge, so neither the page's own scripts nor its frames reach it.
inline constexpr std::string_view MESSAGE_HANDLER_NAME = "yebApi";
inline constexpr std::string_view BRIDGE_WORLD = "yeb-page-interface";
// The document event by which window.yeb.postMessage hands a request to the bridge.
inline constexpr std::string_view PAGE_REQUEST_EVENT = "yeb-page-request";

struct ManagerOptions {
  std::filesystem::path resources_dir;  // <resources>/<window id>/ holds each window's own page files
  std::filesystem::path data_dir;       // webcontexts/<window id> go below it; empty: the data directory
  bool dashboard_visible = true;
  handlers::webview::PageRequestHandler handler = handlers::webview::ping_only_handler;
  // The page interface's own script (its constants), injected into each main frame after the
  // manager's message helper; empty: none.
  std::string page_script;
  // The menu-bar icon's images; empty: <resources>/icons.
  std::filesystem::path icon_dir;
  tray::TrayHooks tray_hooks = default_tray_hooks();
  // The accessibility permission, for the popup's enabled rule; empty counts as granted.
  std::function<bool()> accessibility_enabled;
  // The other applications' windows and carets; empty, or none answered: nothing is followed.
  std::function<std::shared_ptr<linux_ax::AxWorld>()> accessibility_world;
  // For the menu-bar icon's menu; empty counts as signed out.
  std::function<base::Task<bool>()> is_logged_in;

  static tray::TrayHooks default_tray_hooks();
};

// What the application shares with its windows.
struct Shared {
  core::event::EventLoopProxy proxy;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm;
  std::shared_ptr<handlers::webview::WebviewNotificationsState> notifications;
  // Where the windows queue their pages' requests.
  base::mpsc::UnboundedSender<handlers::webview::PageRequest> requests;
};

class WebviewManager : public core::services::WindowManager {
 public:
  // Publishes the loop's proxy; no window yet. The owner of the loop hands its events to
  // handle_event.
  static std::unique_ptr<WebviewManager> new_(ManagerOptions options, std::shared_ptr<base::Runtime> runtime,
                                              Shared shared);
  ~WebviewManager() override;

  [[nodiscard]] base::Result<void, core::services::WindowError> build_dashboard(
      const DashboardOptions& options) override;
  [[nodiscard]] base::Result<void, core::services::WindowError> build_autocomplete(bool enabled) override;
  // The start routine, then the loop until an exit is requested.
  [[nodiscard]] base::Result<void, core::services::WindowError> run() override;
  // The platform layer's first event, before the application starts its tasks.
  void initialize_platform();
  // The window side of the start routine, after the application's tasks: the menu-bar icon, the
  // menu bar and the platform layer's post-run event.
  void start();

  core::event::EventLoopProxy proxy() const { return shared_.proxy; }
  std::shared_ptr<handlers::webview::WebviewNotificationsState> notifications() const {
    return shared_.notifications;
  }
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm() const { return shared_.yebterm; }
  std::shared_ptr<WindowState> window(const core::webview::WindowId& id) const;
  GtkWidget* menu_bar() const { return menu_bar_; }
  int exit_code() const { return exit_code_; }
  bool headless() const { return headless_; }
  platform::PlatformState& platform() const { return *platform_; }

  // The loop handler for one user event.
  void handle_event(core::event::Event e);
  // The loop event for URLs the system asks the application to open while it runs.
  void open_urls(const std::vector<std::string>& urls);
  // A click on either menu; handled one per loop event.
  void queue_menu_click(std::string id);

  // Native window events, reported by the windows' signal handlers.
  void close_requested(const core::webview::WindowId& id);
  void focus_changed(const core::webview::WindowId& id, bool focused);

 private:
  explicit WebviewManager(Shared shared) : shared_(std::move(shared)) {}
  base::Result<void, core::services::WindowError> build_window(const core::webview::WindowId& id,
                                                               bool visible, bool enabled,
                                                               const std::string& url,
                                                               const std::string& base_url);
  void dispatch(const std::shared_ptr<WindowState>& w, core::event::WindowEvent e);
  void show_message(core::event::ShowMessageNotification m);
  void platform_event(core::event::PlatformBoundEvent e);
  // The platform layer over the accessibility world the options give, and the popup's placement
  // next to the external window it follows.
  void make_platform();
  // What every loop event begins with: at most one pending menu click.
  void take_menu_click();

  ManagerOptions options_;
  std::shared_ptr<base::Runtime> runtime_;
  Shared shared_;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;
  std::unique_ptr<HandleContext> handle_ctx_;
  std::unique_ptr<platform::PlatformState> platform_;
  std::unique_ptr<platform::PlatformWindows> platform_windows_;
  std::unique_ptr<tray::Tray> tray_;
  std::unique_ptr<LinkService> links_;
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
                                const core::services::WindowManager::DashboardOptions& options);

// The pages' folder: beside the executable for a build, else where the product is installed.
std::filesystem::path default_resources_dir(const yeb_os_shim::Context& ctx);

// Whether the running window manager has published its proxy (a second publication is fatal).
bool has_global_proxy();

// The script every page gets at document start, before its own scripts.
std::string javascript_init(bool enabled);

}  // namespace yeb_desktop::window_manager::webview
