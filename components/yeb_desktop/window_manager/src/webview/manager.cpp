// The manager's set-up: the global proxy, creation and teardown, the start routine and the loop.
// Window building, the platform adapter, the windows' signals and the event dispatch have files of
// their own beside this one.

#include "yeb_desktop/window_manager/webview/manager.h"

#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>

#include <mutex>

#include "base/fatal.h"
#include "base/log.h"
#include "manager_parts.h"
#include "yeb_desktop/window_manager/tray_update.h"
#include "yeb_desktop/window_manager/webview/menu.h"
#include "yeb_integrations/desktop_entry.h"
#include "yeb_settings/settings.h"
#include "yeb_util/directories.h"
#include "yeb_util/open.h"

namespace yeb_desktop::window_manager::webview {

using detail::TARGET;

namespace {

std::optional<core::event::EventLoopProxy>& proxy_slot() {
  static std::optional<core::event::EventLoopProxy> slot;
  return slot;
}
std::mutex& proxy_slot_mu() {
  static std::mutex mu;
  return mu;
}

// The icon shows through a tray host on the session bus. Without one the indicator library falls
// back to an icon of its own, whose set-up crashes here (and which no tray shows anyway); the icon
// then waits for a host to appear instead.
void disable_status_icon_fallback() {
  static const bool done = [] {
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    klass->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
    klass->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
    return true;
  }();
  (void)done;
}

}  // namespace

bool has_global_proxy() {
  std::lock_guard lk(proxy_slot_mu());
  return proxy_slot().has_value();
}

tray::TrayHooks ManagerOptions::default_tray_hooks() {
  tray::TrayHooks h;
  // The update and uninstall flows need the manager's runtime and proxy: new_ fills them in. The
  // click report belongs to telemetry, which the application object wires.
  h.open_url = [](std::string_view url) { return yeb_util::open::open_url(std::string(url)); };
  return h;
}

std::unique_ptr<WebviewManager> WebviewManager::new_(ManagerOptions options,
                                                     std::shared_ptr<base::Runtime> runtime, Shared shared) {
  std::unique_ptr<WebviewManager> m(new WebviewManager(std::move(shared)));
  m->options_ = std::move(options);
  m->runtime_ = std::move(runtime);
  m->headless_ = gdk_display_get_default() == nullptr;
  if (!m->options_.tray_hooks.update) {
    m->options_.tray_hooks.update = tray::update_hook(*m->runtime_, m->shared_.proxy);
  }
  if (!m->options_.dashboard_visible) {
    // Started hidden: no Dock icon until the dashboard shows.
    std::lock_guard lk(activation_policy_mutex());
    activation_policy() = ActivationPolicy::Accessory;
  }
  {
    std::lock_guard lk(proxy_slot_mu());
    if (proxy_slot()) base::fatal("GLOBAL_PROXY set twice");
    proxy_slot() = m->shared_.proxy;
  }
  std::function<void(bool)> popup_visibility = [state = m->shared_.yebterm](bool visible) {
    state->for_each([visible](yeb_remote_ipc::yebterm::YebtermSession& s) {
      (void)s.command_sender.send(yeb_remote_ipc::yebterm::YebtermCommand{
          yeb_remote_ipc::yebterm::YebtermCommand::SetVisible{visible}});
    });
  };
  m->handle_ctx_ = std::make_unique<HandleContext>(
      HandleContext{*m->shared_.notifications, m->shared_.requests, {}, std::move(popup_visibility)});
  m->make_platform();
  return m;
}

WebviewManager::~WebviewManager() {
  // Menu clicks not taken yet would reach a manager that is gone.
  while (g_source_remove_by_user_data(this)) {
  }
  links_.reset();
  tray_.reset();
  for (auto& [id, w] : windows_) gtk_widget_destroy(GTK_WIDGET(w->window()));
  windows_.clear();
  std::lock_guard lk(proxy_slot_mu());
  proxy_slot().reset();
}

std::shared_ptr<WindowState> WebviewManager::window(const core::webview::WindowId& id) const {
  auto it = windows_.find(id.text());
  return it == windows_.end() ? nullptr : it->second;
}

void WebviewManager::initialize_platform() { platform_event(core::platform::platform_event::Initialize{}); }

void WebviewManager::start() {
  if (started_) base::fatal("window manager started twice");
  started_ = true;
  base::Runtime& rt = *runtime_;

  if (!headless_) {
    // 1. The menu-bar icon.
    const bool hidden = yeb_settings::settings::get_bool_or("app.hideMenubarIcon", false);
    const bool logged_in = options_.is_logged_in && base::block_on(rt, options_.is_logged_in());
    std::filesystem::path icons =
        options_.icon_dir.empty() ? options_.resources_dir / "icons" : options_.icon_dir;
    disable_status_icon_fallback();
    tray_ = std::make_unique<tray::Tray>(icons.string(),
                                         [this](std::string id) { queue_menu_click(std::move(id)); });
    tray_->set_menu(tray::get_context_menu(logged_in));
    tray_->set_visible(!hidden);

    // 2. The application menu bar, with its shortcuts on the dashboard window.
    if (auto dash = window(core::webview::dashboard_id()); dash && dashboard_box_) {
      GtkAccelGroup* accel = gtk_accel_group_new();
      gtk_window_add_accel_group(dash->window(), accel);
      menu_bar_ = menu::menu_bar(accel, dash->window(), dash->webview(),
                                 [this](std::string id) { queue_menu_click(std::move(id)); });
      g_object_unref(accel);
      gtk_box_pack_start(GTK_BOX(dashboard_box_), menu_bar_, FALSE, FALSE, 0);
      gtk_widget_show_all(menu_bar_);
    }
  }

  // The desktop's requests to open links, while the application runs.
  links_ = std::make_unique<LinkService>(yeb_integrations::APPLICATION_ID,
                                         [this](const std::vector<std::string>& urls) { open_urls(urls); });

  // 10. Handled once the loop runs.
  if (!shared_.proxy.send_event(
          core::event::PlatformBoundEvent{core::platform::platform_event::InitializePostRun{}})) {
    base::fatal("Failed to send post init event");
  }
}

base::Result<void, core::services::WindowError> WebviewManager::run() {
  if (!started_) start();
  main_loop_ = g_main_loop_new(nullptr, FALSE);
  auto quit = +[](gpointer data) -> gboolean {
    static_cast<WebviewManager*>(data)->handle_event(core::event::ControlFlow::exit(0));
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, quit, this);
  const guint intr = g_unix_signal_add(SIGINT, quit, this);
  g_idle_add(
      +[](gpointer) -> gboolean {
        BASE_INFO(TARGET, "Yeb has started");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  BASE_INFO(TARGET, "Main loop running");
  g_main_loop_run(main_loop_);
  g_source_remove(term);
  g_source_remove(intr);
  g_main_loop_unref(main_loop_);
  main_loop_ = nullptr;
  return {};
}

std::filesystem::path default_resources_dir(const yeb_os_shim::Context& ctx) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && std::filesystem::is_directory(exe.parent_path() / "resources", ec)) {
    return exe.parent_path() / "resources";
  }
  if (auto installed = yeb_util::directories::resources_path_ctx(ctx)) return *installed;
  return {};
}

}  // namespace yeb_desktop::window_manager::webview
