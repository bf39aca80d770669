// Paths and variables are raw bytes; the two UTF-8 checks must agree and the lossy form be valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yeb_os_shim/env.h"
#include "yeb_util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto bad = yeb_util::check_utf8(bytes);
  if (bad.has_value() == yeb_os_shim::env::is_utf8(bytes)) std::abort();
  if (bad && bad->valid_up_to() > size) std::abort();
  const std::string lossy = yeb_util::lossy_utf8(bytes);
  if (yeb_util::check_utf8(lossy)) std::abort();
  if (!bad && lossy != bytes) std::abort();
  return 0;
}
