/*
 * Bundles a time limit with the sleep that can enforce it and a kind saying whether the limit
 * covers a whole operation or a single attempt. The sleep and the limit are separate optionals and
 * nothing here ties them together, so a reader must check both.
 */
#pragma once
// The time-out settings of one operation or attempt future.

#include <optional>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_async/sleep.h"

namespace klt_tamber_runtime::client::timeout {

enum class TimeoutKind { Operation, OperationAttempt };
inline void debug_fmt(base::Formatter& f, TimeoutKind k) {
  f.write(k == TimeoutKind::Operation ? "Operation" : "OperationAttempt");
}

struct MaybeTimeoutConfig {
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl;
  std::optional<base::Duration> timeout;
  TimeoutKind timeout_kind = TimeoutKind::Operation;

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("MaybeTimeoutConfig")
        .field("sleep_impl", sleep_impl)
        .field("timeout", timeout)
        .field("timeout_kind", timeout_kind)
        .finish();
  }
};

}  // namespace klt_tamber_runtime::client::timeout
