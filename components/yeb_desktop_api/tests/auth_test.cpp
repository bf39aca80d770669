// Sign-in and profile requests against fakes of the sign-in, service-client and telemetry services.
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "base/async/oneshot.h"
#include "base/async/timer.h"
#include "test_util.h"
#include "torvo_test_harness/glib_wait.h"
#include "yeb_desktop_api/page_requests.h"
#include "yeb_desktop_api_testing/fakes.h"

namespace {
using namespace yeb_desktop_api;
using namespace yeb_desktop_api::services;
using yeb_desktop_api::testing::FakeFlow;
using yeb_desktop_api::testing::FakeSignIn;
using yeb_desktop_api::testing::FakeTelemetry;
using yeb_desktop_api::testing::OkOpener;
using yeb_desktop_api::testing::RecordingEvents;
using yeb_desktop_api::testing::Runner;
namespace auth = yeb_desktop_api::page_requests::auth;

std::string text(RequestResult r) {
  auto m = reply_of(1, std::move(r));
  m.clear_id();
  return yeb_desktop_api::testing::reply_text(m);
}

class SignInRequests : public ::testing::Test {
 protected:
  Runner r;
  std::shared_ptr<FakeSignIn> sign_in = std::make_shared<FakeSignIn>();
  std::shared_ptr<FakeTelemetry> telemetry = std::make_shared<FakeTelemetry>();
  std::shared_ptr<OkOpener> opener = std::make_shared<OkOpener>();
  std::shared_ptr<kv::DashKVStore> store = std::make_shared<kv::DashKVStore>();
  std::shared_ptr<auth::PkceState> pkce = std::make_shared<auth::PkceState>();

  RequestContext ctx() {
    auto svc = std::make_shared<Services>();
    svc->sign_in = sign_in;
    svc->telemetry = telemetry;
    svc->opener = opener;
    RequestContext c;
    c.services = svc;
    c.kv = store;
    c.pkce = pkce;
    return c;
  }
};

TEST_F(SignInRequests, StatusPrefersSocialThenExternalThenPersonalAndNeverFails) {
  struct Case {
    AuthResult<std::optional<ArtisanToken>> artisan;
    AuthResult<std::optional<SocialProvider>> social;
    AuthResult<bool> idp;
    const char* want;
  } cases[] = {
      {std::optional<ArtisanToken>(), std::optional<SocialProvider>(), false, "auth_status_response { }"},
      {std::optional<ArtisanToken>(ArtisanToken{std::nullopt, "eu-west-1", false}),
       std::optional<SocialProvider>(), false,
       "auth_status_response { authed: true auth_kind: AUTH_KIND_ARTISAN_ID region: \"eu-west-1\" }"},
      {std::optional<ArtisanToken>(ArtisanToken{"https://org.test/start", "us-west-2", true}),
       std::optional<SocialProvider>(), false,
       "auth_status_response { authed: true auth_kind: AUTH_KIND_KEYHALL_WARDHOUSE start_url: "
       "\"https://org.test/start\" region: \"us-west-2\" }"},
      {std::optional<ArtisanToken>(ArtisanToken{"https://org.test/start", "us-west-2", true}),
       std::optional<SocialProvider>(SocialProvider::Github), true,
       "auth_status_response { authed: true auth_kind: AUTH_KIND_SOCIAL_GITHUB start_url: "
       "\"https://org.test/start\" region: \"us-west-2\" }"},
      {std::optional<ArtisanToken>(ArtisanToken{std::nullopt, "eu-west-1", false}),
       base::err(AuthError{"bad", ""}), true,
       "auth_status_response { authed: true auth_kind: AUTH_KIND_EXTERNAL_IDP region: \"eu-west-1\" }"},
      {base::err(AuthError{"x", ""}), base::err(AuthError{"x", ""}), base::err(AuthError{"x", ""}),
       "auth_status_response { }"},
  };
  for (const auto& c : cases) {
    sign_in->artisan = c.artisan;
    sign_in->social = c.social;
    sign_in->idp = c.idp;
    EXPECT_EQ(text(r.run(auth::status({}, ctx()))), c.want);
  }
}

TEST_F(SignInRequests, DeviceFlowStartsStoresAndPolls) {
  ::yeb::AuthArtisanIdStartDeviceAuthorizationRequest only_region;
  only_region.set_region("eu-west-1");
  EXPECT_EQ(text(r.run(auth::artisan_id_start_device_authorization(only_region, ctx()))),
            "error: start_url and region must both be specified or both be omitted");
  EXPECT_TRUE(sign_in->calls.empty());

  sign_in->device = base::err(AuthError{"service down", ""});
  EXPECT_EQ(text(r.run(auth::artisan_id_start_device_authorization({}, ctx()))),
            "error: Failed to init auth: service down");

  sign_in->device = yeb_desktop_api::testing::started_flow();
  auto started = r.run(auth::artisan_id_start_device_authorization({}, ctx()));
  ASSERT_FALSE(started.is_error());
  const auto& s = started.reply().auth_artisan_id_start_device_authorization_response();
  EXPECT_EQ(s.code(), "ABCD-EFGH");
  EXPECT_EQ(s.url(), "https://v.test?c=ABCD");
  EXPECT_EQ(s.expires_in(), 600);
  EXPECT_EQ(s.interval(), 5);
  ASSERT_EQ(s.auth_request_id().size(), 36u);
  EXPECT_TRUE(store->get_raw("[\"artisan-id-data\",\"" + s.auth_request_id() + "\"]").has_value());
  auto again = r.run(auth::artisan_id_start_device_authorization({}, ctx()));
  EXPECT_NE(again.reply().auth_artisan_id_start_device_authorization_response().auth_request_id(),
            s.auth_request_id());

  ::yeb::AuthArtisanIdPollCreateTokenRequest poll;
  poll.set_auth_request_id(s.auth_request_id());
  sign_in->poll.kind = PollOutcome::Kind::Pending;
  EXPECT_EQ(text(r.run(auth::artisan_id_poll_create_token(poll, ctx()))),
            "auth_artisan_id_poll_create_token_response { status: POLL_STATUS_PENDING }");
  sign_in->poll =
      PollOutcome{PollOutcome::Kind::Error, {}, AuthError{"slow down", "slow down: SlowDownException"}};
  EXPECT_EQ(text(r.run(auth::artisan_id_poll_create_token(poll, ctx()))),
            "auth_artisan_id_poll_create_token_response { status: POLL_STATUS_ERROR error: \"slow down\" "
            "error_verbose: \"slow down: SlowDownException\" }");
  sign_in->poll = PollOutcome{PollOutcome::Kind::Tokens, {}, {}};
  // A token that could not be saved is reported, and no sign-in is announced.
  sign_in->device_save = base::err(AuthError{"keychain locked", "keychain locked: denied"});
  EXPECT_EQ(
      text(r.run(auth::artisan_id_poll_create_token(poll, ctx()))),
      "auth_artisan_id_poll_create_token_response { status: POLL_STATUS_ERROR error: \"keychain locked\" "
      "error_verbose: \"keychain locked: denied\" }");
  EXPECT_TRUE(telemetry->sent.empty());
  sign_in->device_save = {};
  EXPECT_EQ(text(r.run(auth::artisan_id_poll_create_token(poll, ctx()))),
            "auth_artisan_id_poll_create_token_response { }");
  EXPECT_EQ(telemetry->sent, std::vector<std::string>{"logged_in"});
  EXPECT_EQ(sign_in->calls.back(), "save");
  EXPECT_EQ(sign_in->calls[sign_in->calls.size() - 2], "poll dev-code us-east-1");

  poll.set_auth_request_id("never-started");
  EXPECT_EQ(
      text(r.run(auth::artisan_id_poll_create_token(poll, ctx()))),
      "auth_artisan_id_poll_create_token_response { status: POLL_STATUS_ERROR error: \"No device "
      "authorization started with auth_request_id never-started\" error_verbose: \"No device authorization "
      "started with auth_request_id never-started\" }");
}

// Through the dispatcher a poll tells the native side only when the sign-in completed, so the
// menu-bar icon's menu follows a device-code sign-in too.
TEST_F(SignInRequests, ACompletedDevicePollIsAnnouncedOnce) {
  auto events = std::make_shared<RecordingEvents>();
  sign_in->device = yeb_desktop_api::testing::started_flow();
  ::yeb::ClientOriginatedMessage start;
  start.set_id(1);
  start.mutable_auth_artisan_id_start_device_authorization_request();
  auto started = r.run(api_request(events, ctx(), start));
  ASSERT_TRUE(started && started->has_auth_artisan_id_start_device_authorization_response());
  ::yeb::ClientOriginatedMessage poll;
  poll.set_id(2);
  poll.mutable_auth_artisan_id_poll_create_token_request()->set_auth_request_id(
      started->auth_artisan_id_start_device_authorization_response().auth_request_id());
  struct Case {
    PollOutcome outcome;
    std::optional<AuthError> save_error;
    int announced;
  };
  const Case cases[] = {
      {PollOutcome{PollOutcome::Kind::Pending, {}, {}}, std::nullopt, 0},
      {PollOutcome{PollOutcome::Kind::Error, {}, AuthError{"slow down", ""}}, std::nullopt, 0},
      {PollOutcome{PollOutcome::Kind::Tokens, {}, {}}, AuthError{"keychain locked", ""}, 0},
      {PollOutcome{PollOutcome::Kind::Tokens, {}, {}}, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome.kind));
    sign_in->poll = c.outcome;
    sign_in->device_save = c.save_error ? AuthResult<void>(base::err(*c.save_error)) : AuthResult<void>{};
    const int before = events->logged_in.load();
    ASSERT_TRUE(r.run(api_request(events, ctx(), poll)));
    EXPECT_EQ(events->logged_in.load() - before, c.announced);
  }
}

TEST_F(SignInRequests, PortalOutcomesErrorsAndOneCallbackEach) {
  auto events = std::make_shared<RecordingEvents>();
  auto portal = [&] {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(5);
    m.mutable_auth_start_unified_portal_request();
    auto got = r.run(api_request(events, ctx(), m));
    EXPECT_TRUE(got);
    got->clear_id();
    return yeb_desktop_api::testing::reply_text(*got);
  };
  PortalOutcome social;
  social.kind = PortalOutcome::Kind::Social;
  social.provider = SocialProvider::Github;
  sign_in->portal = social;
  EXPECT_EQ(portal(), "auth_start_unified_portal_response { kind: \"social\" provider: \"GitHub\" }");
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://portal.example.test/signin"});

  PortalOutcome wdh;
  wdh.kind = PortalOutcome::Kind::Wardhouse;
  wdh.issuer_url = "https://org.test/start";
  wdh.region = "eu-central-1";
  sign_in->portal = wdh;
  EXPECT_EQ(portal(),
            "auth_start_unified_portal_response { kind: \"kltwdh\" issuer_url: \"https://org.test/start\" "
            "wdh_region: \"eu-central-1\" }");

  PortalOutcome idp;
  idp.kind = PortalOutcome::Kind::ExternalIdp;
  idp.idp = ExternalIdpMetadata{"https://idp.test", "client", "openid", std::nullopt, "aud"};
  sign_in->portal = idp;
  EXPECT_EQ(portal(),
            "auth_start_unified_portal_response { kind: \"external_idp\" issuer_url: \"https://idp.test\" "
            "client_id: \"client\" scopes: \"openid\" audience: \"aud\" }");
  EXPECT_EQ(sign_in->idp_skip, uint16_t(3128));  // the provider's listener must take another port
  sign_in->idp_auth = base::err(AuthError{"discovery failed", ""});
  EXPECT_EQ(portal(), "error: External IdP auth failed: discovery failed");

  sign_in->portal = base::err(AuthError{"OAuth state mismatch: expected=a, actual=b", ""});
  EXPECT_EQ(portal(), "error: Unified auth portal failed: OAuth state mismatch: expected=a, actual=b");
  opener->refuse = true;
  EXPECT_EQ(portal(), "error: Failed to open browser: Failed to open URL");
  sign_in->portal_init_error =
      AuthError{"All callback ports are in use. Please close some applications and try again.", ""};
  EXPECT_EQ(portal(),
            "error: Failed to init unified auth portal: All callback ports are in use. Please close some "
            "applications and try again.");
  EXPECT_EQ(events->logged_in.load(), 7);
}

class Pkce : public SignInRequests {
 protected:
  std::string start(std::optional<std::string> issuer = std::nullopt,
                    std::optional<std::string> region = std::nullopt) {
    ::yeb::AuthStartPkceAuthorizationRequest q;
    if (issuer) q.set_issuer_url(*issuer);
    if (region) q.set_region(*region);
    auto got = r.run(auth::start_pkce_authorization(q, ctx()));
    if (got.is_error()) return "error: " + got.error().display();
    return got.reply().auth_start_pkce_authorization_response().auth_request_id();
  }
  std::string finish(const std::string& id, base::Duration limit = base::Duration::from_secs(60)) {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(9);
    m.mutable_auth_finish_pkce_authorization_request()->set_auth_request_id(id);
    auto got = r.run(api_request(events, ctx(), m, limit));
    if (!got) return "transport: " + got.error().display();
    got->clear_id();
    return yeb_desktop_api::testing::reply_text(*got);
  }
  // Runs a finish in the background; its reply lands in `out`.
  void finish_later(const std::string& id, std::shared_ptr<std::optional<std::string>> out) {
    base::spawn(r.rt(), [](Pkce* self, std::string rid, auto slot) -> base::Task<void> {
      ::yeb::ClientOriginatedMessage m;
      m.set_id(9);
      m.mutable_auth_finish_pkce_authorization_request()->set_auth_request_id(rid);
      auto got = co_await api_request(self->events, self->ctx(), m);
      std::string s = got ? (got->has_error() ? "error: " + got->error() : std::string("ok")) : "transport";
      std::lock_guard lk(self->mu);
      *slot = s;
    }(this, id, out));
  }
  bool wait_until(const std::function<bool()>& cond) {
    return torvo_test_harness::spin_context_until(nullptr, cond, std::chrono::seconds(20));
  }
  std::optional<std::string> read(const std::shared_ptr<std::optional<std::string>>& s) {
    std::lock_guard lk(mu);
    return *s;
  }
  std::mutex mu;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

TEST_F(Pkce, StartFinishAndTheChecksOfStart) {
  EXPECT_EQ(start(std::nullopt, "eu-west-1"),
            "error: start_url and region must both be specified or both be omitted");
  EXPECT_TRUE(sign_in->calls.empty());
  // Before any start there is no flow: an empty id is refused at once rather than waiting.
  EXPECT_EQ(finish(""), "error: Invalid request id");

  const std::string id = start();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(sign_in->calls.back(), "pkce https://start.example.test/start us-east-1");
  EXPECT_EQ(finish("made-up"), "error: Invalid request id");
  sign_in->flows[0]->complete(IssuedToken{});
  EXPECT_EQ(finish(id), "auth_finish_pkce_authorization_response { }");
  EXPECT_EQ(sign_in->flows[0]->saves.load(), 1);
  EXPECT_EQ(telemetry->sent, std::vector<std::string>{"logged_in"});
  EXPECT_EQ(events->logged_in.load(), 3);  // every finish, whatever its outcome

  sign_in->pkce_error = AuthError{"registration refused", ""};
  EXPECT_EQ(start("https://org.test/start", "eu-west-1"),
            "error: Unable to start PKCE authorization: registration refused");
}

TEST_F(Pkce, SaveFailureFailsTheFinish) {
  sign_in->flow_save = base::err(AuthError{"keychain locked", ""});
  const std::string id = start();
  sign_in->flows[0]->complete(IssuedToken{});
  EXPECT_EQ(finish(id), "error: Error occurred during authorization: keychain locked");
  EXPECT_TRUE(telemetry->sent.empty());
}

TEST_F(Pkce, ANewerStartReplacesTheCurrentFlowWithoutWaitingForIt) {
  const std::string a = start();
  auto waiting = std::make_shared<std::optional<std::string>>();
  finish_later(a, waiting);
  ASSERT_TRUE(wait_until([&] { return pkce->finishers_waiting() == 1; }));
  // Many starts in a row, with the earlier flows still pending: none may wait on another.
  std::string last;
  for (int i = 0; i < 20; ++i) last = start();
  ASSERT_TRUE(wait_until([&] { return read(waiting).has_value(); }));
  EXPECT_EQ(*read(waiting), "error: Registration was cancelled");
  EXPECT_EQ(finish(a), "error: Invalid request id");
  sign_in->flows.back()->complete(IssuedToken{});
  EXPECT_EQ(finish(last), "auth_finish_pkce_authorization_response { }");
  // An abandoned flow reports nothing, even if its browser comes back later.
  sign_in->flows[1]->complete(IssuedToken{});
  EXPECT_EQ(sign_in->flows[1]->saves.load(), 0);
}

TEST_F(Pkce, CancelEndsOnlyAFlowInProgress) {
  // A cancel with nothing in progress is not kept for the next flow.
  EXPECT_EQ(text(r.run(auth::cancel_pkce_authorization({}, ctx()))),
            "auth_cancel_pkce_authorization_response { }");
  const std::string a = start();
  auto waiting = std::make_shared<std::optional<std::string>>();
  finish_later(a, waiting);
  ASSERT_TRUE(wait_until([&] { return pkce->finishers_waiting() == 1; }));
  EXPECT_TRUE(!read(waiting).has_value());
  r.run(auth::cancel_pkce_authorization({}, ctx()));
  ASSERT_TRUE(wait_until([&] { return read(waiting).has_value(); }));
  EXPECT_EQ(*read(waiting), "error: Error occurred during authorization: OAuth error: cancelled");
  const std::string b = start();
  sign_in->flows.back()->complete(IssuedToken{});
  EXPECT_EQ(finish(b), "auth_finish_pkce_authorization_response { }");
}

TEST_F(Pkce, AFinishCutOffByTheLimitLeavesTheOutcomeForTheNextOne) {
  const std::string id = start();
  EXPECT_EQ(finish(id, base::Duration::from_millis(20)), "transport: timeout");
  sign_in->flows[0]->complete(base::err(AuthError{"Timeout waiting for authentication to complete", ""}));
  EXPECT_EQ(finish(id),
            "error: Error occurred during authorization: Timeout waiting for authentication to complete");
  // The outcome was taken: a second finish waits for a newer start.
  auto second = std::make_shared<std::optional<std::string>>();
  finish_later(id, second);
  ASSERT_TRUE(wait_until([&] { return pkce->finishers_waiting() == 1; }));
  start();
  ASSERT_TRUE(wait_until([&] { return read(second).has_value(); }));
  EXPECT_EQ(*read(second), "error: Registration was cancelled");
}

TEST_F(SignInRequests, ProfilesAndTelemetryRequests) {
  class FakeDriftquill final : public Driftquill {
   public:
    std::vector<std::string> asked;
    base::Task<std::vector<Profile>> list_profiles(std::vector<std::string> regions) override {
      for (auto& x : regions) asked.push_back(x);
      co_return std::vector<Profile>{{"brn:x:dq:us-east-1:1:profile/a", "A"}};
    }
    CustomizationsError failure{CustomizationsError::Stage::Listing, "ServiceError { code: \"Throttled\" }"};
    base::Task<base::Result<std::vector<Customization>, CustomizationsError>> list_customizations() override {
      co_return base::err(failure);
    }
  };
  auto dq = std::make_shared<FakeDriftquill>();
  auto c = ctx();
  auto svc = std::make_shared<Services>(*c.services);
  svc->driftquill = dq;
  c.services = svc;
  ::yeb::ListAvailableProfilesRequest all;
  EXPECT_EQ(
      text(r.run(page_requests::profile::list_available_profiles(all, c))),
      "list_available_profiles_response { profiles { brn: \"brn:x:dq:us-east-1:1:profile/a\" profile_name: "
      "\"A\" } }");
  EXPECT_EQ(dq->asked,
            (std::vector<std::string>{"us-east-1", "eu-central-1", "us-gov-east-1", "us-gov-west-1"}));
  EXPECT_EQ(text(r.run(page_requests::driftquill::list_customization({}, c))),
            "error: list_customizations failed: ServiceError { code: \"Throttled\" }");
  dq->failure = {CustomizationsError::Stage::Client, "Credentials { error: NotLoaded }"};
  EXPECT_EQ(text(r.run(page_requests::driftquill::list_customization({}, c))),
            "error: failed to create client: Credentials { error: NotLoaded }");

  ::yeb::SetProfileRequest none;
  EXPECT_EQ(text(r.run(page_requests::profile::set_profile(none, c))), "error: Profile was not provided.");
  EXPECT_EQ(telemetry->sent.back().substr(0, 22), "profile not-set failed");

  ::yeb::TelemetryTrackRequest track;
  track.set_event("autocomplete-insert");
  track.set_json_blob("{\"rootCommand\":\"cargo\",\"shell\":\"zsh\"}");
  EXPECT_EQ(text(r.run(page_requests::telemetry::handle_track_request(track, c))), "success: true");
  EXPECT_EQ(telemetry->sent.back(), "inserted cargo - zsh");
  track.set_json_blob("[1]");
  EXPECT_TRUE(text(r.run(page_requests::telemetry::handle_track_request(track, c)))
                  .starts_with("error: Failed to decode json blob: "));
  ::yeb::TelemetryTrackRequest empty;
  EXPECT_EQ(text(r.run(page_requests::telemetry::handle_track_request(empty, c))),
            "error: Empty track event");
  ::yeb::TelemetryPageRequest page;
  page.set_json_blob("{\"pathname\":\"/settings\"}");
  EXPECT_EQ(text(r.run(page_requests::telemetry::handle_page_request(page, c))), "success: true");
  EXPECT_EQ(telemetry->sent.back(), "page /settings");
}

}  // namespace
