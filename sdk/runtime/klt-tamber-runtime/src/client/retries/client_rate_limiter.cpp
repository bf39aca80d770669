/*
 * Slows a client down after the service throttles it, using a token bucket whose refill rate
 * adapts to the results. update_rate_limiter measures the request rate and sets a new fill rate
 * from each reported result, while acquire_permission_to_send_a_request charges tokens and says
 * how long to wait. Both work on one state behind a mutex, and callers pass in the time as seconds
 * on a common clock.
 */
#include "klt_tamber_runtime/client/retries/client_rate_limiter.h"

#include <cmath>
#include <limits>

#include "base/log.h"

namespace klt_tamber_runtime::client::retries::client_rate_limiter {

namespace {
constexpr std::string_view TARGET = "klt_tamber_runtime::client::retries::client_rate_limiter";

// Floors for the refill rate and the bucket size: however hard the throttling, the client still
// earns half a token per second and can save up one token, the price of a first attempt.
constexpr double MIN_FILL_RATE = 0.5;
constexpr double MIN_CAPACITY = 1.0;
constexpr double SMOOTH = 0.8;
constexpr double MINIMUM_THROTTLE_RATE = 1.0 - SMOOTH;  // weight of the old measurement
constexpr double BETA = 0.7;                            // decrease factor on a throttle
constexpr double SCALE_CONSTANT = 0.4;
constexpr double INITIAL_MEASURED_TX_RATE = 0.5;

// A retry drains as many tokens as five first attempts, and a throttled retry as many as ten.
double cost(RequestReason kind) {
  switch (kind) {
    case RequestReason::FirstAttempt:
      return 1.0;
    case RequestReason::Retry:
      return 5.0;
    case RequestReason::ThrottledRetry:
      return 10.0;
  }
  return 1.0;
}

}  // namespace

void Inner::refill(double t) {
  // The first call only records the time, as there is no interval to credit yet. Later, 2 seconds
  // at a fill rate of 1.5 add 3 tokens, up to max_capacity.
  if (last_timestamp) {
    const double fill_amount = (t - *last_timestamp) * fill_rate;
    const double sum = current_capacity + fill_amount;
    // fmin/fmax take the other operand when one is NaN, which the rate arithmetic relies on.
    current_capacity = std::fmin(max_capacity, sum);
    BASE_DEBUG(TARGET, "refilling client rate limiter tokens", base::log::f("fill_amount", fill_amount),
               base::log::f("self.current_capacity", current_capacity),
               base::log::f("self.max_capacity", max_capacity));
  }
  last_timestamp = t;
}

void Inner::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Inner")
      .field("fill_rate", fill_rate)
      .field("max_capacity", max_capacity)
      .field("current_capacity", current_capacity)
      .field("last_timestamp", last_timestamp)
      .field("enabled", enabled)
      .field("measured_tx_rate", measured_tx_rate)
      .field("last_tx_rate_bucket", last_tx_rate_bucket)
      .field("request_count", request_count)
      .field("last_max_rate", last_max_rate)
      .field("time_of_last_throttle", time_of_last_throttle)
      .finish();
}

ClientRateLimiter::ClientRateLimiter(Inner inner) : inner_(std::make_shared<State>(inner)) {}

ClientRateLimiter::ClientRateLimiter(double t)
    : ClientRateLimiter(ClientRateLimiterBuilder()
                            .measured_tx_rate(INITIAL_MEASURED_TX_RATE)
                            .last_tx_rate_bucket(std::floor(t))
                            .time_of_last_throttle(t)
                            .build()) {}

RateLimiterDecision ClientRateLimiter::acquire_permission_to_send_a_request(double t,
                                                                            RequestReason kind) const {
  std::lock_guard lock(inner_->mu);
  Inner& it = inner_->inner;
  // Until a throttle or the builder enables the limiter, requests pass without delay and without
  // charge.
  if (!it.enabled) return RateLimiterDecision{};
  const double amount = cost(kind);
  it.refill(t);
  RateLimiterDecision decision;
  if (amount > it.current_capacity) {
    const double sleep_time = (amount - it.current_capacity) / it.fill_rate;
    BASE_DEBUG(TARGET, "client rate limiter delayed a request", base::log::f("amount", amount),
               base::log::f("it.current_capacity", it.current_capacity),
               base::log::f("it.fill_rate", it.fill_rate), base::log::f("sleep_time", sleep_time));
    // fill_rate never drops below 0.5 once updated, so the delay is finite; a limiter built by hand
    // with no rate waits as long as a duration can say.
    decision.delay = base::Duration::try_from_secs_f64(sleep_time).value_or(base::Duration::max());
  }
  // The charge is taken even when the caller must wait, so capacity may go negative and later
  // callers queue behind this debt. With 1 token, a cost of 5 and a rate of 2, the delay is 2
  // seconds and -4 remains; a first attempt right after that waits (1 + 4) / 2 = 2.5 seconds.
  it.current_capacity -= amount;
  return decision;
}

void ClientRateLimiter::update_rate_limiter(double t, bool throttled) const {
  std::lock_guard lock(inner_->mu);
  Inner& it = inner_->inner;

  it.request_count += 1;
  // Time is cut into half-second buckets: t = 10.7 falls into bucket 10.5. The rate is measured
  // again only when a new bucket starts.
  const double bucket = std::floor(t * 2.0) * 0.5;
  if (bucket > it.last_tx_rate_bucket) {
    // With 4 requests counted since bucket 10.0, bucket 10.5 gives 4 / 0.5 = 8 per second.
    // Smoothing against an old rate of 3 then yields 8 * 0.8 + 3 * 0.2 = 7.
    const double bucket_rate = static_cast<double>(it.request_count) / (bucket - it.last_tx_rate_bucket);
    it.measured_tx_rate = bucket_rate * SMOOTH + it.measured_tx_rate * MINIMUM_THROTTLE_RATE;
    it.request_count = 0;
    it.last_tx_rate_bucket = bucket;
  }

  double target_rate;
  if (throttled) {
    // While the limiter is off, fill_rate has not held back any request, so only the measured rate
    // counts. Once on, the lower of the two is cut: measured 10 and fill rate 8 give 8 * 0.7 =
    // 5.6.
    const double throttle_base =
        it.enabled ? std::fmin(it.measured_tx_rate, it.fill_rate) : it.measured_tx_rate;
    it.last_max_rate = throttle_base;
    it.time_of_last_throttle = t;
    if (!it.enabled) BASE_DEBUG(TARGET, "client rate limiting has been enabled");
    target_rate = throttle_base * BETA;
    it.enabled = true;
  } else {
    // The cubic curve starts at 0.7 of the old maximum, flattens out near it and then climbs
    // faster. For last_max_rate 10 the recovery time is the cube root of 7.5, about 1.96 seconds:
    // right after the throttle the target is 10 - 3 = 7, and after 1.96 seconds it is 10 again.
    const double recovery_time = std::pow((it.last_max_rate * (1.0 - BETA)) / SCALE_CONSTANT, 1.0 / 3.0);
    const double d = t - it.time_of_last_throttle - recovery_time;
    target_rate = SCALE_CONSTANT * ((d * d) * d) + it.last_max_rate;
  }

  // Growth is tied to real traffic, so an idle client cannot build up a huge allowance while the
  // curve climbs.
  const double capped_rate = std::fmin(target_rate, 2.0 * it.measured_tx_rate);
  // This must come before fill_rate changes, so that the time already passed is credited at the
  // old rate.
  it.refill(t);
  it.fill_rate = std::fmax(capped_rate, MIN_FILL_RATE);
  it.max_capacity = std::fmax(capped_rate, MIN_CAPACITY);
  BASE_DEBUG(TARGET, "client rate limiter state has been updated", base::log::f("fill_rate", it.fill_rate),
             base::log::f("max_capacity", it.max_capacity),
             base::log::f("current_capacity", it.current_capacity),
             base::log::f("measured_tx_rate", it.measured_tx_rate));
  // The refill was capped by the old bucket size, so the tokens are trimmed again in case the
  // bucket has shrunk.
  it.current_capacity = std::fmin(it.current_capacity, it.max_capacity);
}

Inner ClientRateLimiter::snapshot() const {
  std::lock_guard lock(inner_->mu);
  return inner_->inner;
}

void ClientRateLimiter::debug_fmt(base::Formatter& f) const {
  std::lock_guard lock(inner_->mu);
  f.debug_struct("ClientRateLimiter").field("inner", inner_->inner).finish();
}

ClientRateLimiter ClientRateLimiterBuilder::build() const {
  // Unset values give a limiter that is off, empty and practically unbounded in size. Each build
  // creates fresh state that no earlier limiter shares.
  Inner i;
  i.fill_rate = fill_rate_.value_or(0.0);
  i.max_capacity = max_capacity_.value_or(std::numeric_limits<double>::max());
  i.current_capacity = current_capacity_.value_or(0.0);
  i.last_timestamp = last_timestamp_;
  i.enabled = enabled_.value_or(false);
  i.measured_tx_rate = measured_tx_rate_.value_or(0.0);
  i.last_tx_rate_bucket = last_tx_rate_bucket_.value_or(0.0);
  i.request_count = request_count_.value_or(0);
  i.last_max_rate = last_max_rate_.value_or(0.0);
  i.time_of_last_throttle = time_of_last_throttle_.value_or(0.0);
  return ClientRateLimiter(i);
}

}  // namespace klt_tamber_runtime::client::retries::client_rate_limiter
