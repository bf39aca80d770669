/*
 * A lock for coroutines: a waiter suspends instead of blocking its thread, and once woken it
 * competes for the locked flag again in the loop of lock.
 */
#include "base/async/mutex.h"

namespace base {

void AsyncMutex::Guard::unlock() {
  if (!s_) return;
  std::vector<std::shared_ptr<async_detail::Waker>> ws;
  {
    std::lock_guard lk(s_->mu);
    s_->locked = false;
    ws = s_->waiters.notify();
  }
  async_detail::wake_all(std::move(ws));
  s_.reset();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  auto s = s_;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lk(s->mu);
      if (!s->locked) {
        s->locked = true;
        co_return Guard(s);
      }
      // Read under the same mutex as the flag, so an unlock before the wait begins shows up as a
      // changed version.
      seen = s->waiters.version;
    }
    co_await async_detail::wait_for_change(s, s->mu, s->waiters, seen);
  }
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lk(s_->mu);
  if (s_->locked) return std::nullopt;
  s_->locked = true;
  return Guard(s_);
}

}  // namespace base
