// Signing in with an external OpenID Connect provider: the discovery document, the authorisation
// URL, the code exchange's texts, and the whole sign-in with the browser scripted.

#include "yeb_auth/external_idp.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/percent.h"
#include "fakes.h"
#include "loopback_client.h"
#include "scripted_http.h"
#include "yeb_auth/oauth_callback.h"
#include "yeb_auth/pkce.h"

namespace yeb_auth::testing {
namespace {

using external_idp::ExternalIdpMetadata;

TEST(ExternalIdpUrls, DiscoveryAndAuthorisationAddresses) {
  // Any number of trailing slashes is dropped before the well-known path is added, so all three
  // spellings give one address.
  for (const char* issuer :
       {"https://idp.example/tenant", "https://idp.example/tenant/", "https://idp.example/tenant///"}) {
    EXPECT_EQ(external_idp::discovery_url(issuer),
              "https://idp.example/tenant/.well-known/openid-configuration");
  }
  // This encoder keeps '-' and '_', so the challenge ch-_ goes out unchanged, whereas the query in
  // pkce would escape both. Spaces between scopes become %20.
  const std::string head =
      "https://idp.example/"
      "auth?x=1?response_type=code&client_id=c%2Fd&redirect_uri=http%3A%2F%2Flocalhost%3A3128%"
      "2Foauth%2Fcallback&code_challenge=ch-_&code_challenge_method=S256&state=st&scope=openid%20email%"
      "20offline_"
      "access";
  struct Case {
    std::optional<std::string> hint, audience;
    std::string tail;
  };
  // An absent value leaves its parameter out, but an empty one is still sent, as "&audience=". The
  // hint comes before the audience.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {"me@example.com", std::nullopt, "&login_hint=me%40example.com"},
      {std::nullopt, "", "&audience="},
      {"h", "api://a b", "&login_hint=h&audience=api%3A%2F%2Fa%20b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(external_idp::build_authorization_url("https://idp.example/auth?x=1", "c/d",
                                                    "http://localhost:3128/oauth/callback", "ch-_", "st",
                                                    "openid email offline_access", c.hint, c.audience),
              head + c.tail);
  }
}

TEST(ExternalIdpUrls, DiscoveryDocumentsAreReadStrictly) {
  struct Case {
    std::string text;
    std::string read;  // "authorization token issuer", or the error
  };
  // Unknown fields are ignored and the order is free. The issuer is optional and reads as empty,
  // which is why the second row's expected text ends in a space. A repeated field is refused, so
  // the last one does not quietly win as it does in a query.
  const Case cases[] = {
      {R"({"authorization_endpoint":"https://a","token_endpoint":"https://t","issuer":"https://i"})",
       "https://a https://t https://i"},
      {R"({"scopes_supported":["openid"],"token_endpoint":"https://t","authorization_endpoint":"https://a"})",
       "https://a https://t "},
      {R"({"authorization_endpoint":"https://a"})", "missing field `token_endpoint`"},
      {R"({"authorization_endpoint":"https://a","token_endpoint":"https://t","token_endpoint":"https://u"})",
       "duplicate field `token_endpoint`"},
      {R"({"authorization_endpoint":"https://a","token_endpoint":7})",
       "invalid type for `token_endpoint`: expected a string"},
      {R"([])", "invalid type: expected a map"},
  };
  for (const auto& c : cases) {
    auto d = external_idp::OidcDiscovery::from_json(c.text);
    EXPECT_EQ(d ? d->authorization_endpoint + " " + d->token_endpoint + " " + d->issuer : d.error().display(),
              c.read)
        << c.text;
  }
  // Text after the closing brace fails the whole document.
  EXPECT_FALSE(external_idp::OidcDiscovery::from_json(
      R"({"authorization_endpoint":"https://a","token_endpoint":"https://t"} x)"));
}

// The provider and the browser scripted: the opener plays the browser, coming back to the redirect
// URI with the state it read from the authorisation URL (or another one).
class ExternalIdpSignIn : public MemoryFixture {
 protected:
  static constexpr const char* ISSUER = "https://idp.example";
  // What discovery_url makes of ISSUER; the scripted answers are keyed by the full address.
  static constexpr const char* DISCOVERY = "https://idp.example/.well-known/openid-configuration";
  static constexpr const char* TOKEN = "https://idp.example/token";

  ExternalIdpSignIn() {
    http_ = std::make_shared<ScriptedHttp>();
    use(nullptr, http_);
    // The document's issuer differs from ISSUER on purpose of comparison: a stored token then
    // shows which of the two it was given.
    http_->answer(
        DISCOVERY,
        ScriptedHttp::reply(200, R"({"authorization_endpoint":"https://idp.example/authorize",)"
                                 R"("token_endpoint":"https://idp.example/token","issuer":"https://iss"})"));
    // Plays the browser while the sign-in is running. It reads the redirect address and state from
    // the URL and starts the callback request on a thread of its own, so it returns without
    // waiting for the answer.
    services::install_url_opener([this](const std::string& url) -> base::Result<void, std::string> {
      opened_ = url;
      const auto params = base::query::parse(url.substr(url.find('?') + 1), base::query::Values::Decoded);
      const auto redirect = *base::query::find(params, "redirect_uri");
      const auto state = state_override_.value_or(*base::query::find(params, "state"));
      // The last colon is the one before the port, and stoi stops at the first character that is
      // not a digit: "3128/oauth/callback" gives 3128.
      port_ = static_cast<uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
      // The port is recorded before this return, so a test can check that it is freed even when no
      // browser opened.
      if (!browser_works_) return base::err(std::string("Failed to open URL"));
      // Port and state are captured by value, because the thread outlives this call and its
      // locals.
      browser_ = std::thread(
          [port = port_, state] { (void)get(port, "/oauth/callback?code=the-code&state=" + state); });
      return {};
    });
  }
  // The thread is joined first, since destroying a joinable one ends the process. The opener holds
  // a pointer to this fixture, so it must be removed before the fixture is gone.
  ~ExternalIdpSignIn() override {
    if (browser_.joinable()) browser_.join();
    services::install_url_opener(nullptr);
  }

  // Runs one whole sign-in, leaving out the excluded port if one is given. The browser thread is
  // joined before returning, so that a second sign-in in the same test can assign a new one;
  // assigning over a joinable thread would end the process.
  error::Result<void> sign_in(std::optional<uint16_t> exclude = std::nullopt) {
    ExternalIdpMetadata m{ISSUER, "client-1", "openid offline_access", "me@example.com", std::nullopt};
    auto out = run(
        external_idp::start_external_idp_auth(std::move(m), store_, exclude, base::Duration::from_secs(60)));
    if (browser_.joinable()) browser_.join();
    return out;
  }

 public:
  // The failure table's scripts set these.
  std::shared_ptr<ScriptedHttp> http_;
  // The last URL handed to the opener.
  std::string opened_;
  bool browser_works_ = true;
  // When set, the browser returns this state instead of the one in the URL, which makes the
  // mismatch case.
  std::optional<std::string> state_override_;
  // Stays 0 until the opener is called, so 0 means that the sign-in ended before it got to the
  // browser.
  uint16_t port_ = 0;
  std::thread browser_;
};

TEST_F(ExternalIdpSignIn, TheProvidersTokenIsStored) {
  // No expires_in here, which leads to the default lifetime checked at the end.
  http_->answer(TOKEN,
                ScriptedHttp::reply(200, R"({"access_token":"at","refresh_token":"rt","id_token":"x"})"));
  ASSERT_TRUE(sign_in()) << opened_;
  const std::string redirect = "http://localhost:" + std::to_string(port_) + "/oauth/callback";
  EXPECT_TRUE(opened_.starts_with(
      "https://idp.example/authorize?response_type=code&client_id=client-1&redirect_uri=" +
      base::percent::encode(redirect, base::percent::UNRESERVED) + "&code_challenge="))
      << opened_;
  // No audience was configured, and the hint follows the scope directly.
  EXPECT_NE(opened_.find("&scope=openid%20offline_access&login_hint=me%40example.com"), std::string::npos);
  const auto calls = http_->calls();
  // Exactly two requests, discovery and then the exchange, both on the scripted client. The
  // browser's callback goes over a real loopback socket and is not counted.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method + " " + calls[0].url, std::string("GET ") + DISCOVERY);
  EXPECT_EQ(calls[1].method + " " + calls[1].url, std::string("POST ") + TOKEN);
  EXPECT_EQ(calls[1].headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "application/x-www-form-urlencoded"}}));
  const auto form = base::form::parse(calls[1].body);
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"code", "the-code"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"client_id", "client-1"}));
  // OAuth requires the exchange to repeat the redirect URI of the authorisation request, so it
  // must carry the same port that the browser was sent to.
  EXPECT_EQ(form[3], (std::pair<std::string, std::string>{"redirect_uri", redirect}));
  EXPECT_EQ(form[4].first, "code_verifier");
  // The proof key the browser was sent is the verifier's challenge.
  EXPECT_NE(opened_.find("&code_challenge=" + pkce::generate_code_challenge(form[4].second) + "&"),
            std::string::npos);
  // A missing item is read as the JSON text null, which parses to no token. The assertion below
  // then checks both levels: that the text was readable and that it held a token.
  auto stored = external_idp::ExternalIdpToken::from_json(
      keychain_->item(std::string(external_idp::TOKEN_KEY)).value_or("null"));
  ASSERT_TRUE(stored && *stored);
  const auto& t = **stored;
  EXPECT_EQ(t.access_token.expose(), "at");
  EXPECT_EQ(t.refresh_token->expose(), "rt");
  // The issuer named by the discovery document is stored, not the configured address it was
  // fetched from.
  EXPECT_EQ(t.issuer_url, "https://iss");
  EXPECT_EQ(t.token_endpoint, TOKEN);
  EXPECT_EQ(t.client_id, "client-1");
  // No lifetime in the answer: an hour.
  const auto left = t.expires_at.utc().secs() - base::SystemTime::now().secs();
  // The lifetime counts from the moment of the exchange, so the lower bound leaves up to 100
  // seconds for a slow run.
  EXPECT_GT(left, 3500);
  EXPECT_LE(left, 3600);
  EXPECT_TRUE(port_frees(port_));
}

TEST_F(ExternalIdpSignIn, ThePortalsPortIsLeftOut) {
  // The lifetime may be a string of digits as well as absent, and there is no refresh token.
  http_->answer(TOKEN, ScriptedHttp::reply(200, R"({"access_token":"at","expires_in":"120"})"));
  // Whatever port the first sign-in took, a second one that must leave it out takes another.
  ASSERT_TRUE(sign_in());
  // Saved because the second sign-in overwrites port_.
  const auto first = port_;
  // The first sign-in has ended and freed its port, so without the exclusion this one could take
  // the same port again.
  ASSERT_TRUE(sign_in(first));
  EXPECT_NE(port_, first);
  auto stored = external_idp::ExternalIdpToken::from_json(
      keychain_->item(std::string(external_idp::TOKEN_KEY)).value_or("null"));
  ASSERT_TRUE(stored && *stored);
  // The second answer replaced the first token, and a missing refresh token stays absent instead
  // of becoming an empty one.
  EXPECT_FALSE((**stored).refresh_token);
  EXPECT_LE((**stored).expires_at.utc().secs() - base::SystemTime::now().secs(), 120);
}

TEST_F(ExternalIdpSignIn, EachFailureEndsTheSignInWithItsText) {
  // "1h" is not a number, so parsing fails on an answer that does hold tokens. The marked values
  // make a leak into the error text easy to find.
  const std::string tokens_body =
      R"({"access_token":"CANARY-ACCESS","refresh_token":"CANARY-REFRESH","expires_in":"1h"})";
  struct Case {
    std::string name;
    std::function<void(ExternalIdpSignIn&)> script;
    std::string error;
  };
  // Builds a script that replaces the discovery answer. The body is captured by value because the
  // script runs long after this call has returned.
  auto discovery = [](std::string body) {
    return [body](ExternalIdpSignIn& t) { t.http_->answer(DISCOVERY, ScriptedHttp::reply(200, body)); };
  };
  // The rows run through the sign-in roughly in its order: discovery, the browser, the state, the
  // exchange and the reading of the answer. The body of a refused exchange is quoted in the error,
  // while the body of a successful answer that cannot be read is not, as it may hold tokens.
  const Case cases[] = {
      {"discovery unreachable",
       [](ExternalIdpSignIn& t) {
         t.http_->answer(DISCOVERY, base::err(services::HttpFailure{"dns error"}));
       },
       "OAuth error: Failed to fetch OIDC discovery: dns error"},
      {"discovery 404",
       [](ExternalIdpSignIn& t) { t.http_->answer(DISCOVERY, ScriptedHttp::reply(404, "")); },
       "OAuth error: OIDC discovery failed: 404 Not Found"},
      {"discovery without a token endpoint", discovery(R"({"authorization_endpoint":"https://a"})"),
       "OAuth error: Failed to parse OIDC discovery: error decoding response body: missing field "
       "`token_endpoint`"},
      {"a token endpoint in the clear",
       discovery(R"({"authorization_endpoint":"https://a","token_endpoint":"http://idp.example/token"})"),
       "OAuth error: Token exchange failed: the address http://idp.example/token is neither https:// nor a "
       "loopback http:// address"},
      {"the browser cannot be opened", [](ExternalIdpSignIn& t) { t.browser_works_ = false; },
       "OAuth error: Failed to open browser: Failed to open URL"},
      {"another state comes back", [](ExternalIdpSignIn& t) { t.state_override_ = "forged"; },
       "OAuth state mismatch. Actual: forged | Expected: "},
      {"token refused",
       [](ExternalIdpSignIn& t) {
         t.http_->answer(TOKEN, ScriptedHttp::reply(400, R"({"error":"invalid_grant"})"));
       },
       R"(OAuth error: Token exchange failed: 400 Bad Request - {"error":"invalid_grant"})"},
      {"token endpoint unreachable",
       [](ExternalIdpSignIn& t) { t.http_->answer(TOKEN, base::err(services::HttpFailure{"reset"})); },
       "OAuth error: Token exchange failed: reset"},
      {"tokens with an unreadable lifetime",
       [tokens_body](ExternalIdpSignIn& t) { t.http_->answer(TOKEN, ScriptedHttp::reply(200, tokens_body)); },
       "OAuth error: Failed to parse token response: invalid digit found in string"},
      {"no access token",
       [](ExternalIdpSignIn& t) {
         // A refresh token alone is not enough, and it must not show up in the message either.
         t.http_->answer(TOKEN, ScriptedHttp::reply(200, R"({"refresh_token":"CANARY-REFRESH"})"));
       },
       "OAuth error: Failed to parse token response: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so whatever the previous script changed is put back first. A
    // fresh ScriptedHttp drops the earlier answers too.
    browser_works_ = true;
    state_override_.reset();
    port_ = 0;
    use(nullptr, http_ = std::make_shared<ScriptedHttp>());
    http_->answer(DISCOVERY,
                  ScriptedHttp::reply(200, R"({"authorization_endpoint":"https://idp.example/authorize",)"
                                           R"("token_endpoint":"https://idp.example/token"})"));
    // Runs after the default discovery answer is set, because a script may answer the same address
    // again and the later answer has to count.
    c.script(*this);
    auto out = sign_in();
    ASSERT_FALSE(out);
    const auto text = out.error().display();
    // Compared as a prefix, since the mismatch text ends in the expected state, which is random
    // for each sign-in.
    EXPECT_TRUE(text.starts_with(c.error)) << text;
    // A token the provider handed out never shows in a text the page sees.
    EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
    // No row may leave a token behind, not even one whose exchange was answered with status 200.
    EXPECT_FALSE(keychain_->item(std::string(external_idp::TOKEN_KEY)));
    // Rows that fail during discovery do not reach the opener, so there is no port to check.
    if (port_ != 0) {
      EXPECT_TRUE(port_frees(port_));
    }
  }
}

TEST_F(ExternalIdpSignIn, ADiscoveryAddressInTheClearIsNotFetched) {
  // Plain http is accepted for loopback addresses only, and this host is not one.
  ExternalIdpMetadata m{"http://idp.example", "c", "openid offline_access", std::nullopt, std::nullopt};
  auto out = run(external_idp::start_external_idp_auth(std::move(m), store_, std::nullopt));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(),
            "OAuth error: Failed to fetch OIDC discovery: the address "
            "http://idp.example/.well-known/openid-configuration is neither https:// nor a loopback http:// "
            "address");
  // The address is checked before the request is made; an error after a fetch would already have
  // sent it in the clear.
  EXPECT_TRUE(http_->calls().empty());
}

}  // namespace
}  // namespace yeb_auth::testing
