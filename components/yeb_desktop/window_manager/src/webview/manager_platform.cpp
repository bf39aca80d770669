// The platform layer's view of the windows, and the platform layer the manager runs.

#include <mutex>

#include "manager_parts.h"

namespace yeb_desktop::window_manager::webview {

namespace {

// The window manager's side of what the platform layer asks of the windows.
class ManagerPlatformWindows : public platform::PlatformWindows {
 public:
  explicit ManagerPlatformWindows(WebviewManager& m) : m_(m) {}
  // No value means there is no dashboard window, as when running headless; false means it exists
  // but is hidden.
  std::optional<bool> dashboard_visible() override {
    auto w = m_.window(core::webview::dashboard_id());
    if (!w) return std::nullopt;
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window())));
  }
  // Returns whether there was a popup to change. Level 0 drops the keep-above hint, and other
  // values, negative ones included, set it.
  bool set_autocomplete_level(int64_t level) override {
    auto w = m_.window(core::webview::autocomplete_id());
    if (!w) return false;
    // X11 has no numeric window levels: any level keeps the popup above ordinary windows.
    gtk_window_set_keep_above(w->window(), level != 0);
    return true;
  }
  bool activation_policy_is_regular() override {
    std::lock_guard lk(activation_policy_mutex());
    return activation_policy() == ActivationPolicy::Regular;
  }
  // The policy is stored even when there is no dashboard; the taskbar hint is changed only if
  // there is one. Regular clears the skip hint, so the window is listed in the taskbar. The lock
  // is the one build_window takes when it shows the dashboard.
  void set_activation_policy(bool regular) override {
    std::lock_guard lk(activation_policy_mutex());
    activation_policy() = regular ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
    if (auto w = m_.window(core::webview::dashboard_id()))
      gtk_window_set_skip_taskbar_hint(w->window(), !regular);
  }

 private:
  WebviewManager& m_;
};

}  // namespace

// Must run before platform_event or a ReloadAccessibility event, which use platform_ without a
// null check, and needs handle_ctx_ to exist already.
void WebviewManager::make_platform() {
  auto proxy = shared_.proxy;
  platform::PlatformSender sender{
      [proxy](core::event::Event e) mutable { return proxy.send_event(std::move(e)).has_value(); },
      [proxy](core::event::PlatformBoundEvent e) mutable {
        return proxy.send_event(core::event::Event(std::move(e))).has_value();
      }};
  std::shared_ptr<linux_ax::AxWorld> world;
  // The world stays null when headless or when no factory was given; handle_event then takes the
  // permission from the options instead.
  if (!headless_ && options_.accessibility_world) world = options_.accessibility_world();
  platform::PlatformOptions o;
  // Holds its own copies of the notification state and the proxy, so it does not reach back into
  // the manager.
  o.broadcast_accessibility = [notifs = shared_.notifications,
                               proxy](bool enabled) mutable -> base::Result<void, std::string> {
    ::yeb::Notification n;
    n.mutable_accessibility_change_notification()->set_enabled(enabled);
    if (auto r = notifs->broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE,
                                                    n, proxy);
        !r) {
      return base::err(r.error().display());
    }
    return {};
  };
  platform_ = std::make_unique<platform::PlatformState>(std::move(sender), std::move(world), std::move(o));
  platform_windows_ = std::make_unique<ManagerPlatformWindows>(*this);
  // Gives window event handling the screen layout, asked afresh on each call. The frame of the
  // active external window is filled in only when the platform layer reports one.
  handle_ctx_->screens = [this](const WindowState& w) {
    Screens s = gdk_screens(w.window());
    if (auto active = platform_->get_active_window()) {
      s.active_window =
          ExternalWindowFrame{core::webview::LogicalPosition{active->rect.x, active->rect.y},
                              core::webview::LogicalSize{active->rect.width, active->rect.height}};
    }
    return s;
  };
}

void WebviewManager::platform_event(core::event::PlatformBoundEvent e) {
  platform_->handle(std::move(e), *platform_windows_);
}

}  // namespace yeb_desktop::window_manager::webview
