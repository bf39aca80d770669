// What the runtime costs one service call: a whole invocation (configuration, serialization, one
// attempt with auth, endpoint, signing and deserialization, the final hooks) over a connector that
// answers at once, without and with the operation time-out armed. The allocation counter tells the
// service clients how much heap one call takes before any network work.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/async/runtime.h"
#include "bench_support/call_batches.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_types/timeout.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace orch = klt_tamber_runtime::client::orchestrator;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;
using klt_tamber_types::config_bag::ConfigBag;

struct Input {
  static constexpr std::string_view TYPE_PATH = "bench::Input";
  void debug_fmt(base::Formatter& f) const { f.write("Input"); }
};
struct Output {
  static constexpr std::string_view TYPE_PATH = "bench::Output";
  size_t size = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("Output").field("size", size).finish(); }
};
struct Params {
  static constexpr std::string_view TYPE_PATH = "bench::Params";
  void debug_fmt(base::Formatter& f) const { f.write("Params"); }
};

struct Serializer : api::ser_de::SerializeRequest {
  void debug_fmt(base::Formatter& f) const override { f.write("Serializer"); }
  base::Result<Request, base::BoxError> serialize_input(ctxns::Input, ConfigBag&) const override {
    return Request("POST", "/", SdkBody::from(klt_tamber_types::Bytes::from_static("{\"a\":1}")));
  }
};
struct Deserializer : api::ser_de::DeserializeResponse {
  void debug_fmt(base::Formatter& f) const override { f.write("Deserializer"); }
  ctxns::OutputOrError deserialize_nonstreaming(const Response& r) const override {
    return ctxns::Output::erase(Output{r.body().bytes().value_or("").size()});
  }
};
struct Connector : api::http::HttpConnector {
  void debug_fmt(base::Formatter& f) const override { f.write("Connector"); }
  api::http::HttpConnectorFuture call(Request) const override {
    return api::http::HttpConnectorFuture::ready(
        Response(200, SdkBody::from(klt_tamber_types::Bytes::from_static("{}"))));
  }
};
struct Client : api::http::HttpClient {
  api::http::SharedHttpConnector connector = api::http::SharedHttpConnector::new_(Connector{});
  void debug_fmt(base::Formatter& f) const override { f.write("Client"); }
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector;
  }
};
struct Signer : api::auth::Sign {
  void debug_fmt(base::Formatter& f) const override { f.write("Signer"); }
  base::Result<void, base::BoxError> sign_http_request(Request&, const api::identity::Identity&,
                                                       const klt_tamber_types::document::Document*,
                                                       const api::runtime_components::RuntimeComponents&,
                                                       const ConfigBag&) const override {
    return {};
  }
};
struct Scheme : api::auth::AuthScheme {
  Signer signer_;
  void debug_fmt(base::Formatter& f) const override { f.write("Scheme"); }
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::NO_AUTH_SCHEME_ID; }
  const api::auth::Sign& signer() const override { return signer_; }
};
struct Login {
  static constexpr std::string_view TYPE_PATH = "bench::Login";
  void debug_fmt(base::Formatter& f) const { f.write("Login"); }
};
struct IdResolver : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("IdResolver"); }
  api::identity::IdentityFuture resolve_identity(const api::runtime_components::RuntimeComponents&,
                                                 const ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(api::identity::Identity::new_(Login{}, std::nullopt));
  }
};
struct Strategy : api::retries::RetryStrategy {
  void debug_fmt(base::Formatter& f) const override { f.write("Strategy"); }
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_initial_request(
      const api::runtime_components::RuntimeComponents&, const ConfigBag&) const override {
    return api::retries::AttemptDecision::proceed();
  }
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_retry(
      const ctxns::InterceptorContext&, const api::runtime_components::RuntimeComponents&,
      const ConfigBag&) const override {
    return api::retries::AttemptDecision::decline();
  }
};

api::runtime_plugin::RuntimePlugins plugins(bool operation_timeout) {
  api::runtime_components::RuntimeComponentsBuilder b("bench");
  b.set_auth_scheme_option_resolver(
       api::auth::static_resolver::StaticAuthSchemeOptionResolver({api::auth::NO_AUTH_SCHEME_ID}))
      .set_endpoint_resolver(orch::endpoints::StaticUriEndpointResolver("https://service.example"))
      .push_auth_scheme(Scheme{})
      .set_identity_cache(klt_tamber_runtime::client::identity::cache::IdentityCache::no_cache())
      .set_identity_resolver(api::auth::NO_AUTH_SCHEME_ID, IdResolver{})
      .set_retry_strategy(Strategy{})
      .set_http_client(Client{})
      .set_sleep_impl(klt_tamber_async::rt::sleep::default_async_sleep());
  klt_tamber_types::config_bag::Layer layer("bench_operation");
  layer.store_put(
      api::ser_de::SharedRequestSerializer(api::ser_de::SharedRequestSerializer::new_(Serializer{})));
  layer.store_put(
      api::ser_de::SharedResponseDeserializer(api::ser_de::SharedResponseDeserializer::new_(Deserializer{})));
  layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
      api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
  layer.store_put(api::endpoint::EndpointResolverParams::new_(Params{}));
  klt_tamber_types::timeout::TimeoutConfig timeouts;
  if (operation_timeout) {
    timeouts.operation_timeout =
        klt_tamber_types::timeout::TimeoutConfig::Timeout::set(base::Duration::from_secs(30));
  }
  layer.store_put(timeouts);
  return api::runtime_plugin::RuntimePlugins().with_operation_plugin(
      api::runtime_plugin::StaticRuntimePlugin()
          .with_config(std::move(layer).freeze())
          .with_runtime_components(std::move(b)));
}

// Many invocations inside one task, so the numbers are the runtime's, not block_on's.
base::Task<size_t> invocations(const api::runtime_plugin::RuntimePlugins& p, int64_t n) {
  size_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    auto out = co_await orch::invoke("Bench", "Op", ctxns::Input::erase(Input{}), p);
    if (!out) std::abort();
    total += out->borrow_as<Output>()->size;
  }
  co_return total;
}

void run(benchmark::State& state, bool operation_timeout) {
  const auto p = plugins(operation_timeout);
  bench_support::run_call_batches(state, [&](int64_t n) { return invocations(p, n); });
}

void BM_InvokeNoOpConnector(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_InvokeNoOpConnector)->UseRealTime();

void BM_InvokeNoOpConnectorWithOperationTimeout(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_InvokeNoOpConnectorWithOperationTimeout)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
