#pragma once
// The one entry through which application events reach the sending side: the region gate, then
// the telemetry client's routes, each a background send that finish_telemetry waits for.

#include <atomic>
#include <string_view>

#include "base/async/runtime.h"
#include "yeb_telemetry/event.h"

namespace yeb_telemetry {

inline constexpr std::string_view TARGET = "yeb_telemetry";

// The cached region decision and whether it must be computed again.
extern std::atomic<bool> NEEDS_RECHECK;
extern std::atomic<bool> TELEMETRY_ENABLED;

// Refused regions send nothing.
bool region_allows(std::string_view region);
base::Task<bool> region_supports_telemetry();
base::Task<bool> region_supports_telemetry_cached();

// Never fails; returns once the event was refused or handed to its route's background send.
base::Task<void> dispatch_or_send_event(event::AppTelemetryEvent event);
// Hands the event to the telemetry client's routes; waits for no request.
base::Task<void> send_event(event::AppTelemetryEvent event);

}  // namespace yeb_telemetry
