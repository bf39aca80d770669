// The certificate parser and the path builder: the input is a list of certificates (2-byte length
// prefixes); the last one becomes the only trust anchor, the others are the server's chain.
#include <cstddef>
#include <cstdint>

#include "tls/x509.h"
#include "wire.h"

using namespace tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader r(ByteView(data, size));
  std::vector<Bytes> certs;
  while (!r.empty() && certs.size() < 8) {
    auto c = r.vec(2);
    if (!c) break;
    certs.emplace_back(c->begin(), c->end());
    (void)x509::parse_certificate(certs.back());
  }
  if (certs.size() < 2) return 0;
  x509::RootStore roots;
  roots.add(certs.back());
  certs.pop_back();
  for (const char* host : {"localhost", "127.0.0.1"}) {
    (void)x509::verify_server_chain(*nettle_provider(), roots, certs, *x509::server_name(host),
                                    1'700'000'000);
  }
  return 0;
}
