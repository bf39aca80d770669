// Handshakes against gnutls-serv on 127.0.0.1: every suite, group, version, certificate type and
// ALPN choice, and the refusals a client must make.
#include <gtest/gtest.h>

#include "tls/client.h"
#include "tls_testing/net.h"
#include "tls_testing/pki.h"

namespace tls {
namespace {

// Runs real gnutls-serv processes with certificates issued once for the whole suite. A test picks
// a leaf, the issuers to send and a priority string for serve(), then connects with a config()
// that trusts one chosen root.
class Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = new torvo_test_harness::Sandbox();
    pki_ = new test::Pki();
    test::Pki& p = *pki_;
    // Signers have to be issued before what they sign. The good chain is root, inter, leaf, and
    // the client trusts just the root, so serve() must be told to send inter.
    p.key("root", "rsa2048");
    p.cert("root", test::Pki::kCa);
    p.key("inter", "rsa2048");
    p.cert("inter", test::Pki::kCa, "root");
    // One leaf per key type, each under the same RSA intermediate, so a failure with one of them
    // points at the leaf's key. The type doubles as the certificate's name.
    for (const char* type : {"rsa2048", "p256", "p384", "p521", "ed25519"}) {
      p.key(type, type);
      p.cert(type, test::Pki::server("localhost"), "inter");
    }
    // Names, usage and issuer are those of a good server certificate; the validity period, which
    // ended in 2020, is the reason left for refusing it.
    p.key("expired", "rsa2048");
    p.cert("expired",
           "cn = old\ndns_name = localhost\ntls_www_server\nsigning_key\nencryption_key\n"
           "activation_date = \"2019-01-01 00:00:00\"\nexpiration_date = \"2020-01-01 00:00:00\"\n",
           "inter");
    // A proper CA that has signed none of the served leaves. A client that trusts it alone finds
    // no path for them.
    p.key("other_root", "rsa2048");
    p.cert("other_root", test::Pki::kCa);
    p.key("nc_root", "rsa2048");
    // This CA may vouch for names under example.com only, while the leaf it signs below is for
    // localhost.
    p.cert("nc_root", std::string(test::Pki::kCa) + "nc_permit_dns = example.com\n");
    p.key("nc_leaf", "rsa2048");
    p.cert("nc_leaf", test::Pki::server("localhost"), "nc_root");
    p.key("not_ca", "rsa2048");
    // Signed by the trusted root but without the CA mark, so the signatures below it are all good
    // and the missing right to issue is what must stop the chain.
    p.cert("not_ca", "cn = not a ca\nsigning_key\nexpiration_days = 30\n", "root");
    p.key("under_not_ca", "rsa2048");
    p.cert("under_not_ca", test::Pki::server("localhost"), "not_ca");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
    delete sandbox_;
    sandbox_ = nullptr;
  }

  // If the process could not be started, child is null and the port leads nowhere.
  struct Server {
    std::unique_ptr<torvo_test_harness::Child> child;
    int port = 0;
  };

  // gnutls-serv with `leaf`'s key and the chain leaf + `issuers`, echoing what it reads.
  static Server serve(const std::string& leaf, const std::vector<std::string>& issuers,
                      const std::string& priority, const std::vector<std::string>& extra = {}) {
    // The file is named after the leaf, so serving the same leaf again overwrites it.
    const auto chain = pki_->dir() / (leaf + "-chain.pem");
    {
      // The inner block closes the file before the server is started and reads it. The leaf must
      // come first, followed by its issuers in order.
      std::ofstream f(chain);
      f << test::read_file(pki_->pem(leaf));
      for (const auto& i : issuers) f << test::read_file(pki_->pem(i));
    }
    Server s;
    s.port = test::free_port();
    std::vector<std::string> args = {
        "--port",        std::to_string(s.port),        "--x509certfile", chain.string(),
        "--x509keyfile", pki_->key_path(leaf).string(), "--priority",     priority,
        "--echo"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    s.child = torvo_test_harness::Child::start(TLS_TEST_GNUTLS_SERV, args, sandbox_->env(), &error);
    // EXPECT is used because ASSERT cannot return from a function that yields a value. A failed
    // start is therefore reported and the caller carries on to a failed handshake; the next check
    // tests child first so as not to dereference null.
    EXPECT_TRUE(s.child) << error;
    EXPECT_TRUE(s.child && test::wait_listening(s.port)) << (s.child ? s.child->err() : "");
    return s;
  }

  // The root argument names the single certificate the client will trust. Naming one that did not
  // sign the server's chain is how the refusal tests provoke UnknownIssuer.
  static ClientConfig config(std::shared_ptr<const Provider> p, const char* root = "root") {
    ClientConfig c;
    c.provider = std::move(p);
    auto store = std::make_shared<x509::RootStore>();
    EXPECT_TRUE(store->add(pki_->der(root)));
    c.roots = store;
    return c;
  }

  static test::Pki* pki_;
  static torvo_test_harness::Sandbox* sandbox_;
};
test::Pki* Interop::pki_ = nullptr;
torvo_test_harness::Sandbox* Interop::sandbox_ = nullptr;

// GnuTLS applies a priority string from left to right: take the defaults, drop every version, then
// add back one. The server can then speak nothing else.
const std::string TLS13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
const std::string TLS12 = "NORMAL:-VERS-ALL:+VERS-TLS1.2";

TEST_F(Interop, EverySuiteWithEchoOnBothProviders) {
  // The priority leaves the server one cipher, and under TLS 1.2 the certificate settles the rest:
  // AES-256-GCM with the p256 leaf gives an ECDHE_ECDSA suite, with the rsa2048 leaf an ECDHE_RSA
  // one. TLS 1.3 suites do not name the signature.
  struct Case {
    CipherSuite suite;
    const char* priority;
    const char* cert;
  } cases[] = {
      {CipherSuite::TLS13_AES_256_GCM_SHA384, "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM",
       "rsa2048"},
      {CipherSuite::TLS13_AES_128_GCM_SHA256, "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM",
       "rsa2048"},
      {CipherSuite::ECDHE_ECDSA_AES_256_GCM_SHA384, "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM",
       "p256"},
      {CipherSuite::ECDHE_ECDSA_AES_128_GCM_SHA256, "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM",
       "p256"},
      {CipherSuite::ECDHE_RSA_AES_256_GCM_SHA384, "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM",
       "rsa2048"},
      {CipherSuite::ECDHE_RSA_AES_128_GCM_SHA256, "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+AES-128-GCM",
       "rsa2048"},
      {CipherSuite::ECDHE_RSA_CHACHA20_POLY1305_SHA256,
       "NORMAL:-VERS-ALL:+VERS-TLS1.2:-CIPHER-ALL:+CHACHA20-POLY1305", "rsa2048"},
  };
  for (const auto& c : cases) {
    auto server = serve(c.cert, {"inter"}, c.priority);
    // Both providers connect in turn to the same server process, so they face identical settings.
    for (const auto& provider : {lc_provider(), nettle_provider()}) {
      SCOPED_TRACE(std::string(provider->name()) + " suite " + std::to_string(static_cast<int>(c.suite)));
      auto conn = test::handshake(config(provider), "localhost", server.port);
      ASSERT_TRUE(conn) << conn.error().display();
      EXPECT_EQ((*conn)->client->cipher_suite(), c.suite);
      EXPECT_EQ((*conn)->client->version(), suite_is_tls13(c.suite) ? Version::Tls13 : Version::Tls12);
      // More than one record's worth each way (the echo server answers per line).
      const std::string big = std::string(40000, 'x') + "\n";
      EXPECT_FALSE((*conn)->echo("hello\n"));
      EXPECT_FALSE((*conn)->echo(big));
      // A record holds at most 16384 bytes of plaintext, so these 40001 bytes need at least three.
      // EXPECT_TRUE with the size is used so that a failure does not print the whole text.
      EXPECT_TRUE((*conn)->received == big) << (*conn)->received.size();
    }
  }
}

TEST_F(Interop, GroupsIncludingHelloRetryRequest) {
  // Each server is left with a single group. In TLS 1.3 the client has to guess a key share in its
  // first flight, so P-256 and P-384 cost a retry while X25519 does not. In TLS 1.2 the server
  // names the curve before the client sends its key, so there is never a retry.
  struct Case {
    const char* priority;
    NamedGroup group;
    bool retry;
  } cases[] = {
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X25519", NamedGroup::X25519, false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-SECP256R1", NamedGroup::Secp256r1, true},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-SECP384R1", NamedGroup::Secp384r1, true},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-X25519", NamedGroup::X25519, false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-SECP256R1", NamedGroup::Secp256r1, false},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2:-GROUP-ALL:+GROUP-SECP384R1", NamedGroup::Secp384r1, false},
  };
  for (const auto& c : cases) {
    auto server = serve("rsa2048", {"inter"}, c.priority);
    for (const auto& provider : {lc_provider(), nettle_provider()}) {
      SCOPED_TRACE(std::string(provider->name()) + " " + c.priority);
      auto conn = test::handshake(config(provider), "localhost", server.port);
      ASSERT_TRUE(conn) << conn.error().display();
      EXPECT_EQ((*conn)->client->group(), c.group);
      EXPECT_EQ((*conn)->client->retried(), c.retry);
      EXPECT_FALSE((*conn)->echo("ping\n"));
    }
  }
}

TEST_F(Interop, CertificateTypesAlpnAndKeyUpdate) {
  for (const char* cert : {"rsa2048", "p256", "p384", "p521", "ed25519"}) {
    for (const std::string& priority : {TLS13, TLS12}) {
      auto server = serve(cert, {"inter"}, priority, {"--alpn=h2", "--alpn=http/1.1"});
      for (const auto& provider : {lc_provider(), nettle_provider()}) {
        SCOPED_TRACE(std::string(provider->name()) + " " + cert + " " + priority);
        auto cfg = config(provider);
        cfg.alpn = {"h2", "http/1.1"};
        auto conn = test::handshake(cfg, "localhost", server.port);
        ASSERT_TRUE(conn) << conn.error().display();
        EXPECT_EQ((*conn)->client->alpn(), "h2");
        // Key updates exist only in TLS 1.3. The echo that follows then shows that the server can
        // still read the client after the change of keys; under TLS 1.2 it is a plain exchange.
        if (priority == TLS13) {
          ASSERT_TRUE((*conn)->client->update_keys());
        }
        EXPECT_FALSE((*conn)->echo("after\n"));
      }
    }
  }
  // A server that speaks only http/1.1 picks it from the full offer.
  {
    auto h1 = serve("rsa2048", {"inter"}, TLS13, {"--alpn=http/1.1"});
    auto cfg = config(lc_provider());
    // The role sets the protocol offer, so cfg.alpn is not filled in by hand here.
    cfg.for_role(PeerRole::Direct);
    auto conn = test::handshake(cfg, "localhost", h1.port);
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_EQ((*conn)->client->alpn(), "http/1.1");
  }
  // A client that offers only http/1.1 (to a proxy, say) gets it; one that offers nothing gets none.
  auto server = serve("rsa2048", {"inter"}, TLS13, {"--alpn=h2", "--alpn=http/1.1"});
  auto cfg = config(lc_provider());
  cfg.alpn = {"http/1.1"};
  auto conn = test::handshake(cfg, "localhost", server.port);
  ASSERT_TRUE(conn) << conn.error().display();
  EXPECT_EQ((*conn)->client->alpn(), "http/1.1");
  // Without an offer from the client the server may not choose a protocol, even though it has two
  // configured.
  auto none = test::handshake(config(lc_provider()), "localhost", server.port);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_EQ((*none)->client->alpn(), std::nullopt);
  // 127.0.0.1: no SNI, the IP SAN is checked.
  auto by_ip = test::handshake(config(lc_provider()), "127.0.0.1", server.port);
  // The handshake succeeds with the ordinary localhost leaf, so that certificate has to carry the
  // address as well as the name.
  ASSERT_TRUE(by_ip) << by_ip.error().display();
}

TEST_F(Interop, RefusalsCarryTheRightError) {
  // The rows pair a server set-up with the root the client trusts and the host it asks for.
  // "Broken chain" uses a good leaf but sends no intermediate, so the client cannot link it to its
  // root and reports UnknownIssuer, as it does for a foreign CA.
  struct Case {
    const char* what;
    std::string leaf;
    std::vector<std::string> issuers;
    std::string priority;
    const char* root;
    const char* host;
    ErrorKind want;
  } cases[] = {
      // GnuTLS reads supported_versions and, finding neither 1.3 nor 1.2 there, ends the handshake
      // with handshake_failure; a server that answers with an old ServerHello is refused as
      // ProtocolVersion (see the tests against our own server).
      {"TLS 1.0/1.1 only",
       "rsa2048",
       {"inter"},
       "NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.0",
       "root",
       "localhost",
       ErrorKind::AlertReceived},
      {"wrong host", "rsa2048", {"inter"}, TLS13, "root", "other.test", ErrorKind::HostMismatch},
      {"expired", "expired", {"inter"}, TLS13, "root", "localhost", ErrorKind::CertificateExpired},
      {"unknown CA", "rsa2048", {"inter"}, TLS13, "other_root", "localhost", ErrorKind::UnknownIssuer},
      {"broken chain", "rsa2048", {}, TLS13, "root", "localhost", ErrorKind::UnknownIssuer},
      {"name constraint", "nc_leaf", {}, TLS12, "nc_root", "localhost", ErrorKind::NameConstraint},
      {"non-CA intermediate", "under_not_ca", {"not_ca"}, TLS13, "root", "localhost", ErrorKind::NotCa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = serve(c.leaf, c.issuers, c.priority);
    auto conn = test::handshake(config(nettle_provider(), c.root), c.host, server.port);
    // Stops the test here if the handshake succeeded, since there would be no error to read below.
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), c.want) << conn.error().display();
  }
  // A server that shares no group with the client answers the ClientHello with handshake_failure:
  // the client reports the alert it received, whichever provider it runs on.
  {
    auto server = serve("rsa2048", {"inter"}, "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:+GROUP-X448");
    for (const auto& provider : {nettle_provider(), lc_provider()}) {
      SCOPED_TRACE(provider->name());
      auto conn = test::handshake(config(provider), "localhost", server.port);
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().kind(), ErrorKind::AlertReceived) << conn.error().display();
      // Alert 40 is handshake_failure. The kind says only that the peer sent an alert, so the
      // number is checked separately.
      EXPECT_EQ(conn.error().alert(), std::optional<uint8_t>(40)) << conn.error().display();
    }
  }
  // An empty root store fails every handshake.
  auto server = serve("rsa2048", {"inter"}, TLS13);
  auto cfg = config(lc_provider());
  // The store exists but holds nothing, so connect() accepts it and the failure appears once the
  // server's chain has to end at a trusted root.
  cfg.roots = std::make_shared<x509::RootStore>();
  auto conn = test::handshake(cfg, "localhost", server.port);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind(), ErrorKind::UnknownIssuer);
}

// A refused certificate is told to the server under the keys it reads with, so it logs the real
// reason rather than a record it cannot open (TLS 1.3 reads the client's handshake key right after
// the ServerHello).
TEST_F(Interop, TheServerLogsTheClientsCertificateAlert) {
  for (const std::string& priority : {TLS13, TLS12}) {
    SCOPED_TRACE(priority);
    // Debug level 5 makes gnutls-serv log every alert it opens.
    auto server = serve("rsa2048", {"inter"}, priority, {"--debug=5"});
    // The server's chain is good; the client refuses it because it trusts an unrelated root.
    auto conn = test::handshake(config(lc_provider(), "other_root"), "localhost", server.port);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), ErrorKind::UnknownIssuer);
    // Level 2 is fatal and 48 is unknown_ca. The server may log this after the client's
    // handshake() has returned, hence the wait.
    EXPECT_TRUE(server.child->wait_for_line("Alert[2|48] - CA is unknown - was received"));
    // Stopped before the log is searched: a check that a line is absent means little while the
    // server could still write it.
    server.child->stop();
    EXPECT_EQ(server.child->err().find("Decryption has failed"), std::string::npos) << server.child->err();
  }
}

}  // namespace
}  // namespace tls
