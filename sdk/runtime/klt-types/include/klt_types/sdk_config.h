/*
 * Defines the settings record and the builder that makes it, both wrapped around the same Fields
 * struct. Setters fill the builder's copy, build() moves it into an SdkConfig with read-only
 * accessors, and to_builder() copies it back out for changes. An absent optional means that nobody
 * set the value, and that is passed on rather than replaced. A new setting needs a field, an
 * accessor and a setter line whose name equals the field's name.
 */
#pragma once
// The settings every service client has in common, gathered once (by the shared-config loader or a
// provider's client_config) and copied cheaply: shared components are reference-counted handles,
// so copies of one record reach the same providers, caches and clients. Nothing is defaulted here.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/behavior_version.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_types/checksum_config.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"
#include "klt_types/app_name.h"
#include "klt_types/endpoint_config.h"
#include "klt_types/origin.h"
#include "klt_types/region.h"
#include "klt_types/service_config.h"

namespace klt_types::sdk_config {

namespace api = klt_tamber_runtime_api::client;

using SharedServiceConfig = std::shared_ptr<const service_config::LoadServiceConfig>;

// Every field but the origins is optional and absent unless set.
struct Fields {
  std::optional<app_name::AppName> app_name;
  std::optional<api::auth::AuthSchemePreference> auth_scheme_preference;
  std::optional<api::identity::SharedIdentityCache> identity_cache;
  // Providers come as the identity resolvers clients sign with; wrapping keeps their cache partition.
  std::optional<api::identity::SharedIdentityResolver> credentials_provider;
  // Has the same type as credentials_provider, so the compiler will not notice if the two are
  // swapped.
  std::optional<api::identity::SharedIdentityResolver> token_provider;
  std::optional<region::Region> region;
  std::optional<endpoint_config::AccountIdEndpointMode> account_id_endpoint_mode;
  // Plain text: neither the setter nor build() checks that it is a usable URL.
  std::optional<std::string> endpoint_url;
  std::optional<klt_tamber_types::retry::RetryConfig> retry_config;
  std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl;
  std::optional<klt_tamber_async::time::SharedTimeSource> time_source;
  std::optional<klt_tamber_types::timeout::TimeoutConfig> timeout_config;
  std::optional<klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig>
      stalled_stream_protection_config;
  std::optional<api::http::SharedHttpClient> http_client;
  // Three states: absent, false and true. Testing the optional itself asks whether the flag was
  // set, not whether it is on, so an explicit false still tests as true.
  std::optional<bool> use_fips;
  std::optional<bool> use_dual_stack;
  std::optional<api::behavior_version::BehaviorVersion> behavior_version;
  // An optional around a shared_ptr, so being present does not prove that the pointer is non-null.
  std::optional<SharedServiceConfig> service_config;
  // Not an optional: an empty map already says that no origin was recorded. std::less<> allows
  // lookup by string_view without building a std::string.
  std::map<std::string, origin::Origin, std::less<>> config_origins;
  std::optional<bool> disable_request_compression;
  // Absent is different from 0 here; a reader has to check for presence before using the number.
  std::optional<uint32_t> request_min_compression_size_bytes;
  std::optional<klt_tamber_types::checksum_config::RequestChecksumCalculation> request_checksum_calculation;
  std::optional<klt_tamber_types::checksum_config::ResponseChecksumValidation> response_checksum_validation;
};

// Declared early because SdkConfig names Builder as a return type before the class is defined
// below.
class Builder;

// The read side of the record. It has no setters, so changing a setting means going through
// to_builder() and building a new record.
class SdkConfig {
 public:
  static Builder builder();

  // Accessors that return a reference point into this record, so the result must not outlive it.
  // Copy the optional to keep the value longer.
  const std::optional<app_name::AppName>& app_name() const { return f_.app_name; }
  const std::optional<api::auth::AuthSchemePreference>& auth_scheme_preference() const {
    return f_.auth_scheme_preference;
  }
  const std::optional<api::identity::SharedIdentityCache>& identity_cache() const {
    return f_.identity_cache;
  }
  const std::optional<api::identity::SharedIdentityResolver>& credentials_provider() const {
    return f_.credentials_provider;
  }
  const std::optional<api::identity::SharedIdentityResolver>& token_provider() const {
    return f_.token_provider;
  }
  const std::optional<region::Region>& region() const { return f_.region; }
  // Small values such as enums, flags and numbers are returned as copies, so these results do not
  // depend on the record's lifetime.
  std::optional<endpoint_config::AccountIdEndpointMode> account_id_endpoint_mode() const {
    return f_.account_id_endpoint_mode;
  }
  const std::optional<std::string>& endpoint_url() const { return f_.endpoint_url; }
  const std::optional<klt_tamber_types::retry::RetryConfig>& retry_config() const { return f_.retry_config; }
  const std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep>& sleep_impl() const {
    return f_.sleep_impl;
  }
  const std::optional<klt_tamber_async::time::SharedTimeSource>& time_source() const {
    return f_.time_source;
  }
  const std::optional<klt_tamber_types::timeout::TimeoutConfig>& timeout_config() const {
    return f_.timeout_config;
  }
  const std::optional<klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig>&
  stalled_stream_protection_config() const {
    return f_.stalled_stream_protection_config;
  }
  const std::optional<api::http::SharedHttpClient>& http_client() const { return f_.http_client; }
  std::optional<bool> use_fips() const { return f_.use_fips; }
  std::optional<bool> use_dual_stack() const { return f_.use_dual_stack; }
  std::optional<api::behavior_version::BehaviorVersion> behavior_version() const {
    return f_.behavior_version;
  }
  const std::optional<SharedServiceConfig>& service_config() const { return f_.service_config; }
  // Gives the whole map. For a single setting origin_of() is simpler, as it turns a missing entry
  // into Unknown.
  const std::map<std::string, origin::Origin, std::less<>>& config_origins() const {
    return f_.config_origins;
  }
  std::optional<bool> disable_request_compression() const { return f_.disable_request_compression; }
  std::optional<uint32_t> request_min_compression_size_bytes() const {
    return f_.request_min_compression_size_bytes;
  }
  std::optional<klt_tamber_types::checksum_config::RequestChecksumCalculation> request_checksum_calculation()
      const {
    return f_.request_checksum_calculation;
  }
  std::optional<klt_tamber_types::checksum_config::ResponseChecksumValidation> response_checksum_validation()
      const {
    return f_.response_checksum_validation;
  }

  // The origin recorded under `setting`, else Unknown.
  origin::Origin origin_of(std::string_view setting) const;

  // A builder holding a copy of every field; the record itself stays as it is.
  Builder to_builder() const;

  void debug_fmt(base::Formatter& f) const;

 private:
  // Lets Builder::build() reach the private constructor below, which keeps the builder the one
  // route from Fields to a record.
  friend class Builder;
  explicit SdkConfig(Fields f) : f_(std::move(f)) {}
  Fields f_;
};

// Each setter takes the builder by value and replaces the field; the set_ forms also clear it.
class Builder {
 public:
  Builder() = default;

// Makes two setters per field. The first works on a temporary or moved builder, for chains such as
// SdkConfig::builder().use_fips(true).build(). The second, set_, works on a named builder, changes
// it in place, and clears the field when given nullopt. The name is used both for the method and
// for the member of Fields, so the two must be spelled alike.
#define KLT_SDK_CONFIG_SETTER(name, type)       \
  Builder name(type v)&& {                      \
    f_.name = std::move(v);                     \
    return std::move(*this);                    \
  }                                             \
  Builder& set_##name(std::optional<type> v)& { \
    f_.name = std::move(v);                     \
    return *this;                               \
  }
  // One line per optional field. config_origins has none, because its entries are added one at a
  // time through record_origin().
  KLT_SDK_CONFIG_SETTER(app_name, app_name::AppName)
  KLT_SDK_CONFIG_SETTER(auth_scheme_preference, api::auth::AuthSchemePreference)
  KLT_SDK_CONFIG_SETTER(identity_cache, api::identity::SharedIdentityCache)
  KLT_SDK_CONFIG_SETTER(credentials_provider, api::identity::SharedIdentityResolver)
  KLT_SDK_CONFIG_SETTER(token_provider, api::identity::SharedIdentityResolver)
  KLT_SDK_CONFIG_SETTER(region, region::Region)
  KLT_SDK_CONFIG_SETTER(account_id_endpoint_mode, endpoint_config::AccountIdEndpointMode)
  KLT_SDK_CONFIG_SETTER(endpoint_url, std::string)
  KLT_SDK_CONFIG_SETTER(retry_config, klt_tamber_types::retry::RetryConfig)
  KLT_SDK_CONFIG_SETTER(sleep_impl, klt_tamber_async::rt::sleep::SharedAsyncSleep)
  KLT_SDK_CONFIG_SETTER(time_source, klt_tamber_async::time::SharedTimeSource)
  KLT_SDK_CONFIG_SETTER(timeout_config, klt_tamber_types::timeout::TimeoutConfig)
  KLT_SDK_CONFIG_SETTER(stalled_stream_protection_config,
                        klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig)
  KLT_SDK_CONFIG_SETTER(http_client, api::http::SharedHttpClient)
  KLT_SDK_CONFIG_SETTER(use_fips, bool)
  KLT_SDK_CONFIG_SETTER(use_dual_stack, bool)
  KLT_SDK_CONFIG_SETTER(behavior_version, api::behavior_version::BehaviorVersion)
  KLT_SDK_CONFIG_SETTER(service_config, SharedServiceConfig)
  KLT_SDK_CONFIG_SETTER(disable_request_compression, bool)
  KLT_SDK_CONFIG_SETTER(request_min_compression_size_bytes, uint32_t)
  KLT_SDK_CONFIG_SETTER(request_checksum_calculation,
                        klt_tamber_types::checksum_config::RequestChecksumCalculation)
  KLT_SDK_CONFIG_SETTER(response_checksum_validation,
                        klt_tamber_types::checksum_config::ResponseChecksumValidation)
#undef KLT_SDK_CONFIG_SETTER

  // Components given as themselves are wrapped in a new shared handle.
  template <class C>
  requires std::derived_from<C, api::http::HttpClient> Builder http_client(C client) && {
    // This overload is for a concrete client type. An argument that is already a SharedHttpClient
    // goes to the generated setter above, since a non-template match is preferred, and so is not
    // wrapped twice.
    f_.http_client = api::http::SharedHttpClient::new_(std::move(client));
    return std::move(*this);
  }
  template <class C>
  requires std::derived_from<C, klt_tamber_async::time::TimeSource> Builder time_source(C source) && {
    // The source is moved into the handle, so the caller's object is no longer the one in use. To
    // share one source between builders, pass a SharedTimeSource.
    f_.time_source = klt_tamber_async::time::SharedTimeSource::new_(std::move(source));
    return std::move(*this);
  }
  template <class C>
  requires std::derived_from<C, service_config::LoadServiceConfig> Builder service_config(C loader) && {
    // The loader is stored as const, so clients can call just its const methods through the shared
    // pointer.
    f_.service_config = std::make_shared<const C>(std::move(loader));
    return std::move(*this);
  }

  // Replaces an earlier entry under the same name.
  Builder& record_origin(std::string_view setting, origin::Origin o) &;
  Builder record_origin(std::string_view setting, origin::Origin o) && {
    // Inside the method the builder is an lvalue, so this picks the overload for named builders
    // and does not call itself.
    record_origin(setting, o);
    return std::move(*this);
  }

  // Exactly the fields given; nothing is defaulted, validated or derived.
  SdkConfig build() && { return SdkConfig(std::move(f_)); }

 private:
  // Gives SdkConfig access to the private constructor that starts a builder from existing fields.
  friend class SdkConfig;
  explicit Builder(Fields f) : f_(std::move(f)) {}
  // build() moves this out, so a builder should not be used again after it unless its fields are
  // set anew.
  Fields f_;
};

}  // namespace klt_types::sdk_config
