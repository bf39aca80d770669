// The page-request layer: base64 text from a page decoded into a request, and the base64 codec it
// shares with notifications. Decoded bytes must encode back to a text that decodes the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "yeb_desktop/handlers/webview/router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace wv = yeb_desktop::handlers::webview;
  if (auto request = wv::request_from_b64(text)) {
    (void)wv::refused_geometry(*request);
    (void)wv::lane_of(*request);
  }
  if (auto bytes = base::base64::decode(text)) {
    const std::string encoded = base::base64::encode(*bytes);
    auto again = base::base64::decode(encoded);
    if (!again || *again != *bytes) std::abort();
  }
  const std::string encoded = base::base64::encode(text);
  auto back = base::base64::decode(encoded);
  if (!back || *back != text) std::abort();
  return 0;
}
