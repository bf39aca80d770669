/*
 * Tests how notifications on the bus turn into events for the main loop. Two pure functions map a
 * setting's change to a theme or to tray visibility. The fixture then starts the real listeners on
 * a runtime, with the hooks stubbed and a loop that collects events as strings. As listeners
 * subscribe only once they run, a test must first publish until an event comes back.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "yeb_desktop/window_manager/webview/listeners.h"
#include "yeb_desktop_testing/event_loop_fixture.h"

namespace {

using namespace yeb_desktop;
using core::notification_bus::JsonNotification;
using nlohmann::json;

TEST(SettingListeners, ThemeAndTrayValueTables) {
  // Only the exact lower-case names count, and a change uses its new value. Other spellings, other
  // types and a removal give no theme.
  const std::pair<JsonNotification, std::optional<core::event::Theme>> themes[] = {
      {{JsonNotification::New{"dark"}}, core::event::Theme::Dark},
      {{JsonNotification::Changed{"dark", "light"}}, core::event::Theme::Light},
      {{JsonNotification::New{"Dark"}}, std::nullopt},
      {{JsonNotification::New{1}}, std::nullopt},
      {{JsonNotification::Remove{"dark"}}, std::nullopt},
  };
  for (const auto& [n, theme] : themes)
    EXPECT_EQ(window_manager::webview::theme_from(n), theme) << base::debug(n);
  // The setting says to hide the icon, so the result is inverted: only a boolean true hides it,
  // and the string "true" or a removal leaves it visible.
  const std::pair<JsonNotification, bool> trays[] = {
      {{JsonNotification::New{true}}, false},
      {{JsonNotification::New{false}}, true},
      {{JsonNotification::New{"true"}}, true},
      {{JsonNotification::Remove{true}}, true},
  };
  for (const auto& [n, visible] : trays)
    EXPECT_EQ(window_manager::webview::tray_visible_from(n), visible) << base::debug(n);
}

struct Listeners : ::testing::Test {
  void SetUp() override {
    rt = base::Runtime::build().value();
    window_manager::webview::ListenerHooks hooks;
    hooks.dashboard_url = [] { return std::string("http://localhost:3000"); };
    hooks.autocomplete_url = [] { return std::string("ycliresource://localhost"); };
    // Counts the calls in place of real work; the counter is atomic because the hook runs on the
    // runtime while the test thread reads it.
    hooks.clear_index_cache = [this]() -> base::Task<void> {
      ++clears;
      co_return;
    };
    // Shorter than the waits of 250 and 400 ms used below, so a delayed clear falls inside them.
    hooks.debounce = base::Duration::from_millis(100);
    window_manager::webview::init_webview_notification_listeners(rt->executor(), loop.proxy(), bus, hooks);
  }
  // Stops the runtime while the members still exist, since the hook captures this fixture.
  void TearDown() override { rt->shutdown(); }

  // The listeners subscribe on their first run; publish until they have.
  void publish(const std::function<void()>& send) {
    loop.events.clear();
    // Sends again every 250 ms, at most 20 times, because a notification sent before the
    // subscription is lost.
    for (int i = 0; i < 20 && loop.events.empty(); ++i) {
      send();
      loop.run_until([&] { return !loop.events.empty(); }, std::chrono::milliseconds(250));
    }
    // Collects what the retries still bring, so that it does not leak into the next publish.
    loop.run_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(loop.events.empty());
  }
  // Every event seen since the last publish (retries may have sent the change more than once).
  void expect_all(const std::string& expected) {
    for (const auto& e : loop.events) EXPECT_EQ(e, expected);
  }

  core::notification_bus::NotificationBus bus;
  CollectingLoop loop;
  std::shared_ptr<base::Runtime> rt;
  std::atomic<int> clears{0};
};

TEST_F(Listeners, SettingsBecomeMainLoopEvents) {
  publish([&] { bus.send_settings_new("app.theme", "dark"); });
  expect_all("WindowEventAll { window_event: SetTheme(Some(Dark)) }");
  publish([&] { bus.send_settings_new("app.hideMenubarIcon", true); });
  expect_all("SetTrayVisible(false)");
  // The event's address comes from the dashboard_url hook, not from the values 1 and 2.
  publish([&] { bus.send_settings_changed("developer.dashboard.build", 1, 2); });
  expect_all(
      "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: NavigateAbsolute { url: "
      "\"http://localhost:3000\" } }");
}

TEST_F(Listeners, SignOnSignalsAreDebouncedIntoOneClear) {
  // Wait until the sign-on listener has subscribed: its first signal then leads to a clear.
  publish([&] { bus.send_halfpost(); });
  // Drops the event and the count from the subscribing phase, which publish let run out, so only
  // the burst below is measured.
  loop.events.clear();
  clears = 0;
  for (int i = 0; i < 10; ++i) bus.send_halfpost();
  ASSERT_TRUE(loop.run_until([&] { return !loop.events.empty(); }));
  // Four debounce periods, long enough for a wrong second clear to show up.
  loop.run_for(std::chrono::milliseconds(400));
  ASSERT_EQ(loop.events.size(), 1u);
  EXPECT_EQ(loop.events[0],
            "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Event { event_name: "
            "\"clear-cache\", "
            "payload: None } }");
  EXPECT_EQ(clears.load(), 1);
}

}  // namespace
