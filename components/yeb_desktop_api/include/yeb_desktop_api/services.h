#pragma once
// What the page interface needs from the sign-in, service-client, install, update and telemetry
// subsystems. The handlers hold every rule of their requests; these interfaces only carry the
// calls out, so the real services plug in without touching the handlers and tests use fakes.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_sdk_ssooidc/types.h"
#include "yeb_api_client/client.h"
#include "yeb_proto/messages.h"

namespace yeb_desktop_api::services {

// A sign-in failure: its display text and the text with its chain of causes.
struct AuthError {
  std::string text;
  std::string verbose;
  std::string display() const { return text; }
};

template <class T>
using AuthResult = base::Result<T, AuthError>;

// The personal-ID / organisation token, as far as the page is told about it.
struct ArtisanToken {
  std::optional<std::string> start_url;
  std::optional<std::string> region;
  bool is_wardhouse = false;  // a start URL other than the personal ID's own
};

enum class SocialProvider { Google, Github };

// The device-authorisation flow record kept between start and polls (its JSON form is stored): the
// sign-in service's answer as its client gives it, and where the flow runs.
struct DeviceAuthorization {
  klt_sdk_ssooidc::types::StartDeviceAuthorizationOutput authorization;
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  nlohmann::json registration;  // client id, secret and scopes; never shown to the page
};

// A token the sign-in service issued, not yet saved. Opaque to the handlers.
struct IssuedToken {
  nlohmann::json record;
};

struct PollOutcome {
  enum class Kind { Tokens, Pending, Error } kind = Kind::Pending;
  IssuedToken token;  // for Tokens
  AuthError error;    // for Error
};

// One started browser PKCE flow: its listener is bound and its client registered.
class PkceFlow {
 public:
  virtual ~PkceFlow() = default;
  virtual std::string url() const = 0;
  // Serves the redirect (at most the flow's own wait) and exchanges the code. Cancelling the task
  // stops serving and closes the listener.
  virtual base::Task<AuthResult<IssuedToken>> wait_for_token() = 0;
  virtual base::Task<AuthResult<void>> save(IssuedToken token) = 0;
};

struct ExternalIdpMetadata {
  std::string issuer_url;
  std::string client_id;
  std::string scopes;
  std::optional<std::string> login_hint;
  std::optional<std::string> audience;
};

// A prepared portal sign-in: its URL and the port of its callback listener.
class PortalInit {
 public:
  virtual ~PortalInit() = default;
  virtual std::string url() const = 0;
  virtual uint16_t port() const = 0;
};

struct PortalOutcome {
  enum class Kind { Social, ArtisanId, Wardhouse, Internal, ExternalIdp } kind = Kind::ArtisanId;
  SocialProvider provider = SocialProvider::Google;
  std::string issuer_url;
  std::string region;
  ExternalIdpMetadata idp;
};

class SignIn {
 public:
  virtual ~SignIn() = default;
  // Each load refreshes a token that is about to expire and logs its own failures.
  virtual base::Task<AuthResult<std::optional<ArtisanToken>>> artisan_id_token() = 0;
  virtual base::Task<AuthResult<std::optional<SocialProvider>>> social_token() = 0;
  virtual base::Task<AuthResult<bool>> external_idp_token() = 0;

  virtual base::Task<AuthResult<DeviceAuthorization>> start_device_authorization(
      std::optional<std::string> start_url, std::optional<std::string> region) = 0;
  // One token request for the flow, in `region`.
  virtual base::Task<PollOutcome> poll_create_token(const DeviceAuthorization& flow, std::string region) = 0;
  // Saves a device-code token (region, start URL and scopes come from the flow).
  virtual base::Task<AuthResult<void>> save_device_token(IssuedToken token, const DeviceAuthorization& flow,
                                                         std::string region) = 0;

  // The personal developer identity's fixed start URL.
  virtual std::string artisan_id_start_url() const = 0;
  virtual base::Task<AuthResult<std::shared_ptr<PkceFlow>>> start_pkce(std::string start_url,
                                                                       std::string region) = 0;

  virtual base::Task<AuthResult<std::shared_ptr<PortalInit>>> init_unified_portal() = 0;
  // The portal waits for the browser up to 600 s, under the page request's own limit.
  virtual base::Task<AuthResult<PortalOutcome>> finish_unified_portal(std::shared_ptr<PortalInit> init) = 0;
  virtual base::Task<AuthResult<void>> start_external_idp_auth(ExternalIdpMetadata idp,
                                                               uint16_t skip_port) = 0;
};

// The code-assistant handle's own records.
using yeb_api_client::Customization;
using yeb_api_client::Profile;

// Why the customisations could not be listed.
struct CustomizationsError {
  enum class Stage { Client, Listing } stage = Stage::Listing;
  std::string debug;
};

// The code-assistant service.
class Driftquill {
 public:
  virtual ~Driftquill() = default;
  // Endpoint regions in table order; an endpoint that fails contributes nothing.
  virtual base::Task<std::vector<Profile>> list_profiles(std::vector<std::string> endpoint_regions) = 0;
  // Every page. A failure says whether the handle could not be built or the listing failed, with
  // the client error's debug form.
  virtual base::Task<base::Result<std::vector<Customization>, CustomizationsError>> list_customizations() = 0;
};

enum class ProfileSwitchIntent { User, Auth, Update, Reload };
enum class TelemetryResult { Succeeded, Failed, Cancelled };

class Telemetry {
 public:
  virtual ~Telemetry() = default;
  virtual base::Task<void> send_user_logged_in() = 0;
  virtual base::Task<void> send_completion_inserted(std::string command, std::optional<std::string> terminal,
                                                    std::optional<std::string> shell) = 0;
  virtual base::Task<void> send_dashboard_page_viewed(std::string route) = 0;
  virtual base::Task<void> send_did_select_profile(ProfileSwitchIntent source, std::string profile_region,
                                                   TelemetryResult result,
                                                   std::optional<std::string> sso_region,
                                                   std::optional<int64_t> profile_count) = 0;
};

struct UpdateOptions {
  bool ignore_rollout = true;
  bool interactive = true;
  bool relaunch_dashboard = true;
};

class Updates {
 public:
  virtual ~Updates() = default;
  // The newest acceptable version, or none; the error is the update error's display text.
  virtual base::Task<base::Result<std::optional<std::string>, std::string>> check_for_updates(
      bool ignore_rollout) = 0;
  // Runs the whole update in its own task, outside the request's limit.
  virtual void start_update(UpdateOptions options) = 0;
};

class Integrations {
 public:
  virtual ~Integrations() = default;
  // The reply; an error text when the request itself cannot be carried out (an integration's own
  // failure is part of the reply).
  virtual base::Task<base::Result<::yeb::InstallResponse, std::string>> install(
      ::yeb::InstallRequest request) = 0;
};

// Opens a URL with the system's default application; the error is the opener's display text.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual base::Result<void, std::string> open_url(const std::string& url) = 0;
};

// The whole set; a missing service answers its requests with an error text.
struct Services {
  std::shared_ptr<SignIn> sign_in;
  std::shared_ptr<Driftquill> driftquill;
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<Updates> updates;
  std::shared_ptr<Integrations> integrations;
  std::shared_ptr<Opener> opener;
};

// The opener of the system (http, https and the product's own scheme only).
std::shared_ptr<Opener> system_opener();

}  // namespace yeb_desktop_api::services
