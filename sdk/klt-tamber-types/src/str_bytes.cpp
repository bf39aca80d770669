/*
 * Builds StrBytes only from bytes that pass the UTF-8 check, and prints them for debugging as an
 * escaped, ASCII-only literal.
 */
#include "klt_tamber_types/str_bytes.h"

#include <cstdio>

namespace klt_tamber_types::str_bytes {

base::Result<StrBytes, utf8::Utf8Error> StrBytes::try_from(std::string_view bytes) {
  // The check runs before the copy, so bad input allocates no string; the error carries the offset
  // of the first bad sequence.
  if (const auto bad = utf8::first_invalid(bytes)) return base::err(utf8::Utf8Error(*bad));
  return StrBytes(std::string(bytes));
}

void StrBytes::debug_fmt(base::Formatter& f) const {
  f.debug_struct("StrBytes")
      .field_with("bytes",
                  [&](base::Formatter& g) {
                    std::string out = "b\"";
                    for (const char ch : *bytes_) {
                      // Where char is signed, a byte such as 0xC3 would be negative and
                      // sign-extended when formatted. The cast keeps it at 195, which prints as
                      // "\xc3".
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
                        // Room for the backslash, the x, two hex digits and the terminating zero;
                        // c is at most 0xFF, so two digits are enough.
                        char buf[5];
                        std::snprintf(buf, sizeof buf, "\\x%02x", c);
                        out += buf;
                      }
                    }
                    out += '"';
                    g.write(out);
                  })
      .finish();
}

}  // namespace klt_tamber_types::str_bytes
