#pragma once
// The runtime's abstract sleep. Time-outs, retry back-off and cache expiry reach timers only through
// it, so another timer (a manual clock in tests) can be put in wherever one is configured.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_types/shared.h"

namespace klt_tamber_async::rt::sleep {

// One wait whose deadline was fixed when the sleep was made (by AsyncSleep::sleep), not when it is
// first awaited, so a time limit counts from the moment it starts to run.
class Sleep {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual base::Task<void> wait() = 0;
    // Takes `done` and runs it on `ex` once the deadline has passed, with no task of its own;
    // dropping this object first cancels the wait without an exception. Leaves `done` and answers
    // false where the sleep can only be awaited.
    virtual bool call_when_done(const base::Executor& ex, std::function<void()>& done);
  };
  explicit Sleep(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Completes once the deadline has passed; throws operation_aborted when the waiting task is
  // cancelled first.
  base::Task<void> wait() { return impl_->wait(); }

  // Runs `done` once the deadline has passed, on `ex` where the sleep allows. Dropping the sleep
  // first cancels the wait, though a `done` already due may still run. A waiting task is
  // spawned only for a sleep that can only be awaited. Called at most once, in place of wait().
  void on_done(const base::Executor& ex, std::function<void()> done);

 private:
  std::unique_ptr<Impl> impl_;
  std::optional<base::JoinSet<void>> waiting_;  // the task that awaits a sleep of the other kind
};

class AsyncSleep {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedAsyncSleep";
  virtual ~AsyncSleep() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual Sleep sleep(base::Duration d) const = 0;
};
using SharedAsyncSleep = klt_tamber_types::shared::Shared<AsyncSleep>;

// The async runtime's timer. Needs a running runtime.
class TokioSleep final : public AsyncSleep {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("TokioSleep"); }
  Sleep sleep(base::Duration d) const override;
};

// Always present: the runtime's timer.
std::optional<SharedAsyncSleep> default_async_sleep();

}  // namespace klt_tamber_async::rt::sleep
