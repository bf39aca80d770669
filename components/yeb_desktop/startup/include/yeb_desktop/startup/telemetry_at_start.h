#pragma once
// Start-up's telemetry group: the dispatching emitter with the sign-in-change hook, the one event
// of a user who came from the former product, and the wait for pending sends at exit.

#include <memory>

#include "yeb_desktop/core/services.h"

namespace yeb_desktop::telemetry {

std::shared_ptr<startup::Telemetry> telemetry_at_start();

}  // namespace yeb_desktop::telemetry
