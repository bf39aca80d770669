#pragma once
// Small helpers over the SQLite C interface shared by the database modules.

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_settings::detail {

// The connection's last failure, with SQLite's message when it has one.
error::SqliteFailure sqlite_failure(sqlite3* db, int rc);

class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt(Stmt&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Stmt() {
    if (s_) sqlite3_finalize(s_);
  }
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Prepares the first statement of `sql`; `tail` (if given) receives what follows it.
error::Result<Stmt> prepare(sqlite3* db, std::string_view sql, const char** tail = nullptr);
error::Result<void> exec(sqlite3* db, const char* sql);
error::Result<void> bind_text(sqlite3* db, sqlite3_stmt* s, int index, std::string_view text);
// SQLITE_ROW -> true, SQLITE_DONE -> false.
error::Result<bool> step(sqlite3* db, sqlite3_stmt* s);

// The value column of a key-value table as JSON: NULL, INTEGER, finite REAL, or JSON text.
error::Result<Json> read_stored_value(sqlite3_stmt* s, int column);

}  // namespace yeb_settings::detail
