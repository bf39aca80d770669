// The settings file reader on arbitrary bytes: it never crashes, whatever it accepts writes back in
// the pretty form and reads back identically, and the lossy UTF-8 repair always yields valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace yeb_settings;
  if (!base::utf8::is_valid(base::utf8::lossy(text))) std::abort();
  auto map = detail::parse_settings(text);
  if (!map) return 0;
  auto pretty = detail::to_pretty(Json(*map));
  if (!pretty) std::abort();
  auto again = detail::parse_settings(*pretty);
  if (!again || !json_identical(Json(*again), Json(*map))) std::abort();
  return 0;
}
