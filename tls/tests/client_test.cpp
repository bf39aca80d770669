// The client against our in-memory TLS 1.3 server (the hybrid group, retries, both providers
// against each other, legacy servers), and the X25519MLKEM768 share arithmetic by known answers.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lc_hybrid.h"
#include "test_server.h"
#include "tls_testing/pki.h"

namespace tls {
namespace {

// The bytes of a secret, for comparing with expected values (an absent one compares as empty).
Bytes bytes_of(const SecretBytes& s) { return Bytes(s.as_bytes().begin(), s.as_bytes().end()); }
Bytes bytes_of(const std::optional<SecretBytes>& s) { return s ? bytes_of(*s) : Bytes{}; }

// Reads two digits per byte, so "0aff" gives {0x0a, 0xff}. A leftover odd digit is dropped, and a
// pair such as "zz" makes std::stoi throw.
Bytes unhex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// RFC 7748 section 6.1.
const Bytes ALICE_PRIV = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const Bytes ALICE_PUB = unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const Bytes BOB_PRIV = unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Bytes BOB_PUB = unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
// Both directions give this value: Alice's private key with Bob's public key, and Bob's private
// key with Alice's public key. That lets one constant serve the client and the server checks
// below.
const Bytes SHARED = unhex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A missing file gives a null value, leaving the caller to skip or fail; a file that is not valid
// JSON throws from parse().
nlohmann::json load_vectors(const std::string& name) {
  std::ifstream f(std::string(TORVO_SHARED_TESTDATA) + "/wycheproof/" + name);
  if (!f) return nullptr;
  return nlohmann::json::parse(f);
}

// Seed, encapsulation randomness and X25519 private keys are all passed in, which makes every
// share and secret reproducible byte for byte.
TEST(HybridShare, KnownAnswersInTheDraftOrder) {
  auto decaps = load_vectors("mlkem_768_test.json");
  auto encaps = load_vectors("mlkem_768_encaps_test.json");
  // Missing vectors skip the test on a developer's machine but fail it where CI is set, so a CI
  // run cannot pass without them.
  if (decaps.is_null() || encaps.is_null()) {
    if (std::getenv("CI")) FAIL() << "ML-KEM vectors missing";
    GTEST_SKIP() << "ML-KEM vectors missing";
  }
  // Client: seed -> encapsulation key || X25519 public; ciphertext || X25519 public -> K || X25519 secret.
  int checked = 0;
  // Stops checking after three vectors. The length test counts hex digits, so a 1088-byte
  // ciphertext is 2176 characters.
  for (const auto& t : decaps["testGroups"][0]["tests"]) {
    // Vectors whose ciphertext is well formed (the others test the ML-KEM layer's own refusals).
    if (t["result"] != "valid" || checked == 3 || t["c"].get<std::string>().size() != 2 * 1088) continue;
    const auto key = lc_detail::hybrid_client_key(unhex(t["seed"]), ALICE_PRIV);
    EXPECT_EQ(key.public_value, cat(unhex(t["ek"]), ALICE_PUB));
    auto secret = lc_detail::hybrid_client_finish(key, cat(unhex(t["c"]), BOB_PUB));
    ASSERT_TRUE(secret);
    EXPECT_EQ(bytes_of(secret), cat(unhex(t["K"]), SHARED));
    ++checked;
  }
  // A floor rather than an exact count, because the filter above may leave fewer than three
  // vectors; it keeps the loop from passing without having compared anything.
  EXPECT_GE(checked, 1);
  // Server: encapsulation key || X25519 public, with m -> c || X25519 public and K || X25519 secret.
  checked = 0;
  for (const auto& g : encaps["testGroups"]) {
    for (const auto& t : g["tests"]) {
      if (checked == 3) break;
      auto s = lc_detail::hybrid_server_respond(cat(unhex(t["ek"]), ALICE_PUB), unhex(t["m"]), BOB_PRIV);
      // Refused vectors do not count towards the three, so those that come before the third valid
      // one are all tried.
      if (t["result"] != "valid") {
        EXPECT_FALSE(s) << t["tcId"];
        continue;
      }
      ASSERT_TRUE(s) << t["tcId"];
      EXPECT_EQ(s->public_value, cat(unhex(t["c"]), BOB_PUB));
      EXPECT_EQ(bytes_of(s->secret), cat(unhex(t["K"]), SHARED));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3);
  // Malformed shares: wrong lengths on either side.
  const auto key = lc_detail::hybrid_client_key(Bytes(64, 1), ALICE_PRIV);
  // Each share here is just the ML-KEM part, 32 bytes short for want of the X25519 key: 1088
  // instead of 1120 for the client's side, 1184 instead of 1216 for the server's.
  EXPECT_FALSE(lc_detail::hybrid_client_finish(key, Bytes(1088, 0)));
  EXPECT_FALSE(lc_detail::hybrid_server_respond(Bytes(1184, 0), Bytes(32, 0), BOB_PRIV));
}

TEST(X25519Share, BothProvidersAgreeAndRefuseBadPoints) {
  // Each provider plays client once and server once, so an error common to both halves of one
  // implementation cannot hide by agreeing with itself.
  for (const auto& [client, server] :
       {std::pair{lc_provider(), nettle_provider()}, std::pair{nettle_provider(), lc_provider()}}) {
    auto mine = client->key_share(NamedGroup::X25519);
    auto theirs = server->respond_share(NamedGroup::X25519, mine->public_value());
    ASSERT_TRUE(theirs);
    EXPECT_EQ(bytes_of(mine->finish(theirs->public_value)), bytes_of(theirs->secret));
    // A point of small order gives the all-zero secret, which must be refused.
    EXPECT_FALSE(client->key_share(NamedGroup::X25519)->finish(Bytes(32, 0)));
    // A wrong length, one byte short of an X25519 public key, must be refused as well.
    EXPECT_FALSE(client->key_share(NamedGroup::X25519)->finish(Bytes(31, 9)));
  }
}

TEST(EcdhShare, ProvidersAgreeOnNistCurvesAndRefuseBadPoints) {
  const std::pair<std::shared_ptr<const Provider>, std::shared_ptr<const Provider>> pairs[] = {
      {lc_provider(), nettle_provider()},
      {nettle_provider(), lc_provider()},
      {lc_provider(), lc_provider()},
  };
  for (NamedGroup g : {NamedGroup::Secp256r1, NamedGroup::Secp384r1}) {
    // Size of a field element in bytes. An uncompressed point is a tag byte plus x and y, hence 1
    // + 2 * n: 65 bytes for P-256 and 97 for P-384. The shared secret is the x coordinate alone, n
    // bytes.
    const size_t n = g == NamedGroup::Secp256r1 ? 32 : 48;
    for (const auto& [client, server] : pairs) {
      SCOPED_TRACE(std::string(client->name()) + " with " + std::string(server->name()));
      ASSERT_TRUE(client->supports_group(g));
      auto mine = client->key_share(g);
      ASSERT_EQ(mine->public_value().size(), 1 + 2 * n);
      auto theirs = server->respond_share(g, mine->public_value());
      ASSERT_TRUE(theirs);
      EXPECT_EQ(theirs->secret.size(), n);
      EXPECT_EQ(bytes_of(mine->finish(theirs->public_value)), bytes_of(theirs->secret));

      Bytes off_curve = theirs->public_value;
      // Changes the lowest bit of y while x stays, so the length and tag are still right and the
      // curve equation is what fails.
      off_curve.back() ^= 1;
      Bytes compressed(theirs->public_value.begin(), theirs->public_value.begin() + 1 + n);
      // The tag carries the parity of y, 0x02 for even and 0x03 for odd, so this names the same
      // point correctly. It must be refused for its format alone.
      compressed[0] = 0x02 | (theirs->public_value.back() & 1);
      Bytes wrong_tag = theirs->public_value;
      // Tags 0x06 and 0x07 mark the hybrid point form. Parity and coordinates are correct, so
      // accepting it would show that the tag is not checked strictly.
      wrong_tag[0] = 0x06 | (theirs->public_value.back() & 1);
      Bytes big_x = theirs->public_value;  // x at or above the field prime
      std::fill(big_x.begin() + 1, big_x.begin() + 1 + n, 0xff);
      // The remaining inputs are the one-byte encoding of the point at infinity, an all-zero
      // string of the right length, and a good point cut by one byte.
      for (const Bytes& bad : {off_curve, compressed, wrong_tag, big_x, Bytes{0x00}, Bytes(1 + 2 * n, 0),
                               Bytes(theirs->public_value.begin(), theirs->public_value.end() - 1)}) {
        // Both entry points take a peer's bytes, so each bad point is tried against the client's
        // finish() and the server's respond_share().
        EXPECT_FALSE(client->key_share(g)->finish(bad));
        EXPECT_FALSE(server->respond_share(g, bad));
      }
    }
  }
}

class AgainstTestServer : public ::testing::Test {
 protected:
  // One PKI serves all tests of the fixture. The root must exist before the leaf, which it signs.
  static void SetUpTestSuite() {
    pki_ = new test::Pki();
    pki_->key("root", "rsa2048");
    pki_->cert("root", test::Pki::kCa);
    pki_->key("leaf", "ed25519");
    pki_->cert("leaf", test::Pki::server("localhost"), "root");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  // The server sends the leaf alone, as the root comes from the client's own store. The signing
  // seed is read from the leaf's key file, so that signatures match the certificate.
  static test::TestServer::Options options() {
    test::TestServer::Options o;
    o.chain = {pki_->der("leaf")};
    o.ed25519_seed = test::TestServer::ed25519_seed_from_pem(test::read_file(pki_->key_path("leaf")));
    return o;
  }
  static ClientConfig config(std::shared_ptr<const Provider> p) {
    ClientConfig c;
    c.provider = std::move(p);
    auto store = std::make_shared<x509::RootStore>();
    store->add(pki_->der("root"));
    c.roots = store;
    return c;
  }
  static test::Pki* pki_;
};
test::Pki* AgainstTestServer::pki_ = nullptr;

TEST_F(AgainstTestServer, HybridGroupRetriesAndProvidersCheckEachOther) {
  // An empty client_shares keeps the configuration's default shares. By the expected retry flags,
  // those cover X25519 but neither P-256 nor P-384, so a server limited to one of these has to ask
  // for a second ClientHello.
  struct Case {
    const char* what;
    std::shared_ptr<const Provider> client, server;
    std::vector<NamedGroup> server_groups, client_shares;
    NamedGroup want;
    bool retry;
  } cases[] = {
      {"hybrid",
       lc_provider(),
       lc_provider(),
       {NamedGroup::X25519MLKEM768},
       {},
       NamedGroup::X25519MLKEM768,
       false},
      {"hybrid after retry",
       lc_provider(),
       lc_provider(),
       {NamedGroup::X25519MLKEM768},
       {NamedGroup::X25519},
       NamedGroup::X25519MLKEM768,
       true},
      {"x25519, nettle server",
       lc_provider(),
       nettle_provider(),
       {NamedGroup::X25519},
       {},
       NamedGroup::X25519,
       false},
      {"x25519, nettle client",
       nettle_provider(),
       lc_provider(),
       {NamedGroup::X25519},
       {},
       NamedGroup::X25519,
       false},
      {"p384 after retry",
       nettle_provider(),
       nettle_provider(),
       {NamedGroup::Secp384r1},
       {},
       NamedGroup::Secp384r1,
       true},
      {"p256 after retry, library on both sides",
       lc_provider(),
       lc_provider(),
       {NamedGroup::Secp256r1},
       {},
       NamedGroup::Secp256r1,
       true},
      {"p384 share first, library client, nettle server",
       lc_provider(),
       nettle_provider(),
       {NamedGroup::Secp384r1},
       {NamedGroup::Secp384r1},
       NamedGroup::Secp384r1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = options();
    o.groups = c.server_groups;
    test::TestServer server(o, c.server);
    auto cfg = config(c.client);
    if (!c.client_shares.empty()) cfg.initial_shares = c.client_shares;
    cfg.alpn = {"h2"};
    auto client = Client::connect(cfg, "localhost");
    ASSERT_TRUE(client);
    auto err = test::pump(**client, server);
    ASSERT_FALSE(err) << err->display();
    ASSERT_TRUE((*client)->handshake_complete());
    EXPECT_EQ((*client)->group(), c.want);
    EXPECT_EQ((*client)->retried(), c.retry);
    EXPECT_EQ((*client)->alpn(), "h2");
    // The server sends application data back, so reading "hi" again shows that the keys work in
    // both directions and not merely that the handshake ended.
    ASSERT_TRUE((*client)->write(Bytes{'h', 'i'}));
    ASSERT_FALSE(test::pump(**client, server));
    EXPECT_EQ((*client)->take_plaintext(), (Bytes{'h', 'i'}));
  }
}

TEST_F(AgainstTestServer, LegacyServersAreRefused) {
  // These are the wire versions of TLS 1.0 and TLS 1.1.
  for (uint16_t v : {uint16_t{0x0301}, uint16_t{0x0302}}) {
    auto o = options();
    o.legacy_only = v;
    test::TestServer server(o, lc_provider());
    auto client = Client::connect(config(lc_provider()), "localhost");
    ASSERT_TRUE(client);
    auto err = test::pump(**client, server);
    ASSERT_TRUE(err);
    // The expected output below is one unencrypted record: type 21 (alert), version 3,3, length
    // 0,2, then level 2 (fatal) and description 70.
    EXPECT_EQ(err->kind(), ErrorKind::ProtocolVersion) << v;
    // The refusal is told to the server as a protocol_version alert.
    EXPECT_EQ((*client)->take_output(), (Bytes{21, 3, 3, 0, 2, 2, 70}));
  }
  // A TLS 1.2 server without extended master secret or renegotiation indication.
  auto o = options();
  o.legacy_only = 0x0303;
  test::TestServer server(o, lc_provider());
  auto client = Client::connect(config(lc_provider()), "localhost");
  auto err = test::pump(**client, server);
  ASSERT_TRUE(err);
  // Version 0x0303 is TLS 1.2, which the client does speak, so the refusal is about the lacking
  // extensions and has a different kind from the loop above.
  EXPECT_EQ(err->kind(), ErrorKind::HandshakeFailure);
}

TEST_F(AgainstTestServer, RolesFixTheProtocolOffer) {
  struct Case {
    PeerRole role;
    // An empty value means that no protocol was negotiated at all, which is what a tunnel target
    // expects.
    std::optional<std::string> want;
  } cases[] = {
      {PeerRole::Direct, "h2"}, {PeerRole::HttpsProxy, "http/1.1"}, {PeerRole::TunnelTarget, std::nullopt}};
  for (const auto& c : cases) {
    test::TestServer server(options(), lc_provider());
    auto cfg = config(lc_provider());
    cfg.for_role(c.role);
    auto client = Client::connect(cfg, "localhost");
    ASSERT_TRUE(client);
    ASSERT_FALSE(test::pump(**client, server));
    ASSERT_TRUE((*client)->handshake_complete());
    // The test server takes the client's first offer, so this is what the client offered first.
    EXPECT_EQ((*client)->alpn(), c.want);
  }
  // The tunnel role also turns away IP literals. The refusal comes from connect() itself, so no
  // server is needed.
  auto tunnel = config(lc_provider());
  tunnel.for_role(PeerRole::TunnelTarget);
  auto r = Client::connect(tunnel, "127.0.0.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid dns name");
}

TEST(ClientConnect, HostNamesAndTunnelIpLiterals) {
  ClientConfig cfg;
  cfg.provider = lc_provider();
  cfg.roots = std::make_shared<x509::RootStore>();
  // An empty root store is enough here, because certificates play no part until a handshake runs.
  // The brackets of an IPv6 literal are accepted.
  EXPECT_TRUE(Client::connect(cfg, "[::1]"));
  // From here on the same kind of literal is refused, with the error of a malformed name.
  cfg.refuse_ip_literal = true;
  auto r = Client::connect(cfg, "127.0.0.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid dns name");
  EXPECT_FALSE(Client::connect(cfg, "bad name"));
  // A null store is rejected at once, unlike the empty one above.
  cfg.roots = nullptr;
  EXPECT_FALSE(Client::connect(cfg, "example.com"));
}

}  // namespace
}  // namespace tls
