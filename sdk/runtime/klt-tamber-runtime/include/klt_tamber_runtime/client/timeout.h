#pragma once
// The time-out settings of one operation or attempt future, and the wrapper that enforces them.

#include <optional>
#include <string>
#include <utility>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/timeout.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::timeout {

enum class TimeoutKind { Operation, OperationAttempt };
inline void debug_fmt(base::Formatter& f, TimeoutKind k) {
  f.write(k == TimeoutKind::Operation ? "Operation" : "OperationAttempt");
}

struct MaybeTimeoutConfig {
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl;
  std::optional<base::Duration> timeout;
  TimeoutKind timeout_kind = TimeoutKind::Operation;

  // The bag's time-out for `kind`, applied only with a sleep implementation to enforce it. Without
  // a TimeoutConfig nothing is taken, not even the sleep implementation.
  static MaybeTimeoutConfig from(
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
      const klt_tamber_types::config_bag::ConfigBag& bag, TimeoutKind kind);

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("MaybeTimeoutConfig")
        .field("sleep_impl", sleep_impl)
        .field("timeout", timeout)
        .field("timeout_kind", timeout_kind)
        .finish();
  }
};

// "operation timeout (all attempts including retries) occurred after 5s"
class MaybeTimeoutError final : public base::Error {
 public:
  MaybeTimeoutError(TimeoutKind kind, base::Duration duration) : kind_(kind), duration_(duration) {}
  TimeoutKind kind() const { return kind_; }
  base::Duration duration() const { return duration_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("MaybeTimeoutError").field("kind", kind_).field("duration", duration_).finish();
  }

 private:
  TimeoutKind kind_;
  base::Duration duration_;
};

using SdkError = klt_tamber_runtime_api::client::interceptors::context::SdkError;

namespace detail {
template <class T>
base::Task<base::Result<T, SdkError>> timed(base::Task<base::Result<T, SdkError>> inner,
                                            klt_tamber_async::rt::sleep::Sleep sleep, TimeoutKind kind,
                                            base::Duration duration) {
  auto raced = co_await klt_tamber_async::future::timeout::timeout(std::move(inner), std::move(sleep));
  if (raced) co_return std::move(*raced);
  co_return base::err(SdkError::timeout_error(base::BoxError(MaybeTimeoutError(kind, duration))));
}
}  // namespace detail

// Without both a sleep implementation and a duration the task runs alone and no timer is made.
// Otherwise the sleep is taken now, so the limit counts from the wrapping, and the task races it:
// the task's result wins a tie; when the sleep wins, the task is cancelled where it stands and the
// result is a TimeoutError around a MaybeTimeoutError.
template <class T>
base::Task<base::Result<T, SdkError>> maybe_timeout(base::Task<base::Result<T, SdkError>> inner,
                                                    MaybeTimeoutConfig config) {
  if (!config.sleep_impl || !config.timeout) return inner;
  auto sleep = (*config.sleep_impl)->sleep(*config.timeout);
  return detail::timed(std::move(inner), std::move(sleep), config.timeout_kind, *config.timeout);
}

}  // namespace klt_tamber_runtime::client::timeout
