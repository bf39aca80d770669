// The page-request layer: base64 text from a page decoded into a request, and the base64 helpers
// it shares with notifications. Decoded bytes must encode back to a text that decodes the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yeb_desktop/webview/notification.h"
#include "yeb_desktop/webview/router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace wv = yeb_desktop::webview;
  if (auto request = wv::request_from_b64(text)) {
    (void)wv::refused_geometry(*request);
    (void)wv::lane_of(*request);
  }
  if (auto bytes = wv::base64_decode(text)) {
    const std::string encoded = wv::base64_encode(*bytes);
    auto again = wv::base64_decode(encoded);
    if (!again || *again != *bytes) std::abort();
  }
  const std::string encoded = wv::base64_encode(text);
  auto back = wv::base64_decode(encoded);
  if (!back || *back != text) std::abort();
  return 0;
}
