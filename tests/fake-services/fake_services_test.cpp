// Every client once over HTTPS against the fake services: the fake checks each request's wire
// form (key order, form encoding, the AssumeRole signature) and answers from its script.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "fixture.h"
#include "klt_config/client_seed.h"
#include "klt_config/loader.h"
#include "klt_credential_types/credentials.h"
#include "klt_sdk_parvan/client.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_sso/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_http_client/client.h"
#include "tls_testing/pki.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_auth/keychain.h"
#include "yeb_auth/service_clients.h"
#include "yeb_auth/sign_in.h"
#include "yeb_settings/sqlite.h"

namespace {

using namespace fake_services_test;

// A resolver that gives the same fixed key pair whatever the runtime components or configuration
// say, with both optional parts of the credentials left unset.
struct StaticKeys : api::identity::ResolveIdentity {
  // Writes the type's name only, which keeps the secret out of debug output.
  void debug_fmt(base::Formatter& f) const override { f.write("StaticKeys"); }
  api::identity::IdentityFuture resolve_identity(
      const RuntimeComponents&, const klt_tamber_types::config_bag::ConfigBag&) const override {
    // The future is complete when it is returned, so signing never waits on this resolver.
    return api::identity::IdentityFuture::ready(
        klt_credential_types::into_identity(klt_credential_types::Credentials(
            "AKIDFAKE", std::string(SECRET), std::nullopt, std::nullopt, "test")));
  }
};

// Each step feeds the next: the registration's id and secret go into the device authorization, and
// all of these plus the device code go into every poll.
TEST_F(FakeServices, OidcDeviceSignInPollsThroughPendingAndSlowDown) {
  namespace oidc = klt_sdk_ssooidc;
  // Through the environment's endpoint setting, as a user's shell would set it.
  auto c =
      oidc::Client::from_conf(klt_config::client_seed::builder_from<oidc::Traits>(shared_from_env()).build());
  ASSERT_TRUE(c) << c.error().display();
  auto reg = run(c->register_client({.client_name = "Torvo CLI",
                                     .client_type = "public",
                                     .scopes = std::vector<std::string>{"sso:account:access"}}));
  ASSERT_TRUE(reg) << base::display_chain(reg.error());
  // The fake builds the id from the client name, so this also shows that the name arrived intact,
  // space included.
  EXPECT_EQ(reg->client_id, "cid-Torvo CLI");
  auto dev = run(c->start_device_authorization(
      {.client_id = reg->client_id, .client_secret = reg->client_secret, .start_url = "https://start.test"}));
  ASSERT_TRUE(dev) << base::display_chain(dev.error());
  std::vector<std::string> answers;
  // Ten is only a bound against endless polling; the expected script ends at the fourth call.
  // There is no pause between polls, as the fake answers by its script.
  for (int i = 0; i < 10; ++i) {
    auto tok = run(c->create_token({.client_id = reg->client_id,
                                    .client_secret = reg->client_secret,
                                    .grant_type = std::string(oidc::types::GRANT_DEVICE_CODE),
                                    .device_code = dev->device_code}));
    if (tok) {
      // The token echoes the grant type, which proves that the colons of the URN came through the
      // encoding unharmed.
      EXPECT_EQ(tok->access_token->expose_secret(), "access-urn:ietf:params:oauth:grant-type:device_code");
      answers.push_back("token");
      break;
    }
    // Null when the failure is not an answer of the service, such as a broken connection; the test
    // then stops with the whole error chain.
    const auto* e = oidc::service_error<oidc::operation::CreateToken>(tok.error());
    ASSERT_NE(e, nullptr) << base::display_chain(tok.error());
    // An error without a modelled exception is kept as its display text, so it shows up in the
    // comparison below and is not lost.
    answers.push_back(e->exception() ? std::string(e->exception()->name()) : e->display());
  }
  // Order and number both matter. Each scripted answer must reach the caller once; a client that
  // retried the slow-down by itself would leave that entry out.
  EXPECT_EQ(answers,
            (std::vector<std::string>{"AuthorizationPendingException", "AuthorizationPendingException",
                                      "SlowDownException", "token"}));
}

// One client with credentials makes both calls: AssumeRole has to be signed with them, while the
// web identity call proves itself by the token in its request.
TEST_F(FakeServices, SecurityTokenSignsAssumeRoleOnlyAndTheFakeAcceptsTheSignature) {
  namespace sts = klt_sdk_parvan;
  auto c = sts::Client::from_conf(
      sts::Builder()
          .region("us-east-1")
          .endpoint_url(url())
          .http_client(https())
          .credentials_provider(api::identity::SharedIdentityResolver::new_(StaticKeys{}))
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .build());
  ASSERT_TRUE(c) << c.error().display();
  // The space and the slash in the session name need escaping in a form body, and the signature
  // covers that body, so a wrong escape would show here.
  auto role = run(c->assume_role({.role_brn = "brn:role/x", .role_session_name = "a session/1"}));
  ASSERT_TRUE(role) << base::display_chain(role.error());
  EXPECT_EQ(role->credentials->access_key_id, "ASIAFAKE");
  auto web = run(c->assume_role_with_web_identity({.role_brn = "brn:role/y",
                                                   .role_session_name = "s",
                                                   .web_identity_token = base::SecretString("web.token")}));
  ASSERT_TRUE(web) << base::display_chain(web.error());
  EXPECT_EQ(web->provider, "idp.test");
}

// Two services that return an expiry in different forms, both set near the same moment: the portal
// as a whole number, the identity pool as a DateTime.
TEST_F(FakeServices, PortalAndIdentityPoolHandOutCredentials) {
  namespace sso = klt_sdk_sso;
  namespace pool = klt_sdk_sagaroidentity;
  auto portal =
      sso::Client::from_conf(klt_config::client_seed::builder_from<sso::Traits>(shared_from_env()).build());
  ASSERT_TRUE(portal);
  // The space in the role name makes the request depend on correct escaping.
  auto role = run(portal->get_role_credentials(
      {.role_name = "Read Only", .account_id = "123", .access_token = base::SecretString("sso-token")}));
  ASSERT_TRUE(role) << base::display_chain(role.error());
  // Milliseconds since the epoch: 1900000000000 is 1900000000 seconds.
  EXPECT_EQ(role->role_credentials->expiration, 1900000000000);

  // Built without a credentials provider, since these two calls rely on the login tokens and are
  // the way to obtain credentials.
  auto ids = pool::Client::from_conf(
      pool::Builder()
          .region("us-east-1")
          .endpoint_url(url())
          .http_client(https())
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .build());
  ASSERT_TRUE(ids);
  pool::types::Logins logins;
  logins.emplace("idp.test", base::SecretString("login-token"));
  // The identity id returned here is the input of the next call, and the same logins go with both.
  auto id = run(ids->get_id({.identity_pool_id = "us-east-1:pool", .logins = logins}));
  ASSERT_TRUE(id) << base::display_chain(id.error()) << fake_->err();
  auto creds = run(ids->get_credentials_for_identity({.identity_id = id->identity_id, .logins = logins}));
  ASSERT_TRUE(creds) << base::display_chain(creds.error());
  // Seconds and nanoseconds apart: 1900000000 s plus half a second, so the fraction must not be
  // rounded away.
  EXPECT_EQ(creds->credentials->expiration, klt_tamber_types::DateTime::from_parts(1900000000, 500000000));

  // The fake saw all of it, and its wire checks passed for every request.
  std::set<std::string> services;
  for (const auto& r : recorded()) {
    EXPECT_TRUE(r["check_failed"].is_null()) << r.dump();
    // The service may be null in a record, and get<std::string>() throws on null, so such records
    // are passed over.
    if (!r["service"].is_null()) services.insert(r["service"].get<std::string>());
  }
  EXPECT_TRUE(services.count("sso"));
  EXPECT_TRUE(services.count("sagaroidentity"));
}

// The functions of the sign-in library used here take no client, so the fake is reached by
// installing a client factory first; the last line installs an empty set in its place.
TEST_F(FakeServices, DeviceCodeSignInThroughTheSignInLibrary) {
  namespace oidc = klt_sdk_ssooidc;
  // The factory keeps its own copies of the HTTP client and the endpoint and so does not depend on
  // this test's locals.
  auto http = https();
  const std::string endpoint = url();
  yeb_auth::services::install(yeb_auth::services::Services{
      .oidc =
          [http, endpoint](const std::string& region) {
            // The region follows the caller, but the endpoint is fixed, so a client for whatever
            // region still talks to the fake.
            return yeb_auth::services::oidc_client(
                oidc::Builder()
                    .region(region)
                    .endpoint_url(endpoint)
                    .http_client(http)
                    .behavior_version(
                        klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
                    .build());
          },
      .http = nullptr,
  });
  // Declared before the database so that it is destroyed after it: the directory must outlast the
  // open file.
  torvo_test_harness::TempDir dir;
  const auto db = yeb_settings::sqlite::load_database(dir.path() / "data.sqlite3");
  auto keychain = std::make_shared<yeb_auth::keychain::MemoryKeychain>();
  // The store reaches the database through a reference to the local above, so db has to outlive
  // the store. The explicit return type keeps the lambda from returning a copy.
  const yeb_auth::secret_store::SecretStore store(
      keychain, [&db]() -> const auto& { return db; });
  namespace artisan_id = yeb_auth::artisan_id;
  // Start address and region are left to the defaults; the stored token at the end shows which
  // ones were taken.
  auto started = run(artisan_id::start_device_authorization(store, std::nullopt, std::nullopt));
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started->registration.client_id, "cid-Torvo CLI");
  EXPECT_EQ(started->authorization.verification_uri_complete, "https://device.test?code=ABCD-EFGH");
  // Starting the sign-in also saves the registration in the keychain, as the same JSON that the
  // returned object produces.
  EXPECT_EQ(keychain->item(std::string(artisan_id::DEVICE_REGISTRATION_KEY)),
            started->registration.to_json().value());
  // The page polls until the service hands out the token; a slow-down fails that one poll only.
  std::vector<std::string> seen;
  // Stops at the first "Complete" or after ten polls, whichever comes first; the empty check has
  // to precede back().
  for (int i = 0; i < 10 && (seen.empty() || seen.back() != "Complete"); ++i) {
    auto polled = run(artisan_id::poll_create_token(
        store, *yeb_auth::services::stored_secret(started->authorization.device_code), started->start_url,
        started->region, started->registration));
    if (std::holds_alternative<artisan_id::Pending>(polled)) {
      seen.push_back("Pending");
    } else if (const auto* failed = std::get_if<artisan_id::Failed>(&polled)) {
      // Both texts are kept because the check below needs both: the short one says "service
      // error", and only the verbose one names the exception.
      seen.push_back(failed->error.display() + " / " + failed->error.to_verbose_string());
    } else {
      seen.push_back("Complete");
      EXPECT_EQ(std::get<artisan_id::Complete>(polled).token.access_token.expose(),
                "access-urn:ietf:params:oauth:grant-type:device_code");
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "Complete");
  // Looks at every entry but the last: with four entries, indexes 0 to 2. Writing i + 1 < size
  // avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    const bool slow_down =
        seen[i].starts_with("service error / ") && seen[i].find("SlowDownException") != std::string::npos;
    EXPECT_TRUE(seen[i] == "Pending" || slow_down) << seen[i];
  }
  // The completing poll has saved the token. A missing item is read as JSON null, and the
  // assertion needs two things: the parse worked and there is a token in it.
  auto stored = artisan_id::ArtisanIdToken::from_json(
      keychain->item(std::string(artisan_id::TOKEN_KEY)).value_or("null"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((**stored).region, "us-east-1");
  EXPECT_EQ((**stored).start_url, std::string(artisan_id::DEFAULT_START_URL));
  yeb_auth::services::install({});
}

// The registration supplies the port and the address, a child process plays the browser, and
// finish() turns the resulting callback into a token.
TEST_F(FakeServices, BrowserSignInThroughTheFakeBrowser) {
  namespace oidc = klt_sdk_ssooidc;
  torvo_test_harness::TempDir dir;
  const auto db = yeb_settings::sqlite::load_database(dir.path() / "data.sqlite3");
  auto keychain = std::make_shared<yeb_auth::keychain::MemoryKeychain>();
  const yeb_auth::secret_store::SecretStore store(
      keychain, [&db]() -> const auto& { return db; });
  auto client = yeb_auth::services::oidc_client(
      oidc::Builder()
          .region("us-east-1")
          .endpoint_url(url())
          .http_client(https())
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .build());
  ASSERT_NE(client, nullptr);
  auto reg =
      run(yeb_auth::pkce::PkceRegistration::register_(client, "https://org.example/start", "us-east-1"));
  ASSERT_TRUE(reg) << reg.error().display();
  // Taken now because finish() below consumes the registration, and the address is still needed
  // for the checks after it.
  const auto callback = "http://127.0.0.1:" + std::to_string(reg->port());
  // The browser opens the authorisation page (at the fake: the service's own name does not
  // resolve here) and follows the redirects back to this machine.
  std::string error;
  // Started before finish(), which blocks this thread until the sign-in ends. The child is a
  // separate process, so it is given the test's CA file to accept the fake's certificate.
  auto browser = torvo_test_harness::Child::start(
      FAKE_SERVICES_PYTHON,
      {std::string(TORVO_SOURCE_DIR) + "/tools/fake_services/fake_browser.py", reg->url(), "--cafile",
       pki_->pem("ca").string(), "--origin", url()},
      torvo_test_harness::process_sandbox()->env(), &error);
  ASSERT_NE(browser, nullptr) << error;
  auto token = run(std::move(*reg).finish(store));
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_EQ(token->access_token.expose(), "access-pkce");
  EXPECT_EQ(token->oauth_flow, yeb_auth::artisan_id::OAuthFlow::PKCE);
  // Having the token does not mean the browser is done, as it still has the final page to fetch;
  // it gets up to 30 seconds.
  auto exit = browser->exits_within(std::chrono::milliseconds(30'000));
  ASSERT_TRUE(exit && exit->success()) << browser->err();
  // Read after the exit, when the output is complete. The three checks follow the hops: the
  // authorisation page redirects, the local callback redirects again, and the local index page
  // answers 200.
  const auto out = browser->out();
  EXPECT_NE(out.find("302 " + url() + "/authorize?response_type=code&"), std::string::npos) << out;
  EXPECT_NE(out.find("302 " + callback + "/oauth/callback?code="), std::string::npos) << out;
  EXPECT_NE(out.find("200 " + callback + "/index.html"), std::string::npos) << out;
  auto stored = yeb_auth::artisan_id::DeviceRegistration::from_json(
      keychain->item(std::string(yeb_auth::artisan_id::DEVICE_REGISTRATION_KEY)).value_or(""));
  ASSERT_TRUE(stored);
  // The saved registration remembers which flow made it, here PKCE and not the device code.
  EXPECT_EQ(stored->oauth_flow, yeb_auth::artisan_id::OAuthFlow::PKCE);
}

}  // namespace
