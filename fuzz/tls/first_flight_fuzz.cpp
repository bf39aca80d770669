// The server's unprotected first flight: records, ServerHello and HelloRetryRequest, and for TLS
// 1.2 the Certificate, ServerKeyExchange and ServerHelloDone after a valid ServerHello and chain.
#include <cstddef>
#include <cstdint>

#include "fuzz_pki.h"
#include "record.h"
#include "tls/client.h"
#include "wire.h"

using namespace tls;

namespace {

std::shared_ptr<x509::RootStore> roots() {
  static auto r = [] {
    auto s = std::make_shared<x509::RootStore>();
    s->add(fuzz::pki().root);
    return s;
  }();
  return r;
}

Bytes handshake(uint8_t type, const Bytes& body) {
  wire::Writer w;
  w.u8(type);
  w.vec(3, [&] { w.bytes(body); });
  return w.take();
}

// A TLS 1.2 ServerHello with the extensions the client requires, then the valid chain.
Bytes tls12_prefix() {
  wire::Writer sh;
  sh.u16(0x0303);
  sh.bytes(Bytes(32, 1));
  sh.vec(1, [] {});
  sh.u16(0xC02B);
  sh.u8(0);
  sh.vec(2, [&] {
    sh.u16(23);
    sh.u16(0);
    sh.u16(0xff01);
    sh.vec(2, [&] { sh.u8(0); });
  });
  wire::Writer cert;
  cert.vec(3, [&] {
    for (const auto& c : fuzz::pki().chain) cert.vec(3, [&] { cert.bytes(c); });
  });
  Bytes flight = handshake(2, sh.take());
  const Bytes c = handshake(11, cert.take());
  flight.insert(flight.end(), c.begin(), c.end());
  return plain_record(ContentType::Handshake, flight);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ClientConfig cfg;
  // Bit 1 of the first byte picks the backend, bit 0 the path.
  cfg.provider = (data[0] & 2) ? lc_provider() : nettle_provider();
  cfg.roots = roots();
  cfg.alpn = {"h2", "http/1.1"};
  cfg.now = [] { return int64_t{1'900'000'000}; };
  auto client = Client::connect(cfg, "localhost");
  if (!client) return 0;
  (*client)->take_output();
  const ByteView in(data + 1, size - 1);
  if (data[0] & 1) {
    // The 1.2 ServerHello uses the ECDSA suite, but the chain is Ed25519: both are accepted there.
    const Bytes prefix = tls12_prefix();
    if (!(*client)->feed(prefix)) return 0;
    // The rest is handshake messages in one record.
    (void)(*client)->feed(
        plain_record(ContentType::Handshake, in.subspan(0, std::min(in.size(), MAX_PLAINTEXT))));
  } else {
    (void)(*client)->feed(in);
  }
  (*client)->take_output();
  return 0;
}
