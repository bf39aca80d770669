// Per-decision cost of the retry quota, the adaptive rate limiter and one retry decision of the
// standard strategy (classification included).

#include <benchmark/benchmark.h>

#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime/client/retries/client_rate_limiter.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_runtime/client/retries/token_bucket.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "klt_tamber_types/retry_config.h"

namespace {

namespace retries = klt_tamber_runtime::client::retries;
namespace api = klt_tamber_runtime_api::client;
using klt_tamber_types::retry::ErrorKind;

void BM_TokenBucketAcquireAndReturn(benchmark::State& state) {
  retries::token_bucket::TokenBucket bucket;
  for (auto _ : state) {
    auto permit = bucket.acquire(ErrorKind::TransientError);
    benchmark::DoNotOptimize(permit);
  }
}
BENCHMARK(BM_TokenBucketAcquireAndReturn)->ThreadRange(1, 4);

void BM_TokenBucketAcquireEmpty(benchmark::State& state) {
  retries::token_bucket::TokenBucket bucket(0);
  for (auto _ : state) benchmark::DoNotOptimize(bucket.acquire(ErrorKind::ServerError));
}
BENCHMARK(BM_TokenBucketAcquireEmpty);

void BM_TokenBucketRegenerateAtLimit(benchmark::State& state) {
  retries::token_bucket::TokenBucket bucket;
  for (auto _ : state) bucket.regenerate_a_token();
}
BENCHMARK(BM_TokenBucketRegenerateAtLimit);

void BM_RateLimiterAcquireDisabled(benchmark::State& state) {
  retries::client_rate_limiter::ClientRateLimiter limiter(1000.0);
  double t = 1000.0;
  for (auto _ : state) {
    t += 0.001;
    benchmark::DoNotOptimize(limiter.acquire_permission_to_send_a_request(
        t, retries::client_rate_limiter::RequestReason::FirstAttempt));
  }
}
BENCHMARK(BM_RateLimiterAcquireDisabled);

void BM_RateLimiterAcquireEnabled(benchmark::State& state) {
  auto limiter = retries::client_rate_limiter::ClientRateLimiterBuilder()
                     .enabled(true)
                     .fill_rate(1e9)
                     .max_capacity(1e9)
                     .current_capacity(1e9)
                     .last_timestamp(1000.0)
                     .build();
  double t = 1000.0;
  for (auto _ : state) {
    t += 0.001;
    benchmark::DoNotOptimize(
        limiter.acquire_permission_to_send_a_request(t, retries::client_rate_limiter::RequestReason::Retry));
  }
}
BENCHMARK(BM_RateLimiterAcquireEnabled);

void BM_RateLimiterUpdate(benchmark::State& state) {
  retries::client_rate_limiter::ClientRateLimiter limiter(1000.0);
  double t = 1000.0;
  uint64_t i = 0;
  for (auto _ : state) {
    t += 0.01;
    limiter.update_rate_limiter(t, (++i & 63) == 0);
  }
}
BENCHMARK(BM_RateLimiterUpdate);

struct In {
  static constexpr std::string_view TYPE_PATH = "bench::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Out {
  static constexpr std::string_view TYPE_PATH = "bench::Out";
  void debug_fmt(base::Formatter& f) const { f.write("Out"); }
};
// One decision after a successful attempt: classifiers run, a token is regenerated, Stop.
void BM_StrategyDecisionAfterSuccess(benchmark::State& state) {
  auto b = fakes::complete_builder("bench");
  b.push_retry_classifier(retries::classifiers::HttpStatusCodeClassifier{});
  auto components = std::move(b).build();
  if (!components) {
    state.SkipWithError("components");
    return;
  }
  klt_tamber_types::config_bag::ConfigBag bag;
  bag.interceptor_state().store_put(klt_tamber_types::retry::RetryConfig::standard());
  bag.interceptor_state().store_put(retries::token_bucket::TokenBucket());
  bag.interceptor_state().store_put(api::retries::RequestAttempts{1});
  api::interceptors::context::InterceptorContext ctx(api::interceptors::context::Input::erase(In{}));
  ctx.store_response(klt_tamber_runtime_api::http::Response(200));
  ctx.store_output_or_error(
      api::interceptors::context::OutputOrError(api::interceptors::context::Output::erase(Out{})));
  retries::strategy::StandardRetryStrategy strategy;
  for (auto _ : state) benchmark::DoNotOptimize(strategy.should_attempt_retry(ctx, *components, bag));
}
BENCHMARK(BM_StrategyDecisionAfterSuccess);

}  // namespace
BENCHMARK_MAIN();
