#pragma once
// The start-up sequence: from a parsed command line to the window manager's loop, each step awaited
// in turn on the runtime; returns early with an exit status when this process is not to run.

#include <cstdint>
#include <optional>

#include "base/async/runtime.h"
#include "yeb_desktop/cli.h"
#include "yeb_desktop/services.h"

namespace yeb_desktop::startup {

// The sequence; none when it ended in the window manager's loop (which then returned normally).
[[nodiscard]] std::optional<uint8_t> run_startup(base::Runtime& rt, const cli::Cli& cli);

}  // namespace yeb_desktop::startup
