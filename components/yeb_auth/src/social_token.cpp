// The social sign-in's token: its record, its load and its refresh at the social sign-in service.

#include "record.h"
#include "stored_token.h"
#include "wire.h"
#include "yeb_settings/settings.h"

namespace yeb_auth::social {

namespace {

using error::Error;
using Loaded = error::Result<std::optional<SocialToken>>;

struct Kind {
  using Token = SocialToken;
  static constexpr std::string_view KEY = TOKEN_KEY;
  static constexpr std::string_view TARGET = social::TARGET;
  static constexpr const char* LOADING = "loading social token from secret store";
  static constexpr const char* READ_FAILED = "Error getting social token";
  static constexpr const char* NOTHING_STORED = nullptr;
  static constexpr const char* STORED_NULL = nullptr;
  static constexpr const char* FOUND = "found a valid social token";
  static constexpr const char* FOUND_AS_STORED = nullptr;
  static constexpr const char* REFRESHING = "social token expired, refreshing";
  static constexpr bool FOUND_AFTER_REFRESH = true;
  static constexpr bool SAVE_ANNOUNCES = false;
  static base::Task<Loaded> refresh(SocialToken token, std::string text, SecretStore store);
};

using Stored = stored_token::StoredToken<Kind>;

error::Result<TokenResponse> read_reply(std::string_view body) {
  using namespace record;
  YEB_AUTH_TRY(parsed, wire::parse_record(body, "TokenResponse"));
  if (!*parsed) return base::err(wire::json_error("invalid type: null, expected struct TokenResponse"));
  const json& j = **parsed;
  YEB_AUTH_TRY(access, required_text(j, "accessToken"));
  YEB_AUTH_TRY(refresh, required_text(j, "refreshToken"));
  auto it = j.find("expiresIn");
  if (it == j.end()) return base::err(wire::json_error("missing field `expiresIn`"));
  if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX)) {
    return base::err(wire::json_error("invalid type for `expiresIn`: expected i64"));
  }
  YEB_AUTH_TRY(brn, optional_text(j, "profileBrn"));
  return TokenResponse{Secret(std::move(*access)), Secret(std::move(*refresh)), it->get<int64_t>(),
                       std::move(*brn)};
}

base::Task<Loaded> Kind::refresh(SocialToken token, std::string text, SecretStore store) {
  if (!token.refresh_token) {
    BASE_ERROR(TARGET, "no refresh token found for social login");
    auto removal = Stored::remove_if_unchanged(store, std::move(text));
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
  record::json body = record::json::object();
  body["refreshToken"] = token.refresh_token->expose();
  auto post = http->post(base_url + "/refreshToken", {{"Content-Type", "application/json"}}, body.dump());
  auto reply = co_await std::move(post);
  if (!reply) co_return base::err(Error(Error::HttpClient{std::move(reply.error().text)}));
  if (!wire::is_2xx(reply->status)) {
    const auto status = wire::status_text(reply->status);
    BASE_ERROR(TARGET, "failed to refresh social token: " + status);
    // A refusal signs the user out; an outage (5xx) keeps the token for the next try.
    if (wire::is_4xx(reply->status)) {
      auto removal = Stored::remove_if_unchanged(store, std::move(text));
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
      .expires_at = wire::after(record::now_utc(), answer->expires_in),
      .refresh_token = std::move(answer->refresh_token),
      .provider = token.provider,
      .profile_brn = answer->profile_brn ? std::move(answer->profile_brn) : token.profile_brn,
  };
  auto saving = fresh.save(store);
  if (auto saved = co_await std::move(saving); !saved) co_return base::err(std::move(saved.error()));
  co_return std::optional<SocialToken>(std::move(fresh));
}

}  // namespace

std::string_view to_text(SocialProvider provider) {
  return provider == SocialProvider::Github ? "github" : "google";
}

std::string get_torvo_auth_endpoint() {
  return yeb_settings::settings::get_string_or(SERVICE_SETTING, DEFAULT_SERVICE);
}

error::Result<std::optional<SocialToken>> SocialToken::from_json(std::string_view text) {
  return record::from_json<SocialToken>(text);
}

error::Result<std::string> SocialToken::to_json() const { return record::to_json(*this); }

bool SocialToken::is_expired() const { return is_expired(record::now_utc()); }

base::Task<error::Result<void>> SocialToken::save(const SecretStore& store) const {
  return Stored::save(to_json(), store);
}

base::Task<error::Result<void>> SocialToken::delete_(const SecretStore& store) {
  return Stored::remove(store);
}

error::Result<TokenResponse> read_token_response(std::string_view body) { return read_reply(body); }

base::Task<error::Result<std::optional<SocialToken>>> SocialToken::load(const SecretStore& store,
                                                                        bool force_refresh) {
  return Stored::load(store,
                      force_refresh ? stored_token::Refresh::Always : stored_token::Refresh::WhenExpired);
}

}  // namespace yeb_auth::social
