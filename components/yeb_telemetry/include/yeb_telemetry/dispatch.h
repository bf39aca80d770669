#pragma once
// The one entry through which application events reach the sending side: the region gate, then
// each sending route as a background send that finish_telemetry waits for.

#include <atomic>
#include <memory>
#include <string_view>

#include "base/async/runtime.h"
#include "yeb_telemetry/event.h"

namespace yeb_telemetry {

inline constexpr std::string_view TARGET = "yeb_telemetry";

// Where events go once they passed the gate. The metrics and code-assistant routes implement it.
class Route {
 public:
  virtual ~Route() = default;
  virtual base::Task<void> send(event::AppTelemetryEvent event) = 0;
};
// Without a route installed, events are logged at debug level and dropped.
void set_route(std::shared_ptr<Route> route);

// The cached region decision and whether it must be computed again.
extern std::atomic<bool> NEEDS_RECHECK;
extern std::atomic<bool> TELEMETRY_ENABLED;

// Refused regions send nothing.
bool region_allows(std::string_view region);
base::Task<bool> region_supports_telemetry();
base::Task<bool> region_supports_telemetry_cached();

// Never fails; returns once the event was refused or handed to its route's background send.
base::Task<void> dispatch_or_send_event(event::AppTelemetryEvent event);
// Hands the event to the route as a background send.
base::Task<void> send_event(event::AppTelemetryEvent event);

}  // namespace yeb_telemetry
