#pragma once
// The user events of the main loop. Every task that needs a window, the menu-bar icon, a dialog or
// the platform layer sends one of these through the event-loop proxy; the loop consumes them one at
// a time on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/event_proxy.h"
#include "base/async/mpsc.h"
#include "base/debug.h"
#include "yeb_desktop/core/platform/platform_event.h"
#include "yeb_desktop/core/webview/window_id.h"

namespace yeb_desktop::core::event {

using webview::WindowId;

enum class EmitEventName { Notification, ProtoMessageReceived, GlobalErrorOccurred };
// The DOM event name under which the page receives it.
std::string_view display_text(EmitEventName n);
void debug_fmt(base::Formatter& f, EmitEventName n);
inline void display_fmt(base::Formatter& f, EmitEventName n) { f.write(display_text(n)); }

enum class Theme { Dark, Light, Auto };
void debug_fmt(base::Formatter& f, Theme t);

struct WindowGeometryResult {
  bool is_above = false;
  bool is_clipped = false;
  friend bool operator==(const WindowGeometryResult&, const WindowGeometryResult&) = default;
  void debug_fmt(base::Formatter& f) const;
};

struct WindowEvent;

namespace window_event {
struct SetEnabled {
  bool enabled;
};
struct SetTheme {
  std::optional<Theme> theme;
};
struct UpdateWindowGeometry {
  std::optional<webview::WindowPosition> position;
  std::optional<webview::LogicalSize> size;
  std::optional<webview::LogicalSize> anchor;
  bool dry_run = false;
  std::optional<base::mpsc::UnboundedSender<WindowGeometryResult>> tx;
};
struct Hide {};
struct Show {};
struct Emit {
  EmitEventName event_name;
  std::string payload;
  // The page load the payload answers; dropped when another page shows by then. None: any page.
  std::optional<webview::PageLoad> page_load{};
};
struct NavigateRelative {
  std::string path;
};
struct NavigateAbsolute {
  std::string url;
};
struct NavigateForward {};
struct NavigateBack {};
struct Event {
  std::string event_name;
  std::optional<std::string> payload;
};
struct Reload {};
struct Api {
  std::string payload;
  std::optional<webview::PageLoad> page_load{};  // the page load that posted it
};
struct Devtools {};
struct DebugMode {
  bool on;
};
struct Drag {};
struct Batch {
  std::vector<WindowEvent> events;
};
}  // namespace window_event

// A command for one window. Copies share the geometry reply channel.
struct WindowEvent {
  using Variant =
      std::variant<window_event::SetEnabled, window_event::SetTheme, window_event::UpdateWindowGeometry,
                   window_event::Hide, window_event::Show, window_event::Emit, window_event::NavigateRelative,
                   window_event::NavigateAbsolute, window_event::NavigateForward, window_event::NavigateBack,
                   window_event::Event, window_event::Reload, window_event::Api, window_event::Devtools,
                   window_event::DebugMode, window_event::Drag, window_event::Batch>;
  Variant v;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> WindowEvent(T&& x)
      : v(std::forward<T>(x)) {}  // NOLINT: implicit on purpose, like an enum

  // What a window whose enabled flag is off still accepts.
  bool accepted_when_disabled() const;
  void debug_fmt(base::Formatter& f) const;
};

using platform::PlatformBoundEvent;

struct ControlFlow {
  enum class Kind { Wait, Exit };
  Kind kind = Kind::Wait;
  int exit_code = 0;
  static ControlFlow exit(int code = 0) { return {Kind::Exit, code}; }
  void debug_fmt(base::Formatter& f) const;
};

struct DialogButtons {
  enum class Kind { Ok, OkCancel, YesNo, YesNoCancel, OkCustom, OkCancelCustom, YesNoCancelCustom };
  Kind kind = Kind::Ok;
  std::vector<std::string> labels;  // custom labels, one to three
  void debug_fmt(base::Formatter& f) const;
};

struct DialogResult {
  enum class Kind { Yes, No, Ok, Cancel, Custom };
  Kind kind = Kind::Ok;
  std::string label;  // for Custom
  friend bool operator==(const DialogResult&, const DialogResult&) = default;
  void debug_fmt(base::Formatter& f) const;
};

struct ShowMessageNotification {
  std::string title;
  std::string body;
  std::optional<WindowId> parent;
  std::optional<DialogButtons> buttons;
  std::optional<base::mpsc::Sender<DialogResult>> buttons_result;
  void debug_fmt(base::Formatter& f) const;
};

namespace event_kind {
struct WindowEvent {
  WindowId window_id;
  yeb_desktop::core::event::WindowEvent window_event;
};
struct WindowEventAll {
  yeb_desktop::core::event::WindowEvent window_event;
};
struct SetTrayVisible {
  bool visible;
};
struct ReloadCredentials {};
struct ReloadAccessibility {};
struct ReloadTray {
  bool is_logged_in;
};
}  // namespace event_kind

// The loop's user event; moved into the loop and consumed there.
struct Event {
  using Variant =
      std::variant<event_kind::WindowEvent, event_kind::WindowEventAll, PlatformBoundEvent, ControlFlow,
                   event_kind::SetTrayVisible, event_kind::ReloadCredentials, event_kind::ReloadAccessibility,
                   event_kind::ReloadTray, ShowMessageNotification>;
  Variant v;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> Event(T&& x)
      : v(std::forward<T>(x)) {}  // NOLINT: implicit on purpose

  static Event window(WindowId id, WindowEvent e) {
    return event_kind::WindowEvent{std::move(id), std::move(e)};
  }
  static Event all(WindowEvent e) { return event_kind::WindowEventAll{std::move(e)}; }
  void debug_fmt(base::Formatter& f) const;
};

using EventLoopProxy = base::EventLoopProxy<Event>;

}  // namespace yeb_desktop::core::event
