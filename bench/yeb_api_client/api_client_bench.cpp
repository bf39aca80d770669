// What the code-assistant handle costs to build (endpoint choice, settings and state reads, the
// client frame, the application's interceptors) beside building the runtime's bare ad-hoc
// operation; and what one telemetry request body costs beside writing the same bytes with the
// JSON writer by hand. The profile listing of several endpoints runs them one after another, so
// its time is their sum and is not measured apart.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "blvn_driftquill_client/client.h"
#include "klt_client_frame/protocol.h"
#include "klt_tamber_json/serialize.h"
#include "klt_tamber_runtime/client/orchestrator/operation.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/identity/http.h"
#include "yeb_api_client/client.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
namespace dq = blvn_driftquill_client;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;
using yeb_settings::Json;

// Answers any request at once with status 200 and an empty JSON object, so nothing reaches the
// network.
struct Connector : api::http::HttpConnector {
  void debug_fmt(base::Formatter& f) const override { f.write("Connector"); }
  api::http::HttpConnectorFuture call(Request) const override {
    return api::http::HttpConnectorFuture::ready(Response(200, SdkBody::from(std::string("{}"))));
  }
};
// Hands out the one connector made with the client, whatever settings are asked for, so lookups
// build nothing new.
struct Client : api::http::HttpClient {
  api::http::SharedHttpConnector connector = api::http::SharedHttpConnector::new_(Connector{});
  void debug_fmt(base::Formatter& f) const override { f.write("Client"); }
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector;
  }
};
// Resolves to a fixed token in a future that is already complete, so no sign-in or token refresh
// enters the benchmark.
struct Token : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("Token"); }
  api::identity::IdentityFuture resolve_identity(const api::identity::RuntimeComponents&,
                                                 const api::identity::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        api::identity::Identity::new_(api::identity::http::Token("t", std::nullopt), std::nullopt));
  }
};

// Turns a map into the reader callback that the client's options take for settings and state. The
// closure owns the map, so the reader can outlive the call that made it.
yeb_api_client::ValueReader values(std::map<std::string, Json> m) {
  return [m = std::move(m)](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
    // The map compares std::string keys and has no lookup by view, so the key is copied for the
    // search.
    auto it = m.find(std::string(key));
    // An absent key is a successful result holding nothing, not an error, so a setting missing
    // from the map reads as unset.
    if (it == m.end()) return std::optional<Json>();
    return std::optional<Json>(it->second);
  };
}

// The options are assembled once and new_ runs on them in each iteration, so the figure is the
// cost of the handle and not of preparing its inputs.
void BM_ApiClientHandle(benchmark::State& state) {
  yeb_api_client::Options o;
  o.http_client = api::http::SharedHttpClient::new_(Client{});
  o.token_resolver = api::identity::SharedIdentityResolver::new_(Token{});
  o.settings = values({{"api.timeout", 1500}});
  // The stored profile carries a brn in eu-central-1, which gives the endpoint choice a saved
  // profile to work from.
  o.state =
      values({{"api.driftquill.profile", Json{{"brn", "brn:klt:driftquill:eu-central-1:1:profile/p"}}}});
  // An empty environment keeps variables of the machine running the benchmark from changing the
  // result.
  o.env = klt_types::os_shim_internal::Env::from_pairs({});
  for (auto _ : state) {
    auto c = yeb_api_client::Client::new_(o);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ApiClientHandle);

// In and Out carry no data, so the bare operation has no model behind it; they supply the name and
// debug text of its input and output types.
struct In {
  static constexpr std::string_view TYPE_PATH = "bench::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Out {
  static constexpr std::string_view TYPE_PATH = "bench::Out";
  void debug_fmt(base::Formatter& f) const { f.write("Out"); }
};
// The error type the operation is built with; the deserializer below returns success and does not
// produce it.
struct Failed final : base::Error {
  static constexpr std::string_view TYPE_PATH = "bench::Failed";
  std::string display() const override { return "failed"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Failed"); }
};

// The loop ends at build() and does not invoke the operation; the serializer and deserializer are
// there to complete it.
void BM_AdHocOperationBuild(benchmark::State& state) {
  using OrchError = api::orchestrator::OrchestratorError<Failed>;
  for (auto _ : state) {
    // Made inside the loop because the plugin takes it by move, so each operation needs its own;
    // its cost, and that of the Client, is therefore part of the figure.
    api::runtime_components::RuntimeComponentsBuilder b("bench_transport");
    b.set_http_client(Client{});
    auto o =
        op::OperationBuilder<In, Out, Failed>()
            .service_name("bench-bare")
            .operation_name("ListAvailableProfiles")
            .endpoint_url("https://driftquill.example")
            .no_auth()
            .serializer([](In) -> base::Result<Request, base::BoxError> {
              return Request("POST", "/", SdkBody::from(std::string("{}")));
            })
            .deserializer([](const Response&) -> base::Result<Out, OrchError> { return Out{}; })
            .runtime_plugin(api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(b)))
            .build();
    benchmark::DoNotOptimize(o);
  }
}
BENCHMARK(BM_AdHocOperationBuild);

// Holds the same values that BM_PlainJsonWriterLoop writes by hand. Change both together, or the
// two benchmarks no longer produce the same bytes and their difference stops showing the cost of
// the model walk.
dq::types::SendTelemetryEventInput event_input() {
  dq::types::UserTriggerDecisionEvent e;
  e.session_id = "3f8c2a1e-5b7d-4c9e-8a6f-1d2e3c4b5a69";
  e.request_id = "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3928";
  e.programming_language = {"shell"};
  e.completion_type = dq::types::CompletionTypeTag::Line;
  e.suggestion_state = dq::types::SuggestionStateTag::Accept;
  e.recommendation_latency_milliseconds = 152.25;
  e.timestamp = klt_tamber_types::DateTime::from_parts(1700000000, 250000000);
  e.generated_line = 1;
  e.number_of_recommendations = 3;
  e.accepted_character_count = 12;
  dq::types::SendTelemetryEventInput in;
  in.client_token = "0f0e0d0c-0b0a-4908-8706-050403020100";
  in.telemetry_event = e;
  in.opt_out_preference = dq::types::OptOutPreferenceTag::OptIn;
  in.user_context =
      dq::types::UserContext{dq::types::IdeCategoryTag::Cli, dq::types::OperatingSystemTag::Linux,
                             "Driftquill", "0f0e0d0c-0000-4000-8000-000000000000", "1.27.0"};
  in.profile_brn = "brn:klt:driftquill:us-east-1:1:profile/p";
  return in;
}

// The input is built before the loop, so filling in the model is not timed; turning it into a
// request is.
void BM_TelemetryEventRequest(benchmark::State& state) {
  const auto in = event_input();
  for (auto _ : state) {
    auto r = klt_client_frame::protocol::serialize<dq::operation::SendTelemetryEvent>(
        in, klt_client_frame::protocol::HeaderSerializationSettings{});
    // A failed serialization ends the program, since timing the error path would give a figure
    // that looks good and means nothing.
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TelemetryEventRequest);

// The same bytes through the JSON writer alone: no model walk, no request.
void BM_PlainJsonWriterLoop(benchmark::State& state) {
  using klt_tamber_json::serialize::JsonObjectWriter;
  using klt_tamber_types::Number;
  // The string starts empty in each iteration, so the cost of growing it is included.
  for (auto _ : state) {
    std::string out;
    JsonObjectWriter o(out);
    o.key("clientToken").string("0f0e0d0c-0b0a-4908-8706-050403020100");
    // The nested writers append to the same `out`, so their calls must follow the order of the
    // JSON text: a child object is finished before its parent writes another key.
    auto u = o.key("telemetryEvent").start_object();
    auto e = u.key("userTriggerDecisionEvent").start_object();
    e.key("sessionId").string("3f8c2a1e-5b7d-4c9e-8a6f-1d2e3c4b5a69");
    e.key("requestId").string("7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3928");
    auto l = e.key("programmingLanguage").start_object();
    l.key("languageName").string("shell");
    l.finish();
    e.key("completionType").string("LINE");
    e.key("suggestionState").string("ACCEPT");
    e.key("recommendationLatencyMilliseconds").number(Number::float_(152.25));
    e.key("timestamp").date_time(klt_tamber_types::DateTime::from_parts(1700000000, 250000000));
    e.key("generatedLine").number(Number::neg_int(1));
    e.key("numberOfRecommendations").number(Number::neg_int(3));
    e.key("acceptedCharacterCount").number(Number::neg_int(12));
    // Closed from the inside out, the event before the object around it, so that optOutPreference
    // lands at the top level.
    e.finish();
    u.finish();
    o.key("optOutPreference").string("OPTIN");
    auto c = o.key("userContext").start_object();
    c.key("ideCategory").string("CLI");
    c.key("operatingSystem").string("LINUX");
    c.key("product").string("Driftquill");
    c.key("clientId").string("0f0e0d0c-0000-4000-8000-000000000000");
    c.key("ideVersion").string("1.27.0");
    c.finish();
    o.key("profileBrn").string("brn:klt:driftquill:us-east-1:1:profile/p");
    // Closes the outermost object; without it the text would lack its final brace and differ from
    // the serialized request.
    o.finish();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlainJsonWriterLoop);

}  // namespace

BENCHMARK_MAIN();
