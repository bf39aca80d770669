#include "yeb_auth/session.h"

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "support.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::testing {
namespace {

using artisan_id::ArtisanIdToken;
using external_idp::ExternalIdpToken;
using social::SocialToken;

DateTime in_secs(int64_t secs) { return DateTime::from_secs(base::SystemTime::now().secs() + secs); }

std::string artisan(int64_t expires_in, bool refresh) {
  return ArtisanIdToken{.access_token = Secret("at"),
                        .expires_at = in_secs(expires_in),
                        .refresh_token = refresh ? std::optional<Secret>(Secret("rt")) : std::nullopt,
                        .region = "eu-west-1",
                        .start_url = std::nullopt,
                        .oauth_flow = artisan_id::OAuthFlow::PKCE,
                        .scopes = std::vector<std::string>{"a:b"}}
      .to_json();
}

std::string social_token(int64_t expires_in, bool refresh) {
  return SocialToken{.access_token = Secret("st"),
                     .expires_at = in_secs(expires_in),
                     .refresh_token = refresh ? std::optional<Secret>(Secret("rt")) : std::nullopt,
                     .provider = social::SocialProvider::Github,
                     .profile_brn = std::nullopt}
      .to_json();
}

std::string external(int64_t expires_in) {
  return ExternalIdpToken{.access_token = Secret("xt"),
                          .expires_at = in_secs(expires_in),
                          .refresh_token = std::nullopt,
                          .issuer_url = "https://idp.example",
                          .token_endpoint = "https://idp.example/token",
                          .client_id = "c"}
      .to_json();
}

class SignedInTest : public StoreFixture {
 protected:
  bool signed_in() { return run(session::is_logged_in(store_)); }
  bool stored(std::string key) {
    auto r = run(store_.get(std::move(key)));
    return r && *r;
  }
  std::string calls_made() {
    std::ifstream in(calls());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> session_lines() {
    std::vector<std::string> out;
    for (const auto& e : capture_.sink().events()) {
      if (e.target == session::TARGET) out.push_back(e.line());
    }
    return out;
  }
  base::log::ScopedCapture capture_{base::log::Level::Info};
};

TEST_F(SignedInTest, NothingStoredTriesTheThreeKindsInOrder) {
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(session_lines(),
            (std::vector<std::string>{
                "INFO yeb_auth::session: not logged in with Artisan ID - no valid token found",
                "INFO yeb_auth::session: not logged in with Social - no valid token found",
                "INFO yeb_auth::session: not logged in with External IdP - no valid token found",
            }));
}

TEST_F(SignedInTest, AUsablePersonalIdTokenIsEnoughAndNothingElseIsRead) {
  put_item(std::string(artisan_id::TOKEN_KEY), artisan(3600, false));
  std::filesystem::remove(calls());
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(calls_made(), "find-generic-password -s torvocli:odic:token -a  -w\n");
  EXPECT_TRUE(session_lines().empty());
}

TEST_F(SignedInTest, EachKindCountsOnItsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> artisan, social, external;
    bool answer;
    const char* logged;  // a line the test must have logged, or empty
  };
  const Case cases[] = {
      {"unreadable personal id, valid social", "{not json", social_token(3600, true), std::nullopt, true,
       "WARN yeb_auth::session: failed to load a Artisan ID token"},
      {"social null", std::nullopt, "null", std::nullopt, false,
       "INFO yeb_auth::session: not logged in with Social - no valid token found"},
      {"expired social without refresh token", std::nullopt, social_token(30, false), std::nullopt, false,
       "WARN yeb_auth::session: failed to load a Social token err=NoToken"},
      // Without a way to refresh here, a token that needs it counts as absent.
      {"expired personal id with refresh token", artisan(59, true), std::nullopt, std::nullopt, false,
       "INFO yeb_auth::session: not logged in with Artisan ID - no valid token found"},
      {"expired social with refresh token", std::nullopt, social_token(10, true), std::nullopt, false, ""},
      // An expired provider token is renewed first; one that cannot be is not a sign-in.
      {"expired external idp without refresh token", std::nullopt, std::nullopt, external(-3600), false,
       "INFO yeb_auth::session: not logged in with External IdP - no valid token found"},
      {"valid external idp", std::nullopt, std::nullopt, external(3600), true, ""},
      {"unreadable external idp", std::nullopt, std::nullopt, "{\"access_token\":\"x\"}", false,
       "WARN yeb_auth::session: failed to load an External IdP token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto key : {artisan_id::TOKEN_KEY, social::TOKEN_KEY, external_idp::TOKEN_KEY}) {
      std::string k(key);
      (void)run(store_.delete_(std::move(k)));
    }
    if (c.artisan) put_item(std::string(artisan_id::TOKEN_KEY), *c.artisan);
    if (c.social) put_item(std::string(social::TOKEN_KEY), *c.social);
    if (c.external) put_item(std::string(external_idp::TOKEN_KEY), *c.external);
    capture_.sink().clear();
    EXPECT_EQ(signed_in(), c.answer);
    if (*c.logged) {
      bool found = false;
      for (const auto& l : session_lines()) found = found || l.starts_with(c.logged);
      EXPECT_TRUE(found) << ::testing::PrintToString(session_lines());
    }
  }
}

TEST_F(SignedInTest, ATokenThatCannotBeRefreshedIsRemovedOneThatCouldStays) {
  put_item(std::string(artisan_id::TOKEN_KEY), artisan(10, false));
  put_item(std::string(social::TOKEN_KEY), social_token(10, false));
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(stored(std::string(artisan_id::TOKEN_KEY)));
  EXPECT_FALSE(stored(std::string(social::TOKEN_KEY)));

  put_item(std::string(artisan_id::TOKEN_KEY), artisan(10, true));
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(stored(std::string(artisan_id::TOKEN_KEY)));
}

TEST(TokenRecords, ExpiryIsSixtySecondsEarly) {
  const auto now = DateTime::from_secs(1'000'000);
  EXPECT_FALSE(expires_within_margin(DateTime::from_secs(1'000'060), now));
  EXPECT_TRUE(expires_within_margin(DateTime::from_parts(1'000'059, 999'999'999), now));
  EXPECT_TRUE(expires_within_margin(DateTime::from_secs(999'000), now));
}

TEST(TokenRecords, StoredFormsReadBackAndFaultsAreNamed) {
  auto a = ArtisanIdToken::from_json(
      R"({"access_token":"at","expires_at":"2030-01-02T03:04:05+02:00","refresh_token":null,)"
      R"("region":null,"start_url":"https://start","oauth_flow":"DeviceCode","scopes":null})");
  ASSERT_TRUE(a && *a) << (a ? "null" : a.error().display());
  EXPECT_EQ((*a)->expires_at, DateTime::from_secs(1893546245));
  EXPECT_EQ((*a)->start_url, std::optional<std::string>("https://start"));
  auto again = ArtisanIdToken::from_json((*a)->to_json());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->to_json(), (*a)->to_json());
  // The debug form never shows a token.
  const auto shown = base::debug(**a);
  EXPECT_EQ(shown.find("\"at\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("Secret"), std::string::npos) << shown;

  const auto s = SocialToken::from_json(social_token(100, true));
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->provider, social::SocialProvider::Github);

  struct Bad {
    std::string text, error;
  };
  const Bad bad[] = {
      {R"({"expires_at":"2030-01-01T00:00:00Z","oauth_flow":"PKCE"})", "missing field `access_token`"},
      {R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","oauth_flow":"pkce"})",
       "unknown variant `pkce`"},
      {R"({"access_token":"a","expires_at":"soon","oauth_flow":"PKCE"})",
       "invalid date-time for `expires_at`"},
      {"[]", "invalid length 0, expected struct ArtisanIdToken with 7 elements"},
      {R"(["a","2030-01-01T00:00:00Z",null,null,null,"PKCE",null,null])",
       "invalid length 8, expected struct ArtisanIdToken with 7 elements"},
      {R"([null,"2030-01-01T00:00:00Z",null,null,null,"PKCE",null])", "invalid type for `access_token`"},
      {"7", "invalid type: expected struct ArtisanIdToken"},
      // A field given twice is refused, whichever value would have won.
      {R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","access_token":"b","oauth_flow":"PKCE"})",
       "duplicate field `access_token`"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
  };
  for (const auto& b : bad) {
    auto r = ArtisanIdToken::from_json(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_TRUE(r.error().display().starts_with(b.error)) << r.error().display();
  }
  // The array form holds the fields in their order; the flow may name its variant as an object.
  auto positional = ArtisanIdToken::from_json(
      R"(["at","2030-01-02T03:04:05+02:00",null,null,"https://start",{"DeviceCode":null},null])");
  ASSERT_TRUE(positional && *positional) << (positional ? "null" : positional.error().display());
  EXPECT_EQ((*positional)->to_json(), (*a)->to_json());
  // Keys that are not fields may repeat, nested or not, and are dropped.
  auto extra = ArtisanIdToken::from_json(
      R"({"x":1,"access_token":"at","x":{"access_token":1,"access_token":2},"expires_at":"2030-01-02T03:04:05+02:00",)"
      R"("start_url":"https://start","oauth_flow":"DeviceCode"})");
  ASSERT_TRUE(extra && *extra) << (extra ? "null" : extra.error().display());
  EXPECT_EQ((*extra)->to_json(), (*a)->to_json());
  // The other stored records refuse their own fields twice too.
  auto idp = external_idp::ExternalIdpToken::from_json(
      R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","issuer_url":"https://i",)"
      R"("token_endpoint":"https://i/t","client_id":"c","client_id":"d"})");
  ASSERT_FALSE(idp);
  EXPECT_EQ(idp.error().display(), "duplicate field `client_id`");
  auto google = SocialToken::from_json(
      R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","provider":"Google"})");
  EXPECT_FALSE(google);
  EXPECT_TRUE(ArtisanIdToken::from_json("null").value() == std::nullopt);
}

}  // namespace
}  // namespace yeb_auth::testing
