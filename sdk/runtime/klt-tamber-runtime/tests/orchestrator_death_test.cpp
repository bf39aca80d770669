#include <gtest/gtest.h>

#include "harness.h"
#include "klt_tamber_runtime/client/orchestrator/auth.h"

namespace {

using namespace harness;
using Kind = ErrorKind;

// Broken invariants of how an operation was put together end the process with a fixed text; they
// never become an error of the call.
TEST(OrchestratorDeathTest, MissingPiecesOfTheOperationAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string_view text;
    std::function<void(Layer&)> config;
    Probe probe;
  };
  const std::vector<Case> cases = {
      {"request serializer must be in the config bag",
       [](Layer& l) { l.mark_unset<api::ser_de::SharedRequestSerializer>(); },
       {}},
      {"a request deserializer must be in the config bag",
       [](Layer& l) { l.mark_unset<api::ser_de::SharedResponseDeserializer>(); },
       {}},
      {"auth scheme option resolver params must be set",
       [](Layer& l) { l.mark_unset<api::auth::AuthSchemeOptionResolverParams>(); },
       {}},
      {"endpoint resolver params must be set",
       [](Layer& l) { l.mark_unset<api::endpoint::EndpointResolverParams>(); },
       {}},
      // With the V2 marker the parameters must sit in the call's own layer, not in a plugin's.
      {"endpoint resolver params must be set in the interceptor state",
       [](Layer& l) { l.store_put(api::orchestrator::AuthSchemeAndEndpointOrchestrationV2{}); },
       {}},
      {"timeout config must be set",
       {},
       [](Kind k, ConfigBag& bag) {
         if (k == Kind::ReadBeforeTransmit) bag.interceptor_state().mark_unset<TimeoutConfig>();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Call s;
    s.config = c.config;
    s.probe = c.probe;
    EXPECT_DEATH((void)invoke(s), "fatal: " + std::string(c.text) + "\n");
  }
}

TEST(OrchestratorDeathTest, SigningNeedsTheRequestAndTheStoredEndpoint) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto components = fakes::complete_builder("b").build();
  ASSERT_TRUE(components.has_value());
  auto identity = api::identity::Identity::new_(fakes::Login{"u"}, std::nullopt);
  EXPECT_DEATH(
      {
        ctxns::InterceptorContext ctx(input());
        ConfigBag bag;
        (void)orch::auth::sign_request(api::auth::AuthSchemeId("sigv4"), identity, ctx, *components, bag);
      },
      "fatal: set during serialization\n");
  EXPECT_DEATH(
      {
        ctxns::InterceptorContext ctx(input());
        ctx.store_request(Request());
        ConfigBag bag;
        (void)orch::auth::sign_request(api::auth::AuthSchemeId("sigv4"), identity, ctx, *components, bag);
      },
      "fatal: endpoint added to config bag by endpoint orchestrator\n");
}

}  // namespace
