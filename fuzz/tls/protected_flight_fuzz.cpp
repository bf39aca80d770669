// What the server protects: the first input byte picks how much of a valid flight the test server
// sends (nothing after ServerHello, EncryptedExtensions, + Certificate, + CertificateVerify, or the
// whole handshake), the rest goes to the client as handshake, alert or application records under
// the server's current key: EncryptedExtensions, Certificate, CertificateVerify, Finished,
// NewSessionTicket, KeyUpdate and alerts.
#include <cstddef>
#include <cstdint>

#include "fuzz_pki.h"
#include "test_server.h"

using namespace tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const fuzz::Pki& pki = fuzz::pki();
  test::TestServer::Options o;
  o.groups = {NamedGroup::X25519};
  o.chain = pki.chain;
  o.ed25519_seed = test::TestServer::ed25519_seed_from_pem(pki.leaf_key_pem);
  o.flight_messages = data[0] % 5;
  test::TestServer server(o, lc_provider());

  ClientConfig cfg;
  cfg.provider = lc_provider();
  auto roots = std::make_shared<x509::RootStore>();
  roots->add(pki.root);
  cfg.roots = roots;
  cfg.alpn = {"h2"};
  cfg.initial_shares = {NamedGroup::X25519};
  auto client = Client::connect(cfg, "localhost");
  if (!client) return 0;
  if (test::pump(**client, server)) return 0;

  const ContentType types[] = {ContentType::Handshake, ContentType::Alert, ContentType::ApplicationData};
  const ContentType type = types[(data[1] >> 4) % 3];
  const ByteView rest(data + 2, size - 2);
  for (size_t at = 0; at < rest.size(); at += MAX_PLAINTEXT) {
    const Bytes rec = server.seal(type, rest.subspan(at, std::min(MAX_PLAINTEXT, rest.size() - at)));
    if (!(*client)->feed(rec)) break;
  }
  (*client)->take_output();
  return 0;
}
