// One operation call of a service client, over the runtime's own HTTP stack to a loopback HTTP/1.1
// server that answers at once on a kept-alive connection: the whole client path (plugins, endpoint
// resolution, signing, serializer, retries, transport, deserializer) for JSON-RPC calls (GetId,
// SendTelemetryEvent, the first page of ListAvailableCustomizations), a REST-JSON call (CreateToken)
// and a SigV4-signed one (PostMetrics).

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/async/runtime.h"
#include "bench_support/call_batches.h"
#include "blvn_bramble_telemetry_client/client.h"
#include "blvn_driftquill_client/client.h"
#include "klt_credential_types/credentials.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime_api/client/identity/http.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace bt = blvn_bramble_telemetry_client;
namespace dq = blvn_driftquill_client;

// Times whole client calls against one shared loopback server that picks a canned reply from the
// request path or from the operation name ending a header value. Each row takes a builder from
// configured(), adds an identity resolver or a setting where it needs one, and turns it into a
// client with made(). It then gives bench_support::run_calls two lambdas: one makes the call, the
// other reduces its output to a number. Clients and inputs that a call refers to are locals of the
// row, so they live until run_calls returns.
bool targets(const test_servers::SeenRequest& r, std::string_view op) {
  // Looks at the values of all headers, whatever their names. The callers pass a leading dot, so
  // "Service.SendTelemetryEvent" matches but a longer operation name that merely ends in the same
  // letters does not.
  for (const auto& [name, value] : r.headers)
    if (value.ends_with(op)) return true;
  return false;
}

test_servers::H1Server& server() {
  // Built on the first call, which comes from configured(), and kept until the process exits, so
  // all clients get the same address.
  static test_servers::H1Server s([](const test_servers::SeenRequest& r) {
    if (r.target == "/token")
      return test_servers::ok(
          R"({"accessToken":"at","tokenType":"Bearer","expiresIn":3600,"refreshToken":"rt"})");
    if (r.target == "/metrics") return test_servers::ok("{}");
    if (targets(r, ".SendTelemetryEvent")) return test_servers::ok("{}");
    if (targets(r, ".ListAvailableCustomizations"))
      return test_servers::ok(
          R"({"customizations":[{"brn":"brn:c/one","name":"one","description":"the first"},)"
          R"({"brn":"brn:c/two","name":"two","modelId":"m2"}]})");
    // The answer for GetId, and also for whatever no branch above matched. A new operation needs
    // its own branch before this line, or its client will be handed an identity reply.
    return test_servers::ok(R"({"IdentityId":"us-east-1:identity"})");
  });
  return s;
}

// The runtime's HTTP stack on a runtime of its own that outlives every client, so pooled
// connections never outlive the context they belong to.
api::http::SharedHttpClient http() {
  static const std::shared_ptr<base::Runtime> connector_rt =
      base::Runtime::build({.worker_threads = 1}).value();
  // Taken out here and captured by value, because the lambda can be called after http() has
  // returned, when a client asks for a connector.
  auto ex = connector_rt->executor();
  return klt_tamber_http_client::client::build_with_connector_fn(
      [ex](const std::optional<api::http::HttpConnectorSettings>& settings,
           const api::runtime_components::RuntimeComponents* c) {
        klt_tamber_http_client::client::ConnectorBuilder b;
        b.connector_settings = settings;
        // The components may be absent. When they are present, the connector takes its sleep from
        // them, so its timers use the same source as the client's.
        if (c != nullptr) b.sleep = c->sleep_impl();
        // Calls have to go straight to the loopback server, so no proxy may come between.
        b.proxy_config = klt_tamber_http_client::proxy::ProxyConfig::disabled();
        b.executor = ex;
        return klt_tamber_http_client::client::Connector(b.build());
      });
}

// Hands out fixed credentials in a future that is already complete, so the signed row waits for no
// lookup. The server's handler never looks at the signature, so the values only have to be usable
// for signing.
struct Keys : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("Keys"); }
  api::identity::IdentityFuture resolve_identity(
      const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        klt_credential_types::into_identity(klt_credential_types::Credentials(
            "AKIDBENCH", "bench-secret", "bench-session", std::nullopt, "bench")));
  }
};

// The bearer-token counterpart of Keys, installed by driftquill(). It too answers with a completed
// future, and the handler does not check the token it receives.
struct Token : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("Token"); }
  api::identity::IdentityFuture resolve_identity(
      const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        api::identity::Identity::new_(api::identity::http::Token("bench-token", std::nullopt), std::nullopt));
  }
};

// The settings common to all rows. It returns the builder and not a client so that a row can still
// add credentials, a token resolver or other options; GetId uses it unchanged.
klt_client_frame::client::Builder configured() {
  klt_client_frame::client::Builder b;
  b.region("us-east-1")
      .endpoint_url(server().url(""))
      .http_client(http())
      .behavior_version(api::behavior_version::BehaviorVersion::latest());
  return b;
}

// Consumes the builder and unwraps the client. A configuration that is refused ends the process
// here, before anything is timed, so it cannot show up as a row of quick failures.
template <class C>
C made(klt_client_frame::client::Builder b) {
  auto c = C::from_conf(std::move(b).build());
  if (!c) std::abort();
  return *std::move(c);
}

void BM_GetIdOverLoopback(benchmark::State& state) {
  const auto c = made<klt_sdk_sagaroidentity::Client>(configured());
  bench_support::run_calls(
      state, [&] { return c.get_id({.identity_pool_id = "us-east-1:pool"}); },
      [](const auto& out) { return out.identity_id.value_or("").size(); });
}
// Part of each call runs on other threads, such as the connector runtime's worker, so the CPU time
// of the benchmark's own thread would leave it out. Wall-clock time covers the whole round trip.
BENCHMARK(BM_GetIdOverLoopback)->UseRealTime();

// Refresh-token sign-ins through `b`'s client.
void create_tokens(benchmark::State& state, klt_client_frame::client::Builder b) {
  const auto c = made<klt_sdk_ssooidc::Client>(std::move(b));
  bench_support::run_calls(
      state,
      [&] {
        // A fresh input is made for each call, so building it is part of the time. The server
        // answers /token with expiresIn 3600, which the second lambda returns.
        return c.create_token({.client_id = "client",
                               .client_secret = base::SecretString("secret"),
                               .grant_type = "refresh_token",
                               .refresh_token = base::SecretString("refresh")});
      },
      [](const auto& out) { return static_cast<size_t>(out.expires_in); });
}

void BM_CreateTokenOverLoopback(benchmark::State& state) { create_tokens(state, configured()); }
BENCHMARK(BM_CreateTokenOverLoopback)->UseRealTime();

// The same call with stalled-stream protection off: what the protection's timers cost a call.
void BM_CreateTokenOverLoopbackWithoutStallChecks(benchmark::State& state) {
  // Starts from the same builder as the row above and changes only this setting, so the two rows
  // can be subtracted.
  auto b = configured();
  b.stalled_stream_protection(
      klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig::disabled());
  create_tokens(state, std::move(b));
}
BENCHMARK(BM_CreateTokenOverLoopbackWithoutStallChecks)->UseRealTime();

// A batch of two samples, one with metadata, from a described product and machine.
bt::types::PostMetricsInput metrics() {
  bt::types::PostMetricsInput in;
  in.klt_product = bt::types::KltProductTag::DriftquillForTerminal;
  in.klt_product_version = "1.27.0";
  in.client_id = "0f9e4d3c-2b1a-4c5d-8e7f-6a5b4c3d2e1f";
  in.os = "Linux";
  in.os_architecture = "x86_64";
  in.os_version = "6.1.0";
  bt::types::MetricDatum start;
  start.metric_name = "app_start";
  start.epoch_timestamp = 1767225600000;
  start.unit = bt::types::UnitTag::Count;
  start.value = 1;
  start.metadata = std::vector<bt::types::MetadataEntry>{{.key = "version", .value = "1.27.0"},
                                                         {.key = "channel", .value = "stable"}};
  bt::types::MetricDatum latency;
  latency.metric_name = "sign_in_latency";
  latency.epoch_timestamp = 1767225601000;
  latency.unit = bt::types::UnitTag::Milliseconds;
  // Has a fraction where the first sample's value is whole, so both forms of number pass through
  // the serializer.
  latency.value = 412.5;
  in.metric_data = std::vector<bt::types::MetricDatum>{std::move(start), std::move(latency)};
  return in;
}

void BM_PostMetricsOverLoopback(benchmark::State& state) {
  auto b = configured();
  // This operation is signed, so the client needs credentials, which configured() does not supply.
  b.credentials_provider(api::identity::SharedIdentityResolver::new_(Keys{}));
  const auto c = made<bt::Client>(std::move(b));
  // Built once, outside the lambda, so the row measures the call and not the making of the batch.
  const auto in = metrics();
  bench_support::run_calls(
      state, [&] { return c.post_metrics(in); },
      [](const auto& out) { return out.request_id.has_value() ? 1u : 0u; });
}
BENCHMARK(BM_PostMetricsOverLoopback)->UseRealTime();

// The one place where the bearer token is attached, shared by the telemetry and listing rows, so
// both authenticate in the same way.
dq::Client driftquill() {
  auto b = configured();
  b.bearer_token_resolver(api::identity::SharedIdentityResolver::new_(Token{}));
  return made<dq::Client>(std::move(b));
}

dq::types::SendTelemetryEventInput telemetry_event() {
  dq::types::SendTelemetryEventInput in;
  in.client_token = "6b1f0d4e-3c2a-4b8d-9e7f-1a2b3c4d5e6f";
  in.telemetry_event = dq::types::TelemetryEvent(dq::types::FeatureDevEvent{"conversation-1"});
  in.opt_out_preference = dq::types::OptOutPreferenceTag::OptIn;
  in.user_context = dq::types::UserContext{.ide_category = dq::types::IdeCategoryTag::Cli,
                                           .operating_system = dq::types::OperatingSystemTag::Linux,
                                           .product = "Driftquill for Terminal",
                                           .client_id = "0f9e4d3c-2b1a-4c5d-8e7f-6a5b4c3d2e1f",
                                           .ide_version = "1.27.0"};
  in.profile_brn = "brn:profile/bench";
  return in;
}

void BM_SendTelemetryEventOverLoopback(benchmark::State& state) {
  const auto c = driftquill();
  const auto in = telemetry_event();
  bench_support::run_calls(
      state, [&] { return c.send_telemetry_event(in); },
      [](const auto& out) { return out.request_id.has_value() ? 1u : 0u; });
}
BENCHMARK(BM_SendTelemetryEventOverLoopback)->UseRealTime();

// The listing as its reader takes it: a stream, and its one page.
base::Task<dq::PageResult<dq::operation::ListAvailableCustomizations>> first_page(const dq::Client& c) {
  // The coroutine holds c by reference across the suspension below, so the client must outlive the
  // returned task.
  auto stream = c.list_available_customizations({.profile_brn = "brn:profile/bench"});
  auto page = co_await stream.next();
  // A stream that yields no page at all ends the process, so an empty listing is never counted as
  // a completed call.
  if (!page) std::abort();
  co_return std::move(*page);
}

void BM_ListAvailableCustomizationsOverLoopback(benchmark::State& state) {
  const auto c = driftquill();
  // The canned listing has two entries, so a page that was read in full gives 2.
  bench_support::run_calls(
      state, [&] { return first_page(c); }, [](const auto& out) { return out.customizations.size(); });
}
BENCHMARK(BM_ListAvailableCustomizationsOverLoopback)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
