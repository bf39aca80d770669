#pragma once
// The retry settings of a client, as read through the call's bag.

#include <cstdint>
#include <string_view>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_types/retry.h"

namespace klt_tamber_types::retry {

class RetryConfig {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_types::retry::RetryConfig";

  // Standard mode, 3 attempts, backoff from 1 s up to 20 s.
  static RetryConfig standard() { return RetryConfig(); }

  RetryMode mode() const { return mode_; }
  uint32_t max_attempts() const { return max_attempts_; }
  base::Duration initial_backoff() const { return initial_backoff_; }
  base::Duration max_backoff() const { return max_backoff_; }
  ReconnectMode reconnect_mode() const { return reconnect_mode_; }
  bool use_static_exponential_base() const { return use_static_exponential_base_; }

  RetryConfig& with_retry_mode(RetryMode m) {
    mode_ = m;
    return *this;
  }
  RetryConfig& with_max_attempts(uint32_t n) {
    max_attempts_ = n;
    return *this;
  }
  RetryConfig& with_initial_backoff(base::Duration d) {
    initial_backoff_ = d;
    return *this;
  }
  RetryConfig& with_max_backoff(base::Duration d) {
    max_backoff_ = d;
    return *this;
  }
  RetryConfig& with_reconnect_mode(ReconnectMode m) {
    reconnect_mode_ = m;
    return *this;
  }
  // Makes the backoff's random factor 1, for reproducible delays.
  RetryConfig& with_use_static_exponential_base(bool on) {
    use_static_exponential_base_ = on;
    return *this;
  }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("RetryConfig")
        .field("mode", mode_)
        .field("max_attempts", max_attempts_)
        .field("initial_backoff", initial_backoff_)
        .field("max_backoff", max_backoff_)
        .field("reconnect_mode", reconnect_mode_)
        .field("use_static_exponential_base", use_static_exponential_base_)
        .finish();
  }

 private:
  RetryConfig() = default;
  RetryMode mode_ = RetryMode::Standard;
  uint32_t max_attempts_ = 3;
  base::Duration initial_backoff_ = base::Duration::from_secs(1);
  base::Duration max_backoff_ = base::Duration::from_secs(20);
  ReconnectMode reconnect_mode_ = ReconnectMode::ReconnectOnTransientError;
  bool use_static_exponential_base_ = false;
};

}  // namespace klt_tamber_types::retry
