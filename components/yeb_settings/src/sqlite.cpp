/*
 * Stores key-value pairs in two SQLite tables, state and auth_kv, and brings the schema up to
 * date. Opening a Db prepares the file, starts the pool's refill thread and waits until the pool
 * is full; load_database then runs the migrations before handing the Db out. Each operation
 * borrows a connection for its own duration and returns it on leaving. State values are converted
 * between Json and SQLite types, whereas auth values are plain text both ways. DATABASE() keeps
 * one instance, or its opening error, for the process.
 */
#include "yeb_settings/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "json_text.h"
#include "paths.h"
#include "pool.h"
#include "sqlite_util.h"

namespace yeb_settings::sqlite {
namespace fs = std::filesystem;
using detail::Stmt;
using error::Error;
using error::IoFailure;
using error::SqliteFailure;

namespace {

// One schema step. The name is only logged; what identifies a step is its index in MIGRATIONS.
struct Migration {
  const char* name;
  const char* sql;
};

// The index is the version recorded in the migrations table, so entries must keep their places and
// new ones go at the end. A recorded step is skipped, so editing its SQL has no effect on
// databases that already ran it. Entry 0 creates the table in which all steps, itself included,
// are recorded.
constexpr std::array<Migration, 6> MIGRATIONS{{
    {"000_migration_table",
     "CREATE TABLE IF NOT EXISTS migrations (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  version INTEGER NOT NULL,\n"
     "  migration_time INTEGER NOT NULL\n"
     ");\n"},
    {"001_history_table",
     "CREATE TABLE IF NOT EXISTS history (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  command TEXT,\n"
     "  shell TEXT,\n"
     "  pid INTEGER,\n"
     "  session_id TEXT,\n"
     "  cwd TEXT,\n"
     "  time INTEGER,\n"
     "  in_ssh INTEGER,\n"
     "  in_docker INTEGER,\n"
     "  hostname TEXT,\n"
     "  exit_code INTEGER\n"
     ");\n"},
    {"002_drop_history_in_ssh_docker",
     "ALTER TABLE history DROP COLUMN in_ssh;\n"
     "ALTER TABLE history DROP COLUMN in_docker;\n"},
    {"003_improved_history_timing",
     "ALTER TABLE history RENAME COLUMN time TO start_time;\n"
     "ALTER TABLE history ADD COLUMN end_time INTEGER;\n"
     "ALTER TABLE history ADD COLUMN duration INTEGER;\n"},
    {"004_state_table",
     "CREATE TABLE state (\n"
     "  key TEXT PRIMARY KEY,\n"
     "  value TEXT\n"
     ");\n"},
    {"005_auth_table",
     "-- Secret store fallback values, in a table of their own so that\n"
     "-- reading every state value never returns them.\n"
     "CREATE TABLE auth_kv (\n"
     "  key TEXT PRIMARY KEY,\n"
     "  value TEXT\n"
     ");\n"},
}};

Error io_error(int err, std::string_view what, const fs::path& path) {
  return Error(IoFailure::from_errno(err, std::string(what) + " " + path.string()));
}

// Rolls back on scope exit unless the transaction was committed.
class TxnGuard {
 public:
  explicit TxnGuard(sqlite3* db) : db_(db) {}
  ~TxnGuard() {
    // Autocommit is off only inside a transaction, so after a COMMIT this does nothing. Declare
    // the guard after the pooled connection: it is then destroyed first, and the connection goes
    // back to the pool with no transaction open.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TxnGuard(const TxnGuard&) = delete;
  TxnGuard& operator=(const TxnGuard&) = delete;

 private:
  sqlite3* db_;
};

// A table name cannot be a bound parameter, so it is put into the text from the fixed names in
// table_name. The key is bound as ?1.
std::string read_sql(Table t) {
  return "SELECT value FROM " + std::string(table_name(t)) + " WHERE key = ?1";
}
// REPLACE depends on key being the primary key of both tables: a second write of the same key
// takes the place of the first row.
std::string write_sql(Table t) {
  return "INSERT OR REPLACE INTO " + std::string(table_name(t)) + " (key, value) VALUES (?1, ?2)";
}
std::string delete_sql(Table t) { return "DELETE FROM " + std::string(table_name(t)) + " WHERE key = ?1"; }

// Binds a state value by its kind: numbers as numbers, everything else as its JSON text.
error::Result<void> bind_json(sqlite3* db, sqlite3_stmt* s, int index, const Json& v) {
  int rc = SQLITE_OK;
  switch (v.type()) {
    case Json::value_t::null:
      // A JSON null is stored as a row holding NULL, which is different from having no row for the
      // key.
      rc = sqlite3_bind_null(s, index);
      break;
    case Json::value_t::number_integer:
      rc = sqlite3_bind_int64(s, index, v.get<int64_t>());
      break;
    case Json::value_t::number_unsigned: {
      auto u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) {
        rc = sqlite3_bind_int64(s, index, static_cast<int64_t>(u));
      } else {
        // SQLite integers are signed 64-bit. 9223372036854775807 still fits, but
        // 9223372036854775808 is bound as decimal text.
        return detail::bind_text(db, s, index, std::to_string(u));
      }
      break;
    }
    case Json::value_t::number_float:
      rc = sqlite3_bind_double(s, index, v.get<double>());
      break;
    case Json::value_t::boolean:
      // SQLite has no boolean type, so the JSON words are stored as text.
      return detail::bind_text(db, s, index, v.get<bool>() ? "true" : "false");
    // A string keeps its JSON quotes, so the string "true" stays distinct from the boolean, which
    // is stored without them.
    default:
      // Strings, arrays and objects: compact JSON; text that is not UTF-8 is replaced, not refused.
      return detail::bind_text(db, s, index, v.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (rc != SQLITE_OK) return base::err(Error(detail::sqlite_failure(db, rc)));
  return {};
}

// An empty optional means there is no row; failures of the query or of decoding the value come
// back as errors. The key is the primary key, so one step is enough.
error::Result<std::optional<Json>> read_value(sqlite3* db, Table table, std::string_view key) {
  auto stmt = BASE_TRY(detail::prepare(db, read_sql(table)));
  BASE_TRY(detail::bind_text(db, stmt.get(), 1, key));
  if (!BASE_TRY(detail::step(db, stmt.get()))) return std::optional<Json>();
  return std::optional<Json>(BASE_TRY(detail::read_stored_value(stmt.get(), 0)));
}

// Starts no transaction itself. Called alone it commits by itself; atomic_bool_or calls it inside
// its own transaction.
error::Result<void> write_value(sqlite3* db, std::string_view key, const Json& value) {
  auto stmt = BASE_TRY(detail::prepare(db, write_sql(Table::state)));
  BASE_TRY(detail::bind_text(db, stmt.get(), 1, key));
  BASE_TRY(bind_json(db, stmt.get(), 2, value));
  BASE_TRY(detail::step(db, stmt.get()));
  return {};
}

}  // namespace

// Any value other than Table::state maps to auth_kv, so a further table needs a change here.
std::string_view table_name(Table t) { return t == Table::state ? "state" : "auth_kv"; }

// Owns the pool and its refill thread. The thread and each borrowed connection also hold the core,
// so a connection that outlives this struct can still be given back.
struct Db::Inner {
  std::shared_ptr<PoolCore> core;
  std::thread refiller;
  ~Inner() {
    // Shutdown has to come before the join: run() loops until the flag is set, and the join would
    // otherwise wait forever.
    core->shutdown();
    if (refiller.joinable()) refiller.join();
  }
};

error::Result<Db> Db::open() {
  auto path = BASE_TRY(detail::database_file_path());
  return open(path);
}

error::Result<Db> Db::open(const fs::path& path, PoolConfig config) {
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    // A path without a folder part skips this block, since there is nothing to create.
    if (!fs::exists(parent, ec)) {
      fs::create_directories(parent, ec);
      if (ec) return base::err(io_error(ec.value(), "create folder", parent));
    }
  }
  // The file holds the secret store's fallback values: it exists with mode 0600 before SQLite ever
  // creates it with the umask's mode. If this fails, opening the connections reports why. Only a
  // file that is not there yet is opened: closing a descriptor of a file drops every lock this
  // process holds on it, and other connections of this process may be inside a transaction.
  if (int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0)
    ::close(fd);

  auto inner = std::make_shared<Inner>();
  inner->core = std::make_shared<PoolCore>(path, config);
  inner->refiller = std::thread([core = inner->core] { core->run(); });
  // On failure the early return destroys inner, whose destructor stops and joins the thread just
  // started.
  BASE_TRY(inner->core->wait_filled());

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::err(io_error(errno, "stat", path));
  // The mask drops the file type bits: 0100644 becomes 0644, which is then narrowed to 0600. This
  // covers files that existed before with a wider mode.
  if ((st.st_mode & 0777) != 0600) {
    while (::chmod(path.c_str(), 0600) != 0) {
      if (errno != EINTR) return base::err(io_error(errno, "chmod", path));
    }
  }
  return Db(std::move(inner));
}

const fs::path& Db::path() const { return inner_->core->path(); }

// The core is passed to its own checkout so that the connection can share ownership of it.
error::Result<PooledConnection> Db::get_conn() const { return inner_->core->checkout(inner_->core); }

namespace {

error::Result<bool> is_applied(sqlite3* db, std::size_t version) {
  auto stmt = detail::prepare(db, "SELECT COUNT(*) FROM migrations WHERE version = ?1");
  if (!stmt) {
    // A new file has no migrations table yet, so the query cannot even be prepared. That counts as
    // "not applied"; the match relies on SQLite's wording, and other errors are passed on.
    if (stmt.error().display().find("no such table") != std::string::npos) return false;
    return base::err(std::move(stmt).error());
  }
  sqlite3_bind_int64(stmt->get(), 1, static_cast<int64_t>(version));
  if (!BASE_TRY(detail::step(db, stmt->get())))
    return base::err(Error(SqliteFailure::usage("Query returned no rows")));
  return sqlite3_column_int(stmt->get(), 0) > 0;
}

}  // namespace

error::Result<void> Db::migrate() const {
  auto conn = BASE_TRY(get_conn());
  sqlite3* db = conn.get();
  // Nothing is locked while every step is already there, so opening the file beside a write in
  // progress never waits for it.
  bool all_applied = true;
  // Stops at the first missing step. On a new file that is version 0.
  for (std::size_t version = 0; version < MIGRATIONS.size() && all_applied; ++version)
    all_applied = BASE_TRY(is_applied(db, version));
  if (all_applied) return {};
  // Otherwise the write lock is taken before the steps are looked at again: a second process
  // bringing the same file up to date waits for the first in the busy handler instead of failing
  // the upgrade from a read lock with "database is locked".
  BASE_TRY(detail::exec(db, "BEGIN IMMEDIATE"));
  // A return before the COMMIT undoes all steps of this run together with their version rows, so a
  // failed upgrade leaves the schema as it was.
  TxnGuard guard(db);
  for (std::size_t version = 0; version < MIGRATIONS.size(); ++version) {
    const auto& m = MIGRATIONS[version];
    // Asked again under the write lock, because another process may have applied the step since
    // the first look.
    if (BASE_TRY(is_applied(db, version))) continue;
    BASE_TRY(detail::exec(db, m.sql));
    BASE_INFO("yeb_settings::sqlite", "Applying migration", base::log::f("version", version),
              base::log::f("name", std::string_view(m.name)));
    // The version row is written in the same transaction as the step, so neither is kept without
    // the other. strftime gives the seconds as text, which the column's INTEGER affinity turns
    // into a number.
    auto ins = BASE_TRY(detail::prepare(
        db, "INSERT INTO migrations (version, migration_time) VALUES (?1, strftime('%s', 'now'));"));
    sqlite3_bind_int64(ins.get(), 1, static_cast<int64_t>(version));
    // An INSERT yields no rows, so a row here is treated as misuse.
    if (BASE_TRY(detail::step(db, ins.get()))) {
      return base::err(Error(SqliteFailure::usage("Execute returned results - did you mean to call query?")));
    }
  }
  BASE_TRY(detail::exec(db, "COMMIT"));
  return {};
}

// Reads as much as it can: rows with an unusable key or value are left out, and only failing to
// get a connection or prepare the query is an error. An empty table gives an empty object.
error::Result<Json> Db::all_values(Table table) const {
  auto conn = BASE_TRY(get_conn());
  sqlite3* db = conn.get();
  auto stmt = BASE_TRY(detail::prepare(db, "SELECT key, value FROM " + std::string(table_name(table))));
  Json out = Json::object();
  for (;;) {
    auto row = detail::step(db, stmt.get());
    if (!row || !*row) break;  // a failure part-way keeps what was read
    // A column declared TEXT can still hold NULL or a blob in SQLite, so the type is checked for
    // each row.
    if (sqlite3_column_type(stmt.get(), 0) != SQLITE_TEXT) continue;
    const auto* k = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    // The length comes from SQLite, not from a terminator, so a key with a zero byte inside is
    // kept whole.
    std::string key(k, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    // A key that is not UTF-8 would make a later strict dump of the whole object fail.
    if (!base::utf8::is_valid(key)) continue;
    auto value = detail::read_stored_value(stmt.get(), 1);
    if (!value) continue;
    out[key] = std::move(*value);
  }
  return out;
}

error::Result<std::optional<Json>> Db::get_value(Table table, std::string_view key) const {
  auto conn = BASE_TRY(get_conn());
  return read_value(conn.get(), table, key);
}

// Writes to the state table only; auth values have their own setter, which stores them without
// JSON encoding.
error::Result<void> Db::set_value(std::string_view key, const Json& value) const {
  auto conn = BASE_TRY(get_conn());
  return write_value(conn.get(), key, value);
}

error::Result<void> Db::unset_value(Table table, std::string_view key) const {
  auto conn = BASE_TRY(get_conn());
  sqlite3* db = conn.get();
  auto stmt = BASE_TRY(detail::prepare(db, delete_sql(table)));
  BASE_TRY(detail::bind_text(db, stmt.get(), 1, key));
  // Deleting a key that is not there also succeeds, as the statement simply matches no row.
  BASE_TRY(detail::step(db, stmt.get()));
  return {};
}

// Stores the OR of the old value and flag, and returns the old value. With true stored and flag
// false, it writes true and returns true; with nothing stored and flag true, it writes true and
// returns false. Once true, the value cannot be cleared through this method.
error::Result<bool> Db::atomic_bool_or(std::string_view key, bool flag) const {
  auto conn = BASE_TRY(get_conn());
  sqlite3* db = conn.get();
  // The write lock is taken up front: with a deferred start two racing callers both read, and the
  // upgrade of one fails at once with SQLITE_BUSY instead of waiting for the other.
  BASE_TRY(detail::exec(db, "BEGIN IMMEDIATE"));
  TxnGuard guard(db);
  auto previous = BASE_TRY(read_value(db, Table::state, key));
  // A missing value or one that is not a boolean counts as false and is then overwritten with a
  // boolean.
  bool before = previous && previous->is_boolean() && previous->get<bool>();
  BASE_TRY(write_value(db, key, Json(flag || before)));
  BASE_TRY(detail::exec(db, "COMMIT"));
  return before;
}

error::Result<std::optional<std::string>> Db::get_auth_value(std::string_view key) const {
  auto conn = BASE_TRY(get_conn());
  sqlite3* db = conn.get();
  auto stmt = BASE_TRY(detail::prepare(db, read_sql(Table::auth_kv)));
  BASE_TRY(detail::bind_text(db, stmt.get(), 1, key));
  if (!BASE_TRY(detail::step(db, stmt.get()))) return std::optional<std::string>();
  int type = sqlite3_column_type(stmt.get(), 0);
  // The type is checked before the text is fetched, because sqlite3_column_text would convert a
  // number to text without complaint.
  if (type != SQLITE_TEXT) {
    const char* name = type == SQLITE_NULL      ? "Null"
                       : type == SQLITE_BLOB    ? "Blob"
                       : type == SQLITE_INTEGER ? "Integer"
                                                : "Real";
    return base::err(Error(
        SqliteFailure::usage(std::string("Invalid column type ") + name + " at index: 0, name: value")));
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  // Copied because SQLite's pointer is valid only until the statement is stepped again or
  // finalized.
  std::string text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
  if (!base::utf8::is_valid(text)) {
    return base::err(
        Error(SqliteFailure::conversion(0, "Text", base::StringError("invalid utf-8 sequence"))));
  }
  return std::optional<std::string>(std::move(text));
}

error::Result<void> Db::set_auth_value(std::string_view key, std::string_view value) const {
  auto conn = BASE_TRY(get_conn());
  sqlite3* db = conn.get();
  auto stmt = BASE_TRY(detail::prepare(db, write_sql(Table::auth_kv)));
  BASE_TRY(detail::bind_text(db, stmt.get(), 1, key));
  // Bound as given, without the quotes write_value would add, since get_auth_value returns the
  // column text unchanged.
  BASE_TRY(detail::bind_text(db, stmt.get(), 2, value));
  BASE_TRY(detail::step(db, stmt.get()));
  return {};
}

base::Result<Db, error::DbOpenError> load_database() {
  auto path = detail::database_file_path();
  if (!path) return base::err(error::DbOpenError{path.error().display()});
  return load_database(*path);
}

// Callers get a Db only once its schema is current. If migrating fails, the opened Db is dropped
// and only the error text is returned.
base::Result<Db, error::DbOpenError> load_database(const fs::path& path, PoolConfig config) {
  auto db = Db::open(path, config);
  if (!db) return base::err(error::DbOpenError{db.error().display()});
  if (auto m = db->migrate(); !m) return base::err(error::DbOpenError{m.error().display()});
  return std::move(*db);
}

const base::Result<Db, error::DbOpenError>& DATABASE() {
  // Initialised once, on the first call, even when several threads arrive together. A failure is
  // kept too: later calls return the same error and do not try to open the database again.
  static const base::Result<Db, error::DbOpenError> db = load_database();
  return db;
}

// Hands out a copy of the process-wide Db, or its stored opening error as an Error, so that
// callers can pass it on with BASE_TRY.
error::Result<Db> database() {
  const auto& db = DATABASE();
  if (!db) return base::err(Error(db.error()));
  return *db;
}

}  // namespace yeb_settings::sqlite
