#pragma once
// PEM sections of a text, in order, with the faults a reader must report.

#include <string>
#include <string_view>
#include <vector>

namespace yeb_request::detail {

struct PemSection {
  enum class Kind { Certificate, Other, Malformed } kind;
  std::string der;    // the decoded content, for Certificate
  std::string error;  // what is wrong, for Malformed
};

std::vector<PemSection> read_pem_sections(std::string_view text);
std::string pem_encode_certificate(std::string_view der);

}  // namespace yeb_request::detail
