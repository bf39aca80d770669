// The external identity provider's token: its record, its load and its refresh at the provider's
// token endpoint.

#include "base/text_encoding.h"
#include "record.h"
#include "stored_token.h"
#include "wire.h"

namespace yeb_auth::external_idp {

namespace {

using error::Error;
using Loaded = error::Result<std::optional<ExternalIdpToken>>;

struct Kind {
  using Token = ExternalIdpToken;
  static constexpr std::string_view KEY = TOKEN_KEY;
  static constexpr std::string_view TARGET = external_idp::TARGET;
  static constexpr const char* LOADING = "Loading external IdP token from secret store";
  static constexpr const char* READ_FAILED = "Error getting external IdP token";
  static constexpr const char* NOTHING_STORED = nullptr;
  static constexpr const char* STORED_NULL = nullptr;
  static constexpr const char* FOUND = nullptr;
  static constexpr const char* FOUND_AS_STORED = nullptr;
  static constexpr const char* REFRESHING = "External IdP token is expired, refreshing";
  static constexpr bool FOUND_AFTER_REFRESH = false;
  static constexpr bool SAVE_ANNOUNCES = false;
  static base::Task<Loaded> refresh(ExternalIdpToken token, std::string text, SecretStore store);
};

using Stored = stored_token::StoredToken<Kind>;

// "expires_in" as providers send it: an integer, a text of digits, or something to ignore.
error::Result<std::optional<int64_t>> lenient_expires_in(const record::json& v) {
  using wire::json_error;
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
  using namespace record;
  YEB_AUTH_TRY(parsed, wire::parse_record(body, "TokenResponse"));
  if (!*parsed) return base::err(wire::json_error("invalid type: null, expected struct TokenResponse"));
  const json& j = **parsed;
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

base::Task<Loaded> Kind::refresh(ExternalIdpToken token, std::string text, SecretStore store) {
  if (!token.refresh_token) {
    BASE_WARN(TARGET, "No refresh token available");
    auto removal = Stored::remove_if_unchanged(store, std::move(text));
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
  if (wire::is_2xx(reply->status)) {
    auto answer = read_reply(reply->body);
    if (!answer) {
      co_return base::err(
          Error(Error::OAuthCustomError{"Failed to parse token response: " + answer.error().display()}));
    }
    ExternalIdpToken fresh{
        .access_token = std::move(answer->access_token),
        .expires_at = wire::after(record::now_utc(), answer->expires_in.value_or(DEFAULT_LIFETIME_SECS)),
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
  if (wire::is_4xx(reply->status)) {
    auto removal = Stored::remove_if_unchanged(store, std::move(text));
    (void)co_await std::move(removal);
  }
  co_return base::err(Error(Error::OAuthCustomError{"Token refresh failed: " + status}));
}

}  // namespace

error::Result<std::optional<ExternalIdpToken>> ExternalIdpToken::from_json(std::string_view text) {
  return record::from_json<ExternalIdpToken>(text);
}

error::Result<std::string> ExternalIdpToken::to_json() const { return record::to_json(*this); }

bool ExternalIdpToken::is_expired() const { return is_expired(record::now_utc()); }

base::Task<error::Result<void>> ExternalIdpToken::save(const SecretStore& store) const {
  return Stored::save(to_json(), store);
}

base::Task<error::Result<void>> ExternalIdpToken::delete_(const SecretStore& store) {
  return Stored::remove(store);
}

error::Result<TokenResponse> read_token_response(std::string_view body) { return read_reply(body); }

base::Task<error::Result<std::optional<ExternalIdpToken>>> ExternalIdpToken::load(const SecretStore& store,
                                                                                  bool refresh_if_expired) {
  return Stored::load(store,
                      refresh_if_expired ? stored_token::Refresh::WhenExpired : stored_token::Refresh::Never);
}

base::Task<bool> is_external_idp_logged_in(const SecretStore& store) {
  auto load = ExternalIdpToken::load(store, false);
  auto got = co_await std::move(load);
  co_return got && got->has_value();
}

}  // namespace yeb_auth::external_idp
