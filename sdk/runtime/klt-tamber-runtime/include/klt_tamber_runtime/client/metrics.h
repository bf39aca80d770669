/*
 * Measures how long an operation and its attempts take, through interceptor hooks that a runtime
 * plugin brings in. A builder collects the scope, time source and metadata and yields the plugin,
 * which contributes a config layer and runtime components. The hooks are const and share their
 * state through the config bag: the instruments come from the plugin's layer, while the running
 * start times and attempt count belong to one operation.
 */
#pragma once
// Call and attempt durations, recorded on two histograms of the process-wide telemetry provider's
// meter, with the service and operation names (and the attempt number) as attributes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_observability/meter.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::metrics {

namespace api = klt_tamber_runtime_api::client;
using klt_tamber_async::time::SharedTimeSource;
using klt_tamber_types::config_bag::ConfigBag;

// The two instruments, stored in the plugin's layer.
struct OperationTelemetry {
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime::client::metrics::OperationTelemetry";
  std::shared_ptr<const klt_tamber_observability::Histogram> operation_duration;
  std::shared_ptr<const klt_tamber_observability::Histogram> attempt_duration;
  void debug_fmt(base::Formatter& f) const {
    // Both pointers are dereferenced unchecked, so an instance must have its two histograms set
    // before it is formatted.
    f.debug_struct("OperationTelemetry")
        .field("operation_duration", *operation_duration)
        .field("attempt_duration", *attempt_duration)
        .finish();
  }
};

// Per operation, in its bag.
struct MeasurementsContainer {
  static constexpr std::string_view TYPE_PATH = "klt_tamber_runtime::client::metrics::MeasurementsContainer";
  // Has no initializer here, unlike the two fields below, so whoever creates the container is
  // expected to supply the starting instant.
  base::SystemTime call_start;
  uint32_t attempts = 0;
  // The epoch is a placeholder until an attempt begins; a duration taken from it before then would
  // span decades instead of one attempt.
  base::SystemTime attempt_start = base::SystemTime::unix_epoch();
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("MeasurementsContainer")
        .field("call_start", call_start)
        .field("attempts", attempts)
        .field("attempt_start", attempt_start)
        .finish();
  }
};

class MetricsInterceptor final : public api::interceptors::Intercept {
 public:
  explicit MetricsInterceptor(SharedTimeSource time_source) : time_source_(std::move(time_source)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("MetricsInterceptor").field("time_source", time_source_).finish();
  }
  std::string_view name() const override { return "MetricsInterceptor"; }
  // None of the hooks fails the call: what cannot be measured is not recorded.
  api::interceptors::HookResult read_before_execution(const api::interceptors::context::InputView&,
                                                      ConfigBag& bag) const override;
  api::interceptors::HookResult read_before_attempt(const api::interceptors::context::RequestView&,
                                                    const api::runtime_components::RuntimeComponents&,
                                                    ConfigBag& bag) const override;
  api::interceptors::HookResult read_after_attempt(const api::interceptors::context::FinalView&,
                                                   const api::runtime_components::RuntimeComponents&,
                                                   ConfigBag& bag) const override;
  api::interceptors::HookResult read_after_execution(const api::interceptors::context::FinalView&,
                                                     const api::runtime_components::RuntimeComponents&,
                                                     ConfigBag& bag) const override;

  // "rpc.service" and "rpc.method" from the bag's Metadata, or none without one.
  static std::optional<klt_tamber_observability::Attributes> get_attrs_from_cfg(const ConfigBag& bag);

 private:
  // The interceptor's only member. Per-call values must stay out of this class, because const
  // hooks cannot update plain members and overlapping calls would mix their timings.
  SharedTimeSource time_source_;
};

class MetricsRuntimePlugin final : public api::runtime_plugin::RuntimePlugin {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("MetricsRuntimePlugin")
        .field("scope", scope_)
        .field("time_source", time_source_)
        .field("metadata", metadata_)
        .finish();
  }
  std::optional<klt_tamber_types::config_bag::FrozenLayer> config() const override;
  api::runtime_plugin::CowBuilder runtime_components(
      const api::runtime_components::RuntimeComponentsBuilder&) const override;

 private:
  // With the constructor private, the builder is the way to obtain a configured plugin, which
  // keeps its check for a missing scope from being bypassed.
  friend class MetricsRuntimePluginBuilder;
  MetricsRuntimePlugin(std::string_view scope, SharedTimeSource ts,
                       std::optional<api::orchestrator::Metadata> m)
      : scope_(scope), time_source_(std::move(ts)), metadata_(std::move(m)) {}
  // A view, not a copy: the text must outlive the plugin and its copies. A string literal does; a
  // temporary std::string would leave this dangling.
  std::string_view scope_;
  SharedTimeSource time_source_;
  std::optional<api::orchestrator::Metadata> metadata_;
};

class MetricsRuntimePluginBuilder {
 public:
  // Out of line: g++ 12 misreads inlined moves of the optional fields as uninitialised reads.
  MetricsRuntimePluginBuilder();
  // Declaring the moves removes the implicit copies, so a builder is move-only. Each `with_` step
  // consumes the builder and returns it by value, which suits one chained expression; a named
  // builder needs std::move and the result assigned back.
  MetricsRuntimePluginBuilder(MetricsRuntimePluginBuilder&&) noexcept;
  MetricsRuntimePluginBuilder& operator=(MetricsRuntimePluginBuilder&&) noexcept;
  ~MetricsRuntimePluginBuilder();
  // A static text: the meter's instrumentation scope.
  MetricsRuntimePluginBuilder with_scope(std::string_view scope) && {
    scope_ = scope;
    return std::move(*this);
  }
  template <class T>
  MetricsRuntimePluginBuilder with_time_source(T time_source) && {
    // An already shared source is stored as it is, since wrapping it would add a second layer of
    // sharing around the first. `T` is deduced from a by-value parameter, so it carries no
    // reference or const and the comparison also matches when the caller passes a named variable.
    if constexpr (std::is_same_v<T, SharedTimeSource>) {
      time_source_ = std::move(time_source);
    } else {
      time_source_ = SharedTimeSource::new_(std::move(time_source));
    }
    return std::move(*this);
  }
  MetricsRuntimePluginBuilder with_metadata(api::orchestrator::Metadata metadata) && {
    metadata_ = std::move(metadata);
    return std::move(*this);
  }
  // Fails without a scope.
  [[nodiscard]] base::Result<MetricsRuntimePlugin, base::BoxError> build() &&;

 private:
  // Optional so that a scope never given stays distinct from one given as empty text.
  std::optional<std::string_view> scope_;
  std::optional<SharedTimeSource> time_source_;
  std::optional<api::orchestrator::Metadata> metadata_;
};

}  // namespace klt_tamber_runtime::client::metrics
