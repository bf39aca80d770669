#pragma once
// The handle through which the application reaches the code-assistant service: the bearer-token
// client aimed at the chosen endpoint, with the application's interceptors, and the profile the
// user selected.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/members.h"
#include "base/result.h"
#include "blvn_driftquill_client/client.h"
#include "blvn_marwick_client/client.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/sdk_config.h"
#include "yeb_api_client/endpoints.h"
#include "yeb_api_client/error.h"

namespace yeb_api_client {

// The application's record of a profile; its JSON is the stored state `api.driftquill.profile`,
// an object of its members.
struct Profile {
  static constexpr std::string_view NAME = "Profile";
  std::string brn;
  std::string profile_name;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"brn"}, s.brn);
    f(base::Member{"profile_name"}, s.profile_name);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Profile& a, const Profile& b) { return base::members::equal(a, b); }
  yeb_settings::Json to_json() const;
};

struct Customization {
  static constexpr std::string_view NAME = "Customization";
  std::string brn;
  std::optional<std::string> name;
  std::optional<std::string> description;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"brn"}, s.brn);
    f(base::Member{"name"}, s.name);
    f(base::Member{"description"}, s.description);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Customization& a, const Customization& b) {
    return base::members::equal(a, b);
  }
};

// What a handle is built from; every member has the application's default.
struct Options {
  std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> http_client;
  // The sign-in layer's resolver when unset.
  std::optional<klt_tamber_runtime_api::client::identity::SharedIdentityResolver> token_resolver;
  // The token comes from an external identity provider. `load_driftquill_client` sets it from
  // `external_idp_marker`.
  bool is_external_idp = false;
  // Whether an external identity provider's token is stored and loads (refreshed when expired);
  // the sign-in layer's store when unset. Any failure counts as no.
  std::function<base::Task<bool>()> external_idp_marker;
  // Whether the process runs inside the browser-based shell; the process's own answer when unset.
  std::function<bool()> in_vantlet;
  // The signed client's credentials inside the shell; the default chain when unset.
  std::optional<klt_credential_types::provider::credentials::SharedCredentialsProvider> credentials;
  // How long the signed client waits for its first credentials: the identity cache's bound.
  base::Duration credentials_timeout = base::Duration::from_secs(5);
  ValueReader settings = settings_reader();
  ValueReader state = state_reader();
  klt_types::os_shim_internal::Env env = klt_types::os_shim_internal::Env::real();
};

// Every time-out is `api.timeout` milliseconds when it is a number not below 0 (0 is kept),
// else 300 s. Values beyond a day are held at a day, so no clock conversion can overflow.
klt_tamber_types::timeout::TimeoutConfig timeout_config(const ValueReader& settings = settings_reader());
// Adaptive, 3 attempts, 1 s to 20 s back-off, reconnect on transient errors.
klt_tamber_types::retry::RetryConfig retry_config();

// The shared configuration both clients start from (behaviour version 2025-08-07): the region, the
// credentials, the time-outs and the retries fixed; the rest from the environment and the profile.
base::Task<klt_types::sdk_config::SdkConfig> base_sdk_config(
    std::string region, klt_tamber_runtime_api::client::identity::SharedIdentityResolver credentials,
    const Options& options);

namespace clients {

class Client {
 public:
  // Aimed at Endpoint::load_driftquill. The bearer path never fails.
  static base::Task<Client> new_(Options options = {});
  // Aimed at Endpoint::load_driftquill: inside the browser-based shell the signed client, which
  // fails when no credentials resolve; elsewhere the bearer client of load_driftquill_client.
  static base::Task<base::Result<Client, error::Error>> load(Options options = {});
  static base::Task<Client> new_driftquill_client(endpoints::Endpoint endpoint, Options options);
  // The same, after asking whether the token comes from an external identity provider.
  static base::Task<Client> load_driftquill_client(endpoints::Endpoint endpoint, Options options);

  const std::optional<std::string>& profile() const { return profile_; }
  // The bearer client; only for a handle that holds one.
  const blvn_driftquill_client::Client& driftquill() const;
  // The signed client, or null for a bearer handle.
  const blvn_marwick_client::Client* marwick() const;

  // Every page, in order; the first failed page fails the listing. The signed client has no
  // profiles, nor does it take telemetry events: both refuse with UnsupportedMarwick.
  base::Task<base::Result<std::vector<Profile>, error::Error>> list_available_profiles() const;
  base::Task<base::Result<std::vector<Customization>, error::Error>> list_available_customizations(
      std::string profile_brn) const;
  // The service's answer: a failed send is the SendTelemetryEventError, for the caller to log.
  base::Task<base::Result<void, error::Error>> send_telemetry_event(
      blvn_driftquill_client::types::TelemetryEvent event,
      blvn_driftquill_client::types::UserContext user_context,
      blvn_driftquill_client::types::OptOutPreference opt_out) const;

 private:
  using Inner = std::variant<std::shared_ptr<const blvn_driftquill_client::Client>,
                             std::shared_ptr<const blvn_marwick_client::Client>>;
  Client(Inner inner, std::optional<std::string> profile)
      : inner_(std::move(inner)), profile_(std::move(profile)) {}
  Inner inner_;
  std::optional<std::string> profile_;
};

}  // namespace clients

using clients::Client;

// One handle per endpoint, one after another; an endpoint that fails is logged and skipped.
base::Task<std::vector<Profile>> list_profiles_from_endpoints(std::vector<endpoints::Endpoint> endpoints,
                                                              Options options = {});
// The profiles of the endpoints of `region`'s group (the commercial pair unless it names a
// government region), and of all four endpoints.
base::Task<std::vector<Profile>> list_available_profiles(std::optional<std::string> region,
                                                         Options options = {});
base::Task<std::vector<Profile>> list_all_available_profiles(Options options = {});

// The user context of every telemetry event: this CLI, the system it runs on, the product and
// the application's version.
blvn_driftquill_client::types::UserContext telemetry_user_context(std::string client_id);

// The stored profile's BRN from the state value, with the logs of a malformed value.
std::optional<std::string> stored_profile_brn(const ValueReader& state);

}  // namespace yeb_api_client
