#pragma once
// The default runtime plugins every client starts with: an HTTPS client, an identity cache, the
// standard retry strategy with its retry quota, a sleep, a clock, time-outs, content-length
// enforcement and stalled-stream protection. All but content-length enforcement have the order
// Defaults, so anything a client sets itself replaces theirs.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/behavior_version.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::defaults {

using klt_tamber_runtime_api::client::behavior_version::BehaviorVersion;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using klt_tamber_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using klt_tamber_types::config_bag::ConfigBag;

struct DefaultPluginInputs {
  // Required: clients with equal names share one retry quota.
  std::optional<std::string> retry_partition_name;
  // None means the newest version.
  std::optional<BehaviorVersion> behavior_version;

  DefaultPluginInputs with_retry_partition_name(std::string name) && {
    retry_partition_name = std::move(name);
    return std::move(*this);
  }
  DefaultPluginInputs with_behavior_version(BehaviorVersion v) && {
    behavior_version = v;
    return std::move(*this);
  }
};

// The plugins in their fixed order; seven when no default HTTP client can be made. A missing
// retry partition name is a programming error.
std::vector<SharedRuntimePlugin> default_plugins(DefaultPluginInputs inputs);

// The legacy HTTPS stack for V2023_11_09 and V2024_03_28, the newer one after.
std::optional<SharedRuntimePlugin> default_http_client_plugin_v2(BehaviorVersion version);
std::optional<SharedRuntimePlugin> default_identity_cache_plugin();
std::optional<SharedRuntimePlugin> default_sleep_impl_plugin();
std::optional<SharedRuntimePlugin> default_time_source_plugin();
std::optional<SharedRuntimePlugin> default_timeout_config_plugin();

// Base-client-configuration checks.
[[nodiscard]] base::Result<void, base::BoxError> validate_retry_config(
    const RuntimeComponentsBuilder& components, const ConfigBag& bag);
[[nodiscard]] base::Result<void, base::BoxError> validate_timeout_config(
    const RuntimeComponentsBuilder& components, const ConfigBag& bag);

}  // namespace klt_tamber_runtime::client::defaults
