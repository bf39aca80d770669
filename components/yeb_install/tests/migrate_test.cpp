/*
 * Tests the one-time move from a former installation to the current one, with real files, SQLite
 * databases and locks in a temporary home. The Home fixture points HOME at that folder, which
 * keeps the user's own data out of reach. The tests go from the parts, which are the lock, the
 * configuration copies and the credentials, to whole runs of migrate_if_needed. A forked child
 * plays another process that holds the lock, an in-memory keychain serves the credentials, and
 * captured log lines show which branch a run took.
 */
#include "yeb_install/migrate.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/async/runtime.h"
#include "base/io_error.h"
#include "base/log.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_settings/sqlite.h"
#include "yeb_util/directories.h"

namespace {

namespace fs = std::filesystem;
namespace m = yeb_install::migrate;
using base::log::ScopedCapture;

// Built once on the first call and shared by later ones, also when the call comes from another
// thread.
std::shared_ptr<base::Runtime> runtime() {
  static auto rt = *base::Runtime::build(base::RuntimeOptions{.worker_threads = 2});
  return rt;
}

// Blocks the calling thread until the task ends, so a test that has to look on while the migration
// runs calls it from a thread of its own.
template <class T>
T run(base::Task<T> t) {
  return base::block_on(*runtime(), std::move(t));
}

// A file that cannot be opened gives an empty text, just as an empty file does, so an empty result
// does not show that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Polls a condition that has nothing to wait on (a log line of another thread) until a deadline.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A negative ago sets a time in the future. Call it after the last write to the file, because a
// write sets the time anew.
void set_mtime_ago(const fs::path& p, std::chrono::seconds ago) {
  const auto t = fs::file_time_type::clock::now() - ago;
  fs::last_write_time(p, t);
}

// Each test gets a home of its own; every path of the product follows HOME.
struct Home : ::testing::Test {
  torvo_test_harness::TempDir dir;
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The environment belongs to the whole process, so two of these fixtures cannot be active at
  // once in one process.
  void SetUp() override { ::setenv("HOME", dir.path().c_str(), 1); }
  void TearDown() override { ::setenv("HOME", saved.c_str(), 1); }
  fs::path home() const { return dir.path(); }
  fs::path data_dir() const { return *yeb_util::directories::yeb_data_dir(); }
  fs::path old_dir() const { return *yeb_util::directories::old_yeb_data_dir(); }
};

// A child process that holds the advisory lock on `path` until the returned pipe is closed.
struct LockHolder {
  pid_t pid = -1;
  int release_fd = -1;
  // Uses two pipes: the child says over ready whether it got the lock, and then waits on release
  // until the other end closes. The constructor returns after the answer, so the lock is held by
  // then and a test needs no sleep.
  explicit LockHolder(const fs::path& path) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    // The child has to close its own copy of release[1], or its read would never see the end of
    // the pipe. It stays with plain system calls and leaves through _exit, because only the
    // forking thread exists in it and the test program's exit handlers must not run here too.
    if (pid == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0666);
      char c = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // EXPECT and not ASSERT, which returns from the function and so does not compile in a
    // constructor.
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    release_fd = release[1];
  }
  // Closing the pipe ends the child's read and the child exits, which drops its lock. waitpid
  // makes sure this has happened before the destructor returns, so the next attempt cannot meet
  // the old holder.
  ~LockHolder() {
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// ---- the lock ----

using Lock = Home;

TEST_F(Lock, CreatedHeldAndRemovedWithItsGuard) {
  const fs::path path = data_dir() / "migration.lock";
  {
    auto lock = m::acquire_migration_lock();
    ASSERT_TRUE(lock && *lock);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
    // The same process opening it again is refused too.
    auto second = m::acquire_migration_lock();
    // Being refused is not an error: the result is fine and the guard in it is missing. Hence the
    // two layers are checked one by one.
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
  }
  EXPECT_FALSE(fs::exists(path));
  auto again = m::acquire_migration_lock();
  ASSERT_TRUE(again && *again);
}

TEST_F(Lock, ALiveHolderKeepsItWhateverTheFileAge) {
  const fs::path path = data_dir() / "migration.lock";
  fs::create_directories(path.parent_path());
  // 30 and 61 seconds lie on either side of a minute, and an hour is far past it; none of them
  // makes a held lock count as stale.
  for (auto age : {std::chrono::seconds(30), std::chrono::seconds(61), std::chrono::seconds(3600)}) {
    SCOPED_TRACE(age.count());
    LockHolder holder(path);
    set_mtime_ago(path, age);
    auto lock = m::acquire_migration_lock();
    ASSERT_TRUE(lock);
    EXPECT_FALSE(*lock);
    // The refused attempt must leave the file in place. Were it removed, the next caller could
    // create and lock a new file under the name while the holder still works.
    EXPECT_TRUE(fs::exists(path));
  }
}

TEST_F(Lock, AnUnlockedFileIsTakenOverAndAFutureTimeIsLogged) {
  const fs::path path = data_dir() / "migration.lock";
  write(path, "");
  for (auto [age, logged] :
       {std::pair{std::chrono::seconds(30), false}, std::pair{std::chrono::seconds(61), false},
        std::pair{std::chrono::seconds(-3600), true}}) {
    SCOPED_TRACE(age.count());
    // The guard of the round before removed the file when it went out of scope, so each round
    // writes it again.
    write(path, "");
    set_mtime_ago(path, age);
    ScopedCapture cap(base::log::Level::Debug);
    auto lock = m::acquire_migration_lock();
    ASSERT_TRUE(lock && *lock);
    // Only the age of -3600 seconds, a file time an hour ahead, brings this message, and the lock
    // is taken all the same.
    EXPECT_EQ(cap.sink().contains("Failed to get lock file metadata, continuing with lock attempt: " +
                                  path.string()),
              logged);
  }
}

TEST_F(Lock, FlagsAreTrueOnlyForJsonTrue) {
  auto db = yeb_settings::sqlite::load_database();
  ASSERT_TRUE(db);
  const std::pair<const char*, std::optional<nlohmann::json>> cases[] = {
      {"absent", std::nullopt}, {"true", true}, {"false", false}, {"string", "true"}, {"number", 1}};
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    (void)db->unset_value(yeb_settings::sqlite::Table::state, m::COMPLETED_KEY);
    if (value) {
      ASSERT_TRUE(db->set_value(m::COMPLETED_KEY, *value));
    }
    auto done = m::is_migration_completed();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, value && *value == nlohmann::json(true));
  }
  ASSERT_TRUE(m::mark_migration_completed());
  // Marked a second time because the key exists by now, and setting it again must not fail.
  ASSERT_TRUE(m::mark_migration_completed());
  EXPECT_EQ(*m::is_migration_completed(), true);
}

// ---- global configuration ----

using Config = Home;

TEST_F(Config, EntriesLandInTheirNewPlacesWithoutReplacingTheUsersOwn) {
  const fs::path old_global = home() / ".klt/belvaney";
  const fs::path global = home() / ".torvo";
  write(old_global / "cli-agents/a.json", "agent");
  write(old_global / "prompts/A", "old A");
  write(old_global / "prompts/B", "old B");
  write(global / "prompts/A", "mine");
  write(old_global / "rules", "a file where a folder is usual");
  write(old_global / ".cli_bash_history", "old history");
  write(global / ".cli_bash_history", "new history");
  write(old_global / "cli-checkouts/x/y", "checkout");
  fs::create_directories(old_global / "knowledge_bases");
  // The target does not exist, so a copy that followed the link would fail. The link itself has to
  // be copied, with its relative text unchanged.
  fs::create_symlink("../relative/target", old_global / "knowledge_bases/link");

  // cli-agents becomes agents and rules becomes steering below .torvo, while cli-checkouts and
  // knowledge_bases go to the data folder. Prompts merge file by file: A is there already and
  // stays, B is missing and is copied.
  ASSERT_TRUE(m::copy_global_config_files());
  EXPECT_EQ(read(global / "agents/a.json"), "agent");
  EXPECT_EQ(read(global / "prompts/A"), "mine");
  EXPECT_EQ(read(global / "prompts/B"), "old B");
  EXPECT_EQ(read(global / "steering"), "a file where a folder is usual");
  // History the current product recorded is never replaced by the former one.
  EXPECT_EQ(read(global / ".cli_bash_history"), "new history");
  EXPECT_EQ(read(data_dir() / "cli-checkouts/x/y"), "checkout");
  EXPECT_EQ(fs::read_symlink(data_dir() / "knowledge_bases/link"), "../relative/target");
  EXPECT_FALSE(fs::exists(global / "cli-agents"));
}

TEST_F(Config, NothingHappensWithoutAFormerFolderAndAFileInTheWayStopsTheCopy) {
  ASSERT_TRUE(m::copy_global_config_files());
  EXPECT_FALSE(fs::exists(home() / ".torvo"));

  write(home() / ".klt/belvaney/cli-agents/a", "a");
  write(home() / ".klt/belvaney/prompts/p", "p");
  write(home() / ".klt/belvaney/mcp.json", R"({"mcpServers":{"a":{}}})");
  write(home() / ".torvo/agents", "a file");
  // The file named agents stands where the agents folder must go, so that copy fails. Prompts and
  // mcp.json must then not arrive either, as the two checks below show.
  EXPECT_FALSE(m::copy_global_config_files());
  EXPECT_FALSE(fs::exists(home() / ".torvo/prompts"));
  EXPECT_FALSE(fs::exists(home() / ".torvo/settings/mcp.json"));
}

TEST_F(Config, McpMerge) {
  struct Case {
    const char* name;
    std::optional<std::string> source;  // none: no file
    std::optional<std::string> dest;
    std::optional<std::string> want;  // none: no destination file afterwards
    std::optional<std::string> backup;
  };
  // Servers are merged by name: A is added, B keeps the destination's v of 2, C stays, and the
  // source's key other is left behind. With no destination the source is taken whole, keys sorted
  // and indented by two. A destination without mcpServers, or a source that cannot be parsed,
  // leaves the destination's text as it was. A destination that is not JSON is replaced, but its
  // text is kept as .bak.
  const Case cases[] = {
      {"destination absent", R"({"z":1,"mcpServers":{"b":{"x":[]},"a":{}}})", std::nullopt,
       "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"b\": {\n      \"x\": []\n    }\n  },\n  \"z\": 1\n}",
       std::nullopt},
      {"servers added, own ones kept", R"({"mcpServers":{"A":{"v":1},"B":{"v":1}},"other":1})",
       R"({"mcpServers":{"B":{"v":2},"C":{"v":3}},"mine":true})",
       "{\n  \"mcpServers\": {\n    \"A\": {\n      \"v\": 1\n    },\n    \"B\": {\n      \"v\": 2\n    },\n "
       "   \"C\": "
       "{\n      \"v\": 3\n    }\n  },\n  \"mine\": true\n}",
       std::nullopt},
      {"destination without servers", R"({"mcpServers":{"A":{}}})", "{}", "{}", std::nullopt},
      {"source not json", "{", R"({"k":1})", R"({"k":1})", std::nullopt},
      {"source empty", "", std::nullopt, std::nullopt, std::nullopt},
      {"destination not json is kept beside", R"({"mcpServers":{}})", "{ // mid-edit",
       "{\n  \"mcpServers\": {}\n}", "{ // mid-edit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = home() / c.name;
    const fs::path source = root / "old/mcp.json";
    const fs::path dest = root / "new/settings/mcp.json";
    if (c.source) write(source, *c.source);
    if (c.dest) write(dest, *c.dest);
    // Success is expected in each row, also for a source that is empty or not JSON: it is passed
    // over and not reported as an error.
    ASSERT_TRUE(m::merge_mcp_json(source, dest));
    EXPECT_TRUE(fs::is_directory(dest.parent_path()));
    if (c.want) {
      EXPECT_EQ(read(dest), *c.want);
    } else {
      EXPECT_FALSE(fs::exists(dest));
    }
    fs::path bak = dest;
    bak += ".bak";
    EXPECT_EQ(fs::exists(bak), c.backup.has_value());
    if (c.backup) {
      EXPECT_EQ(read(bak), *c.backup);
    }
  }
}

// ---- credentials ----

struct FakeKeychain {
  std::map<std::string, std::string> items;
  std::optional<std::string> failing_key;
  // The functions hold this, so the fake must outlive each task that uses them. A temporary
  // FakeKeychain{} inside a run() call is enough, as it lives until the end of the full expression
  // and run() blocks until the task is done.
  m::Credentials credentials() {
    m::Credentials c;
    c.get = [this](std::string key) -> base::Task<m::Result<std::optional<base::SecretString>>> {
      if (failing_key == key)
        co_return base::err(m::Report(base::IoError(base::IoErrorKind::Other, "keychain")));
      auto it = items.find(key);
      if (it == items.end()) co_return std::optional<base::SecretString>();
      co_return std::optional<base::SecretString>(base::SecretString(it->second));
    };
    c.set = [this](std::string key, base::SecretString v) -> base::Task<m::Result<void>> {
      items[key] = v.expose_secret();
      co_return m::Result<void>{};
    };
    // A text that starts with { counts as valid, which lets the tests use {t} or {current} and
    // makes x the invalid case.
    auto check = [](std::string_view text) -> m::Result<void> {
      if (text.rfind("{", 0) == 0) return {};
      return base::err(m::Report(base::IoError(base::IoErrorKind::InvalidData, "expected value")));
    };
    c.check_token = check;
    c.check_registration = check;
    return c;
  }
};

TEST(Credentials, MoveOnlyWhenBothFormerItemsAreValidAndNoCurrentSignInExists) {
  const std::string token = R"({"access_token":"a"})", reg = R"({"client_id":"c"})";
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
    const char* logged;
  };
  const std::string ot(m::OLD_TOKEN_KEY), orr(m::OLD_REGISTRATION_KEY), nt(m::TOKEN_KEY),
      nr(m::REGISTRATION_KEY);
  // Both former items must be there and valid before anything is written; they are copied, not
  // moved, so they are still in after. A token already stored under the new key stops the copy as
  // a whole, and no registration is added next to it.
  const Case cases[] = {
      {"nothing stored", {}, {}, "no artisan id secret found in secret store"},
      {"token without registration",
       {{ot, token}},
       {{ot, token}},
       "no device registration secret found in secret store"},
      {"token invalid",
       {{ot, "x"}, {orr, reg}},
       {{ot, "x"}, {orr, reg}},
       "failed to deserialize old artisan id"},
      {"registration invalid",
       {{ot, token}, {orr, "x"}},
       {{ot, token}, {orr, "x"}},
       "failed to deserialize old device registration"},
      {"both valid", {{ot, token}, {orr, reg}}, {{ot, token}, {orr, reg}, {nt, token}, {nr, reg}}, nullptr},
      {"current sign-in kept",
       {{ot, token}, {orr, reg}, {nt, "{current}"}},
       {{ot, token}, {orr, reg}, {nt, "{current}"}},
       "already signed in, not migrating artisan id credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeychain kc;
    kc.items = c.before;
    ScopedCapture cap(base::log::Level::Debug);
    ASSERT_TRUE(run(m::migrate_artisanid_token(kc.credentials())));
    EXPECT_EQ(kc.items, c.after);
    if (c.logged) {
      EXPECT_TRUE(cap.sink().contains(c.logged));
    }
    // The token's value may not turn up in a captured line, even at Debug level.
    for (const auto& line : cap.sink().lines()) EXPECT_EQ(line.find(R"("a")"), std::string::npos) << line;
  }
  FakeKeychain failing;
  failing.items = {{ot, token}, {orr, reg}};
  // The token can be read but the registration gives a store error. Unlike a missing item this
  // makes the whole call fail, and no token may have been written by then.
  failing.failing_key = orr;
  EXPECT_FALSE(run(m::migrate_artisanid_token(failing.credentials())));
  EXPECT_EQ(failing.items.count(nt), 0u);
}

// ---- the driver ----

// A former database in WAL mode whose last rows are still only in its -wal file.
void make_wal_database(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path scratch = dir / "scratch.sqlite3";
  // The product's own schema, as the former product wrote it.
  ASSERT_TRUE(yeb_settings::sqlite::load_database(scratch));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
  // Auto-checkpointing is off, so the rows stay in the -wal file while the connection is open. The
  // value has quotes of its own because it is read back as JSON text.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "INSERT INTO state VALUES ('former.key', '\"kept\"');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  for (int i = 0; i < 50; ++i) {
    const std::string sql =
        "INSERT INTO state VALUES ('row." + std::to_string(i) + "', '" + std::to_string(i) + "')";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // Copy the files while the writer is still open, as a crash would leave them.
  fs::copy_file(scratch, dir / "data.sqlite3");
  // The -shm file is left out, as SQLite rebuilds that index from the log when the database is
  // opened.
  fs::copy_file(fs::path(scratch.string() + "-wal"), dir / "data.sqlite3-wal");
  // Closing the last connection moves the log into the scratch file and deletes its -wal, so a
  // copy made after this line would find no log.
  sqlite3_close(db);
  fs::remove(scratch);
}

// A database that fails to open, a failed read and a missing key all give no value. Do not use it
// to test that a database exists, since load_database creates a missing file, as make_wal_database
// relies on.
std::optional<nlohmann::json> state_value(const fs::path& db_path, std::string_view key) {
  auto db = yeb_settings::sqlite::load_database(db_path);
  if (!db) return std::nullopt;
  auto v = db->get_value(yeb_settings::sqlite::Table::state, key);
  if (!v || !*v) return std::nullopt;
  return **v;
}

using Migration = Home;

TEST_F(Migration, NothingToMigrateIsMarkedDone) {
  ScopedCapture cap(base::log::Level::Debug);
  auto r = run(m::migrate_if_needed(FakeKeychain{}.credentials()));
  ASSERT_TRUE(r);
  // False means that nothing was moved, not that something went wrong; the run is still marked
  // completed, so later starts skip the work.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(cap.sink().contains("No migration needed"));
  EXPECT_FALSE(fs::exists(data_dir() / "migration.lock"));
  EXPECT_EQ(*m::is_migration_completed(), true);
}

TEST_F(Migration, AFormerInstallationMovesOnceWithEveryCommittedRow) {
  make_wal_database(old_dir());
  write(old_dir() / "history", "ls\n");
  write(old_dir() / "settings.json", R"({"a":1})");
  FakeKeychain kc;
  kc.items = {{std::string(m::OLD_TOKEN_KEY), "{t}"}, {std::string(m::OLD_REGISTRATION_KEY), "{r}"}};

  ScopedCapture cap(base::log::Level::Debug);
  auto r = run(m::migrate_if_needed(kc.credentials()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(*r);
  const fs::path db = data_dir() / "data.sqlite3";
  EXPECT_EQ(state_value(db, "former.key"), nlohmann::json("kept"));
  // The last row was only in the former -wal file, so a copy of data.sqlite3 alone would lose it.
  EXPECT_EQ(state_value(db, "row.49"), nlohmann::json(49));
  EXPECT_EQ(state_value(db, m::COMPLETED_KEY), nlohmann::json(true));
  EXPECT_EQ(state_value(db, m::WAS_Y_USER_KEY), nlohmann::json(true));
  EXPECT_EQ(fs::status(db).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read(data_dir() / "history"), "ls\n");
  EXPECT_EQ(read(*yeb_util::directories::settings_path()), R"({"a":1})");
  EXPECT_EQ(kc.items.at(std::string(m::TOKEN_KEY)), "{t}");
  EXPECT_FALSE(fs::exists(data_dir() / "migration.lock"));
  // The former installation is only read.
  EXPECT_TRUE(fs::exists(old_dir() / "data.sqlite3-wal"));

  const auto lines = cap.sink().lines();
  std::vector<std::string> messages;
  // Other code may log into the same capture, so only events of the migration's own target are
  // compared as first and last message.
  for (const auto& e : cap.sink().events())
    if (e.target == m::TARGET) messages.push_back(e.message);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Migrating database and settings");
  EXPECT_EQ(messages.back().rfind("Migration completed successfully in ", 0), 0u) << messages.back();

  cap.sink().clear();
  auto second = run(m::migrate_if_needed(kc.credentials()));
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_TRUE(cap.sink().contains("Migration already completed"));
}

// A start that comes while another process migrates waits for it, reading nothing meanwhile, and
// then goes on with what that process left.
TEST_F(Migration, ALockHeldElsewhereIsWaitedFor) {
  write(old_dir() / "history", "ls\n");
  fs::create_directories(data_dir());
  // Held in an optional so that the lock can be let go in the middle of the test, and built in
  // place because a copy would close the pipe and wait for the child twice.
  std::optional<LockHolder> holder(std::in_place, data_dir() / "migration.lock");
  ScopedCapture cap(base::log::Level::Debug);
  std::optional<m::Result<bool>> outcome;
  std::thread start([&] { outcome = run(m::migrate_if_needed(FakeKeychain{}.credentials())); });
  ASSERT_TRUE(eventually([&] { return cap.sink().contains("Migration already in progress"); }));
  EXPECT_FALSE(fs::exists(data_dir() / "history"));
  EXPECT_FALSE(fs::exists(data_dir() / "data.sqlite3"));
  holder.reset();
  // The join comes before outcome is read, as the other thread writes it without a lock.
  start.join();
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().display() : "");
  // The holder did no migration work, so the start that waited still finds the former data and
  // moves it itself.
  EXPECT_TRUE(**outcome);
  EXPECT_EQ(read(data_dir() / "history"), "ls\n");
  EXPECT_FALSE(fs::exists(data_dir() / "migration.lock"));
}

TEST_F(Migration, ARunAfterAFailureKeepsWhatTheProductWroteSince) {
  make_wal_database(old_dir());
  write(old_dir() / "history", "old\n");
  // A folder where the settings file's folder must go makes the first run fail after the copies.
  write(home() / ".torvo", "not a folder");
  write(old_dir() / "settings.json", "{}");
  auto first = run(m::migrate_if_needed(FakeKeychain{}.credentials()));
  EXPECT_FALSE(first);
  const fs::path db = data_dir() / "data.sqlite3";
  EXPECT_EQ(state_value(db, "row.1"), nlohmann::json(1));
  // The database is already copied at this point, yet the flag must stay false, or the next start
  // would skip the rest.
  EXPECT_EQ(*m::is_migration_completed(), false);

  // The product runs on and records new state and history before the next start.
  {
    auto handle = yeb_settings::sqlite::load_database(db);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->set_value("new.key", nlohmann::json("since")));
  }
  write(data_dir() / "history", "old\nnew\n");
  fs::remove(home() / ".torvo");
  auto second = run(m::migrate_if_needed(FakeKeychain{}.credentials()));
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(*second);
  // The database and the history were already in place, so the second run leaves both alone;
  // copying again would lose new.key and the added history line.
  EXPECT_EQ(state_value(db, "new.key"), nlohmann::json("since"));
  EXPECT_EQ(read(data_dir() / "history"), "old\nnew\n");
}

TEST_F(Migration, LegacyShellLinesAreReinstalled) {
  write(home() / ".zshrc",
        "export PATH=\"${PATH}:${HOME}/.local/bin\"\neval \"$(torvo-cli init zsh pre)\"\nalias a=b\n");
  // The former data folder is there but empty, so the run has no database, history or settings to
  // carry and its effect shows in the shell files.
  fs::create_directories(old_dir());
  ScopedCapture cap(base::log::Level::Debug);
  auto r = run(m::migrate_if_needed(FakeKeychain{}.credentials()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(cap.sink().contains("detected legacy dotfile installation, installing dotfile integrations"));
  const std::string zshrc = read(home() / ".zshrc");
  EXPECT_EQ(zshrc.find("eval \"$(torvo-cli init zsh pre)\""), std::string::npos) << zshrc;
  EXPECT_NE(zshrc.find("alias a=b\n"), std::string::npos);
  // The test wrote no .bashrc, so this one comes from installing the integrations.
  EXPECT_TRUE(fs::exists(home() / ".bashrc"));
}

}  // namespace
