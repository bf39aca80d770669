/*
 * Drives the retry strategies attempt by attempt and checks the decision, the delay, the log lines
 * and the tokens left in the bucket. Most tests build a Rig, which puts a retry config, a
 * partition and its token bucket in a config bag and supplies a classifier and a manual clock
 * through the components. Rig::after then records the attempt number in the bag and asks the
 * strategy whether to go on. Calls on one rig build on each other, since permits and limiter state
 * carry over. The last tests cover missing bag items, the never-retry strategy, the provider that
 * puts the bucket in the bag, and partition equality.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "klt_tamber_types/retry_config.h"
#include "torvo_test_harness/manual_clock.h"

namespace {

using namespace klt_tamber_runtime::client::retries;
using klt_tamber_runtime_api::client::interceptors::context::Input;
using klt_tamber_runtime_api::client::interceptors::context::InterceptorContext;
using klt_tamber_runtime_api::client::interceptors::context::Output;
using klt_tamber_runtime_api::client::interceptors::context::OutputOrError;
using klt_tamber_runtime_api::client::retries::AttemptDecision;
using klt_tamber_runtime_api::client::retries::RequestAttempts;
using klt_tamber_runtime_api::client::retries::classifiers::ClassifierPriority;
using klt_tamber_runtime_api::client::retries::classifiers::ClassifyRetry;
using klt_tamber_runtime_api::client::retries::classifiers::RetryAction;
using klt_tamber_runtime_api::client::retries::classifiers::RetryReason;
using klt_tamber_runtime_api::client::retries::classifiers::SharedRetryClassifier;
using klt_tamber_types::retry::ErrorKind;
using klt_tamber_types::retry::RetryConfig;
using klt_tamber_types::retry::RetryMode;
using OrchestratorError = klt_tamber_runtime_api::client::interceptors::context::OrchestratorError;
using strategy::RetryPartition;
using strategy::StandardRetryStrategy;
using token_bucket::TokenBucket;

struct In {
  static constexpr std::string_view TYPE_PATH = "test::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Out {
  static constexpr std::string_view TYPE_PATH = "test::Out";
  void debug_fmt(base::Formatter& f) const { f.write("Out"); }
};

// The error is a plain other error, so with the status-code classifier the retry verdict comes
// from the 503 alone; with Fixed the status plays no part.
InterceptorContext failure(std::optional<uint16_t> status = 503) {
  InterceptorContext ctx(Input::erase(In{}));
  if (status) ctx.store_response(klt_tamber_runtime_api::http::Response(*status));
  ctx.store_output_or_error(OutputOrError(base::unexpect, OrchestratorError::other("failed")));
  return ctx;
}
// The stored output makes is_failed false, which is what silences Fixed and lets the strategy see
// a success.
InterceptorContext success() {
  InterceptorContext ctx(Input::erase(In{}));
  ctx.store_response(klt_tamber_runtime_api::http::Response(200));
  ctx.store_output_or_error(OutputOrError(Output::erase(Out{})));
  return ctx;
}

// Answers one fixed verdict for every failure and nothing for a success.
struct Fixed : ClassifyRetry {
  RetryAction answer;
  explicit Fixed(RetryAction a) : answer(a) {}
  void debug_fmt(base::Formatter& f) const override { f.write("Fixed"); }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    // The check on failure matters for the tests that end in a success: without it Fixed would ask
    // for a retry there too.
    return ctx.is_failed() ? answer : RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "Fixed"; }
  ClassifierPriority priority() const override { return ClassifierPriority::other(0); }
};

// Buckets and limiters live for the process: every rig gets a partition never used before, also
// when the tests run repeatedly in one process.
std::string fresh(const std::string& name) {
  // Static, so the count runs on for the whole process, and atomic, so concurrent callers get
  // different numbers. The increment comes first: the first call in a process with "x" gives
  // "x-1".
  static std::atomic<int> counter{0};
  return name + "-" + std::to_string(++counter);
}

// One client's strategy with its components and one operation's bag, under a manual clock.
struct Rig {
  // Must stay declared before bucket: members are initialised in declaration order, and the
  // initialiser of bucket reads partition.
  std::string partition;
  torvo_test_harness::ManualClock clock{
      *base::SystemTime::unix_epoch().checked_add(base::Duration::from_secs(1000))};
  // Optional because the components can only be built in the constructor body, once clock and
  // classifier have been given to the builder.
  std::optional<klt_tamber_runtime_api::client::runtime_components::RuntimeComponents> components;
  klt_tamber_types::config_bag::ConfigBag bag;
  StandardRetryStrategy strategy;
  // A handle onto the same tokens as the bucket in the bag, so tests can read here what the
  // strategy has spent there.
  TokenBucket bucket;

  // Without own_bucket the rig uses the bucket registered for its partition. A test passes its own
  // to start from an unusual fill level. The argument of value_or is evaluated either way, so the
  // partition's bucket is looked up even when it is not used.
  Rig(const std::string& name, RetryConfig config, SharedRetryClassifier classifier,
      std::optional<TokenBucket> own_bucket = std::nullopt)
      : partition(fresh(name)),
        bucket(own_bucket.value_or(strategy::token_bucket_for(RetryPartition(partition)))) {
    auto b = fakes::complete_builder("test");
    // The time source must be set before build, so that the strategy reads the manual clock and
    // not real time.
    b.set_time_source(clock.time_source());
    b.push_retry_classifier(classifier);
    auto built = std::move(b).build();
    EXPECT_TRUE(built.has_value());
    components.emplace(std::move(*built));
    // The strategy finds its settings only through the bag: config, partition and bucket are
    // needed before the first call of after, which itself adds the attempt count.
    bag.interceptor_state().store_put(std::move(config));
    bag.interceptor_state().store_put(RetryPartition(partition));
    bag.interceptor_state().store_put(bucket);
  }
  // Here attempt is the number of requests made so far, so after(1, ...) asks whether a second one
  // may follow. Each call overwrites the previous count.
  base::Result<AttemptDecision, base::BoxError> after(uint32_t attempt, const InterceptorContext& ctx) {
    bag.interceptor_state().store_put(RequestAttempts{attempt});
    return strategy.should_attempt_retry(ctx, *components, bag);
  }
};

SharedRetryClassifier status_codes() {
  return SharedRetryClassifier::new_(classifiers::HttpStatusCodeClassifier{});
}
SharedRetryClassifier fixed(RetryAction a) { return SharedRetryClassifier::new_(Fixed(a)); }
// With static_base the backoff has no random factor, so delays can be compared exactly; tests of
// jittered behaviour pass false.
RetryConfig config(uint32_t max_attempts, bool static_base = true) {
  RetryConfig c = RetryConfig::standard();
  c.with_max_attempts(max_attempts).with_use_static_exponential_base(static_base);
  return c;
}

TEST(StandardRetryStrategy, StaticBackoffDoublesUpToTheMaximum) {
  // Ten attempts are allowed so that none of the seven calls below runs into the attempt limit.
  // Seven transient retries at 10 tokens take 70 from a bucket of 500, which gives the 430
  // expected at the end.
  Rig rig("static-backoff", config(10), status_codes());
  // The delay after attempt n is 2^(n-1) seconds, cut at 20: attempt 5 gives 16, attempt 6 would
  // give 32 and is held at 20.
  const uint64_t want[] = {1, 2, 4, 8, 16, 20, 20};
  for (uint32_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    auto d = rig.after(n, failure());
    ASSERT_TRUE(d.has_value());
    ASSERT_TRUE(d->delay().has_value());
    EXPECT_EQ(*d->delay(), base::Duration::from_secs(want[n - 1]));
  }
  // A 503 is transient: 10 tokens a retry, all but the last permit forgotten.
  EXPECT_EQ(rig.bucket.available_permits(), 430u);
}

TEST(StandardRetryStrategy, BackoffsTooLargeToComputeFallBackToTheMaximum) {
  base::log::ScopedCapture capture(base::log::Level::Warn);
  // The limit of 100 leaves room for attempt 40, which would otherwise be declined before a
  // backoff is computed.
  RetryConfig huge = config(100);
  huge.with_initial_backoff(base::Duration::max());
  Rig rig("huge-backoff", huge, status_codes());
  struct Case {
    uint32_t attempt;
    bool warns;
  };
  // Attempt 2 doubles a backoff no duration holds; attempt 40 lies beyond 2^32.
  for (const Case c : {Case{2, true}, Case{40, false}}) {
    SCOPED_TRACE(c.attempt);
    // Drops the events of the previous case, so the count below belongs to this attempt alone.
    capture.sink().clear();
    auto d = rig.after(c.attempt, failure());
    ASSERT_TRUE(d.has_value() && d->delay().has_value());
    EXPECT_EQ(*d->delay(), base::Duration::from_secs(20));
    // Both paths end at 20 s but differ in the log: multiplying the huge backoff warns once, while
    // an exponent too large for the power itself falls back silently.
    EXPECT_EQ(capture.sink().events().size(), c.warns ? 1u : 0u);
  }
}

TEST(StandardRetryStrategy, ThreeAttemptsAgainstAnAlways503Service) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  // The second argument turns jitter on, so delays can only be bounded from above, not compared
  // exactly.
  Rig rig("always-503", config(3, false), status_codes());
  for (uint32_t n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    auto d = rig.after(n, failure());
    ASSERT_TRUE(d.has_value() && d->delay().has_value());
    // Jittered: somewhere below min(2^(n-1) s, 20 s).
    EXPECT_LT(*d->delay(), base::Duration::from_secs(uint64_t{1} << (n - 1)));
    // One transient retry costs 10 tokens: 490 are left after the first and 480 after the second.
    EXPECT_EQ(rig.bucket.available_permits(), 500u - 10 * n);
  }
  // The third attempt was the last one allowed, so the strategy declines before it takes a permit
  // and the bucket stays at 480.
  auto last = rig.after(3, failure());
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->is_decline());
  EXPECT_EQ(rig.bucket.available_permits(), 480u);
  // Without this flag the field checks in the loop would pass unnoticed if the message were not
  // logged at all.
  bool found = false;
  for (const auto& e : capture.sink().events()) {
    if (e.message != "not retrying because we are out of attempts") continue;
    found = true;
    EXPECT_EQ(*e.field("attempts"), "3");
    EXPECT_EQ(*e.field("max_attempts"), "3");
  }
  EXPECT_TRUE(found);
}

// Each row reaches a different reason to decline; in none may a token be taken. The log line tells
// the reasons apart, since the decision is the same.
TEST(StandardRetryStrategy, StopsWithoutTouchingTheQuota) {
  struct Case {
    const char* name;
    uint32_t max_attempts;
    RetryAction action;
    const char* log;
  };
  // The first row uses a retryable verdict on purpose: only the attempt limit can stop it. The
  // other two allow three attempts, so only the verdict can.
  const Case cases[] = {
      {"one attempt allowed", 1, RetryAction::transient_error(),
       "not retrying because we are out of attempts"},
      {"nothing indicated", 3, RetryAction::no_action_indicated(),
       "attempt #1 classified as NoActionIndicated, not retrying"},
      {"retry forbidden", 3, RetryAction::retry_forbidden(),
       "attempt #1 classified as RetryForbidden, not retrying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::ScopedCapture capture(base::log::Level::Debug);
    // A new rig per row means a new partition and a full bucket, so 500 afterwards proves that
    // this row took nothing.
    Rig rig(std::string("stop-") + c.name, config(c.max_attempts), fixed(c.action));
    auto d = rig.after(1, failure());
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->is_decline());
    EXPECT_EQ(rig.bucket.available_permits(), 500u);
    EXPECT_TRUE(capture.sink().contains(c.log));
  }
}

// The classifier asks for 30 s, above the 20 s maximum. Jitter is switched on, so getting exactly
// 20 s shows that the requested delay bypasses the random factor but not the cap.
TEST(StandardRetryStrategy, AServerRetryAfterIsCappedAndNotJittered) {
  Rig rig("retry-after", config(3, false),
          fixed(RetryAction::retry_indicated(
              RetryReason{ErrorKind::ThrottlingError, base::Duration::from_secs(30)})));
  auto d = rig.after(1, failure());
  ASSERT_TRUE(d.has_value() && d->delay().has_value());
  EXPECT_EQ(*d->delay(), base::Duration::from_secs(20));
  // A throttling retry costs 5 tokens, half the price of a transient one, so 495 remain.
  EXPECT_EQ(rig.bucket.available_permits(), 495u);
}

TEST(StandardRetryStrategy, PermitsAreReturnedOnSuccessAndLostWhenReplaced) {
  {
    // Two throttling retries, then a success: the last retry's 5 come back, the first's are lost.
    Rig rig("throttled-twice", config(3), fixed(RetryAction::throttling_error()));
    ASSERT_FALSE(rig.after(1, failure())->is_decline());
    ASSERT_FALSE(rig.after(2, failure())->is_decline());
    // Two throttling retries take 5 each: 500, 495, 490. The second permit replaced the first, and
    // dropping the first did not refund it.
    EXPECT_EQ(rig.bucket.available_permits(), 490u);
    EXPECT_TRUE(rig.after(3, success())->is_decline());
    EXPECT_EQ(rig.bucket.available_permits(), 495u);
    // A success with no held permit earns one token, but only below the limit.
    EXPECT_TRUE(rig.after(1, success())->is_decline());
    EXPECT_EQ(rig.bucket.available_permits(), 496u);
    // Ten more successes would take 496 to 506, but the bucket stops at its limit of 500.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(rig.after(1, success()).has_value());
    EXPECT_EQ(rig.bucket.available_permits(), 500u);
  }
  {
    // A bucket too low for another retry: Decline, and the permit already held stays held.
    Rig rig("low-bucket", config(5), status_codes(), TokenBucket(15));
    // A transient retry costs 10, so the bucket of 15 drops to 5.
    ASSERT_FALSE(rig.after(1, failure())->is_decline());
    EXPECT_EQ(rig.bucket.available_permits(), 5u);
    // Opened after the first retry, so it records only the decision that fails for lack of quota.
    base::log::ScopedCapture capture(base::log::Level::Debug);
    // This retry needs another 10 with only 5 left. The decline takes nothing and gives nothing
    // back.
    EXPECT_TRUE(rig.after(2, failure())->is_decline());
    EXPECT_TRUE(
        capture.sink().contains("attempt #2 failed with TransientError; However, not enough retry quota is "
                                "available for another attempt so "
                                "no retry will be attempted."));
    EXPECT_EQ(rig.bucket.available_permits(), 5u);
    // The success releases the 10 held since the first retry, which brings 5 back to 15; this
    // proves that the decline in between did not drop the permit.
    ASSERT_TRUE(rig.after(3, success()).has_value());
    EXPECT_EQ(rig.bucket.available_permits(), 15u);
  }
}

// Follows one partition's limiter from idle to throttled. The same limiter governs retries and
// initial requests, so a throttle seen by one operation also slows the start of the next.
TEST(StandardRetryStrategy, AdaptiveModePacesThePartitionAfterAThrottle) {
  RetryConfig adaptive = config(10);
  adaptive.with_retry_mode(RetryMode::Adaptive);
  Rig rig("adaptive", adaptive, fixed(RetryAction::throttling_error()));
  // Before any throttling the limiter grants everything.
  auto first = rig.strategy.should_attempt_initial_request(*rig.components, rig.bag);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->is_decline());
  EXPECT_FALSE(first->delay().has_value());
  // Looks up the limiter by partition, so this handle shares state with the one the strategy uses
  // and shows the later change without a new lookup.
  auto limiter = strategy::client_rate_limiter_for(RetryPartition(rig.partition), 0);
  EXPECT_FALSE(limiter.snapshot().enabled);

  // A throttle enables it; a retry then costs 10 tokens the empty limiter does not have, so the
  // limiter's delay (capped at 20 s) replaces the backoff.
  auto d = rig.after(1, failure());
  ASSERT_TRUE(d.has_value() && d->delay().has_value());
  EXPECT_TRUE(limiter.snapshot().enabled);
  EXPECT_EQ(*d->delay(), base::Duration::from_secs(20));
  // A first request is now delayed too, whereas the same call before the throttle was granted at
  // once.
  auto next = rig.strategy.should_attempt_initial_request(*rig.components, rig.bag);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->delay().has_value());

  // Standard mode never creates a limiter for its partition.
  Rig standard("standard-no-limiter", config(3), fixed(RetryAction::throttling_error()));
  ASSERT_TRUE(standard.after(1, failure()).has_value());
  EXPECT_FALSE(strategy::client_rate_limiter_for(RetryPartition(standard.partition), 7).snapshot().enabled);
  // The 7 passed to the lookup seeds a newly created limiter. Finding it in the snapshot shows
  // that this test's own lookup made the limiter and the strategy had not made one earlier.
  EXPECT_EQ(strategy::client_rate_limiter_for(RetryPartition(standard.partition), 7)
                .snapshot()
                .time_of_last_throttle,
            7.0);
}

// Adds the required items to the bag one at a time. Each missing item gives an error and not a
// Decline, and the messages show the order of the checks: config, token bucket, attempt count.
TEST(StandardRetryStrategy, MissingBagItemsAreReportedNotDecided) {
  auto b = fakes::complete_builder("test");
  auto components = std::move(b).build();
  ASSERT_TRUE(components.has_value());
  StandardRetryStrategy s;
  klt_tamber_types::config_bag::ConfigBag bag;
  auto ctx = failure();
  auto r = s.should_attempt_retry(ctx, *components, bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->display(), "retry config is required");
  bag.interceptor_state().store_put(config(3));
  r = s.should_attempt_retry(ctx, *components, bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->display(), "token bucket is required");
  // With config and bucket present only the attempt count is missing, so the third call gets as
  // far as that check.
  bag.interceptor_state().store_put(TokenBucket());
  r = s.should_attempt_retry(ctx, *components, bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->display(), "at least one request attempt is made before any retry is attempted");
}

TEST(NeverRetryStrategy, ProceedsOnceAndNeverRetries) {
  auto components = fakes::complete_builder("test").build();
  ASSERT_TRUE(components.has_value());
  strategy::NeverRetryStrategy never;
  klt_tamber_types::config_bag::ConfigBag bag;
  // The bag is empty and that suffices: unlike the standard strategy, this one needs neither
  // config nor bucket.
  auto first = never.should_attempt_initial_request(*components, bag);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->is_decline());
  EXPECT_FALSE(first->delay().has_value());
  // A 503 failure that the standard strategy would retry is declined without an error, even with
  // an empty bag.
  EXPECT_TRUE(never.should_attempt_retry(failure(), *components, bag)->is_decline());
  EXPECT_EQ(base::debug(never), "NeverRetryStrategy");
}

TEST(TokenBucketProvider, PutsThePartitionsBucketInTheBag) {
  strategy::TokenBucketProvider provider(RetryPartition("provider-default"));
  EXPECT_EQ(provider.name(), "TokenBucketProvider");
  auto components = fakes::complete_builder("test").build();
  ASSERT_TRUE(components.has_value());
  InterceptorContext ctx(Input::erase(In{}));
  klt_tamber_runtime_api::client::interceptors::context::RequestViewMut view(ctx);

  struct Case {
    const char* name;
    RetryPartition partition;
    TokenBucket expected;  // shares tokens with the bucket the bag should hold
  };
  TokenBucket own(50);
  // The custom partition deliberately has the same name as the provider's default one. Its own
  // bucket must be used, not the one registered under that name.
  const Case cases[] = {
      {"the provider's own partition", RetryPartition("provider-default"),
       strategy::token_bucket_for(RetryPartition("provider-default"))},
      {"another default partition", RetryPartition("provider-other"),
       strategy::token_bucket_for(RetryPartition("provider-other"))},
      {"a custom partition",
       RetryPartition::custom("provider-default", own, client_rate_limiter::ClientRateLimiter(0)), own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    klt_tamber_types::config_bag::ConfigBag bag;
    bag.interceptor_state().store_put(c.partition);
    ASSERT_TRUE(provider.modify_before_retry_loop(view, *components, bag).has_value());
    const TokenBucket* in_bag = bag.load<TokenBucket>();
    ASSERT_NE(in_bag, nullptr);
    // Levels are compared relative to this reading, because the partition names here are fixed and
    // their buckets may already have been used in this process.
    const size_t before = c.expected.available_permits();
    // Takes tokens through the handle in the bag and watches expected: a fall of 5, the price of a
    // server error, shows that both share one bucket. The permit must stay alive until the level
    // has been read.
    auto permit = in_bag->acquire(ErrorKind::ServerError);
    ASSERT_TRUE(permit.has_value());
    EXPECT_EQ(c.expected.available_permits(), before - 5);
  }
  // Without a partition in the bag the provider reports an error; it does not fall back to the
  // partition it was constructed with.
  klt_tamber_types::config_bag::ConfigBag empty;
  auto r = provider.modify_before_retry_loop(view, *components, empty);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->display(), "set in default config");
}

TEST(RetryPartition, EqualityLooksAtVariantAndNameOnly) {
  const RetryPartition a("svc");
  // Same name as a but another variant, so the two must differ.
  const RetryPartition custom_a =
      RetryPartition::custom("svc", TokenBucket(), client_rate_limiter::ClientRateLimiter(0));
  // Bucket and limiter both differ from those of custom_a, yet the two must be equal, because only
  // variant and name count.
  const RetryPartition custom_b =
      RetryPartition::custom("svc", TokenBucket(3), client_rate_limiter::ClientRateLimiter(9));
  EXPECT_EQ(a, RetryPartition("svc"));
  EXPECT_NE(a, RetryPartition("other"));
  EXPECT_NE(a, custom_a);
  EXPECT_EQ(custom_a, custom_b);
  // Equal partitions must hash alike, or lookups in a hash table keyed by partition would miss
  // existing entries.
  EXPECT_EQ(a.hash(), RetryPartition("svc").hash());
  EXPECT_EQ(custom_a.hash(), custom_b.hash());
  EXPECT_EQ(base::debug(a), "RetryPartition { inner: Default(\"svc\") }");
}

}  // namespace
