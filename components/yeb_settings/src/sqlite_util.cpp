/*
 * Wraps the SQLite C calls so that failures come back as typed errors rather than bare return
 * codes. A statement goes through prepare, then bind_text for its parameters, then step until it
 * yields false, with read_stored_value decoding a column while step's last answer was true.
 * Failures pass through sqlite_failure unless a more specific kind fits, such as a syntax error
 * with its offset.
 */
#include "sqlite_util.h"

#include <cmath>

#include "json_text.h"

namespace yeb_settings::detail {
using error::Error;
using error::SqliteFailure;

SqliteFailure sqlite_failure(sqlite3* db, int rc) {
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's extended code may belong to another call, so it counts only if its low byte
  // matches rc. With rc 5 and extended 2067 (low byte 19), the result carries 5.
  if (db && (extended & 0xff) != (rc & 0xff)) extended = rc;
  std::optional<std::string> message;
  if (db) {
    const char* m = sqlite3_errmsg(db);
    if (m && *m) message = m;
  }
  return SqliteFailure::engine(rc & 0xff, extended, std::move(message));
}

error::Result<Stmt> prepare(sqlite3* db, std::string_view sql, const char** tail) {
  sqlite3_stmt* s = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, &rest);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    int offset = sqlite3_error_offset(db);
    // SQLite gives -1 when the error points at no place in the text; the general form below then
    // applies.
    if (offset >= 0) {
      return base::err(Error(SqliteFailure::prepare(sqlite3_errmsg(db), std::string(sql), offset)));
    }
    return base::err(Error(sqlite_failure(db, rc)));
  }
  // This points into the caller's sql buffer and is valid only as long as that text is.
  if (tail) *tail = rest;
  return Stmt(s);
}

error::Result<void> exec(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::err(Error(sqlite_failure(db, rc)));
  return {};
}

error::Result<void> bind_text(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before the statement runs.
  int rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return base::err(Error(sqlite_failure(db, rc)));
  return {};
}

error::Result<bool> step(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return base::err(Error(sqlite_failure(db, rc)));
}

error::Result<Json> read_stored_value(sqlite3_stmt* s, int column) {
  switch (sqlite3_column_type(s, column)) {
    case SQLITE_NULL:
      return Json(nullptr);
    case SQLITE_INTEGER:
      return Json(static_cast<int64_t>(sqlite3_column_int64(s, column)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, column);
      // JSON has no form for infinity or NaN.
      if (!std::isfinite(d)) {
        return base::err(Error(SqliteFailure::conversion(column, "non-finite real")));
      }
      return Json(d);
    }
    default: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, column));
      // A zero-length value gives a null pointer, so an empty text stands in and goes to the
      // parser.
      std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
      auto v = parse_json(text, 0);
      if (!v) {
        const auto* json = v.error().get<Error::JsonError>();
        return base::err(Error(
            SqliteFailure::conversion(column, "Text", json ? base::BoxError(json->json) : base::BoxError())));
      }
      return std::move(*v);
    }
  }
}

}  // namespace yeb_settings::detail
