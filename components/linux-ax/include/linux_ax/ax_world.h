#pragma once
// The accessibility world the platform layer reads the screen through: elements of other
// applications with their attributes, the window list, observers of window and focus changes, the
// running applications and the few session-wide notifications. It keeps the vocabulary of the
// accessibility interface the platform code was written against (attribute names such as
// "AXFocusedUIElement", error codes such as -25212), so that code runs unchanged over the AT-SPI and
// X11 backend and over the fake world of the tests.
//
// The world has a thread of its own: every call is made there, through dispatch(), and every
// callback is delivered there, so a request another application never answers holds that thread
// (until the call's time-out), never the caller's. A call answers synchronously, a value or an
// error code. The fake runs dispatched work inline unless asked for a thread of its own, and
// delivers callbacks inside its injectors.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/result.h"

namespace linux_ax {

// 0 is success; -1 is this layer's own "there, but not of the expected kind" (or "not found");
// the negative codes below are those of the accessibility interface; anything else passes through.
using AxCode = int32_t;
inline constexpr AxCode AX_SUCCESS = 0;
inline constexpr AxCode AX_WRONG_TYPE = -1;
inline constexpr AxCode AX_ERROR_FAILURE = -25200;
inline constexpr AxCode AX_ERROR_ILLEGAL_ARGUMENT = -25201;
inline constexpr AxCode AX_ERROR_INVALID_UI_ELEMENT = -25202;
inline constexpr AxCode AX_ERROR_CANNOT_COMPLETE = -25204;  // the application did not answer in time
inline constexpr AxCode AX_ERROR_ATTRIBUTE_UNSUPPORTED = -25205;
inline constexpr AxCode AX_ERROR_NOTIFICATION_UNSUPPORTED = -25207;
inline constexpr AxCode AX_ERROR_NO_VALUE = -25212;

// One reference to an element of another application. The backend's subclass holds whatever keeps
// the element alive; key() identifies the element (equal keys, same element) for visited sets.
class ElementRef {
 public:
  virtual ~ElementRef() = default;
  virtual std::string key() const = 0;
};
using Element = std::shared_ptr<const ElementRef>;

struct AxRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const AxRange&) const = default;
};

// Screen coordinates in points, origin at the top left of the main display, y growing downwards.
struct AxRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const AxRect&) const = default;
};

struct AxPoint {
  double x = 0;
  double y = 0;
  bool operator==(const AxPoint&) const = default;
};

struct AxValue;
using AxArray = std::vector<AxValue>;

// What an attribute read gives: the accessibility interface's value kinds.
struct AxValue {
  std::variant<bool, int64_t, std::string, Element, AxArray, AxRange, AxRect, AxPoint> v;

  AxValue() : v(false) {}
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, AxValue>) AxValue(T&& x)
      : v(std::forward<T>(x)) {}  // NOLINT(google-explicit-constructor)

  template <class T>
  const T* get() const {
    return std::get_if<T>(&v);
  }
};

using AxResult = base::Result<AxValue, AxCode>;

// The attribute and notification names the platform code asks for.
namespace attr {
inline constexpr std::string_view FOCUSED_UI_ELEMENT = "AXFocusedUIElement";
inline constexpr std::string_view FOCUSED_WINDOW = "AXFocusedWindow";
inline constexpr std::string_view ROLE = "AXRole";
inline constexpr std::string_view FOCUSED = "AXFocused";
inline constexpr std::string_view FULL_SCREEN = "AXFullScreen";
inline constexpr std::string_view CHILDREN = "AXChildren";
inline constexpr std::string_view DOM_CLASS_LIST = "AXDOMClassList";
inline constexpr std::string_view SELECTED_TEXT_RANGE = "AXSelectedTextRange";
inline constexpr std::string_view FRAME = "AXFrame";
inline constexpr std::string_view BOUNDS_FOR_RANGE = "AXBoundsForRange";
inline constexpr std::string_view MANUAL_ACCESSIBILITY = "AXManualAccessibility";
inline constexpr std::string_view ENHANCED_USER_INTERFACE = "AXEnhancedUserInterface";
}  // namespace attr

namespace role {
inline constexpr std::string_view TEXT_FIELD = "AXTextField";
inline constexpr std::string_view TEXT_AREA = "AXTextArea";
inline constexpr std::string_view GROUP = "AXGroup";
inline constexpr std::string_view WEB_AREA = "AXWebArea";
inline constexpr std::string_view BROWSER = "AXBrowser";
inline constexpr std::string_view SCROLL_AREA = "AXScrollArea";
inline constexpr std::string_view APPLICATION = "AXApplication";
inline constexpr std::string_view WINDOW = "AXWindow";
inline constexpr std::string_view UNKNOWN = "AXUnknown";
}  // namespace role

namespace notification {
inline constexpr std::string_view WINDOW_CREATED = "AXWindowCreated";
inline constexpr std::string_view FOCUSED_WINDOW_CHANGED = "AXFocusedWindowChanged";
inline constexpr std::string_view MAIN_WINDOW_CHANGED = "AXMainWindowChanged";
inline constexpr std::string_view APPLICATION_SHOWN = "AXApplicationShown";
inline constexpr std::string_view APPLICATION_ACTIVATED = "AXApplicationActivated";
inline constexpr std::string_view WINDOW_RESIZED = "AXWindowResized";
inline constexpr std::string_view WINDOW_MOVED = "AXWindowMoved";
inline constexpr std::string_view UI_ELEMENT_DESTROYED = "AXUIElementDestroyed";
// Session-wide: the accessibility permission changed; the edit buffer was updated.
inline constexpr std::string_view ACCESSIBILITY_API = "com.apple.accessibility.api";
inline constexpr std::string_view EDIT_BUFFER_UPDATED = "com.belvane.driftquill.edit_buffer_updated";
}  // namespace notification

// One row of the window list, front to back.
struct WindowRow {
  uint32_t number = 0;
  int64_t owner_pid = 0;
  AxRect bounds;      // the frame, decorations included
  int64_t layer = 0;  // 0 for ordinary application windows
  bool operator==(const WindowRow&) const = default;
};

// Regular (0): has ordinary windows; accessory (1): only panels or utility windows; prohibited (2):
// no windows at all.
enum class ActivationPolicy : uint8_t { Regular = 0, Accessory = 1, Prohibited = 2 };

struct RunningApp {
  int64_t pid = 0;
  // The application's identifier: a bundle identifier where the application has one on the other
  // platform the product runs on (so terminal lookups by bundle id keep working), else its
  // desktop-file id, window class or executable name. None when nothing names it.
  std::optional<std::string> bundle_id;
  ActivationPolicy activation_policy = ActivationPolicy::Regular;
  bool operator==(const RunningApp&) const = default;
};

enum class WorkspaceChange : uint8_t { Launched, Activated, Terminated, ActiveSpaceChanged };

using ObserverId = uint64_t;
// (the element the notification concerns, the notification name)
using ObserverCallback = std::function<void(const Element&, std::string_view)>;
using WorkspaceCallback = std::function<void(WorkspaceChange, const std::optional<RunningApp>&)>;

class AxWorld {
 public:
  virtual ~AxWorld() = default;

  // Runs `job` on the world's thread after the jobs dispatched before it; the world runs what was
  // dispatched before its destruction began.
  virtual void dispatch(std::function<void()> job) = 0;

  // Whether this process may read other applications' accessibility trees. The last known answer,
  // so it may be asked from any thread.
  virtual bool is_trusted() = 0;
  // Asks the desktop to switch accessibility on (the user's grant); true when it was asked.
  virtual bool request_trust() = 0;
  // The longest one request to another application may take before it fails with
  // AX_ERROR_CANNOT_COMPLETE.
  virtual void set_messaging_timeout(double seconds) = 0;

  virtual Element system_wide() = 0;
  virtual Element application(int64_t pid) = 0;

  virtual AxResult copy_attr(const Element& el, std::string_view name) = 0;
  virtual AxResult copy_param_attr(const Element& el, std::string_view name, const AxValue& param) = 0;
  virtual AxCode set_bool_attr(const Element& el, std::string_view name, bool value) = 0;

  // The number of the window the element is (or is in); none when it has none.
  virtual std::optional<uint32_t> window_number(const Element& el) = 0;
  // With `all`, every window; otherwise the windows on screen, plus `relative_to` wherever it is.
  // None when the window list cannot be had at all.
  virtual std::optional<std::vector<WindowRow>> window_list(bool all, uint32_t relative_to) = 0;

  // An observer of one application; notifications reach `cb` once added for them.
  virtual base::Result<ObserverId, AxCode> create_observer(int64_t pid, ObserverCallback cb) = 0;
  virtual AxCode add_notification(ObserverId id, const Element& app, std::string_view name) = 0;
  virtual void remove_observer(ObserverId id) = 0;

  virtual std::optional<RunningApp> frontmost() = 0;
  virtual std::vector<RunningApp> running() = 0;
  virtual void subscribe_workspace(WorkspaceCallback cb) = 0;

  // Session-wide notifications by name: observe the accessibility permission, post the
  // edit-buffer update. A post waits for nobody and cannot fail.
  virtual void observe(std::string_view name, std::function<void()> cb) = 0;
  virtual void post(std::string_view name) = 0;

  // Requests made to other applications so far (attribute reads, parameterised reads, sets). Any
  // thread.
  virtual uint64_t call_count() const = 0;
};

// Runs `fn` on the world's thread and waits for its answer: for tests, benchmarks and tools, never
// for a thread that must stay responsive.
template <class F>
auto on_world_thread(AxWorld& world, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  world.dispatch([done, f = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  return answer.get();
}

}  // namespace linux_ax
