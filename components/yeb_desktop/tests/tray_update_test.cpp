#include "yeb_desktop/tray_update.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/log.h"
#include "dialog_loop_fixture.h"

namespace {

using namespace yeb_desktop;
using tray::PackageFileType;
using R = event::DialogResult;
using CheckResult = base::Result<std::optional<tray::UpdatePackage>, std::string>;
using TypeResult = base::Result<std::optional<PackageFileType>, std::string>;

constexpr const char* OFFER =
    "A new version of Torvo CLI is available | New Version: 2.0.0\nCurrent Version: 1.27.0";
constexpr const char* QUESTION =
    "A new version of Torvo CLI is available | New Version: 2.0.0\nCurrent Version: 1.27.0\nWould you like "
    "to "
    "update now? [asks]";
constexpr const char* UP_TO_DATE = "Torvo CLI is already up to date | Version 1.27.0";

struct Case {
  const char* name;
  CheckResult check;
  TypeResult type;
  std::optional<R> answer;
  base::Result<bool, std::string> update;  // also whether it reports progress first: only when true
  std::vector<std::string> dialogs;
  const char* log;  // a line expected in the log, or ""
  bool updates;
};

TEST(TrayUpdate, OutcomesAndDialogs) {
  const tray::UpdatePackage v2{"2.0.0"};
  const Case cases[] = {
      {"up to date", std::nullopt, std::nullopt, {}, false, {UP_TO_DATE}, "", false},
      {"check fails",
       base::err(std::string("no network")),
       std::nullopt,
       {},
       false,
       {"An error occurred while checking for updates | no network"},
       "",
       false},
      {"package cannot update in place",
       v2,
       PackageFileType::Deb,
       R{R::Kind::Yes, ""},
       false,
       {OFFER},
       "",
       false},
      {"unknown package type", v2, std::nullopt, R{R::Kind::Yes, ""}, false, {OFFER}, "", false},
      {"type lookup fails",
       v2,
       base::err(std::string("no metadata")),
       R{R::Kind::Yes, ""},
       false,
       {OFFER},
       "ERROR yeb_desktop::tray: Failed to get file type err=\"no metadata\"",
       false},
      {"declined",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::No, ""},
       false,
       {QUESTION},
       "DEBUG yeb_desktop::tray: User declined to update, returning",
       false},
      {"dismissed",
       v2,
       PackageFileType::AppImage,
       R{R::Kind::Cancel, ""},
       false,
       {QUESTION},
       "WARN yeb_desktop::tray: Unexpected result from the dialog res=Cancel",
       false},
      {"no answer",
       v2,
       PackageFileType::Dmg,
       std::nullopt,
       false,
       {QUESTION},
       "DEBUG yeb_desktop::tray: No result from the dialog received",
       false},
      {"nothing to install after all",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::Yes, ""},
       false,
       {QUESTION, UP_TO_DATE},
       "",
       true},
      {"updates",
       v2,
       PackageFileType::AppImage,
       R{R::Kind::Yes, ""},
       true,
       {QUESTION,
        "Torvo CLI is updating in the background | You can continue to use Torvo CLI while it updates"},
       "",
       true},
      {"update fails",
       v2,
       PackageFileType::Dmg,
       R{R::Kind::Yes, ""},
       base::err(std::string("disk full")),
       {QUESTION, "Error Updating Torvo CLI | disk full"},
       "",
       true},
  };
  auto rt = base::Runtime::build().value();
  for (const auto& c : cases) {
    base::log::ScopedCapture capture;
    DialogLoop loop(c.answer);
    std::atomic<bool> updated{false}, done{false};
    tray::UpdateOptions options;
    tray::UpdateService s;
    s.check_for_updates = [&](yeb_os_shim::Context, bool ignore_rollout,
                              bool second) -> base::Task<CheckResult> {
      EXPECT_TRUE(ignore_rollout);
      EXPECT_FALSE(second);
      co_return c.check;
    };
    s.get_file_type = [&](yeb_os_shim::Context) -> base::Task<TypeResult> { co_return c.type; };
    s.update = [&](yeb_os_shim::Context, tray::UpdateService::OnUpdate on_update,
                   tray::UpdateOptions o) -> base::Task<base::Result<bool, std::string>> {
      updated = true;
      options = o;
      if (c.update && *c.update) {
        auto [tx, rx] = base::mpsc::channel<update::UpdateStatus>(4);
        on_update(std::move(rx));
      }
      co_return c.update;
    };
    // Named: the coroutine refers to the lambda's captures while it runs.
    auto body = [&]() -> base::Task<void> {
      co_await tray::tray_update(loop.proxy(), loop.proxy(), s);
      done = true;
    };
    base::spawn(*rt, body());
    ASSERT_TRUE(loop.run_until([&] { return done.load(); })) << c.name;
    EXPECT_EQ(loop.seen, c.dialogs) << c.name;
    EXPECT_EQ(updated.load(), c.updates) << c.name;
    if (c.updates) {
      EXPECT_TRUE(options.ignore_rollout && options.interactive && options.relaunch_dashboard);
    }
    if (*c.log) {
      const auto lines = capture.sink().lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end())
          << c.name << ": " << base::debug(lines);
    }
  }
  rt->shutdown();
}

}  // namespace
