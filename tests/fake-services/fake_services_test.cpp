// Every client once over HTTPS against the fake services: the fake checks each request's wire
// form (key order, form encoding, the AssumeRole signature) and answers from its script.

#include <gtest/gtest.h>

// g++ 12 misreads the frame allocation of coroutines that return from inside a loop.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "fixture.h"
#include "klt_credential_types/credentials.h"
#include "klt_sdk_parvan/client.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_sso/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_http_client/client.h"

namespace {

using namespace fake_services_test;

struct StaticKeys : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("StaticKeys"); }
  api::identity::IdentityFuture resolve_identity(
      const RuntimeComponents&, const klt_tamber_types::config_bag::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        klt_credential_types::into_identity(klt_credential_types::Credentials(
            "AKIDFAKE", std::string(SECRET), std::nullopt, std::nullopt, "test")));
  }
};

TEST_F(FakeServices, OidcDeviceSignInPollsThroughPendingAndSlowDown) {
  namespace oidc = klt_sdk_ssooidc;
  // Through the environment's endpoint override, as a user's shell would set it.
  ::setenv("KLT_ENDPOINT_URL", url().c_str(), 1);
  auto c = oidc::Client::from_conf(oidc::Builder().region("us-east-1").http_client(https()).build());
  ASSERT_TRUE(c) << c.error().display();
  auto reg = run(c->register_client({.client_name = "Torvo CLI",
                                     .client_type = "public",
                                     .scopes = std::vector<std::string>{"sso:account:access"}}));
  ASSERT_TRUE(reg) << base::display_chain(reg.error());
  EXPECT_EQ(reg->client_id, "cid-Torvo CLI");
  auto dev = run(c->start_device_authorization(
      {.client_id = reg->client_id, .client_secret = reg->client_secret, .start_url = "https://start.test"}));
  ASSERT_TRUE(dev) << base::display_chain(dev.error());
  std::vector<std::string> answers;
  for (int i = 0; i < 10; ++i) {
    auto tok = run(c->create_token({.client_id = reg->client_id,
                                    .client_secret = reg->client_secret,
                                    .grant_type = std::string(oidc::types::GRANT_DEVICE_CODE),
                                    .device_code = dev->device_code}));
    if (tok) {
      EXPECT_EQ(tok->access_token->expose_secret(), "access-urn:ietf:params:oauth:grant-type:device_code");
      answers.push_back("token");
      break;
    }
    const auto* e = oidc::service_error<oidc::operation::CreateToken>(tok.error());
    ASSERT_NE(e, nullptr) << base::display_chain(tok.error());
    answers.push_back(e->exception() ? std::string(e->exception()->name()) : e->display());
  }
  EXPECT_EQ(answers,
            (std::vector<std::string>{"AuthorizationPendingException", "AuthorizationPendingException",
                                      "SlowDownException", "token"}));
}

TEST_F(FakeServices, SecurityTokenSignsAssumeRoleOnlyAndTheFakeAcceptsTheSignature) {
  namespace sts = klt_sdk_parvan;
  auto c = sts::Client::from_conf(
      sts::Builder()
          .region("us-east-1")
          .endpoint_url(url())
          .http_client(https())
          .credentials_provider(api::identity::SharedIdentityResolver::new_(StaticKeys{}))
          .build());
  ASSERT_TRUE(c) << c.error().display();
  auto role = run(c->assume_role({.role_brn = "brn:role/x", .role_session_name = "a session/1"}));
  ASSERT_TRUE(role) << base::display_chain(role.error());
  EXPECT_EQ(role->credentials->access_key_id, "ASIAFAKE");
  auto web = run(c->assume_role_with_web_identity({.role_brn = "brn:role/y",
                                                   .role_session_name = "s",
                                                   .web_identity_token = base::SecretString("web.token")}));
  ASSERT_TRUE(web) << base::display_chain(web.error());
  EXPECT_EQ(web->provider, "idp.test");
}

TEST_F(FakeServices, PortalAndIdentityPoolHandOutCredentials) {
  namespace sso = klt_sdk_sso;
  namespace pool = klt_sdk_sagaroidentity;
  ::setenv("KLT_ENDPOINT_URL", url().c_str(), 1);
  auto portal = sso::Client::from_conf(sso::Builder().region("us-east-1").http_client(https()).build());
  ASSERT_TRUE(portal);
  auto role = run(portal->get_role_credentials(
      {.role_name = "Read Only", .account_id = "123", .access_token = base::SecretString("sso-token")}));
  ASSERT_TRUE(role) << base::display_chain(role.error());
  EXPECT_EQ(role->role_credentials->expiration, 1900000000000);

  auto ids = pool::Client::from_conf(
      pool::Builder().region("us-east-1").endpoint_url(url()).http_client(https()).build());
  ASSERT_TRUE(ids);
  pool::types::Logins logins;
  logins.emplace("idp.test", base::SecretString("login-token"));
  auto id = run(ids->get_id({.identity_pool_id = "us-east-1:pool", .logins = logins}));
  ASSERT_TRUE(id) << base::display_chain(id.error()) << fake_->err();
  auto creds = run(ids->get_credentials_for_identity({.identity_id = id->identity_id, .logins = logins}));
  ASSERT_TRUE(creds) << base::display_chain(creds.error());
  EXPECT_EQ(creds->credentials->expiration, klt_tamber_types::DateTime::from_parts(1900000000, 500000000));

  // The fake saw all of it, and its wire checks passed for every request.
  std::set<std::string> services;
  for (const auto& r : recorded()) {
    EXPECT_TRUE(r["check_failed"].is_null()) << r.dump();
    if (!r["service"].is_null()) services.insert(r["service"].get<std::string>());
  }
  EXPECT_TRUE(services.count("sso"));
  EXPECT_TRUE(services.count("sagaroidentity"));
}

}  // namespace
