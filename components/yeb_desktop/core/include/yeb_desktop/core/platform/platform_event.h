#pragma once
// The platform layer's events and the plain values that name another application's window. What
// the platform layer keeps to reach that window again (its accessibility element, the path to its
// caret) stays inside that layer, behind ExternalWindowHandle.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/debug.h"
#include "yeb_desktop/core/webview/window_id.h"

namespace yeb_desktop::core::platform {

// The window list's number of a window of another application.
using ExternalWindowId = uint32_t;
using ProcessId = int32_t;
// The application's identifier: its bundle identifier, or what stands for one on this desktop.
using AppId = std::string;

// One process of an application.
struct ApplicationSpecifier {
  ProcessId pid = 0;
  AppId bundle_id;
  auto operator<=>(const ApplicationSpecifier&) const = default;
  void debug_fmt(base::Formatter& f) const;
};

// The platform layer's own record of a window it found; only that layer opens it.
class ExternalWindowHandle {
 public:
  virtual ~ExternalWindowHandle() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
};

// A window of another application that has the focus.
struct ExternalWindow {
  ExternalWindowId window_id = 0;
  ApplicationSpecifier app;
  std::shared_ptr<const ExternalWindowHandle> handle;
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
  ExternalWindow window;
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

}  // namespace yeb_desktop::core::platform
