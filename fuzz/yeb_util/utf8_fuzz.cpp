// Paths and variables are raw bytes; the check and its error agree and the lossy form be valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "yeb_util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto bad = yeb_util::check_utf8(bytes);
  if (bad.has_value() == base::utf8::is_valid(bytes)) std::abort();
  if (bad && bad->valid_up_to() > size) std::abort();
  const std::string lossy = base::utf8::lossy(bytes);
  if (yeb_util::check_utf8(lossy)) std::abort();
  if (!bad && lossy != bytes) std::abort();
  return 0;
}
