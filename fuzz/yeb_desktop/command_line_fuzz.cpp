// The process's command line: the input split at nul bytes into arguments after a program path.
// Parsing must either give a command line or an exit with a status and texts, never crash.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yeb_desktop/core/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = {"/usr/bin/torvo_cli_desktop"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      if (i > start || i < text.size()) args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  auto parsed = yeb_desktop::core::cli::Cli::try_parse(args);
  if (auto* exit = std::get_if<yeb_desktop::core::cli::Cli::Exit>(&parsed)) {
    if (exit->status != 0 && exit->status != 2) std::abort();
  } else {
    // What parsed once parses the same way again.
    auto again = yeb_desktop::core::cli::Cli::try_parse(args);
    if (!std::holds_alternative<yeb_desktop::core::cli::Cli>(again) ||
        !(std::get<yeb_desktop::core::cli::Cli>(again) == std::get<yeb_desktop::core::cli::Cli>(parsed)))
      std::abort();
  }
  return 0;
}
