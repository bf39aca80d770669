// Level texts arrive over the desktop socket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yeb_log/filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Split as the filter does, without its warnings on standard error.
  while (true) {
    auto comma = text.find(',');
    auto d = yeb_log::parse_directive(text.substr(0, comma));
    if (d) {
      yeb_log::EnvFilter f({*d});
      (void)f.enabled(base::log::Level::Info, "yeb_desktop::install");
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return 0;
}
