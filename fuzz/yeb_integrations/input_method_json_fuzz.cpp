// The command-line tool's report of an input-method error: any bytes read without a crash, and a
// report that reads has a display text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yeb_integrations/input_method.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto e = yeb_integrations::input_method_error_from_json(text)) {
    if (e->display().empty()) __builtin_trap();
  }
  return 0;
}
