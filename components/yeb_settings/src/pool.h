#pragma once
// The connection pool behind Db: kept filled to its size by a background thread that also drops
// connections past their lifetime or idle time; a connection is health-checked when handed out.

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "yeb_settings/error.h"
#include "yeb_settings/sqlite.h"

namespace yeb_settings::sqlite {

class PoolCore {
 public:
  using Clock = std::chrono::steady_clock;

  PoolCore(std::filesystem::path path, PoolConfig config) : path_(std::move(path)), config_(config) {}

  // Runs the refill loop until shutdown; the pool's owner runs it on a thread of its own.
  void run();
  void shutdown();
  // Waits until the pool is full or the connection time-out passes.
  error::Result<void> wait_filled();
  error::Result<PooledConnection> checkout(const std::shared_ptr<PoolCore>& self);
  void give_back(sqlite3* db, Clock::time_point created);

  const std::filesystem::path& path() const { return path_; }
  const PoolConfig& config() const { return config_; }

 private:
  struct Idle {
    sqlite3* db;
    Clock::time_point created;
    Clock::time_point returned;
  };
  error::Result<sqlite3*> open_connection();
  bool expired(const Idle& c, Clock::time_point now) const;
  void drop(sqlite3* db);  // closes one connection that counted towards open_

  std::filesystem::path path_;
  PoolConfig config_;
  std::mutex mu_;
  std::condition_variable available_;
  std::condition_variable refill_;
  std::deque<Idle> idle_;
  std::size_t open_ = 0;   // idle + checked out + being opened
  std::size_t ready_ = 0;  // idle + checked out
  bool shutdown_ = false;
  std::optional<std::string> last_error_;
};

}  // namespace yeb_settings::sqlite
