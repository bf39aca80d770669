/*
 * Runs a caller's SQL text against the history table and returns the rows as JSON objects keyed by
 * column name. A query checks out a connection, puts a QueryGuard on it, prepares and checks the
 * statement, binds the parameters and then steps through the rows while adding up their cost. The
 * guard must be in place before the statement is prepared, because SQLite consults the authorizer
 * while compiling. Limits on time, value size and total result size turn into errors, never into a
 * shortened result.
 */
#include "yeb_settings/history.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "json_text.h"
#include "sqlite_util.h"

namespace yeb_settings::history {
using error::Error;
using error::SqliteFailure;

namespace {

// Only a SELECT that reads columns of history in the main database and calls functions.
int authorize(void*, int action, const char* table, const char*, const char* db_name, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
      return SQLITE_OK;
    case SQLITE_READ:
      // SQLite names no database when it only notes that a table is used without reading a column
      // (count(*), joins); attaching and creating are refused, so that can only be main.history.
      if (table && std::strcmp(table, "history") == 0 && (!db_name || std::strcmp(db_name, "main") == 0)) {
        return SQLITE_OK;
      }
      return SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// Installs the authorizer, the deadline and the value-size limit on a checked-out connection and
// removes them again on every path, so nothing of it reaches the connection's next user.
class QueryGuard {
 public:
  // The deadline counts from here, after the connection was checked out, so waiting for the pool
  // does not use it up.
  QueryGuard(sqlite3* db, const QueryLimits& limits)
      : db_(db), deadline_(std::chrono::steady_clock::now() + limits.deadline) {
    // sqlite3_limit takes an int, so larger sizes are capped before the cast. It returns the
    // previous limit, which the destructor puts back.
    old_length_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH,
                                static_cast<int>(std::min<std::size_t>(limits.max_value_bytes, INT32_MAX)));
    sqlite3_set_authorizer(db_, authorize, nullptr);
    // SQLite calls on_progress about once per 1000 virtual machine steps, so the deadline is
    // noticed with a small delay. It keeps the pointer to this guard, which is why the guard can
    // be neither copied nor moved.
    sqlite3_progress_handler(db_, 1000, on_progress, this);
  }
  ~QueryGuard() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, old_length_);
  }
  QueryGuard(const QueryGuard&) = delete;
  QueryGuard& operator=(const QueryGuard&) = delete;

  // Tells an abort by the deadline from other step errors, as SQLite itself reports only an
  // interruption.
  bool timed_out() const { return timed_out_; }

 private:
  static int on_progress(void* self) {
    auto* g = static_cast<QueryGuard*>(self);
    if (std::chrono::steady_clock::now() >= g->deadline_) {
      g->timed_out_ = true;
      // A nonzero result makes SQLite abort the running statement.
      return 1;
    }
    return 0;
  }
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
  int old_length_ = 0;
  bool timed_out_ = false;
};

// True when only white space and SQL comments remain.
bool only_trivia(const char* p, const char* end) {
  // A "--" comment runs to the line's end and a block comment to its closing mark, or to the end
  // of the text if it is not closed. A further semicolon is not trivia: the rest " ;" gives false,
  // while " -- done" gives true.
  while (p < end) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      p += 2;
      while (p < end && !(end - p >= 2 && p[0] == '*' && p[1] == '/')) ++p;
      p = std::min(end, p + 2);
    } else {
      return false;
    }
  }
  return true;
}

// The index i counts from 1, as SQLite does. Text and blobs are bound with SQLITE_TRANSIENT, so
// SQLite makes its own copy and the parameter need not outlive the call.
error::Result<void> bind(sqlite3* db, sqlite3_stmt* s, int i, const Param& p) {
  int rc = std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return sqlite3_bind_null(s, i);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return sqlite3_bind_int64(s, i, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(s, i, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          // A null pointer would bind NULL; an empty blob stays a blob.
          if (v.bytes.empty()) return sqlite3_bind_zeroblob(s, i, 0);
          return sqlite3_bind_blob64(s, i, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
        }
      },
      p);
  if (rc != SQLITE_OK) return base::err(Error(detail::sqlite_failure(db, rc)));
  return {};
}

// Adds an estimate of the value's size to cost: 16 for any value, plus the bytes of a text or four
// times the bytes of a blob. A 100-byte blob becomes an array of 100 numbers and adds 16 + 400 =
// 416.
Json column_json(sqlite3_stmt* s, int i, std::size_t& cost) {
  cost += 16;
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<int64_t>(sqlite3_column_int64(s, i)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, i);
      // JSON has no number for infinity, so it becomes null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      // The length is asked for after the pointer, because fetching the text may convert the value
      // and change its byte count.
      std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
      cost += text.size();
      return Json(base::utf8::lossy(text));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, i));
      cost += n * 4;
      Json arr = Json::array();
      arr.get_ref<Json::array_t&>().reserve(n);
      for (std::size_t k = 0; k < n; ++k) arr.push_back(p[k]);
      return arr;
    }
    default:
      return Json(nullptr);
  }
}

}  // namespace

// A History with its own database uses that one; otherwise the process-wide database is opened on
// first use, and a failure to open it is returned here.
error::Result<sqlite::PooledConnection> History::conn() const {
  if (db_) return db_->get_conn();
  auto db = BASE_TRY(sqlite::database());
  return db.get_conn();
}

error::Result<std::vector<Json>> History::query(std::string_view sql, const std::vector<Param>& params,
                                                const QueryLimits& limits) const {
  auto conn = BASE_TRY(this->conn());
  sqlite3* db = conn.get();
  // Declared after the connection and before the statement, so on each return the statement is
  // finalized first, then the guard is lifted, and only then does the connection go back to the
  // pool.
  QueryGuard guard(db, limits);

  const char* tail = nullptr;
  auto stmt = BASE_TRY(detail::prepare(db, sql, &tail));
  // SQLite yields no statement for text that is empty or holds only comments.
  if (!stmt) return base::err(Error(SqliteFailure::usage("Query is empty")));
  // SQLite compiles just the first statement, so the rest is checked here instead of being
  // silently ignored. The tail points into sql's own buffer, which makes the end pointer
  // comparable.
  if (tail && !only_trivia(tail, sql.data() + sql.size())) {
    return base::err(Error(SqliteFailure::multiple_statements()));
  }
  if (!sqlite3_stmt_readonly(stmt.get())) return base::err(Error(SqliteFailure::not_read_only()));

  // SQLite returns the highest parameter index, not the number of places used: a query with only
  // ?3 needs three parameters.
  auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt.get()));
  if (params.size() != needed) {
    return base::err(Error(SqliteFailure::wrong_parameter_count(params.size(), needed)));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    BASE_TRY(bind(db, stmt.get(), static_cast<int>(i + 1), params[i]));
  }

  int columns = sqlite3_column_count(stmt.get());
  std::vector<std::string> names;
  for (int i = 0; i < columns; ++i) {
    const char* n = sqlite3_column_name(stmt.get(), i);
    // Copied, since SQLite may drop the name pointers when the first step compiles the statement
    // again.
    names.emplace_back(n ? n : "");
  }
  std::vector<Json> rows;
  std::size_t cost = 0;
  for (;;) {
    auto row = detail::step(db, stmt.get());
    if (!row) {
      // Checked first, so that running out of time gets its own message instead of SQLite's
      // interruption error.
      if (guard.timed_out()) {
        return base::err(Error(SqliteFailure::usage("Query exceeded its time limit")));
      }
      return base::err(std::move(row).error());
    }
    if (!*row) break;
    Json obj = Json::object();
    for (int i = 0; i < columns; ++i) {
      cost += names[static_cast<std::size_t>(i)].size();
      // Columns with the same name share one entry and the last one wins, though the cost counts
      // them all. An alias in the query keeps them apart.
      obj[names[static_cast<std::size_t>(i)]] = column_json(stmt.get(), i, cost);
    }
    // Tested after a row is built, so memory use can pass the limit by one row. The rows gathered
    // so far are dropped with the error.
    if (cost > limits.max_result_bytes) {
      return base::err(Error(SqliteFailure::usage("Query result exceeds the size limit")));
    }
    rows.push_back(std::move(obj));
  }
  return rows;
}

}  // namespace yeb_settings::history
