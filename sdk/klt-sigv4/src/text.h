#pragma once
// Text rules shared by the canonical request and the signer.

#include <string>
#include <string_view>

#include "base/hex.h"

namespace klt_sigv4::text {

// A header value may hold tab and bytes from 0x80 up, but no other control byte nor DEL.
inline bool is_valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

inline bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Every byte but the unreserved ones (and "/" when `keep_slash`) as "%XX", upper-case hex.
inline void percent_encode_into(std::string& out, std::string_view s, bool keep_slash) {
  for (unsigned char c : s) {
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      base::hex::append_byte(out, c, base::hex::Case::Upper);
    }
  }
}

}  // namespace klt_sigv4::text
