#include "klt_tamber_runtime/client/orchestrator.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "klt_tamber_runtime/client/timeout.h"

namespace {

using namespace harness;
using base::log::Level;
using Kind = ErrorKind;
using klt_tamber_types::timeout::CanDisable;
constexpr std::string_view TARGET = "klt_tamber_runtime::client::orchestrator";

const std::vector<Kind> ALL_HOOKS = {Kind::ReadBeforeExecution,
                                     Kind::ModifyBeforeSerialization,
                                     Kind::ReadBeforeSerialization,
                                     Kind::ReadAfterSerialization,
                                     Kind::ModifyBeforeRetryLoop,
                                     Kind::ReadBeforeAttempt,
                                     Kind::ModifyBeforeSigning,
                                     Kind::ReadBeforeSigning,
                                     Kind::ReadAfterSigning,
                                     Kind::ModifyBeforeTransmit,
                                     Kind::ReadBeforeTransmit,
                                     Kind::ReadAfterTransmit,
                                     Kind::ModifyBeforeDeserialization,
                                     Kind::ReadBeforeDeserialization,
                                     Kind::ReadAfterDeserialization,
                                     Kind::ModifyBeforeAttemptCompletion,
                                     Kind::ReadAfterAttempt,
                                     Kind::ModifyBeforeCompletion,
                                     Kind::ReadAfterExecution};

std::vector<std::string> names(const std::vector<Kind>& kinds) {
  std::vector<std::string> out;
  for (auto k : kinds) out.push_back(hook_name(k));
  return out;
}

TEST(Invoke, RunsEveryHookInOrderAndReturnsTheOutput) {
  Call s;
  auto out = invoke(s);
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  EXPECT_EQ(out->borrow_as<TestOutput>()->body, "ok");
  EXPECT_EQ(s.record->hooks_named("first"), names(ALL_HOOKS));
  // The endpoint was applied under the request's own path, and the signer's header was sent.
  ASSERT_EQ(s.record->sent.size(), 1u);
  EXPECT_EQ(s.record->sent[0], "POST https://svc.example/base/op?x=1 hello authorization=Bearer alice");

  // The context form keeps the response next to the output.
  Call again;
  auto ctx = invoke_ctx(again);
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->phase(), ctxns::Phase::AfterDeserialization);
  ASSERT_NE(ctx->response(), nullptr);
  EXPECT_EQ(ctx->response()->body().bytes(), "ok");
  ASSERT_NE(ctx->output_or_error(), nullptr);
  EXPECT_TRUE(ctx->output_or_error()->has_value());
}

// A hook failure halts its stage (or, for the configuration and completion hooks, is recorded and
// the next hook runs); the completion hooks of the stage always follow.
struct HookFailureCase {
  Kind fail_in;
  std::vector<Kind> then;  // the hooks that run after the failing one
  std::string_view error;  // SdkError display
  size_t sent;
};

TEST(Invoke, AHookFailureEndsItsStageAndDecidesTheError) {
  const std::vector<Kind> op_end = {Kind::ModifyBeforeCompletion, Kind::ReadAfterExecution};
  const std::vector<Kind> attempt_end = {Kind::ModifyBeforeAttemptCompletion, Kind::ReadAfterAttempt,
                                         Kind::ModifyBeforeCompletion, Kind::ReadAfterExecution};
  const std::vector<HookFailureCase> cases = {
      {Kind::ReadBeforeExecution, op_end, "failed to construct request", 0},
      {Kind::ModifyBeforeSerialization, op_end, "failed to construct request", 0},
      {Kind::ReadBeforeSerialization, op_end, "failed to construct request", 0},
      {Kind::ReadAfterSerialization, op_end, "dispatch failure", 0},
      {Kind::ModifyBeforeRetryLoop, op_end, "dispatch failure", 0},
      {Kind::ReadBeforeAttempt, attempt_end, "dispatch failure", 0},
      {Kind::ModifyBeforeSigning, attempt_end, "dispatch failure", 0},
      {Kind::ReadBeforeSigning, attempt_end, "dispatch failure", 0},
      {Kind::ReadAfterSigning, attempt_end, "dispatch failure", 0},
      {Kind::ModifyBeforeTransmit, attempt_end, "dispatch failure", 0},
      {Kind::ReadBeforeTransmit, attempt_end, "dispatch failure", 0},
      {Kind::ReadAfterTransmit, attempt_end, "response error", 1},
      {Kind::ModifyBeforeDeserialization, attempt_end, "response error", 1},
      {Kind::ReadBeforeDeserialization, attempt_end, "response error", 1},
      {Kind::ReadAfterDeserialization, attempt_end, "response error", 1},
      {Kind::ModifyBeforeAttemptCompletion,
       {Kind::ReadAfterAttempt, Kind::ModifyBeforeCompletion, Kind::ReadAfterExecution},
       "response error",
       1},
      {Kind::ReadAfterAttempt, op_end, "response error", 1},
      {Kind::ModifyBeforeCompletion, {Kind::ReadAfterExecution}, "response error", 1},
      {Kind::ReadAfterExecution, {}, "response error", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hook_name(c.fail_in));
    Call s;
    s.fail_in = {c.fail_in};
    auto out = invoke(s);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().display(), c.error);
    EXPECT_EQ(interceptor_kind(out.error()), c.fail_in);
    std::vector<Kind> expected;
    for (auto k : ALL_HOOKS) {
      expected.push_back(k);
      if (k == c.fail_in) break;
    }
    expected.insert(expected.end(), c.then.begin(), c.then.end());
    EXPECT_EQ(s.record->hooks_named("first"), names(expected));
    EXPECT_EQ(s.record->sent.size(), c.sent);
  }
}

TEST(Invoke, TheLastFailureWins) {
  // Two interceptors failing in one hook: the error names the later one.
  Call both;
  both.fail_in = both.second_fail_in = {Kind::ModifyBeforeSerialization};
  auto out = invoke(both);
  ASSERT_FALSE(out.has_value());
  const auto* source = dynamic_cast<const api::interceptors::error::InterceptorError*>(out.error().source());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->interceptor_name(), "second");

  // A halting failure followed by a failing final hook: the final hook's error is reported, and the
  // first is logged as thrown away.
  base::log::ScopedCapture capture(Level::Error);
  Call masked;
  masked.fail_in = {Kind::ReadBeforeSerialization, Kind::ReadAfterExecution};
  out = invoke(masked);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(interceptor_kind(out.error()), Kind::ReadAfterExecution);
  auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].message.find("Throwing away previous error: OrchestratorError { kind: Interceptor"),
            std::string::npos);
}

// The eight rows of what the final hooks leave in the context.
TEST(FinallyOp, TheNewestErrorWinsAndAHookFailureMasksTheOutcome) {
  enum class Entry { Output, E0, Empty };
  struct Case {
    Entry entry;
    bool mbc_fails, rae_fails;
    std::string_view expected;  // "output", "E0", "empty" or the failing hook
    size_t thrown_away;
  };
  const std::vector<Case> cases = {
      {Entry::Output, false, false, "output", 0},
      {Entry::Output, true, false, "modify_before_completion", 0},
      {Entry::Output, false, true, "read_after_execution", 0},
      {Entry::E0, false, false, "E0", 0},
      {Entry::E0, true, false, "modify_before_completion", 1},
      {Entry::E0, false, true, "read_after_execution", 1},
      {Entry::E0, true, true, "read_after_execution", 2},
      {Entry::Empty, false, false, "empty", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " " + std::to_string(c.mbc_fails) + std::to_string(c.rae_fails));
    auto record = std::make_shared<Record>();
    std::set<Kind> fail;
    if (c.mbc_fails) fail.insert(Kind::ModifyBeforeCompletion);
    if (c.rae_fails) fail.insert(Kind::ReadAfterExecution);
    auto components =
        fakes::complete_builder("b").with_interceptor(ScriptedInterceptor("i", record, fail)).build();
    ASSERT_TRUE(components.has_value());
    ctxns::InterceptorContext ctx(input());
    if (c.entry == Entry::Output) ctx.store_output_or_error(ctxns::Output::erase(TestOutput{"out"}));
    if (c.entry == Entry::E0) ctx.fail(ctxns::OrchestratorError::other("E0"));
    ConfigBag bag;
    base::log::ScopedCapture capture(Level::Error);
    orch::finally_op(ctx, bag, *components);
    // read_after_execution always runs, and sees what modify_before_completion left.
    EXPECT_EQ(record->hooks_named("i"),
              (std::vector<std::string>{"modify_before_completion", "read_after_execution"}));
    const auto* outcome = ctx.output_or_error();
    if (c.expected == "empty") {
      EXPECT_EQ(outcome, nullptr);
    } else if (c.expected == "output") {
      ASSERT_TRUE(outcome && outcome->has_value());
      EXPECT_EQ((*outcome)->borrow_as<TestOutput>()->body, "out");
    } else if (c.expected == "E0") {
      ASSERT_TRUE(outcome && !outcome->has_value());
      EXPECT_EQ(base::debug(outcome->error()), "OrchestratorError { kind: Other { source: \"E0\" } }")
          << base::debug(outcome->error());
    } else {
      ASSERT_TRUE(outcome && !outcome->has_value());
      const auto* ie = outcome->error().as<ctxns::OrchestratorError::Interceptor>();
      ASSERT_NE(ie, nullptr);
      EXPECT_EQ(hook_name(ie->source.kind()), c.expected);
    }
    EXPECT_EQ(capture.sink().events().size(), c.thrown_away);
  }
}

TEST(ApplyConfiguration, NoPluginsFailsOnTheFirstRequiredComponent) {
  base::log::ScopedCapture capture;
  ConfigBag bag;
  ctxns::InterceptorContext ctx(input());
  auto rc = orch::apply_configuration(ctx, bag, RuntimePlugins());
  ASSERT_FALSE(rc.has_value());
  EXPECT_EQ(rc.error().display(), "the `auth_scheme_option_resolver` runtime component is required");
  EXPECT_TRUE(shapes_of(capture.sink(), TARGET).empty());

  // Through invoke: a construction failure with that error, and no hook or event after it.
  Call s;
  auto plugins = RuntimePlugins().with_client_plugin(StaticRuntimePlugin().with_runtime_components(
      RuntimeComponentsBuilder("client").with_interceptor(ScriptedInterceptor("first", s.record))));
  auto out = run([](RuntimePlugins p) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
    co_return co_await orch::invoke("S", "O", input(), p);
  }(std::move(plugins)));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "failed to construct request");
  ASSERT_NE(out.error().source(), nullptr);
  EXPECT_EQ(out.error().source()->display(),
            "the `auth_scheme_option_resolver` runtime component is required");
  EXPECT_EQ(s.record->hooks_named("first"), (std::vector<std::string>{"read_before_execution"}));
}

TEST(ApplyConfiguration, TheOperationLevelWinsAndClientInterceptorsComeFirst) {
  auto record = std::make_shared<Record>();
  auto client = RuntimeComponentsBuilder("client")
                    .with_retry_strategy(labelled(fakes::FakeRetryStrategy{}, "client strategy"))
                    .with_interceptor(ScriptedInterceptor("client", record, {Kind::ReadBeforeExecution}));
  auto op = fakes::complete_builder("operation")
                .with_retry_strategy(labelled(fakes::FakeRetryStrategy{}, "operation strategy"))
                .with_interceptor(ScriptedInterceptor("operation", record, {Kind::ReadBeforeExecution}));
  Layer client_layer("client layer");
  TimeoutConfig older;
  older.read_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(2));
  older.connect_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(1));
  client_layer.store_put(older);
  Layer op_layer("operation layer");
  TimeoutConfig newer;
  newer.read_timeout = TimeoutConfig::Timeout::disabled();
  op_layer.store_put(newer);
  // Switches the client interceptor off for the later hooks only: it is pushed after the client run.
  api::interceptors::disable_interceptor<ScriptedInterceptor>(op_layer, "test");
  auto plugins = RuntimePlugins()
                     .with_client_plugin(StaticRuntimePlugin()
                                             .with_config(std::move(client_layer).freeze())
                                             .with_runtime_components(std::move(client)))
                     .with_operation_plugin(StaticRuntimePlugin()
                                                .with_config(std::move(op_layer).freeze())
                                                .with_runtime_components(std::move(op)));
  base::log::ScopedCapture capture;
  ConfigBag bag;
  ctxns::InterceptorContext ctx(input());
  auto rc = orch::apply_configuration(ctx, bag, plugins);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(base::debug(rc->retry_strategy()), "SharedRetryStrategy(operation strategy)");
  ASSERT_EQ(rc->interceptors().size(), 2u);
  EXPECT_EQ(rc->interceptors()[0].value.name(), "client");
  // The client run saw no operation layer, so the disable marker did not stop it; the operation run
  // did see it, so the operation interceptor (same type) was skipped.
  EXPECT_EQ(record->hooks, (std::vector<std::string>{"client:read_before_execution"}));
  ASSERT_TRUE(ctx.is_failed());
  EXPECT_EQ(ctx.output_or_error()->error().as<ctxns::OrchestratorError::Interceptor>()->source.kind(),
            Kind::ReadBeforeExecution);
  // A newest item without any Set field hides the older ones entirely.
  const auto* merged = bag.interceptor_state().load<TimeoutConfig>();
  ASSERT_NE(merged, nullptr);
  EXPECT_TRUE(merged->read_timeout.is_disabled());
  EXPECT_TRUE(merged->connect_timeout.is_unset());
  EXPECT_EQ(
      shapes_of(capture.sink(), TARGET),
      (std::vector<std::string>{"DEBUG encountered orchestrator error; continuing [err] @apply_configuration",
                                "DEBUG timeout settings for this operation: TimeoutConfig { connect_timeout: "
                                "Unset, read_timeout: Disabled, operation_timeout: Unset, "
                                "operation_attempt_timeout: Unset } @apply_configuration"}));
}

TEST(ApplyConfiguration, AFailedFinalCheckIsReturnedWithTheTimeoutsAlreadyStored) {
  auto plugins = RuntimePlugins().with_operation_plugin(StaticRuntimePlugin().with_runtime_components(
      fakes::complete_builder("operation").with_identity_cache([] {
        fakes::FakeIdentityCache cache;
        cache.final_error = fakes::msg("no clock");
        return cache;
      }())));
  ConfigBag bag;
  ctxns::InterceptorContext ctx(input());
  auto rc = orch::apply_configuration(ctx, bag, plugins);
  ASSERT_FALSE(rc.has_value());
  EXPECT_EQ(rc.error().display(), "no clock");
  const auto* stored = bag.interceptor_state().load<TimeoutConfig>();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, TimeoutConfig::all_disabled());
}

// The attempt loop under scripted decisions.
TEST(AttemptLoop, FollowsTheRetryStrategy) {
  using D = api::retries::AttemptDecision;
  const auto s2 = base::Duration::from_secs(2);
  struct Case {
    std::string_view name;
    Decision initial;
    std::vector<Decision> retries;
    bool sleep;
    bool streaming_body;
    size_t sent;
    std::string_view error;  // the recorded error's text, empty for the output
    std::vector<uint32_t> attempts_seen;
  };
  const std::vector<Case> cases = {
      {"initial error", Decision{}, {}, true, false, 0, "strategy failed", {}},
      {"initial stop",
       Decision{D::decline()},
       {},
       true,
       false,
       0,
       "the retry strategy indicates that an initial request shouldn't be made, but it didn't specify why",
       {}},
      {"initial delay without a sleep",
       Decision{D::proceed_after_delay(s2)},
       {},
       false,
       false,
       0,
       "the retry strategy requested a delay before sending the initial request, but no 'async sleep' "
       "implementation was set",
       {}},
      {"initial delay", Decision{D::proceed_after_delay(s2)}, {}, true, false, 1, "", {1}},
      {"two retries",
       Decision{D::proceed()},
       {Decision{D::proceed()}, Decision{D::proceed_after_delay(s2)}},
       true,
       false,
       3,
       "",
       {1, 2, 3}},
      {"retry delay without a sleep",
       Decision{D::proceed()},
       {Decision{D::proceed_after_delay(s2)}},
       false,
       false,
       1,
       "the retry strategy requested a delay before sending the retry request, but no 'async sleep' "
       "implementation was set",
       {1}},
      {"retry decision error", Decision{D::proceed()}, {Decision{}}, true, false, 1, "strategy failed", {1}},
      // The body cannot be cloned: the second rewind fails and attempt 1's outcome stands.
      {"not rewindable", Decision{D::proceed()}, {Decision{D::proceed()}}, true, true, 1, "", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call s;
    s.initial = c.initial;
    s.retries = c.retries;
    s.replies = {Reply{}, Reply{}, Reply{}};
    if (c.sleep) s.sleep = klt_tamber_async::rt::sleep::SharedAsyncSleep::new_(InstantSleep{});
    auto ctx = invoke_ctx(s, orch::StopPoint::NoStop, input("hello", c.streaming_body));
    if (c.error.empty()) {
      ASSERT_TRUE(ctx.has_value()) << base::debug(ctx.error());
    } else {
      ASSERT_FALSE(ctx.has_value());
      EXPECT_TRUE(has_cause(ctx.error(), c.error)) << base::debug(ctx.error());
    }
    EXPECT_EQ(s.record->sent.size(), c.sent);
    // Every retry sent the same request again, restored from the checkpoint.
    for (const auto& sent : s.record->sent) EXPECT_EQ(sent, s.record->sent[0]);
    EXPECT_EQ(s.record->attempts_seen, c.attempts_seen);
  }
}

TEST(AttemptLoop, LogsTheRewindCheckBeforeTheRetryDelay) {
  base::log::ScopedCapture capture;
  Call s;
  s.retries = {
      Decision{api::retries::AttemptDecision::proceed_after_delay(base::Duration::from_millis(1500))}};
  s.replies = {Reply::with_status(500), Reply{}};
  s.sleep = klt_tamber_async::rt::sleep::SharedAsyncSleep::new_(InstantSleep{});
  auto out = invoke(s);
  ASSERT_TRUE(out.has_value());
  auto shapes = shapes_of(capture.sink(), TARGET);
  auto at = [&](std::string_view text) {
    return std::find_if(shapes.begin(), shapes.end(),
                        [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  ASSERT_NE(at("delaying for 1.5s"), shapes.end());
  EXPECT_LT(at("checking if context can be rewound for attempt #2"), at("delaying for 1.5s"));
  EXPECT_LT(at("delaying for 1.5s"), at("beginning attempt #2"));
}

// Every span and event of a call with one retry after a delay.
TEST(Catalogue, SpansAndEventsOfACallWithOneRetry) {
  base::log::ScopedCapture capture;
  Call s;
  s.initial = Decision{api::retries::AttemptDecision::proceed()};
  s.retries = {Decision{api::retries::AttemptDecision::proceed_after_delay(base::Duration::from_secs(2))}};
  s.replies = {Reply::with_status(500), Reply{}};
  s.sleep = klt_tamber_async::rt::sleep::SharedAsyncSleep::new_(InstantSleep{});
  auto out = invoke(s);
  ASSERT_TRUE(out.has_value());
  const std::string a1 = "@try_op:try_attempt{attempt=1}";
  const std::string a2 = "@try_op:try_attempt{attempt=2}";
  EXPECT_EQ(
      shapes_of(capture.sink(), TARGET),
      (std::vector<std::string>{
          "DEBUG timeout settings for this operation: TimeoutConfig { connect_timeout: Unset, read_timeout: "
          "Unset, operation_timeout: Unset, operation_attempt_timeout: Unset } @apply_configuration",
          "TRACE  [runtime_components]",
          "TRACE  [operation_timeout_config]",
          "DEBUG retry strategy has OKed initial request @try_op",
          "TRACE checking if context can be rewound for attempt #1 @try_op",
          "TRACE  [attempt_timeout_config] @try_op",
          "DEBUG beginning attempt #1 @try_op",
          "TRACE transmitting request [request] " + a1,
          "TRACE received response from service [response] " + a1,
          "TRACE  [output_or_error] " + a1,
          "TRACE checking if context can be rewound for attempt #2 @try_op",
          "DEBUG delaying for 2s @try_op",
          "TRACE  [attempt_timeout_config] @try_op",
          "DEBUG beginning attempt #2 @try_op",
          "TRACE transmitting request [request] " + a2,
          "TRACE received response from service [response] " + a2,
          "TRACE  [output_or_error] " + a2,
          "DEBUG a retry is either unnecessary or not possible, exiting attempt loop @try_op",
      }));
  EXPECT_EQ(shapes_of(capture.sink(), "klt_tamber_runtime::client::orchestrator::http")[0],
            "TRACE read HTTP response body [response] " + a1 + ":deserialization:deserialize_nonstreaming");
  const auto events = capture.sink().events();
  auto field = [&](std::string_view name) -> std::string {
    for (const auto& e : events) {
      if (const auto* v = e.field(name)) return *v;
    }
    return "";
  };
  EXPECT_EQ(field("operation_timeout_config"),
            "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(InstantSleep)), timeout: None, "
            "timeout_kind: Operation }");
  EXPECT_EQ(
      field("attempt_timeout_config"),
      "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(InstantSleep)), timeout: None, timeout_kind: "
      "OperationAttempt }");
  EXPECT_EQ(field("output_or_error").rfind("Err(OrchestratorError { kind: Operation { err: Error(", 0), 0u);
}

TEST(Catalogue, HaltingEventsCarryNoErrorAndContinuingOnesDo) {
  base::log::ScopedCapture capture(Level::Debug);
  Call s;
  s.fail_in = {Kind::ModifyBeforeSigning, Kind::ReadAfterAttempt};
  s.initial = Decision{api::retries::AttemptDecision::proceed()};
  auto out = invoke(s);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(
      shapes_of(capture.sink(), TARGET),
      (std::vector<std::string>{
          "DEBUG timeout settings for this operation: TimeoutConfig { connect_timeout: Unset, read_timeout: "
          "Unset, operation_timeout: Unset, operation_attempt_timeout: Unset } @apply_configuration",
          "DEBUG retry strategy has OKed initial request @try_op",
          "DEBUG beginning attempt #1 @try_op",
          "DEBUG encountered orchestrator error; halting @try_op:try_attempt{attempt=1}",
          "DEBUG encountered orchestrator error; continuing [err] @try_op:finally_attempt{attempt=1}",
          "DEBUG a retry is either unnecessary or not possible, exiting attempt loop @try_op",
      }));
  // A serializer failure halts inside the "serialization" span.
  capture.sink().clear();
  Call failing;
  ASSERT_FALSE(invoke(failing, input("fail")).has_value());
  EXPECT_EQ(shapes_of(capture.sink(), TARGET)[1],
            "DEBUG encountered orchestrator error; halting @try_op:serialization");
}

// With TRACE off nothing is formatted for the trace events, and DEBUG off leaves only the ERROR of a
// thrown-away error; every failure is recorded all the same.
TEST(Catalogue, DisabledLevelsChangeNothingButTheLog) {
  base::log::ScopedCapture capture(Level::Error);
  Call s;
  s.fail_in = {Kind::ReadBeforeSerialization, Kind::ModifyBeforeCompletion};
  auto out = invoke(s);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(interceptor_kind(out.error()), Kind::ModifyBeforeCompletion);
  ASSERT_EQ(capture.sink().events().size(), 1u);
  EXPECT_EQ(capture.sink().events()[0].level, Level::Error);
}

TEST(StopPoint, BeforeTransmitLeavesTheSignedRequestUnsent) {
  base::log::ScopedCapture capture(Level::Debug);
  Call s;
  auto ctx = invoke_ctx(s, orch::StopPoint::BeforeTransmit);
  ASSERT_TRUE(ctx.has_value());
  EXPECT_TRUE(s.record->sent.empty());
  EXPECT_EQ(ctx->phase(), ctxns::Phase::BeforeTransmit);
  ASSERT_NE(ctx->request(), nullptr);
  EXPECT_EQ(ctx->request()->headers().get("authorization"), "Bearer alice");
  EXPECT_EQ(ctx->response(), nullptr);
  EXPECT_EQ(ctx->output_or_error(), nullptr);
  EXPECT_TRUE(
      capture.sink().contains("ending orchestration early because the stop point is `BeforeTransmit`"));
  // The completion hooks and the retry decision still followed.
  auto hooks = s.record->hooks_named("first");
  EXPECT_EQ(std::vector<std::string>(hooks.end() - 4, hooks.end()),
            names({Kind::ModifyBeforeAttemptCompletion, Kind::ReadAfterAttempt, Kind::ModifyBeforeCompletion,
                   Kind::ReadAfterExecution}));
  EXPECT_EQ(s.record->attempts_seen, std::vector<uint32_t>{1});
}

// Loading the body into memory before the first attempt, when a component asks for it.
TEST(BodyLoading, CollectsTheBodyOnlyWhenRequested) {
  struct Case {
    std::string_view name;
    std::optional<api::orchestrator::LoadedRequestBody> marker;
    bool streaming;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true, false},
      {"not needed", api::orchestrator::LoadedRequestBody::not_needed(), true, false},
      {"requested", api::orchestrator::LoadedRequestBody::requested(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::ScopedCapture capture(Level::Debug);
    Call s;
    std::optional<std::string> seen;
    s.config = [&](Layer& l) {
      if (c.marker) l.store_put(*c.marker);
    };
    s.probe = [&](Kind k, ConfigBag& bag) {
      if (k != Kind::ReadAfterSerialization) return;
      const auto* loaded = bag.load<api::orchestrator::LoadedRequestBody>();
      if (loaded && loaded->bytes()) seen = loaded->bytes()->to_string();
    };
    auto ctx = invoke_ctx(s, orch::StopPoint::BeforeTransmit, input("streamed body", c.streaming));
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(capture.sink().contains("loading request body into memory"), c.loads);
    if (c.loads) {
      EXPECT_EQ(seen, "streamed body");
      EXPECT_EQ(ctx->request()->body().bytes(), "streamed body");
      EXPECT_TRUE(ctx->request()->try_clone().has_value());
    } else {
      EXPECT_EQ(seen, std::nullopt);
      EXPECT_FALSE(ctx->request()->body().is_retryable());
    }
  }
}

TEST(BodyLoading, AFailingBodyHaltsWithAStreamingError) {
  // A body that fails while it is read.
  struct FailingSerializer : api::ser_de::SerializeRequest {
    void debug_fmt(base::Formatter& f) const override { f.write("FailingSerializer"); }
    base::Result<Request, base::BoxError> serialize_input(ctxns::Input, ConfigBag&) const override {
      auto body = std::make_unique<ReplyBody>();
      body->chunks = {"a", "b"};
      body->fails = true;
      return Request("POST", "/op", SdkBody::from_stream(std::move(body)));
    }
  };
  Call broken;
  broken.config = [](Layer& l) {
    l.store_put(api::orchestrator::LoadedRequestBody::requested());
    l.store_put(api::ser_de::SharedRequestSerializer(
        api::ser_de::SharedRequestSerializer::new_(FailingSerializer{})));
  };
  auto out = invoke(broken);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "failed to construct request");
  ASSERT_NE(out.error().source(), nullptr);
  EXPECT_EQ(out.error().source()->display(), "streaming error");
  ASSERT_NE(out.error().source()->source(), nullptr);
  EXPECT_EQ(out.error().source()->source()->display(), "connection reset while reading the body");
  // read_after_serialization never ran.
  auto hooks = broken.record->hooks_named("first");
  EXPECT_EQ(std::find(hooks.begin(), hooks.end(), "read_after_serialization"), hooks.end());
}

}  // namespace
