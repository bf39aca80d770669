/*
 * Pins the texts, causes and categories of the errors that client code meets, together with a few
 * small types nearby. Display gives a short message for one link and source() leads to the next,
 * so a full report needs the whole chain. Debug renderings are compared literally, so renaming or
 * reordering a field breaks these tests. Most cases sit in tables that pair a value with its
 * expected text, and the service error helper supplies an erased, modelled error with its own
 * cause.
 */
#include <gtest/gtest.h>

#include "klt_tamber_runtime_api/client/behavior_version.h"
#include "klt_tamber_runtime_api/client/dns.h"
#include "klt_tamber_runtime_api/client/endpoint/error.h"
#include "klt_tamber_runtime_api/client/interceptors/error.h"
#include "klt_tamber_runtime_api/client/result.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime_api::client;
using interceptors::error::ContextAttachedError;
using interceptors::error::ErrorKind;
using interceptors::error::InterceptorError;
using result::ConnectorError;
using RetryKind = klt_tamber_types::retry::ErrorKind;
using Response = klt_tamber_runtime_api::http::Response;

// A modelled error of a service, with a cause of its own.
struct ThrottlingError : base::Error {
  static constexpr std::string_view TYPE_PATH = "test::ThrottlingError";
  std::string message;
  base::BoxError cause;
  std::string display() const override { return "ThrottlingError: " + message; }
  // Null when no cause was set, which ends the chain here.
  const base::Error* source() const override { return cause.get(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ThrottlingError").field("message", message).finish();
  }
};

// Hook errors put the interceptor's name before the hook text, while access errors have a fixed
// text and ignore the name even when one is given.
TEST(InterceptorError, DisplaysNameThenHookMessageOrTheAccessMessageAlone) {
  struct Case {
    ErrorKind kind;
    std::optional<std::string> name;
    std::string expected;
  };
  // A missing name and an empty name display alike: both leave the separating space at the front
  // of the message. The capital B in read_Before_attempt is part of the expected text.
  const Case cases[] = {
      {ErrorKind::ReadBeforeAttempt, "MetricsInterceptor",
       "MetricsInterceptor read_Before_attempt interceptor encountered an error"},
      {ErrorKind::ReadBeforeExecution, std::nullopt,
       " read_before_execution interceptor encountered an error"},
      {ErrorKind::ModifyBeforeRetryLoop, "", " modify_before_retry_loop interceptor encountered an error"},
      {ErrorKind::ReadAfterExecution, "X", "X read_after_execution interceptor encountered an error"},
      {ErrorKind::InvalidRequestAccess, "Ignored",
       "tried to access the request before request serialization"},
      {ErrorKind::InvalidResponseAccess, std::nullopt,
       "tried to access the response before transmitting a request"},
      {ErrorKind::InvalidInputAccess, "Ignored", "tried to access the input after request serialization"},
      {ErrorKind::InvalidOutputAccess, std::nullopt,
       "tried to access the output before response deserialization"},
  };
  for (const auto& c : cases) {
    InterceptorError e(c.kind, c.name, fakes::msg("the cause"));
    EXPECT_EQ(e.display(), c.expected);
    ASSERT_NE(e.source(), nullptr);
    EXPECT_EQ(e.source()->display(), "the cause");
  }
  // Every hook kind follows the same pattern, named after its hook.
  for (size_t k = 0; k < interceptors::error::HOOK_COUNT; ++k) {
    // The cast relies on the hook kinds having the values from 0 to HOOK_COUNT - 1, with the
    // access kinds outside that range.
    const auto kind = static_cast<ErrorKind>(k);
    const auto& t = interceptors::error::kind_text(kind);
    std::string hook(t.hook);
    // This kind's displayed name is pinned by hand and not taken from kind_text, so the loop
    // agrees with the table above.
    if (kind == ErrorKind::ReadBeforeAttempt) hook = "read_Before_attempt";
    EXPECT_EQ(InterceptorError::hook(kind, "N", {}).display(),
              "N " + hook + " interceptor encountered an error");
  }
  // An access error made this way has no cause, so callers have to expect a null source.
  EXPECT_EQ(InterceptorError::access(ErrorKind::InvalidInputAccess).source(), nullptr);
}

// Unlike the display text, the debug form shows a missing name as None and an access error's kind
// by its name.
TEST(InterceptorError, DebugListsKindNameAndSourceInDeclarationOrder) {
  EXPECT_EQ(base::debug(InterceptorError::hook(ErrorKind::ReadBeforeAttempt, "M", fakes::msg("boom"))),
            "InterceptorError { kind: ReadBeforeAttempt, interceptor_name: Some(\"M\"), "
            "source: Some(\"boom\") }");
  EXPECT_EQ(base::debug(InterceptorError::access(ErrorKind::InvalidOutputAccess)),
            "InterceptorError { kind: InvalidOutputAccess, interceptor_name: None, source: None }");
}

// The message of the cause is left out on purpose of the display and has to be reached through
// source(). Repeating it would print it twice when the whole chain is shown.
TEST(ContextAttachedError, DisplaysOnlyItsContext) {
  ContextAttachedError e("endpoint params could not be built", fakes::msg("region missing"));
  EXPECT_EQ(e.display(), "endpoint params could not be built");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->display(), "region missing");
  EXPECT_EQ(base::debug(e),
            "ContextAttachedError { context: \"endpoint params could not be built\", source: "
            "\"region missing\" }");
}

TEST(ConnectorError, KindsDisplayQueryAndRender) {
  struct Case {
    ConnectorError error;
    std::string display;
    std::string kind_debug;
    bool timeout, io;
    std::optional<RetryKind> retry;
  };
  // The retry kind belongs to the "other" kind alone: nullopt is a valid value there, rendered as
  // Other(None), and the remaining kinds report nullopt as well. The display text stays short
  // however long the cause's message is.
  Case cases[] = {
      {ConnectorError::timeout(fakes::msg("a long message about the deadline")), "timeout", "Timeout", true,
       false, std::nullopt},
      {ConnectorError::user(fakes::msg("bad")), "user error", "User", false, false, std::nullopt},
      {ConnectorError::io(fakes::msg("reset")), "io error", "Io", false, true, std::nullopt},
      {ConnectorError::other_error(fakes::msg("x"), std::nullopt), "other", "Other(None)", false, false,
       std::nullopt},
      {ConnectorError::other_error(fakes::msg("x"), RetryKind::TransientError), "other",
       "Other(Some(TransientError))", false, false, RetryKind::TransientError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.is_timeout_kind(), c.timeout);
    EXPECT_EQ(c.error.is_io_kind(), c.io);
    EXPECT_EQ(c.error.other_retry_kind(), c.retry);
    EXPECT_EQ(base::debug(c.error.kind()), c.kind_debug);
    EXPECT_NE(c.error.source(), nullptr);
  }
  // Without with_connection(), the connection status is Unknown.
  EXPECT_EQ(base::debug(ConnectorError::timeout(fakes::msg("late"))),
            "ConnectorError { kind: Timeout, source: \"late\", connection: Unknown }");
  // Constructors of one shape can be chosen as values.
  ConnectorError (*pick)(base::BoxError) = &ConnectorError::io;
  EXPECT_TRUE(pick(fakes::msg("x")).is_io_kind());
}

// The number of holders shows who still keeps the connection's metadata alive. An error that kept
// its share after giving up its cause would hold the connection longer than needed.
TEST(ConnectorError, IntoSourceReleasesItsShareOfTheConnection) {
  connection::ConnectionMetadata meta(false, [] {});
  auto e =
      ConnectorError::io(fakes::msg("reset")).with_connection({result::ConnectionStatus::Connected{meta}});
  // One holder is the local variable and the other is the status inside the error.
  EXPECT_EQ(meta.holders(), 2);
  EXPECT_EQ(base::debug(e.connection()),
            "Connected(TamberConnection { is_proxied: false, remote_addr: None, local_addr: None })");
  base::BoxError cause = std::move(e).into_source();
  { auto gone = std::move(e); }
  // What was left of the error was moved into a temporary and destroyed, so the local variable is
  // the last holder. The extracted cause stays usable without the connection.
  EXPECT_EQ(meta.holders(), 1);
  EXPECT_EQ(cause.display(), "reset");
}

using Sdk = result::SdkError<interceptors::context::Error, Response>;

// Builds the error as the runtime delivers it: the modelled type is erased, so tests have to
// downcast to reach its fields. The fixed cause "slow down" gives the chain a last link to check.
Sdk service_error(std::string message, Response raw) {
  ThrottlingError t;
  t.message = std::move(message);
  t.cause = fakes::msg("slow down");
  return Sdk::service_error(interceptors::context::Error::erase(std::move(t)), std::move(raw));
}

TEST(SdkError, DisplaysFixedTextsAndExposesTheRightCause) {
  struct Case {
    Sdk error;
    std::string display;
    std::string cause;
  };
  // The order matters, because the chain checks after the loop pick cases[4] and cases[2] by
  // position. The message of 200 characters shows that a long text is not shortened.
  Case cases[] = {
      {Sdk::construction_failure(fakes::msg("input invalid")), "failed to construct request",
       "input invalid"},
      {Sdk::timeout_error(fakes::msg("deadline")), "request has timed out", "deadline"},
      {Sdk::dispatch_failure(ConnectorError::timeout(fakes::msg("inner"))), "dispatch failure", "timeout"},
      {Sdk::response_error(fakes::msg("bad json"), Response(500)), "response error", "bad json"},
      {service_error(std::string(200, 'x'), Response(429)), "service error",
       "ThrottlingError: " + std::string(200, 'x')},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(base::display(c.error), c.display);
    ASSERT_NE(c.error.source(), nullptr);
    // For a dispatch failure the next link is the connector error, which displays "timeout"; its
    // own cause "inner" appears one step later, in the chain below.
    EXPECT_EQ(c.error.source()->display(), c.cause);
  }
  // The erased error is no extra link: the modelled error's own cause follows it.
  EXPECT_EQ(base::display_chain(cases[4].error),
            "service error: ThrottlingError: " + std::string(200, 'x') + ": slow down");
  EXPECT_EQ(base::display_chain(cases[2].error), "dispatch failure: timeout: inner");
}

// Checks both ways of taking an SdkError apart: giving up its source, and replacing the erased
// service error with a typed one while the other variants pass through.
TEST(SdkError, IntoSourceAndMapServiceError) {
  auto src = std::move(service_error("m", Response(429))).into_source();
  ASSERT_TRUE(src.has_value());
  // Two steps are needed for a service error. The source is the erased context error, and the
  // modelled type is inside that.
  const auto* erased = src->downcast<interceptors::context::Error>();
  ASSERT_NE(erased, nullptr);
  ASSERT_NE(erased->borrow_as<ThrottlingError>(), nullptr);
  EXPECT_EQ(erased->borrow_as<ThrottlingError>()->message, "m");

  auto dispatch = std::move(Sdk::dispatch_failure(ConnectorError::user(fakes::msg("u")))).into_source();
  ASSERT_TRUE(dispatch.has_value());
  // Here the source is the whole connector error and not the "u" message inside it, so its kind is
  // still available to the caller.
  EXPECT_NE(dispatch->downcast<ConnectorError>(), nullptr);

  int calls = 0;
  // Turns the erased error into the modelled type and treats a mismatch as a defect. The counter
  // shows that it runs for service errors and not for the timeout or the response error.
  auto to_typed = [&](interceptors::context::Error e) {
    ++calls;
    auto typed = std::move(e).downcast<ThrottlingError>();
    if (!typed) base::fatal("correct error type");
    return std::move(*typed);
  };
  auto timeout = std::move(Sdk::timeout_error(fakes::msg("t"))).map_service_error(to_typed);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(timeout.source()->display(), "t");
  auto resp = std::move(Sdk::response_error(fakes::msg("r"), Response(502))).map_service_error(to_typed);
  EXPECT_EQ(calls, 0);
  // Changing the service error type rebuilds the SdkError as a different type, so the raw response
  // has to be moved across; the status 502 shows that it was.
  EXPECT_EQ(resp.as<result::ResponseError<Response>>()->raw.status(), 502);
  auto svc = std::move(service_error("typed", Response(429))).map_service_error(to_typed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ((svc.as<result::ServiceError<ThrottlingError, Response>>()->source.message), "typed");
}

// Two header names can carry the id. When both are present the first one below wins, and the
// second serves as the fallback.
TEST(SdkError, RequestIdComesFromTheRawResponseHeaders) {
  Response both(500);
  // Inserted in mixed case to show that the lookup does not depend on the case of the name.
  both.headers().insert("X-Blvn-RequestId", "first");
  both.headers().insert("x-blv-request-id", "second");
  Response second_only(500);
  second_only.headers().insert("x-blv-request-id", "second");
  EXPECT_EQ(Sdk::response_error(fakes::msg("r"), std::move(both)).request_id(), "first");
  EXPECT_EQ(service_error("m", std::move(second_only)).request_id(), "second");
  EXPECT_EQ(Sdk::response_error(fakes::msg("r"), Response(500)).request_id(), std::nullopt);
  // A timeout has no raw response to read from, and text in the error message that looks like the
  // header is not searched.
  EXPECT_EQ(Sdk::timeout_error(fakes::msg("x-blvn-requestid: abc")).request_id(), std::nullopt);
}

TEST(SdkError, DebugWrapsTheRecordInItsVariant) {
  EXPECT_EQ(base::debug(Sdk::timeout_error(fakes::msg("late"))),
            "TimeoutError(TimeoutError { source: \"late\" })");
  Response raw(429);
  raw.body() = klt_tamber_runtime_api::http::SdkBody::from(std::string("{\"token\":\"secret\"}"));
  const std::string text = base::debug(service_error("m", std::move(raw)));
  // A position of 0 means the text starts with this prefix. The headers and the rest of the
  // response are left open, so a change there does not break this test.
  EXPECT_EQ(
      text.rfind(
          "ServiceError(ServiceError { source: Error(TypeErasedError:ThrottlingError { message: \"m\" }), "
          "raw: Response { status: StatusCode(429)",
          0),
      0u)
      << text;
  // The body holds the word "secret" for this check, which covers the whole rendering and not just
  // the prefix.
  EXPECT_EQ(text.find("secret"), std::string::npos) << "a body must never be rendered";
}

TEST(RetryAction, DisplayAndDebug) {
  using retries::classifiers::RetryAction;
  using retries::classifiers::RetryReason;
  struct Case {
    RetryAction action;
    std::string display;
    std::string debug;
  };
  // The delay is printed in the largest unit that suits it: 1500 ms becomes "1.5s" and 250 ms
  // stays "250ms". A zero delay still counts as a delay and reads "0ns", whereas no delay drops
  // the "after" part. An empty debug text means that the row does not check that form.
  const Case cases[] = {
      {RetryAction::no_action_indicated(), "no action indicated", "NoActionIndicated"},
      {RetryAction::retry_forbidden(), "retry forbidden", "RetryForbidden"},
      {RetryAction::retry_indicated(RetryReason{RetryKind::ThrottlingError, base::Duration::from_secs(2)}),
       "retry throttling error after 2s",
       "RetryIndicated(RetryableError { kind: ThrottlingError, retry_after: Some(2s) })"},
      {RetryAction::transient_error(), "retry transient error",
       "RetryIndicated(RetryableError { kind: TransientError, retry_after: None })"},
      {RetryAction::retry_indicated(RetryReason{RetryKind::ServerError, base::Duration::from_millis(1500)}),
       "retry server error after 1.5s", ""},
      {RetryAction::retry_indicated(RetryReason{RetryKind::ClientError, base::Duration::from_millis(250)}),
       "retry client error after 250ms", ""},
      {RetryAction::retry_indicated(RetryReason{RetryKind::ClientError, base::Duration::zero()}),
       "retry client error after 0ns", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::display(c.action), c.display);
    if (!c.debug.empty()) {
      EXPECT_EQ(base::debug(c.action), c.debug);
    }
  }
  // The decision whether to attempt again has renderings of its own, separate from the
  // classifier's actions above.
  EXPECT_EQ(base::debug(retries::AttemptDecision::proceed()), "Proceed");
  EXPECT_EQ(base::debug(retries::AttemptDecision::decline()), "Decline");
  EXPECT_EQ(base::debug(retries::AttemptDecision::proceed_after_delay(base::Duration::from_secs(1))),
            "ProceedAfterDelay(1s)");
}

TEST(SmallContracts, DnsEndpointAndBehaviorVersion) {
  dns::ResolveDnsError dns_error(fakes::msg("no such host"));
  EXPECT_EQ(dns_error.display(), "failed to perform DNS lookup");
  ASSERT_NE(dns_error.source(), nullptr);
  EXPECT_EQ(dns_error.source()->display(), "no such host");

  endpoint::error::ResolveEndpointError plain("no rule matched");
  EXPECT_EQ(plain.display(), "no rule matched");
  // An endpoint error built from a message alone has no cause, unlike the DNS error, which keeps
  // the one it was given.
  EXPECT_EQ(plain.source(), nullptr);

  using behavior_version::BehaviorVersion;
  // Comparing neighbours fixes the order of all four versions. A new version needs a comparison
  // here, and the two checks of latest() have to move with it.
  EXPECT_LT(BehaviorVersion::v2023_11_09(), BehaviorVersion::v2024_03_28());
  EXPECT_LT(BehaviorVersion::v2024_03_28(), BehaviorVersion::v2025_01_17());
  EXPECT_LT(BehaviorVersion::v2025_01_17(), BehaviorVersion::v2025_08_07());
  EXPECT_EQ(BehaviorVersion::latest(), BehaviorVersion::v2025_08_07());
  EXPECT_EQ(base::debug(BehaviorVersion::latest()), "BehaviorVersion(V2025_08_07)");
}

// Taking the value spends the future, even one that was ready from the start. The first get()
// returns 1, and a second one aborts instead of returning a stale or empty value.
TEST(NowOrLaterDeathTest, ASpentFutureCannotBeTakenAgain) {
  auto f = klt_tamber_runtime_api::future::NowOrLater<int>::ready(1);
  EXPECT_EQ(f.get(), 1);
  EXPECT_DEATH(f.get(), "cannot be called twice");
}

}  // namespace
