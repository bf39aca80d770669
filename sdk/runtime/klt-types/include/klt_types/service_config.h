#pragma once
// How a service client reads a setting of its own after the shared load: by its service id, the
// profile key and the environment variable, so that a service-specific value beats a shared one.

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"

namespace klt_types::service_config {

struct ServiceConfigKey {
  std::string_view service_id;
  std::string_view profile;
  std::string_view env;
};

class LoadServiceConfig {
 public:
  virtual ~LoadServiceConfig() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // The value's text, unparsed, or nothing. Never fails.
  virtual std::optional<std::string> load_config(const ServiceConfigKey& key) const = 0;
};

}  // namespace klt_types::service_config
