// The "content-length" reader on arbitrary header values, one per line. An accepted length is the
// only value present, written back in decimal it reads as the same number.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "klt_tamber_runtime/client/http/body/content_length_enforcement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cl = klt_tamber_runtime::client::http::body::content_length_enforcement;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  klt_tamber_runtime_api::http::Headers headers;
  size_t values = 0;
  while (true) {
    const size_t end = text.find('\n');
    // Values a header map refuses are not what a response can carry.
    auto value = klt_tamber_runtime_api::http::HeaderValue::from_string(std::string(text.substr(0, end)));
    if (value) {
      headers.append("content-length", std::move(*value));
      ++values;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  auto length = cl::extract_content_length(headers);
  if (!length || !*length) return 0;
  if (values != 1) std::abort();
  klt_tamber_runtime_api::http::Headers again;
  again.append("content-length", std::to_string(**length));
  auto back = cl::extract_content_length(again);
  if (!back || *back != *length) std::abort();
  return 0;
}
