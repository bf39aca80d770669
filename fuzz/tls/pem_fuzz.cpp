// PEM text from a user-named certificate file or a trust bundle: every block read must encode back
// to PEM that reads as the same single block.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tls/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& s : tls::pem::read(text)) {
    if (s.kind != tls::pem::Section::Kind::Block) continue;
    const auto again = tls::pem::read(tls::pem::encode(s.label, s.der));
    if (again.size() != 1 || again[0].kind != tls::pem::Section::Kind::Block || again[0].label != s.label ||
        again[0].der != s.der)
      std::abort();
  }
  return 0;
}
