/*
 * Tests how update checks and updates are started from three places: start-up, the dashboard page
 * and the background loop. All of them end in a fake service that records the flags and options it
 * was given. Unless a test changes it, the fake finds version 1.28.0 and its update fails with
 * "disk full", which is where the expected errors come from. The fixture points HOME at a
 * temporary directory, so the switch that disables updates is read from a settings file the tests
 * write. The process-wide service is shared state and is reset by the test that sets it.
 */
#include "yeb_desktop/setup/update_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/log.h"
#include "torvo_test_harness/fake_update_service.h"
#include "torvo_test_harness/manual_clock.h"
#include "yeb_desktop_api/services.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::setup::update;
using Check = yeb_desktop::core::services::UpdateCheck;
using yeb_desktop::setup::update::testing::FakeUpdateService;
using Kind = UpdateStatus::Kind;

// Gives each test a home directory without a settings file and a runtime of its own. The alias
// Check exists because this fixture already has the name UpdateCheck.
struct UpdateCheck : ::testing::Test {
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    home = fs::temp_directory_path() / ("update_check_" + std::to_string(getpid()));
    // Opening an ofstream does not create missing directories, so write_settings relies on this.
    fs::create_directories(home / ".torvo" / "settings");
    setenv("HOME", home.c_str(), 1);
    rt = base::Runtime::build().value();
  }
  void TearDown() override { fs::remove_all(home); }
  void write_settings(const std::string& json) const {
    // The temporary stream truncates the old file and is flushed and closed at the end of the
    // statement, so the new settings are complete on return.
    std::ofstream(home / ".torvo" / "settings" / "cli.json") << json;
  }
  fs::path home;
  std::shared_ptr<base::Runtime> rt;
};

TEST_F(UpdateCheck, QuickCheckOutcomes) {
  auto failing = std::make_shared<FakeUpdateService>();
  // This kind carries no text of its own; the message expected below is fixed.
  failing->check = base::err(Error(Error::Kind::SystemNotOnChannel));
  struct Case {
    std::shared_ptr<UpdateService> service;
    std::optional<Check> outcome;  // none: the check failed
    std::string error;
  };
  const Case cases[] = {
      {no_update_service(), Check::NoUpdate, ""},
      {std::make_shared<FakeUpdateService>(), Check::Found, ""},
      {failing, std::nullopt, "your system is not supported on this channel"},
  };
  for (const auto& c : cases) {
    const auto s = update_at_start(c.service);
    const auto check = base::block_on(*rt, s->check_for_updates());
    // Folds success and failure into one optional, so that a failed check equals the row's empty
    // outcome; the error text is then compared on its own.
    EXPECT_EQ(check.has_value() ? std::optional(*check) : std::nullopt, c.outcome) << c.error;
    EXPECT_EQ(check.has_value() ? "" : check.error().display(), c.error);
    // The cast gives null for a service of another class, so the flags are compared only where a
    // fake recorded them.
    if (auto* fake = dynamic_cast<FakeUpdateService*>(c.service.get())) {
      EXPECT_EQ(fake->check_flags, std::make_pair(true, true));
    }
  }
}

// Without a service of its own, start-up uses the process-wide one.
TEST_F(UpdateCheck, DefaultsToTheProcessWideService) {
  auto fake = std::make_shared<FakeUpdateService>();
  set_service(fake);
  // Calls update_at_start anew after each set_service, so both lookups see the service that is
  // current at that moment.
  EXPECT_EQ(base::block_on(*rt, update_at_start()->check_for_updates()).value(), Check::Found);
  set_service(no_update_service());
  EXPECT_EQ(base::block_on(*rt, update_at_start()->check_for_updates()).value(), Check::NoUpdate);
}

TEST_F(UpdateCheck, ErrorTexts) {
  // Some kinds wrap their text in a sentence, Io passes it through unchanged, and kinds without
  // text have a fixed message.
  const std::pair<Error, const char*> cases[] = {
      {Error(Error::Kind::UpdateFailed, "no space"), "failed to update: `no space`"},
      {Error(Error::Kind::UpdateFailedPermissions, "denied"), "failed to update: `denied`"},
      {Error(Error::Kind::SecurityFramework, "bad sig"), "failed to update due to auth error: `bad sig`"},
      {Error(Error::Kind::UnsupportedVariant, "lite"), "unsupported variant: lite"},
      {Error(Error::Kind::Io, "No such file or directory (os error 2)"),
       "No such file or directory (os error 2)"},
      {Error(Error::Kind::UpdateInProgress), "Update in progress"},
      {Error(Error::Kind::ParseEnum), "Matching variant not found"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
  // The debug form is the kind's name with the text quoted in parentheses, or the bare name when
  // there is no text.
  EXPECT_EQ(Error(Error::Kind::UpdateFailed, "x").debug(), "UpdateFailed(\"x\")");
  EXPECT_EQ(Error(Error::Kind::Nul).debug(), "Nul");
}

// A failed update shows its statuses, is logged with its error, and start-up goes on, whether the
// main thread serves the window or nobody does.
TEST_F(UpdateCheck, FailedUpdateIsLoggedAndStartUpGoesOn) {
  // The window itself is tried on a display elsewhere; here it logs what it would show.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Both ways of waiting must give the same log, since the update may not depend on anyone serving
  // the window.
  for (const bool main_thread_serves : {true, false}) {
    auto fake = std::make_shared<FakeUpdateService>();
    // Three statuses give only two log lines, because a percentage is not logged. The third line
    // expected below comes from the update's own error result.
    fake->statuses = {{Kind::Message, 0, "Starting Update..."},
                      {Kind::Percent, 40, ""},
                      {Kind::Error, 0, "failed to update: `disk full`"}};
    const auto s = update_at_start(fake);
    base::log::ScopedCapture capture;
    if (main_thread_serves) {
      block_on_with_progress_window(*rt, s->check_for_update());
    } else {
      base::block_on(*rt, s->check_for_update());
    }
    EXPECT_EQ(capture.sink().lines(),
              (std::vector<std::string>{
                  "INFO yeb_desktop::update: Update status text=\"Starting Update...\"",
                  "INFO yeb_desktop::update: Update status text=\"failed to update: `disk full`\"",
                  "ERROR yeb_desktop::update: Failed to update err=failed to update: `disk full`"}))
        << main_thread_serves;
    std::lock_guard lock(fake->mu);
    EXPECT_TRUE(fake->had_callback);
    // At start-up the rollout is respected and the update conditions apply, the reverse of what
    // the tray asks for.
    EXPECT_FALSE(fake->options.ignore_rollout);
    EXPECT_TRUE(fake->options.interactive);
    EXPECT_TRUE(fake->options.relaunch_dashboard);
    EXPECT_TRUE(fake->options.apply_update_conditions);
  }
}

TEST_F(UpdateCheck, WithoutWindowAndWhenDisabled) {
  auto fake = std::make_shared<FakeUpdateService>();
  // Clears the fake's default failure, so this update ends without an error.
  fake->update_error.reset();
  base::block_on(*rt, check_for_update(fake, false, false));
  EXPECT_EQ(fake->updates, 1);
  EXPECT_FALSE(fake->had_callback);
  EXPECT_FALSE(fake->options.interactive);

  // The first update above ran with no settings file, so a missing file leaves updates enabled;
  // from here on the switch is off.
  write_settings(R"({"app.disableAutoupdates": true})");
  const auto s = update_at_start(fake);
  base::log::ScopedCapture capture;
  block_on_with_progress_window(*rt, s->check_for_update());
  // Still the one update from before: the disabled run returned normally without reaching the
  // service and without logging.
  EXPECT_EQ(fake->updates, 1);
  EXPECT_TRUE(capture.sink().lines().empty());
}

// The dashboard's requests: the check's three outcomes, and an update started outside the request
// with the page's options, reporting in the log.
TEST_F(UpdateCheck, PageRequestsReachTheService) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto found = std::make_shared<FakeUpdateService>();
  auto none = std::make_shared<FakeUpdateService>();
  none->check = std::optional<Package>();
  auto failing = std::make_shared<FakeUpdateService>();
  failing->check = base::err(Error(Error::Kind::SystemNotOnChannel));
  using Answer = base::Result<std::optional<std::string>, std::string>;
  // The page gets the found version as a string, an empty optional when there is nothing new, or
  // the error's display text.
  const std::pair<std::shared_ptr<FakeUpdateService>, Answer> checks[] = {
      {found, std::optional<std::string>("1.28.0")},
      {none, std::optional<std::string>()},
      {failing, base::err(std::string("your system is not supported on this channel"))},
  };
  for (const auto& [service, answer] : checks) {
    const auto page = page_updates(service, rt);
    EXPECT_EQ(base::block_on(*rt, page->check_for_updates(false)), answer);
    // The first flag follows the false passed by the page; the checks at start-up record true
    // there.
    EXPECT_EQ(service->check_flags, std::make_pair(false, true));
  }

  found->statuses = {{Kind::Message, 0, "Starting Update..."}};
  base::log::ScopedCapture capture;
  // Returns without waiting for the update, and the object from page_updates is dropped at the end
  // of this statement, so the work must go on without the caller holding it.
  page_updates(found, rt)->start_update(
      {.ignore_rollout = true, .interactive = false, .relaunch_dashboard = true});
  const std::vector<std::string> expected = {
      "INFO yeb_desktop::update: Update status text=\"Starting Update...\"",
      "ERROR yeb_desktop::update: Failed to update err=failed to update: `disk full`"};
  // The limit only matters on failure: the loop below normally stops as soon as both lines have
  // arrived.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (capture.sink().lines().size() < expected.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(capture.sink().lines(), expected);
  {
    std::lock_guard lock(found->mu);
    EXPECT_EQ(found->updates, 1);
    EXPECT_TRUE(found->had_callback);
    EXPECT_TRUE(found->options.ignore_rollout);
    EXPECT_FALSE(found->options.interactive);
    EXPECT_TRUE(found->options.relaunch_dashboard);
    // Not among the options passed above, yet still set: a page's request does not switch the
    // conditions off.
    EXPECT_TRUE(found->options.apply_update_conditions);
  }
  // Without its runtime nothing starts.
  page_updates(none, std::weak_ptr<base::Runtime>())->start_update({});
  // An empty weak_ptr yields no runtime to start the work on, so the request is dropped before it
  // reaches the service.
  EXPECT_EQ(none->updates, 0);
}

}  // namespace

namespace {

// One sleep of the manual clock, kept alive in this frame while it is awaited.
base::Task<void> manual_sleep(klt_tamber_async::rt::sleep::SharedAsyncSleep sleep, base::Duration d) {
  auto one = sleep->sleep(d);
  co_await one.wait();
}

// The background loop on a manual clock: the seconds at which it asked for an update, moving the
// clock one second at a time up to `until`; `at` changes the settings file at a given second.
std::vector<uint64_t> update_times(base::Runtime& rt, int64_t period, uint64_t until,
                                   const std::function<void(uint64_t)>& at = {}) {
  torvo_test_harness::ManualClock clock;
  auto fake = std::make_shared<FakeUpdateService>();
  PeriodicUpdate loop;
  // A negative period makes the loop end by itself, and 0 is raised to one second.
  loop.period_setting = [period] { return period; };
  loop.sleep = [sleep = clock.async_sleep()](base::Duration d) { return manual_sleep(sleep, d); };
  // The product's tick: the windowless update, which reads the switch each time.
  loop.tick = [fake] { return check_for_update(fake, false, false); };
  std::atomic<bool> ended{false};
  // The state is passed as parameters, not captured: parameters are kept in the coroutine's frame,
  // while captures would die with this temporary lambda at the end of the statement.
  base::spawn(rt, [](PeriodicUpdate l, std::atomic<bool>* done) -> base::Task<void> {
    auto running = periodic_update_loop(std::move(l));
    co_await std::move(running);
    *done = true;
  }(std::move(loop), &ended));
  // Settled: sleeping again (or ended) after whatever the last second started.
  auto settle = [&] {
    // Waits in real time until the loop sleeps on the manual clock again. Advancing earlier could
    // move time past a loop that is not yet sleeping, and its update would be noted at the wrong
    // second. The deadline keeps a stuck loop from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended && clock.waiting() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Lets the loop reach its first sleep before time moves, so that the first period counts from
  // second 0.
  settle();
  std::vector<uint64_t> times;
  int seen = 0;
  for (uint64_t s = 1; s <= until && !ended; ++s) {
    // Runs before the clock moves, so a change made at second s is already in the file for an
    // update due at s.
    if (at) at(s);
    clock.advance(base::Duration::from_secs(1));
    settle();
    // Notes a second at most once, however many updates it brought, and catches up with the
    // counter.
    if (fake->updates > seen) {
      seen = fake->updates;
      times.push_back(s);
    }
  }
  if (period < 0) {
    EXPECT_TRUE(ended.load());
  }
  // Windowless, all options off but the update conditions.
  if (seen > 0) {
    EXPECT_EQ(fake->options.ignore_rollout, false);
    EXPECT_EQ(fake->options.interactive, false);
    EXPECT_EQ(fake->options.relaunch_dashboard, false);
    EXPECT_FALSE(fake->had_callback);
  }
  return times;
}

}  // namespace

TEST_F(UpdateCheck, BackgroundLoopRunsEveryPeriodAndReadsTheSwitchEachTime) {
  write_settings("{}");
  // The next update would be due at 240, past the end at 200. Nothing runs at second 0, because
  // the loop sleeps first.
  EXPECT_EQ(update_times(*rt, 60, 200), (std::vector<uint64_t>{60, 120, 180}));
  EXPECT_EQ(update_times(*rt, -1, 200), std::vector<uint64_t>{});
  // A period of 0 would spin: it is one second.
  EXPECT_EQ(update_times(*rt, 0, 3), (std::vector<uint64_t>{1, 2, 3}));
  // Switched off before the second check and on again before the third.
  EXPECT_EQ(update_times(*rt, 60, 200,
                         [&](uint64_t s) {
                           // The check at 120 reads the switch as on and skips the update, but the
                           // loop keeps its rhythm, so after the change at 150 the next update
                           // comes at 180.
                           if (s == 100) write_settings(R"({"app.disableAutoupdates": true})");
                           if (s == 150) write_settings(R"({"app.disableAutoupdates": false})");
                         }),
            (std::vector<uint64_t>{60, 180}));
}
