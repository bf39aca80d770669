#pragma once
// Follows which application and which of its windows has the focus, when a watched window moves or
// changes size, when the focused application loses its last window, and whether the frontmost window
// is in full screen after a desktop switch. Everything is reported as WindowServerEvent values to
// the sender it is given; it knows nothing of the application that uses it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "base/debug.h"
#include "desktop_observer/window_tracker/ui_element.h"
#include "linux_ax/ax_world.h"

namespace desktop_observer::window_tracker {

struct ApplicationSpecifier {
  int32_t pid = 0;
  std::string bundle_id;
  auto operator<=>(const ApplicationSpecifier&) const = default;
  void debug_fmt(base::Formatter& f) const;
};

namespace event {
struct FocusChanged {
  ApplicationSpecifier app;
  UIElement window;
};
struct WindowDestroyed {
  ApplicationSpecifier app;
};
struct ActiveSpaceChanged {
  bool is_fullscreen = false;
};
struct RequestCaretPositionUpdate {};
}  // namespace event
using WindowServerEvent = std::variant<event::FocusChanged, event::WindowDestroyed, event::ActiveSpaceChanged,
                                       event::RequestCaretPositionUpdate>;

// Answers false when every receiver is gone.
using EventSender = std::function<bool(WindowServerEvent)>;
// Runs a callback once after a delay, on the thread that owns the world.
using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
// A scheduler on the default GLib main context.
Scheduler glib_scheduler();

class WindowServer {
 public:
  static constexpr std::chrono::milliseconds FOCUS_REPORT_DELAY{250};

  WindowServer(linux_ax::AxWorld& world, EventSender sender, Scheduler schedule = glib_scheduler());
  ~WindowServer();
  WindowServer(const WindowServer&) = delete;
  WindowServer& operator=(const WindowServer&) = delete;

  size_t tracked() const { return observers_.size(); }
  bool is_tracked(const ApplicationSpecifier& app) const { return observers_.contains(app); }

  // Registers one application (also called for launches and activations).
  void register_app(const linux_ax::RunningApp& app, bool report_focus);

 private:
  void init();
  void on_workspace(linux_ax::WorkspaceChange change, const std::optional<linux_ax::RunningApp>& app);
  void on_ax(const ApplicationSpecifier& app, const linux_ax::Element& el, std::string_view name);
  void send(WindowServerEvent e, std::string_view failure_text);
  void remove_bundle(const std::string& bundle_id);

  linux_ax::AxWorld& world_;
  EventSender sender_;
  Scheduler schedule_;
  std::map<ApplicationSpecifier, linux_ax::ObserverId> observers_;
  // Cleared on destruction, so callbacks still held by the world or the scheduler do nothing.
  std::shared_ptr<WindowServer*> self_;
};

}  // namespace desktop_observer::window_tracker
