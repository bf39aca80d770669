#pragma once
// The standard retry strategy: classifies each attempt, keeps the partition's retry quota, paces
// requests in adaptive mode and backs off exponentially with jitter. Also the retry partitions
// whose buckets and limiters live for the whole process, the interceptor that puts the bucket in
// the bag, and a strategy that never retries.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/debug.h"
#include "klt_tamber_runtime/client/retries/client_rate_limiter.h"
#include "klt_tamber_runtime/client/retries/token_bucket.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime::client::retries::strategy {

using client_rate_limiter::ClientRateLimiter;
using klt_tamber_runtime_api::client::interceptors::context::InterceptorContext;
using klt_tamber_runtime_api::client::retries::AttemptDecision;
using klt_tamber_runtime_api::client::retries::RetryStrategy;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
using klt_tamber_types::config_bag::ConfigBag;
using token_bucket::OwnedSemaphorePermit;
using token_bucket::TokenBucket;

// Scopes the retry quota and the rate limiter: clients with equal partitions share both. A custom
// partition brings its own bucket and limiter; equality and hashing look only at the variant and
// the name.
class RetryPartition {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime::client::retries::RetryPartition";

  explicit RetryPartition(std::string name) : name_(std::move(name)) {}
  static RetryPartition custom(std::string name, TokenBucket bucket, ClientRateLimiter limiter) {
    RetryPartition p(std::move(name));
    p.custom_ = Custom{std::move(bucket), std::move(limiter)};
    return p;
  }

  const std::string& name() const { return name_; }
  bool is_custom() const { return custom_.has_value(); }
  const TokenBucket* token_bucket() const { return custom_ ? &custom_->token_bucket : nullptr; }
  const ClientRateLimiter* client_rate_limiter() const {
    return custom_ ? &custom_->client_rate_limiter : nullptr;
  }

  friend bool operator==(const RetryPartition& a, const RetryPartition& b) {
    return a.is_custom() == b.is_custom() && a.name_ == b.name_;
  }
  size_t hash() const { return std::hash<std::string>()(name_) ^ (is_custom() ? 0x9e3779b97f4a7c15ull : 0); }

  void debug_fmt(base::Formatter& f) const;

 private:
  struct Custom {
    TokenBucket token_bucket;
    ClientRateLimiter client_rate_limiter;
  };
  std::string name_;
  std::optional<Custom> custom_;
};

// The process-wide bucket and limiter of a default partition, made on first use and kept until
// the process ends.
TokenBucket token_bucket_for(const RetryPartition& partition);
ClientRateLimiter client_rate_limiter_for(const RetryPartition& partition, double seconds_since_unix_epoch);

// Puts the partition's token bucket into the bag before the first attempt.
class TokenBucketProvider final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  explicit TokenBucketProvider(RetryPartition default_partition);
  void debug_fmt(base::Formatter& f) const override;
  std::string_view name() const override { return "TokenBucketProvider"; }
  klt_tamber_runtime_api::client::interceptors::HookResult modify_before_retry_loop(
      klt_tamber_runtime_api::client::interceptors::context::RequestViewMut&, const RuntimeComponents&,
      ConfigBag& bag) const override;

 private:
  RetryPartition default_partition_;
  TokenBucket token_bucket_;
};

class StandardRetryStrategy final : public RetryStrategy {
 public:
  StandardRetryStrategy() = default;
  void debug_fmt(base::Formatter& f) const override;
  base::Result<AttemptDecision, base::BoxError> should_attempt_initial_request(
      const RuntimeComponents& components, const ConfigBag& bag) const override;
  base::Result<AttemptDecision, base::BoxError> should_attempt_retry(const InterceptorContext& ctx,
                                                                     const RuntimeComponents& components,
                                                                     const ConfigBag& bag) const override;

 private:
  // One slot for every operation of the client: the permit of the most recent retry.
  struct Slot {
    mutable std::mutex mu;
    mutable std::optional<OwnedSemaphorePermit> permit;
  };
  std::shared_ptr<Slot> retry_permit_ = std::make_shared<Slot>();
};

class NeverRetryStrategy final : public RetryStrategy {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NeverRetryStrategy"); }
  base::Result<AttemptDecision, base::BoxError> should_attempt_initial_request(
      const RuntimeComponents&, const ConfigBag&) const override {
    return AttemptDecision::proceed();
  }
  base::Result<AttemptDecision, base::BoxError> should_attempt_retry(const InterceptorContext&,
                                                                     const RuntimeComponents&,
                                                                     const ConfigBag&) const override {
    return AttemptDecision::decline();
  }
};

}  // namespace klt_tamber_runtime::client::retries::strategy
