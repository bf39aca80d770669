// The metadata file lies on disk next to the application and may be anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yeb_util/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = yeb_util::manifest::parse_bundle_metadata(text);
  if (!r) (void)r.error().display();
  return 0;
}
