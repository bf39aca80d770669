/*
 * Keeps a set of SQLite connections open and lends them to callers. The loop in run() opens
 * connections into idle_ until max_size is reached, checkout takes them from there, and the
 * destructor of PooledConnection returns them through give_back. The counters, the idle list and
 * the shutdown flag are guarded by mu_, which is released while a connection is being opened.
 * Borrowers wait on available_ and the refill loop waits on refill_.
 */
#include "pool.h"

#include <algorithm>

#include "base/log.h"
#include "sqlite_util.h"

namespace yeb_settings::sqlite {
using error::Error;

// The opening time travels with the connection, so its lifetime keeps counting across loans.
PooledConnection::PooledConnection(std::shared_ptr<PoolCore> core, sqlite3* db,
                                   std::chrono::steady_clock::time_point created)
    : core_(std::move(core)), db_(db), created_(created) {}

// Clearing the source's db_ keeps its destructor from giving the same connection back twice.
PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : core_(std::move(o.core_)), db_(std::exchange(o.db_, nullptr)), created_(o.created_) {}

PooledConnection::~PooledConnection() {
  if (core_ && db_) core_->give_back(db_, created_);
}

error::Result<sqlite3*> PoolCore::open_connection() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The message is read from the handle before it is closed; a failed open can still leave a
    // handle that needs closing.
    Error e(detail::sqlite_failure(db, rc));
    sqlite3_close_v2(db);
    return base::err(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return db;
}

bool PoolCore::expired(const Idle& c, Clock::time_point now) const {
  return now - c.created >= config_.max_lifetime || now - c.returned >= config_.idle_timeout;
}

// Call without holding mu_, which is taken here. Lowering open_ makes room for run() to open a
// replacement.
void PoolCore::drop(sqlite3* db) {
  sqlite3_close_v2(db);
  std::lock_guard lk(mu_);
  --open_;
  --ready_;
  refill_.notify_all();
}

void PoolCore::run() {
  auto backoff = std::chrono::milliseconds(50);
  std::unique_lock lk(mu_);
  while (!shutdown_) {
    // Expired idle connections are closed here, so the pool refills behind them.
    auto now = Clock::now();
    std::vector<sqlite3*> stale;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        stale.push_back(it->db);
        it = idle_.erase(it);
        --open_;
        --ready_;
      } else {
        ++it;
      }
    }
    if (!stale.empty()) {
      lk.unlock();
      for (auto* db : stale) sqlite3_close_v2(db);
      lk.lock();
      // The lock was released, so the shutdown flag and the idle list are looked at afresh.
      continue;
    }
    if (open_ >= config_.max_size) {
      // The one-second limit lets idle connections be checked for expiry even when nobody signals.
      refill_.wait_for(lk, std::chrono::seconds(1));
      continue;
    }
    ++open_;
    lk.unlock();
    auto db = open_connection();
    lk.lock();
    if (db) {
      backoff = std::chrono::milliseconds(50);
      auto t = Clock::now();
      idle_.push_back(Idle{*db, t, t});
      ++ready_;
      available_.notify_all();
      continue;
    }
    --open_;
    last_error_ = db.error().display();
    BASE_ERROR("yeb_settings::sqlite", "Failed to open a database connection",
               base::log::disp("err", db.error()));
    // Failed opens are retried after 50, 100, 200 ms and so on up to 2000 ms. The predicate lets
    // only shutdown cut the wait short.
    refill_.wait_for(lk, backoff, [&] { return shutdown_; });
    backoff = std::min(backoff * 2, std::chrono::milliseconds(2000));
  }
  for (auto& c : idle_) sqlite3_close_v2(c.db);
  open_ -= idle_.size();
  ready_ -= idle_.size();
  idle_.clear();
  available_.notify_all();
}

void PoolCore::shutdown() {
  std::lock_guard lk(mu_);
  shutdown_ = true;
  refill_.notify_all();
  available_.notify_all();
}

error::Result<void> PoolCore::wait_filled() {
  std::unique_lock lk(mu_);
  // ready_ includes connections on loan, so borrowing one does not make the pool look unfilled.
  if (available_.wait_for(lk, config_.connection_timeout,
                          [&] { return ready_ >= config_.max_size || shutdown_; }) &&
      !shutdown_) {
    return {};
  }
  return base::err(Error(error::PoolTimeout{last_error_}));
}

error::Result<PooledConnection> PoolCore::checkout(const std::shared_ptr<PoolCore>& self) {
  auto deadline = Clock::now() + config_.connection_timeout;
  std::unique_lock lk(mu_);
  for (;;) {
    if (!available_.wait_until(lk, deadline, [&] { return !idle_.empty() || shutdown_; }) || shutdown_) {
      return base::err(Error(error::PoolTimeout{last_error_}));
    }
    // The most recently returned connection goes out first, leaving the others to reach their idle
    // time-out.
    Idle c = idle_.back();
    idle_.pop_back();
    bool stale = expired(c, Clock::now());
    lk.unlock();
    // The health check: an empty batch.
    if (!stale && sqlite3_exec(c.db, "", nullptr, nullptr, nullptr) == SQLITE_OK) {
      return PooledConnection(self, c.db, c.created);
    }
    drop(c.db);
    lk.lock();
  }
}

void PoolCore::give_back(sqlite3* db, Clock::time_point created) {
  std::unique_lock lk(mu_);
  // After shutdown the refill loop no longer empties idle_, so a late return is closed here.
  if (shutdown_) {
    --open_;
    --ready_;
    lk.unlock();
    sqlite3_close_v2(db);
    return;
  }
  idle_.push_back(Idle{db, created, Clock::now()});
  available_.notify_one();
}

}  // namespace yeb_settings::sqlite
