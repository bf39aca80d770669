#include "klt_config/provider_config.h"

#include "base/log.h"
#include "klt_config/env_service_config.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::profile::parser {

base::Result<klt_runtime::env_config::section::EnvConfigSections,
             klt_runtime::env_config::error::EnvConfigFileLoadError>
load(const klt_types::os_shim_internal::Fs& fs, const klt_types::os_shim_internal::Env& env,
     const klt_runtime::env_config::file::EnvConfigFiles& files,
     const std::optional<std::string>& profile_override) {
  using klt_runtime::env_config::error::EnvConfigFileLoadError;
  auto loaded = klt_runtime::env_config::source::load(env, fs, files);
  if (!loaded) return base::err(std::move(loaded.error()));
  std::string selected = profile_override ? *profile_override : std::move(loaded->selected_profile);
  auto parsed = klt_runtime::env_config::section::EnvConfigSections::parse(std::move(loaded->files),
                                                                           std::move(selected));
  if (!parsed) return base::err(EnvConfigFileLoadError(std::move(parsed.error())));
  return std::move(*parsed);
}

}  // namespace klt_config::profile::parser

namespace klt_config::provider_config {

ProviderConfig::ProviderConfig()
    : time_source_(klt_tamber_async::time::default_time_source()),
      sleep_impl_(klt_tamber_async::rt::sleep::default_async_sleep()),
      loaded_sections_(std::make_shared<Cell>()) {}

ProviderConfig ProviderConfig::init(klt_tamber_async::time::SharedTimeSource time_source,
                                    std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep) {
  ProviderConfig out;
  out.time_source_ = std::move(time_source);
  out.sleep_impl_ = std::move(sleep);
  return out;
}

ProviderConfig ProviderConfig::with_fs(klt_types::os_shim_internal::Fs fs) && {
  fs_ = std::move(fs);
  loaded_sections_ = std::make_shared<Cell>();
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_env(klt_types::os_shim_internal::Env env) && {
  env_ = std::move(env);
  loaded_sections_ = std::make_shared<Cell>();
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_http_client(
    klt_tamber_runtime_api::client::http::SharedHttpClient client) && {
  http_client_ = std::move(client);
  return std::move(*this);
}

ProviderConfig ProviderConfig::with_profile_config(
    std::optional<klt_runtime::env_config::file::EnvConfigFiles> files,
    std::optional<std::string> profile_name) && {
  if (!files && !profile_name) return std::move(*this);
  if (files) env_config_files_ = std::move(*files);
  if (profile_name) profile_name_override_ = std::move(profile_name);
  loaded_sections_ = std::make_shared<Cell>();
  return std::move(*this);
}

base::Task<const ProfileOutcome*> ProviderConfig::try_profile() const {
  // Holding the cell keeps it alive while this task waits, whatever happens to this configuration.
  std::shared_ptr<Cell> cell = loaded_sections_;
  const ProviderConfig* self = this;
  auto init = [self]() -> base::Task<ProfileOutcome> {
    auto loaded =
        profile::parser::load(self->fs_, self->env_, self->env_config_files_, self->profile_name_override_);
    if (!loaded) {
      BASE_WARN("klt_config::provider_config", "failed to parse profile",
                base::log::disp("err", klt_tamber_types::error::DisplayErrorContext(loaded.error())));
      co_return ProfileOutcome(std::move(loaded.error()));
    }
    co_return ProfileOutcome(std::move(*loaded));
  };
  co_return co_await cell->get_or_init(init);
}

base::Task<const klt_runtime::env_config::section::EnvConfigSections*> ProviderConfig::profile() const {
  auto task = try_profile();
  const ProfileOutcome* outcome = co_await std::move(task);
  co_return std::get_if<klt_runtime::env_config::section::EnvConfigSections>(outcome);
}

const klt_runtime::env_config::section::EnvConfigSections* ProviderConfig::loaded_profile() const {
  const ProfileOutcome* outcome = loaded_sections_->get();
  return outcome == nullptr ? nullptr
                            : std::get_if<klt_runtime::env_config::section::EnvConfigSections>(outcome);
}

klt_types::sdk_config::SdkConfig ProviderConfig::client_config() const {
  const auto* loaded = loaded_profile();
  auto b = klt_types::sdk_config::SdkConfig::builder()
               .retry_config(retry_config_.value_or(klt_tamber_types::retry::RetryConfig::standard()))
               .time_source(time_source_)
               .use_fips(use_fips_.value_or(false))
               .use_dual_stack(use_dual_stack_.value_or(false))
               .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
               .service_config(env_service_config::EnvServiceConfig(
                   env_, loaded ? *loaded : klt_runtime::env_config::section::EnvConfigSections()));
  b.set_region(region_);
  b.set_http_client(http_client_);
  b.set_sleep_impl(sleep_impl_);
  return std::move(b).build();
}

void ProviderConfig::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ProviderConfig")
      .field("env", env_)
      .field("fs", fs_)
      .field("time_source", time_source_)
      .field("http_client", http_client_)
      .field("retry_config", retry_config_)
      .field("sleep_impl", sleep_impl_)
      .field("region", region_)
      .field("use_fips", use_fips_)
      .field("use_dual_stack", use_dual_stack_)
      .field("profile_name_override", profile_name_override_)
      .finish();
}

}  // namespace klt_config::provider_config
