/*
 * Stands in for the sign-in, telemetry and URL-opening services with answers held in public
 * members. A test sets those members, runs a handler, then reads what the fakes recorded: calls,
 * flows, sent or opened. Most answers are returned at once, but a FakeFlow handed out by
 * start_pkce stays pending until the test calls complete on it. The answers are copied on return,
 * so a repeated call gets the same one until the test changes it.
 */
#pragma once
// Fakes of the services the sign-in and telemetry requests call: the page-interface tests and the
// window tests drive the real handlers against them.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/oneshot.h"
#include "yeb_desktop_api/services.h"

namespace yeb_desktop_api::testing {

using services::ArtisanToken;
using services::AuthError;
using services::AuthResult;
using services::DeviceAuthorization;
using services::ExternalIdpMetadata;
using services::IssuedToken;
using services::Opener;
using services::PkceFlow;
using services::PollOutcome;
using services::PortalInit;
using services::PortalOutcome;
using services::ProfileSwitchIntent;
using services::SignIn;
using services::SocialProvider;
using services::Telemetry;
using services::TelemetryResult;

// A browser flow the test completes by hand; it otherwise waits until it is abandoned.
// A started device-code flow with every answer member set, and a registration.
inline DeviceAuthorization started_flow() {
  // The device code set here is what poll_create_token later writes to the call log, so a test
  // using this flow sees "poll dev-code" followed by the region.
  DeviceAuthorization d;
  d.authorization.device_code = base::SecretString("dev-code");
  d.authorization.user_code = "ABCD-EFGH";
  d.authorization.verification_uri = "https://v.test";
  d.authorization.verification_uri_complete = "https://v.test?c=ABCD";
  d.authorization.expires_in = 600;
  d.authorization.interval = 5;
  d.registration = {{"client_id", "c"}};
  return d;
}

class FakeFlow final : public PkceFlow {
 public:
  explicit FakeFlow(std::string url, AuthResult<void> save_result = {})
      : url_(std::move(url)), save_(save_result) {
    // Both ends of the channel live in the flow: complete() sends through tx_ and wait_for_token()
    // receives through rx_. They are optionals because they are filled in here, after the other
    // members.
    auto [tx, rx] = base::oneshot::channel<AuthResult<IssuedToken>>();
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  std::string url() const override { return url_; }
  base::Task<AuthResult<IssuedToken>> wait_for_token() override {
    auto got = co_await rx_->recv();
    // An empty receive means that the sender went away without sending, which is reported as an
    // ordinary sign-in error.
    if (!got) co_return base::err(AuthError{"channel closed", ""});
    co_return std::move(*got);
  }
  base::Task<AuthResult<void>> save(IssuedToken) override {
    // Counted before the answer is given, so a save set up to fail is counted as well.
    ++saves;
    co_return save_;
  }
  // Call it once per flow: the exchange moves the sender out and leaves tx_ empty. The sender is
  // destroyed at the end of the statement, and the result of the send is ignored.
  void complete(AuthResult<IssuedToken> r) { (void)std::exchange(tx_, std::nullopt)->send(std::move(r)); }
  std::atomic<int> saves{0};

 private:
  std::string url_;
  AuthResult<void> save_;
  std::optional<base::oneshot::Sender<AuthResult<IssuedToken>>> tx_;
  std::optional<base::oneshot::Receiver<AuthResult<IssuedToken>>> rx_;
};

class FakeSignIn final : public SignIn {
 public:
  // By default the lookups succeed and find nothing: an empty optional is "no token", which
  // differs from an error.
  AuthResult<std::optional<ArtisanToken>> artisan = std::optional<ArtisanToken>();
  AuthResult<std::optional<SocialProvider>> social = std::optional<SocialProvider>();
  AuthResult<bool> idp = false;
  // Starts as an error, so a test that reaches the device flow without setting an answer gets
  // "unset" and not a made-up success.
  AuthResult<DeviceAuthorization> device = base::err(AuthError{"unset", ""});
  PollOutcome poll;
  AuthResult<void> device_save;
  // One text per recorded call, in call order. The token lookups and the portal methods leave no
  // entry here.
  std::vector<std::string> calls;
  // Shared with the caller of start_pkce, so the test can complete a flow or read its save count
  // while the handler holds it.
  std::vector<std::shared_ptr<FakeFlow>> flows;
  AuthResult<void> flow_save;
  std::optional<AuthError> pkce_error;
  AuthResult<PortalOutcome> portal = base::err(AuthError{"unset", ""});
  std::optional<AuthError> portal_init_error;
  AuthResult<void> idp_auth;
  std::optional<uint16_t> idp_skip;

  base::Task<AuthResult<std::optional<ArtisanToken>>> artisan_id_token() override { co_return artisan; }
  base::Task<AuthResult<std::optional<SocialProvider>>> social_token() override { co_return social; }
  base::Task<AuthResult<bool>> external_idp_token() override { co_return idp; }
  base::Task<AuthResult<DeviceAuthorization>> start_device_authorization(
      std::optional<std::string> s, std::optional<std::string> r) override {
    // A missing argument is logged as "-", so a call with neither gives "start - -".
    calls.push_back("start " + s.value_or("-") + " " + r.value_or("-"));
    co_return device;
  }
  base::Task<PollOutcome> poll_create_token(const DeviceAuthorization& flow, std::string region) override {
    // The secret is exposed so that a test can check which flow was polled; a flow without a
    // device code leaves that place empty.
    calls.push_back("poll " + flow.authorization.device_code.value_or(base::SecretString()).expose_secret() +
                    " " + region);
    co_return poll;
  }
  base::Task<AuthResult<void>> save_device_token(IssuedToken, const DeviceAuthorization&,
                                                 std::string) override {
    calls.push_back("save");
    co_return device_save;
  }
  std::string artisan_id_start_url() const override { return "https://start.example.test/start"; }
  base::Task<AuthResult<std::shared_ptr<PkceFlow>>> start_pkce(std::string start_url,
                                                               std::string region) override {
    // Logged before the error check, so a refused start still shows in calls although it adds
    // nothing to flows.
    calls.push_back("pkce " + start_url + " " + region);
    if (pkce_error) co_return base::err(*pkce_error);
    // The number is the count of flows before this one is added: the first URL ends in n=0, the
    // second in n=1. That keeps the URLs of successive flows distinct.
    auto f = std::make_shared<FakeFlow>(
        "https://oidc.example.test/authorize?n=" + std::to_string(flows.size()), flow_save);
    flows.push_back(f);
    co_return std::shared_ptr<PkceFlow>(f);
  }
  class Init final : public PortalInit {
   public:
    std::string url() const override { return "https://portal.example.test/signin"; }
    uint16_t port() const override { return 3128; }
  };
  base::Task<AuthResult<std::shared_ptr<PortalInit>>> init_unified_portal() override {
    if (portal_init_error) co_return base::err(*portal_init_error);
    co_return std::shared_ptr<PortalInit>(std::make_shared<Init>());
  }
  base::Task<AuthResult<PortalOutcome>> finish_unified_portal(std::shared_ptr<PortalInit>) override {
    co_return portal;
  }
  base::Task<AuthResult<void>> start_external_idp_auth(ExternalIdpMetadata, uint16_t skip) override {
    // Kept even when idp_auth is an error, so a test can check the port that was passed in either
    // case.
    idp_skip = skip;
    co_return idp_auth;
  }
};

// Turns each event into one line of text in sent. The mutex lets events come from several threads;
// a test that reads sent while events may still arrive must hold mu too.
class FakeTelemetry final : public Telemetry {
 public:
  std::mutex mu;
  std::vector<std::string> sent;
  void add(std::string s) {
    std::lock_guard lk(mu);
    sent.push_back(std::move(s));
  }
  base::Task<void> send_user_logged_in() override {
    add("logged_in");
    co_return;
  }
  base::Task<void> send_completion_inserted(std::string c, std::optional<std::string> t,
                                            std::optional<std::string> s) override {
    // Absent values become "-": an insertion of "git" with neither option gives "inserted git -
    // -".
    add("inserted " + c + " " + t.value_or("-") + " " + s.value_or("-"));
    co_return;
  }
  base::Task<void> send_dashboard_page_viewed(std::string route) override {
    add("page " + route);
    co_return;
  }
  base::Task<void> send_did_select_profile(ProfileSwitchIntent, std::string region, TelemetryResult result,
                                           std::optional<std::string> sso, std::optional<int64_t>) override {
    // Success in region "r1" without an SSO value reads "profile r1 ok -". Every result other than
    // Succeeded is written as "failed", and the intent and the final number are left out.
    add("profile " + region + (result == TelemetryResult::Succeeded ? " ok " : " failed ") +
        sso.value_or("-"));
    co_return;
  }
};

// Records the URLs it was asked to open and launches nothing. With refuse set it returns an error
// and records nothing, so opened holds just the accepted URLs.
class OkOpener final : public Opener {
 public:
  bool refuse = false;
  std::vector<std::string> opened;
  base::Result<void, std::string> open_url(const std::string& url) override {
    if (refuse) return base::err(std::string("Failed to open URL"));
    opened.push_back(url);
    return {};
  }
};

}  // namespace yeb_desktop_api::testing
