/*
 * Validates, repairs and encodes UTF-8. first_invalid and lossy both walk the text with
 * sequence_len and so agree on what is well formed: the first returns the offset of the first bad
 * sequence, the second writes U+FFFD through push_utf8 and carries on.
 */
#include "klt_tamber_types/utf8.h"

namespace klt_tamber_types::utf8 {

namespace {
// Length of the valid sequence starting at s[i], or 0.
size_t sequence_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t rest = s.size() - i;
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which must take
  // one byte. They fall through to the final return 0, as does a stray continuation byte.
  if (c >= 0xC2 && c <= 0xDF) return rest >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (rest < 3) return 0;
    const unsigned char c1 = b(i + 1);
    // After 0xE0, a second byte below 0xA0 would encode a value under 0x800, which has a shorter
    // form.
    if (c == 0xE0 && (c1 < 0xA0 || c1 > 0xBF)) return 0;
    // After 0xED, a second byte above 0x9F would land in the surrogate range that starts at
    // U+D800.
    if (c == 0xED && (c1 < 0x80 || c1 > 0x9F)) return 0;
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (rest < 4) return 0;
    const unsigned char c1 = b(i + 1);
    // The same idea for four bytes: after 0xF0, a second byte below 0x90 means a value under
    // 0x10000; after 0xF4, one above 0x8F passes U+10FFFF.
    if (c == 0xF0 && (c1 < 0x90 || c1 > 0xBF)) return 0;
    if (c == 0xF4 && (c1 < 0x80 || c1 > 0x8F)) return 0;
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    return 4;
  }
  return 0;
}
}  // namespace

std::optional<size_t> first_invalid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // ASCII runs dominate service responses; check eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      __builtin_memcpy(&w, s.data() + i, 8);
      // The mask picks the top bit of each of the eight bytes. If one is set, the block holds a
      // non-ASCII byte and sequence_len takes over from i, one character at a time.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The block loop may have consumed the whole text, and sequence_len reads s[i] without a
    // bounds check.
    if (i >= s.size()) break;
    const size_t n = sequence_len(s, i);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

// Expects a Unicode scalar value, as the range is not checked. U+FFFD takes the three-byte branch
// and becomes EF BF BD.
void push_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t n = sequence_len(bytes, i);
    if (n == 0) {
      push_utf8(out, 0xFFFD);
      // Stepping over the bad byte first guarantees progress even when no continuation byte
      // follows.
      ++i;
      // A maximal invalid prefix is one replacement: skip its continuation bytes.
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string Utf8Error::display() const {
  return "invalid utf-8 sequence after byte " + std::to_string(valid_up_to_);
}

void Utf8Error::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Utf8Error").field("valid_up_to", valid_up_to_).finish();
}

}  // namespace klt_tamber_types::utf8
