// The credential document of the instance-metadata service and the container endpoint, from
// arbitrary bytes: never a crash, and a document that reads as credentials has every field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "klt_config/json_credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto doc = klt_config::json_credentials::parse_json_credentials(input);
  if (!doc) {
    if (doc.error().display().empty()) std::abort();
    return 0;
  }
  if (const auto* e = std::get_if<klt_config::json_credentials::DocumentServiceError>(&*doc)) {
    if (e->code == "Success") std::abort();
  }
  return 0;
}
