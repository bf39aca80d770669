#pragma once
// A manual clock for tests that link klt-tamber-async (target torvo_test_manual_clock): its time source and
// sleep move only when the test advances the clock, so tests of time-outs and back-off wait on conditions,
// never on real time.

#include <memory>
#include <mutex>
#include <vector>

#include "base/async/detail/waker.h"
#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"

namespace torvo_test_harness {

class ManualClock {
 public:
  explicit ManualClock(base::SystemTime start = base::SystemTime::unix_epoch())
      : st_(std::make_shared<State>(start)) {}

  base::SystemTime now() const;
  // Moves time on and completes every sleep whose deadline is now reached.
  void advance(base::Duration d);
  // Sleeps being waited on and not yet due.
  size_t waiting() const;

  klt_tamber_async::time::SharedTimeSource time_source() const;
  klt_tamber_async::rt::sleep::SharedAsyncSleep async_sleep() const;

 private:
  struct Waiter {
    base::Duration deadline;
    std::shared_ptr<base::async_detail::Waker> waker;
  };
  struct State {
    explicit State(base::SystemTime s) : start(s) {}
    mutable std::mutex mu;
    base::SystemTime start;
    base::Duration elapsed;
    std::vector<Waiter> waiters;
  };
  static base::SystemTime now_of(const State& st);
  class Source;
  class Sleeper;
  class Wait;
  std::shared_ptr<State> st_;
};

}  // namespace torvo_test_harness
