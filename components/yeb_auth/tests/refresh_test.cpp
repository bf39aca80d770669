// Refreshing the three kinds of stored sign-in, over the in-memory keychain and fake services.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log.h"
#include "fakes.h"
#include "klt_tamber_runtime_api/client/identity/http.h"
#include "yeb_auth/bearer.h"
#include "yeb_auth/session.h"
#include "yeb_telemetry_core/event.h"

namespace yeb_auth::testing {
namespace {

using artisan_id::ArtisanIdToken;
using artisan_id::DeviceRegistration;
using artisan_id::OAuthFlow;
using external_idp::ExternalIdpToken;
using social::SocialToken;
using Kind = CreateTokenError::Kind;
using BearerToken = klt_tamber_runtime_api::client::identity::http::Token;

// The tests read and write the keychain under the same key constants the library declares, held as
// strings for use with the fake keychain.
const std::string ARTISAN_KEY(artisan_id::TOKEN_KEY);
const std::string REGISTRATION_KEY(artisan_id::DEVICE_REGISTRATION_KEY);
const std::string SOCIAL_KEY(social::TOKEN_KEY);
const std::string EXTERNAL_KEY(external_idp::TOKEN_KEY);

// Builds a personal-ID token that expires expires_in seconds from now; a negative value puts the
// expiry in the past. Region eu-west-1 and the DeviceCode flow match what
// registration(OAuthFlow::DeviceCode) stores, and a refresh reaches the service only when the two
// records agree on both. start_url is left unset so that the telemetry check can see the default
// URL being reported instead.
ArtisanIdToken artisan(int64_t expires_in, bool refresh, OAuthFlow flow = OAuthFlow::DeviceCode) {
  return ArtisanIdToken{
      .access_token = Secret("old-access"),
      .expires_at = in_secs(expires_in),
      .refresh_token = refresh ? std::optional<Secret>(Secret("old-refresh")) : std::nullopt,
      .region = "eu-west-1",
      .start_url = std::nullopt,
      .oauth_flow = flow,
      .scopes = std::vector<std::string>{"a:b"}};
}

// Returns the JSON text of a client registration, ready to be put under REGISTRATION_KEY. The
// defaults describe one that fits artisan() and lasts a day (86400 seconds); a test changes one
// argument to make it unsuitable in just that respect.
std::string registration(OAuthFlow flow, std::string region = "eu-west-1", int64_t expires_in = 86400) {
  return DeviceRegistration{.client_id = "client",
                            .client_secret = Secret("client-secret"),
                            .client_secret_expires_at = in_secs(expires_in),
                            .region = std::move(region),
                            .oauth_flow = flow,
                            .scopes = std::nullopt}
      .to_json()
      .value();
}

// A successful answer of the sign-in service. The hour of lifetime keeps the new token clear of
// the refresh margin, and "req-1" is the request id that the success event must carry; refused()
// uses "req-2" so that the two cannot be confused.
CreateTokenOutput granted(std::optional<std::string> access = "new-access") {
  return CreateTokenOutput{
      .access_token = access ? std::optional<base::SecretString>(base::SecretString(*access)) : std::nullopt,
      .expires_in = 3600,
      .refresh_token = base::SecretString("new-refresh"),
      .request_id = "req-1",
  };
}

// An error answer of the sign-in service. The kind tells a reply from the service apart from a
// timeout or a failed dispatch, and the code is what separates a final refusal from an outage. An
// empty code stands for a service error without a known name.
CreateTokenError refused(Kind kind, std::string code) {
  return CreateTokenError(kind, code, "service error", code + ": refused (" + code + ")", "req-2");
}

// Adds views of the personal-ID token to the memory fixture, whose keychain_, store_, run() and
// use() the tests rely on. stored_artisan() shows what is in the keychain, while load_artisan()
// runs the real load and may therefore change it.
class RefreshTest : public MemoryFixture {
 protected:
  // Parses the keychain item directly, without going through the load, so looking at the state
  // cannot start a refresh. A missing item, unreadable text and a stored JSON null all come back
  // as nullopt.
  std::optional<ArtisanIdToken> stored_artisan() {
    auto item = keychain_->item(ARTISAN_KEY);
    if (!item) return std::nullopt;
    auto t = ArtisanIdToken::from_json(*item);
    // Two checks are needed: the first is for a parse error, the second for a record that parsed
    // as null.
    return t && *t ? std::move(*t) : std::nullopt;
  }
  // Despite the false argument, this load does refresh a token that is about to expire; the way to
  // avoid that is load_no_refresh(). ExternalIdpToken::load() differs, since false there returns
  // the stored token untouched.
  error::Result<std::optional<ArtisanIdToken>> load_artisan() {
    return run(ArtisanIdToken::load(store_, false));
  }
};

// What one refresh of an expired personal-ID token leaves behind.
struct Outcome {
  // Becomes the suffix of the test's name, so it must be unique within the table and made of
  // letters and digits, as gtest requires of parameter names.
  const char* name;
  // Whether the stored token carries a refresh token. Without one the load succeeds with no token
  // and the stored item is removed.
  bool refresh_token;
  // nullopt leaves the key empty. A registration that is missing, for another region or flow, or
  // within 59 seconds of expiry ends in success with no token; text that does not parse ends in an
  // error. In each of these cases the old token stays stored.
  std::optional<std::string> stored_registration;  // text under the registration key
  std::optional<FakeOidc::Answer> answer;          // none: the service must not be called
  // Excludes replaced; when both are false the keychain must hold no token afterwards. The token
  // survives throttling, server errors, timeouts and dispatch failures, and is dropped on the
  // invalid-grant, expired-token, invalid-client and unauthorized-client codes.
  bool kept;                                       // the old token is still stored
  bool replaced;                                   // the new token is stored and returned
  // nullopt means that no event at all may be recorded. That covers the cases that never call the
  // service, and also timeouts and dispatch failures, where no service reply exists to report.
  std::optional<yeb_telemetry_core::TelemetryResult> event;
  // Whether the load returns an error. When this is false and replaced is false too, the load must
  // succeed with an empty optional, even if the old token is still stored.
  bool error;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Outcome. A failing case is then printed by its name instead of as raw bytes.
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.name; }

// RefreshTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class RefreshOutcomeTest : public RefreshTest, public ::testing::WithParamInterface<Outcome> {};

TEST_P(RefreshOutcomeTest, StoredStateAndResultFollowTheServicesAnswer) {
  const auto& c = GetParam();
  // Thirty seconds of remaining life already count as expired, so each case enters the refresh
  // path without needing an expiry in the past.
  keychain_->put(ARTISAN_KEY, artisan(30, c.refresh_token).to_json().value());
  if (c.stored_registration) keychain_->put(REGISTRATION_KEY, *c.stored_registration);
  // Cases that expect no call still get a fake that would grant one. A mistaken call then shows up
  // as a wrong call count and a new token.
  auto oidc = std::make_shared<FakeOidc>(c.answer ? *c.answer : FakeOidc::Answer(granted()));
  use(oidc);

  auto r = load_artisan();
  EXPECT_EQ(oidc->calls.load(), c.answer ? 1 : 0);
  EXPECT_EQ(!r, c.error) << (r ? "" : r.error().display());
  // Read after the load has finished, so that it reflects both the saving of a new token and the
  // deletion of a refused one.
  const auto now = stored_artisan();
  if (c.replaced) {
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->access_token.expose(), "new-access");
    EXPECT_EQ((*r)->refresh_token, std::optional<Secret>(Secret("new-refresh")));
    EXPECT_EQ((*r)->region, std::optional<std::string>("eu-west-1"));
    EXPECT_FALSE((*r)->is_expired());
    ASSERT_TRUE(now);
    // Comparing the JSON text covers every field that is written, including those the checks above
    // do not name.
    EXPECT_EQ(now->to_json().value(), (*r)->to_json().value());
  } else if (c.kept) {
    ASSERT_TRUE(now);
    EXPECT_EQ(now->access_token.expose(), "old-access");
  } else {
    EXPECT_FALSE(now);
  }
  // A successful load that got no new token must not hand out the old one, even where it is still
  // stored.
  if (r && !c.replaced) {
    EXPECT_EQ(*r, std::nullopt);
  }
  // The client id and secret come from the stored registration and the refresh token from the
  // stored token, so this checks that the request joins the two records correctly.
  if (c.answer) {
    const auto& sent = oidc->requests.at(0);
    EXPECT_EQ(sent.client_id, "client");
    EXPECT_EQ(sent.client_secret, base::SecretString("client-secret"));
    EXPECT_EQ(sent.refresh_token, base::SecretString("old-refresh"));
    EXPECT_EQ(sent.grant_type, "refresh_token");
  }
  auto events = KeptEvents::installed().take();
  // This has to be an ASSERT, because events[0] is read below whenever an event is expected.
  ASSERT_EQ(events.size(), c.event ? 1u : 0u);
  if (c.event) {
    const auto* e = std::get_if<yeb_telemetry_core::events::RefreshCredentials>(&events[0].ty);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->result, *c.event);
    EXPECT_EQ(e->oauth_flow, "DeviceCode");
    // The token was stored without a start URL, so the event must report the default one.
    EXPECT_EQ(events[0].credential_start_url, std::optional<std::string>(artisan_id::DEFAULT_START_URL));
    // The request id belongs to the answer: "req-1" is set by granted() and "req-2" by refused().
    // An error reply must therefore pass its id on to the event as well.
    EXPECT_EQ(e->request_id, *c.event == yeb_telemetry_core::TelemetryResult::Succeeded ? "req-1" : "req-2");
  }
  // The registration is never removed by the refresh itself.
  if (c.stored_registration && c.answer) {
    EXPECT_TRUE(keychain_->item(REGISTRATION_KEY));
  }
}

using R = yeb_telemetry_core::TelemetryResult;
// The registration that suits artisan(). Its expiry is worked out once, when the program starts,
// and the day of lifetime keeps it valid for the whole run. The table's 59-second registration is
// already too close to its end to be used.
const auto DEVICE = registration(OAuthFlow::DeviceCode);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Outcomes, RefreshOutcomeTest, ::testing::Values(
    Outcome{"NoRefreshToken", false, DEVICE, std::nullopt, false, false, std::nullopt, false},
    Outcome{"UnreadableRegistration", true, "{not json", std::nullopt, true, false, std::nullopt, true},
    Outcome{"NoRegistration", true, std::nullopt, std::nullopt, true, false, std::nullopt, false},
    Outcome{"RegistrationOfAnotherRegion", true, registration(OAuthFlow::DeviceCode, "us-west-2"), std::nullopt,
            true, false, std::nullopt, false},
    Outcome{"RegistrationExpiring", true, registration(OAuthFlow::DeviceCode, "eu-west-1", 59), std::nullopt,
            true, false, std::nullopt, false},
    Outcome{"RegistrationOfAnotherFlow", true, registration(OAuthFlow::PKCE), std::nullopt, true, false,
            std::nullopt, false},
    Outcome{"Granted", true, DEVICE, FakeOidc::Answer(granted()), false, true, R::Succeeded, false},
    Outcome{"SlowDown", true, DEVICE, FakeOidc::Answer(base::err(refused(Kind::Service, "SlowDownException"))),
            true, false, R::Failed, true},
    Outcome{"InvalidGrant", true, DEVICE,
            FakeOidc::Answer(base::err(refused(Kind::Service, "InvalidGrantException"))), false, false, R::Failed,
            true},
    Outcome{"ExpiredToken", true, DEVICE,
            FakeOidc::Answer(base::err(refused(Kind::Service, "ExpiredTokenException"))), false, false, R::Failed,
            true},
    Outcome{"InvalidClient", true, DEVICE,
            FakeOidc::Answer(base::err(refused(Kind::Service, "InvalidClientException"))), false, false,
            R::Failed, true},
    Outcome{"UnauthorizedClient", true, DEVICE,
            FakeOidc::Answer(base::err(refused(Kind::Service, "UnauthorizedClientException"))), false, false,
            R::Failed, true},
    // An outage of the service is not a refusal: the user stays signed in.
    Outcome{"InternalServerError", true, DEVICE,
            FakeOidc::Answer(base::err(refused(Kind::Service, "InternalServerException"))), true, false,
            R::Failed, true},
    Outcome{"UnhandledServiceError", true, DEVICE, FakeOidc::Answer(base::err(refused(Kind::Service, ""))), true,
            false, R::Failed, true},
    Outcome{"Timeout", true, DEVICE, FakeOidc::Answer(base::err(refused(Kind::Timeout, ""))), true, false,
            std::nullopt, true},
    Outcome{"Dispatch", true, DEVICE, FakeOidc::Answer(base::err(refused(Kind::Dispatch, ""))), true, false,
            std::nullopt, true}),
    [](const ::testing::TestParamInfo<Outcome>& p) { return std::string(p.param.name); });
// clang-format on

// A look at the token as it is never refreshes it or writes anything, however long it has expired.
TEST_F(RefreshTest, TheNoRefreshLoadHandsOutTheStoredTokenAsItIs) {
  keychain_->put(REGISTRATION_KEY, DEVICE);
  auto oidc = std::make_shared<FakeOidc>(FakeOidc::Answer(granted()));
  use(oidc);
  // The text is kept so that the check below can show the stored item unchanged character for
  // character, not merely equal after parsing.
  const std::string stored = artisan(-86400, true).to_json().value();
  keychain_->put(ARTISAN_KEY, stored);
  // The capture has to exist before the load, and at Trace level, since the log lines are what
  // tell this path from the refreshing one.
  base::log::ScopedCapture cap(base::log::Level::Trace);
  auto r = run(ArtisanIdToken::load_no_refresh(store_));
  ASSERT_TRUE(r && *r) << (r ? "none" : r.error().display());
  EXPECT_EQ((*r)->access_token.expose(), "old-access");
  EXPECT_TRUE((*r)->is_expired());
  EXPECT_EQ(oidc->calls.load(), 0);
  EXPECT_EQ(keychain_->item(ARTISAN_KEY), stored);
  EXPECT_TRUE(cap.sink().contains("found a token, it may or may not be expired"));
  EXPECT_FALSE(cap.sink().contains("loading artisan id token from the secret store"));
  EXPECT_TRUE(KeptEvents::installed().take().empty());
  // Failures reach the caller as they are.
  keychain_->put(ARTISAN_KEY, "{not json");
  EXPECT_FALSE(run(ArtisanIdToken::load_no_refresh(store_)));
  // A stored JSON null is a valid way of saying that there is no token: the result is success with
  // an empty optional, whereas the broken text above gives an error.
  keychain_->put(ARTISAN_KEY, "null");
  auto none = run(ArtisanIdToken::load_no_refresh(store_));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Brackets the refresh margin from both sides: 120 seconds left returns the old token with no
// call, 30 seconds left fetches a new one. The call count runs across both loads, so the final 1
// belongs to the second.
TEST_F(RefreshTest, ATokenWithTimeLeftIsNotRefreshedOneWithTooLittleIs) {
  keychain_->put(REGISTRATION_KEY, DEVICE);
  auto oidc = std::make_shared<FakeOidc>(FakeOidc::Answer(granted()));
  use(oidc);
  keychain_->put(ARTISAN_KEY, artisan(120, true).to_json().value());
  auto r = load_artisan();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->access_token.expose(), "old-access");
  EXPECT_EQ(oidc->calls.load(), 0);
  keychain_->put(ARTISAN_KEY, artisan(30, true).to_json().value());
  r = load_artisan();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->access_token.expose(), "new-access");
  EXPECT_EQ(oidc->calls.load(), 1);
}

TEST_F(RefreshTest, ARegionThatIsNoRegionNameNeverReachesTheService) {
  bool asked = false;
  // Installs the services directly instead of through use(), so that the request for a client is
  // itself observed. The region must be rejected before that point, hence the empty pointer is not
  // reached.
  services::install(services::Services{.oidc =
                                           [&](const std::string&) {
                                             asked = true;
                                             return std::shared_ptr<const services::OidcApi>();
                                           },
                                       .http = nullptr});
  auto token = artisan(30, true);
  token.region = "x.evil.example/";
  keychain_->put(ARTISAN_KEY, token.to_json().value());
  // No registration is stored here, which by itself would end in success with no token. The error
  // shows that a bad region is reported in preference to that.
  auto r = load_artisan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "OAuth error: Invalid region: x.evil.example/");
  EXPECT_FALSE(asked);
  EXPECT_TRUE(stored_artisan());

  struct Case {
    const char* region;
    bool ok;
  };
  // A name needs non-empty parts of lower-case letters or digits joined by single hyphens. Among
  // these cases "us--east" has an empty part in the middle, "-us" one at the front and "us-" one
  // at the end.
  for (const auto& c : {Case{"us-east-1", true}, Case{"eu-central-2", true}, Case{"", false},
                        Case{"US-EAST-1", false}, Case{"us--east", false}, Case{"-us", false},
                        Case{"us-", false}, Case{"us.east", false}, Case{"us east", false}}) {
    EXPECT_EQ(services::is_region_name(c.region), c.ok) << c.region;
  }
}

// Twenty threads resolve the same expiring token. One refresh must serve them all, since a second
// request would use a refresh token that the first has already exchanged.
TEST_F(RefreshTest, ConcurrentResolutionsMakeOneRefreshAndAllGetTheNewToken) {
  keychain_->put(REGISTRATION_KEY, DEVICE);
  keychain_->put(ARTISAN_KEY, artisan(30, true).to_json().value());
  auto oidc = std::make_shared<FakeOidc>(FakeOidc::Answer(granted()));
  // The gate holds back the service's answer. It must be in place before the threads start, or the
  // first refresh could finish before the others arrive.
  oidc->gate = std::make_shared<Gate>();
  use(oidc);
  constexpr int N = 20;
  const size_t before = keychain_->calls();
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes its own element without a lock. A failed
  // resolve leaves the element empty, and the comparison at the end reports its index.
  std::vector<std::string> got(N);
  for (int i = 0; i < N; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    callers.emplace_back([&, i] {
      auto r = run(bearer::resolve(store_));
      if (r) got[i] = r->data<BearerToken>()->token();
    });
  }
  // Every caller has read the expired token before the one refresh is let through.
  ASSERT_TRUE(eventually([&] { return keychain_->calls() >= before + N && oidc->calls.load() == 1; }));
  oidc->gate->open();
  for (auto& t : callers) t.join();
  // Checked after the joins, so it also counts a request made by a caller that woke up late.
  EXPECT_EQ(oidc->calls.load(), 1);
  for (int i = 0; i < N; ++i) EXPECT_EQ(got[i], "new-access") << i;
  EXPECT_EQ(stored_artisan()->access_token.expose(), "new-access");
}

// Once the service has answered, the old refresh token may be spent, so the new one must be saved
// even if nobody is waiting for it. The refresh therefore has to outlive the load that started it.
TEST_F(RefreshTest, ARefreshItsCallerGaveUpOnStillSavesTheRotatedToken) {
  keychain_->put(REGISTRATION_KEY, DEVICE);
  keychain_->put(ARTISAN_KEY, artisan(30, true).to_json().value());
  auto oidc = std::make_shared<FakeOidc>(FakeOidc::Answer(granted()));
  oidc->gate = std::make_shared<Gate>();
  use(oidc);
  // The caller gives up while the service is still answering.
  auto give_up = std::make_shared<Gate>();
  std::thread caller([&] {
    // The store and the gate are passed by value, so the coroutine's own frame holds them for as
    // long as it runs.
    auto race = [](SecretStore store, std::shared_ptr<Gate> stop) -> base::Task<bool> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto load = ArtisanIdToken::load(store, false);
      // The || operator finishes with whichever side completes first and cancels the other. Index
      // 0 stands for the load and index 1 for the gate, so the coroutine returns false when the
      // caller gave up.
      auto first = co_await (std::move(load) || stop->pass());
      co_return first.index() == 0;
    };
    EXPECT_FALSE(run(race(store_, give_up)));
  });
  // Giving up earlier could cancel the load before it had asked the service, and there would be no
  // answer left to save.
  ASSERT_TRUE(eventually([&] { return oidc->calls.load() == 1; }));
  give_up->open();
  // The caller is joined before the service's gate opens, so the answer arrives when the waiting
  // load is certainly gone.
  caller.join();
  oidc->gate->open();
  // No task is left to wait on, so the keychain is polled until the new token appears.
  ASSERT_TRUE(eventually([&] {
    auto now = stored_artisan();
    return now && now->access_token.expose() == "new-access";
  }));
  EXPECT_EQ(stored_artisan()->refresh_token, std::optional<Secret>(Secret("new-refresh")));
}

// On its own this refusal deletes the stored token, as the InvalidGrant case shows. Here the
// keychain changes between request and answer, so the deletion must depend on the item still being
// the token that was refused.
TEST_F(RefreshTest, ARefusalDoesNotDeleteATokenAnotherRunStoredMeanwhile) {
  keychain_->put(REGISTRATION_KEY, DEVICE);
  keychain_->put(ARTISAN_KEY, artisan(30, true).to_json().value());
  auto oidc = std::make_shared<FakeOidc>(
      FakeOidc::Answer(base::err(refused(Kind::Service, "InvalidGrantException"))));
  oidc->gate = std::make_shared<Gate>();
  use(oidc);
  std::thread caller([&] { (void)run(ArtisanIdToken::load(store_, false)); });
  ASSERT_TRUE(eventually([&] { return oidc->calls.load() == 1; }));
  // Another process signs in while the refusal is on its way.
  auto fresh = artisan(3600, true);
  // The new sign-in differs in access token and expiry but has the same "old-refresh" value.
  // Comparing refresh tokens alone would therefore not tell it from the refused one.
  fresh.access_token = Secret("signed-in-again");
  keychain_->put(ARTISAN_KEY, fresh.to_json().value());
  oidc->gate->open();
  caller.join();
  ASSERT_TRUE(stored_artisan());
  EXPECT_EQ(stored_artisan()->access_token.expose(), "signed-in-again");
}

// The social service's refresh.
struct SocialCase {
  const char* name;
  FakeHttp::Answer answer;
  // Both false means that the item must be gone from the keychain after the load.
  bool kept, replaced;
  // Compared in full with the returned error; it is not looked at for the cases that succeed.
  const char* error;  // display text, or empty
};

// The provider and profile are not part of the service's reply, so a refresh has to carry them
// over from this record.
SocialToken social_token(int64_t expires_in, bool refresh) {
  return SocialToken{.access_token = Secret("old-social"),
                     .expires_at = in_secs(expires_in),
                     .refresh_token = refresh ? std::optional<Secret>(Secret("old-refresh")) : std::nullopt,
                     .provider = social::SocialProvider::Github,
                     .profile_brn = "brn:profile"};
}

// A reply without a content type, for the tests where the body's charset plays no part.
HttpReply reply(uint16_t status, std::string body = "") {
  return HttpReply{status, std::nullopt, std::move(body)};
}

TEST_F(RefreshTest, SocialRefreshKeepsTheTokenUnlessTheServiceRefusesIt) {
  const std::string good = R"({"accessToken":"new-social","refreshToken":"new-refresh","expiresIn":3600})";
  // Of the statuses tried, 200 and 299 are read as a grant, 401 and 403 delete the token, and 302
  // and 503 keep it. A grant that cannot be read also keeps it: the refresh token field is
  // required, and 3600.0 is refused because the lifetime must be written as an integer.
  const SocialCase cases[] = {
      {"granted", FakeHttp::Answer(reply(200, good)), false, true, ""},
      {"granted 299", FakeHttp::Answer(reply(299, good)), false, true, ""},
      {"unauthorized", FakeHttp::Answer(reply(401)), false, false,
       "OAuth error: Refresh failed: 401 Unauthorized"},
      {"forbidden", FakeHttp::Answer(reply(403)), false, false, "OAuth error: Refresh failed: 403 Forbidden"},
      // An outage keeps the token for the next try.
      {"unavailable", FakeHttp::Answer(reply(503)), true, false,
       "OAuth error: Refresh failed: 503 Service Unavailable"},
      {"redirect", FakeHttp::Answer(reply(302)), true, false, "OAuth error: Refresh failed: 302 Found"},
      {"transport", FakeHttp::Answer(base::err(HttpFailure{"connection refused"})), true, false,
       "connection refused"},
      {"no refresh token in the reply", FakeHttp::Answer(reply(200, R"({"accessToken":"a","expiresIn":1})")),
       true, false, "error decoding response body: missing field `refreshToken`"},
      {"fractional lifetime",
       FakeHttp::Answer(reply(200, R"({"accessToken":"a","refreshToken":"r","expiresIn":3600.0})")), true,
       false, "error decoding response body: invalid type for `expiresIn`: expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored anew for each case, because the one before may have replaced or deleted it.
    keychain_->put(SOCIAL_KEY, social_token(30, true).to_json().value());
    auto http = std::make_shared<FakeHttp>(c.answer);
    use(nullptr, http);
    auto r = run(SocialToken::load(store_, false));
    // Exactly one request, whatever the answer: a 503 or a failed connection is not tried again
    // within the same load.
    ASSERT_EQ(http->posts.size(), 1u);
    EXPECT_EQ(http->posts[0].url, std::string(social::DEFAULT_SERVICE) + "/refreshToken");
    EXPECT_EQ(http->posts[0].body, R"({"refreshToken":"old-refresh"})");
    const auto item = keychain_->item(SOCIAL_KEY);
    if (c.replaced) {
      ASSERT_TRUE(r && *r) << (r ? "none" : r.error().display());
      EXPECT_EQ((*r)->access_token.expose(), "new-social");
      // The reply named no profile or provider, so these values show that they were taken over
      // from the old token.
      EXPECT_EQ((*r)->profile_brn, std::optional<std::string>("brn:profile"));
      EXPECT_EQ((*r)->provider, social::SocialProvider::Github);
      ASSERT_TRUE(item);
      EXPECT_EQ(*item, (*r)->to_json().value());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_EQ(item.has_value(), c.kept);
    }
  }

  // Without a refresh token there is nothing to ask: the token goes.
  keychain_->put(SOCIAL_KEY, social_token(30, false).to_json().value());
  auto http = std::make_shared<FakeHttp>(FakeHttp::Answer(reply(200, good)));
  use(nullptr, http);
  auto r = run(SocialToken::load(store_, false));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().get<error::Error::NoToken>());
  EXPECT_TRUE(http->posts.empty());
  EXPECT_FALSE(keychain_->item(SOCIAL_KEY));
}

TEST_F(RefreshTest, ExternalProviderRefreshDeletesOnlyOnAClientError) {
  struct Case {
    const char* name;
    FakeHttp::Answer answer;
    bool kept, replaced;
    const char* error;
  };
  // The lifetime is sent as a string, which this provider's reply may do. The granted cases below
  // show that it is read as 120 seconds, since the new token does not count as expired.
  const std::string good = R"({"access_token":"new-ext","expires_in":"120"})";
  // The pairs 299 and 300, 400 and 499, and 499 and 500 mark the edges: 2xx is a grant, 4xx
  // deletes the token, and everything else keeps it. A 200 whose body lacks the access token is an
  // error but not a refusal, so the token stays.
  const Case cases[] = {
      {"granted", FakeHttp::Answer(reply(200, good)), false, true, ""},
      {"299", FakeHttp::Answer(reply(299, good)), false, true, ""},
      {"300", FakeHttp::Answer(reply(300)), true, false,
       "OAuth error: Token refresh failed: 300 Multiple Choices"},
      {"400", FakeHttp::Answer(reply(400, R"({"error":"invalid_grant"})")), false, false,
       "OAuth error: Token refresh failed: 400 Bad Request"},
      {"499", FakeHttp::Answer(reply(499)), false, false,
       "OAuth error: Token refresh failed: 499 <unknown status code>"},
      {"500", FakeHttp::Answer(reply(500)), true, false,
       "OAuth error: Token refresh failed: 500 Internal Server Error"},
      {"transport", FakeHttp::Answer(base::err(HttpFailure{"timed out"})), true, false,
       "OAuth error: Network error: timed out"},
      {"unreadable", FakeHttp::Answer(reply(200, R"({"expires_in":5})")), true, false,
       "OAuth error: Failed to parse token response: missing field `access_token`"},
  };
  // The space and the ampersand in the refresh token test the form encoding; sent as they are, the
  // ampersand would end the field early.
  const ExternalIdpToken stored{.access_token = Secret("old-ext"),
                                .expires_at = in_secs(30),
                                .refresh_token = Secret("old refresh&"),
                                .issuer_url = "https://idp.example",
                                .token_endpoint = "https://idp.example/token",
                                .client_id = "cid"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_->put(EXTERNAL_KEY, stored.to_json().value());
    auto http = std::make_shared<FakeHttp>(c.answer);
    use(nullptr, http);
    // Here true asks for a refresh when the token is close to expiry; the last part of this test
    // passes false to get the stored token back.
    auto r = run(ExternalIdpToken::load(store_, true));
    ASSERT_EQ(http->posts.size(), 1u);
    EXPECT_EQ(http->posts[0].url, "https://idp.example/token");
    // The body is form-encoded, so "old refresh&" becomes old+refresh%26, and the fields must come
    // in this order.
    EXPECT_EQ(http->posts[0].body, "grant_type=refresh_token&refresh_token=old+refresh%26&client_id=cid");
    const auto item = keychain_->item(EXTERNAL_KEY);
    if (c.replaced) {
      ASSERT_TRUE(r && *r) << (r ? "none" : r.error().display());
      EXPECT_EQ((*r)->access_token.expose(), "new-ext");
      // The provider sent no new refresh token: the old one stays in use.
      EXPECT_EQ((*r)->refresh_token, std::optional<Secret>(Secret("old refresh&")));
      EXPECT_FALSE((*r)->is_expired());
      EXPECT_EQ(item, std::optional<std::string>((*r)->to_json().value()));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
      EXPECT_EQ(item.has_value(), c.kept);
    }
  }
  // Loaded without refresh, an expired token is returned as stored and nothing is sent.
  keychain_->put(EXTERNAL_KEY, stored.to_json().value());
  auto http = std::make_shared<FakeHttp>(FakeHttp::Answer(reply(200, good)));
  use(nullptr, http);
  auto r = run(ExternalIdpToken::load(store_, false));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->access_token.expose(), "old-ext");
  EXPECT_TRUE(http->posts.empty());
  EXPECT_TRUE(run(external_idp::is_external_idp_logged_in(store_)));
}

// The refused refresh's body is logged as text in the charset its reply names, a byte-order mark
// first; an unnamed or unknown charset reads as UTF-8.
TEST_F(RefreshTest, ARefusalsBodyIsLoggedInItsOwnCharset) {
  struct Case {
    std::optional<std::string> content_type;
    // The body is given as raw bytes in the reply's charset, and logged is the same text in UTF-8.
    std::string body, logged;
  };
  // The byte E9 is an accented e in windows-1252 and becomes C3 A9 in UTF-8. In the third case the
  // mark FF FE overrides the named charset, so the rest is read as UTF-16 little-endian, giving
  // "ok"; the length 6 is passed because the text contains zero bytes. Read as UTF-8, a lone E9 is
  // malformed and turns into the replacement character EF BF BD.
  const Case cases[] = {
      {"application/json; charset=windows-1252", "{\"error\":\"caf\xE9\"}", "{\"error\":\"caf\xC3\xA9\"}"},
      {"text/plain; charset=koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"text/plain; charset=windows-1252", std::string("\xFF\xFEo\0k\0", 6), "ok"},
      {std::nullopt, "caf\xE9", "caf\xEF\xBF\xBD"},
      {"text/plain; charset=no-such", "caf\xE9", "caf\xEF\xBF\xBD"},
  };
  const ExternalIdpToken stored{.access_token = Secret("old-ext"),
                                .expires_at = in_secs(30),
                                .refresh_token = Secret("r"),
                                .issuer_url = "https://idp.example",
                                .token_endpoint = "https://idp.example/token",
                                .client_id = "cid"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    // A new capture for each case, so that the texts collected below come from this one refresh.
    base::log::ScopedCapture capture(base::log::Level::Error);
    keychain_->put(EXTERNAL_KEY, stored.to_json().value());
    use(nullptr, std::make_shared<FakeHttp>(FakeHttp::Answer(HttpReply{500, c.content_type, c.body})));
    ASSERT_FALSE(run(ExternalIdpToken::load(store_, true)));
    std::vector<std::string> texts;
    for (const auto& e : capture.sink().events()) {
      for (const auto& f : e.fields) {
        if (f.first == "error_text") texts.push_back(f.second);
      }
    }
    // Fields carry their values in the log's own quoted form.
    EXPECT_EQ(texts, std::vector<std::string>{base::log::f("error_text", c.logged).value});
  }
}

TEST_F(RefreshTest, RefreshTokensGoOnlyToHttpsOrThisMachine) {
  ExternalIdpToken stored{.access_token = Secret("old-ext"),
                          .expires_at = in_secs(30),
                          .refresh_token = Secret("rt"),
                          .issuer_url = "http://idp.example",
                          .token_endpoint = "http://idp.example/token",
                          .client_id = "cid"};
  keychain_->put(EXTERNAL_KEY, stored.to_json().value());
  // The fake would grant the refresh, so the failure can come only from the check of the endpoint,
  // before anything is sent. The token stays stored, since no provider refused it.
  auto http = std::make_shared<FakeHttp>(FakeHttp::Answer(reply(200, R"({"access_token":"x"})")));
  use(nullptr, http);
  auto r = run(ExternalIdpToken::load(store_, true));
  ASSERT_FALSE(r);
  EXPECT_TRUE(http->posts.empty());
  EXPECT_TRUE(keychain_->item(EXTERNAL_KEY));

  struct Case {
    const char* url;
    bool ok;
  };
  for (const auto& c :
       {Case{"https://idp.example/token", true}, Case{"http://127.0.0.1:8080/t", true},
        Case{"http://[::1]:9/t", true}, Case{"http://localhost:3000", true},
        Case{"http://idp.example/token", false}, Case{"ftp://idp.example", false},
        Case{"http://127.0.0.1.evil.example/", false}, Case{"http://localhost@evil.example/", false},
        Case{"not a url", false}, Case{"", false}}) {
    EXPECT_EQ(services::is_safe_endpoint(c.url), c.ok) << c.url;
  }
}

TEST_F(RefreshTest, TheResolverHandsOutTheFirstUsableKindWithItsExactExpiry) {
  // Nothing stored: the one error the resolver gives.
  auto none = run(bearer::resolve(store_));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No token");

  // Written as text so that the expiry can have an offset and nanoseconds. 03:04:05 at +02:00 is
  // 01:04:05 UTC, which gives the 32472234245 seconds expected below, with 123456789 nanoseconds
  // kept.
  keychain_->put(SOCIAL_KEY, R"({"access_token":"soc","expires_at":"2999-01-02T03:04:05.123456789+02:00",)"
                             R"("refresh_token":null,"provider":"google","profile_brn":null})");
  // Neither a broken external record nor a null personal-ID one may keep the resolver from handing
  // out the usable social token.
  keychain_->put(EXTERNAL_KEY, "{not json");
  keychain_->put(ARTISAN_KEY, "null");
  auto r = run(bearer::resolve(store_));
  ASSERT_TRUE(r) << r.error().display();
  const auto* token = r->data<BearerToken>();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->token(), "soc");
  const auto want = base::SystemTime::from_unix(32472234245, 123456789);
  // The expiry is held both by the identity and by the token inside it, and the two must agree to
  // the nanosecond.
  EXPECT_EQ(r->expiration(), want);
  EXPECT_EQ(token->expiration(), want);

  // A usable personal-ID token wins, and the later kinds are not read at all.
  keychain_->put(ARTISAN_KEY, artisan(3600, true).to_json().value());
  const size_t before = keychain_->calls();
  r = run(bearer::resolve(store_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data<BearerToken>()->token(), "old-access");
  // One keychain call is the read of the personal-ID token itself; looking at another kind would
  // raise the count.
  EXPECT_EQ(keychain_->calls(), before + 1);
  EXPECT_EQ(base::debug(bearer::UnifiedBearerResolver()), "UnifiedBearerResolver");
}

TEST_F(RefreshTest, AnExpiredProviderTokenIsRenewedBeforeItIsHandedOut) {
  // The expiry lies ten seconds in the past, so handing out the stored token as it is would give
  // the caller a dead one.
  keychain_->put(EXTERNAL_KEY, ExternalIdpToken{.access_token = Secret("old-ext"),
                                                .expires_at = in_secs(-10),
                                                .refresh_token = Secret("rt"),
                                                .issuer_url = "https://idp.example",
                                                .token_endpoint = "https://idp.example/token",
                                                .client_id = "cid"}
                                   .to_json()
                                   .value());
  auto http = std::make_shared<FakeHttp>(
      FakeHttp::Answer(reply(200, R"({"access_token":"new-ext","refresh_token":"rt2","expires_in":600})")));
  use(nullptr, http);
  auto r = run(bearer::resolve(store_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data<BearerToken>()->token(), "new-ext");
  EXPECT_TRUE(run(session::is_logged_in(store_)));
  EXPECT_EQ(http->posts.size(), 1u);  // the signed-in test found the renewed token stored
}

}  // namespace
}  // namespace yeb_auth::testing

namespace yeb_auth::testing {
namespace {

// Fixes the exact text of stored records, which must stay readable to whatever reads the same
// keychain items. Absent values are written as null instead of being left out, an empty scope list
// stays [] and is distinct from null, and times are in UTC with a Z: 1893456000 is
// 2030-01-01T00:00:00Z.
TEST(StoredForms, RecordsAreWrittenWithTheirKeysInOrder) {
  const auto at = DateTime::from_secs(1893456000);
  // The record is wrapped in parentheses because the macro would otherwise split its arguments at
  // the commas inside the braces.
  EXPECT_EQ(
      (ArtisanIdToken{.access_token = Secret("a"),
                      .expires_at = at,
                      .refresh_token = std::nullopt,
                      .region = "us-east-1",
                      .start_url = std::nullopt,
                      .oauth_flow = OAuthFlow::PKCE,
                      .scopes = std::vector<std::string>{}}
           .to_json()
           .value()),
      R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","refresh_token":null,"region":"us-east-1",)"
      R"("start_url":null,"oauth_flow":"PKCE","scopes":[]})");
  EXPECT_EQ(
      (SocialToken{.access_token = Secret("a"),
                   .expires_at = at,
                   .refresh_token = Secret("r"),
                   .provider = social::SocialProvider::Google,
                   .profile_brn = std::nullopt}
           .to_json()
           .value()),
      R"({"access_token":"a","expires_at":"2030-01-01T00:00:00Z","refresh_token":"r","provider":"google",)"
      R"("profile_brn":null})");
  // A result of 0 means that the text starts with this prefix. The comparison stops at the expiry,
  // which depends on the time of the run.
  EXPECT_EQ(registration(OAuthFlow::DeviceCode)
                .find(R"({"client_id":"client","client_secret":"client-secret",)"
                      R"("client_secret_expires_at":")"),
            0u);
}

}  // namespace
}  // namespace yeb_auth::testing
