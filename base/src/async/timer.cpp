/*
 * Sleeps and a periodic schedule built on steady-clock timers, and the test that tells a cancelled
 * wait from other failures. A cancelled wait throws operation_aborted through use_awaitable.
 */
#include "base/async/timer.h"

#include <boost/asio/use_awaitable.hpp>
#include <system_error>

namespace base {

namespace asio = boost::asio;

Task<void> sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d.to_chrono());
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(const Executor& ex, Duration period)
    : timer_(ex), period_(period), next_(std::chrono::steady_clock::now()) {
  if (period.is_zero()) base::fatal("Interval: period must not be zero");
}

// Without a reset, the first tick completes at once, since the constructor sets next_ to the
// current time.
Task<void> Interval::tick() {
  timer_.expires_at(next_);
  co_await timer_.async_wait(asio::use_awaitable);
  const auto now = std::chrono::steady_clock::now();
  const auto period = period_.to_chrono();
  const auto due = next_;
  next_ = due + period;
  if (next_ <= now) {
    // Skip what was missed: the next point of the schedule after now.
    next_ = due + period * ((now - due) / period + 1);
  }
}

void Interval::reset() { next_ = std::chrono::steady_clock::now() + period_.to_chrono(); }

namespace async_detail {

bool is_operation_aborted(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace async_detail

}  // namespace base
