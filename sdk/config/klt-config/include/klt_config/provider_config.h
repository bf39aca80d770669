#pragma once
// The context every credential, region and token provider receives: the environment and file
// system to read, the clock and sleep, fixed settings, and the profile set, loaded once and shared
// by every clone of the configuration.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "klt_runtime/env_config/file.h"
#include "klt_runtime/env_config/section.h"
#include "klt_runtime/env_config/source.h"
#include "klt_tamber_async/once_cell.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/region.h"
#include "klt_types/sdk_config.h"

namespace klt_config::profile::parser {

// Loads and parses the profile files; `profile_override` replaces the selected profile.
[[nodiscard]] base::Result<klt_runtime::env_config::section::EnvConfigSections,
                           klt_runtime::env_config::error::EnvConfigFileLoadError>
load(const klt_types::os_shim_internal::Fs& fs, const klt_types::os_shim_internal::Env& env,
     const klt_runtime::env_config::file::EnvConfigFiles& files,
     const std::optional<std::string>& profile_override);

}  // namespace klt_config::profile::parser

namespace klt_config::provider_config {

using ProfileOutcome = std::variant<klt_runtime::env_config::section::EnvConfigSections,
                                    klt_runtime::env_config::error::EnvConfigFileLoadError>;

class ProviderConfig {
 public:
  ProviderConfig();
  static ProviderConfig init(klt_tamber_async::time::SharedTimeSource time_source,
                             std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep);

  // Each gives the result a new, empty profile cell.
  ProviderConfig with_fs(klt_types::os_shim_internal::Fs fs) &&;
  ProviderConfig with_env(klt_types::os_shim_internal::Env env) &&;
  // The client the providers that make requests use; the profile cell stays shared.
  ProviderConfig with_http_client(klt_tamber_runtime_api::client::http::SharedHttpClient client) &&;
  // With neither argument the configuration (and its loaded profile set) is kept as it is.
  ProviderConfig with_profile_config(std::optional<klt_runtime::env_config::file::EnvConfigFiles> files,
                                     std::optional<std::string> profile_name) &&;

  // Fields the loader replaces; the profile cell stays shared.
  ProviderConfig& set_region(std::optional<klt_types::region::Region> r) {
    region_ = std::move(r);
    return *this;
  }
  ProviderConfig& set_use_fips(std::optional<bool> v) {
    use_fips_ = v;
    return *this;
  }
  ProviderConfig& set_use_dual_stack(std::optional<bool> v) {
    use_dual_stack_ = v;
    return *this;
  }
  ProviderConfig& set_retry_config(std::optional<klt_tamber_types::retry::RetryConfig> r) {
    retry_config_ = std::move(r);
    return *this;
  }

  const klt_types::os_shim_internal::Env& env() const { return env_; }
  const klt_types::os_shim_internal::Fs& fs() const { return fs_; }
  const klt_tamber_async::time::SharedTimeSource& time_source() const { return time_source_; }
  const std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient>& http_client() const {
    return http_client_;
  }
  const std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep>& sleep_impl() const {
    return sleep_impl_;
  }
  const std::optional<klt_types::region::Region>& region() const { return region_; }
  std::optional<bool> use_fips() const { return use_fips_; }
  std::optional<bool> use_dual_stack() const { return use_dual_stack_; }
  const std::optional<klt_tamber_types::retry::RetryConfig>& retry_config() const { return retry_config_; }
  const std::optional<std::string>& profile_name_override() const { return profile_name_override_; }

  // The profile load's outcome, loading on first use; valid while a clone of this configuration
  // (or its cell) lives.
  base::Task<const ProfileOutcome*> try_profile() const;
  // The sections, or null when the load failed.
  base::Task<const klt_runtime::env_config::section::EnvConfigSections*> profile() const;
  // The sections already loaded, or null; never waits.
  const klt_runtime::env_config::section::EnvConfigSections* loaded_profile() const;

  // The record the providers build their own service clients from: region, retry (standard when
  // unset), clock, sleep, HTTP client, the two flags (false when unset), the newest behaviour
  // version, and a service-config lookup over the profile set already loaded (empty sections when
  // none is). Never loads the profile files.
  klt_types::sdk_config::SdkConfig client_config() const;

  // The profile-file list and the profile set are never shown.
  void debug_fmt(base::Formatter& f) const;

 private:
  using Cell = klt_tamber_async::once_cell::OnceCell<ProfileOutcome>;

  klt_types::os_shim_internal::Env env_;
  klt_types::os_shim_internal::Fs fs_;
  klt_tamber_async::time::SharedTimeSource time_source_;
  std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> http_client_;
  std::optional<klt_tamber_types::retry::RetryConfig> retry_config_;
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl_;
  std::optional<klt_types::region::Region> region_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::optional<std::string> profile_name_override_;
  klt_runtime::env_config::file::EnvConfigFiles env_config_files_;
  std::shared_ptr<Cell> loaded_sections_;
};

}  // namespace klt_config::provider_config
