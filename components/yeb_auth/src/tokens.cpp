// g++ 12 misreads the frame allocation of these many-branched coroutines as a mismatched delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "yeb_auth/tokens.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "klt_tamber_types/date_time/format.h"

namespace yeb_auth {

namespace {

using error::Error;
using nlohmann::json;
namespace rfc3339 = klt_tamber_types::date_time::format::rfc3339;

Error json_error(std::string message) { return Error(Error::Json{std::move(message), 0, 0}); }

DateTime now_utc() { return DateTime::from_system_time(base::SystemTime::now()); }

// The stored text as an object, or none for the literal null.
error::Result<std::optional<json>> parse_record(std::string_view text, std::string_view type) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    return base::err(json_error(e.what()));
  }
  if (j.is_null()) return std::optional<json>();
  if (!j.is_object()) return base::err(json_error("invalid type: expected struct " + std::string(type)));
  return std::optional<json>(std::move(j));
}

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

json text_or_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }
json secret_or_null(const std::optional<Secret>& s) { return s ? json(s->expose()) : json(nullptr); }
std::string time_text(const DateTime& t) {
  auto text = rfc3339::format(t);
  return text ? *text : std::string();
}

#define YEB_AUTH_TRY(var, expr) \
  auto var = (expr);            \
  if (!var) return base::err(std::move(var.error()))

}  // namespace

bool expires_within_margin(const DateTime& expires_at, const DateTime& now) {
  const auto limit = DateTime::from_parts(now.secs() + EXPIRY_MARGIN_SECS, now.subsec_nanos());
  return expires_at < limit;
}

namespace artisan_id {

std::string_view to_text(OAuthFlow flow) { return flow == OAuthFlow::PKCE ? "PKCE" : "DeviceCode"; }

error::Result<std::optional<ArtisanIdToken>> ArtisanIdToken::from_json(std::string_view text) {
  YEB_AUTH_TRY(record, parse_record(text, "ArtisanIdToken"));
  if (!*record) return std::optional<ArtisanIdToken>();
  const json& j = **record;
  YEB_AUTH_TRY(access, required_text(j, "access_token"));
  YEB_AUTH_TRY(expires, required_time(j, "expires_at"));
  YEB_AUTH_TRY(refresh, optional_text(j, "refresh_token"));
  YEB_AUTH_TRY(region_text, optional_text(j, "region"));
  YEB_AUTH_TRY(start, optional_text(j, "start_url"));
  YEB_AUTH_TRY(flow_text, required_text(j, "oauth_flow"));
  OAuthFlow flow;
  if (*flow_text == "DeviceCode") {
    flow = OAuthFlow::DeviceCode;
  } else if (*flow_text == "PKCE") {
    flow = OAuthFlow::PKCE;
  } else {
    return base::err(json_error("unknown variant `" + *flow_text + "`, expected `DeviceCode` or `PKCE`"));
  }
  std::optional<std::vector<std::string>> scope_list;
  if (auto it = j.find("scopes"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::err(json_error("invalid type for `scopes`: expected a sequence"));
    scope_list.emplace();
    for (const auto& s : *it) {
      if (!s.is_string()) return base::err(json_error("invalid type in `scopes`: expected a string"));
      scope_list->push_back(s.get<std::string>());
    }
  }
  return std::optional<ArtisanIdToken>(ArtisanIdToken{
      .access_token = Secret(std::move(*access)),
      .expires_at = *expires,
      .refresh_token = secret_of(std::move(*refresh)),
      .region = std::move(*region_text),
      .start_url = std::move(*start),
      .oauth_flow = flow,
      .scopes = std::move(scope_list),
  });
}

std::string ArtisanIdToken::to_json() const {
  json j = json::object();
  j["access_token"] = access_token.expose();
  j["expires_at"] = time_text(expires_at);
  j["refresh_token"] = secret_or_null(refresh_token);
  j["region"] = text_or_null(region);
  j["start_url"] = text_or_null(start_url);
  j["oauth_flow"] = std::string(to_text(oauth_flow));
  j["scopes"] = scopes ? json(*scopes) : json(nullptr);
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

base::Task<error::Result<std::optional<ArtisanIdToken>>> ArtisanIdToken::load(const SecretStore& store,
                                                                              bool force_refresh) {
  BASE_TRACE(TARGET, "loading artisan id token from the secret store");
  std::string key(TOKEN_KEY);
  auto read = store.get(std::move(key));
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
  auto token = from_json((*stored)->expose());
  if (!token) co_return base::err(std::move(token.error()));
  if (!*token) {
    BASE_DEBUG(TARGET, "secret stored in the database was empty");
    co_return std::optional<ArtisanIdToken>();
  }
  if (force_refresh || (*token)->is_expired()) {
    if (!(*token)->refresh_token) {
      BASE_WARN(TARGET, "no refresh token was found");
      std::string stale(TOKEN_KEY);
      auto removal = store.delete_(std::move(stale));
      if (auto r = co_await std::move(removal); !r) {
        BASE_ERROR(TARGET, "Failed to delete artisan id token", base::log::disp("err", r.error()));
      }
      co_return std::optional<ArtisanIdToken>();
    }
    BASE_WARN(TARGET, "Unable to refresh token: this build has no sign-in service client");
    co_return std::optional<ArtisanIdToken>();
  }
  BASE_TRACE(TARGET, "found a valid token", base::log::dbg("token", **token));
  co_return std::move(*token);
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
  YEB_AUTH_TRY(record, parse_record(text, "SocialToken"));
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
  json j = json::object();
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

base::Task<error::Result<std::optional<SocialToken>>> SocialToken::load(const SecretStore& store,
                                                                        bool force_refresh) {
  BASE_TRACE(TARGET, "loading social token from secret store");
  std::string key(TOKEN_KEY);
  auto read = store.get(std::move(key));
  auto stored = co_await std::move(read);
  if (!stored) {
    BASE_ERROR(TARGET, "Error getting social token", base::log::disp("err", stored.error()));
    co_return base::err(std::move(stored.error()));
  }
  if (!*stored) co_return std::optional<SocialToken>();
  auto token = from_json((*stored)->expose());
  if (!token) co_return base::err(std::move(token.error()));
  if (!*token) co_return std::optional<SocialToken>();
  if (force_refresh || (*token)->is_expired()) {
    BASE_TRACE(TARGET, "social token expired, refreshing");
    if (!(*token)->refresh_token) {
      BASE_ERROR(TARGET, "no refresh token found for social login");
      std::string stale(TOKEN_KEY);
      auto removal = store.delete_(std::move(stale));
      (void)co_await std::move(removal);
      co_return base::err(Error(Error::NoToken{}));
    }
    BASE_WARN(TARGET, "Unable to refresh the social token: this build has no social sign-in client");
    co_return std::optional<SocialToken>();
  }
  BASE_TRACE(TARGET, "found a valid social token", base::log::dbg("token", **token));
  co_return std::move(*token);
}

}  // namespace social

namespace external_idp {

error::Result<std::optional<ExternalIdpToken>> ExternalIdpToken::from_json(std::string_view text) {
  YEB_AUTH_TRY(record, parse_record(text, "ExternalIdpToken"));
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
  json j = json::object();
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

base::Task<error::Result<std::optional<ExternalIdpToken>>> ExternalIdpToken::load(const SecretStore& store,
                                                                                  bool refresh) {
  BASE_TRACE(TARGET, "Loading external IdP token from secret store");
  std::string key(TOKEN_KEY);
  auto read = store.get(std::move(key));
  auto stored = co_await std::move(read);
  if (!stored) {
    BASE_ERROR(TARGET, "Error getting external IdP token", base::log::disp("err", stored.error()));
    co_return base::err(std::move(stored.error()));
  }
  if (!*stored) co_return std::optional<ExternalIdpToken>();
  auto token = from_json((*stored)->expose());
  if (!token) co_return base::err(std::move(token.error()));
  if (*token && refresh && (*token)->is_expired()) {
    BASE_TRACE(TARGET, "External IdP token is expired, refreshing");
    BASE_WARN(TARGET, "Unable to refresh the external IdP token: this build has no token endpoint client");
    co_return std::optional<ExternalIdpToken>();
  }
  co_return std::move(*token);
}

}  // namespace external_idp

}  // namespace yeb_auth
