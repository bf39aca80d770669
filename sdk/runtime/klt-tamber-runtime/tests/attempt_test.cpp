/*
 * Tests one attempt of the request orchestrator and the steps inside it: auth scheme selection,
 * signing, endpoint application, sending, reading the body and logging it. Some tests drive a
 * single attempt through a prepared context, some run a whole call through `orch::invoke`, and
 * others call one step directly. A `Call` describes the scenario with its replies, hooks and
 * config, and its record shows what reached the fake connector. Many tests loop over a table of
 * cases, and several read captured log events. The logging tests change the `LOG_SENSITIVE_BODIES`
 * environment variable, which the whole process shares, and unset it when they finish.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "harness.h"
#include "klt_tamber_runtime/client/orchestrator/auth.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime/client/orchestrator/http.h"

namespace {

using namespace harness;
using base::log::Level;
using Kind = ErrorKind;
namespace auth = orch::auth;
namespace http = orch::http;
using api::auth::AuthSchemeId;
using api::auth::AuthSchemeOption;
using klt_tamber_types::Document;
using klt_tamber_types::endpoint::Endpoint;

// One attempt on a context prepared as the attempt loop leaves it; the context comes back whole.
ctxns::InterceptorContext attempt(const Call& s, orch::StopPoint stop = orch::StopPoint::NoStop) {
  // Runs the attempt without the retry loop or the serializer: the request is stored by hand, so
  // the context is inspected just as `try_attempt` left it.
  auto plugins = s.plugins();
  // The coroutine lambda captures nothing and takes its inputs by value. Parameters are moved into
  // the coroutine frame and live as long as it does, whereas captures would stay in the temporary
  // lambda object.
  return run([](RuntimePlugins p, orch::StopPoint sp) -> base::Task<ctxns::InterceptorContext> {
    ConfigBag bag;
    ctxns::InterceptorContext ctx(input());
    // Configuration has to come first, because it fills the bag and yields the runtime components
    // that the attempt needs. A failure here is a broken test setup, so it aborts instead of
    // returning.
    auto rc = orch::apply_configuration(ctx, bag, p);
    if (!rc) base::fatal("configured");
    ctx.store_request(Request("POST", "/op", SdkBody::from(std::string("hello"))));
    ctx.enter_before_transmit_phase();
    (void)ctx.rewind();
    co_await orch::try_attempt(ctx, bag, *rc, sp);
    co_return std::move(ctx);
  }(std::move(plugins), stop));
}

// What the context holds when the attempt ends.
TEST(TryAttempt, EndStates) {
  enum Slot { Empty, Present };
  struct Case {
    std::string_view name;
    std::function<void(Call&)> setup;
    orch::StopPoint stop;
    Slot request, response;
    int outcome;  // -1 none, 0..5 the OrchestratorError kind, 6 an output
    ctxns::Phase phase;
  };
  // Makes the hook of the given kind fail, which ends the attempt at a chosen point.
  auto fail = [](Kind k) { return [k](Call& s) { s.fail_in = {k}; }; };
  // The request is held until transmission starts and is gone from then on; the response is there
  // once the connector has answered. A failed send therefore leaves both slots empty in the
  // Transmit phase. A failing hook gives outcome 0 wherever it sits: in "last hook fails" the
  // default reply would have led to an output, yet the hook's error is what remains. The body
  // cases end in AfterDeserialization with a response error. With a limit of 4, "abc" fits at 3
  // bytes and "de" brings the total to 5, which is refused.
  const std::vector<Case> cases = {
      {"halt before transmit", fail(Kind::ReadBeforeSigning), orch::StopPoint::NoStop, Present, Empty, 0,
       ctxns::Phase::BeforeTransmit},
      {"stop point", [](Call&) {}, orch::StopPoint::BeforeTransmit, Present, Empty, -1,
       ctxns::Phase::BeforeTransmit},
      {"send fails",
       [](Call& s) {
         Reply r;
         r.error = api::result::ConnectorError::timeout(fakes::msg("connect timed out"));
         s.replies = {r};
       },
       orch::StopPoint::NoStop, Empty, Empty, 3, ctxns::Phase::Transmit},
      {"no HTTP client", [](Call& s) { s.http_client = false; }, orch::StopPoint::NoStop, Empty, Empty, 5,
       ctxns::Phase::Transmit},
      {"halt after transmit", fail(Kind::ReadAfterTransmit), orch::StopPoint::NoStop, Empty, Present, 0,
       ctxns::Phase::BeforeDeserialization},
      {"output", [](Call&) {}, orch::StopPoint::NoStop, Empty, Present, 6,
       ctxns::Phase::AfterDeserialization},
      {"service error", [](Call& s) { s.replies = {Reply::with_status(500)}; }, orch::StopPoint::NoStop,
       Empty, Present, 1, ctxns::Phase::AfterDeserialization},
      {"last hook fails", fail(Kind::ReadAfterDeserialization), orch::StopPoint::NoStop, Empty, Present, 0,
       ctxns::Phase::AfterDeserialization},
      {"body fails",
       [](Call& s) {
         Reply r;
         r.chunks = {"a", "b"};
         r.body_fails = true;
         s.replies = {r};
       },
       orch::StopPoint::NoStop, Empty, Present, 4, ctxns::Phase::AfterDeserialization},
      {"body over the limit",
       [](Call& s) {
         Reply r;
         r.chunks = {"abc", "de"};
         s.replies = {r};
         s.config = [](Layer& l) { l.store_put(http::ResponseBodyLimit{4}); };
       },
       orch::StopPoint::NoStop, Empty, Present, 4, ctxns::Phase::AfterDeserialization},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call s;
    c.setup(s);
    auto ctx = attempt(s, c.stop);
    EXPECT_EQ(ctx.phase(), c.phase);
    EXPECT_EQ(ctx.request() != nullptr, c.request == Present);
    EXPECT_EQ(ctx.response() != nullptr, c.response == Present);
    const auto* outcome = ctx.output_or_error();
    if (c.outcome == -1) {
      // Stopping early is neither success nor failure, so there must be no result at all, not an
      // empty one.
      EXPECT_EQ(outcome, nullptr);
    } else if (c.outcome == 6) {
      ASSERT_TRUE(outcome && outcome->has_value());
    } else {
      ASSERT_TRUE(outcome && !outcome->has_value());
      // The number is the position of the alternative inside the error's variant, so reordering
      // those alternatives means renumbering the table.
      EXPECT_EQ(static_cast<int>(outcome->error().kind().index()), c.outcome)
          << base::debug(outcome->error());
    }
  }
}

TEST(TryAttempt, TheSendErrorStaysAConnectorErrorOfItsOwnKind) {
  Call s;
  Reply r;
  r.error = api::result::ConnectorError::timeout(fakes::msg("connect timed out"));
  s.replies = {r};
  auto ctx = attempt(s);
  const auto* e = ctx.output_or_error()->error().as<ctxns::OrchestratorError::Connector>();
  ASSERT_NE(e, nullptr);
  // The connector's own classification has to survive the wrapping, so that code further up can
  // still tell a timeout from other send failures.
  EXPECT_TRUE(e->source.is_timeout_kind());
  // A body past the limit is a response error naming the limit; the response keeps the placeholder.
  Call big;
  Reply b;
  b.chunks = {"abc", "de"};
  big.replies = {b};
  big.config = [](Layer& l) { l.store_put(http::ResponseBodyLimit{4}); };
  auto over = attempt(big);
  // The message names the configured limit of 4 bytes, not the 5 bytes that the two chunks add up
  // to.
  EXPECT_EQ(over.output_or_error()->error().as<ctxns::OrchestratorError::Response>()->source.display(),
            "the response body is larger than the limit of 4 bytes");
  EXPECT_EQ(base::debug(over.response()->body()), "SdkBody { inner: Taken, retryable: false }");
}

// Unset and disabled timeouts look the same to the connector: both arrive as an empty optional.
// The attempt timeout isn't a connector setting, so the 9 seconds in the third case must not show
// up in either field; the connector sees just the read timeout of 3.1 seconds.
TEST(TryAttempt, ConnectorSettingsCarryOnlySetTimeouts) {
  using T = TimeoutConfig::Timeout;
  struct Case {
    T connect, read, operation;
    std::optional<base::Duration> want_connect, want_read;
  };
  const auto d31 = base::Duration::from_millis(3100);
  const std::vector<Case> cases = {
      {T::set(d31), T::unset(), T::unset(), d31, std::nullopt},
      {T::disabled(), T::disabled(), T::unset(), std::nullopt, std::nullopt},
      {T::unset(), T::set(d31), T::set(base::Duration::from_secs(9)), std::nullopt, d31},
  };
  for (const auto& c : cases) {
    Call s;
    s.timeouts.connect_timeout = c.connect;
    s.timeouts.read_timeout = c.read;
    s.timeouts.operation_attempt_timeout = c.operation;
    (void)attempt(s);
    // One attempt asks for a connector once, so exactly one set of settings is recorded. The
    // assertion also guards the index 0 below.
    ASSERT_EQ(s.record->settings.size(), 1u);
    EXPECT_EQ(s.record->settings[0].connect_timeout, c.want_connect);
    EXPECT_EQ(s.record->settings[0].read_timeout, c.want_read);
  }
}

TEST(TryAttempt, ReadsABodyOfSeveralChunksIntoOneBuffer) {
  Call s;
  Reply r;
  // The empty chunk in the middle must not be taken for the end of the body: "ab", "", "cd" and
  // "e" still join to "abcde".
  r.chunks = {"ab", "", "cd", "e"};
  s.replies = {r};
  auto ctx = attempt(s);
  ASSERT_TRUE(ctx.output_or_error()->has_value());
  EXPECT_EQ((*ctx.output_or_error())->borrow_as<TestOutput>()->body, "abcde");
  // After reading, the stream has been replaced in the response by one in-memory buffer. That is
  // why the bytes can be borrowed and the body cloned, after the deserializer has already seen the
  // same text.
  EXPECT_EQ(ctx.response()->body().bytes(), "abcde");
  EXPECT_TRUE(ctx.response()->body().try_clone().has_value());
}

// The request in the trace log: credentials never, a sensitive operation's body only on opt-in.
TEST(TryAttempt, TransmittingRequestRedactsSecrets) {
  struct Case {
    bool sensitive;
    const char* env;
    bool body_shown;
  };
  // An operation that isn't sensitive shows its body with the variable unset. For a sensitive one
  // "TRUE" opts in, so letter case doesn't matter, while "1" isn't accepted as a yes.
  const std::vector<Case> cases = {
      {false, nullptr, true}, {true, nullptr, false}, {true, "TRUE", true}, {true, "1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sensitive) + (c.env ? c.env : "unset"));
    if (c.env) {
      setenv("LOG_SENSITIVE_BODIES", c.env, 1);
    } else {
      unsetenv("LOG_SENSITIVE_BODIES");
    }
    // Capturing has to start before the attempt runs, or its events would be missed.
    base::log::ScopedCapture capture;
    Call s;
    if (c.sensitive) s.config = [](Layer& l) { l.store_put(api::orchestrator::SensitiveOutput{}); };
    (void)attempt(s);
    std::string request;
    // If no such event was logged the string stays empty, and the first expectation below fails
    // instead of passing unnoticed.
    for (const auto& e : capture.sink().events()) {
      if (e.message == "transmitting request") request = *e.field("request");
    }
    // The header name stays visible and its value is masked. Both credential checks hold for every
    // case, including the one that opts in to bodies: the opt-in covers the body and not the
    // credentials.
    EXPECT_NE(request.find("\"authorization\": Sensitive"), std::string::npos) << request;
    EXPECT_EQ(request.find("alice"), std::string::npos);
    // The body and the redaction note exclude each other, so each case checks that one is there
    // and the other isn't.
    EXPECT_EQ(request.find("b\"hello\"") != std::string::npos, c.body_shown) << request;
    EXPECT_EQ(request.find("** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true") != std::string::npos,
              !c.body_shown);
  }
  // The variable outlives the test, so it is cleared to keep the last case's value from leaking
  // into tests that run later in the same process.
  unsetenv("LOG_SENSITIVE_BODIES");
}

TEST(LogResponseBody, RedactsSensitiveOutputUnlessTheUserOptsIn) {
  struct Case {
    bool marker;
    const char* env;  // null: unset
    bool full;
  };
  // The variable matters just for marked operations: the first case logs in full although it says
  // "false". For marked ones the whole value must equal "true" in any letter case. Nothing is
  // trimmed, so " true" and "true " both keep the redaction, and so does an empty value.
  const std::vector<Case> cases = {
      {false, "false", true}, {true, nullptr, false},
      {true, "true", true},   {true, "TRUE", true},
      {true, "tRuE", true},   {true, " true", false},
      {true, "true ", false}, {true, "1", false},
      {true, "", false},      {true, "\xff\xfe\xfd\xfc", false},
  };
  // One response serves all cases, which also shows that logging borrows the body: a later case
  // can still print it in full after earlier ones have logged it.
  Response response(200, SdkBody::from(std::string("token=abc\n")));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "unset") + (c.marker ? " marked" : ""));
    if (c.env) {
      setenv("LOG_SENSITIVE_BODIES", c.env, 1);
    } else {
      unsetenv("LOG_SENSITIVE_BODIES");
    }
    ConfigBag bag;
    // The marker is read from the config bag, so a bag without it describes an ordinary operation.
    if (c.marker) bag.interceptor_state().store_put(api::orchestrator::SensitiveOutput{});
    base::log::ScopedCapture capture;
    http::log_response_body(response, bag);
    auto events = capture.sink().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "read HTTP response body");
    EXPECT_EQ(events[0].target, "klt_tamber_runtime::client::orchestrator::http");
    if (c.full) {
      // The full debug form is compared, so a change to how responses, headers or bodies print
      // themselves will show up here too.
      EXPECT_EQ(
          *events[0].field("response"),
          "Response { status: StatusCode(200), headers: Headers { headers: {} }, body: SdkBody { inner: "
          "Once(Some(b\"token=abc\\n\")), retryable: true }, extensions: Extensions { extensions_02x: "
          "Extensions { .. }, extensions_1x: Extensions { .. } } }");
    } else {
      // The outer quotes are part of the field: the replacement text is logged in its debug form,
      // as a quoted string.
      EXPECT_EQ(*events[0].field("response"), "\"** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true\"");
    }
  }
  // A newer layer that unsets the marker makes the operation an ordinary one again.
  setenv("LOG_SENSITIVE_BODIES", "no", 1);
  // The variable is set to a value that doesn't opt in, so a body shown in full can only be due to
  // the unset marker.
  ConfigBag bag;
  Layer older("older");
  older.store_put(api::orchestrator::SensitiveOutput{});
  bag.push_layer(std::move(older));
  // Marking the type unset hides the value in the older layer without removing it from there.
  // Lookups meet the newer layer first and stop at the mark.
  bag.interceptor_state().mark_unset<api::orchestrator::SensitiveOutput>();
  base::log::ScopedCapture capture;
  http::log_response_body(response, bag);
  EXPECT_EQ(capture.sink().events()[0].field("response")->find("REDACTED"), std::string::npos);
  unsetenv("LOG_SENSITIVE_BODIES");
}

std::vector<AuthSchemeOption> options(std::initializer_list<std::string_view> ids) {
  std::vector<AuthSchemeOption> out;
  for (auto id : ids) out.push_back(AuthSchemeOption{AuthSchemeId(id), std::nullopt});
  return out;
}
// Reduces the options to their ids, so the expected orders can be written as plain strings.
std::vector<std::string> ids(const std::vector<AuthSchemeOption>& opts) {
  std::vector<std::string> out;
  for (const auto& o : opts) out.push_back(o.scheme_id.as_str());
  return out;
}

TEST(AuthSelection, PreferenceReordersStably) {
  struct Case {
    std::vector<AuthSchemeOption> options;
    std::optional<std::vector<std::string_view>> preference;
    std::vector<std::string> expected;
  };
  // A missing or empty preference changes nothing. Otherwise the preferred ids move to the front
  // in preference order and the rest keep their relative order: with C, A preferred, A, B, C
  // becomes C, A, B. For an id listed twice the later mention decides, so A, B, A puts B ahead of
  // A. An option that occurs twice is kept twice, and both copies move. Ids that match no option
  // are ignored, and the match is case-sensitive, so "a" doesn't move "A".
  const std::vector<Case> cases = {
      {options({"A", "B", "C"}), std::nullopt, {"A", "B", "C"}},
      {options({"A", "B", "C"}), std::vector<std::string_view>{}, {"A", "B", "C"}},
      {options({"A", "B", "C"}), std::vector<std::string_view>{"B"}, {"B", "A", "C"}},
      {options({"A", "B", "C"}), std::vector<std::string_view>{"C", "A"}, {"C", "A", "B"}},
      {options({"A", "B"}), std::vector<std::string_view>{"A", "B", "A"}, {"B", "A"}},
      {options({"A", "B", "A"}), std::vector<std::string_view>{"A"}, {"A", "A", "B"}},
      {options({"A", "B"}), std::vector<std::string_view>{"Z", "a"}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    std::optional<api::auth::AuthSchemePreference> pref;
    // Keeps "no preference", passed as a null pointer, apart from "a preference with an empty
    // list". Both must leave the order alone.
    if (c.preference) {
      pref.emplace();
      for (auto id : *c.preference) pref->preference_list.emplace_back(id);
    }
    EXPECT_EQ(ids(auth::reprioritize_with_auth_scheme_preference(c.options, pref ? &*pref : nullptr)),
              c.expected);
  }
}

TEST(AuthSelection, NoMatchingSchemeExplainsEveryOption) {
  using O = auth::ExploreOutcome;
  struct Case {
    std::vector<std::pair<std::string_view, O>> pushed;
    std::string_view expected;
  };
  const std::string lead = "failed to select an auth scheme to sign the request with.";
  // Three shapes of text are covered. An empty list reports that there were no options, and a list
  // in which each entry lacks a registered scheme gets one summary without ids. As soon as one
  // entry failed for another reason, every entry is explained in turn, as with "a" and "b" in the
  // fourth case. The id goes between the quotes as it is, so a quote inside it isn't escaped.
  const std::vector<Case> cases = {
      {{},
       "no auth options are available. This can happen if there's a problem with the service model, or if "
       "there is "
       "a codegen bug."},
      {{{"a", O::NoAuthScheme}, {"b", O::NoAuthScheme}},
       "no auth schemes are registered. This can happen if there's a problem with the service model, or if "
       "there is "
       "a codegen bug."},
      {{{"sigv4", O::NoIdentityResolver}},
       "failed to select an auth scheme to sign the request with. \"sigv4\" wasn't a valid option because "
       "there was "
       "no identity resolver for it. Be sure to set an identity, such as credentials, auth token, or other "
       "identity "
       "type that is required for this service."},
      {{{"a", O::NoAuthScheme}, {"b", O::NoIdentityResolver}},
       "failed to select an auth scheme to sign the request with. \"a\" wasn't a valid option because no "
       "auth scheme "
       "was registered for it. \"b\" wasn't a valid option because there was no identity resolver for it. Be "
       "sure to "
       "set an identity, such as credentials, auth token, or other identity type that is required for this "
       "service."},
      {{{"q\"x", O::MissingEndpointConfig}},
       "failed to select an auth scheme to sign the request with. \"q\"x\" wasn't a valid option because "
       "there is "
       "auth config in the endpoint config, but this scheme wasn't listed in it. This is likely a bug."},
  };
  for (const auto& c : cases) {
    auth::ExploredList list;
    for (const auto& [id, o] : c.pushed) list.push(AuthSchemeId(id), o);
    EXPECT_EQ(auth::NoMatchingAuthSchemeError(list).display(), c.expected);
  }
  // Seven entries are kept, the eighth only sets `truncated`; all-NoAuthScheme drops the note.
  auth::ExploredList full;
  for (int i = 0; i < 7; ++i) full.push(AuthSchemeId("s" + std::to_string(i)), O::MissingEndpointConfig);
  EXPECT_FALSE(full.truncated());
  // This entry has a different reason from the seven before it. The text still ends with the
  // reason of a kept entry followed by the note, so the dropped one leaves no trace but the note.
  full.push(AuthSchemeId("s7"), O::NoIdentityResolver);
  EXPECT_TRUE(full.truncated());
  EXPECT_EQ(full.items().size(), 7u);
  const std::string text = auth::NoMatchingAuthSchemeError(full).display();
  const std::string tail =
      "This is likely a bug. Note: there were other auth schemes that were evaluated that weren't listed "
      "here.";
  // Compares just the end of the text, because the seven explanations before it are covered by the
  // table above.
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  auth::ExploredList none;
  // Eight entries overflow the list as well, but the summary for unregistered schemes names no
  // ids, so there is nothing for a note to add.
  for (int i = 0; i < 8; ++i) none.push(AuthSchemeId("n"), O::NoAuthScheme);
  EXPECT_EQ(auth::NoMatchingAuthSchemeError(none).display().find("Note:"), std::string::npos);
  EXPECT_EQ(base::debug(auth::ExploredList()), "ExploredList { items: [], truncated: false }");
  auth::ExploredList one;
  one.push(AuthSchemeId("a"), O::NoAuthScheme);
  EXPECT_EQ(base::debug(auth::NoMatchingAuthSchemeError(one)),
            "NoMatchingAuthSchemeError(ExploredList { items: [ExploredAuthOption { scheme_id: AuthSchemeId { "
            "scheme_id: \"a\" }, result: NoAuthScheme }], truncated: false })");
}

// The lookup has three outcomes: success with a null pointer when the endpoint has no say, success
// with the matching entry, and an error. An empty array shows the difference between ids: for
// "sigv4" it is an error, since the endpoint lists schemes and this one isn't among them, while
// "noAuth" isn't looked up at all and gives null.
TEST(AuthSelection, EndpointAuthSchemesDecideTheEntry) {
  auto endpoint = [](std::optional<Document> schemes) {
    auto b = Endpoint::builder();
    b.url("https://h");
    if (schemes) b.property("authSchemes", *schemes);
    return b.build();
  };
  Document::Object sigv4{{"name", Document("sigv4")}};
  Document::Object upper{{"name", Document("SIGV4")}};
  Document::Object unnamed{{"other", Document("sigv4")}};
  struct Case {
    std::string_view name;
    std::optional<Document> schemes;
    std::string_view id;
    std::string_view result;  // "none", "entry" or the error's text
  };
  // In the mixed array the number, the object without a name and "SIGV4" are skipped until "sigv4"
  // matches. An unfit element is no error in itself; just a property that isn't an array is one.
  const std::vector<Case> cases = {
      {"no property", std::nullopt, "sigv4", "none"},
      {"noAuth is never matched", Document(Document::Array{}), "noAuth", "none"},
      {"not an array", Document(Document::Object{}), "sigv4",
       "expected an array for `authSchemes` in endpoint config"},
      {"string", Document("sigv4"), "sigv4", "expected an array for `authSchemes` in endpoint config"},
      {"empty", Document(Document::Array{}), "sigv4", "missing endpoint config"},
      {"other shapes passed over", Document(Document::Array{Document(1.0), unnamed, upper, sigv4}), "sigv4",
       "entry"},
      {"case matters", Document(Document::Array{upper}), "sigv4", "missing endpoint config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a local because the lookup returns a pointer, which may refer to data inside the
    // endpoint and is read further down.
    auto e = endpoint(c.schemes);
    auto r = auth::extract_endpoint_auth_scheme_config(e, AuthSchemeId(c.id));
    if (c.result == "none") {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, nullptr);
    } else if (c.result == "entry") {
      ASSERT_TRUE(r.has_value());
      ASSERT_NE(*r, nullptr);
      EXPECT_EQ(*(*r)->as_object()->at("name").as_string(), "sigv4");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.result);
    }
  }
}

// Counts its resolutions and remembers the identity it was given (V2 path).
struct RecordingResolver : api::endpoint::ResolveEndpoint {
  // The resolver is copied when it is registered, and `resolve_endpoint` is const. Sharing the
  // list through a pointer lets the copies record into the one that the test holds.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  Endpoint endpoint;
  void debug_fmt(base::Formatter& f) const override { f.write("RecordingResolver"); }
  api::endpoint::EndpointFuture resolve_endpoint(
      const api::endpoint::EndpointResolverParams& p) const override {
    const auto* id = p.get_property<api::identity::Identity>();
    // A dash stands for parameters that carry no identity, which tells the two orchestration paths
    // apart.
    calls->push_back(id ? id->data<fakes::Login>()->user : "-");
    // Copied into the closure so that the deferred answer doesn't refer back to the resolver.
    Endpoint copy = endpoint;
    // Answered later, as a network lookup would be.
    return api::endpoint::EndpointFuture::pending(
        [copy]() -> base::Task<base::Result<Endpoint, base::BoxError>> { co_return copy; });
  }
};

TEST(AuthSelection, LegacyPathResolvesTheEndpointPerCandidate) {
  base::log::ScopedCapture capture;
  Call s;
  RecordingResolver resolver;
  // The endpoint lists "second" alone, so the first candidate, "bearer", finds no entry of its own
  // there and selection has to move on.
  resolver.endpoint = [] {
    auto b = Endpoint::builder();
    b.url("https://legacy.example");
    b.property("authSchemes",
               Document(Document::Array{Document(Document::Object{{"name", Document("second")}})}));
    return b.build();
  }();
  auto calls = resolver.calls;
  // Stores nothing, which leaves out the V2 marker that the next test adds.
  s.config = [](Layer&) {};
  auto plugins = s.plugins();
  HeaderScheme second;
  second.id = "second";
  auto extra =
      RuntimeComponentsBuilder("extra")
          .with_auth_scheme_option_resolver(api::auth::static_resolver::StaticAuthSchemeOptionResolver(
              {AuthSchemeId("bearer"), AuthSchemeId("second")}))
          .with_auth_scheme(second)
          .with_identity_resolver(AuthSchemeId("second"), UserResolver{})
          .with_endpoint_resolver(resolver);
  // Registered as an operation plugin, so these components take effect over the ones that the call
  // set up before.
  plugins = std::move(plugins).with_operation_plugin(
      StaticRuntimePlugin().with_runtime_components(std::move(extra)));
  auto out = run([](RuntimePlugins p) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
    co_return co_await orch::invoke("S", "O", input(), p);
  }(std::move(plugins)));
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  // Two candidates mean two resolutions, both without an identity. There is no third: the endpoint
  // found during selection is the one that the request uses.
  EXPECT_EQ(*calls, (std::vector<std::string>{"-", "-"}));
  // Searching backwards from position 0 can match just at the start, so this is a prefix test;
  // whatever the record holds after the body doesn't matter.
  EXPECT_EQ(s.record->sent[0].rfind("POST https://legacy.example/op?x=1 hello", 0), 0u);
  EXPECT_TRUE(shapes_of(capture.sink(), "klt_tamber_runtime::client::orchestrator::endpoints").size() == 1);
  // The separate endpoint step must not run on this path, so no event may lie inside its span.
  // Events without a span field pass the check too.
  for (const auto& e : capture.sink().events())
    EXPECT_EQ(e.field("span") && e.field("span")->find("orchestrate_endpoint") != std::string::npos, false);
}

TEST(AuthSelection, V2PathResolvesAfterTheIdentityWithIt) {
  base::log::ScopedCapture capture;
  Call s;
  RecordingResolver resolver;
  resolver.endpoint = Endpoint::builder().url("https://v2.example").build();
  auto calls = resolver.calls;
  s.config = [](Layer& l) { l.store_put(api::orchestrator::AuthSchemeAndEndpointOrchestrationV2{}); };
  // The operation's parameters interceptor keeps them in the call's own layer.
  s.probe = [](Kind k, ConfigBag& bag) {
    // The parameters have to be in the bag before the attempt starts, because endpoint resolution
    // happens inside it and reads them from there.
    if (k == Kind::ReadBeforeExecution) {
      bag.interceptor_state().store_put(api::endpoint::EndpointResolverParams::new_(EndpointParams{}));
    }
  };
  auto plugins = s.plugins().with_operation_plugin(StaticRuntimePlugin().with_runtime_components(
      RuntimeComponentsBuilder("extra").with_endpoint_resolver(resolver)));
  auto out = run([](RuntimePlugins p) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
    co_return co_await orch::invoke("S", "O", input(), p);
  }(std::move(plugins)));
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  // One resolution in total, and it already knows the user. This proves the order: the identity is
  // resolved first and then passed along in the endpoint parameters.
  EXPECT_EQ(*calls, std::vector<std::string>{"alice"});
  EXPECT_EQ(s.record->sent[0].rfind("POST https://v2.example/op?x=1", 0), 0u);
  auto shapes = shapes_of(capture.sink(), "klt_tamber_runtime::client::orchestrator::endpoints");
  // The count is asserted before indexing. Just the first two events are compared by text; both
  // must lie in the endpoint span of attempt 1.
  ASSERT_EQ(shapes.size(), 3u);
  EXPECT_EQ(shapes[0],
            "TRACE orchestrating endpoint resolution @try_op:try_attempt{attempt=1}:orchestrate_endpoint");
  EXPECT_EQ(shapes[1],
            "DEBUG resolving endpoint [endpoint_params] @try_op:try_attempt{attempt=1}:orchestrate_endpoint");
  // No legacy resolution during the selection.
  EXPECT_FALSE(capture.sink().contains(
      "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme selection"));
}

TEST(AuthSelection, NoUsableSchemeHaltsTheAttempt) {
  Call s;
  // The sole option names a scheme that isn't registered, so the explored list holds nothing but
  // that reason and the error uses the summary text.
  auto plugins = s.plugins().with_operation_plugin(StaticRuntimePlugin().with_runtime_components(
      RuntimeComponentsBuilder("extra").with_auth_scheme_option_resolver(
          api::auth::static_resolver::StaticAuthSchemeOptionResolver({AuthSchemeId("missing")}))));
  auto out = run([](RuntimePlugins p) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
    co_return co_await orch::invoke("S", "O", input(), p);
  }(std::move(plugins)));
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(has_cause(out.error(),
                        "no auth schemes are registered. This can happen if there's a problem with the "
                        "service model, or if there is a codegen bug."))
      << base::debug(out.error());
  // Selection comes before transmission, so a call without a usable scheme must not reach the
  // connector.
  EXPECT_TRUE(s.record->sent.empty());
}

TEST(SignRequest, AnUnknownSchemeIsReportedBeforeTheEndpointEntry) {
  auto components = fakes::complete_builder("b").build();
  ctxns::InterceptorContext ctx(input());
  ctx.store_request(Request());
  ConfigBag bag;
  // The signer takes the endpoint from the bag. Its "authSchemes" is deliberately a string, so two
  // things are wrong for the unknown scheme and the first call shows which one is reported.
  bag.interceptor_state().store_put(
      Endpoint::builder().url("https://h").property("authSchemes", Document("not a list")).build());
  auto identity = api::identity::Identity::new_(fakes::Login{"u"}, std::nullopt);
  auto r = auth::sign_request(AuthSchemeId("unknown"), identity, ctx, *components, bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "should be configured");
  // With a registered scheme the first check passes, and the malformed endpoint entry comes to
  // light.
  r = auth::sign_request(AuthSchemeId("sigv4"), identity, ctx, *components, bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "expected an array for `authSchemes` in endpoint config");
}

TEST(ApplyEndpoint, SetsTheUriAndReplacesHeaders) {
  struct Case {
    std::string_view name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> prefix;
    std::string_view uri;     // the request URI afterwards
    std::string_view header;  // the "x" values afterwards, joined by ","
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"uri only", "https://h/base/", {}, std::nullopt, "https://h/base/op?x=1", "old", ""},
      {"two values replace",
       "https://h",
       {{"X", "1"}, {"X", "2"}},
       std::nullopt,
       "https://h/op?x=1",
       "1,2",
       ""},
      {"lower case name", "https://h", {{"X", "1"}}, std::nullopt, "https://h/op?x=1", "1", ""},
      {"tab is accepted", "https://h", {{"x", "a\tb"}}, std::nullopt, "https://h/op?x=1", "a\tb", ""},
      {"line break is refused",
       "https://h",
       {{"x", "a\r\nb"}},
       std::nullopt,
       "https://h/op?x=1",
       "",
       "invalid header value"},
      {"bad name",
       "https://h",
       {{"bad name", "v"}},
       std::nullopt,
       "https://h/op?x=1",
       "old",
       "invalid header name"},
      {"prefix", "https://h", {}, "p.", "https://p.h/op?x=1", "old", ""},
      {"root path", "https://h/", {}, std::nullopt, "https://h/op?x=1", "old", ""},
      {"dotted host", "https://p.h/", {}, std::nullopt, "https://p.h/op?x=1", "old", ""},
      {"query in the endpoint is dropped",
       "https://h/b?q=1",
       {},
       std::nullopt,
       "https://h/b/op?x=1",
       "old",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctxns::InterceptorContext ctx(input());
    Request request("POST", "/op?x=1", SdkBody::from(std::string("hello")));
    request.headers().insert("x", "old");
    ctx.store_request(std::move(request));
    ConfigBag bag;
    // The prefix travels in the bag, not in the endpoint, and goes in front of the host: "p." and
    // "h" become "p.h".
    if (c.prefix) bag.interceptor_state().store_put(api::endpoint::EndpointPrefix(*c.prefix));
    auto b = Endpoint::builder();
    b.url(c.url);
    for (const auto& [n, v] : c.headers) b.header(n, v);
    auto r = orch::endpoints::apply_endpoint(b.build(), ctx, bag);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << base::debug(r.error());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
    }
    // Checked after failures too, since the table also fixes what state an error leaves the
    // request in.
    EXPECT_EQ(ctx.request()->uri().as_string(), c.uri);
    std::string joined;
    for (auto v : ctx.request()->headers().get_all("x"))
      joined += (joined.empty() ? "" : ",") + std::string(v);
    EXPECT_EQ(joined, c.header);
  }
}

// Error texts reach logs and the user: the request shows as method and URI only.
TEST(ApplyEndpoint, AnInvalidEndpointNamesTheRequestWithoutItsBody) {
  ctxns::InterceptorContext ctx(input());
  Request request("POST", "/op?x=1", SdkBody::from(std::string("client_secret=s3cr3t")));
  request.headers().insert("authorization", "Bearer t0ken");
  ctx.store_request(std::move(request));
  ConfigBag bag;
  // The blanks make this URL unparsable. The message quotes the endpoint as given, so the user can
  // find the bad setting.
  auto r = orch::endpoints::apply_endpoint(Endpoint::builder().url("h:not a uri").build(), ctx, bag);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "failed to apply endpoint `h:not a uri` to request `POST /op?x=1`");
  // The debug form is searched as well as the display text, because it can print nested fields
  // that the display text leaves out.
  EXPECT_EQ(base::debug(r.error()).find("s3cr3t"), std::string::npos);
  EXPECT_EQ(base::debug(r.error()).find("t0ken"), std::string::npos);
}

TEST(StaticUriEndpointResolver, AlwaysTheSameUrl) {
  orch::endpoints::StaticUriEndpointResolver resolver("https://fixed.example/p");
  EXPECT_EQ(base::debug(resolver), "StaticUriEndpointResolver { endpoint: \"https://fixed.example/p\" }");
  auto params = api::endpoint::EndpointResolverParams::new_(EndpointParams{});
  // The second round shows that answering doesn't use up the resolver. The future must be ready at
  // once, as a fixed URL needs no lookup, and the parameters have no influence on the answer.
  for (int i = 0; i < 2; ++i) {
    auto f = resolver.resolve_endpoint(params);
    ASSERT_TRUE(f.is_ready());
    auto e = f.get();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->url(), "https://fixed.example/p");
    EXPECT_TRUE(e->headers().empty());
    EXPECT_TRUE(e->properties().empty());
  }
}

}  // namespace
