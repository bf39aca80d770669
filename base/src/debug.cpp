/*
 * Produces the debug text of values: escaped strings and characters, floats, integers of up to 128
 * bits, and nested structures. The structure builders write through a Formatter, which indents by
 * four spaces per pad level and remembers between writes whether it stands at the start of a line.
 * They have a one-line form and an alternate form spread over lines, and they track whether an
 * entry came before to choose between opening text and separator.
 */
#include "base/debug.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace base {
namespace {

void append_hex(std::string& out, unsigned long v) {
  // Sixteen hex digits hold any 64-bit value, so the conversion cannot run out of room.
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  (void)ec;
  out.append(buf, static_cast<size_t>(end - buf));
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// in_char decides which quote needs a backslash: the single one inside a character literal, the
// double one inside a string.
void escape_code_point(std::string& out, char32_t c, bool in_char) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\0':
      out += "\\0";
      return;
    case '"':
      out += in_char ? "\"" : "\\\"";
      return;
    case '\'':
      out += in_char ? "\\'" : "'";
      return;
    default:
      break;
  }
  if (is_control(c)) {
    out += "\\u{";
    append_hex(out, c);
    out += "}";
    return;
  }
  // Re-encode as UTF-8.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For U+00E9 the top bits give 0xC0 | 3 = 0xC3 and the low six give 0x80 | 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Turns to_chars' exponent form ("1.5e+16", "1e-07") into the compact one ("1.5e16", "1e-7").
std::string compact_exponent(std::string_view s) {
  const auto e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, e + 1));
  size_t i = e + 1;
  // A plus sign and leading zeros are dropped, but the last digit stays even if it is zero:
  // "1e-07" becomes "1e-7" and "1e+00" becomes "1e0".
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') out += '-';
    ++i;
  }
  while (i + 1 < s.size() && s[i] == '0') ++i;
  out.append(s.substr(i));
  return out;
}

// Without a precision, to_chars writes the fewest digits that read back as the same F. Widening a
// float to double first would therefore print extra digits, which is why both types have their own
// overloads.
template <class F>
std::string float_text(F v, bool debug) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Sized for fixed notation, where the largest double has 309 digits and the smallest ones take
  // more than 320 characters.
  char buf[512];
  const F a = std::fabs(v);
  // Zero is below 1e-4 too, but is kept out so that it prints as "0.0". At the upper bound, 1e15
  // prints as "1000000000000000.0" and 1e16 as "1e16".
  if (debug && a != 0 && (a < F(1e-4) || a >= F(1e16))) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    (void)ec;
    return compact_exponent(std::string_view(buf, end - buf));
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  (void)ec;
  std::string out(buf, end);
  if (debug && out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string escape_debug(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto decoded = utf8::decode(s, i);
    if (!decoded) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(s[i]));
      out += buf;
      // Only one byte is skipped, so a valid sequence right after a bad byte is still decoded.
      ++i;
      continue;
    }
    escape_code_point(out, decoded->code_point, false);
    i += decoded->length;
  }
  return out;
}

std::string escape_debug_char(char32_t c) {
  std::string out;
  escape_code_point(out, c, true);
  return out;
}

std::string float_debug(double v) { return float_text(v, true); }
std::string float_display(double v) { return float_text(v, false); }
std::string float_debug(float v) { return float_text(v, true); }
std::string float_display(float v) { return float_text(v, false); }

void Formatter::write(std::string_view s) {
  if (pad_ == 0) {
    out_->append(s);
    // An empty write must leave the flag alone, because it does not move the position.
    if (!s.empty()) on_newline_ = s.back() == '\n';
    return;
  }
  while (!s.empty()) {
    const auto nl = s.find('\n');
    const auto piece = nl == std::string_view::npos ? s : s.substr(0, nl + 1);
    // The indent is written with the first text of a line and not with the newline before it, so a
    // closing bracket written after the pad level has dropped gets the outer indent.
    if (on_newline_) out_->append(static_cast<size_t>(pad_) * 4, ' ');
    out_->append(piece);
    on_newline_ = piece.back() == '\n';
    s.remove_prefix(piece.size());
  }
}

void Formatter::debug_str(std::string_view s) {
  write('"');
  write(escape_debug(s));
  write('"');
}

void DebugStruct::begin_field(std::string_view name) {
  if (f_.alternate()) {
    if (!has_fields_) f_.write(" {\n");
  } else {
    f_.write(has_fields_ ? ", " : " { ");
    f_.write(name);
    f_.write(": ");
  }
  has_fields_ = true;
}

void DebugStruct::finish() {
  if (has_fields_) f_.write(f_.alternate() ? "}" : " }");
}

// Ends the list with two dots to show that fields were left out, even when none were written
// before.
void DebugStruct::finish_non_exhaustive() {
  if (f_.alternate()) {
    if (!has_fields_) f_.write(" {\n");
    {
      PadGuard pad(f_);
      f_.write("..\n");
    }
    // Written after the guard's scope has ended, so the brace is not indented with the dots.
    f_.write("}");
  } else {
    f_.write(has_fields_ ? ", .. }" : " { .. }");
  }
}

void DebugTuple::begin_field() {
  if (f_.alternate()) {
    if (fields_ == 0) f_.write("(\n");
  } else {
    f_.write(fields_ == 0 ? "(" : ", ");
  }
}

void DebugTuple::finish() {
  // Without fields, a named tuple prints as its bare name and an anonymous one as "()".
  if (fields_ == 0) {
    if (empty_name_) f_.write("()");
    return;
  }
  // A one-element anonymous tuple keeps its trailing comma, as in `(1,)`.
  if (fields_ == 1 && empty_name_ && !f_.alternate()) f_.write(",");
  f_.write(")");
}

void DebugInner::begin_entry() {
  if (f_.alternate()) {
    if (!has_entries_) f_.write("\n");
  } else if (has_entries_) {
    f_.write(", ");
  }
}

namespace fmt_detail {

void write_integer(Formatter& f, long long v) {
  // The longest 64-bit values take 20 characters, sign included, so 24 are enough.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  f.write(std::string_view(buf, end - buf));
}

void write_unsigned(Formatter& f, unsigned long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  f.write(std::string_view(buf, end - buf));
}

void write_uint128(Formatter& f, unsigned __int128 v) {
  // The largest 128-bit value has 39 digits. They come out lowest first, so the buffer is filled
  // from its end; the do loop makes zero print as "0".
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  f.write(std::string_view(p, buf + sizeof buf - p));
}

void write_int128(Formatter& f, __int128 v) {
  if (v < 0) {
    f.write('-');
    // The lowest value has no positive counterpart, so one is added before negating and again
    // afterwards as unsigned: -5 gives -(-4) + 1 = 5.
    write_uint128(f, static_cast<unsigned __int128>(-(v + 1)) + 1);
  } else {
    write_uint128(f, static_cast<unsigned __int128>(v));
  }
}

}  // namespace fmt_detail
}  // namespace base
