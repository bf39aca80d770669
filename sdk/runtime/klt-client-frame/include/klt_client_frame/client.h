#pragma once
// The frame every service client is made of, written once: a configuration and its builder, the
// client's runtime plugins in their fixed order, and the shared handle operations run on. A
// client is this frame instantiated with the traits record its model generates (names, protocol,
// endpoint and auth set-up; see tools/gen).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/behavior_version.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace klt_client_frame::client {

namespace api = klt_tamber_runtime_api::client;

// Settings the shared configuration had no value for: the client's layer records each as
// explicitly unset, so a lookup stops there instead of reaching an older layer's value.
struct ExplicitlyUnset {
  bool region = false;
  bool use_fips = false;
  bool use_dual_stack = false;
  bool endpoint_url = false;
  bool auth_scheme_preference = false;
  bool app_name = false;
};

// What one client is built from. Unset members take the runtime's defaults.
struct Config {
  std::optional<std::string> region;
  std::optional<bool> use_fips;
  std::optional<bool> use_dual_stack;
  // The endpoint URL; without one the rules'. Where the environment or a profile may set it, the
  // shared configuration's seed has already looked (klt-config's client_seed).
  std::optional<std::string> endpoint_url;
  std::optional<api::http::SharedHttpClient> http_client;
  std::optional<klt_tamber_types::retry::RetryConfig> retry_config;
  std::optional<klt_tamber_types::timeout::TimeoutConfig> timeout_config;
  std::optional<api::behavior_version::BehaviorVersion> behavior_version;
  // Credentials for the operations that sign; the others go out unsigned.
  std::optional<api::identity::SharedIdentityResolver> credentials_provider;
  std::vector<api::interceptors::SharedInterceptor> interceptors;
  std::optional<std::string> app_name;
  // The endpoint resolver of a client whose caller names its endpoint through one.
  std::optional<api::endpoint::SharedEndpointResolver> endpoint_resolver;
  // The bearer token of a client that sends one.
  std::optional<api::identity::SharedIdentityResolver> bearer_token_resolver;
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl;
  std::optional<klt_tamber_async::time::SharedTimeSource> time_source;
  std::optional<api::auth::AuthSchemePreference> auth_scheme_preference;
  std::optional<klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig>
      stalled_stream_protection;
  std::optional<api::identity::SharedIdentityCache> identity_cache;
  ExplicitlyUnset unset;
};

class Builder {
 public:
  Builder() = default;
  // Carries on from a configuration made elsewhere (the shared configuration's seed).
  explicit Builder(Config seed) : c_(std::move(seed)) {}

  Builder& region(std::string v) & { return set(c_.region, std::move(v)); }
  Builder&& region(std::string v) && { return std::move(region(std::move(v))); }
  Builder& use_fips(bool v) & { return set(c_.use_fips, v); }
  Builder&& use_fips(bool v) && { return std::move(use_fips(v)); }
  Builder& use_dual_stack(bool v) & { return set(c_.use_dual_stack, v); }
  Builder&& use_dual_stack(bool v) && { return std::move(use_dual_stack(v)); }
  Builder& endpoint_url(std::string v) & { return set(c_.endpoint_url, std::move(v)); }
  Builder&& endpoint_url(std::string v) && { return std::move(endpoint_url(std::move(v))); }
  Builder& http_client(api::http::SharedHttpClient v) & { return set(c_.http_client, std::move(v)); }
  Builder&& http_client(api::http::SharedHttpClient v) && { return std::move(http_client(std::move(v))); }
  Builder& retry_config(klt_tamber_types::retry::RetryConfig v) & {
    return set(c_.retry_config, std::move(v));
  }
  Builder&& retry_config(klt_tamber_types::retry::RetryConfig v) && {
    return std::move(retry_config(std::move(v)));
  }
  // Members `v` leaves unset keep the values set before.
  Builder& timeout_config(klt_tamber_types::timeout::TimeoutConfig v) & {
    if (c_.timeout_config) v.fill_unset_from(*c_.timeout_config);
    return set(c_.timeout_config, std::move(v));
  }
  Builder&& timeout_config(klt_tamber_types::timeout::TimeoutConfig v) && {
    return std::move(timeout_config(std::move(v)));
  }
  Builder& behavior_version(api::behavior_version::BehaviorVersion v) & {
    return set(c_.behavior_version, v);
  }
  Builder&& behavior_version(api::behavior_version::BehaviorVersion v) && {
    return std::move(behavior_version(v));
  }
  Builder& credentials_provider(api::identity::SharedIdentityResolver v) & {
    return set(c_.credentials_provider, std::move(v));
  }
  Builder&& credentials_provider(api::identity::SharedIdentityResolver v) && {
    return std::move(credentials_provider(std::move(v)));
  }
  template <class I>
  Builder& interceptor(I i) & {
    c_.interceptors.push_back(api::interceptors::SharedInterceptor::new_(std::move(i)));
    return *this;
  }
  template <class I>
  Builder&& interceptor(I i) && {
    return std::move(interceptor(std::move(i)));
  }
  Builder& app_name(std::string v) & { return set(c_.app_name, std::move(v)); }
  Builder&& app_name(std::string v) && { return std::move(app_name(std::move(v))); }
  template <class R>
  Builder& endpoint_resolver(R r) & {
    return set(c_.endpoint_resolver, api::endpoint::SharedEndpointResolver::new_(std::move(r)));
  }
  template <class R>
  Builder&& endpoint_resolver(R r) && {
    return std::move(endpoint_resolver(std::move(r)));
  }
  Builder& bearer_token_resolver(api::identity::SharedIdentityResolver v) & {
    return set(c_.bearer_token_resolver, std::move(v));
  }
  Builder&& bearer_token_resolver(api::identity::SharedIdentityResolver v) && {
    return std::move(bearer_token_resolver(std::move(v)));
  }
  Builder& sleep_impl(klt_tamber_async::rt::sleep::SharedAsyncSleep v) & {
    return set(c_.sleep_impl, std::move(v));
  }
  Builder&& sleep_impl(klt_tamber_async::rt::sleep::SharedAsyncSleep v) && {
    return std::move(sleep_impl(std::move(v)));
  }
  Builder& time_source(klt_tamber_async::time::SharedTimeSource v) & {
    return set(c_.time_source, std::move(v));
  }
  Builder&& time_source(klt_tamber_async::time::SharedTimeSource v) && {
    return std::move(time_source(std::move(v)));
  }
  Builder& stalled_stream_protection(
      klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig v) & {
    return set(c_.stalled_stream_protection, v);
  }
  Builder&& stalled_stream_protection(
      klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig v) && {
    return std::move(stalled_stream_protection(v));
  }

  Config build() && { return std::move(c_); }

 private:
  template <class T, class V>
  Builder& set(std::optional<T>& slot, V&& v) {
    slot = std::forward<V>(v);
    return *this;
  }
  Config c_;
};

// A configuration without a behaviour version.
class BehaviorVersionMissing : public base::Error {
 public:
  std::string display() const override {
    return "A behavior major version must be set when sending a request or constructing a client. You must "
           "set it during client construction.";
  }
  void debug_fmt(base::Formatter& f) const override { f.write("BehaviorVersionMissing"); }
};

// A client that cannot be made: no behaviour version, the partition table did not load, or the
// configuration is unusable.
class ConstructionError : public base::Error {
 public:
  explicit ConstructionError(base::BoxError source) : source_(std::move(source)) {}
  std::string display() const override {
    return "Invalid client configuration: " + (source_ ? source_->display() : std::string());
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ConstructionError").field("source", source_).finish();
  }
  const base::Error* source() const override { return source_.get(); }

 private:
  base::BoxError source_;
};

// The plugins one operation runs with: the client's, then its own.
struct OperationPlugins {
  std::string operation_name;
  // "<service>.<operation>": the span a call runs in; empty for a client whose calls open none.
  std::string span_name;
  // The span's fields before and after its invocation number.
  std::string span_before;
  std::string span_after;
  api::runtime_plugin::RuntimePlugins plugins;
};

// Each operation's plugins, made on its first call and kept for the client's life, so a call
// neither rebuilds the operation's plugin nor copies the client's list.
class OperationCache {
 public:
  OperationCache() = default;
  // A copied handle may be changed before use, so its copy starts empty.
  OperationCache(const OperationCache&) {}
  OperationCache& operator=(const OperationCache&) {
    std::lock_guard lk(mu_);
    slots_.clear();
    return *this;
  }
  // `key` names the operation (the address of something it alone has).
  std::shared_ptr<const OperationPlugins> get(const void* key,
                                              const std::function<OperationPlugins()>& make) const;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::pair<const void*, std::shared_ptr<const OperationPlugins>>> slots_;
};

// What operations share: the configuration as resolved at construction and the client plugins.
struct Handle {
  Config conf;
  std::string service_name;
  // The name of the layer a call's override is frozen into.
  std::string override_layer;
  // The service's calls go out with a bearer token (else SigV4) when they carry no auth table.
  bool bearer = false;
  api::runtime_plugin::RuntimePlugins runtime_plugins;
  OperationCache operations;
};

struct FrameNames {
  std::string_view service_name;
  std::string_view api_id;
  std::string_view api_version;
  std::string_view retry_partition;
  std::string_view service_layer;
  // The layers of the configuration and of a call's override, named after their types.
  std::string_view config_layer;
  std::string_view override_layer;
  std::string_view signing_name;
  std::string_view endpoint_service_id;
  // The metrics plugin's scope (a static text); empty: no metrics plugin.
  std::string_view metrics_scope = {};
  // The retry partition gets "-<region>" when the client has a region.
  bool regional_retry_partition = true;
  bool retry_mode_tracker = true;
  // The auth schemes the service plugin registers.
  bool sigv4_scheme = true;
  bool bearer_scheme = false;
  // The service layer holds a random idempotency-token provider.
  bool idempotency_provider = false;
  // The service's auth-option resolver; none: each call adds its DefaultAuthOptionsPlugin.
  std::optional<api::auth::SharedAuthSchemeOptionResolver> auth_resolver = std::nullopt;
  // The attempt resolves the endpoint after the identity, with the identity at hand.
  bool auth_and_endpoint_v2 = false;
};

// What `conf` sets, into a plugin's layer (region, endpoint, signing region, retry and time-out
// settings) and its components (HTTP client, credentials, interceptors). A configuration's own
// layer and a call's override are copyable layers; a plain layer takes the same settings.
template <class L>
requires std::is_same_v<L, klt_tamber_types::config_bag::Layer> ||
    std::is_same_v<L, klt_tamber_types::config_bag::CloneableLayer>
void put_settings(const Config& conf, L& layer, api::runtime_components::RuntimeComponentsBuilder& rc);

// The client plugins in order: the runtime's defaults, the service plugin (its layer, named after
// the service, and the endpoint resolver, classifiers, SDK interceptors and auth schemes), the
// configuration's own plugin (its settings in a copyable layer named after the configuration
// type), no-auth, metrics.
[[nodiscard]] base::Result<std::shared_ptr<const Handle>, ConstructionError> build_handle(
    const FrameNames& names, Config conf,
    std::optional<api::endpoint::SharedEndpointResolver> endpoint_resolver);

// The frame's settings of a client of Traits.
template <class Traits>
FrameNames frame_names() {
  FrameNames names{Traits::SERVICE_NAME,    Traits::API_ID,        Traits::API_VERSION,
                   Traits::RETRY_PARTITION, Traits::SERVICE_LAYER, Traits::CONFIG_LAYER,
                   Traits::OVERRIDE_LAYER,  Traits::SIGNING_NAME,  Traits::ENDPOINT_SERVICE_ID};
  if constexpr (requires { Traits::METRICS_SCOPE; }) names.metrics_scope = Traits::METRICS_SCOPE;
  names.regional_retry_partition = Traits::REGIONAL_RETRY_PARTITION;
  names.retry_mode_tracker = Traits::RETRY_MODE_TRACKER;
  names.sigv4_scheme = Traits::SIGV4_SCHEME;
  names.bearer_scheme = Traits::BEARER_SCHEME;
  names.idempotency_provider = Traits::IDEMPOTENCY_PROVIDER;
  names.auth_and_endpoint_v2 = Traits::AUTH_AND_ENDPOINT_V2;
  return names;
}

// The base of every service's client (Derived): construction from a configuration, once.
// Derived adds one method per operation, each a call of operation::send.
template <class Traits, class Derived>
class ServiceClient {
 public:
  explicit ServiceClient(std::shared_ptr<const Handle> h) : handle_(std::move(h)) {}

  // Fails, never aborts: without a behaviour version, or when the client library's partition
  // table could not be loaded or the configuration does not validate.
  [[nodiscard]] static base::Result<Derived, ConstructionError> from_conf(Config conf) {
    if (!conf.behavior_version) return base::err(ConstructionError(base::BoxError(BehaviorVersionMissing())));
    auto resolver = Traits::endpoint_resolver(conf);
    if (!resolver) return base::err(std::move(resolver.error()));
    FrameNames names = frame_names<Traits>();
    if constexpr (requires { Traits::auth_resolver(); }) names.auth_resolver = Traits::auth_resolver();
    auto handle = build_handle(names, std::move(conf), std::move(*resolver));
    if (!handle) return base::err(std::move(handle.error()));
    return Derived(std::move(*handle));
  }

  const Config& config() const { return handle_->conf; }
  const std::shared_ptr<const Handle>& handle() const { return handle_; }

 protected:
  // An operation's fluent builder, bound to this client.
  template <class FluentBuilder>
  FluentBuilder fluent() const {
    return FluentBuilder(handle_);
  }

 private:
  std::shared_ptr<const Handle> handle_;
};

}  // namespace klt_client_frame::client

// The names every client offers as its own; a client's namespace takes each with a
// using-declaration (the generator lists them).
namespace klt_client_frame::exports {
using client::Builder;
using client::Config;
using client::ConstructionError;
}  // namespace klt_client_frame::exports
