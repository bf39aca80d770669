/*
 * Converts between the 16 bytes of a UUID and its text. The parser picks one of four accepted
 * forms by length alone, checks any wrapping, and hands the part inside it to a single scanner;
 * the offset passed along keeps the positions in its messages relative to the caller's full text.
 * The formatter writes the hyphenated form.
 */
#include "base/uuid.h"

#include "base/hex.h"

namespace base {
namespace {

constexpr std::string_view URN_PREFIX = "urn:uuid:";

UuidError fault(std::string message) { return UuidError{std::move(message)}; }

std::string shown(char c) {
  std::string s = "'";
  s += escape_debug_char(static_cast<char32_t>(static_cast<unsigned char>(c)));
  s += "'";
  return s;
}

// 32 digits, with hyphens after the 8th, 12th, 16th and 20th when `hyphens`. `offset` is where
// `body` starts in the caller's text, for the positions in the messages.
Result<UuidBytes, UuidError> digits(std::string_view body, bool hyphens, std::size_t offset) {
  UuidBytes out{};
  std::size_t n = 0;  // digits read
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // Fixed positions do the counting: 36 characters less these four leave 32 digits, which fill
    // the 16 bytes exactly. The body must have 32 characters without hyphens or 36 with them; a
    // longer one would write past the array.
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-')
        return err(fault("invalid group separator: expected '-', found " + shown(c) + " at " +
                         std::to_string(offset + i + 1)));
      continue;
    }
    const int v = hex::value(c);
    if (v < 0)
      return err(fault("invalid character: expected a hexadecimal digit, found " + shown(c) + " at " +
                       std::to_string(offset + i + 1)));
    // The first digit of a pair sets the high half and the second is merged in: "a7" gives 0xa0,
    // then 0xa7.
    out[n / 2] = static_cast<uint8_t>(n % 2 == 0 ? v << 4 : out[n / 2] | v);
    ++n;
  }
  return out;
}

}  // namespace

Result<UuidBytes, UuidError> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return digits(text, false, 0);
    case 36:
      return digits(text, true, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}')
        return err(fault("invalid braces: expected '{' and '}' around a hyphenated UUID"));
      return digits(text.substr(1, 36), true, 1);
    case 45:
      if (!text.starts_with(URN_PREFIX)) return err(fault("invalid prefix: expected \"urn:uuid:\""));
      return digits(text.substr(URN_PREFIX.size()), true, URN_PREFIX.size());
    default:
      return err(fault("invalid length: expected 32, 36, 38 or 45 characters, found " +
                       std::to_string(text.size())));
  }
}

std::string uuid_to_string(const UuidBytes& bytes, hex::Case digits) {
  // Written in place: every keystroke's notification names its session.
  std::string s(36, '-');
  std::size_t o = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Skipping a place keeps the hyphen from the fill: before byte 4, o goes from 8 to 9.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++o;
    s[o++] = hex::digit(bytes[i] >> 4, digits);
    s[o++] = hex::digit(bytes[i], digits);
  }
  return s;
}

}  // namespace base
