#pragma once
// The start-up sequence: from a parsed command line to the window manager's loop, each step awaited
// in turn on the runtime; returns early with an exit status when this process is not to run.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "yeb_desktop/core/cli.h"
#include "yeb_desktop/core/services.h"
#include "yeb_desktop/startup/app.h"

namespace yeb_desktop::startup {

// The sequence with the given services; none when it ended in the application's loop (which then
// returned normally).
[[nodiscard]] std::optional<uint8_t> run_startup(std::shared_ptr<base::Runtime> runtime,
                                                 const core::cli::Cli& cli, core::services::Services services,
                                                 AppOptions options = {});

}  // namespace yeb_desktop::startup
