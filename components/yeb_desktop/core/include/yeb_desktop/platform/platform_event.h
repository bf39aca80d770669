#pragma once
// The platform layer's events and the record of the focused window of another application.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "macos_utils/window_server/ui_element.h"
#include "macos_utils/window_server/window_server.h"
#include "yeb_desktop/webview/window_id.h"

namespace yeb_desktop::platform {

using macos_utils::window_server::ApplicationSpecifier;
using macos_utils::window_server::UIElement;

// A window of another application that has or had the focus.
struct PlatformWindowImpl {
  uint32_t window_id = 0;
  UIElement ui_element;
  // The path from a web terminal's caret element up towards this window, from the last refresh.
  std::optional<std::vector<UIElement>> x_term_tree_cache;
  std::string bundle_id;
  int32_t pid = 0;
  void debug_fmt(base::Formatter& f) const;
};

namespace platform_event {
struct Initialize {};
struct InitializePostRun {};
struct EditBufferChanged {};
struct FullscreenStateUpdated {
  bool fullscreen = false;
  std::optional<bool> dashboard_visible;
};
struct AccessibilityUpdated {
  bool enabled = false;
};
struct AccessibilityUpdateRequested {};
struct AppWindowFocusChanged {
  webview::WindowId window_id;
  bool focused = false;
  bool fullscreen = false;
  bool visible = false;
};
struct CaretPositionUpdateRequested {};
struct WindowDestroyed {
  ApplicationSpecifier app;
};
struct ExternalWindowFocusChanged {
  PlatformWindowImpl window;
};
// The window layer of the newly focused window, looked up away from the main thread; none when the
// window list did not have it.
struct ExternalWindowLayerFound {
  std::optional<int64_t> layer;
};
}  // namespace platform_event

struct PlatformBoundEvent {
  using Variant =
      std::variant<platform_event::Initialize, platform_event::InitializePostRun,
                   platform_event::EditBufferChanged, platform_event::FullscreenStateUpdated,
                   platform_event::AccessibilityUpdated, platform_event::AccessibilityUpdateRequested,
                   platform_event::AppWindowFocusChanged, platform_event::CaretPositionUpdateRequested,
                   platform_event::WindowDestroyed, platform_event::ExternalWindowFocusChanged,
                   platform_event::ExternalWindowLayerFound>;
  Variant v;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> PlatformBoundEvent(T&& x)
      : v(std::forward<T>(x)) {}  // NOLINT: implicit on purpose, like an enum

  // "FullscreenStateUpdated { fullscreen: true, dashboard_visible: None }".
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace yeb_desktop::platform
