#pragma once
// The process-wide telemetry provider. Nothing in this program replaces it, so it is the no-op one.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_observability/meter.h"

namespace klt_tamber_observability {

class TelemetryProvider {
 public:
  // Holds a NoopMeterProvider.
  TelemetryProvider();
  explicit TelemetryProvider(std::shared_ptr<const ProvideMeter> meter_provider)
      : meter_provider_(std::move(meter_provider)) {}
  const ProvideMeter& meter_provider() const { return *meter_provider_; }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("TelemetryProvider").field("meter_provider", *meter_provider_).finish();
  }

 private:
  std::shared_ptr<const ProvideMeter> meter_provider_;
};

struct GlobalTelemetryProviderError {
  std::string_view reason;
  std::string display() const { return "GlobalTelemetryProviderError: " + std::string(reason); }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("GlobalTelemetryProviderError").field("reason", reason).finish();
  }
};

class ObservabilityError final : public base::Error {
 public:
  explicit ObservabilityError(GlobalTelemetryProviderError e) : e_(e) {}
  std::string display() const override { return e_.display(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ObservabilityError").field("kind", e_).finish();
  }
  const GlobalTelemetryProviderError& kind() const { return e_; }

 private:
  GlobalTelemetryProviderError e_;
};

// The current provider, shared; made on first use. Never fails in this program: the error exists
// for a lock left broken by a failed writer, and nothing writes.
[[nodiscard]] base::Result<std::shared_ptr<const TelemetryProvider>, ObservabilityError>
get_telemetry_provider();

}  // namespace klt_tamber_observability
