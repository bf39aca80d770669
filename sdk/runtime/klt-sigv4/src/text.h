#pragma once
// Text rules shared by the canonical request and the signer.

#include <string>
#include <string_view>

#include "base/percent.h"

namespace klt_sigv4::text {

// A header value may hold tab and bytes from 0x80 up, but no other control byte nor DEL.
inline bool is_valid_header_value(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Every byte but the unreserved ones (and "/" when `keep_slash`) as "%XX", upper-case hex.
inline void percent_encode_into(std::string& out, std::string_view s, bool keep_slash) {
  base::percent::encode_into(out, s,
                             keep_slash ? base::percent::UNRESERVED_AND_SLASH : base::percent::UNRESERVED);
}

}  // namespace klt_sigv4::text
