#include "klt_config/loader.h"

#include "base/log.h"
#include "klt_config/default_provider/credentials.h"
#include "klt_config/default_provider/token.h"
#include "klt_config/env_service_config.h"
#include "klt_tamber_runtime/client/identity/cache/lazy.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::loader {

namespace {

constexpr std::string_view TARGET = "klt_config::loader";

using api::identity::SharedIdentityResolver;
using provider_config::ProviderConfig;

// A loader whose caller set no provider gets the default credentials and bearer-token chains over
// its configuration.
base::Task<std::optional<SharedIdentityResolver>> default_credentials_chain(
    const ProviderConfig& conf, const std::optional<klt_types::region::Region>& region) {
  auto b = default_provider::credentials::DefaultCredentialsChain::builder().configure(conf);
  b.set_region(region);
  auto build = std::move(b).build();
  auto chain = co_await std::move(build);
  co_return klt_credential_types::provider::credentials::SharedCredentialsProvider::new_(std::move(chain))
      .as_identity_resolver();
}
base::Task<std::optional<SharedIdentityResolver>> default_token_chain(
    const ProviderConfig& conf, const std::optional<klt_types::region::Region>& region) {
  auto b = default_provider::token::DefaultTokenChain::builder();
  b.configure(conf);
  b.set_region(region);
  auto build = std::move(b).build();
  auto chain = co_await std::move(build);
  co_return klt_credential_types::provider::token::SharedTokenProvider::new_(std::move(chain))
      .as_identity_resolver();
}

// Only the connect time-out has a default; what the caller set, or switched off, stays.
klt_tamber_types::timeout::TimeoutConfig merged_timeouts(
    std::optional<klt_tamber_types::timeout::TimeoutConfig> given) {
  klt_tamber_types::timeout::TimeoutConfig out = given.value_or(klt_tamber_types::timeout::TimeoutConfig());
  klt_tamber_types::timeout::TimeoutConfig defaults;
  defaults.connect_timeout =
      klt_tamber_types::timeout::TimeoutConfig::Timeout::set(base::Duration::from_millis(3100));
  out.fill_unset_from(defaults);
  return out;
}

}  // namespace

base::Task<base::Result<SdkConfig, RetryLookupError>> ConfigLoader::load() && {
  return run(std::move(*this));
}

base::Task<base::Result<SdkConfig, RetryLookupError>> ConfigLoader::run(ConfigLoader self) {
  using klt_types::origin::Origin;
  using klt_types::origin::OriginKind;

  // 1, 2: clock and sleep.
  auto time_source = self.time_source_ ? *self.time_source_ : klt_tamber_async::time::default_time_source();
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl = self.sleep_impl_;
  if (!sleep_impl) {
    if (!klt_tamber_async::rt::sleep::default_async_sleep()) {
      BASE_WARN(TARGET,
                "An implementation of AsyncSleep was requested by calling default_async_sleep but no default "
                "was set.\n                         This happened when ConfigLoader::load was called during "
                "Config construction. You can fix this by setting a sleep_impl on the ConfigLoader before "
                "calling load or by enabling the async-runtime feature");
    }
    sleep_impl = klt_tamber_async::rt::sleep::default_async_sleep();
  }

  // 3: the provider configuration every lookup and chain shares (one profile load between them).
  ProviderConfig conf;
  if (self.provider_config_) {
    conf = std::move(*self.provider_config_);
  } else {
    conf = ProviderConfig::init(time_source, sleep_impl)
               .with_fs(self.fs_ ? std::move(*self.fs_) : klt_types::os_shim_internal::Fs::real())
               .with_env(self.env_ ? std::move(*self.env_) : klt_types::os_shim_internal::Env::real());
    if (self.http_client_) conf = std::move(conf).with_http_client(*self.http_client_);
  }
  conf = std::move(conf).with_profile_config(std::move(self.profile_files_override_),
                                             self.profile_name_override_);

  // 4 to 6: the endpoint flags.
  std::optional<bool> use_fips = self.use_fips_;
  if (!use_fips) use_fips = co_await default_provider::use_fips_provider(conf);
  std::optional<bool> use_dual_stack = self.use_dual_stack_;
  if (!use_dual_stack) use_dual_stack = co_await default_provider::use_dual_stack_provider(conf);
  conf.set_use_fips(use_fips).set_use_dual_stack(use_dual_stack);

  // 7, 8: the region.
  std::optional<klt_types::region::Region> region;
  if (self.region_) {
    region = co_await self.region_->region();
  } else {
    default_provider::region::Builder chain_builder;
    chain_builder.configure(conf);
    const auto chain = std::move(chain_builder).build();
    region = co_await chain.region();
  }
  conf.set_region(region);

  // 9: retry settings.
  auto retry_config = klt_tamber_types::retry::RetryConfig::standard();
  if (self.retry_config_) {
    retry_config = *self.retry_config_;
  } else {
    default_provider::retry_config::Builder retry_builder;
    retry_builder.configure(conf);
    auto found = co_await retry_builder.try_retry_config();
    // No record is made from an invalid value, and no default takes its place.
    if (!found) co_return base::err(std::move(found.error()));
    retry_config = *found;
  }

  // 10 to 13.
  std::optional<klt_types::app_name::AppName> app_name = self.app_name_;
  if (!app_name) {
    default_provider::app_name::Builder app_builder;
    app_builder.configure(conf);
    app_name = co_await app_builder.app_name();
  }
  std::optional<bool> disable_request_compression = self.disable_request_compression_;
  if (!disable_request_compression) {
    disable_request_compression = co_await default_provider::disable_request_compression_provider(conf);
  }
  std::optional<uint32_t> min_compression = self.request_min_compression_size_bytes_;
  if (!min_compression) {
    min_compression = co_await default_provider::request_min_compression_size_bytes_provider(conf);
  }
  const auto timeout_config = merged_timeouts(self.timeout_config_);

  // 14: credentials.
  std::optional<SharedIdentityResolver> credentials_provider;
  if (self.credentials_provider_) {
    if (auto* p = std::get_if<SharedIdentityResolver>(&*self.credentials_provider_))
      credentials_provider = *p;
  } else {
    credentials_provider = co_await default_credentials_chain(conf, region);
  }

  // 15: always read the profile here at the latest, so the record carries its copy.
  const auto* sections = co_await conf.profile();
  auto builder =
      SdkConfig::builder()
          .retry_config(retry_config)
          .timeout_config(timeout_config)
          .time_source(time_source)
          .service_config(env_service_config::EnvServiceConfig(
              conf.env(), sections ? *sections : klt_runtime::env_config::section::EnvConfigSections()));
  builder.set_region(region);

  // 17: the endpoint URL and where it came from.
  std::optional<std::string> endpoint_url;
  if (self.endpoint_url_) {
    builder.record_origin("endpoint_url", Origin::programmatic(OriginKind::Shared));
    endpoint_url = std::move(self.endpoint_url_);
  } else if (co_await default_provider::ignore_configured_endpoint_urls_provider(conf) ==
             std::optional(true)) {
    BASE_TRACE(
        TARGET,
        "`ignore_configured_endpoint_urls` is set, any endpoint URLs configured in the environment will be "
        "ignored. NOTE: Endpoint URLs set programmatically WILL still be respected");
  } else {
    auto [url, origin] = co_await default_provider::endpoint_url_provider_with_origin(conf);
    builder.record_origin("endpoint_url", origin);
    endpoint_url = std::move(url);
  }

  // 18: the bearer-token provider.
  std::optional<SharedIdentityResolver> token_provider;
  if (self.token_provider_) {
    builder.record_origin("token_provider", Origin::programmatic(OriginKind::Shared));
    token_provider = std::move(self.token_provider_);
  } else {
    token_provider = co_await default_token_chain(conf, region);
  }

  builder.set_endpoint_url(std::move(endpoint_url));
  builder.set_behavior_version(self.behavior_version_);
  builder.set_http_client(self.http_client_);
  builder.set_app_name(std::move(app_name));

  // 20: a lazy identity cache from the 2024-03-28 behaviour on.
  std::optional<api::identity::SharedIdentityCache> identity_cache = self.identity_cache_;
  if (!identity_cache && self.behavior_version_ &&
      *self.behavior_version_ >= api::behavior_version::BehaviorVersion::v2024_03_28()) {
    identity_cache = klt_tamber_runtime::client::identity::cache::lazy::LazyCacheBuilder().build();
  }

  // 21 to 24.
  auto request_checksum = self.request_checksum_calculation_;
  if (!request_checksum)
    request_checksum = co_await default_provider::request_checksum_calculation_provider(conf);
  auto response_checksum = self.response_checksum_validation_;
  if (!response_checksum) {
    response_checksum = co_await default_provider::response_checksum_validation_provider(conf);
  }
  auto account_id_endpoint_mode = self.account_id_endpoint_mode_;
  if (!account_id_endpoint_mode) {
    account_id_endpoint_mode = co_await default_provider::account_id_endpoint_mode_provider(conf);
  }
  std::optional<api::auth::AuthSchemePreference> auth_scheme_preference;
  if (self.auth_scheme_preference_) {
    builder.record_origin("auth_scheme_preference", Origin::programmatic(OriginKind::Shared));
    auth_scheme_preference = std::move(self.auth_scheme_preference_);
  } else if (auto ids = co_await default_provider::auth_scheme_preference_provider(conf)) {
    auth_scheme_preference.emplace();
    for (auto& id : *ids) auth_scheme_preference->preference_list.emplace_back(id);
  }

  // 25.
  builder.set_request_checksum_calculation(request_checksum);
  builder.set_response_checksum_validation(response_checksum);
  builder.set_identity_cache(std::move(identity_cache));
  builder.set_credentials_provider(std::move(credentials_provider));
  builder.set_token_provider(std::move(token_provider));
  builder.set_sleep_impl(std::move(sleep_impl));
  builder.set_use_fips(use_fips);
  builder.set_use_dual_stack(use_dual_stack);
  builder.set_disable_request_compression(disable_request_compression);
  builder.set_request_min_compression_size_bytes(min_compression);
  builder.set_stalled_stream_protection_config(std::move(self.stalled_stream_protection_config_));
  builder.set_account_id_endpoint_mode(account_id_endpoint_mode);
  builder.set_auth_scheme_preference(std::move(auth_scheme_preference));
  co_return std::move(builder).build();
}

}  // namespace klt_config::loader
