// What the client frame costs: one CreateToken through the OIDC client (its plugins, endpoint
// rules, classifiers, interceptors, JSON body and reader) beside the runtime's bare ad-hoc
// operation of the same shape (a POST with a JSON body, a JSON answer), both over a connector
// that answers at once, in the same process.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/async/runtime.h"
#include "bench_support/call_batches.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_runtime/client/orchestrator/operation.h"
#include "klt_tamber_runtime_api/client/http.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;

// Sends the same request shape, a POST with a JSON body, down two paths that end in the same
// Connector, which returns this fixed answer without touching a socket. The first row goes through
// the ssooidc client; the second assembles a bare operation with OperationBuilder, a handwritten
// serializer and a deserializer that only measures the body. With the transport equal and almost
// free, the gap between the rows is what the service client adds.
constexpr std::string_view ANSWER =
    R"({"accessToken":"at","tokenType":"Bearer","expiresIn":3600,"refreshToken":"rt"})";

struct Connector : api::http::HttpConnector {
  void debug_fmt(base::Formatter& f) const override { f.write("Connector"); }
  // Ignores the request and always succeeds, so neither row reaches an error or retry path because
  // of the transport. ANSWER has static storage, so a body made from it may outlive this call.
  api::http::HttpConnectorFuture call(Request) const override {
    return api::http::HttpConnectorFuture::ready(
        Response(200, SdkBody::from(klt_tamber_types::Bytes::from_static(ANSWER))));
  }
};
// The HTTP side only: klt_sdk_ssooidc::Client, always written with its namespace here, is the
// service client that takes one of these. Every request for a connector gets the same shared one,
// whatever the settings.
struct Client : api::http::HttpClient {
  api::http::SharedHttpConnector connector = api::http::SharedHttpConnector::new_(Connector{});
  void debug_fmt(base::Formatter& f) const override { f.write("Client"); }
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector;
  }
};

void BM_OidcCreateToken(benchmark::State& state) {
  auto c = klt_sdk_ssooidc::Client::from_conf(
      klt_sdk_ssooidc::Builder()
          .region("us-east-1")
          .endpoint_url("https://oidc.example")
          .http_client(api::http::SharedHttpClient::new_(Client{}))
          .behavior_version(api::behavior_version::BehaviorVersion::latest())
          .build());
  // Stops before timing if the configuration is refused, since the lambda below dereferences c
  // unchecked.
  if (!c) std::abort();
  bench_support::run_calls(
      state,
      [&] {
        // These four fields are also spelled out as JSON text in the other row's serializer;
        // change them together, or the two requests stop matching.
        return c->create_token({.client_id = "client",
                                .client_secret = base::SecretString("secret"),
                                .grant_type = "refresh_token",
                                .refresh_token = base::SecretString("refresh")});
      },
      [](const auto& out) { return static_cast<size_t>(out.expires_in); });
}
BENCHMARK(BM_OidcCreateToken)->UseRealTime();

struct In {
  static constexpr std::string_view TYPE_PATH = "bench::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Out {
  static constexpr std::string_view TYPE_PATH = "bench::Out";
  size_t size = 0;
  void debug_fmt(base::Formatter& f) const { f.write("Out"); }
};
// Fills the error parameter of OperationBuilder and OrchestratorError. Neither lambda below
// creates one.
struct Failed final : base::Error {
  static constexpr std::string_view TYPE_PATH = "bench::Failed";
  std::string display() const override { return "failed"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Failed"); }
};

void BM_AdHocOperationSameShape(benchmark::State& state) {
  api::runtime_components::RuntimeComponentsBuilder b("bench_transport");
  // This is how the bare operation gets its transport. It must be set before b is moved into the
  // runtime plugin at the end of the chain.
  b.set_http_client(Client{});
  using OrchError = api::orchestrator::OrchestratorError<Failed>;
  const auto o =
      op::OperationBuilder<In, Out, Failed>()
          .service_name("bench-bare")
          .operation_name("CreateToken")
          .endpoint_url("https://oidc.example")
          .no_auth()
          .serializer([](In) -> base::Result<Request, base::BoxError> {
            // The body is finished text, so this row pays for copying a string but not for writing
            // JSON field by field.
            Request r(
                "POST", "/token",
                SdkBody::from(std::string(
                    R"({"clientId":"client","clientSecret":"secret","grantType":"refresh_token","refreshToken":"refresh"})")));
            r.headers().insert("content-type", std::string("application/json"));
            return r;
          })
          .deserializer([](const Response& r) -> base::Result<Out, OrchError> {
            // Nothing is parsed: the result is the body's length, 78 for ANSWER, or 0 if the body
            // has no bytes to hand over. Reading the JSON fields is thus a cost of the first row
            // only.
            return Out{r.body().bytes().value_or("").size()};
          })
          .runtime_plugin(api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(b)))
          .build();
  bench_support::run_calls(
      state, [&] { return o.invoke(In{}); }, [](const Out& out) { return out.size; });
}
BENCHMARK(BM_AdHocOperationSameShape)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
