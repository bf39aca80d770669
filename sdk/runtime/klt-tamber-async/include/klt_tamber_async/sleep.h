#pragma once
// The runtime's abstract sleep. Time-outs, retry back-off and cache expiry reach timers only through
// it, so another timer (a manual clock in tests) can be put in wherever one is configured.

#include <memory>
#include <optional>
#include <string_view>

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
  };
  explicit Sleep(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // Completes once the deadline has passed; throws operation_aborted when the waiting task is
  // cancelled first.
  base::Task<void> wait() { return impl_->wait(); }

 private:
  std::unique_ptr<Impl> impl_;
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
