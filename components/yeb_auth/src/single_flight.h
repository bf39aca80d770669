#pragma once
// One refresh at a time per stored key, and a refresh no caller can cut short: the work runs as a
// task of its own that holds the key's lock until it has saved (or deleted) what it got, while the
// caller only waits for its answer. A caller that goes away leaves the work running, so a token the
// service has already rotated is never lost half-way; a caller that comes meanwhile waits for the
// lock and then finds the new token stored.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/async/mutex.h"
#include "base/async/oneshot.h"
#include "base/async/runtime.h"

namespace yeb_auth::single_flight {

inline base::AsyncMutex& lock_of(const std::string& key) {
  static std::mutex mu;
  // A few fixed keys: entries are never dropped.
  static std::map<std::string, std::unique_ptr<base::AsyncMutex>> locks;
  std::lock_guard lk(mu);
  auto& slot = locks[key];
  if (!slot) slot = std::make_unique<base::AsyncMutex>();
  return *slot;
}

template <class T>
base::Task<void> run_holding(base::AsyncMutex::Guard guard, std::function<base::Task<T>()> work,
                             base::oneshot::Sender<T> answer) {
  auto task = work();
  T value = co_await std::move(task);
  guard.unlock();
  (void)answer.send(std::move(value));
}

// `work` under the key's lock, shielded from the caller's cancellation. `lost` answers when the
// work ended without a value (it threw).
template <class T>
base::Task<T> run(std::string key, std::function<base::Task<T>()> work, T lost) {
  auto locking = lock_of(key).lock();
  auto guard = co_await std::move(locking);
  auto [tx, rx] = base::oneshot::channel<T>();
  auto ex = co_await boost::asio::this_coro::executor;
  base::spawn(ex, run_holding<T>(std::move(guard), std::move(work), std::move(tx)));
  auto receiving = rx.recv();
  auto got = co_await std::move(receiving);
  if (!got) co_return lost;
  co_return std::move(*got);
}

}  // namespace yeb_auth::single_flight
