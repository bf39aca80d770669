#pragma once
// The stored forms of the three kinds of sign-in: the personal-ID (or Wardhouse) token with its
// OIDC client registration, the social token and the external identity provider's token, each a
// JSON record under its own secret-store key, each counted as expired 60 seconds before its end,
// and each refreshed through the services of services.h when a load finds it expired.
//
// The three share one way of being stored and refreshed (stored_token.h): a refresh runs once at a
// time per key and is not cut short when its caller goes away (so a token the service has rotated
// is always saved); a caller that waited meanwhile gets the token the refresh stored. A token is
// deleted only when the service has refused it for good (never on an outage), and only when the
// stored text is still the one that was refreshed. Only a saved personal-ID token announces the
// change of sign-in (telemetry's region decision rests on it alone); deletes announce nothing, and
// sign-out announces itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/members.h"
#include "klt_tamber_types/date_time.h"
#include "yeb_auth/error.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/services.h"

namespace yeb_auth {

using klt_tamber_types::date_time::DateTime;
using secret_store::Secret;
using secret_store::SecretStore;

// An instant to the nanosecond with the UTC offset its text gave. Instants compare as UTC; the
// offset decides only how the instant is written back, so a stored expiry keeps its form.
class OffsetDateTime {
 public:
  OffsetDateTime() = default;
  // Records built here hold their instants in UTC.
  OffsetDateTime(DateTime utc) : utc_(utc) {}  // NOLINT(google-explicit-constructor)
  OffsetDateTime(DateTime utc, int32_t offset_secs) : utc_(utc), offset_secs_(offset_secs) {}

  const DateTime& utc() const { return utc_; }
  int32_t offset_secs() const { return offset_secs_; }

  // The same instant written the same way.
  friend bool operator==(const OffsetDateTime&, const OffsetDateTime&) = default;
  // Date, time of day with its fraction, and offset: "2030-01-02 03:04:05.5 +02:00:00".
  void debug_fmt(base::Formatter& f) const;

 private:
  DateTime utc_;
  int32_t offset_secs_ = 0;
};

// A member of a stored record: its key, and whether the key must be present even when its value
// may be null. Each record lists its members once; the list gives its stored JSON text (in that
// order), its Debug form and its equality.
struct Field {
  std::string_view name;
  bool key_required = false;
};

// What is left of a token's lifetime before it counts as expired.
inline constexpr int64_t EXPIRY_MARGIN_SECS = 60;
// True when less than the margin is left at `now` (exactly the margin left is not expired).
bool expires_within_margin(const OffsetDateTime& expires_at, const DateTime& now);

namespace artisan_id {

inline constexpr std::string_view TOKEN_KEY = "torvocli:odic:token";
inline constexpr std::string_view DEVICE_REGISTRATION_KEY = "torvocli:odic:device-registration";
inline constexpr std::string_view TARGET = "yeb_auth::artisan_id";
inline constexpr const char* DEFAULT_REGION = "us-east-1";
// The start URL of a personal-ID sign-in.
inline constexpr std::string_view DEFAULT_START_URL = "https://view.personal.torvo.dev/start";

enum class OAuthFlow { DeviceCode, PKCE };
std::string_view to_text(OAuthFlow flow);
// The stored text, quoted.
inline void debug_fmt(base::Formatter& f, OAuthFlow flow) { f.debug_str(to_text(flow)); }

// The OIDC client the sign-ins registered, stored beside the token.
struct DeviceRegistration {
  static constexpr std::string_view NAME = "DeviceRegistration";
  std::string client_id;
  Secret client_secret{""};
  std::optional<OffsetDateTime> client_secret_expires_at;
  std::string region;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Field{"client_id"}, s.client_id);
    f(Field{"client_secret"}, s.client_secret);
    f(Field{"client_secret_expires_at", true}, s.client_secret_expires_at);
    f(Field{"region"}, s.region);
    f(Field{"oauth_flow"}, s.oauth_flow);
    f(Field{"scopes"}, s.scopes);
  }
  friend bool operator==(const DeviceRegistration& a, const DeviceRegistration& b) {
    return base::members::equal(a, b);
  }

  // The stored text, as an object or as an array of the six fields in order.
  [[nodiscard]] static error::Result<DeviceRegistration> from_json(std::string_view text);
  // Fails for a secret expiry the stored form cannot hold (before the year 0).
  [[nodiscard]] error::Result<std::string> to_json() const;
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }

  // The registration a RegisterClient answer describes; a secret expiry outside the years -9999 to
  // 9999 is left out.
  static DeviceRegistration from_output(const services::RegisterClientOutput& output, std::string region,
                                        OAuthFlow flow, std::optional<std::vector<std::string>> scopes);

  // The stored registration while it is usable for `region` (an expiry more than a minute ahead,
  // the same region); anything else stored is deleted and none returned.
  [[nodiscard]] static base::Task<error::Result<std::optional<DeviceRegistration>>> load_from_secret_store(
      const SecretStore& store, std::string region);
  [[nodiscard]] base::Task<error::Result<void>> save(const SecretStore& store) const;
};

struct ArtisanIdToken {
  static constexpr std::string_view NAME = "ArtisanIdToken";
  Secret access_token{""};
  OffsetDateTime expires_at;
  std::optional<Secret> refresh_token;
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  OAuthFlow oauth_flow = OAuthFlow::DeviceCode;
  std::optional<std::vector<std::string>> scopes;

  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Field{"access_token"}, s.access_token);
    f(Field{"expires_at"}, s.expires_at);
    f(Field{"refresh_token"}, s.refresh_token);
    f(Field{"region"}, s.region);
    f(Field{"start_url"}, s.start_url);
    f(Field{"oauth_flow"}, s.oauth_flow);
    f(Field{"scopes"}, s.scopes);
  }
  friend bool operator==(const ArtisanIdToken& a, const ArtisanIdToken& b) {
    return base::members::equal(a, b);
  }

  // The stored text: null for no token, or the record (an object, or an array of the seven fields).
  [[nodiscard]] static error::Result<std::optional<ArtisanIdToken>> from_json(std::string_view text);
  // Fails only for an expiry the stored form cannot hold.
  [[nodiscard]] error::Result<std::string> to_json() const;
  bool is_expired(const DateTime& now) const { return expires_within_margin(expires_at, now); }
  bool is_expired() const;
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }

  // The token a CreateToken answer carries; an answer without an access token gives an empty one.
  static ArtisanIdToken from_output(const services::CreateTokenOutput& output, std::string region,
                                    std::optional<std::string> start_url, OAuthFlow flow,
                                    std::optional<std::vector<std::string>> scopes);
  // Stores the token and then tells the sign-in-change hook.
  [[nodiscard]] base::Task<error::Result<void>> save(const SecretStore& store) const;
  // Removes the stored token; announces nothing.
  [[nodiscard]] static base::Task<error::Result<void>> delete_(const SecretStore& store);

  // The stored token, refreshed first when expired or forced; none when nothing is stored or no
  // refresh was possible.
  [[nodiscard]] static base::Task<error::Result<std::optional<ArtisanIdToken>>> load(const SecretStore& store,
                                                                                     bool force_refresh);
  // The stored token as it is, expired or not: no refresh, nothing written.
  [[nodiscard]] static base::Task<error::Result<std::optional<ArtisanIdToken>>> load_no_refresh(
      const SecretStore& store);
};

// The stored token with a fresh secret-store handle, no forced refresh; errors are handed on.
[[nodiscard]] base::Task<error::Result<std::optional<ArtisanIdToken>>> artisan_id_token();
// The same without any refresh.
[[nodiscard]] base::Task<error::Result<std::optional<ArtisanIdToken>>> artisan_id_token_no_refresh();

}  // namespace artisan_id

namespace social {

inline constexpr std::string_view TOKEN_KEY = "torvocli:social:token";
inline constexpr std::string_view TARGET = "yeb_auth::social";
inline constexpr std::string_view SERVICE_SETTING = "api.torvoauth.service";
inline constexpr const char* DEFAULT_SERVICE = "https://auth.torvo.dev";

// The social sign-in service's base address: the setting when it holds a text, else the built-in one.
std::string get_torvo_auth_endpoint();

enum class SocialProvider { Google, Github };
// The stored texts "google" and "github".
std::string_view to_text(SocialProvider provider);
// The variant's name, quoted: "Google" or "Github".
inline void debug_fmt(base::Formatter& f, SocialProvider provider) {
  f.debug_str(provider == SocialProvider::Github ? "Github" : "Google");
}

struct SocialToken {
  static constexpr std::string_view NAME = "SocialToken";
  Secret access_token{""};
  OffsetDateTime expires_at;
  std::optional<Secret> refresh_token;
  SocialProvider provider = SocialProvider::Google;
  std::optional<std::string> profile_brn;

  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Field{"access_token"}, s.access_token);
    f(Field{"expires_at"}, s.expires_at);
    f(Field{"refresh_token"}, s.refresh_token);
    f(Field{"provider"}, s.provider);
    f(Field{"profile_brn"}, s.profile_brn);
  }
  friend bool operator==(const SocialToken& a, const SocialToken& b) { return base::members::equal(a, b); }

  [[nodiscard]] static error::Result<std::optional<SocialToken>> from_json(std::string_view text);
  [[nodiscard]] error::Result<std::string> to_json() const;
  bool is_expired(const DateTime& now) const { return expires_within_margin(expires_at, now); }
  bool is_expired() const;
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }

  [[nodiscard]] base::Task<error::Result<void>> save(const SecretStore& store) const;
  [[nodiscard]] static base::Task<error::Result<void>> delete_(const SecretStore& store);

  // Refreshed first when expired or forced. An expired token without a refresh token is removed
  // and fails with `NoToken`; a refusal of the service (4xx) removes it too.
  [[nodiscard]] static base::Task<error::Result<std::optional<SocialToken>>> load(const SecretStore& store,
                                                                                  bool force_refresh);
};

// The service's answer to a code exchange or a refresh: every member but the profile required,
// the lifetime a whole number of seconds.
struct TokenResponse {
  Secret access_token;
  Secret refresh_token;
  int64_t expires_in = 0;
  std::optional<std::string> profile_brn;
};
[[nodiscard]] error::Result<TokenResponse> read_token_response(std::string_view body);

}  // namespace social

namespace external_idp {

inline constexpr std::string_view TOKEN_KEY = "torvocli:external-idp:token";
inline constexpr std::string_view TARGET = "yeb_auth::external_idp";

struct ExternalIdpToken {
  static constexpr std::string_view NAME = "ExternalIdpToken";
  Secret access_token{""};
  OffsetDateTime expires_at;
  std::optional<Secret> refresh_token;
  std::string issuer_url;
  std::string token_endpoint;
  std::string client_id;

  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Field{"access_token"}, s.access_token);
    f(Field{"expires_at"}, s.expires_at);
    f(Field{"refresh_token"}, s.refresh_token);
    f(Field{"issuer_url"}, s.issuer_url);
    f(Field{"token_endpoint"}, s.token_endpoint);
    f(Field{"client_id"}, s.client_id);
  }
  friend bool operator==(const ExternalIdpToken& a, const ExternalIdpToken& b) {
    return base::members::equal(a, b);
  }

  [[nodiscard]] static error::Result<std::optional<ExternalIdpToken>> from_json(std::string_view text);
  [[nodiscard]] error::Result<std::string> to_json() const;
  bool is_expired(const DateTime& now) const { return expires_within_margin(expires_at, now); }
  bool is_expired() const;
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }

  [[nodiscard]] base::Task<error::Result<void>> save(const SecretStore& store) const;
  [[nodiscard]] static base::Task<error::Result<void>> delete_(const SecretStore& store);

  // Returned as stored unless `refresh` is on and the token has expired; then refreshed at its
  // token endpoint, and removed when the endpoint refuses it (4xx).
  [[nodiscard]] static base::Task<error::Result<std::optional<ExternalIdpToken>>> load(
      const SecretStore& store, bool refresh);
};

// A provider's token-endpoint answer; the lifetime is read leniently (a number or a text of digits).
struct TokenResponse {
  Secret access_token;
  std::optional<Secret> refresh_token;
  std::optional<int64_t> expires_in;
};
[[nodiscard]] error::Result<TokenResponse> read_token_response(std::string_view body);
// A provider's answer without a lifetime is good for an hour.
inline constexpr int64_t DEFAULT_LIFETIME_SECS = 3600;

// Whether a token is stored, expired or not.
[[nodiscard]] base::Task<bool> is_external_idp_logged_in(const SecretStore& store);

}  // namespace external_idp

}  // namespace yeb_auth
