// Debug escaping takes arbitrary bytes and must always produce valid UTF-8 that stays printable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/debug.h"

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string escaped = base::escape_debug(input);
  if (!valid_utf8(escaped)) std::abort();
  // No raw control characters survive escaping.
  for (char c : escaped) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) std::abort();
  }
  // Valid input that needs no escaping passes through unchanged.
  if (valid_utf8(input) && input.find_first_of(std::string_view("\\\"\0", 3)) == std::string_view::npos) {
    bool plain = true;
    for (char c : input) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    if (plain && escaped != input) {
      // Only non-printable code points (which may still be escaped) explain a difference.
      bool ascii = true;
      for (char c : input) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      if (ascii) std::abort();
    }
  }
  (void)base::debug(input);
  return 0;
}
