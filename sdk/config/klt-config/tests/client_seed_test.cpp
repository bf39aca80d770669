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
  static constexpr bool SIGV4_SCHEME = true;
  static constexpr bool BEARER_SCHEME = false;
};
// A client that sends bearer tokens and never signs.
struct BearerTraits {
  static constexpr std::string_view ENDPOINT_SERVICE_ID = "";
  static constexpr bool SIGV4_SCHEME = false;
  static constexpr bool BEARER_SCHEME = true;
};

TEST(ClientSeed, CopiesTheSharedFields) {
  const auto client = klt_config_test::named_client("Seeded");
  const auto resolver =
      klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(klt_config_test::NoIdentity());
  using klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig;
  const auto stalled = StalledStreamProtectionConfig::enabled(base::Duration::from_secs(12));
  const SdkConfig c = *klt_config_test::run(
      ConfigLoader()
          .env(Env::from_map({{"KLT_AUTH_SCHEME_PREFERENCE", "httpBearerAuth"}}))
          .fs(Fs::from_map({}))
          .region(klt_types::region::Region("r1"))
          .use_fips(true)
          .http_client(client)
          .credentials_provider(resolver)
          .app_name(klt_types::app_name::AppName("app"))
          .stalled_stream_protection_config(stalled)
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .load());
  for (const auto& conf : {from_sdk_config(c), from_sdk_config(c, "SSO OIDC")}) {
    EXPECT_EQ(conf.region, "r1");
    EXPECT_TRUE(conf.http_client->same_object(client));
    EXPECT_TRUE(conf.credentials_provider->same_object(resolver));
    EXPECT_EQ(conf.app_name, "app");
    EXPECT_EQ(conf.retry_config->max_attempts(), 3u);
    EXPECT_EQ(conf.timeout_config, c.timeout_config());
    EXPECT_EQ(conf.behavior_version, c.behavior_version());
    EXPECT_TRUE(conf.sleep_impl && c.sleep_impl() && conf.sleep_impl->same_object(*c.sleep_impl()));
    EXPECT_TRUE(conf.time_source && conf.time_source->same_object(*c.time_source()));
    EXPECT_TRUE(conf.identity_cache && conf.identity_cache->same_object(*c.identity_cache()));
    EXPECT_EQ(conf.stalled_stream_protection, stalled);
    EXPECT_EQ(conf.endpoint_url, std::nullopt);
    EXPECT_FALSE(conf.unset.region || conf.unset.app_name);
  }
  // Only a client with endpoint rules of its own takes the endpoint flags and the preference.
  const auto own = from_sdk_config(c, "SSO OIDC");
  EXPECT_EQ(own.use_fips, true);
  EXPECT_TRUE(own.unset.use_dual_stack && own.unset.endpoint_url);
  EXPECT_FALSE(own.unset.use_fips || own.unset.auth_scheme_preference);
  ASSERT_TRUE(own.auth_scheme_preference);
  EXPECT_EQ(base::debug(*own.auth_scheme_preference),
            "AuthSchemePreference { preference_list: [AuthSchemeId { scheme_id: \"httpBearerAuth\" }] }");
  const auto given = from_sdk_config(c);
  EXPECT_EQ(given.use_fips, std::nullopt);
  EXPECT_EQ(given.auth_scheme_preference, std::nullopt);
  EXPECT_FALSE(given.unset.use_fips || given.unset.endpoint_url || given.unset.auth_scheme_preference);
}

// A bearer client takes the record's token provider as its bearer resolver and the settings every
// client shares, but neither the region nor the credentials nor the endpoint settings: nothing of
// them is put in its layer, not even as explicitly unset.
TEST(ClientSeed, ABearerClientTakesTheTokenProviderAndNoRegionOrCredentials) {
  namespace identity = klt_tamber_runtime_api::client::identity;
  const auto client = klt_config_test::named_client("Seeded");
  const auto credentials = identity::SharedIdentityResolver::new_(klt_config_test::NoIdentity());
  const auto token = identity::SharedIdentityResolver::new_(klt_config_test::NoIdentity());
  const SdkConfig c = *klt_config_test::run(
      ConfigLoader()
          .env(Env::from_map({}))
          .fs(Fs::from_map({}))
          .region(klt_types::region::Region("r1"))
          .use_fips(true)
          .endpoint_url("https://record.test")
          .http_client(client)
          .credentials_provider(credentials)
          .token_provider(token)
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .load());
  const auto conf = klt_config::client_seed::from_sdk_config_for<BearerTraits>(c);
  ASSERT_TRUE(conf.bearer_token_resolver);
  EXPECT_TRUE(conf.bearer_token_resolver->same_object(token));
  EXPECT_FALSE(conf.credentials_provider.has_value());
  EXPECT_EQ(conf.region, std::nullopt);
  EXPECT_EQ(conf.use_fips, std::nullopt);
  EXPECT_EQ(conf.endpoint_url, std::nullopt);
  EXPECT_TRUE(conf.http_client->same_object(client));
  EXPECT_EQ(conf.retry_config->max_attempts(), 3u);
  EXPECT_EQ(conf.behavior_version, c.behavior_version());
  EXPECT_TRUE(conf.unset.app_name);

  klt_tamber_types::config_bag::Layer layer("seeded");
  klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder rc("seeded");
  klt_client_frame::client::put_settings(conf, layer, rc);
  const std::string text = base::debug(layer);
  for (const char* path : {"klt_types::region::Region", "klt_types::region::SigningRegion",
                           "klt_types::endpoint_config::UseFips", "klt_types::endpoint_config::EndpointUrl"})
    EXPECT_EQ(text.find(path), std::string::npos) << path << "\n" << text;

  // A client that signs still takes both.
  const auto signing = klt_config::client_seed::from_sdk_config_for<NoIdTraits>(c);
  EXPECT_EQ(signing.region, "r1");
  EXPECT_TRUE(signing.credentials_provider->same_object(credentials));
  EXPECT_FALSE(signing.bearer_token_resolver.has_value());
}

// A time-out configuration given over a seeded one fills only what it leaves unset from it.
TEST(ClientSeed, TimeOutsMergeMemberByMember) {
  using klt_tamber_types::timeout::TimeoutConfig;
  TimeoutConfig stored;
  stored.connect_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(2));
  stored.operation_timeout = TimeoutConfig::Timeout::disabled();
  const SdkConfig c = klt_types::sdk_config::SdkConfig::builder().timeout_config(stored).build();
  TimeoutConfig read_only;
  read_only.read_timeout = TimeoutConfig::Timeout::set(base::Duration::from_secs(5));
  const auto conf = klt_config::client_seed::builder_from<Traits>(c).timeout_config(read_only).build();
  ASSERT_TRUE(conf.timeout_config);
  EXPECT_EQ(conf.timeout_config->connect_timeout, TimeoutConfig::Timeout::set(base::Duration::from_secs(2)));
  EXPECT_EQ(conf.timeout_config->read_timeout, TimeoutConfig::Timeout::set(base::Duration::from_secs(5)));
  EXPECT_EQ(conf.timeout_config->operation_timeout, TimeoutConfig::Timeout::disabled());
  EXPECT_TRUE(conf.timeout_config->operation_attempt_timeout.is_unset());
}

// What the record lacks is marked explicitly unset in the client's own layer, so that a lookup
// stops there; a setter's value replaces the mark.
TEST(ClientSeed, WhatTheRecordLacksIsExplicitlyUnsetInTheClientsLayer) {
  const SdkConfig bare = klt_types::sdk_config::SdkConfig::builder().build();
  auto layer_of = [](klt_client_frame::client::Config conf) {
    klt_tamber_types::config_bag::Layer layer("seeded");
    klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder rc("seeded");
    klt_client_frame::client::put_settings(conf, layer, rc);
    return base::debug(layer);
  };
  const std::string all = layer_of(from_sdk_config(bare, "SSO OIDC"));
  for (const char* path :
       {"klt_types::region::Region", "klt_types::endpoint_config::UseFips",
        "klt_types::endpoint_config::UseDualStack", "klt_types::endpoint_config::EndpointUrl",
        "klt_tamber_runtime_api::client::auth::AuthSchemePreference", "klt_types::app_name::AppName"}) {
    EXPECT_NE(all.find(std::string("ExplicitlyUnset(\"") + path + "\")"), std::string::npos) << path << "\n"
                                                                                             << all;
  }
  const std::string named =
      layer_of(klt_config::client_seed::builder_from<Traits>(bare).app_name("mine").build());
  EXPECT_EQ(named.find("ExplicitlyUnset(\"klt_types::app_name::AppName\")"), std::string::npos) << named;
  EXPECT_NE(named.find("AppName(\"mine\")"), std::string::npos) << named;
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
  // Without a service id the client is given its endpoint: the record's is not taken.
  const SdkConfig shared = loaded({{"KLT_ENDPOINT_URL", "https://shared.test"}});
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
