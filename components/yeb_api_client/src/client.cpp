#include "yeb_api_client/client.h"

#include <algorithm>

#include "base/async/timer.h"
#include "base/fatal.h"
#include "base/log.h"
#include "credentials.h"
#include "klt_config/client_seed.h"
#include "klt_config/loader.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/credentials.h"
#include "klt_endpoint_lib/names.h"
#include "klt_types/region.h"
#include "yeb_api_client/interceptors.h"
#include "yeb_auth/bearer.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/tokens.h"
#include "yeb_sdk_client_setup/http_client.h"
#include "yeb_sdk_client_setup/user_agent_override_interceptor.h"
#include "yeb_util/system_info.h"

namespace yeb_api_client {

namespace {
namespace dq = blvn_driftquill_client;
constexpr std::string_view CLIENT_TARGET = "yeb_api_client::clients::client";
constexpr int64_t MAX_TIMEOUT_MS = int64_t{24} * 60 * 60 * 1000;
}  // namespace

namespace {
// What both clients start from: the shared configuration, then the opt-out and user-agent
// interceptors, the application name and the endpoint, in that order.
template <class Traits>
klt_client_frame::client::Builder shared_builder(const klt_types::sdk_config::SdkConfig& shared,
                                                 const endpoints::Endpoint& endpoint,
                                                 const Options& options) {
  auto b = klt_config::client_seed::builder_from<Traits>(shared);
  b.http_client(options.http_client ? *options.http_client : yeb_sdk_client_setup::http_client::client())
      .interceptor(interceptor::OptOutInterceptor(std::nullopt, options.settings))
      .interceptor(yeb_sdk_client_setup::UserAgentOverrideInterceptor(options.env))
      .app_name(std::string(yeb_sdk_client_setup::APP_NAME))
      .endpoint_url(endpoint.url);
  return b;
}

// The credentials the bearer client's shared configuration carries so that it has a provider at
// all; that client authenticates with a bearer token and never signs with them.
klt_tamber_runtime_api::client::identity::SharedIdentityResolver placeholder_credentials() {
  namespace names = klt_endpoint_lib::names;
  namespace creds = klt_credential_types::provider::credentials;
  return creds::SharedCredentialsProvider::new_(
             creds::StaticCredentials(klt_credential_types::Credentials(
                 std::string(names::PLACEHOLDER_ACCESS_KEY), std::string(names::PLACEHOLDER_SECRET_KEY),
                 std::nullopt, std::nullopt, "placeholder")))
      .as_identity_resolver();
}
}  // namespace

base::Task<klt_types::sdk_config::SdkConfig> base_sdk_config(
    std::string region, klt_tamber_runtime_api::client::identity::SharedIdentityResolver credentials,
    const Options& options) {
  auto loading =
      klt_config::loader::ConfigLoader()
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07())
          .region(klt_types::region::Region(std::move(region)))
          .credentials_provider(std::move(credentials))
          .timeout_config(timeout_config(options.settings))
          .retry_config(retry_config())
          .env(options.env)
          .load();
  auto loaded = co_await std::move(loading);
  // The retry settings are given, so the environment's are never read and cannot fail the load.
  if (!loaded) base::fatal("shared configuration with fixed retries: " + loaded.error().display());
  co_return std::move(*loaded);
}

yeb_settings::Json Profile::to_json() const {
  yeb_settings::Json j = yeb_settings::Json::object();
  base::members::for_each(*this,
                          [&](const base::Member& m, const std::string& v) { j[std::string(m.name)] = v; });
  return j;
}

klt_tamber_types::timeout::TimeoutConfig timeout_config(const ValueReader& settings) {
  int64_t ms = 300'000;
  if (auto v = settings("api.timeout"); v && *v && (*v)->is_number_integer()) {
    const int64_t given = (*v)->get<int64_t>();
    if (given >= 0) ms = std::min(given, MAX_TIMEOUT_MS);
  }
  const auto t = klt_tamber_types::timeout::TimeoutConfig::Timeout::set(
      base::Duration::new_(static_cast<uint64_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1'000'000));
  klt_tamber_types::timeout::TimeoutConfig c;
  c.connect_timeout = c.read_timeout = c.operation_timeout = c.operation_attempt_timeout = t;
  return c;
}

klt_tamber_types::retry::RetryConfig retry_config() {
  auto r = klt_tamber_types::retry::RetryConfig::standard();
  r.with_retry_mode(klt_tamber_types::retry::RetryMode::Adaptive)
      .with_max_attempts(3)
      .with_initial_backoff(base::Duration::new_(1, 0))
      .with_max_backoff(base::Duration::new_(20, 0))
      .with_reconnect_mode(klt_tamber_types::retry::ReconnectMode::ReconnectOnTransientError);
  return r;
}

std::optional<std::string> stored_profile_brn(const ValueReader& state) {
  auto v = state("api.driftquill.profile");
  if (!v) {
    BASE_ERROR(CLIENT_TARGET, "Failed to retrieve profile: " + v.error().display());
    return std::nullopt;
  }
  if (!*v) return std::nullopt;
  const auto& j = **v;
  if (j.is_object()) {
    if (auto brn = j.find("brn"); brn != j.end()) {
      if (brn->is_string()) return brn->get<std::string>();
      BASE_ERROR(CLIENT_TARGET, "Stored brn is not a string. Instead it was: " + brn->dump());
      return std::nullopt;
    }
  }
  BASE_ERROR(CLIENT_TARGET, "Stored profile does not contain an brn. Instead it was: " + j.dump());
  return std::nullopt;
}

dq::types::UserContext telemetry_user_context(std::string client_id) {
#if defined(__APPLE__)
  constexpr auto os = dq::types::OperatingSystemTag::Mac;
#elif defined(_WIN32)
  constexpr auto os = dq::types::OperatingSystemTag::Windows;
#else
  constexpr auto os = dq::types::OperatingSystemTag::Linux;
#endif
  return dq::types::UserContext{dq::types::IdeCategoryTag::Cli, os, "Driftquill", std::move(client_id),
                                std::string(yeb_sdk_client_setup::APP_VERSION)};
}

namespace clients {

base::Task<Client> Client::new_(Options options) {
  auto endpoint = endpoints::Endpoint::load_driftquill(options.settings, options.state);
  co_return co_await new_driftquill_client(std::move(endpoint), std::move(options));
}

base::Task<Client> Client::new_driftquill_client(endpoints::Endpoint endpoint, Options options) {
  std::string region = endpoint.region;
  auto placeholder = placeholder_credentials();
  auto loading = base_sdk_config(std::move(region), std::move(placeholder), options);
  const auto shared = co_await std::move(loading);
  auto b = shared_builder<dq::Traits>(shared, endpoint, options);
  b.interceptor(interceptor::TokenTypeInterceptor(options.is_external_idp));
  auto resolver = options.token_resolver
                      ? *options.token_resolver
                      : klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(
                            yeb_auth::bearer::UnifiedBearerResolver());
  b.bearer_token_resolver(std::move(resolver));
  auto inner = dq::Client::from_conf(std::move(b).build());
  // The frame fails only when the client library's partition table cannot load or the
  // configuration is unusable, which is a defect of the build, not of the user's data.
  if (!inner) base::fatal("failed to create client: " + inner.error().display());
  co_return Client(std::make_shared<const dq::Client>(std::move(*inner)), stored_profile_brn(options.state));
}

base::Task<base::Result<Client, error::Error>> Client::load(Options options) {
  auto endpoint = endpoints::Endpoint::load_driftquill(options.settings, options.state);
  const bool shell = options.in_vantlet ? options.in_vantlet() : yeb_util::system_info::in_vantlet();
  if (!shell) co_return co_await load_driftquill_client(std::move(endpoint), std::move(options));

  namespace creds = klt_credential_types::provider::credentials;
  std::optional<creds::SharedCredentialsProvider> provider = options.credentials;
  if (!provider) {
    // The chain's providers read the same environment and reach their services (role assumption,
    // SSO) through the same HTTP client as the handle's own client.
    auto conf = klt_config::provider_config::ProviderConfig()
                    .with_env(options.env)
                    .with_http_client(options.http_client ? *options.http_client
                                                          : yeb_sdk_client_setup::http_client::client());
    auto building = credentials::CredentialsChain::new_(std::move(conf));
    auto chain = co_await std::move(building);
    provider = creds::SharedCredentialsProvider::new_(std::move(chain));
  }
  // Only whether credentials resolve matters here; the client resolves its own for each call.
  // Bounded as the identity cache bounds a load: a provider that never answers (a credential
  // helper that hangs) is abandoned, which ends its helper, and its time-out is the answer.
  const base::Duration bound = options.credentials_timeout;
  auto future = provider->provide_credentials();
  auto getting = future.get_async();
  auto resolving = base::timeout(bound, std::move(getting));
  auto first = co_await std::move(resolving);
  if (!first)
    co_return base::err(error::Error(
        error::Error::Credentials{base::BoxError(creds::CredentialsError::provider_timed_out(bound))}));
  if (!*first)
    co_return base::err(error::Error(error::Error::Credentials{base::BoxError(std::move(first->error()))}));

  std::string region = endpoint.region;
  auto signing = provider->as_identity_resolver();
  auto loading = base_sdk_config(std::move(region), std::move(signing), options);
  const auto shared = co_await std::move(loading);
  auto b = shared_builder<blvn_marwick_client::Traits>(shared, endpoint, options);
  auto inner = blvn_marwick_client::Client::from_conf(std::move(b).build());
  if (!inner) base::fatal("failed to create client: " + inner.error().display());
  co_return Client(std::make_shared<const blvn_marwick_client::Client>(std::move(*inner)), std::nullopt);
}

const dq::Client& Client::driftquill() const {
  const auto* d = std::get_if<std::shared_ptr<const dq::Client>>(&inner_);
  if (d == nullptr) base::fatal("driftquill(): the handle holds the signed client");
  return **d;
}

const blvn_marwick_client::Client* Client::marwick() const {
  const auto* m = std::get_if<std::shared_ptr<const blvn_marwick_client::Client>>(&inner_);
  return m != nullptr ? m->get() : nullptr;
}

base::Task<Client> Client::load_driftquill_client(endpoints::Endpoint endpoint, Options options) {
  if (options.external_idp_marker) {
    options.is_external_idp = co_await options.external_idp_marker();
  } else {
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    auto token = co_await yeb_auth::external_idp::ExternalIdpToken::load(store, true);
    options.is_external_idp = token && token->has_value();
  }
  co_return co_await new_driftquill_client(std::move(endpoint), std::move(options));
}

base::Task<base::Result<std::vector<Profile>, error::Error>> Client::list_available_profiles() const {
  if (marwick() != nullptr)
    co_return base::err(error::Error(error::Error::UnsupportedMarwick{"list_available_profiles"}));
  auto inner = std::get<std::shared_ptr<const dq::Client>>(inner_);
  auto stream = inner->list_available_profiles();
  std::vector<Profile> out;
  while (auto page = co_await stream.next()) {
    if (!*page)
      co_return base::err(error::Error(error::Error::ListAvailableProfilesError{std::move(page->error())}));
    for (auto& p : (*page)->profiles) out.push_back(Profile{std::move(p.brn), std::move(p.profile_name)});
  }
  co_return out;
}

base::Task<base::Result<std::vector<Customization>, error::Error>> Client::list_available_customizations(
    std::string profile_brn) const {
  if (const auto* signed_client = marwick()) {
    auto keep = std::get<std::shared_ptr<const blvn_marwick_client::Client>>(inner_);
    auto stream = signed_client->list_customizations();
    std::vector<Customization> out;
    while (auto page = co_await stream.next()) {
      if (!*page)
        co_return base::err(error::Error(error::Error::ListAvailableServices{std::move(page->error())}));
      for (auto& c : (*page)->customizations)
        out.push_back(
            Customization{std::move(c.brn), std::move(c.customization_name), std::move(c.description)});
    }
    co_return out;
  }
  auto inner = std::get<std::shared_ptr<const dq::Client>>(inner_);
  // Without a profile the member is left out: an empty BRN names none.
  dq::types::ListAvailableCustomizationsInput in;
  if (!profile_brn.empty()) in.profile_brn = std::move(profile_brn);
  auto stream = inner->list_available_customizations(std::move(in));
  std::vector<Customization> out;
  while (auto page = co_await stream.next()) {
    if (!*page)
      co_return base::err(error::Error(error::Error::ListAvailableCustomizations{std::move(page->error())}));
    for (auto& c : (*page)->customizations)
      out.push_back(Customization{std::move(c.brn), std::move(c.name), std::move(c.description)});
  }
  co_return out;
}

base::Task<base::Result<void, error::Error>> Client::send_telemetry_event(
    dq::types::TelemetryEvent event, dq::types::UserContext user_context,
    dq::types::OptOutPreference opt_out) const {
  if (marwick() != nullptr)
    co_return base::err(error::Error(error::Error::UnsupportedMarwick{"send_telemetry_event"}));
  auto inner = std::get<std::shared_ptr<const dq::Client>>(inner_);
  dq::types::SendTelemetryEventInput in;
  in.telemetry_event = std::move(event);
  in.user_context = std::move(user_context);
  in.opt_out_preference = std::move(opt_out);
  in.profile_brn = profile_;
  auto out = co_await inner->send_telemetry_event(std::move(in));
  if (!out) co_return base::err(error::Error(error::Error::SendTelemetryEvent{std::move(out.error())}));
  co_return base::Result<void, error::Error>();
}

}  // namespace clients

base::Task<std::vector<Profile>> list_profiles_from_endpoints(std::vector<endpoints::Endpoint> endpoints,
                                                              Options options) {
  std::vector<Profile> all;
  for (const auto& e : endpoints) {
    // Each handle is marked as the stored sign-in is, so an external provider's token is named.
    auto building = Client::load_driftquill_client(e, options);
    auto client = co_await std::move(building);
    auto profiles = co_await client.list_available_profiles();
    if (!profiles) {
      BASE_ERROR("yeb_api_client::profile", "Failed to list profiles from endpoint " + base::debug(e) + ": " +
                                                base::debug(profiles.error()));
      continue;
    }
    for (auto& p : *profiles) all.push_back(std::move(p));
  }
  co_return all;
}

base::Task<std::vector<Profile>> list_available_profiles(std::optional<std::string> region, Options options) {
  auto endpoints = endpoints::Endpoint::get_endpoints_from_region(region);
  auto listing = list_profiles_from_endpoints(std::move(endpoints), std::move(options));
  co_return co_await std::move(listing);
}

base::Task<std::vector<Profile>> list_all_available_profiles(Options options) {
  auto listing = list_profiles_from_endpoints(endpoints::Endpoint::all(), std::move(options));
  co_return co_await std::move(listing);
}

}  // namespace yeb_api_client
