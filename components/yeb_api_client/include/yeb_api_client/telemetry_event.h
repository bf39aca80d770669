#pragma once
// Which of the telemetry pipeline's events the code-assistant service hears about, and as what.

#include <optional>

#include "base/time.h"
#include "blvn_driftquill_client/types.h"
#include "yeb_telemetry_core/event.h"

namespace yeb_api_client {

// The service's event for a completion inserted, a translation or an inline completion acted
// on, or a chat message added; none for every other kind. `now` stamps the inline completion.
std::optional<blvn_driftquill_client::types::TelemetryEvent> telemetry_event_for(
    const yeb_telemetry_core::EventType& event, base::SystemTime now);

}  // namespace yeb_api_client
