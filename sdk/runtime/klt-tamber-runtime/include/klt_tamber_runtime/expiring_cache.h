#pragma once
// One cached value with an expiry, loaded on demand by at most one caller at a time. Copies share
// the value. A value stops being served `buffer_time` before its expiry.
//
// The cell is only ever filled by the holder of the load permit, and only while it is empty, so a
// plain lock around the cell (held for reads and writes, never across a wait) keeps an emptying
// from racing a load: while a load runs there is nothing to empty.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/async/mutex.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/log.h"
#include "base/result.h"
#include "base/time.h"

namespace klt_tamber_runtime::expiring_cache {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::expiring_cache";

// Expired exactly when now >= expiry - buffer_time; an expiry too early to subtract from is expired.
inline bool is_expired(base::SystemTime expiry, base::Duration buffer_time, base::SystemTime now) {
  auto cutoff = expiry.checked_sub(buffer_time);
  return !cutoff || now >= *cutoff;
}

template <class T, class E>
class ExpiringCache {
 public:
  using Loaded = std::pair<T, base::SystemTime>;
  using Loader = std::function<base::Task<base::Result<Loaded, E>>()>;

  explicit ExpiringCache(base::Duration buffer_time)
      : buffer_time_(buffer_time), st_(std::make_shared<State>()) {}
  static ExpiringCache new_(base::Duration buffer_time) { return ExpiringCache(buffer_time); }

  base::Duration buffer_time() const { return buffer_time_; }

  // The value while it is fresh at `now`; an expired value is dropped. Never waits.
  std::optional<T> yield_or_clear_if_expired(base::SystemTime now) const {
    std::lock_guard lk(st_->mu);
    if (!st_->cell) return std::nullopt;
    const base::SystemTime expiry = st_->cell->second;
    if (!is_expired(expiry, buffer_time_, now)) return st_->cell->first;
    auto delta = now.duration_since(expiry);
    BASE_DEBUG(TARGET, "An item existed but it expired.", base::log::dbg("expiry", expiry),
               delta ? base::log::dbg("delta", *delta) : base::log::dbg("delta", delta.error()));
    st_->cell.reset();
    return std::nullopt;
  }

  // Drops the stored value (a peer refused it); a load under way still stores its own.
  void clear() const {
    std::lock_guard lk(st_->mu);
    st_->cell.reset();
  }

  // The stored value whatever its expiry, else the loader's. Callers that arrive during a load
  // wait for it; a failed load leaves the cell empty and lets the next waiter load in its turn.
  base::Task<base::Result<T, E>> get_or_load(Loader loader) const {
    std::shared_ptr<State> st = st_;
    if (auto v = st->value()) co_return std::move(*v);
    auto guard = co_await st->permit.lock();
    if (auto v = st->value()) co_return std::move(*v);
    auto task = loader();
    base::Result<Loaded, E> loaded = co_await std::move(task);
    if (!loaded) co_return base::err(std::move(loaded.error()));
    {
      std::lock_guard lk(st->mu);
      st->cell = *loaded;
    }
    co_return std::move(loaded->first);
  }

  void debug_fmt(base::Formatter& f) const {
    std::optional<Loaded> value;
    {
      std::lock_guard lk(st_->mu);
      value = st_->cell;
    }
    f.debug_struct("ExpiringCache")
        .field("buffer_time", buffer_time_)
        .field_with("value",
                    [&](base::Formatter& ff) {
                      if (!value) {
                        ff.write("None");
                        return;
                      }
                      ff.debug_tuple("Some").field(value->first).field(value->second).finish();
                    })
        .field_with("_phantom", [](base::Formatter& ff) { ff.write("PhantomData"); })
        .finish();
  }

 private:
  struct State {
    std::mutex mu;
    std::optional<Loaded> cell;
    base::AsyncMutex permit;
    std::optional<T> value() {
      std::lock_guard lk(mu);
      if (!cell) return std::nullopt;
      return cell->first;
    }
  };
  base::Duration buffer_time_;
  std::shared_ptr<State> st_;
};

}  // namespace klt_tamber_runtime::expiring_cache
