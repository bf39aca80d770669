// Certificate parsing and server chain verification on a PKI made with certtool.
#include "tls/x509.h"

#include <gtest/gtest.h>

#include <ctime>

#include "pki.h"

namespace tls {
namespace {

using x509::RootStore;

class X509 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new test::Pki();
    test::Pki& p = *pki_;
    p.key("root", "rsa2048");
    p.cert("root", test::Pki::kCa);
    p.key("inter", "rsa2048");
    p.cert("inter", test::Pki::kCa, "root");
    for (const char* type : {"rsa2048", "p256", "p384", "ed25519"}) {
      p.key(std::string("leaf_") + type, type);
      p.cert(std::string("leaf_") + type, test::Pki::server("localhost"), "inter");
    }
    p.key("expired", "p256");
    p.cert("expired",
           "cn = old\ndns_name = localhost\ntls_www_server\nsigning_key\n"
           "activation_date = \"2019-01-01 00:00:00\"\nexpiration_date = \"2020-01-01 00:00:00\"\n",
           "inter");
    p.key("client_only", "p256");
    p.cert("client_only", "cn = c\ndns_name = localhost\ntls_www_client\nsigning_key\nexpiration_days = 30\n",
           "inter");
    p.key("not_ca", "rsa2048");
    p.cert("not_ca", "cn = not a ca\nsigning_key\nexpiration_days = 30\n", "root");
    p.key("under_not_ca", "p256");
    p.cert("under_not_ca", test::Pki::server("localhost"), "not_ca");
    p.key("nc_root", "rsa2048");
    p.cert("nc_root", std::string(test::Pki::kCa) + "nc_permit_dns = example.com\n");
    p.key("nc_ok", "p256");
    p.cert("nc_ok", test::Pki::server("www.example.com"), "nc_root");
    p.key("nc_bad", "p256");
    p.cert("nc_bad", test::Pki::server("localhost"), "nc_root");
    p.key("other_root", "rsa2048");
    p.cert("other_root", test::Pki::kCa);
    p.key("ec_root", "p384");
    p.cert("ec_root", test::Pki::kCa);
    p.key("ec_leaf", "p256");
    p.cert("ec_leaf", test::Pki::server("localhost"), "ec_root");
    p.key("p521_root", "p521");
    p.cert("p521_root", test::Pki::kCa);
    p.key("p521_leaf", "p521");
    p.cert("p521_leaf", test::Pki::server("localhost"), "p521_root");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  static RootStore roots(std::initializer_list<const char*> names) {
    RootStore s;
    for (const char* n : names) EXPECT_TRUE(s.add(pki_->der(n)));
    return s;
  }
  static std::vector<Bytes> chain(std::initializer_list<const char*> names) {
    std::vector<Bytes> out;
    for (const char* n : names) out.push_back(pki_->der(n));
    return out;
  }
  static x509::ServerName name(const char* host) { return *x509::server_name(host); }

  static test::Pki* pki_;
};
test::Pki* X509::pki_ = nullptr;

TEST_F(X509, ChainsOfEveryLeafKeyTypeVerifyOnBothProviders) {
  const RootStore store = roots({"root"});
  const std::pair<const char*, KeyType> leaves[] = {{"leaf_rsa2048", KeyType::Rsa},
                                                    {"leaf_p256", KeyType::EcP256},
                                                    {"leaf_p384", KeyType::EcP384},
                                                    {"leaf_ed25519", KeyType::Ed25519}};
  for (const auto& provider : {lc_provider(), nettle_provider()}) {
    for (const auto& [leaf, type] : leaves) {
      for (const char* host : {"localhost", "LocalHost.", "127.0.0.1"}) {
        auto r =
            x509::verify_server_chain(*provider, store, chain({leaf, "inter"}), name(host), time(nullptr));
        ASSERT_TRUE(r) << provider->name() << " " << leaf << " " << host << ": " << r.error().display();
        EXPECT_EQ(r->key.type, type);
      }
    }
  }
  // Chains signed with ECDSA on P-384 and P-521.
  for (const auto& provider : {lc_provider(), nettle_provider()}) {
    for (const auto& [root, leaf] : {std::pair{"ec_root", "ec_leaf"}, std::pair{"p521_root", "p521_leaf"}}) {
      auto r = x509::verify_server_chain(*provider, roots({root}), chain({leaf}), name("localhost"),
                                         time(nullptr));
      EXPECT_TRUE(r) << provider->name() << " " << leaf << ": " << r.error().display();
    }
  }
}

TEST_F(X509, RefusalsNameTheReason) {
  struct Case {
    const char* what;
    std::vector<Bytes> chain;
    RootStore roots;
    const char* host;
    ErrorKind want;
  } cases[] = {
      {"wrong host", chain({"leaf_p256", "inter"}), roots({"root"}), "example.org", ErrorKind::HostMismatch},
      {"wrong IP", chain({"leaf_p256", "inter"}), roots({"root"}), "127.0.0.2", ErrorKind::HostMismatch},
      {"expired", chain({"expired", "inter"}), roots({"root"}), "localhost", ErrorKind::CertificateExpired},
      {"unknown CA", chain({"leaf_p256", "inter"}), roots({"other_root"}), "localhost",
       ErrorKind::UnknownIssuer},
      {"broken chain", chain({"leaf_p256"}), roots({"root"}), "localhost", ErrorKind::UnknownIssuer},
      {"empty root store", chain({"leaf_p256", "inter"}), RootStore(), "localhost", ErrorKind::UnknownIssuer},
      {"name constraint", chain({"nc_bad"}), roots({"nc_root"}), "localhost", ErrorKind::NameConstraint},
      {"non-CA intermediate", chain({"under_not_ca", "not_ca"}), roots({"root"}), "localhost",
       ErrorKind::NotCa},
      {"client-only EKU", chain({"client_only", "inter"}), roots({"root"}), "localhost",
       ErrorKind::InvalidUsage},
  };
  for (const auto& provider : {lc_provider(), nettle_provider()}) {
    for (const auto& c : cases) {
      auto r = x509::verify_server_chain(*provider, c.roots, c.chain, name(c.host), time(nullptr));
      ASSERT_FALSE(r) << provider->name() << " " << c.what;
      EXPECT_EQ(r.error().kind(), c.want) << provider->name() << " " << c.what << ": " << r.error().display();
    }
  }
  // The constrained root still vouches for names inside its subtree.
  EXPECT_TRUE(x509::verify_server_chain(*nettle_provider(), roots({"nc_root"}), chain({"nc_ok"}),
                                        name("www.example.com"), time(nullptr)));
}

TEST_F(X509, AForgedSignatureIsRefused) {
  // RSA by the intermediate, ECDSA P-384 and P-521 by the roots.
  const std::tuple<const char*, std::vector<const char*>, const char*> cases[] = {
      {"leaf_rsa2048", {"inter"}, "root"}, {"ec_leaf", {}, "ec_root"}, {"p521_leaf", {}, "p521_root"}};
  for (const auto& [name_of_leaf, issuers, root] : cases) {
    Bytes leaf = pki_->der(name_of_leaf);
    leaf[leaf.size() - 5] ^= 0x01;  // inside the signature value
    std::vector<Bytes> presented = {leaf};
    for (const char* i : issuers) presented.push_back(pki_->der(i));
    for (const auto& provider : {lc_provider(), nettle_provider()}) {
      auto r =
          x509::verify_server_chain(*provider, roots({root}), presented, name("localhost"), time(nullptr));
      ASSERT_FALSE(r) << provider->name() << " " << name_of_leaf;
      EXPECT_EQ(r.error().kind(), ErrorKind::BadSignature) << provider->name() << " " << name_of_leaf;
    }
  }
}

TEST(X509Parse, MalformedDerIsRefused) {
  // A certificate whose outer length uses a non-minimal long form, a truncation, and trailing data.
  const Bytes cases[] = {{0x30, 0x81, 0x03, 0x02, 0x01, 0x00}, {0x30, 0x82, 0x01}, {0x30, 0x00, 0x00}, {}};
  for (const auto& der : cases) EXPECT_FALSE(x509::parse_certificate(der));
}

TEST(X509Host, WildcardsCoverOneLeftmostLabelOnly) {
  x509::Certificate c;
  c.dns_names = {"*.example.com", "exact.test", "f*o.bar.com", "*.com"};
  const std::pair<const char*, bool> cases[] = {
      {"a.example.com", true}, {"example.com", false}, {"a.b.example.com", false}, {"exact.test", true},
      {"EXACT.test", true},    {"foo.bar.com", false}, {"x.com", false},           {"exact.test.", true},
  };
  for (const auto& [host, want] : cases)
    EXPECT_EQ(x509::matches_host(c, *x509::server_name(host)), want) << host;
  c.ip_addresses = {{127, 0, 0, 1}};
  EXPECT_TRUE(x509::matches_host(c, *x509::server_name("127.0.0.1")));
  EXPECT_FALSE(x509::matches_host(c, *x509::server_name("[::1]")));
  for (const char* bad : {"", "a..b", "bad host", "[]"}) EXPECT_FALSE(x509::server_name(bad)) << bad;
}

TEST(X509Roots, SystemStoreLoadsOnce) {
  const RootStore& a = RootStore::system();
  EXPECT_EQ(&a, &RootStore::system());
  EXPECT_GT(a.size(), 10u);
}

}  // namespace
}  // namespace tls
