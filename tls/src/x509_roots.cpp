// Trust anchors, and the PEM functions the verifier's callers use to fill them.
#include <fstream>
#include <sstream>

#include "tls/pem.h"
#include "tls/system_roots.h"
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

std::vector<std::string> load_bundle(std::string_view path, RootStore& into) {
  std::vector<std::string> errors;
  std::ifstream f{std::string(path)};
  std::stringstream ss;
  if (f) ss << f.rdbuf();
  if (!f || f.bad()) {
    errors.push_back("cannot read " + std::string(path));
    return errors;
  }
  size_t n = 0;
  for (const auto& der : pem_certificates(ss.str())) {
    ++n;
    if (!into.add(der))
      errors.push_back("certificate " + std::to_string(n) + " of " + std::string(path) + " does not parse");
  }
  return errors;
}

namespace {
struct System {
  RootStore store;
  std::vector<std::string> errors;
};
const System& system_bundle() {
  static const System s = [] {
    System out;
    out.errors = load_bundle(SYSTEM_BUNDLE, out.store);
    return out;
  }();
  return s;
}
}  // namespace

const RootStore& RootStore::system() { return system_bundle().store; }

const std::vector<std::string>& system_root_errors() { return system_bundle().errors; }

}  // namespace tls::x509
