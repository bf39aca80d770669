/*
 * Checks, decodes, repairs and writes UTF-8. Everything that reads goes through step, which judges
 * the one sequence at a given index: check stops at the first bad one, lossy replaces each, and
 * decode turns a good one into its code point. The white space helpers build on decode, while push
 * is the encoding direction.
 */
#include "base/utf8.h"

#include <cstring>

namespace base::utf8 {
namespace {

// Length of the valid sequence at s[i], or 0 with `bad` set to the length of the maximal invalid
// subpart there (nothing when the input ends inside a sequence that could still be completed).
size_t step(std::string_view s, size_t i, std::optional<uint8_t>& bad) {
  // i must be inside s; neither this function nor its callers sequence_length and decode test
  // that.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t len;
  // Bounds for the second byte only. E0 and F0 raise the lower one to shut out overlong forms, ED
  // lowers the upper one to shut out surrogates, and F4 to stop at U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = std::nullopt;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      // Counts the bytes before the offending one, which is then judged afresh: in E2 82 41 this
      // is 2, and 41 is read as "A".
      bad = static_cast<uint8_t>(k);
      return 0;
    }
  }
  return len;
}

}  // namespace

size_t sequence_length(std::string_view s, size_t i) {
  std::optional<uint8_t> bad;
  return step(s, i, bad);
}

std::optional<Decoded> decode(std::string_view s, size_t i) {
  const size_t n = sequence_length(s, i);
  if (n == 0) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Indexed by sequence length; keeps the payload bits of the first byte.
  static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = b0 & LEAD_MASK[n];
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return Decoded{cp, n};
}

std::optional<Invalid> check(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Mostly-ASCII text is the common case; skip it eight bytes at a time.
    while (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // A high bit marks a non-ASCII byte among the eight; step then takes over, one sequence at a
      // time.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    std::optional<uint8_t> bad;
    const size_t n = step(s, i, bad);
    if (n == 0) return Invalid{i, bad};
    i += n;
  }
  return std::nullopt;
}

bool is_valid(std::string_view s) { return !check(s).has_value(); }

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    std::optional<uint8_t> bad;
    const size_t n = step(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Without a length the input ended inside a sequence, so the whole rest becomes one U+FFFD.
      i += bad ? *bad : s.size() - i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// cp is not checked, so callers must pass a valid code point that is not a surrogate.
void push(std::string& out, char32_t cp) {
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

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (c >= 0x09 && c <= 0x0D) || c == 0x20 || (c >= 0x2000 && c <= 0x200A);
  }
}

size_t white_space_at(std::string_view s, size_t i) {
  auto d = decode(s, i);
  return d && is_white_space(d->code_point) ? d->length : 0;
}

std::string_view trim_white_space(std::string_view s, bool start, bool end) {
  while (start && !s.empty()) {
    const size_t n = white_space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (end && !s.empty()) {
    // A White_Space character is one to three bytes long.
    size_t cut = 0;
    // The sequence must reach exactly to the end of s. Starting inside a character hits a
    // continuation byte, which decodes to nothing, so the next width is tried.
    for (size_t w = 1; w <= 3 && w <= s.size() && cut == 0; ++w) {
      if (white_space_at(s, s.size() - w) == w) cut = w;
    }
    if (cut == 0) break;
    s.remove_suffix(cut);
  }
  return s;
}

std::string clip_for_log(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // Moves back to the start of a character so that none is split: a limit of 2 on the three bytes
  // of "aé" keeps "a" and reports 2 bytes more. The note comes on top of the limit.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const size_t dropped = text.size() - cut;
  text.resize(cut);
  return text + "... (" + std::to_string(dropped) + " bytes more)";
}

}  // namespace base::utf8
