#pragma once
// The state database data.sqlite3: a shared handle on a small pool of connections, the schema
// migrations, and the key-value tables `state` and `auth_kv`. Every call is synchronous and blocks
// (pool checkout up to 30 s, SQLite's busy wait up to 5 s): async code runs it on the blocking pool.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

struct sqlite3;

namespace yeb_settings::sqlite {

struct PoolConfig {
  std::size_t max_size = 10;
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  // For handing out a connection and for the first filling of the pool.
  std::chrono::milliseconds connection_timeout = std::chrono::seconds(30);
};

class PoolCore;

// A connection checked out of the pool; goes back when dropped.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<PoolCore> core, sqlite3* db,
                   std::chrono::steady_clock::time_point created);
  PooledConnection(PooledConnection&& o) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();
  sqlite3* get() const { return db_; }

 private:
  std::shared_ptr<PoolCore> core_;
  sqlite3* db_;
  std::chrono::steady_clock::time_point created_;
};

// The two key-value tables; table names never come from input.
enum class Table { state, auth_kv };
std::string_view table_name(Table t);

// The shared database handle. Copies share one pool; it closes with the last copy.
class Db {
 public:
  // data.sqlite3 in the data directory.
  [[nodiscard]] static error::Result<Db> open();
  // The file is created with mode 0600 before any connection opens it.
  [[nodiscard]] static error::Result<Db> open(const std::filesystem::path& path, PoolConfig config = {});

  [[nodiscard]] error::Result<void> migrate() const;
  [[nodiscard]] error::Result<PooledConnection> get_conn() const;
  const std::filesystem::path& path() const;

  // Every readable row of the table as one JSON object (unreadable rows are left out).
  [[nodiscard]] error::Result<Json> all_values(Table table) const;
  [[nodiscard]] error::Result<Json> all_state_values() const { return all_values(Table::state); }

  [[nodiscard]] error::Result<std::optional<Json>> get_value(Table table, std::string_view key) const;
  [[nodiscard]] error::Result<void> set_value(std::string_view key, const Json& value) const;
  [[nodiscard]] error::Result<void> set_state_value(std::string_view key, const Json& value) const {
    return set_value(key, value);
  }
  [[nodiscard]] error::Result<void> set_state_value(std::string_view key, bool value) const {
    return set_value(key, Json(value));
  }
  // A string literal would otherwise silently pick the boolean overload.
  error::Result<void> set_state_value(std::string_view key, const char* value) const = delete;
  [[nodiscard]] error::Result<void> unset_value(Table table, std::string_view key) const;
  // Stores flag || previous as a JSON boolean and returns the previous boolean (false when absent or
  // not a boolean), atomically against every other connection.
  [[nodiscard]] error::Result<bool> atomic_bool_or(std::string_view key, bool flag) const;
  [[nodiscard]] error::Result<std::optional<std::string>> get_auth_value(std::string_view key) const;
  [[nodiscard]] error::Result<void> set_auth_value(std::string_view key, std::string_view value) const;

 private:
  struct Inner;
  explicit Db(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<Inner> inner_;
};

// Db::open followed by Db::migrate; a failure of either becomes a DbOpenError with its text.
base::Result<Db, error::DbOpenError> load_database();
base::Result<Db, error::DbOpenError> load_database(const std::filesystem::path& path, PoolConfig config = {});

// The process-wide database, opened and migrated on first use; a failure is kept for the life of
// the process and never retried.
const base::Result<Db, error::DbOpenError>& DATABASE();
// DATABASE as a store result: the handle, or the DbOpenError variant with the remembered text.
[[nodiscard]] error::Result<Db> database();

}  // namespace yeb_settings::sqlite
