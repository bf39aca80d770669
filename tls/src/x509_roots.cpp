// Trust anchors, and the PEM functions the verifier's callers use to fill them.
#include <fstream>
#include <sstream>

#include "tls/pem.h"
#include "tls/x509.h"

namespace tls::x509 {

std::vector<Bytes> pem_certificates(std::string_view text) { return pem::decode(text, "CERTIFICATE"); }

std::vector<Bytes> pem_decode(std::string_view text, std::string_view label) {
  return pem::decode(text, label);
}

bool RootStore::add(ByteView der) {
  auto c = parse_trust_anchor(der);
  if (!c) return false;
  roots_.push_back(std::move(*c));
  return true;
}

size_t RootStore::add_pem(std::string_view text) {
  size_t n = 0;
  for (const auto& der : pem_certificates(text)) n += add(der) ? 1 : 0;
  return n;
}

const RootStore& RootStore::system() {
  static const RootStore store = [] {
    RootStore s;
    std::ifstream f{std::string(SYSTEM_BUNDLE)};
    if (f) {
      std::stringstream ss;
      ss << f.rdbuf();
      s.add_pem(ss.str());
    }
    return s;
  }();
  return store;
}

}  // namespace tls::x509
