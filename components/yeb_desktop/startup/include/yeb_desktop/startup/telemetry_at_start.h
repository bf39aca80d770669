#pragma once
// Start-up's telemetry group: the dispatching emitter with the sign-in-change hook, the one event
// of a user who came from the former product, and the wait for pending sends at exit.

#include <memory>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "yeb_desktop/core/services.h"
#include "yeb_desktop_api/services.h"

namespace yeb_desktop::startup::telemetry {

std::shared_ptr<core::services::Telemetry> telemetry_at_start();
// What the dashboard page's telemetry requests call: each one an event through the dispatch.
std::shared_ptr<yeb_desktop_api::services::Telemetry> page_telemetry();
// The report of one click in a menu: a MenuBarActioned event with the item's id through the
// dispatch.
base::Task<void> send_menu_bar_actioned(std::optional<std::string> menu_bar_item);

}  // namespace yeb_desktop::startup::telemetry
