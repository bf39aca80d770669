/*
 * Measures how long a whole call and each of its attempts take and records both in histograms. The
 * plugin supplies the two halves: config puts the histograms in the bag, and runtime_components
 * registers the interceptor that does the timing. That interceptor keeps its start times and
 * attempt count in a container in the bag, which read_before_execution creates and the later hooks
 * look up. When the container, the histograms or the operation's metadata are absent, nothing is
 * recorded and the call goes on.
 */
#include "klt_tamber_runtime/client/metrics.h"

#include "klt_tamber_observability/global.h"

namespace klt_tamber_runtime::client::metrics {

namespace {

// Whole seconds plus the nanosecond part: 1 s and 500,000,000 ns give 1.5.
double seconds(base::Duration d) { return static_cast<double>(d.as_secs()) + d.subsec_nanos() / 1e9; }

// Recorded only when the clock did not step back and the bag names the operation.
void record(const SharedTimeSource& ts, const ConfigBag& bag, base::SystemTime since,
            std::shared_ptr<const klt_tamber_observability::Histogram> OperationTelemetry::*which,
            std::optional<uint32_t> attempt) {
  const auto* telemetry = bag.load<OperationTelemetry>();
  // The clock is read before the attributes are built, so that work does not count towards the
  // duration.
  const base::SystemTime now = ts->now();
  auto attrs = MetricsInterceptor::get_attrs_from_cfg(bag);
  auto elapsed = now.duration_since(since);
  if (telemetry == nullptr || !attrs || !elapsed) return;
  // Set for attempt durations only; a whole call passes no number.
  if (attempt) attrs->set("attempt", static_cast<int64_t>(*attempt));
  (telemetry->*which)->record(seconds(*elapsed), &*attrs, nullptr);
}

}  // namespace

api::interceptors::HookResult MetricsInterceptor::read_before_execution(
    const api::interceptors::context::InputView&, ConfigBag& bag) const {
  // The epoch is a placeholder for the attempt start, replaced by read_before_attempt when the
  // first attempt begins.
  bag.interceptor_state().store_put(MeasurementsContainer{
      .call_start = time_source_->now(), .attempts = 0, .attempt_start = base::SystemTime::unix_epoch()});
  return {};
}

api::interceptors::HookResult MetricsInterceptor::read_before_attempt(
    const api::interceptors::context::RequestView&, const api::runtime_components::RuntimeComponents&,
    ConfigBag& bag) const {
  // Without the container from read_before_execution there is nothing to update, and the hook
  // still succeeds.
  if (auto* m = bag.get_mut<MeasurementsContainer>()) {
    m->attempts += 1;  // unsigned: wraps at 2^32
    // Overwritten by each attempt, so read_after_attempt measures the latest one alone.
    m->attempt_start = time_source_->now();
  }
  return {};
}

api::interceptors::HookResult MetricsInterceptor::read_after_attempt(
    const api::interceptors::context::FinalView&, const api::runtime_components::RuntimeComponents&,
    ConfigBag& bag) const {
  if (const auto* m = bag.load<MeasurementsContainer>()) {
    // The count was raised before the attempt began, so the first attempt is recorded as number 1.
    record(time_source_, bag, m->attempt_start, &OperationTelemetry::attempt_duration, m->attempts);
  }
  return {};
}

api::interceptors::HookResult MetricsInterceptor::read_after_execution(
    const api::interceptors::context::FinalView&, const api::runtime_components::RuntimeComponents&,
    ConfigBag& bag) const {
  if (const auto* m = bag.load<MeasurementsContainer>()) {
    // Measured from the start of the call, so the figure includes all attempts and the delays
    // between them.
    record(time_source_, bag, m->call_start, &OperationTelemetry::operation_duration, std::nullopt);
  }
  return {};
}

// Gives nothing when the bag holds no metadata, and record then drops the measurement.
std::optional<klt_tamber_observability::Attributes> MetricsInterceptor::get_attrs_from_cfg(
    const ConfigBag& bag) {
  const auto* metadata = bag.load<api::orchestrator::Metadata>();
  if (metadata == nullptr) return std::nullopt;
  klt_tamber_observability::Attributes attrs;
  attrs.set("rpc.service", metadata->service());
  attrs.set("rpc.method", metadata->operation());
  return attrs;
}

// With no telemetry provider there is no layer, so no histograms reach the bag. The interceptor is
// registered all the same and finds nothing to record to.
std::optional<klt_tamber_types::config_bag::FrozenLayer> MetricsRuntimePlugin::config() const {
  auto provider = klt_tamber_observability::get_telemetry_provider();
  if (!provider) return std::nullopt;
  auto meter = (*provider)->meter_provider().get_meter(scope_, nullptr);
  // Both histograms are created here and stored in the layer, so the hooks only have to look them
  // up for each measurement.
  OperationTelemetry telemetry{
      .operation_duration =
          meter->create_histogram({.name = "tamber.client.call.duration",
                                   .description = "Overall call duration (including retries and time to send "
                                                  "or receive request and response body)",
                                   .units = "s"}),
      .attempt_duration = meter->create_histogram(
          {.name = "tamber.client.call.attempt.duration",
           .description = "The time it takes to connect to the service, send the request, and get back HTTP "
                          "status code and headers (including time queued waiting to be sent)",
           .units = "s"}),
  };
  klt_tamber_types::config_bag::Layer layer("Metrics");
  layer.store_put(std::move(telemetry));
  // When the plugin has no metadata of its own, the attributes come from whatever metadata the
  // rest of the bag holds.
  if (metadata_) layer.store_put(*metadata_);
  return std::move(layer).freeze();
}

api::runtime_plugin::CowBuilder MetricsRuntimePlugin::runtime_components(
    const api::runtime_components::RuntimeComponentsBuilder&) const {
  api::runtime_components::RuntimeComponentsBuilder b("Metrics");
  b.push_interceptor(MetricsInterceptor(time_source_));
  return b;
}

MetricsRuntimePluginBuilder::MetricsRuntimePluginBuilder() = default;
MetricsRuntimePluginBuilder::MetricsRuntimePluginBuilder(MetricsRuntimePluginBuilder&&) noexcept = default;
MetricsRuntimePluginBuilder& MetricsRuntimePluginBuilder::operator=(MetricsRuntimePluginBuilder&&) noexcept =
    default;
MetricsRuntimePluginBuilder::~MetricsRuntimePluginBuilder() = default;

// The scope is the one required setting; a missing time source is replaced by the default one.
base::Result<MetricsRuntimePlugin, base::BoxError> MetricsRuntimePluginBuilder::build() && {
  if (!scope_)
    return base::err(base::BoxError(base::StringError("Scope is required for MetricsRuntimePlugin.")));
  return MetricsRuntimePlugin(
      *scope_, time_source_ ? std::move(*time_source_) : klt_tamber_async::time::default_time_source(),
      std::move(metadata_));
}

}  // namespace klt_tamber_runtime::client::metrics
