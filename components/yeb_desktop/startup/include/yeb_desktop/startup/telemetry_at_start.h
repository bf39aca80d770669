#pragma once
// Start-up's telemetry group: the dispatching emitter with the sign-in-change hook, the one event
// of a user who came from the former product, and the wait for pending sends at exit.

#include <memory>

#include "yeb_desktop/core/services.h"
#include "yeb_desktop_api/services.h"

namespace yeb_desktop::telemetry {

std::shared_ptr<startup::Telemetry> telemetry_at_start();
// What the dashboard page's telemetry requests call: each one an event through the dispatch.
std::shared_ptr<yeb_desktop_api::services::Telemetry> page_telemetry();

}  // namespace yeb_desktop::telemetry
