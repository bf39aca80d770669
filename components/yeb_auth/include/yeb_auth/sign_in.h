#pragma once
// Signing in to the OIDC sign-in service: the scopes every client registration asks for, the
// device-code sign-in (a start, then polls the caller paces), and the browser sign-in with a
// proof key, whose redirect a loopback listener receives.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/time.h"
#include "yeb_auth/error.h"
#include "yeb_auth/loopback_server.h"
#include "yeb_auth/services.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::scope {

inline constexpr std::string_view PREFIX_SETTING = "api.oidc.scopePrefix";
inline constexpr const char* DEFAULT_PREFIX = "driftquill";

// prefix + ":" + "completions", "analysis", "conversations", in that order.
std::vector<std::string> get_scopes();
// Exactly the scopes of get_scopes, in any order.
bool is_scopes(const std::vector<std::string>& scopes);

}  // namespace yeb_auth::scope

namespace yeb_auth::artisan_id {

inline constexpr const char* CLIENT_NAME = "Torvo CLI";
inline constexpr const char* CLIENT_TYPE = "public";
inline constexpr const char* DEVICE_CODE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";

// A started device-code flow: the service's answer as its client gives it, and where the flow runs.
struct StartDeviceAuthorizationResponse {
  services::StartDeviceAuthorizationOutput authorization;
  std::string region;
  std::string start_url;
  DeviceRegistration registration;

  // The form a caller keeps a flow in: the answer's codes, address and times (absent ones empty),
  // then region, start URL and the registration nested in its stored form.
  [[nodiscard]] error::Result<std::string> to_json() const;
  // Keys in any order, unknown ones skipped; a field given twice or missing, or a count outside 32
  // bits, fails the read.
  [[nodiscard]] static error::Result<StartDeviceAuthorizationResponse> from_json(std::string_view text);
};

struct Pending {};
struct Complete {
  ArtisanIdToken token;
};
struct Failed {
  error::Error error;
};
using PollCreateToken = std::variant<Pending, Complete, Failed>;

// The sign-in service client of `region`: the installed one, once the region is known to be a
// region name (it becomes part of the service's host).
error::Result<std::shared_ptr<const services::OidcApi>> client(const std::string& region);

// The stored device-code registration while it is usable, else a new one registered and saved.
[[nodiscard]] base::Task<error::Result<DeviceRegistration>> init_device_code_registration(
    std::shared_ptr<const services::OidcApi> oidc, const SecretStore& store, std::string region);

[[nodiscard]] base::Task<error::Result<StartDeviceAuthorizationResponse>> start_device_authorization(
    const SecretStore& store, std::optional<std::string> start_url, std::optional<std::string> region);

// One poll; it neither waits nor repeats, and stores nothing.
[[nodiscard]] base::Task<PollCreateToken> poll_token(Secret device_code, std::optional<std::string> start_url,
                                                     std::optional<std::string> region,
                                                     DeviceRegistration registration);
// One poll, and a token it brings stored (a failed save is logged; the token is returned all the same).
[[nodiscard]] base::Task<PollCreateToken> poll_create_token(const SecretStore& store, Secret device_code,
                                                            std::optional<std::string> start_url,
                                                            std::optional<std::string> region,
                                                            DeviceRegistration registration);

}  // namespace yeb_auth::artisan_id

namespace yeb_auth::pkce {

inline constexpr base::Duration DEFAULT_TIMEOUT = base::Duration::from_secs(180);
// How many connections the redirect listener takes: a browser's speculative connection, or another
// local program that connects first, must not use up the one the redirect needs.
inline constexpr std::size_t MAX_CONNECTIONS = 3;

// A browser sign-in under way: its listener, its client registration and the URL to open.
class PkceRegistration {
 public:
  // Binds a port the system picks, registers a client for it and builds the authorisation URL.
  [[nodiscard]] static base::Task<error::Result<PkceRegistration>> register_(
      std::shared_ptr<const services::OidcApi> oidc, std::string issuer_url, std::string region,
      base::Duration timeout = DEFAULT_TIMEOUT);

  const std::string& url() const { return url_; }
  const std::string& redirect_uri() const { return redirect_uri_; }
  uint16_t port() const { return listener_ ? listener_->port() : 0; }

  // Waits for the redirect, exchanges its code and stores the registration and the token. Ending
  // it (or dropping the registration) closes the listener.
  [[nodiscard]] base::Task<error::Result<artisan_id::ArtisanIdToken>> finish(const SecretStore& store) &&;

 private:
  std::shared_ptr<const services::OidcApi> oidc_;
  std::optional<loopback::Listener> listener_;
  std::string issuer_url_;
  std::string region_;
  std::string client_id_;
  Secret client_secret_{""};
  int64_t client_secret_expires_at_ = 0;
  std::string redirect_uri_;
  std::string code_verifier_;
  std::string state_;
  std::string url_;
  base::Duration timeout_ = DEFAULT_TIMEOUT;
};

// The region's OIDC address: "https://oidc." + region + the service's domain.
std::string oidc_url(std::string_view region);

// start_url and region default separately.
[[nodiscard]] base::Task<error::Result<PkceRegistration>> start_pkce_authorization(
    std::optional<std::string> start_url, std::optional<std::string> region);

}  // namespace yeb_auth::pkce
