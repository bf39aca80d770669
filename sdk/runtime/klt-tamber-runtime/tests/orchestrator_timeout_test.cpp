#include <gtest/gtest.h>

#include <future>

#include "harness.h"
#include "klt_tamber_runtime/client/timeout.h"

namespace {

using namespace harness;
using base::log::Level;
using Kind = ErrorKind;
using torvo_test_harness::ManualClock;

// Starts the invocation on a thread of its own; the test drives the manual clock meanwhile.
std::future<base::Result<ctxns::Output, ctxns::SdkError>> start(const Call& s) {
  return std::async(std::launch::async, [&s] { return invoke(s); });
}

size_t count(const std::vector<std::string>& hooks, std::string_view hook) {
  return static_cast<size_t>(std::count(hooks.begin(), hooks.end(), hook));
}

TEST(AttemptTimeout, AbandonsTheAttemptRecordsATimeoutAndAsksTheStrategy) {
  base::log::ScopedCapture capture(Level::Debug);
  ManualClock clock;
  Call s;
  s.clock = clock;
  s.sleep = clock.async_sleep();
  s.timeouts.operation_attempt_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(3));
  Reply hang;
  hang.hang = true;
  s.replies = {hang, Reply{}};
  s.retries = {Decision{api::retries::AttemptDecision::proceed()}};
  auto pending = start(s);
  // The attempt's limit and the hanging send both wait on the clock.
  ASSERT_TRUE(eventually([&] { return clock.waiting() == 2; }));
  clock.advance(base::Duration::from_secs(3));
  auto out = pending.get();
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  EXPECT_EQ(out->borrow_as<TestOutput>()->body, "ok");
  EXPECT_EQ(s.record->attempts_seen, (std::vector<uint32_t>{1, 2}));
  // The abandoned attempt had no completion hooks; the second had.
  auto hooks = s.record->hooks_named("first");
  EXPECT_EQ(count(hooks, "read_before_attempt"), 2u);
  EXPECT_EQ(count(hooks, "modify_before_attempt_completion"), 1u);
  std::string err;
  for (const auto& e : capture.sink().events()) {
    if (e.message == "encountered orchestrator error; continuing") err = *e.field("err");
  }
  EXPECT_EQ(err,
            "OrchestratorError { kind: Timeout { source: MaybeTimeoutError { kind: OperationAttempt, "
            "duration: 3s } "
            "} }");
}

TEST(OperationTimeout, EndsTheCallWithoutTheFinalHooks) {
  ManualClock clock;
  Call s;
  s.clock = clock;
  s.sleep = clock.async_sleep();
  s.timeouts.operation_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(5));
  Reply hang;
  hang.hang = true;
  s.replies = {hang};
  auto pending = start(s);
  ASSERT_TRUE(eventually([&] { return clock.waiting() == 2; }));
  clock.advance(base::Duration::from_secs(5));
  auto out = pending.get();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "request has timed out");
  ASSERT_NE(out.error().source(), nullptr);
  EXPECT_EQ(out.error().source()->display(),
            "operation timeout (all attempts including retries) occurred after 5s");
  auto hooks = s.record->hooks_named("first");
  EXPECT_EQ(count(hooks, "read_after_execution"), 0u);
  EXPECT_EQ(count(hooks, "modify_before_attempt_completion"), 0u);
}

TEST(OperationTimeout, NeedsASleepImplementation) {
  base::log::ScopedCapture capture;
  Call s;
  s.timeouts.operation_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(5));
  s.timeouts.operation_attempt_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(1));
  ASSERT_TRUE(invoke(s).has_value());
  std::string op, attempt;
  for (const auto& e : capture.sink().events()) {
    if (const auto* v = e.field("operation_timeout_config")) op = *v;
    if (const auto* v = e.field("attempt_timeout_config")) attempt = *v;
  }
  EXPECT_EQ(op, "MaybeTimeoutConfig { sleep_impl: None, timeout: None, timeout_kind: Operation }");
  EXPECT_EQ(attempt,
            "MaybeTimeoutConfig { sleep_impl: None, timeout: None, timeout_kind: OperationAttempt }");
}

TEST(MaybeTimeoutError, NamesItsKindAndDuration) {
  using klt_tamber_runtime::client::timeout::MaybeTimeoutError;
  using klt_tamber_runtime::client::timeout::TimeoutKind;
  EXPECT_EQ(MaybeTimeoutError(TimeoutKind::OperationAttempt, base::Duration::from_millis(250)).display(),
            "operation attempt timeout (single attempt) occurred after 250ms");
  EXPECT_EQ(base::debug(MaybeTimeoutError(TimeoutKind::Operation, base::Duration::from_millis(1500))),
            "MaybeTimeoutError { kind: Operation, duration: 1.5s }");
}

TEST(OperationTimeout, AShorterOperationLimitFiresFirstAndCountsAcrossAttempts) {
  struct Case {
    uint64_t operation_secs;
    uint64_t attempt_secs;
    std::vector<uint64_t> advances;  // each once every wait of the call is in place
    std::vector<uint32_t> attempts_decided;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // The operation's 2 s end the call inside its first attempt.
      {2, 5, {2}, {}},
      // The first attempt times out at 3 s and is retried with a full 3 s of its own; the operation's
      // 5 s, counted from the start, end the second attempt at 5 s.
      {5, 3, {3, 2}, {1}},
  };
  // clang-format on
  for (const auto& c : cases) {
    ManualClock clock;
    Call s;
    s.clock = clock;
    s.sleep = clock.async_sleep();
    s.timeouts.operation_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(c.operation_secs));
    s.timeouts.operation_attempt_timeout =
        TimeoutConfig::Timeout::set(base::Duration::from_secs(c.attempt_secs));
    Reply hang;
    hang.hang = true;
    s.replies = {hang, hang};
    s.retries = {Decision{api::retries::AttemptDecision::proceed()}};
    auto pending = start(s);
    for (uint64_t secs : c.advances) {
      // The operation's limit, the attempt's and the hanging send.
      ASSERT_TRUE(eventually([&] { return clock.waiting() == 3; }));
      clock.advance(base::Duration::from_secs(secs));
    }
    auto out = pending.get();
    ASSERT_FALSE(out.has_value());
    ASSERT_NE(out.error().source(), nullptr);
    EXPECT_EQ(out.error().source()->display(),
              "operation timeout (all attempts including retries) occurred after " +
                  std::to_string(c.operation_secs) + "s");
    EXPECT_EQ(s.record->attempts_seen, c.attempts_decided);
  }
}

TEST(MaybeTimeoutConfig, TakesTheLimitOfItsKindWhenASleepCanEnforceIt) {
  using klt_tamber_runtime::client::timeout::MaybeTimeoutConfig;
  using klt_tamber_runtime::client::timeout::TimeoutKind;
  using Timeout = TimeoutConfig::Timeout;
  struct Case {
    std::optional<TimeoutConfig> config;
    bool sleep;
    TimeoutKind kind;
    std::string expected;
  };
  TimeoutConfig both;
  both.operation_timeout = Timeout::set(base::Duration::from_secs(30));
  both.operation_attempt_timeout = Timeout::set(base::Duration::from_millis(1500));
  TimeoutConfig attempt_disabled = both;
  attempt_disabled.operation_attempt_timeout = Timeout::disabled();
  const std::vector<Case> cases = {
      {std::nullopt, true, TimeoutKind::Operation,
       "MaybeTimeoutConfig { sleep_impl: None, timeout: None, timeout_kind: Operation }"},
      {both, false, TimeoutKind::Operation,
       "MaybeTimeoutConfig { sleep_impl: None, timeout: None, timeout_kind: Operation }"},
      {both, true, TimeoutKind::Operation,
       "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(ManualSleep)), timeout: Some(30s), "
       "timeout_kind: "
       "Operation }"},
      {both, true, TimeoutKind::OperationAttempt,
       "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(ManualSleep)), timeout: Some(1.5s), "
       "timeout_kind: "
       "OperationAttempt }"},
      {attempt_disabled, true, TimeoutKind::OperationAttempt,
       "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(ManualSleep)), timeout: None, timeout_kind: "
       "OperationAttempt }"},
      {TimeoutConfig{}, true, TimeoutKind::Operation,
       "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(ManualSleep)), timeout: None, timeout_kind: "
       "Operation }"},
  };
  ManualClock clock;
  for (const auto& c : cases) {
    auto builder = fakes::complete_builder("test");
    if (c.sleep) builder.set_sleep_impl(clock.async_sleep());
    auto components = *std::move(builder).build();
    ConfigBag bag;
    if (c.config) bag.interceptor_state().store_put(*c.config);
    EXPECT_EQ(base::debug(MaybeTimeoutConfig::from(components, bag, c.kind)), c.expected);
  }
}

base::Task<base::Result<int, ctxns::SdkError>> ready_value() { co_return 7; }
base::Task<base::Result<int, ctxns::SdkError>> waits_on(klt_tamber_async::rt::sleep::Sleep sleep) {
  co_await sleep.wait();
  co_return 8;
}

TEST(MaybeTimeout, AZeroLimitIsARealLimitThatAReadyValueStillBeats) {
  using klt_tamber_runtime::client::timeout::MaybeTimeoutConfig;
  using klt_tamber_runtime::client::timeout::TimeoutKind;
  ManualClock clock;
  const MaybeTimeoutConfig zero{clock.async_sleep(), base::Duration::zero(), TimeoutKind::OperationAttempt};
  auto ready = run(klt_tamber_runtime::client::timeout::maybe_timeout(ready_value(), zero));
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(*ready, 7);
  auto later = clock.async_sleep()->sleep(base::Duration::from_secs(1));
  auto waiting = waits_on(std::move(later));
  auto timed_out = run(klt_tamber_runtime::client::timeout::maybe_timeout(std::move(waiting), zero));
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().display(), "request has timed out");
  EXPECT_EQ(timed_out.error().source()->display(),
            "operation attempt timeout (single attempt) occurred after 0ns");
}

}  // namespace
