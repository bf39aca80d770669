#include "klt_config/client_seed.h"

#include <gtest/gtest.h>

#include "klt_config/loader.h"
#include "klt_sdk_ssooidc/client.h"
#include "support.h"

namespace {

using klt_config::client_seed::from_sdk_config;
using klt_config::loader::ConfigLoader;
using klt_types::origin::Origin;
using klt_types::origin::OriginKind;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::Fs;
using klt_types::os_shim_internal::VarMap;
using klt_types::sdk_config::SdkConfig;

SdkConfig loaded(VarMap vars, std::optional<std::string> given = std::nullopt) {
  auto l = ConfigLoader().env(Env::from_map(std::move(vars))).fs(Fs::from_map({}));
  if (given) l = std::move(l).endpoint_url(*given);
  return *klt_config_test::run(std::move(l).load());
}

using Traits = klt_sdk_ssooidc::Traits;
struct NoIdTraits {
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "";
};

TEST(ClientSeed, CopiesTheSharedFields) {
  const auto client = klt_config_test::named_client("Seeded");
  const auto resolver =
      klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(klt_config_test::NoIdentity());
  const SdkConfig c = *klt_config_test::run(
      ConfigLoader()
          .env(Env::from_map({}))
          .fs(Fs::from_map({}))
          .region(klt_types::region::Region("r1"))
          .use_fips(true)
          .http_client(client)
          .credentials_provider(resolver)
          .app_name(klt_types::app_name::AppName("app"))
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .load());
  const auto conf = from_sdk_config(c);
  EXPECT_EQ(conf.region, "r1");
  EXPECT_EQ(conf.use_fips, true);
  EXPECT_EQ(conf.use_dual_stack, std::nullopt);
  EXPECT_TRUE(conf.http_client->same_object(client));
  EXPECT_TRUE(conf.credentials_provider->same_object(resolver));
  EXPECT_EQ(conf.app_name, "app");
  EXPECT_EQ(conf.retry_config->max_attempts(), 3u);
  EXPECT_EQ(conf.timeout_config, c.timeout_config());
  EXPECT_EQ(conf.behavior_version, c.behavior_version());
  EXPECT_EQ(conf.endpoint_url, std::nullopt);
}

TEST(ClientSeed, ServiceEndpointUrlYieldsOnlyToOneSetInCode) {
  struct Case {
    const char* name;
    VarMap vars;
    std::optional<std::string> given;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"set in code beats the service's own",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", "https://own.test"}},
       "https://code.test",
       "https://code.test"},
      {"the service's own beats the shared variable",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", "https://own.test"}, {"KLT_ENDPOINT_URL", "https://shared.test"}},
       std::nullopt,
       "https://own.test"},
      {"the shared variable",
       {{"KLT_ENDPOINT_URL", "https://shared.test"}},
       std::nullopt,
       "https://shared.test"},
      {"nothing anywhere", {}, std::nullopt, std::nullopt},
      {"ignored",
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"KLT_ENDPOINT_URL_SSO_OIDC", "https://own.test"}},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const SdkConfig record = loaded(c.vars, c.given);
    EXPECT_EQ(klt_config::client_seed::from_sdk_config_for<Traits>(record).endpoint_url, c.expected)
        << c.name;
  }
  // Without a service id the record's URL is taken as it is.
  const SdkConfig shared = loaded({{"KLT_ENDPOINT_URL_SSO_OIDC", "https://own.test"}});
  EXPECT_EQ(klt_config::client_seed::from_sdk_config_for<NoIdTraits>(shared).endpoint_url, std::nullopt);

  // A record made by hand with an origin from the environment, or none, lets the service's own win.
  for (const auto& origin : {Origin::environment_variable(OriginKind::Shared), Origin::unknown()}) {
    const SdkConfig by_hand = loaded({{"KLT_ENDPOINT_URL_SSO_OIDC", "https://own.test"}})
                                  .to_builder()
                                  .endpoint_url("https://record.test")
                                  .record_origin("endpoint_url", origin)
                                  .build();
    EXPECT_EQ(from_sdk_config(by_hand, "SSO OIDC").endpoint_url, "https://own.test") << base::debug(origin);
    EXPECT_EQ(from_sdk_config(by_hand, "SSO").endpoint_url, "https://record.test") << base::debug(origin);
  }
}

}  // namespace
