#pragma once
// The application object: owns the main loop's event queue, the state the parts share (the
// terminal-shim sessions, the pages' notification subscriptions, the page-request queue, the
// sign-in flows' store), the desktop socket, the terminal-shim server, the page-request router
// with the page interface's dispatcher, the settings and sign-in watchers and the window manager,
// and wires them together. Build it on the main thread, after
// gtk_init.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/async/event_proxy.h"
#include "base/async/runtime.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/core/services.h"
#include "yeb_desktop/window_manager/tray/uninstall.h"
#include "yeb_desktop/window_manager/webview/manager.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_desktop_api/services.h"
#include "yeb_remote_ipc/hook.h"

namespace yeb_desktop::startup {

struct AppOptions {
  window_manager::webview::ManagerOptions windows;
  // The terminal shims' hooks; empty: the application's own handler.
  std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> remote_hook;
  // The sockets; empty: desktop.sock and remote.sock in the private socket folder.
  std::optional<std::filesystem::path> desktop_socket;
  std::optional<std::filesystem::path> remote_socket;
  // What the menu-bar icon's uninstall removes; empty: the product's integrations.
  std::optional<window_manager::tray::UninstallServices> uninstall;
  // The native side of the page requests; empty: the application's own.
  std::shared_ptr<yeb_desktop_api::EventHandler> page_native;
  // What the page requests call of the sign-in, service, update and telemetry parts; one left
  // empty answers its requests with an error. The opener defaults to the system's.
  yeb_desktop_api::services::Services page_services;
};

class App {
 public:
  App(std::shared_ptr<base::Runtime> runtime, core::services::Services services, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // new, both windows as the start-up sequence builds them for a signed-in user, and start.
  static std::unique_ptr<App> create(std::shared_ptr<base::Runtime> runtime,
                                     core::services::Services services, AppOptions options);

  // The start routine: the platform layer's first event, every task, then the window side.
  void start();
  // start (when not done), then the main loop until an exit is requested.
  [[nodiscard]] base::Result<void, core::services::WindowError> run();

  window_manager::webview::WebviewManager& windows() { return *manager_; }
  core::event::EventLoopProxy proxy() const { return loop_->proxy(); }
  const std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState>& yebterm() const { return yebterm_; }
  const std::shared_ptr<handlers::webview::WebviewNotificationsState>& notifications() const {
    return notifications_;
  }
  const core::services::Services& services() const { return services_; }

 private:
  void start_tasks();

  std::shared_ptr<base::Runtime> runtime_;
  core::services::Services services_;
  AppOptions options_;
  std::unique_ptr<base::EventLoop<core::event::Event>> loop_;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm_;
  std::shared_ptr<handlers::webview::WebviewNotificationsState> notifications_;
  std::optional<base::mpsc::Receiver<handlers::webview::PageRequest>> requests_rx_;
  std::unique_ptr<window_manager::webview::WebviewManager> manager_;
  bool started_ = false;
  // The terminal-shim server's thread; last, so it stops before what its hooks reach goes.
  std::shared_ptr<base::Runtime> remote_runtime_;
};

// The menu-bar icon's uninstall over the product's integrations: each shell's start-up file blocks
// and scripts, the SSH include, and on an AppImage the autostart link and the desktop entry.
window_manager::tray::UninstallServices product_uninstall_services();

}  // namespace yeb_desktop::startup
