// Trust anchors, and the PEM functions the verifier's callers use to fill them.
#include <fstream>
#include <sstream>

#include "tls/pem.h"
#include "tls/system_roots.h"
#include "tls/x509.h"

namespace tls::x509 {

// Turns PEM or DER certificates into trust anchors in a RootStore. Bundle text is split into DER
// blocks that each go through try_add, and one that fails to parse is skipped without undoing
// earlier additions. The system store is such a bundle, read on first use and shared by the
// accessors at the end.
std::vector<Bytes> pem_certificates(std::string_view text) { return pem::decode(text, "CERTIFICATE"); }

std::vector<Bytes> pem_decode(std::string_view text, std::string_view label) {
  return pem::decode(text, label);
}

bool RootStore::add(ByteView der) { return try_add(der).has_value(); }

base::Result<void, Error> RootStore::try_add(ByteView der) {
  auto c = parse_trust_anchor(der);
  if (!c) return base::err(std::move(c.error()));
  roots_.push_back(std::move(*c));
  return {};
}

size_t RootStore::add_pem(std::string_view text) {
  size_t n = 0;
  for (const auto& der : pem_certificates(text)) n += add(der) ? 1 : 0;
  return n;
}

namespace {

struct Loaded {
  bool readable = false;
  std::vector<std::string> errors;
};

Loaded read_bundle(std::string_view path, RootStore& into) {
  Loaded out;
  std::ifstream f{std::string(path)};
  std::stringstream ss;
  if (f) ss << f.rdbuf();
  // An empty file sets failbit on ss, not on f, so it still counts as readable.
  if (!f || f.bad()) {
    out.errors.push_back("cannot read " + std::string(path));
    return out;
  }
  out.readable = true;
  size_t n = 0;
  for (const auto& der : pem_certificates(ss.str())) {
    // Failures count too: if only the second of three blocks fails, the message says 2.
    ++n;
    if (!into.add(der))
      out.errors.push_back("certificate " + std::to_string(n) + " of " + std::string(path) +
                           " does not parse");
  }
  return out;
}

struct System {
  RootStore store;
  Loaded loaded;
  std::vector<std::string> none;
};
const System& system_bundle() {
  // Initialised once, even under concurrent first calls; later changes to the file go unseen.
  static const System s = [] {
    System out;
    out.loaded = read_bundle(SYSTEM_BUNDLE, out.store);
    return out;
  }();
  return s;
}

}  // namespace

std::vector<std::string> load_bundle(std::string_view path, RootStore& into) {
  return read_bundle(path, into).errors;
}

const RootStore& RootStore::system() { return system_bundle().store; }

const std::vector<std::string>& system_root_errors() { return system_bundle().loaded.errors; }

const std::vector<std::string>& system_roots_skipped() {
  const System& s = system_bundle();
  // An unreadable bundle's only error concerns the file, not a skipped certificate, so the empty
  // list is returned instead.
  return s.loaded.readable ? s.loaded.errors : s.none;
}

}  // namespace tls::x509
