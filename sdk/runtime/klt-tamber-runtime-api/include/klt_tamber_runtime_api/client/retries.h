/*
 * Defines the answers a retry policy can give and the interface it gives them through. An
 * AttemptDecision says to go ahead, to go ahead after a wait, or to stop; a RetryStrategy has one
 * question for the initial request and another for a retry, which also receives the context of the
 * call. RequestAttempts carries the attempt number in the config.
 */
#pragma once
// The retry strategy: whether an attempt is made, now or after a delay.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime_api::client::runtime_components {
// Only declared, because runtime_components.h includes this header and including it back would
// form a circle.
class RuntimeComponents;
}

namespace klt_tamber_runtime_api::client::retries {

using base::BoxError;
using klt_tamber_types::config_bag::ConfigBag;

class AttemptDecision {
 public:
  static AttemptDecision proceed() { return AttemptDecision(std::nullopt, false); }
  static AttemptDecision decline() { return AttemptDecision(std::nullopt, true); }
  static AttemptDecision proceed_after_delay(base::Duration d) { return AttemptDecision(d, false); }
  // False for both ways of going ahead, so look at delay() as well or a requested wait is lost.
  bool is_decline() const { return stop_; }
  const std::optional<base::Duration>& delay() const { return delay_; }
  void debug_fmt(base::Formatter& f) const {
    if (stop_) {
      f.write("Decline");
    } else if (delay_) {
      f.debug_tuple("ProceedAfterDelay").field(*delay_).finish();
    } else {
      f.write("Proceed");
    }
  }

 private:
  // Private, so the three functions above remain the way in and a decline cannot carry a delay.
  AttemptDecision(std::optional<base::Duration> d, bool stop) : delay_(d), stop_(stop) {}
  std::optional<base::Duration> delay_;
  bool stop_;
};

class RetryStrategy {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedRetryStrategy";
  virtual ~RetryStrategy() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // An error in the Result means that no decision was reached, which is different from a
  // successful answer that declines.
  virtual base::Result<AttemptDecision, BoxError> should_attempt_initial_request(
      const runtime_components::RuntimeComponents& components, const ConfigBag& bag) const = 0;
  virtual base::Result<AttemptDecision, BoxError> should_attempt_retry(
      const interceptors::context::InterceptorContext& ctx,
      const runtime_components::RuntimeComponents& components, const ConfigBag& bag) const = 0;
};
using SharedRetryStrategy = shared::Shared<RetryStrategy>;

// The number of the attempt that is running or has just run, from 1; the orchestrator stores it in
// the call's own layer before every attempt.
struct RequestAttempts {
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime_api::client::retries::RequestAttempts";
  // Zero lies outside the numbering, so a default value stands for no attempt yet.
  uint32_t attempts = 0;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("RequestAttempts").field("attempts", attempts).finish();
  }
};

}  // namespace klt_tamber_runtime_api::client::retries
