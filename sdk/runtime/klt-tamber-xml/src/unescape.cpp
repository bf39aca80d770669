/*
 * Decodes the five named XML entities and numeric character references, stopping with an error at
 * the first reference it cannot decode. Text without "&" is returned as a borrowed view; otherwise
 * the result is built in a new string, one stretch at a time from each "&" up to the next.
 */
#include "klt_tamber_xml/unescape.h"

#include <charconv>

#include "klt_tamber_types/utf8.h"

namespace klt_tamber_xml::unescape {

using decode::XmlDecodeError;
using klt_tamber_types::CowStr;

namespace {
// An unsigned 32-bit number in `base`, with an optional leading "+", nothing else.
std::optional<uint32_t> parse_u32(std::string_view s, int base) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  uint32_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Digits must fill the whole string, and a value over 32 bits fails through ec, as 99999999999
  // does.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
}  // namespace

base::Result<CowStr, XmlDecodeError> unescape(std::string_view s) {
  size_t amp = s.find('&');
  if (amp == std::string_view::npos) return CowStr::borrowed(s);
  std::string out;
  // A decoded character takes no more bytes than its reference, so this reservation is enough.
  out.reserve(s.size());
  out.append(s.substr(0, amp));
  while (amp != std::string_view::npos) {
    const size_t next = s.find('&', amp + 1);
    // The stretch stops before the next "&", so in "& &lt;" the first "&" cannot take the later
    // ";" as its own.
    const std::string_view part =
        s.substr(amp + 1, next == std::string_view::npos ? std::string_view::npos : next - amp - 1);
    const size_t semi = part.find(';');
    if (semi == std::string_view::npos)
      return base::err(XmlDecodeError::invalid_escape("unterminated pattern"));
    const std::string_view entity = part.substr(0, semi);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.starts_with("#")) {
      // Only a lower-case "x" selects base 16; "#X41" is tried as decimal and fails.
      const bool hex = entity.starts_with("#x");
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      const auto code = parse_u32(digits, hex ? 16 : 10);
      if (!code) {
        return base::err(XmlDecodeError::invalid_escape(std::string("expected numeric escape in base ") +
                                                        (hex ? "16" : "10") +
                                                        "; got: " + std::string(digits)));
      }
      // Surrogates and values above 0x10FFFF are not characters that UTF-8 can encode.
      if ((*code >= 0xD800 && *code <= 0xDFFF) || *code > 0x10FFFF) {
        return base::err(XmlDecodeError::invalid_escape("invalid char code: " + std::to_string(*code)));
      }
      klt_tamber_types::utf8::push_utf8(out, static_cast<char32_t>(*code));
    } else {
      return base::err(XmlDecodeError::invalid_escape(std::string(entity)));
    }
    // Decoded output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    out.append(part.substr(semi + 1));
    amp = next;
  }
  return CowStr::owned(std::move(out));
}

}  // namespace klt_tamber_xml::unescape
