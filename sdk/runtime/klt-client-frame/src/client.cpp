/*
 * Turns a client configuration into the shared Handle that calls run from. build_handle collects
 * the service's own parts in one plugin and the configuration's settings, through put_settings, in
 * another, then stacks them with the default plugins and checks the result once before handing it
 * out. OperationCache builds an operation's plugins on first use and shares them afterwards, under
 * a lock. The file also holds the interceptor that notes the retry mode and the generator of
 * per-thread invocation numbers.
 */
#include "klt_client_frame/client.h"

#include <random>

#include "klt_client_frame/features.h"
#include "klt_client_frame/operation.h"
#include "klt_runtime/auth.h"
#include "klt_runtime/auth/sigv4.h"
#include "klt_runtime/invocation_id.h"
#include "klt_runtime/recursion_detection.h"
#include "klt_runtime/request_info.h"
#include "klt_runtime/service_clock_skew.h"
#include "klt_runtime/user_agent.h"
#include "klt_runtime/user_agent/interceptor.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime/client/auth/http.h"
#include "klt_tamber_runtime/client/auth/no_auth.h"
#include "klt_tamber_runtime/client/defaults.h"
#include "klt_tamber_runtime/client/http/connection_poisoning.h"
#include "klt_tamber_runtime/client/metrics.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime/client/sdk_feature.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_types/app_name.h"
#include "klt_types/endpoint_config.h"
#include "klt_types/region.h"

namespace klt_client_frame::client {

namespace {

using klt_tamber_types::config_bag::CloneableLayer;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::Layer;

// Records which retry mode the call runs with, for the user agent's feature list.
class RetryModeFeatureTrackerInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("RetryModeFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "RetryModeFeatureTrackerInterceptor"; }
  // Runs before serialization and appends to the interceptor state. Without a RetryConfig in the
  // bag nothing is recorded; a mode other than Adaptive counts as standard.
  api::interceptors::HookResult read_before_serialization(const api::interceptors::context::InputView&,
                                                          const api::runtime_components::RuntimeComponents&,
                                                          ConfigBag& cfg) const override {
    using klt_tamber_runtime::client::sdk_feature::TamberSdkFeature;
    if (const auto* rc = cfg.load<klt_tamber_types::retry::RetryConfig>()) {
      cfg.interceptor_state().store_append(rc->mode() == klt_tamber_types::retry::RetryMode::Adaptive
                                               ? TamberSdkFeature::RetryModeAdaptive
                                               : TamberSdkFeature::RetryModeStandard);
    }
    return {};
  }
};

}  // namespace

// Entries are compared by the address in `key`, not by what it points to, so a caller must pass
// the same stable address for the same operation. The returned shared_ptr keeps the plugins alive
// independently of the cache.
std::shared_ptr<const OperationPlugins> OperationCache::get(
    const void* key, const std::function<OperationPlugins()>& make) const {
  // Held while make() runs, so two threads asking for the same key cannot both build it. In return
  // make() must not call get() on this cache, and a slow make() holds up lookups of other keys.
  std::lock_guard lk(mu_);
  for (const auto& [k, v] : slots_) {
    if (k == key) return v;
  }
  auto made = std::make_shared<const OperationPlugins>(make());
  slots_.emplace_back(key, made);
  return made;
}

// Copies the settings that are present into `layer` and the runtime parts into `rc`. A setting
// that is absent and not marked unset is left untouched, so a value from a lower layer still shows
// through. Serves both a cloneable and a plain layer.
template <class L>
requires std::is_same_v<L, Layer> || std::is_same_v<L, CloneableLayer>
void put_settings(const Config& conf, L& layer, api::runtime_components::RuntimeComponentsBuilder& rc) {
  namespace ec = klt_types::endpoint_config;
  // A value wins; else the mark the shared configuration left for a setting it had no value for.
  auto put = [&layer]<class T>(const std::optional<T>& v, bool unset) {
    if (v) {
      layer.store_put(*v);
    } else if (unset) {
      // Unlike leaving the setting alone, the mark is an explicit entry for type T in this layer.
      layer.template mark_unset<T>();
    }
  };
  // Gives a raw setting its own type, because the layer stores values by type: two plain bools
  // such as use_fips and use_dual_stack would otherwise land in the same slot. An empty optional
  // stays empty.
  auto wrap = []<class T, class V>(const std::optional<V>& v) {
    return v ? std::optional<T>(T(*v)) : std::nullopt;
  };
  put(wrap.template operator()<klt_types::region::Region>(conf.region), conf.unset.region);
  // The signing region follows the configured region, so both have to be stored together; changing
  // only one would sign for a different region than the one addressed.
  if (conf.region) layer.store_put(klt_types::region::SigningRegion(*conf.region));
  put(wrap.template operator()<ec::UseFips>(conf.use_fips), conf.unset.use_fips);
  put(wrap.template operator()<ec::UseDualStack>(conf.use_dual_stack), conf.unset.use_dual_stack);
  put(wrap.template operator()<ec::EndpointUrl>(conf.endpoint_url), conf.unset.endpoint_url);
  put(conf.auth_scheme_preference, conf.unset.auth_scheme_preference);
  put(wrap.template operator()<klt_types::app_name::AppName>(conf.app_name), conf.unset.app_name);
  // These settings carry no unset mark, so an absent one simply falls back to the layers below.
  if (conf.retry_config) layer.store_put(*conf.retry_config);
  if (conf.timeout_config) layer.store_put(*conf.timeout_config);
  if (conf.stalled_stream_protection) layer.store_put(*conf.stalled_stream_protection);
  if (conf.http_client) rc.set_http_client(*conf.http_client);
  if (conf.sleep_impl) rc.set_sleep_impl(*conf.sleep_impl);
  if (conf.time_source) rc.set_time_source(*conf.time_source);
  if (conf.identity_cache) rc.set_identity_cache(*conf.identity_cache);
  if (conf.credentials_provider)
    rc.set_identity_resolver(api::auth::SIGV4_SCHEME_ID, *conf.credentials_provider);
  if (conf.bearer_token_resolver)
    rc.set_identity_resolver(api::auth::HTTP_BEARER_AUTH_SCHEME_ID, *conf.bearer_token_resolver);
  // Pushed one by one in the order of the configuration's list.
  for (const auto& i : conf.interceptors) rc.push_interceptor(i);
}

// The template's body lives in this source file, so each layer type used elsewhere needs an
// explicit instantiation here; a new one fails at link time without it.
template void put_settings(const Config&, CloneableLayer&,
                           api::runtime_components::RuntimeComponentsBuilder&);
template void put_settings(const Config&, Layer&, api::runtime_components::RuntimeComponentsBuilder&);

// Takes the configuration by value and keeps it in the handle at the end. Fails with a
// ConstructionError when the metrics plugin cannot be built, the client configuration cannot be
// applied, or the merged components do not validate; no handle is returned then.
base::Result<std::shared_ptr<const Handle>, ConstructionError> build_handle(
    const FrameNames& names, Config conf,
    std::optional<api::endpoint::SharedEndpointResolver> endpoint_resolver) {
  namespace defaults = klt_tamber_runtime::client::defaults;
  auto handle = std::make_shared<Handle>();
  handle->service_name = std::string(names.service_name);
  handle->bearer = names.bearer_scheme;
  handle->override_layer = std::string(names.override_layer);

  defaults::DefaultPluginInputs inputs;
  // The region is appended only when the names ask for it and one is configured: partition "svc"
  // with region "north-1" gives "svc-north-1", and just "svc" without a region.
  inputs.retry_partition_name =
      std::string(names.retry_partition) +
      (names.regional_retry_partition && conf.region ? "-" + *conf.region : std::string());
  inputs.behavior_version = conf.behavior_version;

  // The service plugin: what every operation of this service needs, under anything the
  // configuration sets itself.
  api::runtime_components::RuntimeComponentsBuilder service(names.service_layer);
  if (names.auth_resolver) service.set_auth_scheme_option_resolver(*names.auth_resolver);
  if (names.bearer_scheme)
    service.push_auth_scheme(klt_tamber_runtime::client::auth::http::BearerAuthScheme{});
  // With no resolver passed in, the service plugin sets none, and one has to come from another
  // plugin.
  if (endpoint_resolver) service.set_endpoint_resolver(std::move(*endpoint_resolver));
  service
      .push_interceptor(
          klt_tamber_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor{})
      .push_retry_classifier(klt_tamber_runtime::client::retries::classifiers::HttpStatusCodeClassifier{});
  if (names.retry_mode_tracker) service.push_interceptor(RetryModeFeatureTrackerInterceptor{});
  service.push_interceptor(klt_runtime::service_clock_skew::ServiceClockSkewInterceptor{})
      .push_interceptor(klt_runtime::request_info::RequestInfoInterceptor{})
      .push_interceptor(klt_runtime::user_agent::interceptor::UserAgentInterceptor{})
      .push_interceptor(klt_runtime::invocation_id::InvocationIdInterceptor{})
      .push_interceptor(klt_runtime::recursion_detection::RecursionDetectionInterceptor{});
  if (names.sigv4_scheme) service.push_auth_scheme(klt_runtime::auth::sigv4::SigV4AuthScheme{});

  // What the service itself holds, shared by every call and never copied.
  Layer service_layer{std::string(names.service_layer)};
  if (names.idempotency_provider) service_layer.store_put(features::IdempotencyTokenProvider::random());
  if (names.auth_and_endpoint_v2)
    service_layer.store_put(api::orchestrator::AuthSchemeAndEndpointOrchestrationV2{});

  // The configuration's settings, each boxed with its copy operation. Where the process
  // environment may set the endpoint, the shared configuration's lookup has already decided
  // (honouring the ignore setting), so only the configuration names it.
  CloneableLayer config{std::string(names.config_layer)};
  api::runtime_components::RuntimeComponentsBuilder own("service config");
  // Reads conf, so it must stay ahead of the move of conf into the handle. The API metadata and
  // signing name are stored in the same layer afterwards.
  put_settings(conf, config, own);
  config.store_put(klt_runtime::user_agent::ApiMetadata{std::string(names.api_id), names.api_version});
  config.store_put(klt_types::SigningName(std::string(names.signing_name)));

  // The service plugin is given Defaults order while the configuration's plugin keeps the standard
  // one, which is what lets the user's settings override the service's. The layers are frozen on
  // the way in, so later changes have to go through further plugins.
  handle->runtime_plugins =
      api::runtime_plugin::RuntimePlugins()
          .with_client_plugins(defaults::default_plugins(std::move(inputs)))
          .with_client_plugin(api::runtime_plugin::StaticRuntimePlugin()
                                  .with_order(api::runtime_plugin::PluginOrder::Defaults)
                                  .with_config(std::move(service_layer).freeze())
                                  .with_runtime_components(std::move(service)))
          .with_client_plugin(api::runtime_plugin::StaticRuntimePlugin()
                                  .with_config(std::move(config).freeze())
                                  .with_runtime_components(std::move(own)))
          .with_client_plugin(klt_tamber_runtime::client::auth::no_auth::NoAuthRuntimePlugin());
  // An empty scope means the client runs without the metrics plugin.
  if (!names.metrics_scope.empty()) {
    auto metrics = klt_tamber_runtime::client::metrics::MetricsRuntimePluginBuilder()
                       .with_scope(names.metrics_scope)
                       .with_time_source(klt_tamber_async::time::SystemTimeSource{})
                       .build();
    if (!metrics) return base::err(ConstructionError(std::move(metrics.error())));
    handle->runtime_plugins = std::move(handle->runtime_plugins).with_client_plugin(std::move(*metrics));
  }

  // Checked once here so that a broken configuration (a bad time-out, retry or stalled-stream
  // setting, a missing sleep) is a construction error, not a call error.
  ConfigBag bag;
  auto merged = handle->runtime_plugins.apply_client_configuration(bag);
  if (!merged) return base::err(ConstructionError(std::move(merged.error())));
  if (auto valid = merged->validate_base_client_config(bag); !valid)
    return base::err(ConstructionError(std::move(valid.error())));
  // Moved last, since the steps above still read conf. From here the handle is shared as const.
  handle->conf = std::move(conf);
  return std::shared_ptr<const Handle>(std::move(handle));
}

}  // namespace klt_client_frame::client

namespace klt_client_frame::operation::detail {

// Returns a number from 1000000 to 9999999, both ends included, so it always has seven digits.
// Each thread seeds its own generator once, which avoids a lock; numbers may repeat, so they
// cannot serve as unique keys.
uint32_t invocation_number() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(1000000, 9999999)(gen);
}

}  // namespace klt_client_frame::operation::detail
