// The certificate parser and the path builder: the input is a list of certificates (2-byte length
// prefixes); the last one becomes the only trust anchor, the others are the server's chain. The low
// bit of the last byte picks the backend. The seeds are chains (leaf, intermediate, root) in the
// shapes of the test PKI (RSA, ECDSA P-256/P-384 and Ed25519 keys, a root with DNS and IP
// constraints, a root with e-mail and DNS constraints over a leaf with a URI), made once with
// certtool, each with a last byte for either backend. Name constraints are also tried directly
// between every two certificates that parse.
#include <cstddef>
#include <cstdint>

#include "tls/x509.h"
#include "wire.h"

using namespace tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader r(ByteView(data, size));
  std::vector<Bytes> certs;
  std::vector<x509::Certificate> parsed;
  while (!r.empty() && certs.size() < 8) {
    auto c = r.vec(2);
    if (!c) break;
    certs.emplace_back(c->begin(), c->end());
    if (auto cert = x509::parse_certificate(certs.back())) parsed.push_back(std::move(*cert));
  }
  // Directory-name subtree matching on the first two entries read as names.
  if (certs.size() >= 2) (void)x509::name_in_subtree(certs[0], certs[1]);
  // Every parsed certificate's name constraints over the names of every parsed certificate, without
  // waiting for a signature to chain them.
  for (const auto& ca : parsed) {
    if (!ca.name_constraints) continue;
    for (const auto& c : parsed) (void)x509::permitted_by(*ca.name_constraints, c);
  }
  if (certs.size() < 2) return 0;
  x509::RootStore roots;
  roots.add(certs.back());
  certs.pop_back();
  // Both backends: each checks the signatures (RSA, ECDSA, Ed25519) its own way.
  const auto& provider = (data[size - 1] & 1) ? *lc_provider() : *nettle_provider();
  for (const char* host : {"localhost", "127.0.0.1"}) {
    (void)x509::verify_server_chain(provider, roots, certs, *x509::server_name(host), 1'700'000'000);
  }
  return 0;
}
