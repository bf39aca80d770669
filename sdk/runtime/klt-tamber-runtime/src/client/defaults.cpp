#include "klt_tamber_runtime/client/defaults.h"

#include "base/fatal.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_runtime/client/http.h"
#include "klt_tamber_runtime/client/http/body/content_length_enforcement.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace klt_tamber_runtime::client::defaults {

namespace {

namespace api = klt_tamber_runtime_api::client;
using api::runtime_components::SharedConfigValidator;
using api::runtime_plugin::PluginOrder;
using api::runtime_plugin::StaticRuntimePlugin;
using klt_tamber_types::config_bag::Layer;
using klt_tamber_types::retry::RetryConfig;
using klt_tamber_types::timeout::TimeoutConfig;
using stalled_stream_protection::StalledStreamProtectionConfig;

SharedRuntimePlugin plugin(RuntimeComponentsBuilder components, std::optional<Layer> layer = std::nullopt) {
  auto p =
      StaticRuntimePlugin().with_order(PluginOrder::Defaults).with_runtime_components(std::move(components));
  if (layer) p = std::move(p).with_config(std::move(*layer).freeze());
  return SharedRuntimePlugin::new_(std::move(p));
}

// One attempt only: clients that want retries say so in their own configuration.
RetryConfig default_retry_config() {
  RetryConfig c = RetryConfig::standard();
  c.with_max_attempts(1)
      .with_initial_backoff(base::Duration::from_secs(1))
      .with_max_backoff(base::Duration::from_secs(20))
      .with_use_static_exponential_base(false);
  return c;
}

bool is_legacy(BehaviorVersion v) { return v < BehaviorVersion::v2025_01_17(); }

}  // namespace

std::optional<SharedRuntimePlugin> default_http_client_plugin_v2(BehaviorVersion version) {
  std::optional<api::http::SharedHttpClient> client =
      is_legacy(version) ? std::optional(klt_tamber_http_client::client::legacy_default_client())
                         : http::default_https_client(version);
  if (!client) return std::nullopt;
  RuntimeComponentsBuilder b("default_http_client_plugin");
  b.set_http_client(std::move(*client));
  return plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_identity_cache_plugin() {
  RuntimeComponentsBuilder b("default_identity_cache_plugin");
  b.set_identity_cache(identity::cache::IdentityCache::lazy().build());
  return plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_sleep_impl_plugin() {
  RuntimeComponentsBuilder b("default_sleep_impl_plugin");
  b.set_sleep_impl(klt_tamber_async::rt::sleep::default_async_sleep());
  return plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_time_source_plugin() {
  RuntimeComponentsBuilder b("default_time_source_plugin");
  b.set_time_source(klt_tamber_async::time::SystemTimeSource{});
  return plugin(std::move(b));
}

std::optional<SharedRuntimePlugin> default_timeout_config_plugin() {
  RuntimeComponentsBuilder b("default_timeout_config_plugin");
  b.push_config_validator(SharedConfigValidator::base_client_config_fn(validate_timeout_config));
  Layer layer("default_timeout_config");
  layer.store_put(TimeoutConfig::all_disabled());
  return plugin(std::move(b), std::move(layer));
}

std::vector<SharedRuntimePlugin> default_plugins(DefaultPluginInputs inputs) {
  const BehaviorVersion version = inputs.behavior_version.value_or(BehaviorVersion::v2025_08_07());
  std::vector<SharedRuntimePlugin> out;
  if (auto http_client = default_http_client_plugin_v2(version)) out.push_back(std::move(*http_client));
  out.push_back(*default_identity_cache_plugin());

  if (!inputs.retry_partition_name) base::fatal("retry_partition_name is required");
  const std::string& name = *inputs.retry_partition_name;
  {
    RuntimeComponentsBuilder b("default_retry_config_plugin");
    b.set_retry_strategy(retries::strategy::StandardRetryStrategy{})
        .push_config_validator(SharedConfigValidator::base_client_config_fn(validate_retry_config))
        .push_interceptor(retries::strategy::TokenBucketProvider(retries::strategy::RetryPartition(name)));
    Layer layer("default_retry_config");
    layer.store_put(default_retry_config());
    layer.store_put(retries::strategy::RetryPartition(name));
    out.push_back(plugin(std::move(b), std::move(layer)));
  }
  out.push_back(*default_sleep_impl_plugin());
  out.push_back(*default_time_source_plugin());
  out.push_back(*default_timeout_config_plugin());
  out.push_back(
      SharedRuntimePlugin::new_(http::body::content_length_enforcement::EnforceContentLengthRuntimePlugin()));
  {
    RuntimeComponentsBuilder b("default_stalled_stream_protection_config_plugin");
    b.push_config_validator(SharedConfigValidator::base_client_config_fn(
        stalled_stream_protection::validate_stalled_stream_protection_config));
    Layer layer("default_stalled_stream_protection_config");
    layer.store_put(StalledStreamProtectionConfig(version != BehaviorVersion::v2023_11_09(), true,
                                                  base::Duration::from_secs(5)));
    out.push_back(plugin(std::move(b), std::move(layer)));
  }
  return out;
}

base::Result<void, base::BoxError> validate_retry_config(const RuntimeComponentsBuilder& components,
                                                         const ConfigBag& bag) {
  const RetryConfig* config = bag.load<RetryConfig>();
  if (config == nullptr) {
    return base::err(base::BoxError(base::StringError(
        "The default retry config was removed, and no other config was put in its place.")));
  }
  if (config->max_attempts() < 2 || components.sleep_impl()) return {};
  return base::err(base::BoxError(base::StringError(
      "An async sleep implementation is required for retry to work. Please provide a `sleep_impl` on the "
      "config, or disable retries.")));
}

base::Result<void, base::BoxError> validate_timeout_config(const RuntimeComponentsBuilder& components,
                                                           const ConfigBag& bag) {
  const TimeoutConfig* config = bag.load<TimeoutConfig>();
  if (config == nullptr) {
    return base::err(base::BoxError(base::StringError(
        "The default timeout config was removed, and no other config was put in its place.")));
  }
  if (!config->any_timeout_set() || components.sleep_impl()) return {};
  return base::err(base::BoxError(base::StringError(
      "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the "
      "config, or disable timeouts.")));
}

}  // namespace klt_tamber_runtime::client::defaults
