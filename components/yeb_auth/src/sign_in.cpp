#include "yeb_auth/sign_in.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/async/mpsc.h"
#include "base/async/timer.h"
#include "base/log.h"
#include "klt_endpoint_lib/names.h"
#include "wire.h"
#include "yeb_auth/oauth_callback.h"
#include "yeb_auth/pkce.h"
#include "yeb_settings/settings.h"

namespace yeb_auth::scope {

std::vector<std::string> get_scopes() {
  const auto prefix = yeb_settings::settings::get_string_or(PREFIX_SETTING, DEFAULT_PREFIX);
  return {prefix + ":completions", prefix + ":analysis", prefix + ":conversations"};
}

bool is_scopes(const std::vector<std::string>& scopes) {
  auto want = get_scopes();
  if (scopes.size() != want.size()) return false;
  auto got = scopes;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  return got == want;
}

}  // namespace yeb_auth::scope

namespace yeb_auth::artisan_id {

using Error = error::Error;

namespace {

std::shared_ptr<const services::CreateTokenError> shared(services::CreateTokenError e) {
  return std::make_shared<const services::CreateTokenError>(std::move(e));
}

}  // namespace

error::Result<std::string> StartDeviceAuthorizationResponse::to_json() const {
  auto written = registration.to_json();
  if (!written) return base::err(std::move(written.error()));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  const auto& a = authorization;
  j["device_code"] = a.device_code ? a.device_code->expose_secret() : std::string();
  j["user_code"] = a.user_code.value_or("");
  j["verification_uri"] = a.verification_uri.value_or("");
  j["verification_uri_complete"] = a.verification_uri_complete.value_or("");
  j["expires_in"] = a.expires_in;
  j["interval"] = a.interval;
  j["region"] = region;
  j["start_url"] = start_url;
  j["registration"] = nlohmann::ordered_json::parse(*written);
  return j.dump();
}

error::Result<StartDeviceAuthorizationResponse> StartDeviceAuthorizationResponse::from_json(
    std::string_view text) {
  auto record =
      wire::parse_record(text, "StartDeviceAuthorizationResponse",
                         {"device_code", "user_code", "verification_uri", "verification_uri_complete",
                          "expires_in", "interval", "region", "start_url", "registration"});
  if (!record) return base::err(std::move(record.error()));
  if (!*record)
    return base::err(
        wire::json_error("invalid type: null, expected struct StartDeviceAuthorizationResponse"));
  const nlohmann::json& j = **record;
  StartDeviceAuthorizationResponse out;
  auto& a = out.authorization;
  std::optional<std::string>* answers[] = {nullptr, &a.user_code, &a.verification_uri,
                                           &a.verification_uri_complete};
  std::string* texts[] = {nullptr, nullptr, nullptr, nullptr, &out.region, &out.start_url};
  const char* text_fields[] = {"device_code", "user_code", "verification_uri", "verification_uri_complete",
                               "region",      "start_url"};
  for (size_t i = 0; i < std::size(text_fields); ++i) {
    auto it = j.find(text_fields[i]);
    if (it == j.end())
      return base::err(wire::json_error(std::string("missing field `") + text_fields[i] + "`"));
    if (!it->is_string()) {
      return base::err(
          wire::json_error(std::string("invalid type for `") + text_fields[i] + "`: expected a string"));
    }
    if (texts[i]) {
      *texts[i] = it->get<std::string>();
    } else if (i == 0) {
      a.device_code = base::SecretString(it->get<std::string>());
    } else {
      *answers[i] = it->get<std::string>();
    }
  }
  for (auto [field, target] : {std::pair<const char*, int32_t*>{"expires_in", &a.expires_in},
                               std::pair<const char*, int32_t*>{"interval", &a.interval}}) {
    auto it = j.find(field);
    if (it == j.end()) return base::err(wire::json_error(std::string("missing field `") + field + "`"));
    const bool fits =
        it->is_number_integer() &&
        (it->is_number_unsigned() ? it->get<uint64_t>() <= INT32_MAX
                                  : it->get<int64_t>() >= INT32_MIN && it->get<int64_t>() <= INT32_MAX);
    if (!fits) {
      return base::err(wire::json_error("invalid value for `" + std::string(field) + "`: " + it->dump() +
                                        ", expected i32"));
    }
    *target = static_cast<int32_t>(it->get<int64_t>());
  }
  auto reg = j.find("registration");
  if (reg == j.end()) return base::err(wire::json_error("missing field `registration`"));
  auto registration = DeviceRegistration::from_json(reg->dump());
  if (!registration) return base::err(std::move(registration.error()));
  out.registration = std::move(*registration);
  return out;
}

error::Result<std::shared_ptr<const services::OidcApi>> client(const std::string& region) {
  if (!services::is_region_name(region))
    return base::err(Error(Error::OAuthCustomError{"Invalid region: " + region}));
  auto make = services::installed().oidc;
  auto oidc = make ? make(region) : nullptr;
  if (!oidc) return base::err(Error(Error::OAuthCustomError{"no sign-in service client is available"}));
  return oidc;
}

base::Task<error::Result<DeviceRegistration>> init_device_code_registration(
    std::shared_ptr<const services::OidcApi> oidc, const SecretStore& store, std::string region) {
  auto load = DeviceRegistration::load_from_secret_store(store, region);
  auto loaded = co_await std::move(load);
  if (!loaded) {
    BASE_ERROR(TARGET, "Failed to read device registration from keychain",
               base::log::dbg("err", loaded.error()));
  } else if (*loaded && (**loaded).oauth_flow == OAuthFlow::DeviceCode) {
    if ((**loaded).scopes && scope::is_scopes(*(**loaded).scopes)) co_return std::move(**loaded);
    BASE_WARN(TARGET, "Invalid scopes in device registration, ignoring");
  }
  auto scopes = scope::get_scopes();
  services::RegisterClientInput request;
  request.client_name = CLIENT_NAME;
  request.client_type = CLIENT_TYPE;
  request.scopes = scopes;
  auto call = oidc->register_client(std::move(request));
  auto answer = co_await std::move(call);
  if (!answer) co_return base::err(Error(Error::SdkRegisterClient{shared(std::move(answer.error()))}));
  auto registration =
      DeviceRegistration::from_output(*answer, region, OAuthFlow::DeviceCode, std::move(scopes));
  auto save = registration.save(store);
  if (auto saved = co_await std::move(save); !saved) {
    BASE_ERROR(TARGET, "Failed to write device registration to keychain",
               base::log::dbg("err", saved.error()));
  }
  co_return registration;
}

base::Task<error::Result<StartDeviceAuthorizationResponse>> start_device_authorization(
    const SecretStore& store, std::optional<std::string> start_url, std::optional<std::string> region) {
  const std::string name = region.value_or(DEFAULT_REGION);
  auto oidc = client(name);
  if (!oidc) co_return base::err(std::move(oidc.error()));
  auto init = init_device_code_registration(*oidc, store, name);
  auto registration = co_await std::move(init);
  if (!registration) co_return base::err(std::move(registration.error()));
  const std::string url = start_url.value_or(std::string(DEFAULT_START_URL));
  services::StartDeviceAuthorizationInput request;
  request.client_id = registration->client_id;
  request.client_secret = services::wire_secret(registration->client_secret);
  request.start_url = url;
  auto call = (*oidc)->start_device_authorization(std::move(request));
  auto answer = co_await std::move(call);
  if (!answer)
    co_return base::err(Error(Error::SdkStartDeviceAuthorization{shared(std::move(answer.error()))}));
  co_return StartDeviceAuthorizationResponse{
      .authorization = std::move(*answer),
      .region = name,
      .start_url = url,
      .registration = std::move(*registration),
  };
}

base::Task<PollCreateToken> poll_token(Secret device_code, std::optional<std::string> start_url,
                                       std::optional<std::string> region, DeviceRegistration registration) {
  const std::string name = region.value_or(DEFAULT_REGION);
  auto oidc = client(name);
  if (!oidc) co_return Failed{std::move(oidc.error())};
  services::CreateTokenInput request;
  request.client_id = registration.client_id;
  request.client_secret = services::wire_secret(registration.client_secret);
  request.grant_type = DEVICE_CODE_GRANT;
  request.device_code = services::wire_secret(device_code);
  auto call = (*oidc)->create_token(std::move(request));
  auto answer = co_await std::move(call);
  if (!answer) {
    if (answer.error().kind() == services::CreateTokenError::Kind::Service &&
        answer.error().code() == "AuthorizationPendingException") {
      co_return Pending{};
    }
    Error e(Error::SdkCreateToken{shared(std::move(answer.error()))});
    BASE_ERROR(TARGET, "Failed to poll for artisan id token", base::log::dbg("err", e));
    co_return Failed{std::move(e)};
  }
  co_return Complete{
      ArtisanIdToken::from_output(*answer, name, start_url, OAuthFlow::DeviceCode, registration.scopes)};
}

base::Task<PollCreateToken> poll_create_token(const SecretStore& store, Secret device_code,
                                              std::optional<std::string> start_url,
                                              std::optional<std::string> region,
                                              DeviceRegistration registration) {
  auto poll =
      poll_token(std::move(device_code), std::move(start_url), std::move(region), std::move(registration));
  auto outcome = co_await std::move(poll);
  if (auto* done = std::get_if<Complete>(&outcome)) {
    auto save = done->token.save(store);
    if (auto saved = co_await std::move(save); !saved) {
      BASE_ERROR(TARGET, "Failed to store artisan id token", base::log::dbg("err", saved.error()));
    }
  }
  co_return outcome;
}

}  // namespace yeb_auth::artisan_id

namespace yeb_auth::pkce {

using Error = error::Error;
using artisan_id::ArtisanIdToken;
using artisan_id::DeviceRegistration;
using artisan_id::OAuthFlow;

std::string oidc_url(std::string_view region) {
  return "https://oidc." + std::string(region) + "." + std::string(klt_endpoint_lib::names::MAIN_DNS_SUFFIX);
}

base::Task<error::Result<PkceRegistration>> PkceRegistration::register_(
    std::shared_ptr<const services::OidcApi> oidc, std::string issuer_url, std::string region,
    base::Duration timeout) {
  auto bound = loopback::Listener::bind(co_await boost::asio::this_coro::executor, 0);
  if (!bound) co_return base::err(Error(std::move(bound.error())));
  PkceRegistration r;
  r.redirect_uri_ = "http://127.0.0.1:" + std::to_string(bound->port()) + "/oauth/callback";
  r.listener_ = std::move(*bound);
  r.code_verifier_ = generate_code_verifier();
  const auto challenge = generate_code_challenge(r.code_verifier_);
  r.state_ = random_state(10);
  services::RegisterClientInput request;
  request.client_name = artisan_id::CLIENT_NAME;
  request.client_type = artisan_id::CLIENT_TYPE;
  request.redirect_uris = {r.redirect_uri_};
  request.issuer_url = issuer_url;
  request.grant_types = {"authorization_code", "refresh_token"};
  request.scopes = scope::get_scopes();
  auto call = oidc->register_client(std::move(request));
  auto answer = co_await std::move(call);
  if (!answer) {
    co_return base::err(Error(Error::SdkRegisterClient{
        std::make_shared<const services::CreateTokenError>(std::move(answer.error()))}));
  }
  r.client_id_ = answer->client_id.value_or("");
  r.client_secret_ = services::stored_secret(answer->client_secret).value_or(Secret(""));
  r.client_secret_expires_at_ = answer->client_secret_expires_at;
  const PkceQueryParams query{
      .client_id = r.client_id_,
      .redirect_uri = r.redirect_uri_,
      .scopes =
          [] {
            std::string joined;
            for (const auto& s : scope::get_scopes()) joined += (joined.empty() ? "" : " ") + s;
            return joined;
          }(),
      .state = r.state_,
      .code_challenge = challenge,
      .code_challenge_method = "S256",
  };
  r.url_ = oidc_url(region) + "/authorize?" + query.as_query_params();
  r.oidc_ = std::move(oidc);
  r.issuer_url_ = std::move(issuer_url);
  r.region_ = std::move(region);
  r.timeout_ = timeout;
  co_return r;
}

base::Task<error::Result<ArtisanIdToken>> PkceRegistration::finish(const SecretStore& store) && {
  if (!listener_) co_return base::err(Error(Error::OAuthMissingCode{}));
  auto [tx, rx] = base::mpsc::channel<oauth_callback::CallbackResult>(1);
  const auto host = listener_->host();
  // The listener lives in this frame: whatever ends the wait closes it.
  loopback::Server server(
      std::move(*listener_),
      pkce_http_service(host,
                        std::make_shared<base::mpsc::Sender<oauth_callback::CallbackResult>>(std::move(tx))),
      MAX_CONNECTIONS, loopback::Limits{.log_target = TARGET});
  listener_.reset();
  auto got = co_await base::timeout(timeout_, rx.recv());
  if (!got) co_return base::err(Error(Error::OAuthTimeout{}));
  if (!*got) co_return base::err(Error(Error::OAuthMissingCode{}));
  auto& result = **got;
  if (auto* e = std::get_if<Error>(&result)) {
    co_await base::sleep(base::Duration::from_millis(200));
    co_return base::err(std::move(*e));
  }
  auto& pair = std::get<oauth_callback::CodeAndState>(result);
  if (pair.state != state_) {
    co_return base::err(
        Error(Error::OAuthStateMismatch{.actual = std::move(pair.state), .expected = state_}));
  }
  co_await base::sleep(base::Duration::from_millis(200));
  server.stop();
  services::CreateTokenInput request;
  request.client_id = client_id_;
  request.client_secret = services::wire_secret(client_secret_);
  request.grant_type = "authorization_code";
  request.code = base::SecretString(std::move(pair.code));
  request.redirect_uri = redirect_uri_;
  request.code_verifier = base::SecretString(code_verifier_);
  auto call = oidc_->create_token(std::move(request));
  auto answer = co_await std::move(call);
  if (!answer) {
    co_return base::err(Error(Error::SdkCreateToken{
        std::make_shared<const services::CreateTokenError>(std::move(answer.error()))}));
  }
  BASE_DEBUG(TARGET, "Received create_token response");
  services::RegisterClientOutput registered;
  registered.client_id = client_id_;
  registered.client_secret = services::wire_secret(client_secret_);
  registered.client_secret_expires_at = client_secret_expires_at_;
  auto registration =
      DeviceRegistration::from_output(registered, region_, OAuthFlow::PKCE, scope::get_scopes());
  auto save_registration = registration.save(store);
  if (auto saved = co_await std::move(save_registration); !saved) {
    BASE_ERROR(TARGET, "Failed to store pkce registration to secret store",
               base::log::dbg("err", saved.error()));
  }
  auto token =
      ArtisanIdToken::from_output(*answer, region_, issuer_url_, OAuthFlow::PKCE, scope::get_scopes());
  auto save_token = token.save(store);
  if (auto saved = co_await std::move(save_token); !saved) {
    BASE_ERROR(TARGET, "Failed to store artisan id token", base::log::dbg("err", saved.error()));
  }
  co_return std::move(token);
}

base::Task<error::Result<PkceRegistration>> start_pkce_authorization(std::optional<std::string> start_url,
                                                                     std::optional<std::string> region) {
  const std::string name = region.value_or(artisan_id::DEFAULT_REGION);
  auto oidc = artisan_id::client(name);
  if (!oidc) co_return base::err(std::move(oidc.error()));
  auto reg = PkceRegistration::register_(
      std::move(*oidc), start_url.value_or(std::string(artisan_id::DEFAULT_START_URL)), name);
  co_return co_await std::move(reg);
}

}  // namespace yeb_auth::pkce
