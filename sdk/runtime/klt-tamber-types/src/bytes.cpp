/*
 * Writes bytes as a `b"..."` literal in printable ASCII, escaping whatever is not.
 */
#include "klt_tamber_types/bytes.h"

#include <cstdio>

namespace klt_tamber_types::bytes {

void debug_byte_str(base::Formatter& f, std::string_view bytes) {
  std::string out = "b\"";
  out.reserve(bytes.size() + 3);
  for (const char ch : bytes) {
    // Without the unsigned cast a byte such as 0x80 could be negative and print as `\xffffff80`.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      // Four characters such as `\x80` plus the terminating null.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  out += '"';
  f.write(out);
}

void Bytes::debug_fmt(base::Formatter& f) const { debug_byte_str(f, view_); }

}  // namespace klt_tamber_types::bytes
