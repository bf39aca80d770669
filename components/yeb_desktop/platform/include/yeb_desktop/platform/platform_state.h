#pragma once
// The platform layer: which window of which other application has the focus, where its text caret
// is, whether this process may read other applications (the desktop's accessibility switch), and how
// the autocomplete popup floats. The window manager holds one PlatformState and hands it every
// platform event on the main thread.
//
// Every request to another application or to the window list runs on the accessibility world's
// own thread (the window-server pump, caret refreshes, focus changes, the permission check): one
// that never answers holds that thread until its time-out, never the main loop. Results come back
// to the main thread as events; a caret refresh that a newer one overtook sends nothing. What the
// main thread asks for itself (the active window's frame) is the answer of the last refresh.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop_observer/window_tracker/window_tracker.h"
#include "linux_ax/ax_world.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/core/platform/platform_event.h"
#include "yeb_util/terminal.h"

namespace yeb_desktop::platform {

// What the platform layer needs of the window manager's windows.
class PlatformWindows {
 public:
  virtual ~PlatformWindows() = default;
  // None when there is no dashboard window.
  virtual std::optional<bool> dashboard_visible() = 0;
  // Sets the popup's level; false when there is no popup window.
  virtual bool set_autocomplete_level(int64_t level) = 0;
  virtual bool activation_policy_is_regular() = 0;
  virtual void set_activation_policy(bool regular) = 0;
};

// How the platform layer reaches the main loop: window and application events, and platform events
// that come back to it through the loop. Each answers false once the loop is gone.
struct PlatformSender {
  std::function<bool(core::event::Event)> send;
  std::function<bool(core::platform::PlatformBoundEvent)> send_platform;
};

using desktop_observer::window_tracker::UIElement;

// What this layer keeps of the focused window of another application.
struct PlatformWindowImpl {
  core::platform::ExternalWindowId window_id = 0;
  UIElement ui_element;
  // The path from a web terminal's caret element up towards this window, from the last refresh.
  std::optional<std::vector<UIElement>> x_term_tree_cache;
  core::platform::AppId bundle_id;
  core::platform::ProcessId pid = 0;
  void debug_fmt(base::Formatter& f) const;
};

// The focused window as the platform event carries it: its values, and its element behind the
// event's handle.
core::platform::ExternalWindow external_window(core::platform::ExternalWindowId number, UIElement element,
                                               core::platform::ApplicationSpecifier app);

struct PlatformWindow {
  linux_ax::AxRect rect;
  PlatformWindowImpl inner;
};

struct PlatformOptions {
  // Tells the pages subscribed to accessibility changes; an error text when it failed.
  std::function<base::Result<void, std::string>(bool enabled)> broadcast_accessibility =
      [](bool) -> base::Result<void, std::string> { return {}; };
  desktop_observer::window_tracker::Scheduler schedule = desktop_observer::window_tracker::glib_scheduler();
  std::function<bool(std::string_view key, bool fallback)> setting_bool;  // default: the settings file
  std::function<std::optional<bool>(std::string_view key)> state_bool;    // default: the state database
  std::function<void(std::string_view key)> remove_state;                 // default: the state database
};

class PlatformState {
 public:
  static constexpr double MESSAGING_TIMEOUT = 0.25;
  static constexpr double CARET_WIDTH = 10.0;
  static constexpr std::chrono::milliseconds PERMISSION_CHECK_DELAY{100};
  // The floating window level the popup takes above ordinary windows.
  static constexpr int64_t FLOATING_WINDOW_LEVEL = 5;

  // `world` may be null (no display or no accessibility bus): nothing is then found or followed.
  PlatformState(PlatformSender sender, std::shared_ptr<linux_ax::AxWorld> world,
                PlatformOptions options = {});
  ~PlatformState();
  PlatformState(const PlatformState&) = delete;
  PlatformState& operator=(const PlatformState&) = delete;

  // On the main thread.
  void handle(core::platform::PlatformBoundEvent event, PlatformWindows& windows);
  std::optional<bool> accessibility_is_enabled();
  // The focused window of another application with its frame on screen, as last seen; none when it
  // is gone or off screen. Never waits for the world.
  std::optional<PlatformWindow> get_active_window();

  // On the world's thread: places the popup at the caret of the active window.
  base::Result<void, std::string> refresh_window_position();

  linux_ax::AxWorld* world() const { return world_.get(); }

 private:
  using Self = std::shared_ptr<std::atomic<PlatformState*>>;
  // Runs `job` on the world's thread while this state lives.
  void on_world(std::function<void(PlatformState&)> job);
  void request_refresh(bool edit_buffer);
  base::Result<void, std::string> refresh(uint64_t request);
  void initialize();
  void pump(desktop_observer::window_tracker::WindowServerEvent e);
  void focus_changed(const core::platform::ExternalWindow& window);
  void enable_rule(const std::optional<yeb_util::terminal::Terminal>& terminal, int32_t pid);
  bool input_method_condition(const yeb_util::terminal::Terminal& terminal, int32_t pid);
  base::Result<linux_ax::AxRect, std::string> x_term_caret(PlatformWindowImpl& window);

  PlatformSender sender_;
  std::shared_ptr<linux_ax::AxWorld> world_;
  PlatformOptions options_;
  std::mutex active_mu_;
  std::optional<PlatformWindowImpl> active_window_;
  std::optional<linux_ax::AxRect> active_frame_;  // on screen, from the last look
  std::atomic<int> accessibility_enabled_{-1};    // -1 until first asked
  // The newest caret refresh asked for; an older one still running sends nothing.
  std::atomic<uint64_t> refresh_requested_{0};
  // World thread only.
  std::unique_ptr<desktop_observer::window_tracker::WindowServer> window_tracker_;
  bool observing_ = false;
  Self self_;
};

}  // namespace yeb_desktop::platform
