// The first start after an upgrade from the former product: its installation moves over once.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "support.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/private_bus.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_settings/sqlite.h"

// Each scenario seeds a sandbox home with a former installation, starts the desktop app there,
// waits for its progress in the log, stops it and reads what arrived on disk or in the keyring.
// FormerHome owns that home, so several starts on one object see each other's results, in sequence
// or at once. The keyring scenarios need a Secret Service, so an outer test runs them on a private
// session bus and they skip themselves elsewhere.
extern char** environ;

namespace {

using namespace startup_test;

const std::string COMPLETED = "Migration completed successfully in ";

struct FormerHome : Sandbox {
  fs::path data_dir() const { return home() / "Library/Application Support/torvo-cli"; }
  fs::path old_dir() const { return home() / "Library/Application Support/belvane-y"; }

  FormerHome() {
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    set_env("Y_LOG_LEVEL", "info,yeb_install::migrate=debug");
    set_env("NO_COLOR", "1");
    fs::create_directories(old_dir());
    // A former database in WAL mode whose last rows are still only in its -wal file, as a crash of
    // the former product leaves it.
    const fs::path scratch = root() / "scratch.sqlite3";
    // The scratch file is new, so this call is what creates the state table that the inserts below
    // need.
    EXPECT_TRUE(yeb_settings::sqlite::load_database(scratch));
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
    // With automatic checkpoints off, SQLite leaves committed rows in the -wal file. No
    // transaction is opened, so each INSERT commits by itself.
    std::string sql = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;";
    for (int i = 0; i < 20; ++i)
      sql += "INSERT INTO state VALUES ('former." + std::to_string(i) + "', 'true');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Both files are copied while the connection is open, because closing the last connection
    // checkpoints the rows into the main file and deletes the -wal. A migration that took
    // data.sqlite3 alone would lose the 20 rows, and former_rows() would not return 20.
    fs::copy_file(scratch, old_dir() / "data.sqlite3");
    fs::copy_file(fs::path(scratch.string() + "-wal"), old_dir() / "data.sqlite3-wal");
    sqlite3_close(db);

    std::ofstream(old_dir() / "history") << "git status\n";
    std::ofstream(old_dir() / "settings.json") << R"({"app.launchOnStartup": true})";
    // A start-up file in the form the former product wrote.
    std::ofstream(home() / ".zshrc") << "export PATH=\"${PATH}:${HOME}/.local/bin\"\n"
                                        "eval \"$(torvo-cli init zsh pre)\"\nalias ll='ls -l'\n";
  }

  // Returns without waiting for the app to get anywhere, so a caller can have two starts running
  // on the same home.
  std::unique_ptr<Child> start() const {
    std::string error;
    auto c = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"),
                          {"--no-dashboard", "--ignore-immediate-update"}, env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  // Gives -1 when the database cannot be opened or the query fails, which keeps a missing database
  // apart from one with 0 former rows. Opening read-only also means the check never creates the
  // file it looks for.
  int former_rows() const {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2((data_dir() / "data.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_exec(
          db, "SELECT count(*) FROM state WHERE key LIKE 'former.%'",
          [](void* out, int, char** v, char**) {
            *static_cast<int*>(out) = std::stoi(v[0]);
            // Zero tells sqlite3_exec to go on; another value would abort the query.
            return 0;
          },
          &n, nullptr);
    }
    // SQLite can hand back a handle even when opening fails, so it is closed on both paths;
    // closing null does nothing.
    sqlite3_close(db);
    return n;
  }
};

TEST(Migration, TheFirstStartBringsTheFormerInstallationOverAndTheSecondDoesNothing) {
  FormerHome sb;
  auto first = sb.start();
  ASSERT_TRUE(first->wait_for_line(MAIN_LOOP, Ms(60'000))) << first->out() << first->err();
  EXPECT_EQ(count(first->out(), COMPLETED), 1u) << first->out();
  EXPECT_EQ(first->stop().describe(), "exit 0");

  EXPECT_EQ(sb.former_rows(), 20);
  EXPECT_EQ(read(sb.data_dir() / "history"), "git status\n");
  EXPECT_EQ(read(sb.home() / ".torvo/settings/cli.json"), R"({"app.launchOnStartup": true})");
  const std::string zshrc = read(sb.home() / ".zshrc");
  // The former line must be gone and the new block present, while the user's own alias on the next
  // line survives: the file is edited, not replaced.
  EXPECT_EQ(zshrc.find("eval \"$(torvo-cli init zsh pre)\""), std::string::npos) << zshrc;
  EXPECT_NE(zshrc.find("alias ll='ls -l'\n"), std::string::npos) << zshrc;
  EXPECT_NE(zshrc.find("Torvo CLI pre block"), std::string::npos) << zshrc;
  EXPECT_FALSE(fs::exists(sb.data_dir() / "migration.lock"));

  // The same home is used again, so this start finds the first one's result and must not report a
  // second completion.
  auto second = sb.start();
  ASSERT_TRUE(second->wait_for_line(MAIN_LOOP, Ms(60'000))) << second->out() << second->err();
  EXPECT_NE(second->out().find("Migration already completed"), std::string::npos) << second->out();
  EXPECT_EQ(count(second->out(), COMPLETED), 0u);
  EXPECT_EQ(second->stop().describe(), "exit 0");
}

TEST(Migration, TwoStartsAtOnceMigrateOnce) {
  FormerHome sb;
  auto a = sb.start();
  auto b = sb.start();
  // Each has passed the migration once it logs either outcome or reaches its loop or hand-over.
  auto passed = [](Child& c) {
    // The log is searched only after the wait for the main loop has failed, so a start that never
    // gets there still counts through its migration line.
    return c.wait_for_line(MAIN_LOOP, Ms(60'000)) || c.out().find("Migration") != std::string::npos;
  };
  EXPECT_TRUE(passed(*a));
  EXPECT_TRUE(passed(*b));
  a->stop();
  b->stop();
  // Either start may be the one that migrates, so the completion line is counted over the output
  // of both.
  const std::string all = a->out() + a->err() + b->out() + b->err();
  EXPECT_EQ(count(all, COMPLETED), 1u) << all;
  EXPECT_EQ(sb.former_rows(), 20);
}

// ---- the former sign-in in the desktop's Secret Service ---------------------------------------

constexpr const char* ON_BUS = "TORVO_MIGRATION_PRIVATE_BUS";
const std::string FORMER_TOKEN =
    R"({"access_token":"former-access","expires_at":"2030-01-02T03:04:05Z","refresh_token":"former-refresh",)"
    R"("region":"us-east-1","start_url":"https://start.test","oauth_flow":"DeviceCode","scopes":null})";
const std::string FORMER_REGISTRATION =
    R"({"client_id":"former-client","client_secret":"former-secret",)"
    R"("client_secret_expires_at":"2030-01-02T03:04:05Z","region":"us-east-1","oauth_flow":"DeviceCode",)"
    R"("scopes":null})";

std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return env;
}

// The item of the desktop's keyring under `key`, as another program on the session reads it.
std::optional<std::string> secret_lookup(const std::string& key) {
  std::string why;
  auto c = Child::start("/usr/bin/secret-tool", {"lookup", "service", key, "account", ""}, this_environment(),
                        &why);
  // secret-tool fails when no item matches, so a missing item becomes nullopt and never equals an
  // expected text.
  if (!c || !c->wait().success()) return std::nullopt;
  return c->out();
}

// Stored the way the product's own store keeps an item, so the product finds it.
bool secret_store(const std::string& key, const std::string& value) {
  // The value reaches secret-tool's input through a file in a temporary sandbox. The unnamed
  // stream closes at the end of its statement, so the text is written out before the shell starts,
  // and the sandbox lives until the wait below is over.
  Sandbox box;
  std::ofstream(box.root() / "value") << value;
  std::string why;
  auto c = Child::start(
      "/bin/sh",
      {"-c",
       "secret-tool store --label=former xdg:schema dev.torvo.cli.Secret service \"$1\" account '' < \"$2\"",
       "sh", key, (box.root() / "value").string()},
      this_environment(), &why);
  return c && c->wait().success();
}

TEST(Migration, TheFormerSignInMovesOutOfTheSecretService) {
  std::string output;
  // The filter matches the MigrationOnBus suite and not this test's own, so the inner run does not
  // start another bus.
  auto status = torvo_test_harness::run_on_private_bus(
      {.filter = "MigrationOnBus.*", .flag = ON_BUS, .keyring = true, .after = {}}, &output);
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << output;
  // Skipped tests leave the exit status at success, so the count proves that both scenarios really
  // ran.
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

// The scenarios, run only on the private bus above.
class MigrationOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the variable's presence counts, not its value. In an ordinary run the scenarios stop
    // here, before they write to the keyring of the user's session.
    if (!std::getenv(ON_BUS)) GTEST_SKIP() << "runs on a private bus only";
  }
};

TEST_F(MigrationOnBus, TheTokenMovesOnceOnTheFirstStart) {
  // Both scenarios share the one keyring of the private run. This one comes first in the file, so
  // no item is stored yet under the current keys when its app starts.
  ASSERT_TRUE(secret_store("driftquill:odic:token", FORMER_TOKEN));
  ASSERT_TRUE(secret_store("driftquill:odic:device-registration", FORMER_REGISTRATION));
  FormerHome sb;
  auto first = sb.start();
  ASSERT_TRUE(first->wait_for_line(MAIN_LOOP, Ms(60'000))) << first->out() << first->err();
  EXPECT_EQ(count(first->out(), COMPLETED), 1u) << first->out();
  EXPECT_EQ(first->stop().describe(), "exit 0");
  EXPECT_EQ(secret_lookup("torvocli:odic:token"), FORMER_TOKEN) << first->out();
  EXPECT_EQ(secret_lookup("torvocli:odic:device-registration"), FORMER_REGISTRATION);
  // The token never shows in the log.
  EXPECT_EQ((first->out() + first->err()).find("former-access"), std::string::npos);

  // The former items were not removed by the test, so this start could copy again; it must report
  // the migration as done and leave the token as it was.
  auto second = sb.start();
  ASSERT_TRUE(second->wait_for_line(MAIN_LOOP, Ms(60'000))) << second->out() << second->err();
  EXPECT_NE(second->out().find("Migration already completed"), std::string::npos) << second->out();
  EXPECT_EQ(second->stop().describe(), "exit 0");
  EXPECT_EQ(secret_lookup("torvocli:odic:token"), FORMER_TOKEN);
}

TEST_F(MigrationOnBus, ACurrentSignInIsKept) {
  const std::string current =
      R"({"access_token":"current-access","expires_at":"2030-01-02T03:04:05Z","refresh_token":null,)"
      R"("region":"us-east-1","start_url":"https://start.test","oauth_flow":"DeviceCode","scopes":null})";
  ASSERT_TRUE(secret_store("driftquill:odic:token", FORMER_TOKEN));
  ASSERT_TRUE(secret_store("driftquill:odic:device-registration", FORMER_REGISTRATION));
  // The current key is filled before the app starts. Its access token differs from the former one,
  // so the final lookup shows whether the migration overwrote it.
  ASSERT_TRUE(secret_store("torvocli:odic:token", current));
  FormerHome sb;
  auto first = sb.start();
  ASSERT_TRUE(first->wait_for_line(MAIN_LOOP, Ms(60'000))) << first->out() << first->err();
  EXPECT_EQ(first->stop().describe(), "exit 0");
  EXPECT_EQ(secret_lookup("torvocli:odic:token"), current);
}

}  // namespace
