#include "yeb_desktop/handlers/page_sign_in.h"

#include <utility>

#include "yeb_auth/external_idp.h"
#include "yeb_auth/portal.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/sign_in.h"
#include "yeb_auth/tokens.h"

namespace yeb_desktop::handlers::page_sign_in {

namespace {

namespace api = yeb_desktop_api::services;
namespace artisan_id = yeb_auth::artisan_id;
using api::AuthError;
using api::AuthResult;

AuthError page_error(const yeb_auth::error::Error& e) {
  return AuthError{e.display(), e.to_verbose_string()};
}

// A portal sign-in between its two steps; the listener it holds closes with it.
class PortalSignIn final : public api::PortalInit {
 public:
  explicit PortalSignIn(yeb_auth::portal::PortalInit init) : init_(std::move(init)) {}
  std::string url() const override { return init_ ? init_->auth_url : std::string(); }
  uint16_t port() const override { return init_ ? init_->port : 0; }
  std::optional<yeb_auth::portal::PortalInit> take() { return std::exchange(init_, std::nullopt); }

 private:
  std::optional<yeb_auth::portal::PortalInit> init_;
};

api::PortalOutcome outcome_of(yeb_auth::portal::PortalResult result) {
  using R = yeb_auth::portal::PortalResult;
  api::PortalOutcome out;
  auto sso = [&out](api::PortalOutcome::Kind kind, const yeb_auth::portal::SsoParams& p) {
    out.kind = kind;
    out.issuer_url = p.issuer_url;
    out.region = p.sso_region;
  };
  if (const auto* social = std::get_if<R::Social>(&result.value)) {
    out.kind = api::PortalOutcome::Kind::Social;
    out.provider = social->provider == yeb_auth::social::SocialProvider::Google ? api::SocialProvider::Google
                                                                                : api::SocialProvider::Github;
  } else if (const auto* a = std::get_if<R::ArtisanId>(&result.value)) {
    sso(api::PortalOutcome::Kind::ArtisanId, *a);
  } else if (const auto* w = std::get_if<R::KltWdh>(&result.value)) {
    sso(api::PortalOutcome::Kind::Wardhouse, *w);
  } else if (const auto* i = std::get_if<R::Internal>(&result.value)) {
    sso(api::PortalOutcome::Kind::Internal, *i);
  } else {
    auto& m = std::get<R::ExternalIdp>(result.value).metadata;
    out.kind = api::PortalOutcome::Kind::ExternalIdp;
    out.idp = api::ExternalIdpMetadata{std::move(m.issuer_url), std::move(m.client_id), std::move(m.scopes),
                                       std::move(m.login_hint), std::move(m.audience)};
  }
  return out;
}

class BrowserSignIn final : public api::PkceFlow {
 public:
  explicit BrowserSignIn(yeb_auth::pkce::PkceRegistration r)
      : registration_(std::move(r)), url_(registration_->url()) {}
  std::string url() const override { return url_; }

  // The sign-in library stores the registration and the token as the exchange succeeds.
  base::Task<AuthResult<api::IssuedToken>> wait_for_token() override {
    if (!registration_) co_return base::err(AuthError{"The sign-in has already finished", ""});
    auto registration = std::move(*registration_);
    registration_.reset();
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    auto finish = std::move(registration).finish(store);
    auto token = co_await std::move(finish);
    if (!token) co_return base::err(page_error(token.error()));
    auto record = token->to_json();
    if (!record) co_return base::err(page_error(record.error()));
    co_return api::IssuedToken{nlohmann::json::parse(*record)};
  }
  base::Task<AuthResult<void>> save(api::IssuedToken) override { co_return AuthResult<void>{}; }

 private:
  std::optional<yeb_auth::pkce::PkceRegistration> registration_;
  std::string url_;
};

class LibrarySignIn final : public api::SignIn {
 public:
  base::Task<AuthResult<std::optional<api::ArtisanToken>>> artisan_id_token() override {
    auto token = co_await artisan_id::artisan_id_token();
    if (!token) co_return base::err(page_error(token.error()));
    if (!*token) co_return std::optional<api::ArtisanToken>();
    const auto& t = **token;
    co_return api::ArtisanToken{
        .start_url = t.start_url,
        .region = t.region,
        .is_wardhouse = t.start_url && *t.start_url != artisan_id::DEFAULT_START_URL,
    };
  }

  base::Task<AuthResult<std::optional<api::SocialProvider>>> social_token() override {
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    auto token = co_await yeb_auth::social::SocialToken::load(store, false);
    if (!token) co_return base::err(page_error(token.error()));
    if (!*token) co_return std::optional<api::SocialProvider>();
    co_return (**token).provider == yeb_auth::social::SocialProvider::Google ? api::SocialProvider::Google
                                                                             : api::SocialProvider::Github;
  }

  base::Task<AuthResult<bool>> external_idp_token() override {
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    co_return co_await yeb_auth::external_idp::is_external_idp_logged_in(store);
  }

  base::Task<AuthResult<api::DeviceAuthorization>> start_device_authorization(
      std::optional<std::string> start_url, std::optional<std::string> region) override {
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    auto started = co_await artisan_id::start_device_authorization(store, start_url, region);
    if (!started) co_return base::err(page_error(started.error()));
    auto registration = started->registration.to_json();
    if (!registration) co_return base::err(page_error(registration.error()));
    co_return api::DeviceAuthorization{
        .authorization = std::move(started->authorization),
        .region = started->region,
        .start_url = started->start_url,
        .registration = nlohmann::json::parse(*registration),
    };
  }

  base::Task<api::PollOutcome> poll_create_token(const api::DeviceAuthorization& flow,
                                                 std::string region) override {
    api::PollOutcome out;
    auto registration = artisan_id::DeviceRegistration::from_json(flow.registration.dump());
    if (!registration) {
      out.kind = api::PollOutcome::Kind::Error;
      out.error = page_error(registration.error());
      co_return out;
    }
    auto polled = co_await artisan_id::poll_token(
        yeb_auth::services::stored_secret(flow.authorization.device_code).value_or(yeb_auth::Secret("")),
        flow.start_url, std::move(region), std::move(*registration));
    if (std::holds_alternative<artisan_id::Pending>(polled)) {
      out.kind = api::PollOutcome::Kind::Pending;
    } else if (auto* failed = std::get_if<artisan_id::Failed>(&polled)) {
      out.kind = api::PollOutcome::Kind::Error;
      out.error = page_error(failed->error);
    } else if (auto record = std::get<artisan_id::Complete>(polled).token.to_json(); !record) {
      out.kind = api::PollOutcome::Kind::Error;
      out.error = page_error(record.error());
    } else {
      out.kind = api::PollOutcome::Kind::Tokens;
      out.token.record = nlohmann::json::parse(*record);
    }
    co_return out;
  }

  base::Task<AuthResult<void>> save_device_token(api::IssuedToken token, const api::DeviceAuthorization&,
                                                 std::string) override {
    auto parsed = artisan_id::ArtisanIdToken::from_json(token.record.dump());
    if (!parsed) co_return base::err(page_error(parsed.error()));
    if (!*parsed) co_return base::err(AuthError{"No token", "No token"});
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    auto saved = co_await (**parsed).save(store);
    if (!saved) co_return base::err(page_error(saved.error()));
    co_return AuthResult<void>{};
  }

  std::string artisan_id_start_url() const override { return std::string(artisan_id::DEFAULT_START_URL); }

  base::Task<AuthResult<std::shared_ptr<api::PkceFlow>>> start_pkce(std::string start_url,
                                                                    std::string region) override {
    auto started = co_await yeb_auth::pkce::start_pkce_authorization(std::move(start_url), std::move(region));
    if (!started) co_return base::err(page_error(started.error()));
    co_return std::shared_ptr<api::PkceFlow>(std::make_shared<BrowserSignIn>(std::move(*started)));
  }

  base::Task<AuthResult<std::shared_ptr<api::PortalInit>>> init_unified_portal() override {
    auto init = co_await yeb_auth::portal::init_unified_portal();
    if (!init) co_return base::err(page_error(init.error()));
    co_return std::shared_ptr<api::PortalInit>(std::make_shared<PortalSignIn>(std::move(*init)));
  }

  base::Task<AuthResult<api::PortalOutcome>> finish_unified_portal(
      std::shared_ptr<api::PortalInit> init) override {
    auto* portal = dynamic_cast<PortalSignIn*>(init.get());
    auto taken = portal ? portal->take() : std::nullopt;
    if (!taken) co_return base::err(AuthError{"The sign-in has already finished", ""});
    auto finish = yeb_auth::portal::finish_unified_portal(std::move(*taken),
                                                          yeb_auth::secret_store::SecretStore::new_());
    auto result = co_await std::move(finish);
    if (!result) co_return base::err(page_error(result.error()));
    co_return outcome_of(std::move(*result));
  }

  base::Task<AuthResult<void>> start_external_idp_auth(api::ExternalIdpMetadata idp,
                                                       uint16_t skip_port) override {
    yeb_auth::external_idp::ExternalIdpMetadata m{std::move(idp.issuer_url), std::move(idp.client_id),
                                                  std::move(idp.scopes), std::move(idp.login_hint),
                                                  std::move(idp.audience)};
    auto signing_in = yeb_auth::external_idp::start_external_idp_auth(
        std::move(m), yeb_auth::secret_store::SecretStore::new_(),
        skip_port == 0 ? std::nullopt : std::optional<uint16_t>(skip_port));
    auto done = co_await std::move(signing_in);
    if (!done) co_return base::err(page_error(done.error()));
    co_return AuthResult<void>{};
  }
};

}  // namespace

std::shared_ptr<api::SignIn> sign_in() { return std::make_shared<LibrarySignIn>(); }

}  // namespace yeb_desktop::handlers::page_sign_in
