/*
 * Covers the sign-in check and the JSON forms of the records it reads. The fixture tests store
 * token texts, run the check, and compare its answer with the session log lines, the keychain
 * tool's calls and what is left in the store, since the check itself may remove a token. The
 * record tests need no store: they parse a text, write it back and compare fields, output or error
 * message. Both halves rest on the same expiry rule, which treats a token as expired a little
 * before its time.
 */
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

// Counts whole seconds from the real clock at the moment of the call, so a token built here keeps
// ageing while the test runs.
DateTime in_secs(int64_t secs) { return DateTime::from_secs(base::SystemTime::now().secs() + secs); }

// Gives the JSON text as the store would hold it. The refresh flag matters once the token has
// expired: without a refresh token the sign-in check removes it, with one it stays.
std::string artisan(int64_t expires_in, bool refresh) {
  return ArtisanIdToken{.access_token = Secret("at"),
                        .expires_at = in_secs(expires_in),
                        .refresh_token = refresh ? std::optional<Secret>(Secret("rt")) : std::nullopt,
                        .region = "eu-west-1",
                        .start_url = std::nullopt,
                        .oauth_flow = artisan_id::OAuthFlow::PKCE,
                        .scopes = std::vector<std::string>{"a:b"}}
      .to_json()
      .value();
}

std::string social_token(int64_t expires_in, bool refresh) {
  return SocialToken{.access_token = Secret("st"),
                     .expires_at = in_secs(expires_in),
                     .refresh_token = refresh ? std::optional<Secret>(Secret("rt")) : std::nullopt,
                     .provider = social::SocialProvider::Github,
                     .profile_brn = std::nullopt}
      .to_json()
      .value();
}

// There is no refresh token here, so an expired token of this kind has no way to be renewed.
std::string external(int64_t expires_in) {
  return ExternalIdpToken{.access_token = Secret("xt"),
                          .expires_at = in_secs(expires_in),
                          .refresh_token = std::nullopt,
                          .issuer_url = "https://idp.example",
                          .token_endpoint = "https://idp.example/token",
                          .client_id = "c"}
      .to_json()
      .value();
}

class SignedInTest : public StoreFixture {
 protected:
  bool signed_in() { return run(session::is_logged_in(store_)); }
  // A read that fails counts as not stored, the same as an absent value.
  bool stored(std::string key) {
    auto r = run(store_.get(std::move(key)));
    return r && *r;
  }
  std::string calls_made() {
    std::ifstream in(calls());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lines from other log targets are left out, so tests can compare the whole list without
  // depending on what the store or the runtime logs.
  std::vector<std::string> session_lines() {
    std::vector<std::string> out;
    for (const auto& e : capture_.sink().events()) {
      if (e.target == session::TARGET) out.push_back(e.line());
    }
    return out;
  }
  // Info is the lowest level among the lines the tests expect; the others are warnings.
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
  // Drops the calls made while setting up, so the comparison below sees just those of the sign-in
  // check.
  std::filesystem::remove(calls());
  EXPECT_TRUE(signed_in());
  // One lookup for one key: the social and external tokens were not asked for once the first kind
  // was usable.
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
  // Lifetimes under 60 seconds already count as expired, so 59, 30 and 10 need a refresh while
  // 3600 does not. A text that cannot be parsed logs a warning and the check moves on to the next
  // kind, which is how the first case still ends signed in. A stored JSON null is treated as no
  // token, so it logs at info level and not as a load failure.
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
    // Clears what the previous case left behind. The result is ignored because deleting a key that
    // is not there is an error.
    for (auto key : {artisan_id::TOKEN_KEY, social::TOKEN_KEY, external_idp::TOKEN_KEY}) {
      std::string k(key);
      (void)run(store_.delete_(std::move(k)));
    }
    if (c.artisan) put_item(std::string(artisan_id::TOKEN_KEY), *c.artisan);
    if (c.social) put_item(std::string(social::TOKEN_KEY), *c.social);
    if (c.external) put_item(std::string(external_idp::TOKEN_KEY), *c.external);
    // Must come after the setup and before the check, so that a line logged for an earlier case
    // cannot satisfy this one.
    capture_.sink().clear();
    EXPECT_EQ(signed_in(), c.answer);
    // An empty string means the case makes no demand on the log, not that the log must be empty.
    if (*c.logged) {
      bool found = false;
      // Matches by prefix, since a line may go on with details of the error.
      for (const auto& l : session_lines()) found = found || l.starts_with(c.logged);
      EXPECT_TRUE(found) << ::testing::PrintToString(session_lines());
    }
  }
}

TEST_F(SignedInTest, ATokenThatCannotBeRefreshedIsRemovedOneThatCouldStays) {
  // Both tokens have 10 seconds left, inside the 60 second margin, and nothing to refresh with, so
  // the check deletes them as it rejects them.
  put_item(std::string(artisan_id::TOKEN_KEY), artisan(10, false));
  put_item(std::string(social::TOKEN_KEY), social_token(10, false));
  EXPECT_FALSE(signed_in());
  EXPECT_FALSE(stored(std::string(artisan_id::TOKEN_KEY)));
  EXPECT_FALSE(stored(std::string(social::TOKEN_KEY)));

  // The same lifetime with a refresh token is still not a sign-in, but the token has to survive
  // for a later refresh.
  put_item(std::string(artisan_id::TOKEN_KEY), artisan(10, true));
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(stored(std::string(artisan_id::TOKEN_KEY)));
}

TEST(TokenRecords, ExpiryIsSixtySecondsEarly) {
  const auto now = DateTime::from_secs(1'000'000);
  // The margin's edge is exact: with 60 seconds left the token is still good, and with one
  // nanosecond less, 59.999999999 seconds, it has expired.
  EXPECT_FALSE(expires_within_margin(DateTime::from_secs(1'000'060), now));
  EXPECT_TRUE(expires_within_margin(DateTime::from_parts(1'000'059, 999'999'999), now));
  EXPECT_TRUE(expires_within_margin(DateTime::from_secs(999'000), now));
}

// The expiry is written back the way it was read: its offset, its fraction to the nanosecond
// without trailing zeros, "T" between date and time; it compares as the UTC instant it names.
TEST(TokenRecords, ExpiriesKeepTheirFormAndCompareAsInstants) {
  struct Case {
    const char* read;
    int64_t utc_secs;
    uint32_t nanos;
    const char* written;
  };
  // The first two rows name one instant: midnight at +02:00 is 22:00 UTC the day before,
  // 1893535200. An offset of -00:30 moves 22:00 to 22:30 UTC, 1800 seconds later. Any single
  // character may stand between date and time, even a two-byte one, and a lowercase z is accepted;
  // both are written back in the standard form. Of a longer fraction nine digits are kept. The
  // last two rows sit at the ends of the four-digit year range.
  const Case cases[] = {
      {"2030-01-02T00:00:00+02:00", 1893535200, 0, "2030-01-02T00:00:00+02:00"},
      {"2030-01-01T22:00:00Z", 1893535200, 0, "2030-01-01T22:00:00Z"},
      {"2030-01-01T22:00:00.500Z", 1893535200, 500'000'000, "2030-01-01T22:00:00.5Z"},
      {"2030-01-01 22:00:00.000000001z", 1893535200, 1, "2030-01-01T22:00:00.000000001Z"},
      {"2030-01-01x22:00:00.1234567891234-00:30", 1893537000, 123'456'789,
       "2030-01-01T22:00:00.123456789-00:30"},
      {"2030-01-01\u00e922:00:00Z", 1893535200, 0, "2030-01-01T22:00:00Z"},
      {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59.999999999+23:59", 253402214459, 999'999'999,
       "9999-12-31T23:59:59.999999999+23:59"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    const std::string text =
        std::string(R"({"access_token":"a","expires_at":")") + c.read + R"(","oauth_flow":"PKCE"})";
    auto t = ArtisanIdToken::from_json(text);
    // The outer test is for a parse error, the inner one for a JSON null, which parses well but
    // holds no token.
    ASSERT_TRUE(t && *t) << (t ? "null" : t.error().display());
    EXPECT_EQ((*t)->expires_at.utc(), DateTime::from_parts(c.utc_secs, c.nanos));
    const auto written = (*t)->to_json();
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_NE(written->find(std::string(R"("expires_at":")") + c.written + "\""), std::string::npos)
        << *written;
  }
  // Each text breaks one rule: no offset, an offset hour of 24, a day the month lacks, hour 24,
  // two separator characters, a point without digits, text after the offset, and a year of two
  // digits.
  for (const char* bad :
       {"2030-01-01T22:00:00", "2030-01-01T22:00:00+24:00", "2030-02-30T00:00:00Z", "2030-01-01T24:00:00Z",
        "2030-01-01TT22:00:00Z", "2030-01-01T22:00:00.Z", "2030-01-01T22:00:00Zx", "30-01-01T22:00:00Z"}) {
    const std::string text =
        std::string(R"({"access_token":"a","expires_at":")") + bad + R"(","oauth_flow":"PKCE"})";
    auto t = ArtisanIdToken::from_json(text);
    ASSERT_FALSE(t) << bad;
    EXPECT_TRUE(t.error().display().starts_with("invalid date-time for `expires_at`")) << t.error().display();
  }
  // An instant the stored form cannot hold fails the write rather than storing a text that does not
  // read back.
  for (const auto& unwritable :
       {OffsetDateTime(DateTime::from_secs(253402300800)), OffsetDateTime(DateTime::from_secs(-62167219201)),
        OffsetDateTime(DateTime::from_secs(0), 90)}) {
    // The three values are the first second of year 10000, the last second before year 0000, and
    // an offset of 90 seconds. The first two need a year outside four digits, and the third has no
    // whole-minute spelling as +hh:mm.
    const ArtisanIdToken token{.access_token = Secret("a"),
                               .expires_at = unwritable,
                               .refresh_token = std::nullopt,
                               .region = std::nullopt,
                               .start_url = std::nullopt,
                               .oauth_flow = artisan_id::OAuthFlow::PKCE,
                               .scopes = std::nullopt};
    const auto written = token.to_json();
    ASSERT_FALSE(written) << *written;
    EXPECT_TRUE(written.error().display().starts_with("cannot write the date-time of `expires_at`"))
        << written.error().display();
  }
  // The debug form: date, time with its fraction, offset.
  auto t = ArtisanIdToken::from_json(
      R"({"access_token":"a","expires_at":"2030-01-02T03:04:05.5+02:00","oauth_flow":"PKCE"})");
  ASSERT_TRUE(t && *t);
  // The debug form keeps the local time and shows the offset down to seconds, unlike the stored
  // form.
  EXPECT_NE(base::debug(**t).find("expires_at: 2030-01-02 03:04:05.5 +02:00:00"), std::string::npos)
      << base::debug(**t);
}

// A CreateToken answer without an access token gives a token with an empty one.
TEST(TokenRecords, FromOutputTakesWhatTheAnswerHolds) {
  services::CreateTokenOutput answer;
  answer.expires_in = 0;
  const auto t =
      ArtisanIdToken::from_output(answer, "eu-west-1", std::nullopt, artisan_id::OAuthFlow::PKCE, {});
  EXPECT_EQ(t.access_token.expose(), "");
  EXPECT_EQ(t.region, std::optional<std::string>("eu-west-1"));
  EXPECT_FALSE(t.refresh_token);
  // A lifetime of zero puts the expiry at the present, well inside the 60 second margin.
  EXPECT_TRUE(t.is_expired());
  EXPECT_TRUE(t.to_json());
}

// The registration reads from its array form too, with its own count of fields.
TEST(TokenRecords, RegistrationsReadAsAnArrayOfSix) {
  // The fields come by position: the null is the secret's expiry, which may be absent, and "Pkce"
  // is a second accepted spelling of the flow.
  auto r = artisan_id::DeviceRegistration::from_json(R"(["cid","secret",null,"us-east-1","Pkce",[]])");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->client_id, "cid");
  EXPECT_FALSE(r->client_secret_expires_at);
  EXPECT_EQ(r->oauth_flow, artisan_id::OAuthFlow::PKCE);
  // An empty scope list stays an empty list and is not folded into an absent one; the output below
  // writes it as [].
  EXPECT_EQ(r->scopes, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  // Input in array form is written back as an object, and "Pkce" comes out as "PKCE".
  EXPECT_EQ(
      r->to_json().value(),
      R"({"client_id":"cid","client_secret":"secret","client_secret_expires_at":null,"region":"us-east-1",)"
      R"("oauth_flow":"PKCE","scopes":[]})");
  struct Bad {
    const char* text;
    const char* error;
  };
  // Five elements fail on the count, while a seventh is noticed only after six have been read and
  // so counts as trailing text. Null is refused here, although it is a valid empty answer for a
  // token. The secret's expiry may be null but its key must be present in the object form.
  const Bad bad[] = {
      {R"(["cid","secret",null,"us-east-1","PKCE"])",
       "invalid length 5, expected struct DeviceRegistration with 6 elements"},
      {R"(["cid","secret",null,"us-east-1","PKCE",null,null])", "trailing characters"},
      {"null", "invalid type: null, expected struct DeviceRegistration"},
      {"{}", "missing field `client_id`"},
      {R"({"client_id":"c","client_secret":"s","region":"r","oauth_flow":"PKCE"})",
       "missing field `client_secret_expires_at`"},
  };
  for (const auto& b : bad) {
    auto failed = artisan_id::DeviceRegistration::from_json(b.text);
    ASSERT_FALSE(failed) << b.text;
    EXPECT_EQ(failed.error().display(), b.error);
  }
}

TEST(TokenRecords, StoredFormsReadBackAndFaultsAreNamed) {
  // This token is the reference for the array and extra-key forms further down, which must write
  // the same JSON.
  auto a = ArtisanIdToken::from_json(
      R"({"access_token":"at","expires_at":"2030-01-02T03:04:05+02:00","refresh_token":null,)"
      R"("region":null,"start_url":"https://start","oauth_flow":"DeviceCode","scopes":null})");
  ASSERT_TRUE(a && *a) << (a ? "null" : a.error().display());
  // 03:04:05 at +02:00 is 01:04:05 UTC, 3845 seconds after midnight at 1893542400.
  EXPECT_EQ((*a)->expires_at.utc(), DateTime::from_secs(1893546245));
  EXPECT_EQ((*a)->start_url, std::optional<std::string>("https://start"));
  auto again = ArtisanIdToken::from_json((*a)->to_json().value());
  ASSERT_TRUE(again && *again);
  // Compares the written texts, so one pass through JSON must already give a stable form.
  EXPECT_EQ((*again)->to_json().value(), (*a)->to_json().value());
  // The debug form never shows a token.
  const auto shown = base::debug(**a);
  // The quotes are needed in the search, because the bare letters also occur in the field name
  // expires_at.
  EXPECT_EQ(shown.find("\"at\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("Secret"), std::string::npos) << shown;

  const auto s = SocialToken::from_json(social_token(100, true));
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->provider, social::SocialProvider::Github);

  struct Bad {
    std::string text, error;
  };
  // Flow names are case-sensitive: "PKCE" and "Pkce" are known, "pkce" is not. The array form
  // needs seven elements: none gives a length error, and an eighth is trailing text. A null access
  // token is a type error, not an empty secret. The last text nests 129 arrays and must end in an
  // error instead of ever deeper recursion.
  const Bad bad[] = {
      {R"({"expires_at":"2030-01-01T00:00:00Z","oauth_flow":"PKCE"})", "missing field `access_token`"},
      {R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","oauth_flow":"pkce"})",
       "unknown variant `pkce`, expected one of `DeviceCode`, `PKCE`, `Pkce`"},
      {R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","oauth_flow":null})",
       "invalid type for `oauth_flow`: expected value"},
      {R"({"access_token":"a","expires_at":"soon","oauth_flow":"PKCE"})",
       "invalid date-time for `expires_at`"},
      {"[]", "invalid length 0, expected struct ArtisanIdToken with 7 elements"},
      {R"(["a","2030-01-01T00:00:00Z",null,null,null,"PKCE",null,null])", "trailing characters"},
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
    // Only the start of the message is compared, so an entry here may leave out the detail that
    // follows it.
    EXPECT_TRUE(r.error().display().starts_with(b.error)) << r.error().display();
  }
  // The array form holds the fields in their order; the flow may name its variant as an object.
  auto positional = ArtisanIdToken::from_json(
      R"(["at","2030-01-02T03:04:05+02:00",null,null,"https://start",{"DeviceCode":null},null])");
  ASSERT_TRUE(positional && *positional) << (positional ? "null" : positional.error().display());
  EXPECT_EQ((*positional)->to_json().value(), (*a)->to_json().value());
  // Keys that are not fields may repeat, nested or not, and are dropped.
  auto extra = ArtisanIdToken::from_json(
      R"({"x":1,"access_token":"at","x":{"access_token":1,"access_token":2},"expires_at":"2030-01-02T03:04:05+02:00",)"
      R"("start_url":"https://start","oauth_flow":"DeviceCode"})");
  ASSERT_TRUE(extra && *extra) << (extra ? "null" : extra.error().display());
  // The refresh token, region and scopes are left out of this text, yet it writes the same JSON as
  // the reference, where they are null: for these fields a missing key and a null are the same.
  EXPECT_EQ((*extra)->to_json().value(), (*a)->to_json().value());
  // The other stored records refuse their own fields twice too.
  auto idp = external_idp::ExternalIdpToken::from_json(
      R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","issuer_url":"https://i",)"
      R"("token_endpoint":"https://i/t","client_id":"c","client_id":"d"})");
  ASSERT_FALSE(idp);
  // The check for repeats comes from the record's own field names, so it names client_id even
  // though both values are well formed.
  EXPECT_EQ(idp.error().display(), "duplicate field `client_id`");
  auto google = SocialToken::from_json(
      R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","provider":"Google"})");
  EXPECT_FALSE(google);
  // Null is a successful read with no token in it, which lets the sign-in check tell an empty
  // entry from a damaged one.
  EXPECT_TRUE(ArtisanIdToken::from_json("null").value() == std::nullopt);
}

}  // namespace
}  // namespace yeb_auth::testing
