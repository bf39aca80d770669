// Settings, local state and history against the process's own (sandboxed) settings file and
// database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test_util.h"
#include "yeb_desktop_api/page_requests.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/sqlite.h"

namespace {
using namespace yeb_desktop_api;
using yeb_desktop_api::testing::Runner;
namespace rq = yeb_desktop_api::page_requests;

// The id given to reply_of is cleared again, so the expected strings below hold only the payload,
// or "error: " and the message for a failure.
std::string text(RequestResult r) {
  auto m = reply_of(1, std::move(r));
  m.clear_id();
  return yeb_desktop_api::testing::reply_text(m);
}

// Each call goes through the real request handler and its whole reply text is compared, so both
// the stored value and the exact JSON spelling are pinned down.
TEST(Settings, UpdateParsesJsonAndGetAnswersSortedCompactText) {
  Runner r;
  auto update = [&](const char* key, std::optional<std::string> value) {
    ::yeb::UpdateSettingsPropertyRequest q;
    // A null key leaves the field unset, which is what draws "No key provided with request"; an
    // empty optional value likewise stays unset and means removal.
    if (key) q.set_key(key);
    if (value) q.set_value(*value);
    return text(r.run(rq::settings::update(q)));
  };
  auto get = [&](std::optional<std::string> key) {
    ::yeb::GetSettingsPropertyRequest q;
    if (key) q.set_key(*key);
    return text(r.run(rq::settings::get(q)));
  };
  EXPECT_EQ(update("autocomplete.disable", "true"), "success: true");
  EXPECT_EQ(update("app.theme", "dark"), "success: true");  // not JSON: stored as a string
  // The object goes in with spaces and with b before a; the full listing below expects it back as
  // {"a":[1,2],"b":1}.
  EXPECT_EQ(update("z.obj", "{\"b\": 1, \"a\": [1, 2]}"), "success: true");
  // An empty text is a value, not a removal: it is not JSON either, so it is kept as the empty
  // string.
  EXPECT_EQ(update("z.empty", ""), "success: true");
  EXPECT_EQ(update(nullptr, "1"), "error: No key provided with request");
  EXPECT_EQ(get("app.theme"), "get_settings_property_response { json_blob: \"\\\"dark\\\"\" }");
  // Without a key the reply is the entire store, compared exactly, so a setting left by another
  // test in this process would make this fail.
  EXPECT_EQ(get(std::nullopt),
            "get_settings_property_response { json_blob: "
            "\"{\\\"app.theme\\\":\\\"dark\\\",\\\"autocomplete.disable\\\":true,\\\"z.empty\\\":\\\"\\\","
            "\\\"z.obj\\\":{\\\"a\\\":[1,2],\\\"b\\\":1}}\" }");
  EXPECT_EQ(update("z.obj", std::nullopt), "success: true");  // no value removes the key
  EXPECT_EQ(get("z.obj"), "error: No value for key 'z.obj'");
}

TEST(LocalState, UpdateAndGet) {
  Runner r;
  RequestContext ctx;
  ::yeb::UpdateLocalStateRequest up;
  up.set_key("desktop.test.n");
  up.set_value("42");
  EXPECT_EQ(text(r.run(rq::state::update(up, ctx))), "success: true");
  ::yeb::GetLocalStateRequest get;
  get.set_key("desktop.test.n");
  EXPECT_EQ(text(r.run(rq::state::get(get, ctx))), "get_local_state_response { json_blob: \"42\" }");
  // Clearing only the value turns the same request into a removal, since its key stays set.
  up.clear_value();
  EXPECT_EQ(text(r.run(rq::state::update(up, ctx))), "success: true");
  EXPECT_EQ(text(r.run(rq::state::get(get, ctx))), "error: No value for key 'desktop.test.n'");
}

// The three rows are inserted once for the whole suite and shared by its tests, so a test that
// changed the table would disturb the counts and orders the others expect.
class History : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = yeb_settings::sqlite::database();
    ASSERT_TRUE(db);
    auto conn = db->get_conn();
    ASSERT_TRUE(conn);
    ASSERT_EQ(
        sqlite3_exec(conn->get(),
                     "INSERT INTO history (command, exit_code) VALUES ('ls', 0), ('false', 1), ('pwd', 0);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  Runner r;
  std::string query(std::string sql, std::vector<::yeb::HistoryQueryRequest::Param> params = {}) {
    ::yeb::HistoryQueryRequest q;
    q.set_query(std::move(sql));
    for (auto& p : params) *q.add_params() = p;
    return text(r.run(rq::history::query(q)));
  }
  static ::yeb::HistoryQueryRequest::Param integer(int64_t v) {
    ::yeb::HistoryQueryRequest::Param p;
    p.set_integer(v);
    return p;
  }
};

TEST_F(History, RowsAsSortedObjectsWithBoundParameters) {
  EXPECT_EQ(query("SELECT exit_code, command FROM history WHERE exit_code = ? ORDER BY id", {integer(0)}),
            "history_query_response { json_array: "
            "\"[{\\\"command\\\":\\\"ls\\\",\\\"exit_code\\\":0},{\\\"command\\\":\\\"pwd\\\",\\\"exit_"
            "code\\\":0}]\" }");
  // No row has exit code 9, and that gives an empty array rather than an error.
  EXPECT_EQ(query("SELECT command FROM history WHERE exit_code = ?", {integer(9)}),
            "history_query_response { json_array: \"[]\" }");
  // Covers values JSON has no direct form for: a blob becomes an array of its bytes, 1e999
  // overflows to infinity and becomes null, and of two columns named d the later one wins, giving
  // 2.
  EXPECT_EQ(query("SELECT X'0102' AS b, 1e999 AS inf, 1 AS d, 2 AS d FROM history LIMIT 1"),
            "history_query_response { json_array: \"[{\\\"b\\\":[1,2],\\\"d\\\":2,\\\"inf\\\":null}]\" }");
  ::yeb::HistoryQueryRequest::Param untyped;
  // The position in the message counts from zero: integer(1) is parameter 0 and the untyped one is
  // parameter 1.
  EXPECT_EQ(query("SELECT ?, ?", {integer(1), untyped}), "error: History query parameter 1 is missing type");
}

TEST_F(History, OnlyReadsOfTheHistoryTablePass) {
  for (const char* sql : {
           "DELETE FROM history", "UPDATE history SET command = 'rm'", "SELECT * FROM state",
           "INSERT INTO history (command) VALUES ('x')", "ATTACH DATABASE ':memory:' AS other",
           "PRAGMA writable_schema = 1", "SELECT load_extension('x')", "SELECT * FROM sqlite_master",
           "SELECT ?",  // too few parameters
       }) {
    EXPECT_TRUE(query(sql).starts_with("error: Failed querying history: ")) << sql;
  }
  // Runs after the refused statements, so a count of 3 shows that the DELETE and the INSERT left
  // the rows alone.
  EXPECT_EQ(query("SELECT count(*) AS n FROM history"),
            "history_query_response { json_array: \"[{\\\"n\\\":3}]\" }");
}

}  // namespace
