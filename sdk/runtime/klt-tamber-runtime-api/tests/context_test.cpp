/*
 * Drives the context that carries one operation from its input to an output or error. Inputs,
 * outputs and errors travel as type-erased values and are recovered by downcasting. The context
 * moves through phases in order, keeps a request checkpoint that a retry rewinds to, and records
 * the outcome that finalize() turns into a value or an SdkError. Which SdkError results depends on
 * the kind of failure, the phase and whether a response exists; a table covers those combinations.
 * Captured logs are part of the tested behaviour, including their order.
 */
#include "klt_tamber_runtime_api/client/interceptors/context.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime_api::client;
using namespace klt_tamber_runtime_api::client::interceptors::context;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_runtime_api::http::SdkBody;
using result::ConnectorError;
using Kind = interceptors::error::ErrorKind;
using ContextError = klt_tamber_runtime_api::client::interceptors::context::Error;

struct GetInput {
  static constexpr std::string_view TYPE_PATH = "test::GetInput";
  std::string name;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("GetInput").field("name", name).finish(); }
};
struct GetOutput {
  static constexpr std::string_view TYPE_PATH = "test::GetOutput";
  int n = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("GetOutput").field("n", n).finish(); }
};
// An operation error with an optional cause. A default-made one has an empty code and a null
// source, which is why the table further down expects "get failed: " with nothing after it.
struct GetError : base::Error {
  static constexpr std::string_view TYPE_PATH = "test::GetError";
  std::string code;
  base::BoxError cause;
  std::string display() const override { return "get failed: " + code; }
  const base::Error* source() const override { return cause.get(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("GetError").field("code", code).finish();
  }
};

// A body held in memory can be copied, so a request like this can be checkpointed and sent again.
Request replayable() { return Request("POST", "https://example.com/", SdkBody::from(std::string("{}"))); }
// A streamed body cannot be copied. Cloning this request fails, which is what the tests use to
// provoke a missing checkpoint.
Request one_shot() { return Request("POST", "https://example.com/", fakes::stream_body({"stream"})); }

// Joins level and text, for example "DEBUG entering 'transmit' phase", so a single vector
// comparison checks level, wording and order together.
std::vector<std::string> messages(base::log::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events())
    out.push_back(std::string(base::log::level_name(e.level)) + " " + e.message);
  return out;
}

TEST(OperationValues, EraseDowncastBorrowAndRender) {
  auto input = Input::erase(GetInput{"a"});
  EXPECT_EQ(base::debug(input), "Input(TypeErasedBox[!Clone]:GetInput { name: \"a\" })");
  // The box made by erase() cannot be cloned, whether or not the type inside it is copyable.
  EXPECT_FALSE(input.box().try_clone().has_value());
  ASSERT_NE(input.borrow_mut_as<GetInput>(), nullptr);
  // The change is made through the borrowed pointer and must show up after the downcast, which
  // proves that the borrow reaches the stored value and not a copy.
  input.borrow_mut_as<GetInput>()->name = "changed";
  // Borrowing as the wrong type gives null and leaves the value where it is.
  EXPECT_EQ(input.borrow_mut_as<GetOutput>(), nullptr);
  auto typed = std::move(input).downcast<GetInput>();
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->name, "changed");

  auto output = Output::erase(GetOutput{7});
  EXPECT_EQ(base::debug(output), "Output(TypeErasedBox[!Clone]:GetOutput { n: 7 })");
  EXPECT_EQ(base::debug_pretty(output),
            "Output(\n    TypeErasedBox[!Clone]:GetOutput {\n        n: 7,\n    },\n)");
  // A downcast to the wrong type consumes the wrapper but returns it as the error, so the value is
  // not lost: the second downcast still finds n equal to 7.
  auto wrong = std::move(output).downcast<GetInput>();
  ASSERT_FALSE(wrong.has_value());
  auto right = std::move(wrong).error().downcast<GetOutput>();
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(right->n, 7);

  GetError e;
  e.code = "E1";
  e.cause = fakes::msg("disk full");
  auto err = ContextError::erase(std::move(e));
  EXPECT_EQ(base::debug(err), "Error(TypeErasedError:GetError { code: \"E1\" })");
  EXPECT_EQ(err.display(), "get failed: E1");
  // The wrapper is no link of its own in the error chain. Its source is the cause of the erased
  // error, "disk full", and not the GetError itself.
  ASSERT_NE(err.source(), nullptr);
  EXPECT_EQ(err.source()->display(), "disk full");
  EXPECT_EQ(err.borrow_as<GetInput>(), nullptr);
  auto back = std::move(err).downcast<GetError>();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->cause.display(), "disk full");
}

// Simulates one operation with two attempts that both fail with a 503. The request is changed once
// before the loop and once in each attempt, which shows what a rewind restores and what it
// discards.
TEST(InterceptorContext, WalksThePhasesWithCheckpointAndRewind) {
  base::log::ScopedCapture capture;
  InterceptorContext ctx(Input::erase(GetInput{"a"}));
  EXPECT_EQ(ctx.phase(), Phase::BeforeSerialization);
  // The first rewind() reports FirstAttempt and uses that state up. This early call is the reason
  // both passes of the loop below see Rewound.
  EXPECT_EQ(ctx.rewind(), RewindOutcome::FirstAttempt);  // even without a checkpoint
  ctx.enter_serialization_phase();
  // Extracting moves the input out, so the accessor gives null from here on.
  ASSERT_TRUE(ctx.extract_input().has_value());
  EXPECT_EQ(ctx.input(), nullptr);
  ctx.store_request(replayable());
  ctx.enter_before_transmit_phase();
  // Entering this phase already takes a checkpoint, before anything has called save_checkpoint().
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  ctx.request_mut()->headers().insert("x-retry-loop", "1");
  // Saved again after the header was added. Without this second save, a rewind would restore the
  // request from phase entry, which lacks x-retry-loop.
  ctx.save_checkpoint();

  for (int attempt = 0; attempt < 2; ++attempt) {
    // A rewind brings back the phase and the request and clears the response and the outcome. On
    // the second pass this undoes everything that the first one left behind.
    EXPECT_EQ(ctx.rewind(), RewindOutcome::Rewound);
    EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);
    EXPECT_EQ(ctx.response(), nullptr);
    EXPECT_EQ(ctx.output_or_error(), nullptr);
    ASSERT_NE(ctx.request(), nullptr);
    EXPECT_EQ(ctx.request()->headers().get("x-retry-loop"), "1");
    // The header is inserted in each attempt after the checkpoint was taken. If it were still here
    // on the second pass, a retry would carry the old attempt's value.
    EXPECT_EQ(ctx.request()->headers().get("authorization"), std::nullopt);
    ctx.request_mut()->headers().insert("authorization", "signed");
    ctx.enter_transmit_phase();
    // The request is moved out for sending, so the next attempt depends on the checkpoint to have
    // one at all.
    ASSERT_TRUE(ctx.extract_request().has_value());
    ctx.store_response(Response(503));
    ctx.enter_before_deserialization_phase();
    ctx.enter_deserialization_phase();
    ctx.store_output_or_error(
        OutputOrError(base::unexpect, OrchestratorError::operation(ContextError::erase(GetError{}))));
    ctx.enter_after_deserialization_phase();
    EXPECT_TRUE(ctx.is_failed());
  }
  // Rewinding copies from the checkpoint and does not use it up, so further attempts would remain
  // possible.
  EXPECT_NE(ctx.request_checkpoint(), nullptr);

  // The first four lines come from the setup, then each attempt adds the same four. Two
  // checkpoints are taken but one pair of TRACE lines is expected, and the rewinds add no line of
  // their own.
  const std::vector<std::string> expected = {
      "DEBUG entering 'serialization' phase",   "DEBUG entering 'before transmit' phase",
      "TRACE saving request checkpoint...",     "TRACE successfully saved request checkpoint",
      "DEBUG entering 'transmit' phase",        "DEBUG entering 'before deserialization' phase",
      "DEBUG entering 'deserialization' phase", "DEBUG entering 'after deserialization' phase",
      "DEBUG entering 'transmit' phase",        "DEBUG entering 'before deserialization' phase",
      "DEBUG entering 'deserialization' phase", "DEBUG entering 'after deserialization' phase",
  };
  EXPECT_EQ(messages(capture.sink()), expected);
  for (const auto& e : capture.sink().events()) EXPECT_EQ(e.target, TARGET);
}

// The body text is 21 bytes long, and that count is all the rendering may reveal. Header names
// appear in lower case, and the two credential headers show Sensitive in place of their values.
TEST(HttpShapes, RenderingsShowNoBodyBytesAndNoCredentials) {
  Request r("POST", "https://example.com/", SdkBody::from(std::string("{\"refreshToken\":\"r1\"}")));
  r.headers().insert("Authorization", "Bearer t0k3n");
  r.headers().insert("x-blvn-security-token", "s3");
  r.headers().insert("accept", "*/*");
  EXPECT_EQ(
      base::debug(r),
      "Request { method: \"POST\", uri: Uri { as_string: \"https://example.com/\", parsed: "
      "H0(https://example.com/) }, headers: Headers { headers: {\"authorization\": Sensitive, "
      "\"x-blvn-security-token\": Sensitive, \"accept\": \"*/*\"} }, body: SdkBody { inner: "
      "Once(Some(** redacted 21 bytes **)), retryable: true }, extensions: Extensions { extensions_02x: "
      "Extensions { .. }, extensions_1x: Extensions { .. } } }");
  ASSERT_TRUE(r.try_clone().has_value());
  // Hiding is a matter of rendering: the clone still carries the real header value, which a retry
  // needs.
  EXPECT_EQ(r.try_clone()->headers().get("authorization"), "Bearer t0k3n");
}

TEST(InterceptorContext, ABodyThatCannotBeCopiedLeavesNoCheckpoint) {
  base::log::ScopedCapture capture;
  InterceptorContext ctx(Input::erase(GetInput{}));
  // A copyable request comes first, so that there is an earlier checkpoint for the later failure
  // to remove.
  ctx.store_request(replayable());
  ctx.enter_before_transmit_phase();
  ASSERT_NE(ctx.request_checkpoint(), nullptr);
  ctx.store_request(one_shot());
  ctx.save_checkpoint();  // the failed copy also drops the earlier checkpoint
  EXPECT_EQ(ctx.request_checkpoint(), nullptr);
  EXPECT_TRUE(capture.sink().contains("failed to save request checkpoint: request body could not be cloned"));
  // The first rewind reports FirstAttempt even though no checkpoint exists; the second has nothing
  // to restore and says so. Neither takes the current request or changes the phase.
  EXPECT_EQ(ctx.rewind(), RewindOutcome::FirstAttempt);
  EXPECT_EQ(ctx.rewind(), RewindOutcome::NoCheckpoint);
  ASSERT_NE(ctx.request(), nullptr);
  EXPECT_EQ(ctx.phase(), Phase::BeforeTransmit);

  // Saving with no request stored is allowed: it leaves the checkpoint null and does not abort.
  InterceptorContext empty(Input::erase(GetInput{}));
  empty.save_checkpoint();
  EXPECT_EQ(empty.request_checkpoint(), nullptr);
}

TEST(InterceptorContext, FailKeepsTheNewestErrorAndLogsTheOneItReplaces) {
  base::log::ScopedCapture capture;
  InterceptorContext ctx(Input::erase(GetInput{}));
  ctx.store_request(replayable());
  ctx.enter_before_transmit_phase();
  ctx.enter_transmit_phase();
  ctx.store_output_or_error(Output::erase(GetOutput{1}));
  // Drops the events of the phase changes above, so the count below covers the two fail() calls
  // alone.
  capture.sink().clear();
  // This call replaces a stored output and logs the transition. The second one replaces an error,
  // so it logs the discarded error but no second transition, which makes two events in total.
  ctx.fail(OrchestratorError::other("first"));
  ctx.fail(OrchestratorError::timeout(fakes::msg("second")));
  // Failing does not move the phase. It keeps naming the point where the failure happened, which
  // the conversion to an SdkError relies on.
  EXPECT_EQ(ctx.phase(), Phase::Transmit);
  const auto events = capture.sink().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message,
            "orchestrator is transitioning to the 'failure' phase from the 'Transmit' phase");
  EXPECT_EQ(events[1].level, base::log::Level::Error);
  EXPECT_EQ(
      events[1].message,
      "orchestrator context received an error but one was already present; Throwing away previous error: "
      "OrchestratorError { kind: Other { source: \"first\" } }");
  ASSERT_TRUE(ctx.is_failed());
  EXPECT_NE(ctx.output_or_error()->error().as<OrchestratorError::Timeout>(), nullptr);

  capture.sink().clear();
  // Storing directly also overwrites the recorded error, but unlike fail() it writes nothing to
  // the log.
  ctx.store_output_or_error(OutputOrError(base::unexpect, OrchestratorError::other("silent")));
  EXPECT_TRUE(capture.sink().events().empty());
}

TEST(InterceptorContext, FinalizeGivesTheOutputOrTheConvertedError) {
  InterceptorContext ok(Input::erase(GetInput{}));
  ok.store_response(Response(200));
  ok.store_output_or_error(Output::erase(GetOutput{3}));
  auto out = std::move(ok).finalize();
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::move(*out).downcast<GetOutput>()->n, 3);

  // Fails during serialization, before any request or response exists. Such an error becomes a
  // construction failure with the hook's error as its source.
  InterceptorContext early(Input::erase(GetInput{}));
  early.enter_serialization_phase();
  early.fail(OrchestratorError::interceptor(
      interceptors::error::InterceptorError::hook(Kind::ModifyBeforeSerialization, "I", fakes::msg("no"))));
  auto failed = std::move(early).finalize();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "failed to construct request");
  EXPECT_EQ(failed.error().source()->display(),
            "I modify_before_serialization interceptor encountered an error");
}

// The conversion of a recorded error by kind and phase.
TEST(OrchestratorError, IntoSdkErrorByKindAndPhase) {
  // The order must match the alternatives of the SdkError variant, because the loop compares these
  // values with variant().index() as plain integers.
  enum Expect { Construction, Timeout, Dispatch, ResponseErr, Service };
  using Make = std::function<OrchestratorError()>;
  // The errors are kept as makers so that each case builds its own, and one maker can serve
  // several phases.
  const Make interceptor = [] {
    return OrchestratorError::interceptor(interceptors::error::InterceptorError::hook(
        Kind::ReadBeforeTransmit, "I", fakes::msg("hook failed")));
  };
  const Make operation = [] { return OrchestratorError::operation(ContextError::erase(GetError{})); };
  const Make timeout = [] { return OrchestratorError::timeout(fakes::msg("too slow")); };
  const Make connector = [] { return OrchestratorError::connector(ConnectorError::io(fakes::msg("reset"))); };
  const Make response = [] { return OrchestratorError::response(fakes::msg("bad body")); };
  const Make other = [] { return OrchestratorError::other("no http client"); };
  // An Other error whose source is itself a connector error. The table expects this to be a
  // dispatch failure even when a response exists, unlike an Other error with a plain message.
  const Make other_connector = [] {
    return OrchestratorError::other(base::BoxError(ConnectorError::timeout(fakes::msg("late"))));
  };
  struct Case {
    const char* name;
    Make make;
    Phase phase;
    bool with_response;
    Expect expect;
    std::string cause;  // display of the SdkError's source
  };
  const std::string hook_msg = "I read_before_transmit interceptor encountered an error";
  // Timeout, connector and operation errors keep their category whatever the phase. Interceptor
  // and other errors depend on it: up to serialization they are construction failures, even with a
  // response at hand; later they are response errors if there is a response and dispatch failures
  // if not. For example, the hook error in Transmit without a response gives Dispatch with the
  // cause "other".
  const Case cases[] = {
      {"interceptor, construction", interceptor, Phase::BeforeSerialization, true, Construction, hook_msg},
      {"interceptor, serialization", interceptor, Phase::Serialization, false, Construction, hook_msg},
      {"interceptor, transmit, no response", interceptor, Phase::Transmit, false, Dispatch, "other"},
      {"interceptor, before transmit, response", interceptor, Phase::BeforeTransmit, true, ResponseErr,
       hook_msg},
      {"interceptor, deserialization", interceptor, Phase::Deserialization, true, ResponseErr, hook_msg},
      {"operation, serialization", operation, Phase::Serialization, true, Service, "get failed: "},
      {"operation, after deserialization", operation, Phase::AfterDeserialization, true, Service,
       "get failed: "},
      {"timeout, construction", timeout, Phase::BeforeSerialization, false, Timeout, "too slow"},
      {"timeout, response phase", timeout, Phase::Deserialization, true, Timeout, "too slow"},
      {"connector, transmit", connector, Phase::Transmit, false, Dispatch, "io error"},
      {"connector, response phase", connector, Phase::BeforeDeserialization, true, Dispatch, "io error"},
      {"response, deserialization", response, Phase::Deserialization, true, ResponseErr, "bad body"},
      {"other, serialization", other, Phase::Serialization, true, Construction, "no http client"},
      {"other, before transmit, no response", other, Phase::BeforeTransmit, false, Dispatch, "other"},
      {"other, transmit, response", other, Phase::Transmit, true, ResponseErr, "no http client"},
      {"other connector error, transmit, response", other_connector, Phase::Transmit, true, Dispatch,
       "timeout"},
      {"other, deserialization", other, Phase::Deserialization, true, ResponseErr, "no http client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Response> raw;
    // The status 418 is a marker: finding it in the result proves that the response passed in was
    // carried over and not replaced by a new one.
    if (c.with_response) raw = Response(418);
    SdkError e = c.make().into_sdk_error(c.phase, std::move(raw));
    EXPECT_EQ(static_cast<int>(e.variant().index()), static_cast<int>(c.expect));
    ASSERT_NE(e.source(), nullptr);
    EXPECT_EQ(e.source()->display(), c.cause);
    if (const auto* r = e.as<result::ResponseError<Response>>()) {
      EXPECT_EQ(r->raw.status(), 418);
    }
    if (const auto* s = e.as<result::ServiceError<ContextError, Response>>()) {
      EXPECT_EQ(s->raw.status(), 418);
    }
  }

  // The connector error made for a hook failure without a response wraps the hook error.
  auto dispatch = interceptor().into_sdk_error(Phase::Transmit, std::nullopt);
  const auto& ce = dispatch.as<result::DispatchFailure>()->source;
  EXPECT_EQ(ce.other_retry_kind(), std::nullopt);
  EXPECT_EQ(base::debug(ce.connection()), "Unknown");
  // The table sees just the display text "other" for this case. The hook's message sits one link
  // further down, as the source of the connector error.
  EXPECT_EQ(ce.source()->display(), hook_msg);
  // A connector error passed as an Other source keeps its kind.
  auto kept = other_connector().into_sdk_error(Phase::Transmit, Response(200));
  // Had the error been wrapped anew, it would have the kind "other" and a caller could no longer
  // recognise the timeout.
  EXPECT_TRUE(kept.as<result::DispatchFailure>()->source.is_timeout_kind());
}

TEST(OrchestratorError, MapOperationErrorOnlyTouchesOperationErrors) {
  int calls = 0;
  // Returns the error unchanged and counts the call, so the count tells whether the mapping ran at
  // all.
  auto count = [&](ContextError e) {
    ++calls;
    return e;
  };
  auto t = OrchestratorError::timeout(fakes::msg("t")).map_operation_error(count);
  auto c = OrchestratorError::connector(ConnectorError::user(fakes::msg("u"))).map_operation_error(count);
  EXPECT_EQ(calls, 0);
  EXPECT_NE(t.as<OrchestratorError::Timeout>(), nullptr);
  EXPECT_TRUE(c.as<OrchestratorError::Connector>()->source.is_user_kind());
  GetError e;
  e.code = "X";
  auto op = OrchestratorError::operation(ContextError::erase(std::move(e))).map_operation_error(count);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(base::debug(op),
            "OrchestratorError { kind: Operation { err: Error(TypeErasedError:GetError { code: \"X\" }) } }");
}

TEST(InterceptorContextDeathTest, BrokenPreconditionsAbortWithTheirMessages) {
  // No request was stored, and entering this phase needs one for its checkpoint.
  EXPECT_DEATH(
      {
        InterceptorContext ctx(Input::erase(GetInput{}));
        ctx.enter_before_transmit_phase();
      },
      "checked above");
  EXPECT_DEATH(
      {
        InterceptorContext ctx(Input::erase(GetInput{}));
        (void)std::move(ctx).finalize();
      },
      "output_or_error must always be set before finalize is called.");
  // The input has to be extracted first, since a new context starts with one and the view would
  // find it.
  EXPECT_DEATH(
      {
        InterceptorContext ctx(Input::erase(GetInput{}));
        ctx.extract_input();
        InputView view(ctx);
        (void)view.input();
      },
      "`input` wasn't set in the underlying interceptor context. This is a bug.");
  EXPECT_DEATH(
      {
        InterceptorContext ctx(Input::erase(GetInput{}));
        RequestViewMut view(ctx);
        (void)view.request_mut();
      },
      "`request_mut` wasn't set in the underlying interceptor context. This is a bug.");
  // An operation error is built from a response, so converting one without a response is a caller
  // defect and aborts instead of falling back to another variant.
  EXPECT_DEATH((void)OrchestratorError::operation(ContextError::erase(GetError{}))
                   .into_sdk_error(Phase::Deserialization, std::nullopt),
               "phase has a response");
}

}  // namespace
