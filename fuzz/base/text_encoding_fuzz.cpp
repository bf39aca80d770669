// A reply's Content-Type and body, both from the peer: whatever the charset names and the bytes
// hold, the decoded text is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text_encoding.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is the Content-Type, the rest the body.
  const size_t lf = input.find('\n');
  const std::string_view type = input.substr(0, lf);
  const std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  const auto charset = base::text_encoding::charset_of(type);
  if (!base::utf8::is_valid(base::text_encoding::decode(body, charset))) std::abort();
  return 0;
}
