// One operation call of a service client, over the runtime's own HTTP stack to a loopback HTTP/1.1
// server that answers at once on a kept-alive connection: the whole client path (plugins, endpoint
// resolution, serializer, retries, transport, deserializer) for a JSON-RPC call (GetId) and a
// REST-JSON call (CreateToken).

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/async/runtime.h"
#include "bench_support/call_batches.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client_testing/servers.h"

namespace {

namespace api = klt_tamber_runtime_api::client;

test_servers::H1Server& server() {
  static test_servers::H1Server s([](const test_servers::SeenRequest& r) {
    if (r.target == "/token")
      return test_servers::ok(
          R"({"accessToken":"at","tokenType":"Bearer","expiresIn":3600,"refreshToken":"rt"})");
    return test_servers::ok(R"({"IdentityId":"us-east-1:identity"})");
  });
  return s;
}

// The runtime's HTTP stack on a runtime of its own that outlives every client, so pooled
// connections never outlive the context they belong to.
api::http::SharedHttpClient http() {
  static const std::shared_ptr<base::Runtime> connector_rt =
      base::Runtime::build({.worker_threads = 1}).value();
  auto ex = connector_rt->executor();
  return klt_tamber_http_client::client::build_with_connector_fn(
      [ex](const std::optional<api::http::HttpConnectorSettings>& settings,
           const api::runtime_components::RuntimeComponents* c) {
        klt_tamber_http_client::client::ConnectorBuilder b;
        b.connector_settings = settings;
        if (c != nullptr) b.sleep = c->sleep_impl();
        b.proxy_config = klt_tamber_http_client::proxy::ProxyConfig::disabled();
        b.executor = ex;
        return klt_tamber_http_client::client::Connector(b.build());
      });
}

template <class B>
auto configured(B b) {
  return std::move(b)
      .region("us-east-1")
      .endpoint_url(server().url(""))
      .http_client(http())
      .behavior_version(api::behavior_version::BehaviorVersion::latest())
      .build();
}

base::Task<size_t> get_id_calls(const klt_sdk_sagaroidentity::Client& c, int64_t n) {
  size_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    klt_sdk_sagaroidentity::types::GetIdInput in{.identity_pool_id = "us-east-1:pool"};
    auto task = c.get_id(std::move(in));
    auto out = co_await std::move(task);
    if (!out || !out->identity_id) std::abort();
    total += out->identity_id->size();
  }
  co_return total;
}

void BM_GetIdOverLoopback(benchmark::State& state) {
  auto c = klt_sdk_sagaroidentity::Client::from_conf(configured(klt_sdk_sagaroidentity::Builder()));
  if (!c) std::abort();
  bench_support::run_call_batches(state, [&](int64_t n) { return get_id_calls(*c, n); });
}
BENCHMARK(BM_GetIdOverLoopback)->UseRealTime();

base::Task<size_t> create_token_calls(const klt_sdk_ssooidc::Client& c, int64_t n) {
  size_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    klt_sdk_ssooidc::types::CreateTokenInput in{.client_id = "client",
                                                .client_secret = base::SecretString("secret"),
                                                .grant_type = "refresh_token",
                                                .refresh_token = base::SecretString("refresh")};
    auto task = c.create_token(std::move(in));
    auto out = co_await std::move(task);
    if (!out) std::abort();
    total += static_cast<size_t>(out->expires_in);
  }
  co_return total;
}

void BM_CreateTokenOverLoopback(benchmark::State& state) {
  auto c = klt_sdk_ssooidc::Client::from_conf(configured(klt_sdk_ssooidc::Builder()));
  if (!c) std::abort();
  bench_support::run_call_batches(state, [&](int64_t n) { return create_token_calls(*c, n); });
}
BENCHMARK(BM_CreateTokenOverLoopback)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
