#include "klt_tamber_json/escape.h"

#include "base/hex.h"
#include "klt_tamber_types/utf8.h"

namespace klt_tamber_json::escape {

namespace utf8 = klt_tamber_types::utf8;

namespace {
// High byte first, so 0xD83D becomes "D83D".
std::string hex4(uint16_t v) {
  std::string out;
  base::hex::append_byte(out, static_cast<uint8_t>(v >> 8), base::hex::Case::Upper);
  base::hex::append_byte(out, static_cast<uint8_t>(v), base::hex::Case::Upper);
  return out;
}

// Takes unsigned char because a signed one would make bytes of 0x80 and above negative and thus
// less than 0x20. The slash is not escaped.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

EscapeError eos() { return EscapeError(EscapeError::UnexpectedEndOfString{}); }

}  // namespace

std::string EscapeError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ExpectedSurrogatePair>) {
          return "expected a UTF-16 surrogate pair, but got " + k.found + " as the low word";
        } else if constexpr (std::is_same_v<K, InvalidEscapeCharacter>) {
          std::string out = "invalid JSON escape: \\";
          utf8::push_utf8(out, k.c);
          return out;
        } else if constexpr (std::is_same_v<K, InvalidSurrogatePair>) {
          return "invalid surrogate pair: \\u" + hex4(k.high) + "\\u" + hex4(k.low);
        } else if constexpr (std::is_same_v<K, InvalidUnicodeEscape>) {
          return "invalid JSON Unicode escape: \\u" + k.digits;
        } else if constexpr (std::is_same_v<K, InvalidUtf8>) {
          return "invalid UTF-8 codepoint in JSON string";
        } else {
          return "unexpected end of string";
        }
      },
      kind_);
}

// Keeps the surrogate halves as numbers, where display() writes them as escapes.
void EscapeError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("EscapeError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    std::visit(
                        [&](const auto& k) {
                          using K = std::decay_t<decltype(k)>;
                          if constexpr (std::is_same_v<K, ExpectedSurrogatePair>) {
                            g.debug_tuple("ExpectedSurrogatePair").field(k.found).finish();
                          } else if constexpr (std::is_same_v<K, InvalidEscapeCharacter>) {
                            g.debug_tuple("InvalidEscapeCharacter").field(k.c).finish();
                          } else if constexpr (std::is_same_v<K, InvalidSurrogatePair>) {
                            g.debug_tuple("InvalidSurrogatePair").field(k.high).field(k.low).finish();
                          } else if constexpr (std::is_same_v<K, InvalidUnicodeEscape>) {
                            g.debug_tuple("InvalidUnicodeEscape").field(k.digits).finish();
                          } else if constexpr (std::is_same_v<K, InvalidUtf8>) {
                            g.write("InvalidUtf8");
                          } else {
                            g.write("UnexpectedEndOfString");
                          }
                        },
                        kind_);
                  })
      .finish();
}

CowStr escape_string(std::string_view s) {
  size_t first = 0;
  while (first < s.size() && !needs_escape(static_cast<unsigned char>(s[first]))) ++first;
  if (first == s.size()) return CowStr::borrowed(s);
  std::string out;
  // At least one byte will grow by one or more, so this is the smallest possible result size.
  out.reserve(s.size() + 1);
  out.append(s.substr(0, first));
  for (size_t i = first; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          base::hex::append_byte(out, c);
        } else {
          // Bytes of 0x80 and above pass unchanged, which leaves UTF-8 sequences whole.
          out += static_cast<char>(c);
        }
    }
  }
  return CowStr::owned(std::move(out));
}

base::Result<uint16_t, EscapeError> read_codepoint(std::string_view s) {
  // The size check comes first, as the indexing below relies on six bytes; anything after them is
  // ignored.
  if (s.size() < 6) return base::err(eos());
  if (s[0] != '\\' || s[1] != 'u') {
    return base::err(EscapeError(EscapeError::ExpectedSurrogatePair{utf8::lossy(s.substr(0, 6))}));
  }
  const std::string_view digits = s.substr(2, 4);
  if (!utf8::is_valid(digits)) return base::err(EscapeError(EscapeError::InvalidUtf8{}));
  unsigned v = 0;
  for (char c : digits) {
    const int h = base::hex::value(c);
    if (h < 0) return base::err(EscapeError(EscapeError::InvalidUnicodeEscape{std::string(digits)}));
    // Four hex digits give at most 0xFFFF, so the cast below loses nothing. For "00e9" v goes 0,
    // 0, 14, 233.
    v = v * 16 + static_cast<unsigned>(h);
  }
  return static_cast<uint16_t>(v);
}

base::Result<CowStr, EscapeError> unescape_string(std::string_view s) {
  const size_t first = s.find('\\');
  // Without a backslash the input is returned as it is, with no UTF-8 check; EscapedStr already
  // requires valid text.
  if (first == std::string_view::npos) return CowStr::borrowed(s);
  std::string out;
  // Enough for the whole result, since each escape shrinks: two bytes become one, six become at
  // most three, and a pair of twelve becomes four.
  out.reserve(s.size());
  out.append(s.substr(0, first));
  size_t i = first;
  while (i < s.size()) {
    const char c = s[i];
    if (c != '\\') {
      // Copy the run up to the next backslash in one go.
      size_t next = s.find('\\', i);
      if (next == std::string_view::npos) next = s.size();
      out.append(s.substr(i, next - i));
      i = next;
      continue;
    }
    // A backslash as the last byte has nothing to escape.
    if (i + 1 >= s.size()) return base::err(eos());
    const char e = s[i + 1];
    switch (e) {
      case '"':
      case '/':
      case '\\':
        out += e;
        i += 2;
        continue;
      case 'b':
        out += '\b';
        i += 2;
        continue;
      case 'f':
        out += '\f';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      // Leaves the switch for the code below it, while the simple escapes go straight on with the
      // loop.
      case 'u':
        break;
      default:
        return base::err(EscapeError(
            EscapeError::InvalidEscapeCharacter{static_cast<char32_t>(static_cast<unsigned char>(e))}));
    }
    const uint16_t unit = BASE_TRY(read_codepoint(s.substr(i)));
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The first call succeeded, so at least six bytes follow i and the substr position is in
      // range; if too few remain, the result is UnexpectedEndOfString.
      const uint16_t low = BASE_TRY(read_codepoint(s.substr(i + 6)));
      if (low < 0xDC00 || low > 0xDFFF) {
        return base::err(EscapeError(EscapeError::InvalidSurrogatePair{unit, low}));
      }
      utf8::push_utf8(out, 0x10000 + (static_cast<char32_t>(unit) - 0xD800) * 0x400 + (low - 0xDC00));
      i += 12;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low surrogate with no high one before it has no meaning and cannot be encoded in UTF-8.
      return base::err(EscapeError(EscapeError::InvalidUnicodeEscape{std::string(s.substr(i + 2, 4))}));
    } else {
      utf8::push_utf8(out, unit);
      i += 6;
    }
  }
  // Plain runs were copied unchecked, so bad bytes from the input are caught here, once for the
  // whole result.
  if (!utf8::is_valid(out)) return base::err(EscapeError(EscapeError::InvalidUtf8{}));
  return CowStr::owned(std::move(out));
}

}  // namespace klt_tamber_json::escape
