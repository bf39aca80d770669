#pragma once
// Percent-encoding (RFC 3986 section 2.1) with the set of bytes kept as they are named by the
// caller, and the application/x-www-form-urlencoded form of the WHATWG URL standard. Every
// encoder writes upper-case hex digits, as RFC 3986 recommends.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::percent {

// The bytes an encoder writes as they are; every other byte becomes "%XX".
class KeepSet {
 public:
  constexpr KeepSet() = default;

  // ASCII letters and digits, and the bytes of `extra`.
  static constexpr KeepSet alnum_and(std::string_view extra) {
    KeepSet s;
    for (unsigned c = '0'; c <= '9'; ++c) s.add(c);
    for (unsigned c = 'A'; c <= 'Z'; ++c) s.add(c);
    for (unsigned c = 'a'; c <= 'z'; ++c) s.add(c);
    return s.with(extra);
  }
  // Every byte from `first` to `last`, both included.
  static constexpr KeepSet range(unsigned char first, unsigned char last) {
    KeepSet s;
    for (unsigned c = first; c <= last; ++c) s.add(c);
    return s;
  }
  constexpr KeepSet with(std::string_view extra) const {
    KeepSet s = *this;
    for (char c : extra) s.add(static_cast<unsigned char>(c));
    return s;
  }
  constexpr KeepSet without(std::string_view bytes) const {
    KeepSet s = *this;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      s.bits_[b >> 6] &= ~(uint64_t{1} << (b & 63));
    }
    return s;
  }
  constexpr bool keeps(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

 private:
  constexpr void add(unsigned c) { bits_[c >> 6] |= uint64_t{1} << (c & 63); }
  std::array<uint64_t, 4> bits_{};
};

// RFC 3986 unreserved characters: ALPHA DIGIT "-" "." "_" "~".
inline constexpr KeepSet UNRESERVED = KeepSet::alnum_and("-._~");
// Unreserved and "/": a path whose segments are encoded one by one.
inline constexpr KeepSet UNRESERVED_AND_SLASH = UNRESERVED.with("/");
// What the user information of an authority may hold unencoded: unreserved and sub-delims.
inline constexpr KeepSet USERINFO = UNRESERVED.with("!$&'()*+,;=");
// What a path may hold unencoded: pchar and "/".
inline constexpr KeepSet PATH = USERINFO.with(":@/");
// Printable ASCII, blank included: a header value made safe without changing readable text.
inline constexpr KeepSet PRINTABLE_ASCII = KeepSet::range(0x20, 0x7E);
// What application/x-www-form-urlencoded keeps (the blank becomes "+" there).
inline constexpr KeepSet FORM = KeepSet::alnum_and("*-._");

struct Options {
  // A '%' followed by two hex digits is an escape already and stays as written.
  bool keep_escapes = false;
  // The blank becomes '+' (form encoding) rather than "%20".
  bool space_as_plus = false;
};

void encode_into(std::string& out, std::string_view s, const KeepSet& keep, Options options = {});
std::string encode(std::string_view s, const KeepSet& keep, Options options = {});

// Each "%XX" becomes its byte; a '%' without two hex digits after it stays as it is. With
// `plus_as_space`, '+' becomes a blank. The result is bytes: callers that want text check it.
std::string decode(std::string_view s, bool plus_as_space = false);

}  // namespace base::percent

namespace base::form {

// One name or value, application/x-www-form-urlencoded.
inline std::string encode(std::string_view s) {
  return percent::encode(s, percent::FORM, {.space_as_plus = true});
}

// One name or value decoded: '+' is a blank, "%XX" a byte. Bytes, not checked as UTF-8.
inline std::string decode(std::string_view s) { return percent::decode(s, true); }

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "name=value" pairs joined with '&', each side encoded.
std::string serialize(std::span<const std::pair<std::string_view, std::string_view>> pairs);
std::string serialize(const Pairs& pairs);

enum class Text {
  // Names and values read as UTF-8, each broken sequence replaced with U+FFFD.
  Utf8,
  // Names and values kept as the decoded bytes.
  Bytes,
};

// Splits on '&', skips empty pieces, splits each at its first '=' (a piece without one is a name
// with an empty value) and decodes both sides. Pairs stay in order, repeated names included.
Pairs parse(std::string_view s, Text text = Text::Utf8);

}  // namespace base::form

namespace base::query {

// How a query's values are read; names are always taken as written.
enum class Values {
  // Exactly as written in the URL.
  Raw,
  // "%XX" decoded ('+' stays '+'); a value whose bytes are not UTF-8 becomes empty.
  Decoded,
  // '+' a blank first, then "%XX" decoded; a value whose bytes are not UTF-8 becomes empty.
  FormDecoded,
};

using Params = std::vector<std::pair<std::string, std::string>>;

// Splits at every '&' and each piece at its first '='; a piece without '=' is skipped. A name
// given more than once keeps its last value, in the place of its first.
Params parse(std::string_view query, Values values);
// The value of `name` in `params`, or none.
const std::string* find(const Params& params, std::string_view name);

}  // namespace base::query
