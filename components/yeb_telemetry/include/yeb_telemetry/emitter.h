#pragma once
// The application's sink for events emitted anywhere: it completes them and dispatches them.

#include "yeb_telemetry_core/emitter.h"

namespace yeb_telemetry {

class DispatchingTelemetryEmitter final : public yeb_telemetry_core::TelemetryEmitter {
 public:
  base::Task<void> send(yeb_telemetry_core::Event event) const override;
  const std::type_info& as_any() const override { return typeid(DispatchingTelemetryEmitter); }
};

// Installs the dispatching emitter; a second call ends the process.
void init_global_telemetry_emitter();

}  // namespace yeb_telemetry
