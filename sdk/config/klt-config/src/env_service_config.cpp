#include "klt_config/env_service_config.h"

#include "klt_runtime/env_config.h"

namespace klt_config::env_service_config {

void EnvServiceConfig::debug_fmt(base::Formatter& f) const {
  f.debug_struct("EnvServiceConfig")
      .field("env", env_)
      .field_with("env_config_sections",
                  [&](base::Formatter& g) {
                    g.debug_struct("EnvConfigSections")
                        .field("selected_profile", env_config_sections_.selected_profile())
                        .field("profiles", env_config_sections_.profile_count())
                        .finish();
                  })
      .finish();
}

std::optional<std::string> EnvServiceConfig::load_config(
    const klt_types::service_config::ServiceConfigKey& key) const {
  auto found = klt_runtime::env_config::EnvConfigValue()
                   .env(std::string(key.env))
                   .profile(std::string(key.profile))
                   .service_id(std::string(key.service_id))
                   .load(env_, &env_config_sections_);
  if (!found) return std::nullopt;
  return std::move(found->first);
}

}  // namespace klt_config::env_service_config
