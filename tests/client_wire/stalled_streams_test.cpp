// Stalled-stream protection over real sockets: a response body that stops arriving fails a service
// client's call, and a request body that stops leaving fails an operation's send, each once the
// grace period has run out after a full second without progress.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "base/log.h"
#include "klt_config/client_seed.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime/client/orchestrator/operation.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_types/error/display.h"
#include "klt_types/sdk_config.h"
#include "torvo_test_harness/scoped_env.h"
#include "wire.h"
#include "yeb_auth/service_clients.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
namespace oidc = klt_sdk_ssooidc;
using klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig;
using klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;

constexpr std::string_view BELOW_MINIMUM =
    "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed";
constexpr base::Duration GRACE = base::Duration::from_secs(1);

class StalledStreams : public ::testing::Test {
 protected:
  api::http::SharedHttpClient plain_http() { return client_wire::plain_http(connector_rt_->executor()); }
  template <class T>
  T run(base::Task<T> t) {
    return base::block_on(*rt_, std::move(t));
  }
  // The sign-in client sends over the application's own HTTP client.
  std::shared_ptr<base::Runtime> rt_ = client_wire::app_runtime();
  std::shared_ptr<base::Runtime> connector_rt_ = base::Runtime::build({.worker_threads = 2}).value();
};

// The sign-in client as the shared configuration seeds it: every operation carries the protection,
// so a token answer whose body stops after a few bytes ends the call instead of hanging it.
TEST_F(StalledStreams, AResponseBodyThatStopsEndsTheCallAfterTheGracePeriod) {
  test_servers::H1Server srv([](const test_servers::SeenRequest&) {
    return std::string(
        "PARTIAL:HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 100\r\n\r\n"
        "{\"accessTok");
  });
  auto shared = klt_types::sdk_config::SdkConfig::builder()
                    .http_client(plain_http())
                    .behavior_version(api::behavior_version::BehaviorVersion::latest())
                    .endpoint_url(srv.url(""))
                    .region(klt_types::region::Region("us-east-1"))
                    .stalled_stream_protection_config(StalledStreamProtectionConfig::enabled(GRACE));
  shared.set_sleep_impl(klt_tamber_async::rt::sleep::default_async_sleep());
  auto client = oidc::Client::from_conf(
      klt_config::client_seed::builder_from<oidc::Traits>(std::move(shared).build()).build());
  ASSERT_TRUE(client) << client.error().display();
  oidc::types::CreateTokenInput in;
  in.client_id = "id";
  in.grant_type = "refresh_token";
  const auto started = std::chrono::steady_clock::now();
  auto out = run(client->create_token(std::move(in)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  const std::string chain = klt_tamber_types::error::DisplayErrorContext(out.error()).display();
  EXPECT_NE(chain.find(BELOW_MINIMUM), std::string::npos) << chain;
  // A full window without bytes, then the grace period.
  EXPECT_GE(took, std::chrono::milliseconds(1900)) << chain;
  EXPECT_EQ(srv.seen().size(), 1u);
}

// The sign-in client as the application makes it: its send is raced by the upload check, which
// finds its in-memory body sent whole, so a refused answer is the call's answer.
TEST_F(StalledStreams, TheApplicationsSignInSendIsRacedByTheUploadCheck) {
  test_servers::H1Server srv([](const test_servers::SeenRequest&) {
    return std::string("HTTP/1.1 400 X\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n{}");
  });
  torvo_test_harness::ScopedEnv env;
  for (const char* n : {"KLT_ENDPOINT_URL", "HTTP_PROXY", "ALL_PROXY", "http_proxy", "all_proxy"})
    env.unset(n);
  env.set("KLT_ENDPOINT_URL_SSO_OIDC", srv.url(""));
  base::log::ScopedCapture logs(base::log::Level::Debug);
  auto oidc = yeb_auth::services::oidc_client("us-east-1");
  ASSERT_NE(oidc, nullptr);
  yeb_auth::services::CreateTokenInput in;
  in.client_id = "id";
  in.grant_type = "refresh_token";
  auto out = run(oidc->create_token(std::move(in)));
  ASSERT_FALSE(out);
  EXPECT_EQ(srv.seen().size(), 1u);
  EXPECT_TRUE(logs.sink().contains("applying minimum upload throughput check future"));
}

// A body that never runs dry, which the server never reads: once the socket's buffers are full
// the connection stops pulling it, and the send ends with a time-out.
struct Endless final : klt_tamber_types::body::BodyStream {
  base::Task<klt_tamber_types::body::Chunk> next() override {
    co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::string(64 * 1024, 'x')));
  }
  bool is_end_stream() const override { return false; }
  klt_tamber_types::body::SizeHint size_hint() const override { return {}; }
};

struct Sent {
  static constexpr std::string_view TYPE_PATH = "client_wire::Sent";
  void debug_fmt(base::Formatter& f) const { f.write("Sent"); }
};
struct Upload {
  static constexpr std::string_view TYPE_PATH = "client_wire::Upload";
  void debug_fmt(base::Formatter& f) const { f.write("Upload"); }
};
struct Refused final : base::Error {
  static constexpr std::string_view TYPE_PATH = "client_wire::Refused";
  std::string display() const override { return "refused"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Refused"); }
};

TEST_F(StalledStreams, ARequestBodyThatStopsLeavingEndsTheSendAfterTheGracePeriod) {
  // Accepts and then reads nothing until the test is over.
  std::promise<void> over;
  std::shared_future<void> until = over.get_future().share();
  test_servers::Listener silent([until](test_servers::tcp::socket&) { until.wait(); });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } release{over};

  api::runtime_components::RuntimeComponentsBuilder transport("transport");
  transport.set_http_client(plain_http());
  klt_tamber_types::config_bag::Layer layer("protection");
  layer.store_put(StalledStreamProtectionConfig::enabled(GRACE));
  auto upload =
      op::OperationBuilder<Upload, Sent, Refused>()
          .service_name("Uploads")
          .operation_name("Put")
          .endpoint_url(silent.url("http", ""))
          .no_auth()
          .no_retry()
          .interceptor(StalledStreamProtectionInterceptor{})
          .runtime_plugin(api::runtime_plugin::StaticRuntimePlugin()
                              .with_config(std::move(layer).freeze())
                              .with_runtime_components(std::move(transport)))
          .serializer([](Upload) -> base::Result<Request, base::BoxError> {
            return Request("PUT", "/blob", SdkBody::from_stream(std::make_unique<Endless>()));
          })
          .deserializer(
              [](const Response&) -> base::Result<Sent, api::orchestrator::OrchestratorError<Refused>> {
                return Sent{};
              })
          .build();
  Upload input;
  auto out = run(upload.invoke(std::move(input)));
  ASSERT_FALSE(out);
  const auto* connector = dynamic_cast<const api::result::ConnectorError*>(out.error().source());
  ASSERT_NE(connector, nullptr) << base::debug(out.error());
  EXPECT_TRUE(connector->is_timeout_kind()) << base::debug(out.error());
  ASSERT_NE(connector->source(), nullptr);
  EXPECT_EQ(connector->source()->display(), BELOW_MINIMUM);
  EXPECT_EQ(silent.accepted(), 1);
}

}  // namespace
