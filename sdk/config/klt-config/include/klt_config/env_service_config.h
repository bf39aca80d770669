#pragma once
// The per-service setting lookup a loaded record carries: the environment (read at every call)
// and a copy of the profile set taken when it was made.

#include <optional>
#include <string>

#include "base/debug.h"
#include "klt_runtime/env_config/section.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/service_config.h"

namespace klt_config::env_service_config {

class EnvServiceConfig final : public klt_types::service_config::LoadServiceConfig {
 public:
  EnvServiceConfig(klt_types::os_shim_internal::Env env,
                   klt_runtime::env_config::section::EnvConfigSections sections)
      : env_(std::move(env)), env_config_sections_(std::move(sections)) {}

  // Profile values may be secrets (the credentials file): only the selection and the count show.
  void debug_fmt(base::Formatter& f) const override;
  // The service-specific variable, the shared one, the services section, then the profile's key.
  std::optional<std::string> load_config(
      const klt_types::service_config::ServiceConfigKey& key) const override;

  const klt_runtime::env_config::section::EnvConfigSections& env_config_sections() const {
    return env_config_sections_;
  }

 private:
  klt_types::os_shim_internal::Env env_;
  klt_runtime::env_config::section::EnvConfigSections env_config_sections_;
};

}  // namespace klt_config::env_service_config
