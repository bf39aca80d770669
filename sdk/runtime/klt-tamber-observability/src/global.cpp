#include "klt_tamber_observability/global.h"

#include <mutex>
#include <shared_mutex>

#include "klt_tamber_observability/noop.h"

namespace klt_tamber_observability {

TelemetryProvider::TelemetryProvider() : meter_provider_(std::make_shared<noop::NoopMeterProvider>()) {}

namespace {
struct GlobalTelemetryProvider {
  std::shared_mutex mu;
  std::shared_ptr<const TelemetryProvider> current = std::make_shared<const TelemetryProvider>();
};
GlobalTelemetryProvider& global() {
  static GlobalTelemetryProvider g;
  return g;
}
}  // namespace

base::Result<std::shared_ptr<const TelemetryProvider>, ObservabilityError> get_telemetry_provider() {
  auto& g = global();
  std::shared_lock lk(g.mu);
  return g.current;
}

}  // namespace klt_tamber_observability
