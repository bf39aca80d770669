/*
 * Runs History::query against a real database file and checks the JSON it returns, the statements
 * it refuses and the limits that stop it. The fixture creates the database through load_database,
 * fills it over a separate raw connection, and then sends each query through q. Since the pool
 * holds a single connection, an authorizer or limit left behind by one query would show in the
 * next.
 */
#include "yeb_settings/history.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support.h"

namespace yeb_settings::history {
namespace {

using testing::read_file;
using testing::TempHome;

class HistoryQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // One connection, so every query and the checks after it share it.
    sqlite::PoolConfig config;
    config.max_size = 1;
    // Must come before the inserts below, which expect the tables to exist already.
    auto db = sqlite::load_database(path, config);
    ASSERT_TRUE(db) << db.error().display();
    db_ = *db;
    sqlite3* c = nullptr;
    // A connection of its own, because History refuses the inserts needed here.
    ASSERT_EQ(sqlite3_open(path.c_str(), &c), SQLITE_OK);
    // The third command holds the bytes 61 ff 62, which are not valid UTF-8, for
    // ValuesByStorageClass. The state and auth_kv rows give the refused queries something they
    // could have returned.
    ASSERT_EQ(
        sqlite3_exec(
            c,
            "INSERT INTO history (command, shell, pid, exit_code) VALUES"
            " ('ls', 'zsh', 10, 0), ('git status', 'bash', 11, 1), (CAST(x'61ff62' AS TEXT), 'zsh', 12, 0);"
            "INSERT INTO state VALUES ('s', '1'); INSERT INTO auth_kv VALUES ('t', 'secret');",
            nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(c);
  }
  error::Result<std::vector<Json>> q(std::string_view sql, std::vector<Param> params = {},
                                     const QueryLimits& limits = {}) {
    return History(*db_).query(sql, params, limits);
  }

  // Declaration order matters: path is computed from home, and destruction runs in reverse, so db_
  // goes before the home folder it lives in.
  TempHome home;
  std::filesystem::path path = home.database_file();
  std::optional<sqlite::Db> db_;
};

TEST_F(HistoryQuery, RowsBecomeObjectsOrderedByName) {
  // The select order differs from the name order on purpose: pid is selected first, yet exit_code
  // leads the object.
  auto rows = q("SELECT pid, command AS zz, exit_code, shell FROM history WHERE id <= 2 ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].dump(), R"({"exit_code":0,"pid":10,"shell":"zsh","zz":"ls"})");
  // No matching row is a success with an empty list, not an error.
  EXPECT_EQ(q("SELECT * FROM history WHERE pid = 99").value().size(), 0u);
  // Same name twice: one member, the later column's value.
  EXPECT_EQ(q("SELECT 1 AS a, 2 AS a").value()[0].dump(), R"({"a":2})");
}

TEST_F(HistoryQuery, ValuesByStorageClass) {
  // 1e999 is too large for a double and becomes infinity, which JSON can't hold, so null is
  // expected. Blobs come back as arrays of byte values, an empty blob as an empty array.
  auto row = q("SELECT x'010203' AS b3, x'' AS b0, 1e999 AS inf, 2.5 AS r, NULL AS n,"
               " command AS t FROM history WHERE pid = 12")
                 .value()[0];
  EXPECT_EQ(row["b3"], Json::array({1, 2, 3}));
  EXPECT_EQ(row["b0"], Json::array());
  EXPECT_TRUE(row["inf"].is_null());
  EXPECT_EQ(row["r"], 2.5);
  EXPECT_TRUE(row["n"].is_null());
  // The bad byte ff is replaced by U+FFFD, the bytes ef bf bd. The literal is split because a
  // following b would be read as part of the hex escape.
  EXPECT_EQ(row["t"],
            "a\xef\xbf\xbd"
            "b");
}

TEST_F(HistoryQuery, ParametersAreBoundByPosition) {
  struct Case {
    std::string sql;
    std::vector<Param> params;
    std::string result;  // the rows as JSON, or the error text
  };
  // The quoted DROP TABLE text comes back unchanged, which shows that it was bound as data and not
  // spliced into the SQL. Too many and too few parameters are both errors: none are ignored or
  // filled in with NULL.
  const Case cases[] = {
      {"SELECT command FROM history WHERE pid = ?", {int64_t{11}}, R"([{"command":"git status"}])"},
      {"SELECT ?1 AS a, ?2 AS b, ?3 AS c, ?4 AS d, ?5 AS e",
       {Null{}, 2.5, std::string("x'); DROP TABLE history; --"), Blob{{7, 8}}, Blob{}},
       R"([{"a":null,"b":2.5,"c":"x'); DROP TABLE history; --","d":[7,8],"e":[]}])"},
      {"SELECT command FROM history WHERE pid = ?",
       {int64_t{1}, int64_t{2}},
       "Wrong number of parameters passed to query. Got 2, needed 1"},
      {"SELECT command FROM history WHERE pid = ?",
       {},
       "Wrong number of parameters passed to query. Got 0, needed 1"},
  };
  for (const auto& c : cases) {
    auto rows = q(c.sql, c.params);
    EXPECT_EQ(rows ? Json(*rows).dump() : rows.error().display(), c.result) << c.sql;
  }
}

// Everything but reading history is refused before it runs, and the database is unchanged.
TEST_F(HistoryQuery, OnlyReadsOfHistoryAreAllowed) {
  struct Case {
    const char* sql;
    const char* error;  // a part of the expected error text, or null when the query runs
  };
  // After the first statement, white space and comments are accepted, but a second statement is
  // refused even if it only reads. Forbidden actions report "not authorized", while reading
  // another table reports "prohibited", also when that table sits in a join or a subquery.
  const Case cases[] = {
      {"SELECT count(*) AS n FROM history;  \n -- done\n", nullptr},
      {"SELECT upper(command) FROM history /* trailing */", nullptr},
      {"WITH h AS (SELECT pid FROM history) SELECT max(pid) FROM h", nullptr},
      {"SELECT a.pid FROM history a JOIN history b ON a.id = b.id", nullptr},
      {"SELECT 1; SELECT 2", "Multiple statements provided"},
      {"SELECT 1; DELETE FROM history", "Multiple statements provided"},
      {"DELETE FROM history", "not authorized"},
      {"INSERT INTO history (command) VALUES ('x')", "not authorized"},
      {"UPDATE history SET command = 'x'", "not authorized"},
      {"CREATE TABLE t (a)", "not authorized"},
      {"DROP TABLE history", "not authorized"},
      {"PRAGMA table_info(history)", "not authorized"},
      {"PRAGMA journal_mode = wal", "not authorized"},
      {"ATTACH DATABASE ':memory:' AS other", "not authorized"},
      {"BEGIN", "not authorized"},
      {"SELECT * FROM state", "prohibited"},
      {"SELECT value FROM auth_kv", "prohibited"},
      {"SELECT * FROM migrations", "prohibited"},
      {"SELECT name FROM sqlite_master", "prohibited"},
      {"SELECT h.command, s.value FROM history h JOIN state s", "prohibited"},
      {"SELECT command FROM history WHERE pid IN (SELECT value FROM auth_kv)", "prohibited"},
      {"SELECT (SELECT value FROM state) AS v", "prohibited"},
      {"SELECT * FROM pragma_table_info('state')", "not authorized"},
      {"SELEC 1", "syntax error in SELEC 1 at offset 0"},
  };
  // Taken before the loop so that the file can be compared byte for byte once the statements have
  // been tried.
  std::string before = read_file(path);
  for (const auto& c : cases) {
    auto rows = q(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(rows) << c.sql << ": " << rows.error().display();
    } else {
      // Ends the test if the query ran, because the lines below read the error.
      ASSERT_FALSE(rows) << c.sql;
      EXPECT_TRUE(rows.error().is<error::Error::SqliteError>());
      EXPECT_NE(rows.error().display().find(c.error), std::string::npos)
          << c.sql << ": " << rows.error().display();
    }
  }
  EXPECT_EQ(read_file(path), before);
  // The authorizer went with the query: the same connection serves the state table again.
  EXPECT_EQ(db_->get_value(sqlite::Table::state, "s").value(), Json(1));
}

TEST_F(HistoryQuery, LimitsStopRunawayQueries) {
  QueryLimits small;
  // 65536 bytes, well under the million that the query asks for in a single value.
  small.max_value_bytes = 1 << 16;
  auto big = q("SELECT randomblob(1000000) AS b", {}, small);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().display().find("too big"), std::string::npos) << big.error().display();

  QueryLimits few;
  // The fixture's 3 rows joined three times give 27 small rows, so it is the total over the rows
  // that passes 200 bytes, not one value.
  few.max_result_bytes = 200;
  auto many = q("SELECT a.command FROM history a, history b, history c", {}, few);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().display(), "Query result exceeds the size limit");

  QueryLimits quick;
  // Twenty copies of 3 rows make 3^20, about 3.5 billion combinations, yet the count is a single
  // small row. The size limits would not trigger, which leaves the deadline to stop it.
  quick.deadline = std::chrono::milliseconds(100);
  auto slow =
      q("SELECT count(*) FROM history a, history b, history c, history d, history e, history f, history g,"
        " history h, history i, history j, history k, history l, history m, history n, history o,"
        " history p, history q, history r, history s, history t",
        {}, quick);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().display(), "Query exceeded its time limit");

  // None of it stays on the connection.
  EXPECT_EQ(q("SELECT length(randomblob(100000)) AS n").value()[0]["n"], 100000);
}

}  // namespace
}  // namespace yeb_settings::history
