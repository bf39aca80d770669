#pragma once
// Client-side pacing for the adaptive retry mode. It measures how fast a partition sends and, from
// the first throttling error on, holds the send rate to a cubic curve that cuts to 70 % on each
// throttle and grows back while requests succeed. Times are seconds since the Unix epoch; the
// limiter reads no clock itself.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/debug.h"
#include "base/time.h"

namespace klt_tamber_runtime::client::retries::client_rate_limiter {

enum class RequestReason { FirstAttempt, Retry, ThrottledRetry };
using SendKind = RequestReason;

// Permission to send now (no delay), or how long to wait first.
struct RateLimiterDecision {
  std::optional<base::Duration> delay;
  bool granted() const { return !delay.has_value(); }
};

struct Inner {
  double fill_rate = 0;
  double max_capacity = 0;
  double current_capacity = 0;
  std::optional<double> last_timestamp;
  bool enabled = false;
  double measured_tx_rate = 0;
  double last_tx_rate_bucket = 0;
  uint64_t request_count = 0;
  double last_max_rate = 0;
  double time_of_last_throttle = 0;

  void refill(double seconds_since_unix_epoch);
  void debug_fmt(base::Formatter& f) const;
};

class ClientRateLimiter {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::retries::client_rate_limiter::ClientRateLimiter";

  // A limiter for a partition first used at `seconds_since_unix_epoch`: measuring only.
  explicit ClientRateLimiter(double seconds_since_unix_epoch);

  RateLimiterDecision acquire_permission_to_send_a_request(double seconds_since_unix_epoch,
                                                           RequestReason kind) const;
  void update_rate_limiter(double seconds_since_unix_epoch, bool throttled) const;

  // A copy of the state, for inspection.
  Inner snapshot() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  friend class ClientRateLimiterBuilder;
  explicit ClientRateLimiter(Inner inner);
  struct State {
    explicit State(Inner i) : inner(i) {}
    mutable std::mutex mu;
    Inner inner;
  };
  std::shared_ptr<State> inner_;
};

class ClientRateLimiterBuilder {
 public:
#define KLT_RATE_LIMITER_FIELD(name, type) \
  ClientRateLimiterBuilder& name(type v) { \
    name##_ = v;                           \
    return *this;                          \
  }
  KLT_RATE_LIMITER_FIELD(fill_rate, double)
  KLT_RATE_LIMITER_FIELD(max_capacity, double)
  KLT_RATE_LIMITER_FIELD(current_capacity, double)
  KLT_RATE_LIMITER_FIELD(last_timestamp, double)
  KLT_RATE_LIMITER_FIELD(enabled, bool)
  KLT_RATE_LIMITER_FIELD(measured_tx_rate, double)
  KLT_RATE_LIMITER_FIELD(last_tx_rate_bucket, double)
  KLT_RATE_LIMITER_FIELD(request_count, uint64_t)
  KLT_RATE_LIMITER_FIELD(last_max_rate, double)
  KLT_RATE_LIMITER_FIELD(time_of_last_throttle, double)
#undef KLT_RATE_LIMITER_FIELD

  ClientRateLimiter build() const;

 private:
  std::optional<double> fill_rate_;
  std::optional<double> max_capacity_;
  std::optional<double> current_capacity_;
  std::optional<double> last_timestamp_;
  std::optional<bool> enabled_;
  std::optional<double> measured_tx_rate_;
  std::optional<double> last_tx_rate_bucket_;
  std::optional<uint64_t> request_count_;
  std::optional<double> last_max_rate_;
  std::optional<double> time_of_last_throttle_;
};

}  // namespace klt_tamber_runtime::client::retries::client_rate_limiter
