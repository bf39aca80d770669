#include "desktop_observer/window_tracker/window_tracker.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "linux_ax/fake_world.h"

namespace desktop_observer::window_tracker {
namespace {

using namespace linux_ax;

struct Fixture {
  FakeWorld world;
  std::vector<WindowServerEvent> events;
  bool receiving = true;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  std::unique_ptr<WindowServer> server;

  RunningApp app(int64_t pid, std::string id, ActivationPolicy p = ActivationPolicy::Regular) {
    RunningApp a{pid, std::move(id), p};
    world.add_app(a);
    return a;
  }
  void start() {
    server = std::make_unique<WindowServer>(
        world,
        [this](WindowServerEvent e) {
          if (receiving) events.push_back(std::move(e));
          return receiving;
        },
        [this](std::chrono::milliseconds d, std::function<void()> fn) {
          timers.emplace_back(d, std::move(fn));
        });
  }
  void run_timers() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [d, fn] : due) fn();
  }
  Element focused_window(int64_t pid) {
    Element w = world.add_element(pid);
    world.set_attr(world.application(pid), attr::FOCUSED_WINDOW, AxValue(w));
    return w;
  }
};

TEST(WindowServerTest, RegistrationRules) {
  Fixture fx;
  fx.app(10, "org.gnome.Terminal");
  fx.app(11, "com.belvane.driftquill");  // this application
  fx.app(12, "", ActivationPolicy::Regular);
  fx.app(13, "background.thing", ActivationPolicy::Prohibited);
  fx.app(14, "code");
  fx.app(15, "com.microsoft.VSCode");
  fx.world.set_attr(fx.world.application(15), attr::MANUAL_ACCESSIBILITY, AxValue(false));
  fx.world.set_frontmost(10);
  base::log::ScopedCapture capture(base::log::Level::Trace);
  fx.start();
  EXPECT_EQ(fx.server->tracked(), 3u);
  EXPECT_TRUE(fx.server->is_tracked({10, "org.gnome.Terminal"}));
  EXPECT_TRUE(capture.sink().contains("Ignoring bundle id \"com.belvane.driftquill\""));
  EXPECT_TRUE(capture.sink().contains("Ignoring empty bundle id"));
  EXPECT_TRUE(capture.sink().contains("Ignoring application by activation policy"));
  EXPECT_TRUE(capture.sink().contains("Tracking 3 applications"));
  // The frontmost one came twice; the second registration replaced the first.
  EXPECT_TRUE(capture.sink().contains("app org.gnome.Terminal is already registered"));
  EXPECT_EQ(fx.world.observer_count(), 3u);
  // Only the listed editor was asked to expose its tree.
  ASSERT_EQ(fx.world.sets().size(), 1u);
  EXPECT_EQ(fx.world.sets()[0].name, "AXManualAccessibility");
  // One delayed focus report, for the frontmost application.
  ASSERT_EQ(fx.timers.size(), 1u);
  EXPECT_EQ(fx.timers[0].first, WindowServer::FOCUS_REPORT_DELAY);
}

TEST(WindowServerTest, UntrustedRegistersNothingAndFailedSetupIsNotKept) {
  Fixture fx;
  fx.app(10, "kitty");
  fx.world.set_trusted(false);
  base::log::ScopedCapture capture(base::log::Level::Info);
  fx.start();
  EXPECT_EQ(fx.server->tracked(), 0u);
  EXPECT_TRUE(
      capture.sink().contains("Cannot register to observer window events without accessibility perms"));

  Fixture bad;
  bad.app(10, "kitty");
  bad.world.fail_notification(notification::WINDOW_MOVED, AX_ERROR_NOTIFICATION_UNSUPPORTED);
  base::log::ScopedCapture c2(base::log::Level::Warn);
  bad.start();
  EXPECT_EQ(bad.server->tracked(), 0u);
  EXPECT_EQ(bad.world.observer_count(), 0u);
  EXPECT_TRUE(c2.sink().contains("Error setting up tracking for '\"kitty\"'"));
}

TEST(WindowServerTest, NotificationsBecomeEvents) {
  Fixture fx;
  fx.app(10, "org.gnome.Terminal");
  fx.start();
  Element window = fx.focused_window(10);

  fx.world.notify(10, window, notification::FOCUSED_WINDOW_CHANGED);
  fx.world.notify(10, fx.world.application(10), notification::APPLICATION_ACTIVATED);
  fx.world.notify(10, window, notification::WINDOW_MOVED);
  fx.world.notify(10, window, notification::UI_ELEMENT_DESTROYED);  // a focused window remains: nothing
  fx.world.clear_attr(fx.world.application(10), attr::FOCUSED_WINDOW);
  fx.world.notify(10, window, notification::UI_ELEMENT_DESTROYED);
  ASSERT_EQ(fx.events.size(), 4u);
  auto* focus = std::get_if<event::FocusChanged>(&fx.events[0]);
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->app, (ApplicationSpecifier{10, "org.gnome.Terminal"}));
  EXPECT_EQ(focus->window.element()->key(), window->key());
  EXPECT_TRUE(std::holds_alternative<event::FocusChanged>(fx.events[1]));
  EXPECT_TRUE(std::holds_alternative<event::RequestCaretPositionUpdate>(fx.events[2]));
  auto* gone = std::get_if<event::WindowDestroyed>(&fx.events[3]);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->app.bundle_id, "org.gnome.Terminal");

  base::log::ScopedCapture capture(base::log::Level::Info);
  fx.world.notify(10, window, notification::WINDOW_CREATED);
  EXPECT_TRUE(capture.sink().contains("Unhandled AX event: AXWindowCreated"));
}

TEST(WindowServerTest, WorkspaceChanges) {
  Fixture fx;
  fx.start();
  EXPECT_EQ(fx.server->tracked(), 0u);

  // A launch registers the application and reports its focus a little later.
  auto kitty = fx.app(20, "net.kovidgoyal.kitty");
  Element window = fx.focused_window(20);
  fx.world.workspace_change(WorkspaceChange::Launched, kitty);
  EXPECT_TRUE(fx.server->is_tracked({20, "net.kovidgoyal.kitty"}));
  EXPECT_TRUE(fx.events.empty());
  fx.run_timers();
  ASSERT_EQ(fx.events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<event::FocusChanged>(fx.events[0]));

  // A desktop switch reports whether the frontmost window is in full screen.
  fx.world.set_frontmost(20);
  fx.world.set_attr(window, attr::FULL_SCREEN, AxValue(true));
  fx.world.workspace_change(WorkspaceChange::ActiveSpaceChanged, std::nullopt);
  ASSERT_EQ(fx.events.size(), 2u);
  EXPECT_TRUE(std::get<event::ActiveSpaceChanged>(fx.events[1]).is_fullscreen);

  // Termination deregisters only once no other instance runs.
  auto second = fx.app(21, "net.kovidgoyal.kitty");
  fx.world.workspace_change(WorkspaceChange::Activated, second);
  EXPECT_EQ(fx.server->tracked(), 2u);
  fx.world.remove_app(20);
  fx.world.workspace_change(WorkspaceChange::Terminated, kitty);
  EXPECT_EQ(fx.server->tracked(), 2u);
  fx.world.remove_app(21);
  fx.world.workspace_change(WorkspaceChange::Terminated, second);
  EXPECT_EQ(fx.server->tracked(), 0u);
}

TEST(WindowServerTest, CallbacksAfterDestructionDoNothing) {
  Fixture fx;
  fx.app(10, "kitty");
  fx.world.set_frontmost(10);
  fx.focused_window(10);
  fx.start();
  fx.server.reset();
  fx.run_timers();
  fx.world.workspace_change(WorkspaceChange::Launched, RunningApp{30, "x", ActivationPolicy::Regular});
  EXPECT_TRUE(fx.events.empty());
  EXPECT_EQ(fx.world.observer_count(), 0u);
}

TEST(WindowServerTest, FailedSendIsLogged) {
  Fixture fx;
  fx.app(10, "kitty");
  fx.start();
  fx.receiving = false;
  base::log::ScopedCapture capture(base::log::Level::Warn);
  fx.world.notify(10, fx.world.add_element(10), notification::WINDOW_RESIZED);
  EXPECT_TRUE(capture.sink().contains("Error sending focus changed event: SendError { .. }"));
}

}  // namespace
}  // namespace desktop_observer::window_tracker
