/*
 * Decides whether and when a request is sent or retried. TokenBucketProvider puts the partition's
 * token bucket into the config bag before the retry loop; StandardRetryStrategy then gates the
 * first request and, after each attempt, classifies the result, updates the rate limiter, settles
 * tokens and picks a delay. Buckets and limiters are shared across the process by partition,
 * unless a partition brings its own. The strategy holds the permit of the latest retry until a
 * success returns it or the next retry replaces it.
 */
#include "klt_tamber_runtime/client/retries/strategy.h"

#include <cstdint>
#include <random>
#include <string>

#include "base/log.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_types/retry_config.h"

namespace klt_tamber_runtime::client::retries::strategy {

namespace {
constexpr std::string_view TARGET = "klt_tamber_runtime::client::retries::strategy";

using klt_tamber_runtime_api::client::retries::RequestAttempts;
using klt_tamber_runtime_api::client::retries::classifiers::RetryAction;
using klt_tamber_types::retry::ErrorKind;
using klt_tamber_types::retry::RetryConfig;
using klt_tamber_types::retry::RetryMode;

struct PartitionHash {
  size_t operator()(const RetryPartition& p) const { return p.hash(); }
};

// A process-wide map from partition to a shared handle, filled on first use.
template <class V>
class StaticPartitionMap {
 public:
  // Lookup and creation happen under one lock, so two threads asking for a new key get the same
  // entry. init runs while the lock is held and must not call back into this map.
  template <class Init>
  V get_or_init(const RetryPartition& key, Init init) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(key, init()).first;
    return it->second;
  }

 private:
  std::mutex mu_;
  std::unordered_map<RetryPartition, V, PartitionHash> map_;
};

// Never destroyed: buckets and limiters outlive every client, including those torn down at exit.
StaticPartitionMap<TokenBucket>& token_buckets() {
  static auto* map = new StaticPartitionMap<TokenBucket>();
  return *map;
}
StaticPartitionMap<ClientRateLimiter>& client_rate_limiters() {
  static auto* map = new StaticPartitionMap<ClientRateLimiter>();
  return *map;
}

// Uniform in [0, 1); jitter needs speed, not unpredictability.
double random_unit() {
  thread_local uint64_t state = [] {
    std::random_device rd;
    uint64_t s = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    // A zero state would stay zero through the shifts and xors below and return 0 forever, so it
    // is replaced by a nonzero constant.
    return s == 0 ? 0x853c49e6748fea9bull : s;
  }();
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  const uint64_t x = state * 0x2545F4914F6CDD1Dull;
  // Dropping 11 bits leaves 53, as many as a double holds exactly, so the largest result is 1 -
  // 2^-53 and rounding cannot produce 1.
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

base::BoxError missing(std::string_view what) { return base::BoxError(base::StringError(std::string(what))); }

std::optional<double> seconds_since_unix_epoch(const RuntimeComponents& components) {
  auto source = components.time_source();
  // An absent time source is reported as empty, not as 0, so that the adaptive limiter can be left
  // out altogether.
  if (!source) return std::nullopt;
  // A clock before the epoch reads as the epoch.
  auto since = (*source)->now().since_epoch();
  return since ? since->as_secs_f64() : 0.0;
}

// The limiter of the adaptive mode, or none in standard mode or without a time source.
base::Result<std::optional<ClientRateLimiter>, base::BoxError> adaptive_retry_rate_limiter(
    const RuntimeComponents& components, const ConfigBag& bag) {
  // The order of checks decides what is an error: a missing retry config always is, while a
  // missing partition matters only in adaptive mode with a time source.
  const RetryConfig* config = bag.load<RetryConfig>();
  if (config == nullptr) return base::err(missing("retry config is required"));
  if (config->mode() != RetryMode::Adaptive) return std::optional<ClientRateLimiter>();
  auto now = seconds_since_unix_epoch(components);
  if (!now) return std::optional<ClientRateLimiter>();
  const RetryPartition* partition = bag.load<RetryPartition>();
  if (partition == nullptr) return base::err(missing("set in default config"));
  if (const auto* own = partition->client_rate_limiter()) return std::optional<ClientRateLimiter>(*own);
  return std::optional<ClientRateLimiter>(client_rate_limiter_for(*partition, *now));
}

// Three sources are tried in order: a delay requested by the server, a delay from the rate
// limiter, then exponential backoff with jitter. The action must carry a reason, as it is
// dereferenced unchecked; should_attempt_retry ensures this by declining other actions first.
base::Duration calculate_backoff(const RuntimeComponents& components, const RetryConfig& config,
                                 const std::optional<ClientRateLimiter>& limiter, const RetryAction& action,
                                 uint32_t attempts) {
  const auto& reason = *action.reason();
  if (reason.retry_after) {
    // The server's wish is capped but gets no jitter: 60 seconds with a maximum of 20 becomes 20.
    // Returning here also leaves the rate limiter's tokens untouched.
    const base::Duration delay = std::min(*reason.retry_after, config.max_backoff());
    BASE_DEBUG(TARGET, "explicit request from server to delay " + base::debug(delay) + " before retrying");
    return delay;
  }
  if (limiter) {
    const auto kind = reason.kind == ErrorKind::ThrottlingError
                          ? client_rate_limiter::RequestReason::ThrottledRetry
                          : client_rate_limiter::RequestReason::Retry;
    auto decision = limiter->acquire_permission_to_send_a_request(
        seconds_since_unix_epoch(components).value_or(0.0), kind);
    // Without a delay the tokens have still been charged, and the exponential backoff below
    // applies.
    if (decision.delay) {
      const base::Duration delay = std::min(*decision.delay, config.max_backoff());
      BASE_DEBUG(TARGET, "rate limiter has requested a " + base::debug(delay) + " delay before retrying");
      return delay;
    }
  }
  // The random factor spreads out clients that failed at the same moment; the static base of 1
  // makes delays predictable.
  const double base = config.use_static_exponential_base() ? 1.0 : random_unit();
  // attempts counts from 1, so the first retry uses 2^0. With an initial backoff of 1 second,
  // attempts 3 gives k = 2 and 4 seconds, and a random factor of 0.5 makes that 2 seconds.
  const uint32_t k = attempts - 1;
  base::Duration backoff = config.max_backoff();
  // The bound keeps the shift well within 64 bits; a larger k simply keeps the maximum backoff.
  if (k < 32) {
    const double raw = static_cast<double>(uint64_t{1} << k) * config.initial_backoff().as_secs_f64();
    if (auto d = base::Duration::try_from_secs_f64(raw)) {
      backoff = std::min(*d, config.max_backoff());
    } else {
      BASE_WARN(TARGET, "falling back to " + base::debug(config.max_backoff()) +
                            " as `Duration` could not be created for exponential backoff: cannot convert "
                            "float seconds to Duration: value is either too big or NaN");
    }
  }
  // Jitter is applied after the cap, so even late retries are spread between zero and max_backoff
  // instead of all waiting the maximum.
  return base::Duration::try_from_secs_f64(backoff.as_secs_f64() * base).value_or(backoff);
}
}  // namespace

void RetryPartition::debug_fmt(base::Formatter& f) const {
  f.debug_struct("RetryPartition")
      .field_with("inner",
                  [&](base::Formatter& ff) {
                    if (custom_) {
                      ff.debug_struct("Custom")
                          .field("name", name_)
                          .field("token_bucket", custom_->token_bucket)
                          .field("client_rate_limiter", custom_->client_rate_limiter)
                          .finish();
                    } else {
                      ff.debug_tuple("Default").field(name_).finish();
                    }
                  })
      .finish();
}

TokenBucket token_bucket_for(const RetryPartition& partition) {
  // A bucket carried by the partition wins over the process-wide map and is never entered there.
  if (const auto* own = partition.token_bucket()) return *own;
  return token_buckets().get_or_init(partition, [] { return TokenBucket(); });
}

ClientRateLimiter client_rate_limiter_for(const RetryPartition& partition, double now) {
  if (const auto* own = partition.client_rate_limiter()) return *own;
  // The time only seeds a limiter that is created here; an existing entry keeps its own history
  // and ignores now.
  return client_rate_limiters().get_or_init(partition, [now] { return ClientRateLimiter(now); });
}

// The bucket is looked up through the member default_partition_, not the moved-from parameter, so
// that member must be declared before token_bucket_ in the class.
TokenBucketProvider::TokenBucketProvider(RetryPartition default_partition)
    : default_partition_(std::move(default_partition)), token_bucket_(token_bucket_for(default_partition_)) {}

void TokenBucketProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TokenBucketProvider")
      .field("default_partition", default_partition_)
      .field("token_bucket", token_bucket_)
      .finish();
}

klt_tamber_runtime_api::client::interceptors::HookResult TokenBucketProvider::modify_before_retry_loop(
    klt_tamber_runtime_api::client::interceptors::context::RequestViewMut&, const RuntimeComponents&,
    ConfigBag& bag) const {
  // The bag may name another partition than the one this provider was built with, so the choice is
  // made anew for each call. A custom partition goes through token_bucket_for, which honours a
  // bucket of its own.
  const RetryPartition* partition = bag.load<RetryPartition>();
  if (partition == nullptr) return base::err(missing("set in default config"));
  // The provider's own partition skips the process-wide map and its lock.
  TokenBucket bucket = (!partition->is_custom() && *partition == default_partition_)
                           ? token_bucket_
                           : token_bucket_for(*partition);
  BASE_TRACE(TARGET, "token bucket for " + base::debug(*partition) + " added to config bag");
  // should_attempt_retry loads the bucket from the bag and fails with an error if it is absent, so
  // this hook has to run before the first retry decision.
  klt_tamber_types::config_bag::Layer layer("token_bucket_partition");
  layer.store_put(std::move(bucket));
  bag.push_layer(std::move(layer));
  return {};
}

void StandardRetryStrategy::debug_fmt(base::Formatter& f) const {
  // The permit can be swapped by a retry decision on another thread, so it is printed under its
  // lock.
  std::lock_guard lock(retry_permit_->mu);
  f.debug_struct("StandardRetryStrategy").field("retry_permit", retry_permit_->permit).finish();
}

// The first request never draws on the token bucket; only the adaptive limiter can hold it back,
// at the price of a first attempt. A limiter that is not yet enabled lets it proceed at once.
base::Result<AttemptDecision, base::BoxError> StandardRetryStrategy::should_attempt_initial_request(
    const RuntimeComponents& components, const ConfigBag& bag) const {
  auto limiter = adaptive_retry_rate_limiter(components, bag);
  if (!limiter) return base::err(std::move(limiter).error());
  if (*limiter) {
    auto decision = (*limiter)->acquire_permission_to_send_a_request(
        seconds_since_unix_epoch(components).value_or(0.0), client_rate_limiter::RequestReason::FirstAttempt);
    return decision.delay ? AttemptDecision::proceed_after_delay(*decision.delay)
                          : AttemptDecision::proceed();
  }
  BASE_DEBUG(TARGET, "no client rate limiter configured, so no token is required for the initial request.");
  return AttemptDecision::proceed();
}

// Runs after successful attempts too, because the rate limiter and the token bucket learn from
// both outcomes. The bookkeeping therefore comes first, and the reasons to decline are checked
// only afterwards.
base::Result<AttemptDecision, base::BoxError> StandardRetryStrategy::should_attempt_retry(
    const InterceptorContext& ctx, const RuntimeComponents& components, const ConfigBag& bag) const {
  const RetryConfig* config = bag.load<RetryConfig>();
  if (config == nullptr) return base::err(missing("retry config is required"));
  const TokenBucket* bucket = bag.load<TokenBucket>();
  if (bucket == nullptr) return base::err(missing("token bucket is required"));
  // Classification has to precede the limiter update, which needs to know whether this attempt was
  // throttled.
  const RetryAction action = classifiers::run_classifiers_on_ctx(components.retry_classifiers(), ctx);

  auto limiter = adaptive_retry_rate_limiter(components, bag);
  if (!limiter) return base::err(std::move(limiter).error());
  if (*limiter) {
    // The kind is tested first because only a RetryIndicated action is relied on to have a reason.
    const bool throttled = action.kind() == RetryAction::Kind::RetryIndicated &&
                           action.reason()->kind == ErrorKind::ThrottlingError;
    (*limiter)->update_rate_limiter(seconds_since_unix_epoch(components).value_or(0.0), throttled);
  }

  // A success pays back the tokens of the retry that led to it. If no permit is held, as after a
  // first attempt that succeeded, the bucket gains a single token instead.
  if (!ctx.is_failed()) {
    std::optional<OwnedSemaphorePermit> returned;
    {
      std::lock_guard lock(retry_permit_->mu);
      // Taking the permit out under the lock ensures that only one caller gets to return it; the
      // release itself happens after the lock is dropped.
      returned = std::exchange(retry_permit_->permit, std::nullopt);
    }
    if (returned) {
      returned.reset();  // its tokens go back to the bucket
    } else {
      bucket->regenerate_a_token();
    }
  }

  const RequestAttempts* attempts = bag.load<RequestAttempts>();
  if (attempts == nullptr)
    return base::err(missing("at least one request attempt is made before any retry is attempted"));
  const uint32_t n = attempts->attempts;

  // Both a missing opinion and an explicit ban end here, and so does an ordinary success.
  if (action.kind() != RetryAction::Kind::RetryIndicated) {
    BASE_DEBUG(TARGET,
               "attempt #" + std::to_string(n) + " classified as " + base::debug(action) + ", not retrying");
    return AttemptDecision::decline();
  }
  // max_attempts includes the first request: with a maximum of 3, a retry may follow attempt 2 but
  // not attempt 3.
  if (n >= config->max_attempts()) {
    BASE_DEBUG(TARGET, "not retrying because we are out of attempts", base::log::f("attempts", n),
               base::log::f("max_attempts", config->max_attempts()));
    return AttemptDecision::decline();
  }
  const ErrorKind kind = action.reason()->kind;
  // Quota is taken only after the cheaper checks have passed, so a declined retry costs no tokens.
  auto permit = bucket->acquire(kind);
  if (!permit) {
    BASE_DEBUG(TARGET,
               "attempt #" + std::to_string(n) + " failed with " + base::debug(kind) +
                   "; However, not enough retry quota is available for another attempt so no retry will "
                   "be attempted.");
    return AttemptDecision::decline();
  }
  {
    std::lock_guard lock(retry_permit_->mu);
    // The older permit's tokens are lost, not returned.
    if (retry_permit_->permit) std::move(*retry_permit_->permit).forget();
    // Assigning over a live permit would release its tokens, which is why it is forgotten first.
    // In a run of two retries at 5 tokens each, a final success thus returns 5 of the 10.
    retry_permit_->permit = std::move(permit);
  }
  // n is at least 1 once an attempt has been made, which the exponent in calculate_backoff depends
  // on.
  const base::Duration delay = calculate_backoff(components, *config, *limiter, action, n);
  BASE_DEBUG(TARGET, "attempt #" + std::to_string(n) + " failed with " + base::debug(action) +
                         "; retrying after " + base::debug(delay));
  return AttemptDecision::proceed_after_delay(delay);
}

}  // namespace klt_tamber_runtime::client::retries::strategy
