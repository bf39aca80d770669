// The sign-in service's client resolves its endpoint after the identity (the client marks its
// service layer so), from parameters the call puts in its interceptor state: the client's own, or
// those of a call's override, which win.

#include <gtest/gtest.h>

#include <string>

#include "base/async/runtime.h"
#include "base/log.h"
#include "klt_config/client_seed.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_types/sdk_config.h"
#include "wire.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace oidc = klt_sdk_ssooidc;

TEST(EndpointOrchestration, TheSignInClientResolvesItsEndpointAfterTheIdentityOverrideIncluded) {
  auto answer = [](const test_servers::SeenRequest&) {
    return test_servers::ok(R"({"accessToken":"a","expiresIn":60})", "content-type: application/json\r\n");
  };
  test_servers::H1Server own(answer), other(answer);
  auto rt = base::Runtime::build({.worker_threads = 2}).value();
  auto http = client_wire::plain_http(rt->executor());
  auto shared = klt_types::sdk_config::SdkConfig::builder()
                    .http_client(http)
                    .behavior_version(api::behavior_version::BehaviorVersion::latest())
                    .endpoint_url(own.url(""))
                    .region(klt_types::region::Region("us-east-1"));
  shared.set_sleep_impl(klt_tamber_async::rt::sleep::default_async_sleep());
  auto client = oidc::Client::from_conf(
      klt_config::client_seed::builder_from<oidc::Traits>(std::move(shared).build()).build());
  ASSERT_TRUE(client) << client.error().display();

  for (bool overridden : {false, true}) {
    SCOPED_TRACE(overridden ? "with an override" : "the client's own");
    base::log::ScopedCapture capture(base::log::Level::Trace);
    auto call = client->create_token().client_id("id").grant_type("refresh_token");
    if (overridden) call.config_override(oidc::Builder().endpoint_url(other.url("")));
    auto out = base::block_on(*rt, call.send());
    ASSERT_TRUE(out) << base::display_chain(out.error());
    EXPECT_TRUE(capture.sink().contains("orchestrating endpoint resolution"));
    EXPECT_FALSE(capture.sink().contains("using legacy auth and endpoint orchestration"));
  }
  EXPECT_EQ(own.seen().size(), 1u);
  EXPECT_EQ(other.seen().size(), 1u);
}

}  // namespace
