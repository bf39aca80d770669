// g++ 12 misreads the frame allocation of these many-branched coroutines as a mismatched delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "yeb_auth/tokens.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>

#include "base/log.h"
#include "base/text_encoding.h"
#include "base/utf8.h"
#include "klt_tamber_types/date_time/format.h"
#include "single_flight.h"
#include "wire.h"
#include "yeb_settings/settings.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_auth {

namespace {

using error::Error;
using nlohmann::json;
// Records are written with their keys in a fixed order.
using ordered = nlohmann::ordered_json;
namespace rfc3339 = klt_tamber_types::date_time::format::rfc3339;

using wire::json_error;

DateTime now_utc() { return DateTime::from_system_time(base::SystemTime::now()); }

using wire::parse_record;

error::Result<std::string> required_text(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end()) return base::err(json_error(std::string("missing field `") + field + "`"));
  if (!it->is_string())
    return base::err(json_error(std::string("invalid type for `") + field + "`: expected a string"));
  return it->get<std::string>();
}

error::Result<std::optional<std::string>> optional_text(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return base::err(json_error(std::string("invalid type for `") + field + "`: expected a string"));
  return std::optional<std::string>(it->get<std::string>());
}

error::Result<DateTime> required_time(const json& j, const char* field) {
  auto text = required_text(j, field);
  if (!text) return base::err(std::move(text.error()));
  auto t = rfc3339::parse(*text, true);
  if (!t)
    return base::err(
        json_error(std::string("invalid date-time for `") + field + "`: " + t.error().display()));
  return *t;
}

std::optional<Secret> secret_of(std::optional<std::string> s) {
  if (!s) return std::nullopt;
  return Secret(std::move(*s));
}

ordered text_or_null(const std::optional<std::string>& s) { return s ? ordered(*s) : ordered(nullptr); }
ordered secret_or_null(const std::optional<Secret>& s) { return s ? ordered(s->expose()) : ordered(nullptr); }
std::string time_text(const DateTime& t) {
  auto text = rfc3339::format(t);
  return text ? *text : std::string();
}

#define YEB_AUTH_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return base::err(std::move(var.error()))

// The stored text of `key`, none when nothing is stored.
base::Task<error::Result<std::optional<std::string>>> read_text(const SecretStore& store, std::string key) {
  auto read = store.get(std::move(key));
  auto got = co_await std::move(read);
  if (!got) co_return base::err(std::move(got.error()));
  if (!*got) co_return std::optional<std::string>();
  co_return std::optional<std::string>((*got)->expose());
}

// Deletes the sign-in token `key` only while it still holds `text`: a token that another refresh has
// meanwhile stored must not go with the one that was refused.
base::Task<error::Result<void>> delete_if_unchanged(const SecretStore& store, std::string key,
                                                    std::string text) {
  auto read = read_text(store, key);
  auto now = co_await std::move(read);
  if (!now) co_return base::err(std::move(now.error()));
  if (!*now || **now != text) co_return error::Result<void>{};
  auto removal = store.delete_(std::move(key));
  auto removed = co_await std::move(removal);
  if (removed) yeb_telemetry_core::on_auth_change();
  co_return removed;
}

// What a refresh finds under the key's lock: the stored text now, and its token. `fresh` when
// another refresh replaced the loaded text meanwhile with a token that is still good.
template <class T>
struct Recheck {
  std::optional<std::string> text;
  std::optional<T> token;
  bool fresh = false;
};

template <class T>
base::Task<error::Result<Recheck<T>>> recheck(const SecretStore& store, std::string key, std::string loaded) {
  auto read = read_text(store, std::move(key));
  auto now = co_await std::move(read);
  if (!now) co_return base::err(std::move(now.error()));
  Recheck<T> r;
  r.text = std::move(*now);
  if (!r.text) co_return r;
  auto token = T::from_json(*r.text);
  if (!token) co_return base::err(std::move(token.error()));
  r.token = std::move(*token);
  r.fresh = *r.text != loaded && r.token && !r.token->is_expired();
  co_return r;
}

template <class T>
using Loaded = error::Result<std::optional<T>>;

// The refresh `work` of `key`, shielded and one at a time (single_flight.h).
template <class T>
base::Task<Loaded<T>> refresh_once(std::string_view key, std::function<base::Task<Loaded<T>>()> work) {
  auto task = single_flight::run<Loaded<T>>(
      std::string(key), std::move(work), base::err(Error(Error::OAuthCustomError{"token refresh was lost"})));
  co_return co_await std::move(task);
}

// The optional text of `field` as a date-time.
error::Result<std::optional<DateTime>> optional_time(const json& j, const char* field) {
  auto text = optional_text(j, field);
  if (!text) return base::err(std::move(text.error()));
  if (!*text) return std::optional<DateTime>();
  auto t = rfc3339::parse(**text, true);
  if (!t)
    return base::err(
        json_error(std::string("invalid date-time for `") + field + "`: " + t.error().display()));
  return std::optional<DateTime>(*t);
}

error::Result<artisan_id::OAuthFlow> flow_of(const json& j) {
  // The variant may also come as an object naming it, with null as its value.
  if (auto it = j.find("oauth_flow");
      it != j.end() && it->is_object() && it->size() == 1 && it->begin().value().is_null()) {
    return flow_of(json{{"oauth_flow", it->begin().key()}});
  }
  auto text = required_text(j, "oauth_flow");
  if (!text) return base::err(std::move(text.error()));
  if (*text == "DeviceCode") return artisan_id::OAuthFlow::DeviceCode;
  if (*text == "PKCE" || *text == "Pkce") return artisan_id::OAuthFlow::PKCE;
  return base::err(json_error("unknown variant `" + *text + "`, expected `DeviceCode` or `PKCE`"));
}

error::Result<std::optional<std::vector<std::string>>> scopes_of(const json& j) {
  std::optional<std::vector<std::string>> scope_list;
  if (auto it = j.find("scopes"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::err(json_error("invalid type for `scopes`: expected a sequence"));
    scope_list.emplace();
    for (const auto& s : *it) {
      if (!s.is_string()) return base::err(json_error("invalid type in `scopes`: expected a string"));
      scope_list->push_back(s.get<std::string>());
    }
  }
  return scope_list;
}

base::Task<error::Result<void>> store_text(const SecretStore& store, std::string_view key, std::string text) {
  auto write = store.set(std::string(key), std::move(text));
  co_return co_await std::move(write);
}

base::Task<error::Result<void>> remove_key(const SecretStore& store, std::string_view key) {
  auto removal = store.delete_(std::string(key));
  co_return co_await std::move(removal);
}

// A sign-in token written or removed: the telemetry region decision must be made again.
base::Task<error::Result<void>> save_token(const SecretStore& store, std::string_view key, std::string text) {
  auto write = store_text(store, key, std::move(text));
  auto saved = co_await std::move(write);
  if (saved) yeb_telemetry_core::on_auth_change();
  co_return saved;
}

base::Task<error::Result<void>> remove_token(const SecretStore& store, std::string_view key) {
  auto removal = remove_key(store, key);
  auto removed = co_await std::move(removal);
  if (removed) yeb_telemetry_core::on_auth_change();
  co_return removed;
}

bool is_2xx(uint16_t status) { return status >= 200 && status <= 299; }
bool is_4xx(uint16_t status) { return status >= 400 && status <= 499; }

}  // namespace

bool expires_within_margin(const DateTime& expires_at, const DateTime& now) {
  const auto limit = DateTime::from_parts(now.secs() + EXPIRY_MARGIN_SECS, now.subsec_nanos());
  return expires_at < limit;
}

namespace artisan_id {

std::string_view to_text(OAuthFlow flow) { return flow == OAuthFlow::PKCE ? "PKCE" : "DeviceCode"; }

error::Result<std::optional<ArtisanIdToken>> ArtisanIdToken::from_json(std::string_view text) {
  YEB_AUTH_TRY(record, parse_record(text, "ArtisanIdToken",
                                    {"access_token", "expires_at", "refresh_token", "region", "start_url",
                                     "oauth_flow", "scopes"},
                                    true));
  if (!*record) return std::optional<ArtisanIdToken>();
  const json& j = **record;
  YEB_AUTH_TRY(access, required_text(j, "access_token"));
  YEB_AUTH_TRY(expires, required_time(j, "expires_at"));
  YEB_AUTH_TRY(refresh, optional_text(j, "refresh_token"));
  YEB_AUTH_TRY(region_text, optional_text(j, "region"));
  YEB_AUTH_TRY(start, optional_text(j, "start_url"));
  YEB_AUTH_TRY(flow, flow_of(j));
  YEB_AUTH_TRY(scope_list, scopes_of(j));
  return std::optional<ArtisanIdToken>(ArtisanIdToken{
      .access_token = Secret(std::move(*access)),
      .expires_at = *expires,
      .refresh_token = secret_of(std::move(*refresh)),
      .region = std::move(*region_text),
      .start_url = std::move(*start),
      .oauth_flow = *flow,
      .scopes = std::move(*scope_list),
  });
}

std::string ArtisanIdToken::to_json() const {
  ordered j = ordered::object();
  j["access_token"] = access_token.expose();
  j["expires_at"] = time_text(expires_at);
  j["refresh_token"] = secret_or_null(refresh_token);
  j["region"] = text_or_null(region);
  j["start_url"] = text_or_null(start_url);
  j["oauth_flow"] = std::string(to_text(oauth_flow));
  j["scopes"] = scopes ? ordered(*scopes) : ordered(nullptr);
  return j.dump();
}

bool ArtisanIdToken::is_expired() const { return is_expired(now_utc()); }

void ArtisanIdToken::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ArtisanIdToken")
      .field("access_token", access_token)
      .field("expires_at", time_text(expires_at))
      .field("refresh_token", refresh_token)
      .field("region", region)
      .field("start_url", start_url)
      .field("oauth_flow", std::string(to_text(oauth_flow)))
      .field("scopes", scopes)
      .finish();
}

error::Result<ArtisanIdToken> ArtisanIdToken::from_output(const services::CreateTokenOutput& output,
                                                          std::string region,
                                                          std::optional<std::string> start_url,
                                                          OAuthFlow flow,
                                                          std::optional<std::vector<std::string>> scopes) {
  // An empty token would count as a sign-in that every service call then refuses.
  if (!output.access_token) return base::err(json_error("missing field `accessToken`"));
  return ArtisanIdToken{
      .access_token = *output.access_token,
      .expires_at = wire::after(now_utc(), output.expires_in),
      .refresh_token = output.refresh_token,
      .region = std::move(region),
      .start_url = std::move(start_url),
      .oauth_flow = flow,
      .scopes = std::move(scopes),
  };
}

base::Task<error::Result<void>> ArtisanIdToken::save(const SecretStore& store) const {
  return save_token(store, TOKEN_KEY, to_json());
}

base::Task<error::Result<void>> ArtisanIdToken::delete_(const SecretStore& store) {
  return remove_token(store, TOKEN_KEY);
}

namespace {

bool refused_for_good(const services::CreateTokenError& e) {
  if (e.kind() != services::CreateTokenError::Kind::Service) return false;
  const auto& c = e.code();
  return c == "InvalidGrantException" || c == "ExpiredTokenException" || c == "InvalidClientException" ||
         c == "UnauthorizedClientException";
}

base::Task<void> report_refresh(const ArtisanIdToken& token, std::string request_id,
                                yeb_telemetry_core::TelemetryResult result,
                                std::optional<std::string> reason) {
  auto event = yeb_telemetry_core::Event::new_(yeb_telemetry_core::events::RefreshCredentials{
      .request_id = std::move(request_id),
      .result = result,
      .reason = std::move(reason),
      .oauth_flow = std::string(to_text(token.oauth_flow)),
  });
  event.credential_start_url = token.start_url.value_or(std::string(DEFAULT_START_URL));
  auto send = yeb_telemetry_core::send_event(std::move(event));
  (void)co_await std::move(send);
}

// The refresh of `token`, loaded as `text`, through the region's OIDC client.
base::Task<Loaded<ArtisanIdToken>> refresh(ArtisanIdToken token, std::string text,
                                           std::shared_ptr<const services::OidcApi> oidc, SecretStore store,
                                           std::string region) {
  if (!token.refresh_token) {
    BASE_WARN(TARGET, "no refresh token was found");
    auto removal = delete_if_unchanged(store, std::string(TOKEN_KEY), std::move(text));
    if (auto r = co_await std::move(removal); !r) {
      BASE_ERROR(TARGET, "Failed to delete artisan id token", base::log::dbg("err", r.error()));
    }
    co_return std::optional<ArtisanIdToken>();
  }
  // A token that gained a refresh token meanwhile waits for the next load.
  if (!oidc) co_return std::optional<ArtisanIdToken>();
  BASE_TRACE(TARGET, "loading device registration from secret store");
  auto lookup = DeviceRegistration::load_from_secret_store(store, region);
  auto registration = co_await std::move(lookup);
  if (!registration) co_return base::err(std::move(registration.error()));
  if (!*registration) {
    BASE_WARN(TARGET, "Unable to refresh token: No registered client was found");
    co_return std::optional<ArtisanIdToken>();
  }
  const auto& reg = **registration;
  if (reg.oauth_flow != token.oauth_flow) {
    BASE_WARN(TARGET,
              "Unable to refresh token: Stored client registration has oauth flow: " +
                  std::string(to_text(reg.oauth_flow)) +
                  " but current access token has oauth flow: " + std::string(to_text(token.oauth_flow)));
    co_return std::optional<ArtisanIdToken>();
  }
  BASE_DEBUG(TARGET, "Refreshing access token");
  services::CreateTokenRequest request;
  request.client_id = reg.client_id;
  request.client_secret = reg.client_secret;
  request.refresh_token = token.refresh_token;
  request.grant_type = "refresh_token";
  auto call = oidc->create_token(std::move(request));
  auto answer = co_await std::move(call);
  if (answer) {
    auto fresh =
        ArtisanIdToken::from_output(*answer, region, token.start_url, token.oauth_flow, token.scopes);
    if (!fresh) {
      // Nothing usable came back: kept like any other failed call that the service did not refuse.
      auto failure = std::make_shared<const services::CreateTokenError>(
          services::CreateTokenError::Kind::Response, "", "the CreateToken answer carried no access token",
          "the CreateToken answer carried no access token", answer->request_id);
      BASE_ERROR(TARGET, "Failed to refresh artisan id access token: " + failure->context());
      co_return base::err(Error(Error::SdkCreateToken{std::move(failure)}));
    }
    BASE_DEBUG(TARGET, "Refreshed access token, new token: " + base::debug(*fresh));
    auto saving = fresh->save(store);
    if (auto saved = co_await std::move(saving); !saved) {
      BASE_ERROR(TARGET, "Failed to store artisan id access token", base::log::dbg("err", saved.error()));
    }
    auto report = report_refresh(token, answer->request_id.value_or(""),
                                 yeb_telemetry_core::TelemetryResult::Succeeded, std::nullopt);
    co_await std::move(report);
    co_return std::optional<ArtisanIdToken>(std::move(*fresh));
  }
  auto failure = std::make_shared<const services::CreateTokenError>(std::move(answer.error()));
  BASE_ERROR(TARGET, "Failed to refresh artisan id access token: " + failure->context());
  if (failure->kind() == services::CreateTokenError::Kind::Service) {
    auto report = report_refresh(token, failure->request_id().value_or(""),
                                 yeb_telemetry_core::TelemetryResult::Failed, failure->context());
    co_await std::move(report);
    // Only a refusal for good signs the user out; an outage or a slow-down keeps the token.
    if (refused_for_good(*failure)) {
      auto removal = delete_if_unchanged(store, std::string(TOKEN_KEY), std::move(text));
      if (auto r = co_await std::move(removal); !r) {
        BASE_ERROR(TARGET, "Failed to delete artisan id token", base::log::dbg("err", r.error()));
      }
    }
  }
  co_return base::err(Error(Error::SdkCreateToken{std::move(failure)}));
}

base::Task<Loaded<ArtisanIdToken>> refresh_locked(SecretStore store, std::string loaded,
                                                  std::shared_ptr<const services::OidcApi> oidc,
                                                  std::string region) {
  auto again = recheck<ArtisanIdToken>(store, std::string(TOKEN_KEY), loaded);
  auto now = co_await std::move(again);
  if (!now) co_return base::err(std::move(now.error()));
  if (!now->token) co_return std::optional<ArtisanIdToken>();
  if (now->fresh) co_return std::move(now->token);
  auto run = refresh(std::move(*now->token), std::move(*now->text), std::move(oidc), std::move(store),
                     std::move(region));
  co_return co_await std::move(run);
}

}  // namespace

base::Task<error::Result<std::optional<ArtisanIdToken>>> ArtisanIdToken::load(const SecretStore& store,
                                                                              bool force_refresh) {
  BASE_TRACE(TARGET, "loading artisan id token from the secret store");
  auto read = read_text(store, std::string(TOKEN_KEY));
  auto stored = co_await std::move(read);
  if (!stored) {
    BASE_ERROR(TARGET, "Error getting artisan id token from keychain",
               base::log::disp("err", stored.error()));
    co_return base::err(std::move(stored.error()));
  }
  if (!*stored) {
    BASE_DEBUG(TARGET, "no secret found in the database");
    co_return std::optional<ArtisanIdToken>();
  }
  auto token = from_json(**stored);
  if (!token) co_return base::err(std::move(token.error()));
  if (!*token) {
    BASE_DEBUG(TARGET, "secret stored in the database was empty");
    co_return std::optional<ArtisanIdToken>();
  }
  if (!force_refresh && !(*token)->is_expired()) {
    BASE_TRACE(TARGET, "found a valid token", base::log::dbg("token", **token));
    co_return std::move(*token);
  }
  std::string region = (*token)->region.value_or(DEFAULT_REGION);
  std::shared_ptr<const services::OidcApi> oidc;
  // Without a refresh token the refresh only removes the token; no client is needed for that.
  if ((*token)->refresh_token) {
    // The region becomes part of the service's host name.
    if (!services::is_region_name(region)) {
      BASE_WARN(TARGET, "Unable to refresh token: the stored region is not a region name");
      co_return base::err(Error(Error::OAuthCustomError{"Invalid region: " + region}));
    }
    auto client_of = services::installed().oidc;
    oidc = client_of ? client_of(region) : nullptr;
    if (!oidc) {
      BASE_WARN(TARGET, "Unable to refresh token: no sign-in service client is installed");
      co_return std::optional<ArtisanIdToken>();
    }
  }
  std::function<base::Task<Loaded<ArtisanIdToken>>()> work = [store, loaded = std::move(**stored), oidc,
                                                              region]() {
    return refresh_locked(store, loaded, oidc, region);
  };
  auto once = refresh_once<ArtisanIdToken>(TOKEN_KEY, std::move(work));
  co_return co_await std::move(once);
}

error::Result<DeviceRegistration> DeviceRegistration::from_json(std::string_view text) {
  YEB_AUTH_TRY(record, parse_record(text, "DeviceRegistration",
                                    {"client_id", "client_secret", "client_secret_expires_at", "region",
                                     "oauth_flow", "scopes"}));
  if (!*record) return base::err(json_error("invalid type: null, expected struct DeviceRegistration"));
  const json& j = **record;
  YEB_AUTH_TRY(id, required_text(j, "client_id"));
  YEB_AUTH_TRY(secret, required_text(j, "client_secret"));
  if (!j.contains("client_secret_expires_at")) {
    return base::err(json_error("missing field `client_secret_expires_at`"));
  }
  YEB_AUTH_TRY(expiry, optional_time(j, "client_secret_expires_at"));
  YEB_AUTH_TRY(region_text, required_text(j, "region"));
  YEB_AUTH_TRY(flow, flow_of(j));
  YEB_AUTH_TRY(scope_list, scopes_of(j));
  return DeviceRegistration{
      .client_id = std::move(*id),
      .client_secret = Secret(std::move(*secret)),
      .client_secret_expires_at = *expiry,
      .region = std::move(*region_text),
      .oauth_flow = *flow,
      .scopes = std::move(*scope_list),
  };
}

std::string DeviceRegistration::to_json() const {
  ordered j = ordered::object();
  j["client_id"] = client_id;
  j["client_secret"] = client_secret.expose();
  j["client_secret_expires_at"] =
      client_secret_expires_at ? ordered(time_text(*client_secret_expires_at)) : ordered();
  j["region"] = region;
  j["oauth_flow"] = std::string(to_text(oauth_flow));
  j["scopes"] = scopes ? ordered(*scopes) : ordered(nullptr);
  return j.dump();
}

void DeviceRegistration::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DeviceRegistration")
      .field("client_id", client_id)
      .field("client_secret", client_secret)
      .field("client_secret_expires_at",
             client_secret_expires_at ? std::optional<std::string>(time_text(*client_secret_expires_at))
                                      : std::nullopt)
      .field("region", region)
      .field("oauth_flow", std::string(to_text(oauth_flow)))
      .field("scopes", scopes)
      .finish();
}

base::Task<error::Result<std::optional<DeviceRegistration>>> DeviceRegistration::load_from_secret_store(
    const SecretStore& store, std::string region) {
  auto read = read_text(store, std::string(DEVICE_REGISTRATION_KEY));
  auto stored = co_await std::move(read);
  if (!stored) co_return base::err(std::move(stored.error()));
  if (*stored) {
    auto reg = from_json(**stored);
    if (!reg) co_return base::err(std::move(reg.error()));
    if (reg->client_secret_expires_at && !expires_within_margin(*reg->client_secret_expires_at, now_utc()) &&
        reg->region == region) {
      co_return std::optional<DeviceRegistration>(std::move(*reg));
    }
  }
  // Unusable, or nothing there: the next sign-in registers afresh.
  auto removal = remove_key(store, DEVICE_REGISTRATION_KEY);
  if (auto r = co_await std::move(removal); !r) {
    BASE_ERROR(TARGET, "Failed to delete device registration from keychain",
               base::log::dbg("err", r.error()));
  }
  co_return std::optional<DeviceRegistration>();
}

base::Task<error::Result<void>> DeviceRegistration::save(const SecretStore& store) const {
  return store_text(store, DEVICE_REGISTRATION_KEY, to_json());
}

base::Task<error::Result<std::optional<ArtisanIdToken>>> artisan_id_token() {
  const SecretStore store = SecretStore::new_();
  auto load = ArtisanIdToken::load(store, false);
  co_return co_await std::move(load);
}

}  // namespace artisan_id

namespace social {

std::string_view to_text(SocialProvider provider) {
  return provider == SocialProvider::Github ? "github" : "google";
}

error::Result<std::optional<SocialToken>> SocialToken::from_json(std::string_view text) {
  YEB_AUTH_TRY(record,
               parse_record(text, "SocialToken",
                            {"access_token", "expires_at", "refresh_token", "provider", "profile_brn"}));
  if (!*record) return std::optional<SocialToken>();
  const json& j = **record;
  YEB_AUTH_TRY(access, required_text(j, "access_token"));
  YEB_AUTH_TRY(expires, required_time(j, "expires_at"));
  YEB_AUTH_TRY(provider_text, required_text(j, "provider"));
  YEB_AUTH_TRY(refresh, optional_text(j, "refresh_token"));
  YEB_AUTH_TRY(brn, optional_text(j, "profile_brn"));
  SocialProvider p;
  if (*provider_text == "google") {
    p = SocialProvider::Google;
  } else if (*provider_text == "github") {
    p = SocialProvider::Github;
  } else {
    return base::err(json_error("unknown variant `" + *provider_text +
                                "`, expected variant identifier `google` or `github`"));
  }
  return std::optional<SocialToken>(SocialToken{
      .access_token = Secret(std::move(*access)),
      .expires_at = *expires,
      .refresh_token = secret_of(std::move(*refresh)),
      .provider = p,
      .profile_brn = std::move(*brn),
  });
}

std::string SocialToken::to_json() const {
  ordered j = ordered::object();
  j["access_token"] = access_token.expose();
  j["expires_at"] = time_text(expires_at);
  j["refresh_token"] = secret_or_null(refresh_token);
  j["provider"] = std::string(to_text(provider));
  j["profile_brn"] = text_or_null(profile_brn);
  return j.dump();
}

bool SocialToken::is_expired() const { return is_expired(now_utc()); }

void SocialToken::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SocialToken")
      .field("access_token", access_token)
      .field("expires_at", time_text(expires_at))
      .field("refresh_token", refresh_token)
      .field("provider", std::string(provider == SocialProvider::Github ? "Github" : "Google"))
      .field("profile_brn", profile_brn)
      .finish();
}

std::string get_torvo_auth_endpoint() {
  return yeb_settings::settings::get_string_or(SERVICE_SETTING, DEFAULT_SERVICE);
}

base::Task<error::Result<void>> SocialToken::save(const SecretStore& store) const {
  return save_token(store, TOKEN_KEY, to_json());
}
base::Task<error::Result<void>> SocialToken::delete_(const SecretStore& store) {
  return remove_token(store, TOKEN_KEY);
}

namespace {

error::Result<TokenResponse> read_reply(std::string_view body) {
  YEB_AUTH_TRY(record, parse_record(body, "TokenResponse"));
  if (!*record) return base::err(json_error("invalid type: null, expected struct TokenResponse"));
  const json& j = **record;
  YEB_AUTH_TRY(access, required_text(j, "accessToken"));
  YEB_AUTH_TRY(refresh, required_text(j, "refreshToken"));
  auto it = j.find("expiresIn");
  if (it == j.end()) return base::err(json_error("missing field `expiresIn`"));
  if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    return base::err(json_error("invalid type for `expiresIn`: expected i64"));
  }
  YEB_AUTH_TRY(brn, optional_text(j, "profileBrn"));
  return TokenResponse{Secret(std::move(*access)), Secret(std::move(*refresh)), it->get<int64_t>(),
                       std::move(*brn)};
}

base::Task<Loaded<SocialToken>> refresh(SocialToken token, std::string text, SecretStore store) {
  if (!token.refresh_token) {
    BASE_ERROR(TARGET, "no refresh token found for social login");
    auto removal = delete_if_unchanged(store, std::string(TOKEN_KEY), std::move(text));
    (void)co_await std::move(removal);
    co_return base::err(Error(Error::NoToken{}));
  }
  BASE_DEBUG(TARGET, "refreshing social access token");
  const auto base_url = get_torvo_auth_endpoint();
  // The address comes from a setting the pages can write: the refresh token goes nowhere else.
  if (!services::is_safe_endpoint(base_url)) {
    co_return base::err(
        Error(Error::OAuthCustomError{"Refresh refused: the social sign-in service address must be https:// "
                                      "or a loopback http:// address"}));
  }
  const auto http = services::installed().http;
  if (!http) co_return base::err(Error(Error::HttpClient{"no HTTP client is installed"}));
  json body = json::object();
  body["refreshToken"] = token.refresh_token->expose();
  auto post = http->post(base_url + "/refreshToken", {{"Content-Type", "application/json"}}, body.dump());
  auto reply = co_await std::move(post);
  if (!reply) co_return base::err(Error(Error::HttpClient{std::move(reply.error().text)}));
  if (!is_2xx(reply->status)) {
    const auto status = wire::status_text(reply->status);
    BASE_ERROR(TARGET, "failed to refresh social token: " + status);
    // A refusal signs the user out; an outage (5xx) keeps the token for the next try.
    if (is_4xx(reply->status)) {
      auto removal = delete_if_unchanged(store, std::string(TOKEN_KEY), std::move(text));
      (void)co_await std::move(removal);
    }
    co_return base::err(Error(Error::OAuthCustomError{"Refresh failed: " + status}));
  }
  auto answer = read_reply(reply->body);
  if (!answer) {
    co_return base::err(
        Error(Error::HttpClient{"error decoding response body: " + answer.error().display()}));
  }
  SocialToken fresh{
      .access_token = std::move(answer->access_token),
      .expires_at = wire::after(now_utc(), answer->expires_in),
      .refresh_token = std::move(answer->refresh_token),
      .provider = token.provider,
      .profile_brn = answer->profile_brn ? std::move(answer->profile_brn) : token.profile_brn,
  };
  auto saving = fresh.save(store);
  if (auto saved = co_await std::move(saving); !saved) co_return base::err(std::move(saved.error()));
  BASE_TRACE(TARGET, "found a valid social token", base::log::dbg("token", fresh));
  co_return std::optional<SocialToken>(std::move(fresh));
}

base::Task<Loaded<SocialToken>> refresh_locked(SecretStore store, std::string loaded) {
  auto again = recheck<SocialToken>(store, std::string(TOKEN_KEY), loaded);
  auto now = co_await std::move(again);
  if (!now) co_return base::err(std::move(now.error()));
  if (!now->token) co_return std::optional<SocialToken>();
  if (now->fresh) co_return std::move(now->token);
  auto run = refresh(std::move(*now->token), std::move(*now->text), std::move(store));
  co_return co_await std::move(run);
}

}  // namespace

error::Result<TokenResponse> read_token_response(std::string_view body) { return read_reply(body); }

base::Task<error::Result<std::optional<SocialToken>>> SocialToken::load(const SecretStore& store,
                                                                        bool force_refresh) {
  BASE_TRACE(TARGET, "loading social token from secret store");
  auto read = read_text(store, std::string(TOKEN_KEY));
  auto stored = co_await std::move(read);
  if (!stored) {
    BASE_ERROR(TARGET, "Error getting social token", base::log::disp("err", stored.error()));
    co_return base::err(std::move(stored.error()));
  }
  if (!*stored) co_return std::optional<SocialToken>();
  auto token = from_json(**stored);
  if (!token) co_return base::err(std::move(token.error()));
  if (!*token) co_return std::optional<SocialToken>();
  if (!force_refresh && !(*token)->is_expired()) {
    BASE_TRACE(TARGET, "found a valid social token", base::log::dbg("token", **token));
    co_return std::move(*token);
  }
  BASE_TRACE(TARGET, "social token expired, refreshing");
  std::function<base::Task<Loaded<SocialToken>>()> work = [store, loaded = std::move(**stored)]() {
    return refresh_locked(store, loaded);
  };
  auto once = refresh_once<SocialToken>(TOKEN_KEY, std::move(work));
  co_return co_await std::move(once);
}

}  // namespace social

namespace external_idp {

error::Result<std::optional<ExternalIdpToken>> ExternalIdpToken::from_json(std::string_view text) {
  YEB_AUTH_TRY(record, parse_record(text, "ExternalIdpToken",
                                    {"access_token", "expires_at", "refresh_token", "issuer_url",
                                     "token_endpoint", "client_id"}));
  if (!*record) return std::optional<ExternalIdpToken>();
  const json& j = **record;
  YEB_AUTH_TRY(access, required_text(j, "access_token"));
  YEB_AUTH_TRY(expires, required_time(j, "expires_at"));
  YEB_AUTH_TRY(refresh, optional_text(j, "refresh_token"));
  YEB_AUTH_TRY(issuer, required_text(j, "issuer_url"));
  YEB_AUTH_TRY(endpoint, required_text(j, "token_endpoint"));
  YEB_AUTH_TRY(client, required_text(j, "client_id"));
  return std::optional<ExternalIdpToken>(ExternalIdpToken{
      .access_token = Secret(std::move(*access)),
      .expires_at = *expires,
      .refresh_token = secret_of(std::move(*refresh)),
      .issuer_url = std::move(*issuer),
      .token_endpoint = std::move(*endpoint),
      .client_id = std::move(*client),
  });
}

std::string ExternalIdpToken::to_json() const {
  ordered j = ordered::object();
  j["access_token"] = access_token.expose();
  j["expires_at"] = time_text(expires_at);
  j["refresh_token"] = secret_or_null(refresh_token);
  j["issuer_url"] = issuer_url;
  j["token_endpoint"] = token_endpoint;
  j["client_id"] = client_id;
  return j.dump();
}

bool ExternalIdpToken::is_expired() const { return is_expired(now_utc()); }

void ExternalIdpToken::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ExternalIdpToken")
      .field("access_token", access_token)
      .field("expires_at", time_text(expires_at))
      .field("refresh_token", refresh_token)
      .field("issuer_url", issuer_url)
      .field("token_endpoint", token_endpoint)
      .field("client_id", client_id)
      .finish();
}

base::Task<error::Result<void>> ExternalIdpToken::save(const SecretStore& store) const {
  return save_token(store, TOKEN_KEY, to_json());
}
base::Task<error::Result<void>> ExternalIdpToken::delete_(const SecretStore& store) {
  return remove_token(store, TOKEN_KEY);
}

namespace {

// "expires_in" as providers send it: an integer, a text of digits, or something to ignore.
error::Result<std::optional<int64_t>> lenient_expires_in(const json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::optional<int64_t>();
    }
    return std::optional<int64_t>(v.get<int64_t>());
  }
  if (!v.is_string()) return std::optional<int64_t>();
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty()) return base::err(json_error("cannot parse integer from empty string"));
  size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') i = 1;
  if (i == s.size()) return base::err(json_error("invalid digit found in string"));
  int64_t n = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return base::err(json_error("invalid digit found in string"));
    const int d = s[i] - '0';
    if (!overflow &&
        (__builtin_mul_overflow(n, 10, &n) || __builtin_add_overflow(n, negative ? -d : d, &n))) {
      overflow = true;
    }
  }
  if (overflow) {
    return base::err(json_error(negative ? "number too small to fit in target type"
                                         : "number too large to fit in target type"));
  }
  return std::optional<int64_t>(n);
}

error::Result<TokenResponse> read_reply(std::string_view body) {
  YEB_AUTH_TRY(record, parse_record(body, "TokenResponse"));
  if (!*record) return base::err(json_error("invalid type: null, expected struct TokenResponse"));
  const json& j = **record;
  YEB_AUTH_TRY(access, required_text(j, "access_token"));
  YEB_AUTH_TRY(refresh, optional_text(j, "refresh_token"));
  std::optional<int64_t> expires;
  if (auto it = j.find("expires_in"); it != j.end()) {
    YEB_AUTH_TRY(e, lenient_expires_in(*it));
    expires = *e;
  }
  return TokenResponse{Secret(std::move(*access)), secret_of(std::move(*refresh)), expires};
}

// A refused refresh's body as text, in the charset its reply names.
std::string error_text(const services::HttpReply& reply) {
  std::optional<std::string> charset;
  if (reply.content_type) charset = base::text_encoding::charset_of(*reply.content_type);
  return base::text_encoding::decode(reply.body, charset);
}

base::Task<Loaded<ExternalIdpToken>> refresh(ExternalIdpToken token, std::string text, SecretStore store) {
  if (!token.refresh_token) {
    BASE_WARN(TARGET, "No refresh token available");
    auto removal = delete_if_unchanged(store, std::string(TOKEN_KEY), std::move(text));
    (void)co_await std::move(removal);
    co_return std::optional<ExternalIdpToken>();
  }
  BASE_DEBUG(TARGET, "Refreshing external IdP access token");
  // The endpoint was stored from a provider's discovery answer: the refresh token goes only over
  // https, or to this machine.
  if (!services::is_safe_endpoint(token.token_endpoint)) {
    co_return base::err(Error(Error::OAuthCustomError{
        "Network error: the token endpoint must be an https:// or a loopback http:// address"}));
  }
  const auto http = services::installed().http;
  if (!http)
    co_return base::err(Error(Error::OAuthCustomError{"Network error: no HTTP client is installed"}));
  auto body = wire::form_body({{"grant_type", "refresh_token"},
                               {"refresh_token", token.refresh_token->expose()},
                               {"client_id", token.client_id}});
  auto post = http->post(token.token_endpoint, {{"Content-Type", "application/x-www-form-urlencoded"}},
                         std::move(body));
  auto reply = co_await std::move(post);
  if (!reply) co_return base::err(Error(Error::OAuthCustomError{"Network error: " + reply.error().text}));
  if (is_2xx(reply->status)) {
    auto answer = read_reply(reply->body);
    if (!answer) {
      co_return base::err(
          Error(Error::OAuthCustomError{"Failed to parse token response: " + answer.error().display()}));
    }
    ExternalIdpToken fresh{
        .access_token = std::move(answer->access_token),
        .expires_at = wire::after(now_utc(), answer->expires_in.value_or(DEFAULT_LIFETIME_SECS)),
        .refresh_token = answer->refresh_token ? std::move(answer->refresh_token) : token.refresh_token,
        .issuer_url = token.issuer_url,
        .token_endpoint = token.token_endpoint,
        .client_id = token.client_id,
    };
    auto saving = fresh.save(store);
    (void)co_await std::move(saving);
    co_return std::optional<ExternalIdpToken>(std::move(fresh));
  }
  const auto status = wire::status_text(reply->status);
  BASE_ERROR(TARGET, "Failed to refresh external IdP token", base::log::f("status", status),
             base::log::f("error_text", error_text(*reply)));
  if (is_4xx(reply->status)) {
    auto removal = delete_if_unchanged(store, std::string(TOKEN_KEY), std::move(text));
    (void)co_await std::move(removal);
  }
  co_return base::err(Error(Error::OAuthCustomError{"Token refresh failed: " + status}));
}

base::Task<Loaded<ExternalIdpToken>> refresh_locked(SecretStore store, std::string loaded) {
  auto again = recheck<ExternalIdpToken>(store, std::string(TOKEN_KEY), loaded);
  auto now = co_await std::move(again);
  if (!now) co_return base::err(std::move(now.error()));
  if (!now->token) co_return std::optional<ExternalIdpToken>();
  if (now->fresh || !now->token->is_expired()) co_return std::move(now->token);
  auto run = refresh(std::move(*now->token), std::move(*now->text), std::move(store));
  co_return co_await std::move(run);
}

}  // namespace

error::Result<TokenResponse> read_token_response(std::string_view body) { return read_reply(body); }

base::Task<error::Result<std::optional<ExternalIdpToken>>> ExternalIdpToken::load(const SecretStore& store,
                                                                                  bool refresh_if_expired) {
  BASE_TRACE(TARGET, "Loading external IdP token from secret store");
  auto read = read_text(store, std::string(TOKEN_KEY));
  auto stored = co_await std::move(read);
  if (!stored) {
    BASE_ERROR(TARGET, "Error getting external IdP token", base::log::disp("err", stored.error()));
    co_return base::err(std::move(stored.error()));
  }
  if (!*stored) co_return std::optional<ExternalIdpToken>();
  auto token = from_json(**stored);
  if (!token) co_return base::err(std::move(token.error()));
  if (!*token || !refresh_if_expired || !(*token)->is_expired()) co_return std::move(*token);
  BASE_TRACE(TARGET, "External IdP token is expired, refreshing");
  std::function<base::Task<Loaded<ExternalIdpToken>>()> work = [store, loaded = std::move(**stored)]() {
    return refresh_locked(store, loaded);
  };
  auto once = refresh_once<ExternalIdpToken>(TOKEN_KEY, std::move(work));
  co_return co_await std::move(once);
}

base::Task<bool> is_external_idp_logged_in(const SecretStore& store) {
  auto load = ExternalIdpToken::load(store, false);
  auto got = co_await std::move(load);
  co_return got&&* got;
}

}  // namespace external_idp

}  // namespace yeb_auth
