/*
 * Tests the SQLite store against real database files under a temporary HOME. The fixture's tests
 * open the file through the library, then often check the outcome from outside, with a plain
 * SQLite connection or the sqlite3 command-line tool, so that tool must be installed. They go from
 * opening, migrations and file mode through the connection pool to stored values, the atomic flag
 * and races between threads. The last two tests use the process-wide database instead and run in a
 * forked child, so whatever it remembers dies with that child.
 */
#include "yeb_settings/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support.h"
#include "yeb_settings/history.h"
#include "yeb_settings/state.h"

namespace yeb_settings::sqlite {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::run_in_child;
using testing::sqlite3_cli;
using testing::TempHome;

class Database : public ::testing::Test {
 protected:
  Db open_db() {
    auto db = load_database(path);
    if (!db) ADD_FAILURE() << db.error().display();
    return std::move(*db);
  }
  // Runs one statement on a connection of the test's own.
  void raw(const std::string& sql) {
    // SQLite creates a missing file here but not its folders, so a test must call open_db or
    // create the parent folder first.
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
    char* msg = nullptr;
    // sqlite3_exec runs every statement in the string, so callers can pass several separated by
    // semicolons.
    EXPECT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    // The message is allocated by SQLite and must be released by it; freeing null does nothing.
    sqlite3_free(msg);
    sqlite3_close(c);
  }
  TempHome home;
  // Must stay declared after home, because its initializer reads it.
  std::filesystem::path path = home.database_file();
};

TEST_F(Database, FreshFileGetsEveryMigrationAndPrivateMode) {
  base::log::ScopedCapture cap(base::log::Level::Info);
  // With the mask cleared, the mode seen below is the one the store asked for. Under a mask of
  // 077, even a file created as 0644 would show as 0600 and the check would prove nothing.
  mode_t old = umask(0);
  {
    auto db = open_db();
    EXPECT_EQ(file_mode(path), 0600u);
  }
  // The mask belongs to the whole process, so it is put back for the tests that follow.
  umask(old);

  std::vector<std::string> applied;
  for (const auto& e : cap.sink().events()) {
    if (e.message == "Applying migration") applied.push_back(*e.field("version") + " " + *e.field("name"));
  }
  // The comparison is ordered, so it also proves that versions run from 0 up to 5. The version
  // field is logged bare and the name field in quotes.
  EXPECT_EQ(applied, (std::vector<std::string>{"0 \"000_migration_table\"", "1 \"001_history_table\"",
                                               "2 \"002_drop_history_in_ssh_docker\"",
                                               "3 \"003_improved_history_timing\"", "4 \"004_state_table\"",
                                               "5 \"005_auth_table\""}));

  // cid|name|type|notnull|default|pk, as the command-line tool reports them.
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA table_info(migrations);"),
            "0|id|INTEGER|0||1\n1|version|INTEGER|1||0\n2|migration_time|INTEGER|1||0\n");
  EXPECT_EQ(sqlite3_cli(path, "PRAGMA table_info(history);"),
            "0|id|INTEGER|0||1\n1|command|TEXT|0||0\n2|shell|TEXT|0||0\n3|pid|INTEGER|0||0\n"
            "4|session_id|TEXT|0||0\n5|cwd|TEXT|0||0\n6|start_time|INTEGER|0||0\n7|hostname|TEXT|0||0\n"
            "8|exit_code|INTEGER|0||0\n9|end_time|INTEGER|0||0\n10|duration|INTEGER|0||0\n");
  // Both key columns are a text primary key without NOT NULL, and SQLite then accepts a NULL key.
  // FullReadSkipsUnreadableRows relies on that.
  for (const char* t : {"state", "auth_kv"}) {
    EXPECT_EQ(sqlite3_cli(path, std::string("PRAGMA table_info(") + t + ");"),
              "0|key|TEXT|0||1\n1|value|TEXT|0||0\n");
  }
  EXPECT_EQ(sqlite3_cli(path, "SELECT group_concat(version) FROM migrations ORDER BY version;"),
            "0,1,2,3,4,5\n");
  // All six rows must carry a plausible time; a stored zero would lower the count.
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM migrations WHERE migration_time > 1700000000;"), "6\n");
}

// The file is private before any connection could have created it with SQLite's default mode: here
// the pool never fills, so the later mode fix does not run.
TEST_F(Database, FileIsCreatedPrivateBeforeTheFirstConnection) {
  mode_t old = umask(0);
  PoolConfig config;
  // A thousand connections cannot be opened within the one millisecond allowed below, so the
  // opening gives up.
  config.max_size = 1000;
  config.connection_timeout = std::chrono::milliseconds(1);
  auto db = Db::open(path, config);
  umask(old);
  EXPECT_FALSE(db);
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST_F(Database, ReopeningRunsNothingAndToleratesNewerVersions) {
  { open_db(); }
  // Version 6 is one above the highest migration known here. With the six rows already present it
  // makes the 7 counted at the end, so the second opening must neither add nor remove a row.
  raw("INSERT INTO migrations (version, migration_time) VALUES (6, 0);");
  // The capture starts after the first opening, whose migrations would otherwise be found in it.
  base::log::ScopedCapture cap(base::log::Level::Info);
  { open_db(); }
  EXPECT_FALSE(cap.sink().contains("Applying migration"));
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM migrations;"), "7\n");
}

TEST_F(Database, ExistingFileIsMadePrivate) {
  { open_db(); }
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  { open_db(); }
  EXPECT_EQ(file_mode(path), 0600u);
}

// Opening the file again while another connection of this process is inside a write leaves that
// connection's locks standing: another process still cannot write beside it.
TEST_F(Database, OpeningAgainKeepsTheLocksOfAWriteInProgress) {
  { open_db(); }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, before any row is changed.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  { open_db(); }
  // The tool runs as a separate process because POSIX file locks do not conflict within one
  // process, and closing any descriptor of the file drops all locks the process holds on it. The
  // insert is expected to be refused; its outcome shows only in the count below.
  sqlite3_cli(path, "INSERT INTO state VALUES ('other', '1');");
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM state WHERE key = 'other';"), "0\n");
}

TEST_F(Database, StateTableWithoutItsMigrationFailsAndLeavesTheFileAlone) {
  std::filesystem::create_directories(path.parent_path());
  raw("CREATE TABLE state (key TEXT PRIMARY KEY, value TEXT);");
  // The table clashes with migration 4, so versions 0 to 3 come before the failure. Comparing all
  // bytes proves that their work is undone too, including the migrations table.
  std::string before = read_file(path);
  auto db = load_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().display(), "Failed to open database: table state already exists");
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(sqlite3_cli(path, "SELECT name FROM sqlite_master WHERE name = 'migrations';"), "");
}

TEST_F(Database, UnopenableFileIsAPoolTimeoutWithTheLastError) {
  std::filesystem::create_directories(path);  // a folder where the file should be
  base::log::ScopedCapture cap;
  PoolConfig config;
  config.connection_timeout = std::chrono::milliseconds(300);
  auto db = Db::open(path, config);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().is<error::Error::PoolError>());
  // The part after the colon is SQLite's own message. A pool that is merely exhausted gives the
  // same timeout without it, as the next test shows.
  EXPECT_EQ(db.error().display(), "timed out waiting for connection: unable to open database file");
  EXPECT_TRUE(cap.sink().contains("Failed to open a database connection"));
}

TEST_F(Database, PoolHandsOutRefillsAndTimesOut) {
  PoolConfig config;
  config.max_size = 2;
  config.idle_timeout = std::chrono::milliseconds(20);
  config.connection_timeout = std::chrono::milliseconds(200);
  auto db = Db::open(path, config);
  ASSERT_TRUE(db) << db.error().display();
  {
    auto a = db->get_conn();
    auto b = db->get_conn();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->get(), b->get());
    // Both connections are still held, so this call waits out the 200 milliseconds and fails.
    // Leaving the block gives both back.
    auto c = db->get_conn();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().display(), "timed out waiting for connection");
  }
  // Idle connections past their time are replaced, and the pool keeps serving.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause was five times the idle limit of 20 milliseconds, so these calls come after the
  // first connections have expired.
  for (int i = 0; i < 3; ++i) {
    auto conn = db->get_conn();
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_EQ(sqlite3_exec(conn->get(), "SELECT 1", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

TEST_F(Database, StateValuesAreBoundByKind) {
  auto db = open_db();
  struct Case {
    Json value;
    std::string stored;  // typeof|value as the command-line tool shows it
  };
  // Null becomes SQL NULL and everything else compact JSON text, so strings keep their quotes. The
  // largest unsigned 64-bit number would not fit SQLite's signed integer but survives as text.
  // Object keys come out sorted: b, a is stored as a, b.
  const Case cases[] = {
      {Json(nullptr), "null|"},
      {Json(5), "text|5"},
      {Json(-5), "text|-5"},
      {Json(18446744073709551615ull), "text|18446744073709551615"},
      {Json(1.5), "text|1.5"},
      {Json(true), "text|true"},
      {Json(false), "text|false"},
      {Json("abc"), "text|\"abc\""},
      {Json::parse(R"([1,"a\u00e9\n"])"), "text|[1,\"a\xc3\xa9\\n\"]"},
      {Json::parse(R"({"b": 1, "a": []})"), "text|{\"a\":[],\"b\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(db.set_value("k", c.value));
    EXPECT_EQ(sqlite3_cli(path, "SELECT typeof(value), value FROM state WHERE key = 'k';"), c.stored + "\n");
    auto back = db.get_value(Table::state, "k");
    ASSERT_TRUE(back) << back.error().display();
    // A stored null is a present value holding JSON null, unlike the absent key below, which gives
    // no value at all.
    ASSERT_TRUE(back->has_value());
    EXPECT_TRUE(json_identical(**back, c.value)) << (*back)->dump();
  }
  EXPECT_EQ(db.get_value(Table::state, "absent").value(), std::nullopt);
  ASSERT_TRUE(db.unset_value(Table::state, "absent"));
  ASSERT_TRUE(db.set_value("", 1));  // the empty key is an ordinary key
  EXPECT_EQ(db.get_value(Table::state, "").value(), Json(1));
}

TEST_F(Database, UnreadableStoredValuesFail) {
  auto db = open_db();
  raw("INSERT INTO state VALUES ('bare', 'word'); INSERT INTO auth_kv VALUES ('nul', NULL);");
  auto v = db.get_value(Table::state, "bare");
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is<error::Error::SqliteError>());
  // This checks that the call itself fails, not that the old flag was false. The unparsable text
  // must also stay in place instead of being overwritten.
  EXPECT_FALSE(db.atomic_bool_or("bare", true));
  EXPECT_EQ(sqlite3_cli(path, "SELECT value FROM state WHERE key = 'bare';"), "word\n");
  // NULL is an error in this table, while in the state table it reads back as JSON null.
  auto a = db.get_auth_value("nul");
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is<error::Error::SqliteError>());
}

TEST_F(Database, AuthValuesArePlainText) {
  auto db = open_db();
  // This is not valid JSON, so it could only come back unchanged if no JSON encoding or parsing is
  // required of it.
  const std::string text = "\"quoted\" \xc3\xa9 {not json";
  ASSERT_TRUE(db.set_auth_value("token", text));
  EXPECT_EQ(db.get_auth_value("token").value(), text);
  EXPECT_EQ(db.get_auth_value("absent").value(), std::nullopt);
  ASSERT_TRUE(db.unset_value(Table::auth_kv, "token"));
  EXPECT_EQ(db.get_auth_value("token").value(), std::nullopt);
  // Not reachable through the state table's full read.
  ASSERT_TRUE(db.set_auth_value("secret", "x"));
  EXPECT_FALSE(db.all_state_values().value().contains("secret"));
}

TEST_F(Database, AtomicBoolOr) {
  auto db = open_db();
  struct Case {
    std::optional<std::string> stored;  // SQL literal, or absent
    bool flag;
    bool returns;
    const char* after;
  };
  // Only a stored JSON true counts as set. The JSON string "true" with flag true returns false and
  // is replaced by true; 5 with flag false returns false and becomes false. A stored true stays
  // true even when the flag is false.
  const Case cases[] = {
      {std::nullopt, true, false, "true"},   {"'true'", true, true, "true"},
      {std::nullopt, false, false, "false"}, {"'false'", true, false, "true"},
      {"'\"true\"'", true, false, "true"},   {"'5'", false, false, "false"},
      {"'true'", false, true, "true"},
  };
  for (const auto& c : cases) {
    raw("DELETE FROM state;");
    if (c.stored) raw("INSERT INTO state VALUES ('k', " + *c.stored + ");");
    auto r = db.atomic_bool_or("k", c.flag);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.returns) << c.stored.value_or("absent");
    EXPECT_EQ(sqlite3_cli(path, "SELECT value FROM state WHERE key = 'k';"), std::string(c.after) + "\n");
  }
}

// Many callers racing on one key through separate pools: exactly one sees the flag unset, and none
// fails with a busy error on the lock upgrade.
TEST_F(Database, AtomicBoolOrRacesWithoutSpuriousFailures) {
  std::vector<Db> dbs;
  for (int i = 0; i < 4; ++i) dbs.push_back(open_db());
  for (int round = 0; round < 5; ++round) {
    // A new key each round, so every round starts with the flag unset.
    std::string key = "once." + std::to_string(round);
    std::atomic<int> first{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
      threads.emplace_back([&, t] {
        // Sixteen threads share four handles, four threads to each, so callers compete both within
        // a pool and between pools.
        auto r = dbs[static_cast<std::size_t>(t) % dbs.size()].atomic_bool_or(key, true);
        if (!r) {
          ++failed;
        } else if (!*r) {
          // A successful false is the old value, meaning this caller was the one that set the
          // flag.
          ++first;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(first.load(), 1);
  }
}

// Several handles bringing one file up to date at once (two starts of the application): each waits
// for the one before it, none fails with a busy error, and every migration is applied once.
TEST_F(Database, OpeningsRacingOnANewFileAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    // Each round needs a missing file so that all migrations run again; removing a file that does
    // not exist is no error.
    std::filesystem::remove(path);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        if (auto db = load_database(path); !db) {
          ADD_FAILURE() << db.error().display();
          ++failed;
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failed.load(), 0);
    auto db = open_db();
    EXPECT_TRUE(db.set_value("after.race", Json(true)));
  }
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
  // Starts at -1 so that a query that never reaches the callback fails the check instead of
  // passing as zero.
  int duplicates = -1;
  // Six rows with six versions give 0; one migration recorded twice would give 7 - 6 = 1. This
  // looks at the file of the last round.
  sqlite3_exec(
      c, "SELECT count(*) - count(DISTINCT version) FROM migrations",
      [](void* out, int, char** v, char**) {
        *static_cast<int*>(out) = std::stoi(v[0]);
        return 0;
      },
      &duplicates, nullptr);
  sqlite3_close(c);
  EXPECT_EQ(duplicates, 0);
}

TEST_F(Database, FullReadSkipsUnreadableRows) {
  auto db = open_db();
  EXPECT_EQ(db.all_state_values().value(), Json::object());
  // Of the five rows, two survive: the object, and the NULL value read as null. Text that is not
  // JSON, a NULL key and a key that is not valid UTF-8 are left out without failing the whole
  // read.
  raw("INSERT INTO state VALUES ('good', '{\"a\":1}'), ('bad', 'word'), (NULL, '1'), ('nul', NULL),"
      " (CAST(x'ff' AS TEXT), '2');");
  auto all = db.all_state_values();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, Json::parse(R"({"good": {"a": 1}, "nul": null})"));
}

TEST_F(Database, StateHandleConvertsKinds) {
  state::State st(open_db());
  ASSERT_TRUE(st.set_value("n", Json(5)));
  ASSERT_TRUE(st.set_value("s", "abc"));
  ASSERT_TRUE(st.set_value("b", true));
  ASSERT_TRUE(st.set_value("word", Json("true")));
  ASSERT_TRUE(st.set_value("null", Json(nullptr)));
  // A value of another kind reads as absent, not as an error.
  EXPECT_EQ(st.get_string("n").value(), std::nullopt);
  EXPECT_EQ(st.get_string("s").value(), "abc");
  EXPECT_EQ(st.get_bool("b").value(), true);
  EXPECT_EQ(st.get_bool("word").value(), std::nullopt);
  // The string "true" is no boolean, so the caller's default comes back; asking with both defaults
  // tells that apart from a converted value.
  EXPECT_TRUE(st.get_bool_or("word", true));
  EXPECT_FALSE(st.get_bool_or("word", false));
  EXPECT_EQ(st.get_value("null").value(), Json(nullptr));
  EXPECT_EQ(st.get_string("null").value(), std::nullopt);
  ASSERT_TRUE(st.remove_value("s"));
  // Removing a key that is already gone succeeds.
  ASSERT_TRUE(st.remove_value("s"));
  EXPECT_EQ(st.get_value("s").value(), std::nullopt);
  EXPECT_EQ(st.atomic_bool_or("flag", true).value(), false);
  EXPECT_EQ(st.atomic_bool_or("flag", true).value(), true);
}

TEST(ProcessDatabase, FailedOpeningIsRememberedAndDefaultsStillWork) {
  TempHome home;
  // The data directory cannot be made below a plain file.
  testing::write_file(home.dir() / "Library", "not a folder");
  EXPECT_EQ(run_in_child([&] {
              // The first use triggers the opening. Its failure is hidden here, and the caller
              // gets the default it passed.
              EXPECT_FALSE(state::get_bool_or("k", false));
              EXPECT_TRUE(state::get_bool_or("k", true));
              auto first = state::get_string("k");
              ASSERT_FALSE(first);
              ASSERT_TRUE(first.error().is<error::Error::DbOpenError>());
              EXPECT_TRUE(first.error().display().starts_with("Failed to open database: "));
              std::filesystem::remove(home.dir() / "Library");  // a retry would now succeed
              auto later = state::get_value("k");
              ASSERT_FALSE(later);
              EXPECT_EQ(later.error().display(), first.error().display());
              EXPECT_FALSE(state::set_value("k", true));
              // History goes through the same process-wide database, so it reports the same
              // remembered error.
              auto rows = history::History().query("SELECT 1", {});
              ASSERT_FALSE(rows);
              EXPECT_EQ(rows.error().display(), first.error().display());
              // A new attempt would have created this folder, so its absence proves that none was
              // made.
              EXPECT_FALSE(std::filesystem::exists(home.dir() / "Library"));
            }),
            0);
}

TEST(ProcessDatabase, OpensOnFirstUseUnderHome) {
  TempHome home;
  EXPECT_EQ(run_in_child([&] {
              ASSERT_TRUE(state::set_value("k", "v"));
              EXPECT_EQ(state::get_string("k").value(), "v");
              EXPECT_EQ(state::all().value(), Json::parse(R"({"k": "v"})"));
            }),
            0);
  // The child leaves through _exit, which skips destructors, so its copy of the temporary home is
  // not cleaned up and the file is still there for the parent to examine.
  EXPECT_EQ(file_mode(home.database_file()), 0600u);
}

}  // namespace
}  // namespace yeb_settings::sqlite
