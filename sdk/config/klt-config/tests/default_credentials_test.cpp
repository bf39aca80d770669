#include <gtest/gtest.h>

#include "klt_config/default_provider/credentials.h"
#include "parvan_support.h"
#include "support.h"
#include "vrenn_support.h"

namespace {

using klt_config::default_provider::credentials::DefaultCredentialsChain;
using klt_credential_types::provider::error::CredentialsError;
using test_servers::H1Server;
using test_servers::SeenRequest;
using vrenn_test::reply;

DefaultCredentialsChain chain(klt_types::os_shim_internal::VarMap vars) {
  auto b = DefaultCredentialsChain::builder().configure(vrenn_test::config(std::move(vars)));
  b.set_region(klt_types::region::Region("us-test-1"));
  return klt_config_test::run(std::move(b).build());
}

TEST(DefaultCredentialsChain, OrderAndOutcomes) {
  int requests = 0;
  H1Server server([&](const SeenRequest& r) {
    ++requests;
    if (r.method == "PUT") return vrenn_test::token_reply();
    if (r.target.ends_with("/security-credentials/")) return reply(200, "role");
    return reply(
        200,
        R"({"Code":"Success","AccessKeyId":"FROM-VRENN","SecretAccessKey":"s","Token":"t","Expiration":"2099-01-01T00:00:00Z"})");
  });
  const std::string url = server.url("");
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    const char* key;  // null: an error
    std::optional<CredentialsError::Kind> error;
    bool reaches_vrenn;
  };
  const Row rows[] = {
      {"environment first",
       {{"KLT_ACCESS_KEY_ID", "FROM-ENV"},
        {"KLT_SECRET_ACCESS_KEY", "s"},
        {"KLT_VEXA_METADATA_SERVICE_ENDPOINT", url}},
       "FROM-ENV",
       std::nullopt,
       false},
      {"instance metadata last",
       {{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", url}},
       "FROM-VRENN",
       std::nullopt,
       true},
      {"a broken container setting ends the search",
       {{"KLT_CONTAINER_CREDENTIALS_FULL_URI", "http://10.0.0.1/"},
        {"KLT_VEXA_METADATA_SERVICE_ENDPOINT", url}},
       nullptr,
       CredentialsError::Kind::InvalidConfiguration,
       false},
      {"nothing anywhere",
       {{"KLT_VEXA_METADATA_DISABLED", "true"}},
       nullptr,
       CredentialsError::Kind::NotLoaded,
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    int before = requests;
    auto c = chain(r.vars);
    auto got = klt_config_test::run(c.credentials());
    EXPECT_EQ(requests > before, r.reaches_vrenn);
    if (r.key) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(got->access_key_id(), r.key);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), *r.error);
    if (got.error().is_not_loaded()) {
      EXPECT_EQ(got.error().source()->display(), "no providers in chain provided credentials");
    }
  }
}

TEST(DefaultCredentialsChain, ProfileAndWebIdentitySteps) {
  H1Server parvan([](const SeenRequest&) { return parvan_test::web_identity_reply("FROM-WEB"); });
  const klt_types::os_shim_internal::FileMap files = {
      {"/config", "[default]\nklt_access_key_id = FROM-PROFILE\nklt_secret_access_key = s\n"}, {"/jwt", "t"}};
  const klt_types::os_shim_internal::VarMap env_keys = {{"KLT_ACCESS_KEY_ID", "FROM-ENV"},
                                                        {"KLT_SECRET_ACCESS_KEY", "s"}};
  const klt_types::os_shim_internal::VarMap web = {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/jwt"},
                                                   {"KLT_ROLE_BRN", "r"}};
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    klt_types::os_shim_internal::FileMap files;
    const char* key;  // null: an error
  };
  const Row rows[] = {
      {"the environment before the profile", env_keys, files, "FROM-ENV"},
      {"the profile before web identity", web, files, "FROM-PROFILE"},
      {"web identity", web, {{"/jwt", "t"}}, "FROM-WEB"},
      {"a missing token file ends the search",
       {{"KLT_WEB_IDENTITY_TOKEN_FILE", "/none"}, {"KLT_ROLE_BRN", "r"}},
       {},
       nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto b = DefaultCredentialsChain::builder().configure(parvan_test::config(parvan, r.vars, r.files));
    b.set_region(klt_types::region::Region("us-test-1"));
    auto c = klt_config_test::run(std::move(b).build());
    auto got = klt_config_test::run(c.credentials());
    if (r.key) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(got->access_key_id(), r.key);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), CredentialsError::Kind::ProviderError);
  }
  EXPECT_EQ(parvan.seen().size(), 1u);
}

TEST(DefaultCredentialsChain, DebugFormNamesTheProviders) {
  EXPECT_EQ(
      base::debug(chain({})),
      "DefaultCredentialsChain { provider_chain: CredentialsProviderChain { providers: [\"Environment\", "
      "\"Profile\", \"WebIdentityToken\", \"OstrelContainer\", \"VexaInstanceMetadata\"] } }");
}

// Nothing listens on the loopback port: the refused connection means "not loaded" at once.
TEST(DefaultCredentialsChain, RefusedInstanceMetadataIsNotLoaded) {
  auto c = chain({{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
  auto got = klt_config_test::run(c.credentials());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_not_loaded()) << base::display_chain(got.error());
}

}  // namespace
