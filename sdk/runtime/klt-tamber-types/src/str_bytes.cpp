/*
 * Makes a StrBytes from a byte view that must be valid UTF-8: the input is checked first and then
 * copied, so the result does not borrow from the caller.
 */
#include "klt_tamber_types/str_bytes.h"

#include "klt_tamber_types/bytes.h"

namespace klt_tamber_types::str_bytes {

base::Result<StrBytes, utf8::Utf8Error> StrBytes::try_from(std::string_view bytes) {
  if (const auto bad = utf8::first_invalid(bytes)) return base::err(utf8::Utf8Error(*bad));
  return StrBytes(std::string(bytes));
}

void StrBytes::debug_fmt(base::Formatter& f) const {
  f.debug_struct("StrBytes")
      .field_with("bytes", [&](base::Formatter& g) { bytes::debug_byte_str(g, *bytes_); })
      .finish();
}

}  // namespace klt_tamber_types::str_bytes
