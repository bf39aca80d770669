#pragma once
// The one time-out combinator of the client runtime: a value task raced against a sleep.
//
// The value wins a tie: when the value is ready, it is the result even if the limit has passed
// meanwhile. The sleep's deadline was fixed when the sleep was made. When the sleep completes first
// the value task is cancelled and unwinds; when the caller is cancelled both are, and the
// cancellation passes on: nothing is recorded as a time-out.

#include <string>

#include "base/async/runtime.h"
#include "base/async/timer.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_async/sleep.h"

namespace klt_tamber_async::future::timeout {

// The time limit passed first.
class TimedOutError final : public base::Error {
 public:
  std::string display() const override { return "timed out"; }
  void debug_fmt(base::Formatter& f) const override { f.write("TimedOutError"); }
};

namespace detail {
inline base::Task<void> run_sleep(rt::sleep::Sleep sleep) { co_await sleep.wait(); }
}  // namespace detail

template <class T>
base::Task<base::Result<T, TimedOutError>> timeout(base::Task<T> value, rt::sleep::Sleep sleep) {
  auto raced = co_await base::race(std::move(value), detail::run_sleep(std::move(sleep)));
  if (raced.first) {
    if constexpr (std::is_void_v<T>) {
      co_return base::Result<void, TimedOutError>();
    } else {
      co_return base::Result<T, TimedOutError>(std::in_place, std::move(*raced.first));
    }
  }
  co_return base::err(TimedOutError{});
}

}  // namespace klt_tamber_async::future::timeout
