// The sign-in portal: its callback handler and waiter, the portal URL, the login options and the
// social code exchange that finishes a social sign-in.

#include "yeb_auth/portal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/async/timer.h"
#include "fakes.h"
#include "loopback_client.h"
#include "scripted_http.h"
#include "yeb_auth/pkce.h"
#include "yeb_auth/social.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"
#include "yeb_util/system_info.h"

namespace yeb_auth::testing {
namespace {

using portal::AuthPortalCallback;

// Every field the record holds, "name=value" for present ones.
std::string summary(const AuthPortalCallback& cb) {
  std::string out = "login_option=" + cb.login_option + " state=" + cb.state + " path=" + cb.path;
  auto opt = [&out](const char* name, const std::optional<std::string>& v) {
    if (v) out += std::string(" ") + name + "=" + *v;
  };
  opt("code", cb.code);
  opt("issuer_url", cb.issuer_url);
  opt("sso_region", cb.sso_region);
  opt("error", cb.error);
  opt("error_description", cb.error_description);
  opt("client_id", cb.client_id);
  opt("scopes", cb.scopes);
  opt("login_hint", cb.login_hint);
  opt("audience", cb.audience);
  return out;
}

class PortalEnv : public MemoryFixture {
 protected:
  PortalEnv() { ::unsetenv(portal::PORTAL_URL_ENV); }
  ~PortalEnv() override { ::unsetenv(portal::PORTAL_URL_ENV); }
};

struct Handled {
  std::optional<loopback::Response> response;
  std::optional<AuthPortalCallback> sent;
  std::string location() const {
    if (!response) return "<no answer>";
    for (const auto& [n, v] : response->headers) {
      if (n == "Location") return v;
    }
    return "";
  }
};

class PortalCallback : public PortalEnv {
 protected:
  Handled call(const std::string& target) {
    auto [tx, rx] = base::mpsc::channel<AuthPortalCallback>(1);
    auto handler = portal::auth_callback_service(
        std::make_shared<base::mpsc::Sender<AuthPortalCallback>>(std::move(tx)));
    auto req = loopback::parse_head("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(req) << target;
    Handled out;
    out.response = run(handler(std::move(*req)));
    if (auto got = rx.try_recv()) out.sent = std::move(*got);
    return out;
  }
};

TEST_F(PortalCallback, TheQueryBecomesTheRecordAndTheBrowserGoesBackToThePortal) {
  const std::string base = portal::DEFAULT_PORTAL_URL;
  const std::string success = base + "/signin?auth_status=success&redirect_from=torvocli";
  const std::string failure = base + "/signin?auth_status=error&redirect_from=torvocli&error_message=";
  struct Case {
    std::string target;
    std::string location;
    std::string sent;
  };
  const Case cases[] = {
      {"/signin/callback?state=S&login_option=google&login_hint=a%2Bb+c", success,
       "login_option=google state=S path=/signin/callback login_hint=a+b c"},
      {"/oauth/callback?a=b=c&&state", success, "login_option= state= path=/oauth/callback"},
      {"/oauth/callback", success, "login_option= state= path=/oauth/callback"},
      {"/oauth/callback?state=%zz&code=%FF&code=&scopes=", success,
       "login_option= state=%zz path=/oauth/callback code= scopes="},
      {"/oauth/"
       "callback?login_option=kltwdh&wdh_region=eu-west-1&issuer_url=https%3A%2F%2Fo.example%2Fstart&state=S",
       success,
       "login_option=kltwdh state=S path=/oauth/callback issuer_url=https://o.example/start "
       "sso_region=eu-west-1"},
      {"/oauth/callback?login_option=external_idp&client_id=c&scopes=openid+email&audience=&state=S", success,
       "login_option=external_idp state=S path=/oauth/callback client_id=c scopes=openid email audience="},
      {"/oauth/callback?error=access_denied&error_description=User+cancelled", failure + "User%20cancelled",
       "login_option= state= path=/oauth/callback error=access_denied error_description=User cancelled"},
      {"/oauth/callback?error=server_error&state=S", failure + "server_error",
       "login_option= state=S path=/oauth/callback error=server_error"},
      {"/oauth/callback/", failure + "Invalid%20callback%20path", "<nothing>"},
      {"/", failure + "Invalid%20callback%20path", "<nothing>"},
      {"/favicon.ico", failure + "Invalid%20callback%20path", "<nothing>"},
      {"/Signin/callback?state=S", failure + "Invalid%20callback%20path", "<nothing>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto h = call(c.target);
    ASSERT_TRUE(h.response);
    EXPECT_EQ(h.response->status, 302);
    EXPECT_EQ(h.location(), c.location);
    EXPECT_EQ(h.response->headers.back(), (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_EQ(h.sent ? summary(*h.sent) : "<nothing>", c.sent);
  }
}

TEST_F(PortalCallback, ThePortalAddressComesFromTheEnvironmentEachTime) {
  ::setenv(portal::PORTAL_URL_ENV, "http://127.0.0.1:9/", 1);
  EXPECT_EQ(call("/oauth/callback?state=S").location(),
            "http://127.0.0.1:9//signin?auth_status=success&redirect_from=torvocli");
  // An address that would split the header is no redirect at all; the record still arrives.
  ::setenv(portal::PORTAL_URL_ENV, "https://p.example\r\nSet-Cookie: a=b", 1);
  auto broken = call("/oauth/callback?state=S");
  EXPECT_FALSE(broken.response);
  ASSERT_TRUE(broken.sent);
  EXPECT_EQ(broken.sent->state, "S");
  ::setenv(portal::PORTAL_URL_ENV, "", 1);
  EXPECT_EQ(portal::get_auth_portal_url(), "");
}

TEST_F(PortalCallback, TheRecordsDebugFormHidesTheCode) {
  const auto h = call("/oauth/callback?code=secret-code&state=S");
  ASSERT_TRUE(h.sent);
  std::string text;
  base::Formatter f(text);
  h.sent->debug_fmt(f);
  EXPECT_EQ(text.find("secret-code"), std::string::npos) << text;
  EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("AuthPortalCallback")) << text;
}

class PortalWait : public PortalEnv {
 protected:
  loopback::Listener bind_any() { return any_port(*rt_); }
};

TEST_F(PortalWait, EveryEndOfTheWaitFreesThePort) {
  struct Case {
    std::string name;
    std::vector<std::string> targets;
    base::Duration timeout;
    std::string outcome;
  };
  const auto long_wait = base::Duration::from_secs(60);
  const Case cases[] = {
      {"match", {"/signin/callback?state=S&login_option=github&code=C"}, long_wait, "github"},
      {"an error is the portal's to judge", {"/oauth/callback?state=S&error=e"}, long_wait, ""},
      {"mismatch",
       {"/oauth/callback?state=X&code=C"},
       long_wait,
       "OAuth error: OAuth state mismatch: expected=S, actual=X"},
      {"no query", {"/oauth/callback"}, long_wait, "OAuth error: OAuth state mismatch: expected=S, actual="},
      {"three wrong paths",
       {"/", "/favicon.ico", "/oauth/callback/"},
       long_wait,
       "OAuth error: Failed to receive callback"},
      {"nobody comes", {}, base::Duration::from_millis(100), "OAuth error: Auth portal timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = bind_any();
    const auto port = l.port();
    std::vector<std::string> answers;
    std::thread browser([&] {
      for (const auto& t : c.targets) answers.push_back(get(port, t));
    });
    auto out = run(portal::wait_for_auth_callback(std::move(l), "S", c.timeout));
    browser.join();
    EXPECT_EQ(out ? out->login_option : out.error().display(), c.outcome);
    for (const auto& a : answers) EXPECT_TRUE(a.starts_with("HTTP/1.1 302 Found\r\n")) << a;
    EXPECT_TRUE(port_frees(port));
  }
}

TEST_F(PortalWait, AbandonedSignInsLeaveNoPortTaken) {
  // The page request's own time-out gives up on the portal twenty times in one process.
  for (int i = 0; i < 20; ++i) {
    const auto store = store_;
    auto abandoned = run([store]() -> base::Task<std::optional<uint16_t>> {
      auto init = co_await portal::init_unified_portal();
      if (!init) co_return std::nullopt;
      const auto port = init->port;
      auto waited = co_await base::timeout(base::Duration::from_millis(20),
                                           portal::finish_unified_portal(std::move(*init), store));
      EXPECT_FALSE(waited);
      co_return port;
    }());
    ASSERT_TRUE(abandoned) << "attempt " << i;
    ASSERT_TRUE(port_frees(*abandoned)) << "attempt " << i;
  }
}

TEST_F(PortalEnv, TheSignInUrlNamesTheLocalListener) {
  auto init = run(portal::init_unified_portal());
  ASSERT_TRUE(init) << init.error().display();
  EXPECT_EQ(init->state.size(), 10u);
  EXPECT_EQ(init->port, init->listener.port());
  const std::string internal =
      yeb_util::system_info::is_hpinit_available() ? "&from_belvane_internal=true" : "";
  EXPECT_EQ(init->auth_url, std::string(portal::DEFAULT_PORTAL_URL) + "/signin?state=" + init->state +
                                "&code_challenge=" + pkce::generate_code_challenge(init->code_verifier) +
                                "&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                                std::to_string(init->port) + internal + "&redirect_from=torvocli");
  // The redirect names "localhost": the listener answers on [::1] as well where it can.
  EXPECT_GE(init->listener.socket_count(), 1u);
}

TEST(PortalTexts, ErrorsTheUserIsShown) {
  struct Case {
    std::string code;
    std::optional<std::string> description;
    std::string message;
  };
  const Case cases[] = {
      {"server_error", "ignored", "github login is temporarily unavailable. Please try again later."},
      {"access_denied", std::nullopt,
       "github denied access to Torvo. Please ensure you grant all required permissions."},
      {"invalid_scope", "x", "The requested permissions are invalid. Please contact support."},
      {"invalid_request", std::nullopt, "Authentication failed due to an invalid request. Please try again."},
      {"unauthorized_client", std::nullopt, "The application is not authorized. Please contact support."},
      {"weird", std::nullopt, "Authentication failed: weird. Please try again."},
      {"weird", "Bad+thing; more", "Bad thing"},
      {"weird", " \xE2\x80\x83spaced\xC2\xA0 ", "spaced"},
      {"weird", ";starts with a semicolon", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(portal::format_user_friendly_error(c.code, c.description, "github"), c.message) << c.code;
  }
}

AuthPortalCallback with(std::optional<std::string> issuer, std::optional<std::string> client,
                        std::optional<std::string> scopes) {
  AuthPortalCallback cb;
  cb.issuer_url = std::move(issuer);
  cb.client_id = std::move(client);
  cb.scopes = std::move(scopes);
  return cb;
}

TEST(PortalTexts, ExternalProviderScopesAlwaysAskForARefreshToken) {
  struct Case {
    std::string scopes;
    std::string sent;
  };
  const Case cases[] = {
      {"openid email", "openid email offline_access"},
      {"offline_access openid", "offline_access openid"},
      {"openid\toffline_access", "openid\toffline_access"},
      {"openid\xE3\x80\x80offline_access", "openid\xE3\x80\x80offline_access"},
      {"offline_accessx", "offline_accessx offline_access"},
      {"", " offline_access"},
  };
  for (const auto& c : cases) {
    auto m = portal::extract_external_idp_metadata(with("https://idp.example", "c", c.scopes));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->scopes, c.sent) << c.scopes;
  }
  struct Missing {
    AuthPortalCallback cb;
    std::string error;
  };
  const Missing missing[] = {
      {with(std::nullopt, "c", "s"), "OAuth error: Missing issuer_url for external_idp auth"},
      {with("i", std::nullopt, "s"), "OAuth error: Missing client_id for external_idp auth"},
      {with("i", "c", std::nullopt), "OAuth error: Missing scopes for external_idp auth"},
  };
  for (const auto& m : missing) {
    auto got = portal::extract_external_idp_metadata(m.cb);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), m.error);
  }
}

// A portal sign-in with the browser's answer scripted; the social service is a script too.
class PortalFinish : public PortalEnv {
 protected:
  PortalFinish() {
    EXPECT_TRUE(yeb_settings::settings::set_value(social::SERVICE_SETTING, "http://127.0.0.1:9"));
    http_ = std::make_shared<ScriptedHttp>();
    use(nullptr, http_);
  }
  ~PortalFinish() override { (void)yeb_settings::settings::remove_value(social::SERVICE_SETTING); }

  // Starts the portal, has the browser come back with `query` (the state filled in for "STATE")
  // on `path`, and finishes.
  error::Result<portal::PortalResult> sign_in(const std::string& path, std::string query) {
    auto init = run(portal::init_unified_portal());
    EXPECT_TRUE(init) << init.error().display();
    port_ = init->port;
    verifier_ = init->code_verifier;
    if (auto at = query.find("STATE"); at != std::string::npos) query.replace(at, 5, init->state);
    std::string answer;
    std::thread browser([&, port = init->port] { answer = get(port, path + "?" + query); });
    auto out = run(portal::finish_unified_portal(std::move(*init), store_));
    browser.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 302 Found\r\n")) << answer;
    EXPECT_TRUE(port_frees(port_));
    return out;
  }

  std::shared_ptr<ScriptedHttp> http_;
  uint16_t port_ = 0;
  std::string verifier_;
};

std::string outcome(const error::Result<portal::PortalResult>& r) {
  if (!r) return r.error().display();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, portal::PortalResult::Social>) {
          return "social " + std::string(social::display_text(v.provider));
        } else if constexpr (std::is_same_v<T, portal::PortalResult::ExternalIdp>) {
          return "external_idp " + v.metadata.issuer_url + " " + v.metadata.client_id + " [" +
                 v.metadata.scopes + "] " + v.metadata.login_hint.value_or("-") + " " +
                 v.metadata.audience.value_or("-");
        } else {
          const char* kind = std::is_same_v<T, portal::PortalResult::ArtisanId> ? "artisanid"
                             : std::is_same_v<T, portal::PortalResult::KltWdh>  ? "kltwdh"
                                                                                : "internal";
          return std::string(kind) + " " + v.issuer_url + " " + v.sso_region;
        }
      },
      r->value);
}

TEST_F(PortalFinish, TheLoginOptionDecidesTheOutcome) {
  struct Case {
    std::string query;
    std::string outcome;
  };
  const Case cases[] = {
      {"state=STATE&login_option=artisanid&issuer_url=https%3A%2F%2Fi&wdh_region=us-east-1",
       "artisanid https://i us-east-1"},
      {"state=STATE&login_option=internal&issuer_url=&wdh_region=", "internal  "},
      {"state=STATE&login_option=kltwdh&issuer_url=https%3A%2F%2Fi",
       "OAuth error: Missing wdh_region for kltWdh auth"},
      {"state=STATE&login_option=artisanid&wdh_region=r",
       "OAuth error: Missing issuer_url for artisanId auth"},
      {"state=STATE&login_option=external_idp&issuer_url=https%3A%2F%2Fidp&client_id=c&scopes=openid+email&"
       "login_hint=me%40example.com",
       "external_idp https://idp c [openid email offline_access] me@example.com -"},
      {"state=STATE&login_option=github", "OAuth error: Missing authorization code"},
      {"state=STATE&login_option=Google&code=C", "OAuth error: Unknown login_option: Google"},
      {"state=STATE&code=C", "OAuth error: Unknown login_option: "},
      {"state=STATE&login_option=github&error=server_error",
       "OAuth error: github login is temporarily unavailable. Please try again later."},
      {"state=STATE&login_option=google&error=other&error_description=Try+later%3B+code+7",
       "OAuth error: Try later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(outcome(sign_in("/oauth/callback", c.query)), c.outcome);
  }
  // None of them went to the social service.
  EXPECT_TRUE(http_->calls().empty());
}

TEST_F(PortalFinish, ASocialSignInExchangesTheCodeAndSelectsTheProfile) {
  http_->answer("http://127.0.0.1:9/oauth/token",
                ScriptedHttp::reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600,)"
                                         R"("profileBrn":"brn:profile/p1","extra":true})"));
  ASSERT_TRUE(yeb_settings::state::set_value(social::SELECTED_CUSTOMIZATION_KEY, "custom"));
  EXPECT_EQ(outcome(sign_in("/signin/callback", "state=STATE&login_option=google&code=C%2B1")),
            "social Google");
  const auto calls = http_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Content-Type", "application/json"}, {"User-Agent", "Torvo-CLI"}}));
  EXPECT_EQ(calls[0].body, R"({"code":"C+1","code_verifier":")" + verifier_ +
                               R"(","redirect_uri":"http://localhost:)" + std::to_string(port_) +
                               R"(/signin/callback?login_option=google"})");
  auto token =
      social::SocialToken::from_json(keychain_->item(std::string(social::TOKEN_KEY)).value_or("null"));
  ASSERT_TRUE(token && *token);
  EXPECT_EQ((**token).access_token.expose(), "a1");
  EXPECT_EQ((**token).refresh_token->expose(), "r1");
  EXPECT_EQ((**token).provider, social::SocialProvider::Google);
  EXPECT_FALSE((**token).is_expired());
  auto profile = yeb_settings::state::get_value(social::PROFILE_KEY);
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ(profile->value().dump(), R"({"brn":"brn:profile/p1","profile_name":"Social_Default_Profile"})");
  auto selected = yeb_settings::state::get_value(social::SELECTED_CUSTOMIZATION_KEY);
  ASSERT_TRUE(selected);
  EXPECT_FALSE(*selected);
}

class SocialExchange : public PortalFinish {};

TEST_F(SocialExchange, WhatAFailedExchangeSaysAndKeeps) {
  struct Case {
    std::string name;
    std::string service;
    ScriptedHttp::Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"refusal", "http://127.0.0.1:9", ScriptedHttp::reply(400, "B"),
       "OAuth error: Token exchange failed: HTTP 400 Bad Request - B"},
      {"outage", "http://127.0.0.1:9", ScriptedHttp::reply(503, "\xFF"),
       "OAuth error: Token exchange failed: HTTP 503 Service Unavailable - \xEF\xBF\xBD"},
      {"a body in the charset its reply names", "http://127.0.0.1:9",
       services::HttpReply{400, "text/plain; charset=windows-1252", "caf\xE9"},
       "OAuth error: Token exchange failed: HTTP 400 Bad Request - caf\xC3\xA9"},
      {"no refresh token", "http://127.0.0.1:9",
       ScriptedHttp::reply(200, R"({"accessToken":"a","expiresIn":1})"),
       "error decoding response body: missing field `refreshToken`"},
      {"a lifetime with a fraction", "http://127.0.0.1:9",
       ScriptedHttp::reply(200, R"({"accessToken":"a","refreshToken":"r","expiresIn":3600.0})"),
       "error decoding response body: invalid type for `expiresIn`: expected i64"},
      {"no connection", "http://127.0.0.1:9", base::err(services::HttpFailure{"connection refused"}),
       "connection refused"},
      {"a service address in the clear", "http://auth.example", ScriptedHttp::reply(200, "{}"),
       "OAuth error: Token exchange refused: the social sign-in service address must be https:// or a "
       "loopback "
       "http:// address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(yeb_settings::settings::set_value(social::SERVICE_SETTING, c.service));
    http_->answer(c.service + "/oauth/token", c.answer);
    auto out = run(social::exchange_social_token(
        store_, "code", "verifier", "http://localhost:1/oauth/callback", social::SocialProvider::Github));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), c.error);
    EXPECT_FALSE(keychain_->item(std::string(social::TOKEN_KEY)));
  }
}

TEST_F(SocialExchange, AnAnswerWithoutAProfileLeavesTheSelectionAlone) {
  ASSERT_TRUE(yeb_settings::state::set_value(social::PROFILE_KEY, nlohmann::json{{"brn", "old"}}));
  ASSERT_TRUE(yeb_settings::state::set_value(social::SELECTED_CUSTOMIZATION_KEY, "custom"));
  http_->answer("http://127.0.0.1:9/oauth/token",
                ScriptedHttp::reply(200, R"({"accessToken":"a","refreshToken":"r","expiresIn":-5})"));
  ASSERT_TRUE(run(social::exchange_social_token(store_, "code", "verifier", "http://localhost:1/x",
                                                social::SocialProvider::Github)));
  auto token =
      social::SocialToken::from_json(keychain_->item(std::string(social::TOKEN_KEY)).value_or("null"));
  ASSERT_TRUE(token && *token);
  EXPECT_TRUE((**token).is_expired());
  EXPECT_EQ((**token).provider, social::SocialProvider::Github);
  EXPECT_EQ(yeb_settings::state::get_value(social::PROFILE_KEY)->value(), (nlohmann::json{{"brn", "old"}}));
  EXPECT_FALSE(*yeb_settings::state::get_value(social::SELECTED_CUSTOMIZATION_KEY));
}

}  // namespace
}  // namespace yeb_auth::testing
