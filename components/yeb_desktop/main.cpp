// Process entry of the desktop application.

#include <cstdint>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "yeb_desktop/cli.h"

namespace {

// The start-up routine; returns the process exit status.
base::Task<uint8_t> async_main(yeb_desktop::cli::Cli cli) {
  (void)cli;
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto cli = yeb_desktop::cli::Cli::parse(argc, argv);
  auto runtime = base::Runtime::build();
  if (!runtime) base::fatal("Failed building the Runtime");
  return base::block_on(**runtime, async_main(std::move(cli)));
}
