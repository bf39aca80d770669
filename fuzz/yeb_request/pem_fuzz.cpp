// PEM text from a user-named certificate file: every certificate section read must encode back to
// PEM that reads as the same single certificate.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using yeb_request::detail::PemSection;
  for (const auto& s : yeb_request::detail::read_pem_sections(text)) {
    if (s.kind != PemSection::Kind::Certificate) continue;
    const auto again =
        yeb_request::detail::read_pem_sections(yeb_request::detail::pem_encode_certificate(s.der));
    if (again.size() != 1 || again[0].kind != PemSection::Kind::Certificate || again[0].der != s.der)
      std::abort();
  }
  return 0;
}
