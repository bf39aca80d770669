/*
 * Runs whole orchestrator invocations in memory. A Call holds the script, plugins() turns it into
 * one operation plugin, and invoke or invoke_ctx drives that on a shared runtime and returns the
 * result. What happened on the way stays in the Record, which the Call shares with its
 * interceptors, retry strategy and connector. Building the plugins copies the reply and retry
 * scripts, so a second invocation of the same Call starts them afresh while its Record keeps
 * growing. The helpers at the end search error chains, wait for conditions and reduce log events
 * to comparable lines.
 */
#pragma once
// Fakes for driving whole invocations: an interceptor that records every hook and fails in chosen
// ones, a scripted retry strategy, a scripted connector (responses, errors, hangs), a serializer and
// deserializer pair, a signer that writes a credential header, and a sleep that never waits.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/log.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "klt_tamber_types/timeout.h"
#include "torvo_test_harness/manual_clock.h"

namespace harness {

namespace api = klt_tamber_runtime_api::client;
namespace orch = klt_tamber_runtime::client::orchestrator;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
namespace context = klt_tamber_runtime_api::client::interceptors::context;
using api::interceptors::HookResult;
using api::interceptors::error::ErrorKind;
using api::runtime_components::RuntimeComponents;
using api::runtime_components::RuntimeComponentsBuilder;
using api::runtime_plugin::RuntimePlugins;
using api::runtime_plugin::StaticRuntimePlugin;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::Bytes;
using klt_tamber_types::SdkBody;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::Layer;
using klt_tamber_types::timeout::TimeoutConfig;

struct TestInput {
  static constexpr std::string_view TYPE_PATH = "harness::TestInput";
  std::string text;
  bool streaming = false;  // a body that cannot be cloned
  void debug_fmt(base::Formatter& f) const { f.debug_struct("TestInput").field("text", text).finish(); }
};
struct TestOutput {
  static constexpr std::string_view TYPE_PATH = "harness::TestOutput";
  std::string body;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("TestOutput").field("body", body).finish(); }
};
// Keeps the status of the response it was made from, so a test can tell which scripted reply
// caused it. A 503 displays as "service answered 503".
struct TestServiceError final : base::Error {
  static constexpr std::string_view TYPE_PATH = "harness::TestServiceError";
  uint16_t status = 0;
  explicit TestServiceError(uint16_t s) : status(s) {}
  std::string display() const override { return "service answered " + std::to_string(status); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("TestServiceError").field("status", status).finish();
  }
};

// The table is indexed by the numeric value of the kind, so its names must stand in the order in
// which ErrorKind declares its values. A kind added to the enum needs its name at the matching
// place.
inline std::string hook_name(ErrorKind k) {
  static constexpr std::string_view NAMES[] = {"read_before_execution",
                                               "modify_before_serialization",
                                               "read_before_serialization",
                                               "read_after_serialization",
                                               "modify_before_retry_loop",
                                               "read_before_attempt",
                                               "modify_before_signing",
                                               "read_before_signing",
                                               "read_after_signing",
                                               "modify_before_transmit",
                                               "read_before_transmit",
                                               "read_after_transmit",
                                               "modify_before_deserialization",
                                               "read_before_deserialization",
                                               "read_after_deserialization",
                                               "modify_before_attempt_completion",
                                               "read_after_attempt",
                                               "modify_before_completion",
                                               "read_after_execution"};
  return std::string(NAMES[static_cast<size_t>(k)]);
}

// Shared between a test and the components it builds.
struct Record {
  // The fakes hold this around their writes, and hooks_named holds it while it reads.
  std::mutex mu;
  std::vector<std::string> hooks;  // "name:hook"
  // The line is written before the reply is played, so a request whose reply fails or hangs is
  // listed too. Headers follow the body as " name=value".
  std::vector<std::string> sent;   // "METHOD uri body" per request that reached the connector
  std::vector<api::http::HttpConnectorSettings> settings;
  // A 0 means that the bag held no RequestAttempts at that moment.
  std::vector<uint32_t> attempts_seen;  // RequestAttempts at each retry decision
  // The colon is part of the prefix, so "first" does not pick up an interceptor called "first2".
  // From "first:read_before_signing" it returns "read_before_signing", in the order the hooks ran.
  std::vector<std::string> hooks_named(std::string_view name) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (const auto& h : hooks) {
      if (h.rfind(std::string(name) + ":", 0) == 0) out.push_back(h.substr(name.size() + 1));
    }
    return out;
  }
};

// Called for every hook with the bag, for probes.
using Probe = std::function<void(ErrorKind, ConfigBag&)>;

// Records each hook it sees and fails in the hooks of `fail_in`.
class ScriptedInterceptor : public api::interceptors::Intercept {
 public:
  ScriptedInterceptor(std::string_view name, std::shared_ptr<Record> record, std::set<ErrorKind> fail_in = {},
                      Probe probe = {})
      : name_(name), record_(std::move(record)), fail_in_(std::move(fail_in)), probe_(std::move(probe)) {}
  void debug_fmt(base::Formatter& f) const override { f.write(name_); }
  std::string_view name() const override { return name_; }
  HookResult read_before_execution(const ctxns::InputView&, ConfigBag& bag) const override {
    return hit(ErrorKind::ReadBeforeExecution, bag);
  }
// read_before_execution is written out above because it takes no components. The list macro
// expands this definition for the other hooks, with View standing for the whole parameter type.
#define HARNESS_HOOK(kind, hook, View)                                             \
  HookResult hook(View, const RuntimeComponents&, ConfigBag& bag) const override { \
    return hit(ErrorKind::kind, bag);                                              \
  }
  KLT_TAMBER_HOOKS_WITH_COMPONENTS(HARNESS_HOOK)
#undef HARNESS_HOOK

 private:
  // The hook is recorded before the failure is decided, so a failing hook appears in the record as
  // well. The lock is released before the probe runs: a probe that calls hooks_named would
  // otherwise lock the same non-recursive mutex twice. The probe also runs in hooks that are about
  // to fail.
  HookResult hit(ErrorKind k, ConfigBag& bag) const {
    {
      std::lock_guard lk(record_->mu);
      record_->hooks.push_back(std::string(name_) + ":" + hook_name(k));
    }
    if (probe_) probe_(k, bag);
    if (fail_in_.count(k)) return base::err(fakes::msg(std::string(name_) + " failed in " + hook_name(k)));
    return {};
  }
  // A view, not a copy: the text passed as the name must outlive the interceptor, as the string
  // literals used in Call::plugins do.
  std::string_view name_;
  std::shared_ptr<Record> record_;
  std::set<ErrorKind> fail_in_;
  Probe probe_;
};

// Answers from two scripts; an exhausted retry script answers Decline.
struct Decision {
  std::optional<api::retries::AttemptDecision> decision;  // none: fail with "strategy failed"
};
class ScriptedRetryStrategy : public api::retries::RetryStrategy {
 public:
  ScriptedRetryStrategy(std::shared_ptr<Record> record, Decision initial, std::vector<Decision> retries)
      : record_(std::move(record)),
        initial_(std::move(initial)),
        retries_(std::make_shared<std::deque<Decision>>(retries.begin(), retries.end())) {}
  void debug_fmt(base::Formatter& f) const override { f.write("ScriptedRetryStrategy"); }
  // The initial decision is not used up, so repeated calls get the same answer.
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_initial_request(
      const RuntimeComponents&, const ConfigBag&) const override {
    if (!initial_.decision) return base::err(fakes::msg("strategy failed"));
    return *initial_.decision;
  }
  // The attempt count is recorded before the script is consulted, so the decision that ends the
  // loop is counted too. With one scripted retry, two calls leave two entries in attempts_seen:
  // the first takes the scripted decision and the second gets Decline.
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_retry(
      const ctxns::InterceptorContext&, const RuntimeComponents&, const ConfigBag& bag) const override {
    const auto* attempts = bag.load<api::retries::RequestAttempts>();
    {
      std::lock_guard lk(record_->mu);
      record_->attempts_seen.push_back(attempts ? attempts->attempts : 0);
    }
    if (retries_->empty()) return api::retries::AttemptDecision::decline();
    Decision d = retries_->front();
    retries_->pop_front();
    if (!d.decision) return base::err(fakes::msg("strategy failed"));
    return *d.decision;
  }

 private:
  std::shared_ptr<Record> record_;
  Decision initial_;
  // Held through a shared pointer so that the const method can consume the script and copies of
  // the strategy continue the same one.
  std::shared_ptr<std::deque<Decision>> retries_;
};

// One scripted answer of the connector.
struct Reply {
  // Only the status changes; the body remains "ok" and is sent even with an error status.
  static Reply with_status(uint16_t s) {
    Reply r;
    r.status = s;
    return r;
  }
  uint16_t status = 200;
  // Each entry is handed out by its own read, so {"a", "b"} reaches the reader in two steps and
  // collects to "ab".
  std::vector<std::string> chunks = {"ok"};
  bool body_fails = false;                           // the body errs after its chunks
  std::optional<api::result::ConnectorError> error;  // the send fails
  bool hang = false;                                 // waits on the clock for a day
};

// A body from the network: chunks (each handed out after a turn of the executor), then the end or
// an error.
struct ReplyBody : klt_tamber_types::body::BodyStream {
  std::deque<std::string> chunks;
  bool fails = false;
  // Chunks come first, then either the error or the empty optional that marks the end. With the
  // chunk "a" and fails set, the first call yields "a" and the second yields the error.
  base::Task<klt_tamber_types::body::Chunk> next() override {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    if (!chunks.empty()) {
      std::string c = std::move(chunks.front());
      chunks.pop_front();
      co_return std::optional<Bytes>(Bytes(std::move(c)));
    }
    if (fails) co_return base::err(fakes::msg("connection reset while reading the body"));
    co_return std::optional<Bytes>();
  }
  // A body that is still going to fail does not count as ended; otherwise a reader that trusts
  // this answer could stop before it meets the error.
  bool is_end_stream() const override { return chunks.empty() && !fails; }
  klt_tamber_types::body::SizeHint size_hint() const override { return {}; }
};

class ScriptedConnector : public api::http::HttpConnector {
 public:
  ScriptedConnector(std::shared_ptr<Record> record, std::shared_ptr<std::deque<Reply>> replies,
                    std::optional<torvo_test_harness::ManualClock> clock)
      : record_(std::move(record)), replies_(std::move(replies)), clock_(std::move(clock)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("ScriptedConnector"); }
  // The request is recorded and its reply taken when call runs, not when the future is awaited.
  // The order of calls therefore decides which reply a request gets.
  api::http::HttpConnectorFuture call(Request request) const override {
    std::string line(request.method());
    line += ' ';
    line += request.uri().as_string();
    line += ' ';
    // A body with no bytes in memory adds nothing, which leaves an empty place between the uri and
    // the headers.
    if (auto b = request.body().bytes()) line += *b;
    for (const auto& e : request.headers().entries()) {
      for (const auto& v : e.values) line += " " + e.name + "=" + v.to_string();
    }
    // Keeps its default values, status 200 with the body "ok", when the script has run out.
    Reply reply;
    {
      // One lock covers both the push and the pop, so the order of the recorded lines matches the
      // order in which replies are handed out.
      std::lock_guard lk(record_->mu);
      record_->sent.push_back(line);
      if (!replies_->empty()) {
        reply = std::move(replies_->front());
        replies_->pop_front();
      }
    }
    // The future may outlive this call, so it gets its own copy of the clock instead of reaching
    // through the connector.
    auto clock = clock_;
    return api::http::HttpConnectorFuture::pending(
        [reply = std::move(reply),
         clock]() mutable -> base::Task<base::Result<Response, api::result::ConnectorError>> {
          // A hanging reply needs Call::clock, since the wait is taken from it. The wait comes
          // before the error check, so one reply can hang first and then fail.
          if (reply.hang) {
            auto sleep = clock->async_sleep()->sleep(base::Duration::from_secs(86400));
            co_await sleep.wait();
          }
          if (reply.error) co_return base::err(std::move(*reply.error));
          auto body = std::make_unique<ReplyBody>();
          body->chunks.assign(reply.chunks.begin(), reply.chunks.end());
          body->fails = reply.body_fails;
          // The body goes out as a stream, which lets a test fail in the middle of reading it,
          // after the status has already arrived.
          co_return Response(reply.status, SdkBody::from_stream(std::move(body)));
        });
  }

 private:
  std::shared_ptr<Record> record_;
  std::shared_ptr<std::deque<Reply>> replies_;
  std::optional<torvo_test_harness::ManualClock> clock_;
};

class ScriptedClient : public api::http::HttpClient {
 public:
  // One connector is made here and handed out by each http_connector call, so the reply script
  // continues across attempts instead of starting again. record is copied into the member because
  // the connector needs it too.
  ScriptedClient(std::shared_ptr<Record> record, std::vector<Reply> replies,
                 std::optional<torvo_test_harness::ManualClock> clock)
      : record_(record),
        connector_(api::http::SharedHttpConnector::new_(ScriptedConnector(
            record, std::make_shared<std::deque<Reply>>(replies.begin(), replies.end()), std::move(clock)))) {
  }
  void debug_fmt(base::Formatter& f) const override { f.write("ScriptedClient"); }
  // Adds the settings of each request for a connector to the record, even though the connector
  // returned does not depend on them.
  api::http::SharedHttpConnector http_connector(const api::http::HttpConnectorSettings& settings,
                                                const RuntimeComponents&) const override {
    std::lock_guard lk(record_->mu);
    record_->settings.push_back(settings);
    return connector_;
  }

 private:
  std::shared_ptr<Record> record_;
  api::http::SharedHttpConnector connector_;
};

// "POST /op" with the input's text as body; "fail" as text makes serialization fail.
struct TestSerializer : api::ser_de::SerializeRequest {
  void debug_fmt(base::Formatter& f) const override { f.write("TestSerializer"); }
  // Input of another type is a mistake in the test itself, so it ends the process rather than
  // passing for a scripted serialization failure.
  base::Result<Request, base::BoxError> serialize_input(ctxns::Input input, ConfigBag&) const override {
    auto in = std::move(input).downcast<TestInput>();
    if (!in) base::fatal("test input");
    if (in->text == "fail") return base::err(fakes::msg("cannot serialize"));
    SdkBody body = in->streaming ? fakes::stream_body({in->text}) : SdkBody::from(in->text);
    // Only a path and query; scheme and host are left to the endpoint resolver set in
    // Call::plugins.
    return Request("POST", "/op?x=1", std::move(body));
  }
};

// 2xx: the body as output; otherwise a modelled service error.
struct TestDeserializer : api::ser_de::DeserializeResponse {
  void debug_fmt(base::Formatter& f) const override { f.write("TestDeserializer"); }
  // A response with status 503 becomes an operation error that holds TestServiceError(503). On
  // success, a body without bytes in memory gives an empty output instead of an error.
  ctxns::OutputOrError deserialize_nonstreaming(const Response& response) const override {
    if (response.status().is_success()) {
      return ctxns::Output::erase(TestOutput{std::string(response.body().bytes().value_or(""))});
    }
    return base::err(ctxns::OrchestratorError::operation(
        ctxns::Error::erase(TestServiceError(response.status().as_u16()))));
  }
};

// Writes the identity's user into a credential header.
struct HeaderSigner : api::auth::Sign {
  void debug_fmt(base::Formatter& f) const override { f.write("HeaderSigner"); }
  base::Result<void, base::BoxError> sign_http_request(Request& request,
                                                       const api::identity::Identity& identity,
                                                       const klt_tamber_types::document::Document*,
                                                       const RuntimeComponents&,
                                                       const ConfigBag&) const override {
    // The identity must hold a fakes::Login, as the one from UserResolver does. With the default
    // user the header reads "Bearer alice", and the connector then writes it into Record::sent.
    request.headers().insert("authorization", "Bearer " + identity.data<fakes::Login>()->user);
    return {};
  }
};
struct HeaderScheme : api::auth::AuthScheme {
  // Has to equal the id under which the option resolver and the identity resolver are registered
  // in Call::plugins.
  std::string id = "bearer";
  HeaderSigner signer_;
  void debug_fmt(base::Formatter& f) const override { f.write("HeaderScheme"); }
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::AuthSchemeId(id); }
  // Returns a reference to a member, so the signer is valid only as long as the scheme.
  const api::auth::Sign& signer() const override { return signer_; }
};
struct UserResolver : api::identity::ResolveIdentity {
  std::string user = "alice";
  void debug_fmt(base::Formatter& f) const override { f.write("UserResolver"); }
  api::identity::IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        api::identity::Identity::new_(fakes::Login{user}, std::nullopt));
  }
};

// Completes at once: delays without timing.
struct InstantSleep : klt_tamber_async::rt::sleep::AsyncSleep {
  struct Done : klt_tamber_async::rt::sleep::Sleep::Impl {
    base::Task<void> wait() override { co_return; }
  };
  void debug_fmt(base::Formatter& f) const override { f.write("InstantSleep"); }
  // The requested length is ignored, so a backoff of one second costs no time, yet code that
  // demands a sleep implementation still finds one.
  klt_tamber_async::rt::sleep::Sleep sleep(base::Duration) const override {
    return klt_tamber_async::rt::sleep::Sleep(std::make_unique<Done>());
  }
};

// Empty because the endpoint is a fixed URI and its resolver needs no input.
struct EndpointParams {
  static constexpr std::string_view TYPE_PATH = "harness::EndpointParams";
  void debug_fmt(base::Formatter& f) const { f.write("EndpointParams"); }
};

// What one invocation is made of; tests change fields before building the plugins.
struct Call {
  // Copies of a Call share this record, so their hooks and requests end up in the same lists.
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::set<ErrorKind> fail_in;         // hooks where the interceptor "first" fails
  std::set<ErrorKind> second_fail_in;  // and where "second" (after it in the list) fails
  Probe probe;
  // An empty Decision here makes the strategy fail before the first attempt.
  Decision initial{api::retries::AttemptDecision::proceed()};
  // Left empty, the first retry decision is already Decline, so there is a single attempt.
  std::vector<Decision> retries;
  // Requests beyond the end of this list get the default 200 reply.
  std::vector<Reply> replies = {Reply{}};
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep;
  // plugins() passes this only to the connector, for hanging replies. A test that wants its
  // time-outs on the same clock has to set sleep from it as well.
  std::optional<torvo_test_harness::ManualClock> clock;
  TimeoutConfig timeouts;  // all unset
  bool http_client = true;
  std::function<void(Layer&)> config;  // more settings for the operation layer

  // All of the components and settings go into a single operation plugin. The method changes
  // nothing in the Call, so it can be used repeatedly, and each result has fresh scripts but the
  // same record.
  RuntimePlugins plugins() const {
    RuntimeComponentsBuilder b("test_operation_plugin");
    // The id "bearer" joins the option resolver, the scheme and the identity resolver; if one of
    // them used another id, the selected option would lack its counterpart.
    b.set_auth_scheme_option_resolver(
         api::auth::static_resolver::StaticAuthSchemeOptionResolver({api::auth::AuthSchemeId("bearer")}))
        .set_endpoint_resolver(orch::endpoints::StaticUriEndpointResolver("https://svc.example/base"))
        .push_auth_scheme(HeaderScheme{})
        .set_identity_cache(fakes::FakeIdentityCache{})
        .set_identity_resolver(api::auth::AuthSchemeId("bearer"), UserResolver{})
        .set_retry_strategy(ScriptedRetryStrategy(record, initial, retries))
        .push_interceptor(ScriptedInterceptor("first", record, fail_in, probe))
        .push_interceptor(ScriptedInterceptor("second", record, second_fail_in));
    if (http_client) b.set_http_client(ScriptedClient(record, replies, clock));
    if (sleep) b.set_sleep_impl(*sleep);
    Layer layer("test_operation");
    layer.store_put(
        api::ser_de::SharedRequestSerializer(api::ser_de::SharedRequestSerializer::new_(TestSerializer{})));
    layer.store_put(api::ser_de::SharedResponseDeserializer(
        api::ser_de::SharedResponseDeserializer::new_(TestDeserializer{})));
    layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
        api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
    layer.store_put(api::endpoint::EndpointResolverParams::new_(EndpointParams{}));
    layer.store_put(timeouts);
    // Runs after the standard settings are stored and before the layer is frozen, so a test can
    // replace or unset them here.
    if (config) config(layer);
    return RuntimePlugins().with_operation_plugin(
        StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(b)));
  }
};

// Works on its own copy, so a temporary can be labelled in the middle of an expression. T needs an
// accessible label member.
template <class T>
T labelled(T v, std::string label) {
  v.label = std::move(label);
  return v;
}

inline ctxns::Input input(std::string text = "hello", bool streaming = false) {
  return ctxns::Input::erase(TestInput{std::move(text), streaming});
}

// One runtime for the test binary.
inline base::Runtime& runtime() {
  // Built on first use, once even if several threads arrive together, and then shared by the tests
  // that follow.
  static std::shared_ptr<base::Runtime> rt = [] {
    base::RuntimeOptions o;
    o.worker_threads = 2;
    return *base::Runtime::build(o);
  }();
  return *rt;
}

// Blocks the calling thread until the task is done, so it belongs in test code; a call from one of
// the runtime's own tasks would hold up a worker.
template <class T>
T run(base::Task<T> task) {
  return base::block_on(runtime(), std::move(task));
}

// Runs `plugins` (kept alive by the task) through invoke_with_stop_point.
inline base::Result<ctxns::InterceptorContext, ctxns::SdkError> invoke_ctx(
    const Call& s, orch::StopPoint stop = orch::StopPoint::NoStop, ctxns::Input in = input()) {
  auto plugins = s.plugins();
  // The arguments are parameters rather than captures because parameters live in the coroutine
  // frame. The plugins passed on from there last until the invocation has finished, whatever
  // happens to the lambda object.
  return run([](RuntimePlugins p, ctxns::Input i,
                orch::StopPoint sp) -> base::Task<base::Result<ctxns::InterceptorContext, ctxns::SdkError>> {
    co_return co_await orch::invoke_with_stop_point("TestService", "TestOp", std::move(i), p, sp);
  }(std::move(plugins), std::move(in), stop));
}

// Gives just the output or the error. Tests that need the context afterwards, or a stop point, use
// invoke_ctx instead.
inline base::Result<ctxns::Output, ctxns::SdkError> invoke(const Call& s, ctxns::Input in = input()) {
  auto plugins = s.plugins();
  return run(
      [](RuntimePlugins p, ctxns::Input i) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
        co_return co_await orch::invoke("TestService", "TestOp", std::move(i), p);
      }(std::move(plugins), std::move(in)));
}

// The kind of hook whose InterceptorError is the cause of `e`, if it is one.
inline std::optional<ErrorKind> interceptor_kind(const base::Error& e) {
  // The search begins with the error itself and goes inward, so with nested interceptor errors the
  // outermost one decides the kind.
  for (const base::Error* c = &e; c != nullptr; c = c->source()) {
    if (const auto* ie = dynamic_cast<const api::interceptors::error::InterceptorError*>(c))
      return ie->kind();
  }
  return std::nullopt;
}

// Some error in the cause chain of `e` displays `text`.
inline bool has_cause(const base::Error& e, std::string_view text) {
  // The whole text has to match: "connection reset" does not find "connection reset while reading
  // the body". The error itself is checked along with its sources.
  for (const base::Error* c = &e; c != nullptr; c = c->source()) {
    if (c->display() == text) return true;
  }
  return false;
}

// Waits for a condition another thread brings about; fails the test after a generous minute.
inline bool eventually(const std::function<bool()>& condition) {
  // Running out of time is reported as false, which the caller has to assert on. The condition is
  // called repeatedly on this thread while others change its data, so it must do its own locking.
  // The steady clock keeps changes of the system time out of the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Events of one target in the form tests compare: "LEVEL message [field, ...] @span", with the
// field values left out (they are checked where they matter).
inline std::vector<std::string> shapes_of(const base::log::CapturingSink& sink, std::string_view target) {
  // Events keep their order, and those of other targets are dropped. A message "sending" with the
  // fields attempt and span, the latter holding "invoke", ends up as the level followed by
  // "sending [attempt] @invoke".
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.target != target) continue;
    std::string line(base::log::level_name(e.level));
    line += ' ';
    line += e.message;
    std::string span;
    std::string names;
    for (const auto& [k, v] : e.fields) {
      // The span is taken out of the field list and shown by its value, unlike the other fields,
      // of which only the names remain.
      if (k == "span") {
        span = v;
        continue;
      }
      names += names.empty() ? "" : ", ";
      names += k;
    }
    if (!names.empty()) line += " [" + names + "]";
    if (!span.empty()) line += " @" + span;
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace harness
