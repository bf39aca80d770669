// Many starts at once on a machine that still has the former product's installation: one migrates,
// the others wait for it, and nothing of the former installation is lost.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>

#include "support.h"
#include "yeb_settings/sqlite.h"

namespace {

using namespace startup_test;

constexpr int STARTS = 12;
const std::string FORMER_SETTINGS = R"({"app.launchOnStartup": false, "former.setting": "kept"})";

int count_rows(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int, char** v, char**) {
          *static_cast<int*>(out) = std::stoi(v[0]);
          return 0;
        },
        &n, nullptr);
  }
  sqlite3_close(db);
  return n;
}

TEST(MigrationRace, StartsAtOnceLoseNothingOfTheFormerInstallation) {
  Sandbox sb;
  sb.unset_env("DISPLAY");
  sb.unset_env("WAYLAND_DISPLAY");
  sb.unset_env("DBUS_SESSION_BUS_ADDRESS");
  sb.set_env("NO_COLOR", "1");
  sb.set_env("Y_LOG_LEVEL", "info,yeb_install::migrate=debug");
  const fs::path old_dir = sb.home() / "Library/Application Support/belvane-y";
  const fs::path data_dir = sb.home() / "Library/Application Support/torvo-cli";
  fs::create_directories(old_dir);
  {
    auto db = yeb_settings::sqlite::load_database(old_dir / "data.sqlite3");
    ASSERT_TRUE(db);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(db->set_value("former." + std::to_string(i), true));
  }
  std::ofstream(old_dir / "history") << "git status\n";
  std::ofstream(old_dir / "settings.json") << FORMER_SETTINGS;

  // The former settings switch off launching at log-in, so each start with --is-startup ends right
  // after reading them; a start that read none of them would carry on into the main loop.
  std::vector<std::unique_ptr<Child>> starts;
  for (int i = 0; i < STARTS; ++i) {
    std::string error;
    auto c = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"),
                          {"--is-startup", "--allow-multiple", "--no-dashboard", "--ignore-immediate-update"},
                          sb.env(), &error);
    ASSERT_TRUE(c) << error;
    starts.push_back(std::move(c));
  }
  std::string logs;
  // One deadline for all: a start that went on into its main loop is stopped when it passes.
  const auto until = std::chrono::steady_clock::now() + Ms(120'000);
  for (auto& c : starts) {
    const auto left = std::chrono::duration_cast<Ms>(until - std::chrono::steady_clock::now());
    const auto ended = c->exits_within(std::max(left, Ms(0)));
    EXPECT_TRUE(ended && ended->success()) << (ended ? ended->describe() : "still running") << "\n"
                                           << c->out() << c->err();
    if (!ended) c->stop();
    logs += c->out() + c->err();
  }
  EXPECT_EQ(count(logs, "Migration completed successfully in "), 1u) << logs;
  EXPECT_EQ(count(logs, "database is locked"), 0u) << logs;
  EXPECT_EQ(read(sb.home() / ".torvo/settings/cli.json"), FORMER_SETTINGS);
  EXPECT_EQ(count_rows(data_dir / "data.sqlite3", "SELECT count(*) FROM state WHERE key LIKE 'former.%'"),
            20);
  EXPECT_EQ(read(data_dir / "history"), "git status\n");
  EXPECT_FALSE(fs::exists(data_dir / "migration.lock"));
}

}  // namespace
