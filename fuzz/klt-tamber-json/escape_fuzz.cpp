// unescape(escape(s)) == s for every valid UTF-8 text, and unescaping arbitrary text never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "klt_tamber_json/escape.h"
#include "klt_tamber_types/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!klt_tamber_types::utf8::is_valid(input)) return 0;
  (void)klt_tamber_json::escape::unescape_string(input);
  const auto escaped = klt_tamber_json::escape::escape_string(input);
  auto back = klt_tamber_json::escape::unescape_string(escaped.view());
  if (!back || back->view() != input) std::abort();
  return 0;
}
