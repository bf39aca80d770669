#pragma once
// The pending background sends, and the sign-in-change hook's effect.

#include "base/async/runtime.h"

namespace yeb_telemetry {

// The stored sign-in changed: the region decision is made again before the next event.
void invalidate_telemetry_cache();
// Waits for every background send started so far; the process calls it before it exits.
base::Task<void> finish_telemetry();

namespace detail {
void spawn_send(base::Task<void> send);
}

}  // namespace yeb_telemetry
