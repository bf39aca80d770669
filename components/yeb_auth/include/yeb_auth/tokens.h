#pragma once
// The stored forms of the three kinds of sign-in, as the signed-in test reads them: the personal-ID
// (or Wardhouse) token, the social token and the external identity provider's token, each a JSON
// record under its own secret-store key, and each counted as expired 60 seconds before its end.
//
// Refreshing needs the sign-in services' clients, which this build does not have yet: a token that
// would be refreshed counts as one that cannot be refreshed (no token), and stays stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "klt_tamber_types/date_time.h"
#include "yeb_auth/error.h"
#include "yeb_auth/secret_store.h"

namespace yeb_auth {

using klt_tamber_types::date_time::DateTime;
using secret_store::Secret;
using secret_store::SecretStore;

// What is left of a token's lifetime before it counts as expired.
inline constexpr int64_t EXPIRY_MARGIN_SECS = 60;
// True when less than the margin is left at `now` (exactly the margin left is not expired).
bool expires_within_margin(const DateTime& expires_at, const DateTime& now);

namespace artisan_id {

inline constexpr std::string_view TOKEN_KEY = "torvocli:odic:token";
inline constexpr std::string_view DEVICE_REGISTRATION_KEY = "torvocli:odic:device-registration";
inline constexpr const char* TARGET = "yeb_auth::artisan_id";

enum class OAuthFlow { DeviceCode, PKCE };
std::string_view to_text(OAuthFlow flow);

struct ArtisanIdToken {
  Secret access_token;
  DateTime expires_at;
  std::optional<Secret> refresh_token;
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  // The stored text: null for no token, or the record.
  [[nodiscard]] static error::Result<std::optional<ArtisanIdToken>> from_json(std::string_view text);
  std::string to_json() const;
  bool is_expired(const DateTime& now) const { return expires_within_margin(expires_at, now); }
  bool is_expired() const;
  void debug_fmt(base::Formatter& f) const;

  // The stored token when it is usable; none when nothing is stored or it would need a refresh.
  [[nodiscard]] static base::Task<error::Result<std::optional<ArtisanIdToken>>> load(const SecretStore& store,
                                                                                     bool force_refresh);
};

// The stored token with a fresh secret-store handle, no forced refresh.
[[nodiscard]] base::Task<error::Result<std::optional<ArtisanIdToken>>> artisan_id_token();

}  // namespace artisan_id

namespace social {

inline constexpr std::string_view TOKEN_KEY = "torvocli:social:token";
inline constexpr const char* TARGET = "yeb_auth::social";

enum class SocialProvider { Google, Github };
// The stored texts "google" and "github".
std::string_view to_text(SocialProvider provider);

struct SocialToken {
  Secret access_token;
  DateTime expires_at;
  std::optional<Secret> refresh_token;
  SocialProvider provider = SocialProvider::Google;
  std::optional<std::string> profile_brn;

  [[nodiscard]] static error::Result<std::optional<SocialToken>> from_json(std::string_view text);
  std::string to_json() const;
  bool is_expired(const DateTime& now) const { return expires_within_margin(expires_at, now); }
  bool is_expired() const;
  void debug_fmt(base::Formatter& f) const;

  // An expired token without a refresh token is removed and fails with `NoToken`.
  [[nodiscard]] static base::Task<error::Result<std::optional<SocialToken>>> load(const SecretStore& store,
                                                                                  bool force_refresh);
};

}  // namespace social

namespace external_idp {

inline constexpr std::string_view TOKEN_KEY = "torvocli:external-idp:token";
inline constexpr const char* TARGET = "yeb_auth::external_idp";

struct ExternalIdpToken {
  Secret access_token;
  DateTime expires_at;
  std::optional<Secret> refresh_token;
  std::string issuer_url;
  std::string token_endpoint;
  std::string client_id;

  [[nodiscard]] static error::Result<std::optional<ExternalIdpToken>> from_json(std::string_view text);
  std::string to_json() const;
  bool is_expired(const DateTime& now) const { return expires_within_margin(expires_at, now); }
  bool is_expired() const;
  void debug_fmt(base::Formatter& f) const;

  // Returned as stored unless `refresh` is on and the token has expired.
  [[nodiscard]] static base::Task<error::Result<std::optional<ExternalIdpToken>>> load(
      const SecretStore& store, bool refresh);
};

}  // namespace external_idp

}  // namespace yeb_auth
