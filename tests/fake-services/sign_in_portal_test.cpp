// The sign-in portal's flows through the sign-in library over HTTPS against the fakes: the fake
// browser follows the portal's redirects to the loopback callback, the social service exchanges the
// portal's code, and the external provider's discovery, authorisation, code exchange and refresh.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fixture.h"
#include "klt_tamber_http_client/client.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_auth/external_idp.h"
#include "yeb_auth/keychain.h"
#include "yeb_auth/portal.h"
#include "yeb_auth/social.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/sqlite.h"
#include "yeb_settings/state.h"

namespace {

using namespace fake_services_test;
namespace portal = yeb_auth::portal;
namespace external_idp = yeb_auth::external_idp;

namespace http = klt_tamber_runtime_api::http;

// The sign-in library's HTTP client over the project's HTTPS stack, trusting the fakes' test CA.
class TlsHttp final : public yeb_auth::services::HttpApi {
 public:
  using Answer = base::Result<yeb_auth::services::HttpReply, yeb_auth::services::HttpFailure>;
  // The adapter is shared with each request's coroutine, see send().
  explicit TlsHttp(std::shared_ptr<klt_tamber_http_client::client::Adapter> a) : adapter_(std::move(a)) {}

  // Builds the request at once and returns the task of send(), so the caller's arguments are
  // already consumed when the task first runs.
  base::Task<Answer> post(std::string url, std::vector<std::pair<std::string, std::string>> headers,
                          std::string body) const override {
    http::Request req("POST", url, klt_tamber_types::body::SdkBody::from(std::move(body)));
    for (auto& [n, v] : headers) (void)req.headers().insert(n, *http::HeaderValue::from_string(v));
    return send(adapter_, std::move(req));
  }
  base::Task<Answer> get(std::string url) const override { return send(adapter_, http::Request("GET", url)); }

 private:
  // Static, with the adapter and request taken by value, so the coroutine frame owns both and does
  // not depend on the TlsHttp object staying alive.
  static base::Task<Answer> send(std::shared_ptr<klt_tamber_http_client::client::Adapter> a,
                                 http::Request req) {
    auto r = co_await a->send(std::move(req));
    // Only a failed exchange becomes an HttpFailure. A 4xx or 5xx answer is an ordinary reply, and
    // the caller judges its status.
    if (!r) co_return base::err(yeb_auth::services::HttpFailure{r.error().display()});
    yeb_auth::services::HttpReply reply;
    reply.status = r->status().as_u16();
    if (auto ct = r->headers().get("content-type")) reply.content_type = std::string(*ct);
    for (;;) {
      // Two layers to tell apart: an empty outer result is a read error, and an empty optional
      // inside it is the normal end of the body. A body that breaks off is reported as a failure,
      // so a partial text is never returned as a reply.
      auto c = co_await r->body().next();
      if (!c) co_return base::err(yeb_auth::services::HttpFailure{"error reading the body"});
      if (!*c) break;
      reply.body.append((*c)->as_view());
    }
    co_return reply;
  }
  std::shared_ptr<klt_tamber_http_client::client::Adapter> adapter_;
};

// Points the sign-in library at the fakes through process-wide state: an environment variable, a
// setting and the installed services. A test first calls choose(), then through_the_portal(), and
// then looks at the result, the browser's trace and the keychain.
class SignInPortal : public FakeServices {
 protected:
  void SetUp() override {
    ::setenv(portal::PORTAL_URL_ENV, (url() + "/portal").c_str(), 1);
    ASSERT_TRUE(yeb_settings::settings::set_value(yeb_auth::social::SERVICE_SETTING, url() + "/social"));
    // The same trust and proxy choices as https(), but built as a bare adapter because the sign-in
    // library has its own HTTP interface.
    klt_tamber_http_client::client::ConnectorBuilder b;
    b.tls_context.trust_native_roots = false;
    b.tls_context.extra_pem_certificates = {tls::test::read_file(pki_->pem("ca"))};
    b.proxy_config = klt_tamber_http_client::proxy::ProxyConfig::disabled();
    b.executor = connector_rt_->executor();
    // The flows reach the network through the HTTP service alone, so no oidc service is given.
    yeb_auth::services::install({.oidc = nullptr, .http = std::make_shared<TlsHttp>(b.build())});
  }
  void TearDown() override {
    // A test's opener captures its local variables by reference, so it must not stay installed
    // once the test body has ended.
    yeb_auth::services::install_url_opener(nullptr);
    yeb_auth::services::install({});
    ::unsetenv(portal::PORTAL_URL_ENV);
    FakeServices::TearDown();
  }

  // What the portal answers next, as the user's choice on its page.
  void choose(const nlohmann::json& answer) {
    // Uses the service that SetUp installed, so the choice goes to the fake over the same HTTPS
    // client that the sign-in uses.
    auto posted = run(yeb_auth::services::installed().http->post(
        url() + "/portal/choose", {{"Content-Type", "application/json"}}, answer.dump()));
    ASSERT_TRUE(posted) << posted.error().text;
    ASSERT_EQ(posted->status, 200) << posted->body;
  }
  // Starts the scripted browser on the given address and returns without waiting, so the caller
  // can go on to serve the callback. On failure it records the error and returns null, which
  // callers must check.
  std::unique_ptr<torvo_test_harness::Child> browse(const std::string& to) {
    std::string error;
    auto browser = torvo_test_harness::Child::start(
        FAKE_SERVICES_PYTHON,
        {std::string(TORVO_SOURCE_DIR) + "/tools/fake_services/fake_browser.py", to, "--cafile",
         pki_->pem("ca").string()},
        torvo_test_harness::process_sandbox()->env(), &error);
    EXPECT_NE(browser, nullptr) << error;
    return browser;
  }
  // Waits up to 30 s for a successful exit and returns the browser's output: one entry per page or
  // redirect, with the status before the address, which the tests search.
  static std::string finished(torvo_test_harness::Child& browser) {
    auto exit = browser.exits_within(std::chrono::milliseconds(30'000));
    EXPECT_TRUE(exit && exit->success()) << browser.err();
    return browser.out();
  }

  // The portal's part of a sign-in: the browser opens the portal and comes back.
  yeb_auth::error::Result<portal::PortalResult> through_the_portal(std::string* browsed) {
    // Yields the callback port and the address to open. The order matters from here:
    // finish_unified_portal blocks in run() until the callback has been handled, so the browser
    // has to be running before it is called.
    auto init = run(portal::init_unified_portal());
    EXPECT_TRUE(init) << init.error().display();
    if (!init) return base::err(std::move(init.error()));
    // Kept now because init is moved away below; the tests need the port to recognise the callback
    // address.
    port_ = init->port;
    auto browser = browse(init->auth_url);
    // Any error would do, as browse() has already recorded the failure. On this early return and
    // the one above, *browsed is left as it was.
    if (!browser) return base::err(yeb_auth::error::Error(yeb_auth::error::Error::NoToken{}));
    auto result = run(portal::finish_unified_portal(std::move(*init), store_));
    *browsed = finished(*browser);
    return result;
  }

  // Declared before db_, whose file lies in it, so the folder is destroyed after the database.
  torvo_test_harness::TempDir dir_;
  // The decltype names the type that load_database returns without calling it; the initialiser
  // below makes the only call. Reopening per test gives each one an empty folder to start from.
  decltype(yeb_settings::sqlite::load_database({})) db_ =
      yeb_settings::sqlite::load_database(dir_.path() / "data.sqlite3");
  std::shared_ptr<yeb_auth::keychain::MemoryKeychain> keychain_ =
      std::make_shared<yeb_auth::keychain::MemoryKeychain>();
  // Shares the keychain and reaches the database through a lambda that returns db_ by reference,
  // so db_ and keychain_ must be declared above it.
  yeb_auth::secret_store::SecretStore store_{keychain_, [this]() -> const auto& {return db_;
}
};  // namespace
// The port of the portal callback, which hides the fixture's port_ of the same name. url() belongs
// to the base class and still uses the fakes' port.
uint16_t port_ = 0;
}
;

TEST_F(SignInPortal, ASocialSignInEndsWithTheStoredTokenAndThePortalsResultPage) {
  choose({{"login_option", "github"}});
  std::string browsed;
  auto result = through_the_portal(&browsed);
  ASSERT_TRUE(result) << result.error().display() << "\n" << browsed;
  const auto* social = std::get_if<portal::PortalResult::Social>(&result->value);
  ASSERT_NE(social, nullptr);
  EXPECT_EQ(social->provider, yeb_auth::social::SocialProvider::Github);
  // The trace should show three hops in turn: a redirect from the portal, a redirect from the
  // loopback callback, and the portal's own page with status 200.
  const auto callback = "http://localhost:" + std::to_string(port_) + "/signin/callback?";
  EXPECT_NE(browsed.find("302 " + url() + "/portal/signin?state="), std::string::npos) << browsed;
  EXPECT_NE(browsed.find("302 " + callback), std::string::npos) << browsed;
  EXPECT_NE(browsed.find("200 " + url() + "/portal/signin?auth_status=success&redirect_from=torvocli"),
            std::string::npos)
      << browsed;
  // A missing item is replaced by the JSON text null, so from_json still has valid JSON to read
  // and the assertion below reports the missing token.
  auto token = yeb_auth::social::SocialToken::from_json(
      keychain_->item(std::string(yeb_auth::social::TOKEN_KEY)).value_or("null"));
  // The outer check covers parsing or loading, the inner one whether there is a token at all. The
  // same pair recurs for the profile and for each load.
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((**token).access_token.expose(), "social-access");
  EXPECT_EQ((**token).provider, yeb_auth::social::SocialProvider::Github);
  auto profile = yeb_settings::state::get_value(yeb_auth::social::PROFILE_KEY);
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ((**profile)["profile_name"], "Social_Default_Profile");
  // The service's refresh hands out new tokens for the one it issued.
  auto refreshed = run(yeb_auth::social::SocialToken::load(store_, true));
  ASSERT_TRUE(refreshed && *refreshed) << (refreshed ? "none" : refreshed.error().display());
  EXPECT_NE((**refreshed).refresh_token->expose(), (**token).refresh_token->expose());
  EXPECT_EQ((**refreshed).profile_brn, (**token).profile_brn);
}

TEST_F(SignInPortal, APortalErrorReachesTheUserAndTheBrowserSeesIt) {
  // The description contains a plus sign on purpose. It must come back to the portal as
  // User%2Bcancelled, a literal plus that has been percent-encoded, not as a space.
  choose({{"login_option", "google"}, {"error", "access_denied"}, {"error_description", "User+cancelled"}});
  std::string browsed;
  auto result = through_the_portal(&browsed);
  ASSERT_FALSE(result);
  // For access_denied the user sees a text that names the chosen provider, and the portal's
  // description is not part of it.
  EXPECT_EQ(result.error().display(),
            "OAuth error: google denied access to Torvo. Please ensure you grant all required permissions.");
  EXPECT_NE(
      browsed.find("200 " + url() +
                   "/portal/signin?auth_status=error&redirect_from=torvocli&error_message=User%2Bcancelled"),
      std::string::npos)
      << browsed;
  // A refused sign-in must leave nothing in the keychain.
  EXPECT_FALSE(keychain_->item(std::string(yeb_auth::social::TOKEN_KEY)));
}

TEST_F(SignInPortal, AnExternalProviderSignInFollowsThePortal) {
  // The issuer is given with a trailing slash and two scopes. Further down the scopes gain
  // offline_access, and the stored issuer is expected without the slash.
  choose({{"login_option", "external_idp"},
          {"issuer_url", url() + "/idp/"},
          {"client_id", "idp-client"},
          {"scopes", "openid email"},
          {"login_hint", "me@example.com"}});
  std::string browsed;
  auto result = through_the_portal(&browsed);
  ASSERT_TRUE(result) << result.error().display() << "\n" << browsed;
  // The portal only says which provider to use; no token exists yet, and this metadata feeds the
  // second stage.
  const auto* idp = std::get_if<portal::PortalResult::ExternalIdp>(&result->value);
  ASSERT_NE(idp, nullptr);
  EXPECT_EQ(idp->metadata.scopes, "openid email offline_access");
  // The browser again, now sent to the provider by the sign-in.
  std::unique_ptr<torvo_test_harness::Child> browser;
  // Called from inside start_external_idp_auth, which blocks in run(), so the opener must start
  // the browser and return without waiting. The process is kept in browser, whose output is read
  // after the sign-in ends.
  yeb_auth::services::install_url_opener([&](const std::string& to) -> base::Result<void, std::string> {
    browser = browse(to);
    if (!browser) return base::err(std::string("no browser"));
    return {};
  });
  auto signed_in = run(external_idp::start_external_idp_auth(idp->metadata, store_, port_));
  ASSERT_TRUE(signed_in) << signed_in.error().display();
  // Shows that the sign-in really called the opener; finished() would otherwise dereference null.
  ASSERT_NE(browser, nullptr);
  const auto out = finished(*browser);
  EXPECT_NE(out.find("302 " + url() + "/idp/authorize?response_type=code&client_id=idp-client&"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("/oauth/callback?code=idp-code-"), std::string::npos) << out;
  // The provider's callback must not arrive on the port that the portal's callback used, although
  // that port was passed in above.
  EXPECT_EQ(out.find("localhost:" + std::to_string(port_) + "/oauth"), std::string::npos) << out;
  // With false the token is only read, so this is exactly what the sign-in stored.
  auto token = run(external_idp::ExternalIdpToken::load(store_, false));
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((**token).issuer_url, url() + "/idp");
  EXPECT_EQ((**token).token_endpoint, url() + "/idp/token");
  EXPECT_EQ((**token).client_id, "idp-client");
  ASSERT_TRUE((**token).refresh_token);
  // An expired token refreshes at the provider's token endpoint when the caller allows it.
  auto expired = **token;
  // Ten seconds in the past, so the saved copy counts as expired and the next load has to use the
  // refresh token.
  expired.expires_at = yeb_auth::DateTime::from_secs(base::SystemTime::now().secs() - 10);
  ASSERT_TRUE(run(expired.save(store_)));
  auto refreshed = run(external_idp::ExternalIdpToken::load(store_, true));
  ASSERT_TRUE(refreshed && *refreshed) << (refreshed ? "none" : refreshed.error().display());
  EXPECT_NE((**refreshed).access_token.expose(), (**token).access_token.expose());
  EXPECT_FALSE((**refreshed).is_expired());
  // The fakes note a failed check of their own in the log. Looking at every entry catches a bad
  // request even where the flow as a whole went on.
  for (const auto& r : recorded()) EXPECT_TRUE(r["check_failed"].is_null()) << r.dump();
}

}  // namespace
