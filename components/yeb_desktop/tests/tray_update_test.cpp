/*
 * Drives the tray's update flow with a fake update service and a dialog loop that replies with a
 * preset answer. Each table row sets what the service returns and what the user answers, then
 * lists the dialogs, log line and update request that must follow. The flow runs on a runtime
 * while the test thread runs the loop that its dialogs are sent to. The last test goes through the
 * menu hook instead, which takes its service from process-wide state that the test sets and puts
 * back.
 */
#include "yeb_desktop/window_manager/tray_update.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.h"
#include "dialog_loop_fixture.h"
#include "torvo_test_harness/fake_update_service.h"

namespace {

using namespace yeb_desktop;
using setup::update::Error;
using setup::update::PackageFileType;
using setup::update::testing::FakeUpdateService;
using R = core::event::DialogResult;
using CheckResult = base::Result<std::optional<setup::update::Package>, Error>;
using TypeResult = base::Result<std::optional<PackageFileType>, Error>;

// Shown when the update cannot be done in place: the Deb row, the unknown type and the failed type
// lookup all end with this notice and ask nothing.
constexpr const char* OFFER =
    "A new version of Torvo CLI is available | New Version: 2.0.0\nCurrent Version: 1.27.0";
// The same notice with a question added, used for the Dmg and AppImage rows; only a Yes to it
// leads to an update.
constexpr const char* QUESTION =
    "A new version of Torvo CLI is available | New Version: 2.0.0\nCurrent Version: 1.27.0\nWould you like "
    "to "
    "update now? [asks]";
constexpr const char* UP_TO_DATE = "Torvo CLI is already up to date | Version 1.27.0";
constexpr const char* UPDATING =
    "Torvo CLI is updating in the background | You can continue to use Torvo CLI while it updates";

struct Case {
  const char* name;
  CheckResult check;
  TypeResult type;
  // None makes the dialog end without a result, which the flow treats like a refusal but logs
  // differently.
  std::optional<R> answer;
  bool begins;                        // whether the update starts its work and reports progress
  std::optional<Error> update_error;  // its result otherwise: true when begun, false when not
  // Compared as a whole and in order, so an extra, missing or swapped dialog fails the row.
  std::vector<std::string> dialogs;
  const char* log;  // a line expected in the log, or ""
  // Tells whether the service was asked to update, not whether that worked: it is also true for
  // the failing rows and for the one with nothing to install.
  bool updates;
};

TEST(TrayUpdate, OutcomesAndDialogs) {
  const std::optional<setup::update::Package> v2 = setup::update::Package{"2.0.0"};
  // The rows that expect OFFER still supply a Yes, so an answer is at hand there and must not lead
  // to an update.
  const Case cases[] = {
      {"up to date", std::nullopt, std::nullopt, {}, false, {}, {UP_TO_DATE}, "", false},
      {"check fails",
       base::err(Error(Error::Kind::Request, "no network")),
       std::nullopt,
       {},
       false,
       {},
       {"An error occurred while checking for updates | no network"},
       "",
       false},
      {"package cannot update in place",
       v2,
       PackageFileType::Deb,
       R{R::Kind::Yes, ""},
       false,
       {},
       {OFFER},
       "",
       false},
      {"unknown package type", v2, std::nullopt, R{R::Kind::Yes, ""}, false, {}, {OFFER}, "", false},
      {"type lookup fails",
       v2,
       base::err(Error(Error::Kind::Util, "no metadata")),
       R{R::Kind::Yes, ""},
       false,
       {},
       {OFFER},
       "ERROR yeb_desktop::tray: Failed to get file type err=\"no metadata\"",
       false},
      {"declined",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::No, ""},
       false,
       {},
       {QUESTION},
       "DEBUG yeb_desktop::tray: User declined to update, returning",
       false},
      {"dismissed",
       v2,
       PackageFileType::AppImage,
       R{R::Kind::Cancel, ""},
       false,
       {},
       {QUESTION},
       "WARN yeb_desktop::tray: Unexpected result from the dialog res=Cancel",
       false},
      {"no answer",
       v2,
       PackageFileType::Dmg,
       std::nullopt,
       false,
       {},
       {QUESTION},
       "DEBUG yeb_desktop::tray: No result from the dialog received",
       false},
      {"nothing to install after all",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::Yes, ""},
       false,
       {},
       {QUESTION, UP_TO_DATE},
       "",
       true},
      {"updates",
       v2,
       PackageFileType::AppImage,
       R{R::Kind::Yes, ""},
       true,
       {},
       {QUESTION, UPDATING},
       "",
       true},
      {"update fails",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::Yes, ""},
       false,
       Error(Error::Kind::Io, "disk full"),
       {QUESTION, "Error Updating Torvo CLI | disk full"},
       "",
       true},
      {"update fails once begun",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::Yes, ""},
       true,
       Error(Error::Kind::UpdateFailed, "disk full"),
       {QUESTION, UPDATING, "Error Updating Torvo CLI | failed to update: `disk full`"},
       "",
       true},
  };
  auto rt = base::Runtime::build().value();
  for (const auto& c : cases) {
    // A new capture for each row, so a line logged by an earlier row cannot satisfy this one.
    base::log::ScopedCapture capture;
    DialogLoop loop(c.answer);
    std::atomic<bool> done{false};
    auto s = std::make_shared<FakeUpdateService>();
    s->check = c.check;
    s->file_type = c.type;
    s->begins = c.begins;
    s->update_error = c.update_error;
    // Named: the coroutine refers to the lambda's captures while it runs.
    auto body = [&]() -> base::Task<void> {
      co_await window_manager::tray::tray_update(loop.proxy(), loop.proxy(), s);
      done = true;
    };
    base::spawn(*rt, body());
    ASSERT_TRUE(loop.run_until([&] { return done.load(); })) << c.name;
    EXPECT_EQ(loop.seen, c.dialogs) << c.name;
    EXPECT_EQ(s->updates.load() == 1, c.updates) << c.name;
    // The lock covers the plain fields that the flow fills in from the runtime; the update counter
    // above is atomic and needs none.
    std::lock_guard lock(s->mu);
    EXPECT_EQ(s->check_flags, std::make_pair(true, false)) << c.name;
    // The options mean something only after an update was requested. A manual update skips the
    // rollout and the update conditions, unlike the one at start-up.
    if (c.updates) {
      EXPECT_TRUE(s->options.ignore_rollout && s->options.interactive && s->options.relaunch_dashboard &&
                  !s->options.apply_update_conditions)
          << c.name;
    }
    // Only the presence of the line is tested, so other log lines may surround it.
    if (*c.log) {
      const auto lines = capture.sink().lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end())
          << c.name << ": " << base::debug(lines);
    }
  }
  rt->shutdown();
}

// The menu's item runs the flow with the service that start-up uses too.
TEST(TrayUpdate, HookUsesTheProcessWideService) {
  auto fake = std::make_shared<FakeUpdateService>();
  // A successful check that holds no package, as opposed to an error, which is why the up-to-date
  // dialog is expected.
  fake->check = std::optional<setup::update::Package>{};
  setup::update::set_service(fake);
  auto rt = base::Runtime::build().value();
  DialogLoop loop;
  // The hook is given no service, so the fake can only be reached through the process-wide one; it
  // must therefore be set before this call.
  window_manager::tray::update_hook(*rt, loop.proxy())();
  EXPECT_TRUE(loop.run_until([&] { return !loop.seen.empty(); }));
  EXPECT_EQ(loop.seen, std::vector<std::string>{UP_TO_DATE});
  // The service outlives the test, so without this the fake would stay in place for later tests in
  // the process.
  setup::update::set_service(setup::update::no_update_service());
  rt->shutdown();
}

}  // namespace
