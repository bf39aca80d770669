#include "yeb_desktop/core/platform/platform_event.h"

namespace yeb_desktop::core::platform {

void ApplicationSpecifier::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ApplicationSpecifier").field("pid", pid).field("bundle_id", bundle_id).finish();
}

void ExternalWindow::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ExternalWindow")
      .field("window_id", window_id)
      .field("app", app)
      .field("handle", handle)
      .finish();
}

void PlatformBoundEvent::debug_fmt(base::Formatter& f) const {
  using namespace platform_event;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Initialize>) {
          f.write("Initialize");
        } else if constexpr (std::is_same_v<T, InitializePostRun>) {
          f.write("InitializePostRun");
        } else if constexpr (std::is_same_v<T, EditBufferChanged>) {
          f.write("EditBufferChanged");
        } else if constexpr (std::is_same_v<T, FullscreenStateUpdated>) {
          f.debug_struct("FullscreenStateUpdated")
              .field("fullscreen", e.fullscreen)
              .field("dashboard_visible", e.dashboard_visible)
              .finish();
        } else if constexpr (std::is_same_v<T, AccessibilityUpdated>) {
          f.debug_struct("AccessibilityUpdated").field("enabled", e.enabled).finish();
        } else if constexpr (std::is_same_v<T, AccessibilityUpdateRequested>) {
          f.write("AccessibilityUpdateRequested");
        } else if constexpr (std::is_same_v<T, AppWindowFocusChanged>) {
          f.debug_struct("AppWindowFocusChanged")
              .field("window_id", e.window_id)
              .field("focused", e.focused)
              .field("fullscreen", e.fullscreen)
              .field("visible", e.visible)
              .finish();
        } else if constexpr (std::is_same_v<T, CaretPositionUpdateRequested>) {
          f.write("CaretPositionUpdateRequested");
        } else if constexpr (std::is_same_v<T, WindowDestroyed>) {
          f.debug_struct("WindowDestroyed").field("app", e.app).finish();
        } else if constexpr (std::is_same_v<T, ExternalWindowFocusChanged>) {
          f.debug_struct("ExternalWindowFocusChanged").field("window", e.window).finish();
        } else {
          f.debug_struct("ExternalWindowLayerFound").field("layer", e.layer).finish();
        }
      },
      v);
}

}  // namespace yeb_desktop::core::platform
