#pragma once
// Gathers the shared record every service client is built from. A setting fixed on the loader
// wins; then the environment and the profile files; then the built-in defaults. Invalid values
// are logged and count as unset, except the retry settings, whose error reaches the caller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/async/runtime.h"
#include "base/result.h"
#include "klt_config/default_provider.h"
#include "klt_config/provider_config.h"
#include "klt_config/region.h"
#include "klt_runtime/env_config/file.h"
#include "klt_types/sdk_config.h"

namespace klt_config::loader {

namespace api = klt_tamber_runtime_api::client;
using klt_types::sdk_config::SdkConfig;
using RetryLookupError = default_provider::retry_config::RetryLookupError;

class ConfigLoader {
 public:
  // A credentials provider the caller fixed, or none at all.
  struct NoCredentials {};
  using CredentialsSetting = std::variant<NoCredentials, api::identity::SharedIdentityResolver>;

  ConfigLoader() = default;

#define KLT_LOADER_SETTER(name, type) \
  ConfigLoader name(type v) && {      \
    name##_ = std::move(v);           \
    return std::move(*this);          \
  }
  KLT_LOADER_SETTER(app_name, klt_types::app_name::AppName)
  KLT_LOADER_SETTER(auth_scheme_preference, api::auth::AuthSchemePreference)
  KLT_LOADER_SETTER(identity_cache, api::identity::SharedIdentityCache)
  KLT_LOADER_SETTER(token_provider, api::identity::SharedIdentityResolver)
  KLT_LOADER_SETTER(account_id_endpoint_mode, klt_types::endpoint_config::AccountIdEndpointMode)
  KLT_LOADER_SETTER(endpoint_url, std::string)
  KLT_LOADER_SETTER(retry_config, klt_tamber_types::retry::RetryConfig)
  KLT_LOADER_SETTER(sleep_impl, klt_tamber_async::rt::sleep::SharedAsyncSleep)
  KLT_LOADER_SETTER(timeout_config, klt_tamber_types::timeout::TimeoutConfig)
  KLT_LOADER_SETTER(provider_config, provider_config::ProviderConfig)
  KLT_LOADER_SETTER(http_client, api::http::SharedHttpClient)
  KLT_LOADER_SETTER(profile_name_override, std::string)
  KLT_LOADER_SETTER(profile_files_override, klt_runtime::env_config::file::EnvConfigFiles)
  KLT_LOADER_SETTER(use_fips, bool)
  KLT_LOADER_SETTER(use_dual_stack, bool)
  KLT_LOADER_SETTER(time_source, klt_tamber_async::time::SharedTimeSource)
  KLT_LOADER_SETTER(disable_request_compression, bool)
  KLT_LOADER_SETTER(request_min_compression_size_bytes, uint32_t)
  KLT_LOADER_SETTER(stalled_stream_protection_config,
                    klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig)
  KLT_LOADER_SETTER(env, klt_types::os_shim_internal::Env)
  KLT_LOADER_SETTER(fs, klt_types::os_shim_internal::Fs)
  KLT_LOADER_SETTER(behavior_version, api::behavior_version::BehaviorVersion)
  KLT_LOADER_SETTER(request_checksum_calculation,
                    klt_tamber_types::checksum_config::RequestChecksumCalculation)
  KLT_LOADER_SETTER(response_checksum_validation,
                    klt_tamber_types::checksum_config::ResponseChecksumValidation)
#undef KLT_LOADER_SETTER

  // The record's credentials; without this call the default credential chain is asked.
  ConfigLoader credentials_provider(api::identity::SharedIdentityResolver p) && {
    credentials_provider_ = CredentialsSetting(std::move(p));
    return std::move(*this);
  }
  template <class P>
  requires std::derived_from<P, api::identity::ResolveIdentity> ConfigLoader credentials_provider(P p) && {
    return std::move(*this).credentials_provider(api::identity::SharedIdentityResolver::new_(std::move(p)));
  }
  ConfigLoader no_credentials() && {
    credentials_provider_ = CredentialsSetting(NoCredentials{});
    return std::move(*this);
  }

  // Where the region comes from; a fixed region included.
  ConfigLoader region(klt_types::region::Region r) && {
    region_ = std::make_shared<const meta::region::FixedRegion>(std::move(r));
    return std::move(*this);
  }
  template <class P>
  requires std::derived_from<P, meta::region::ProvideRegion> ConfigLoader region(P p) && {
    region_ = std::make_shared<const P>(std::move(p));
    return std::move(*this);
  }

  // The record, or the error of an invalid retry setting (no record is made from it).
  base::Task<base::Result<SdkConfig, RetryLookupError>> load() &&;

 private:
  // Takes the loader by value so the task owns it, whatever happens to the caller's temporary.
  static base::Task<base::Result<SdkConfig, RetryLookupError>> run(ConfigLoader self);

  std::optional<klt_types::app_name::AppName> app_name_;
  std::optional<api::auth::AuthSchemePreference> auth_scheme_preference_;
  std::optional<api::identity::SharedIdentityCache> identity_cache_;
  std::optional<CredentialsSetting> credentials_provider_;
  std::optional<api::identity::SharedIdentityResolver> token_provider_;
  std::optional<klt_types::endpoint_config::AccountIdEndpointMode> account_id_endpoint_mode_;
  std::optional<std::string> endpoint_url_;
  std::shared_ptr<const meta::region::ProvideRegion> region_;
  std::optional<klt_tamber_types::retry::RetryConfig> retry_config_;
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl_;
  std::optional<klt_tamber_types::timeout::TimeoutConfig> timeout_config_;
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<api::http::SharedHttpClient> http_client_;
  std::optional<std::string> profile_name_override_;
  std::optional<klt_runtime::env_config::file::EnvConfigFiles> profile_files_override_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::optional<klt_tamber_async::time::SharedTimeSource> time_source_;
  std::optional<bool> disable_request_compression_;
  std::optional<uint32_t> request_min_compression_size_bytes_;
  std::optional<klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig>
      stalled_stream_protection_config_;
  std::optional<klt_types::os_shim_internal::Env> env_;
  std::optional<klt_types::os_shim_internal::Fs> fs_;
  std::optional<api::behavior_version::BehaviorVersion> behavior_version_;
  std::optional<klt_tamber_types::checksum_config::RequestChecksumCalculation> request_checksum_calculation_;
  std::optional<klt_tamber_types::checksum_config::ResponseChecksumValidation> response_checksum_validation_;
};

}  // namespace klt_config::loader
