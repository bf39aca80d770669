// Certificate parsing and server chain verification on a PKI made with certtool.
#include "tls/x509.h"

#include <gtest/gtest.h>

#include <ctime>

#include "der.h"
#include "tls/system_roots.h"
#include "tls_testing/pki.h"

namespace tls {
namespace {

using x509::RootStore;

// The tests share one PKI: SetUpTestSuite runs once before the first of them and TearDownTestSuite
// after the last. They look certificates up by name and alter copies, so reissuing a name inside a
// test would change what later tests see.
class X509 : public ::testing::Test {
 protected:
  // A certificate can be signed once its own key and its issuer's certificate exist, so the order
  // of calls runs from roots to leaves. The last argument of cert names the issuer; certificates
  // made without one serve as roots.
  static void SetUpTestSuite() {
    pki_ = new test::Pki();
    test::Pki& p = *pki_;
    p.key("root", "rsa2048");
    p.cert("root", test::Pki::kCa);
    p.key("inter", "rsa2048");
    p.cert("inter", test::Pki::kCa, "root");
    // One leaf for each key type, under the same intermediate. The names are put together here as
    // "leaf_" plus the type and spelled out in the tests, so both have to change together.
    for (const char* type : {"rsa2048", "p256", "p384", "ed25519"}) {
      p.key(std::string("leaf_") + type, type);
      p.cert(std::string("leaf_") + type, test::Pki::server("localhost"), "inter");
    }
    // Right name, right usage and a real signature: the dates, fixed in the past, are the one
    // ground for refusing it.
    p.key("expired", "p256");
    p.cert("expired",
           "cn = old\ndns_name = localhost\ntls_www_server\nsigning_key\n"
           "activation_date = \"2019-01-01 00:00:00\"\nexpiration_date = \"2020-01-01 00:00:00\"\n",
           "inter");
    // In date and named localhost, so the missing server usage is what must refuse it.
    p.key("client_only", "p256");
    p.cert("client_only", "cn = c\ndns_name = localhost\ntls_www_client\nsigning_key\nexpiration_days = 30\n",
           "inter");
    // Signed by the root but made without the CA template, and then used as an issuer. Each
    // signature in under_not_ca, not_ca, root is real, so the refusal has to come from the CA
    // check.
    p.key("not_ca", "rsa2048");
    p.cert("not_ca", "cn = not a ca\nsigning_key\nexpiration_days = 30\n", "root");
    p.key("under_not_ca", "p256");
    p.cert("under_not_ca", test::Pki::server("localhost"), "not_ca");
    // The CA template with one more line, which permits names under example.com. nc_ok lies inside
    // that subtree and nc_bad outside it.
    p.key("nc_root", "rsa2048");
    p.cert("nc_root", std::string(test::Pki::kCa) + "nc_permit_dns = example.com\n");
    p.key("nc_ok", "p256");
    p.cert("nc_ok", test::Pki::server("www.example.com"), "nc_root");
    p.key("nc_bad", "p256");
    p.cert("nc_bad", test::Pki::server("localhost"), "nc_root");
    p.key("other_root", "rsa2048");
    p.cert("other_root", test::Pki::kCa);
    // A signature's algorithm goes by the issuer's key, not the leaf's: this P-256 leaf carries a
    // P-384 signature.
    p.key("ec_root", "p384");
    p.cert("ec_root", test::Pki::kCa);
    p.key("ec_leaf", "p256");
    p.cert("ec_leaf", test::Pki::server("localhost"), "ec_root");
    p.key("dn_root", "ed25519");
    p.cert("dn_root", test::Pki::kCa);
    // Two leaves whose subjects differ in the unit. The directory name test cuts the last RDN off
    // the inside subject and expects the outside one not to match the rest, so the unit must not
    // be the last RDN of the subject.
    for (const char* unit : {"inside", "outside"}) {
      const std::string leaf = std::string("dn_") + unit;
      p.key(leaf, "ed25519");
      p.cert(leaf,
             test::Pki::server("localhost", std::string("organization = Example\nunit = ") + unit + "\n"),
             "dn_root");
    }
    p.key("p521_root", "p521");
    p.cert("p521_root", test::Pki::kCa);
    p.key("p521_leaf", "p521");
    p.cert("p521_leaf", test::Pki::server("localhost"), "p521_root");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Uses EXPECT_TRUE because ASSERT_TRUE returns without a value and so does not compile in a
  // function that returns one. A root that fails to load is reported here and is then absent from
  // the store.
  static RootStore roots(std::initializer_list<const char*> names) {
    RootStore s;
    for (const char* n : names) EXPECT_TRUE(s.add(pki_->der(n)));
    return s;
  }
  // Certificates as a server would present them: the leaf first, then its issuers. The root is
  // left out, as it comes from the store.
  static std::vector<Bytes> chain(std::initializer_list<const char*> names) {
    std::vector<Bytes> out;
    for (const char* n : names) out.push_back(pki_->der(n));
    return out;
  }
  // The result is dereferenced unchecked, so the host must be one that server_name accepts.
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
        // An assertion that stops the test, since r->key is read next and a failed result has
        // none. The message is built on failure alone, so r.error() is not touched when the chain
        // verifies.
        ASSERT_TRUE(r) << provider->name() << " " << leaf << " " << host << ": " << r.error().display();
        EXPECT_EQ(r->key.type, type);
      }
    }
  }
  // Chains signed with ECDSA on P-384 and P-521.
  for (const auto& provider : {lc_provider(), nettle_provider()}) {
    // The leaf is signed by the root directly, so the one signature to check is made with the
    // root's curve.
    for (const auto& [root, leaf] : {std::pair{"ec_root", "ec_leaf"}, std::pair{"p521_root", "p521_leaf"}}) {
      auto r = x509::verify_server_chain(*provider, roots({root}), chain({leaf}), name("localhost"),
                                         time(nullptr));
      EXPECT_TRUE(r) << provider->name() << " " << leaf << ": " << r.error().display();
    }
  }
}

TEST_F(X509, RefusalsNameTheReason) {
  // Each row spoils one thing in a chain that would otherwise verify, so the error kind points at
  // that thing. A missing intermediate, a store with another root and an empty store share
  // UnknownIssuer, because in each no path leads from the leaf to an anchor.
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
  // Both providers must give the same error kind for a row, so callers can rely on it whichever is
  // in use.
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
    // The signature is the last field of a certificate. Flipping one bit near its end leaves the
    // tags and lengths as they were, so the certificate still parses and the refusal has to come
    // from the signature check. With ECDSA the byte falls in the second of the two integers.
    leaf[leaf.size() - 5] ^= 0x01;  // inside the signature value
    // Only the leaf is altered; the issuers follow as they were made, so their own signatures
    // still hold.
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

// Encodes one DER element: a one-byte tag, the length, then the content. It writes at most two
// length bytes, so the content must be shorter than 65536 bytes.
Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  // DER demands the shortest length form. 5 bytes give 05, 200 bytes give 81 c8, and 300 bytes
  // give 82 01 2c.
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins encodings end to end. An empty list gives empty content, from which tlv makes a valid
// empty SEQUENCE, 30 00.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Splits the content of a constructed element into its children, each copied whole with its tag
// and length, so that cat can put them together again in another order. It takes the content
// without the outer header, which the callers strip with expect, and ends as soon as next gives
// nothing.
std::vector<Bytes> elements(ByteView der) {
  std::vector<Bytes> out;
  der::Reader r(der);
  while (auto e = r.next()) out.emplace_back(e->whole.begin(), e->whole.end());
  return out;
}

// The issuer's name, key and signature algorithm in a hand-made anchor with the given dates and
// extensions. Its own signature is a copy and is never checked: an anchor is trusted as it stands.
Bytes anchor_from(const Bytes& issuer_der, const std::string& not_before, const std::string& not_after,
                  const Bytes& extensions) {
  // The outer SEQUENCE holds the signed part, the signature algorithm and the signature, which
  // become cert[0] to cert[2]. The results of expect are used unchecked, so the input has to be a
  // well-formed certificate.
  der::Reader outer(issuer_der);
  auto cert = elements(*outer.expect(der::SEQUENCE));
  // cert[0] still has its own SEQUENCE header, which must be opened before its fields can be
  // split.
  der::Reader tbs_reader(cert[0]);
  auto tbs = elements(*tbs_reader.expect(der::SEQUENCE));
  // version, serial, signature algorithm, issuer, validity, subject, key, extensions
  const Bytes validity =
      tlv(der::SEQUENCE,
          cat({tlv(der::UTC_TIME, bytes_of(not_before)), tlv(der::UTC_TIME, bytes_of(not_after))}));
  // The old subject, tbs[5], is used both as issuer and as subject, and the key, tbs[6], is kept,
  // so leaves signed by the real root still chain to this anchor. The old validity and extensions,
  // tbs[4] and tbs[7], are replaced. These positions count on the version field being present;
  // without it each would shift by one.
  const Bytes new_tbs = tlv(
      der::SEQUENCE, cat({tbs[0], tbs[1], tbs[2], tbs[5], validity, tbs[5], tbs[6], tlv(0xa3, extensions)}));
  return tlv(der::SEQUENCE, cat({new_tbs, cert[1], cert[2]}));
}

// The TRUE between the identifier and the value marks the extension as critical. The value is
// itself DER and travels wrapped in an OCTET STRING.
Bytes extension(const Bytes& oid, const Bytes& value) {
  return tlv(der::SEQUENCE,
             cat({tlv(der::OID, oid), tlv(der::BOOLEAN, {0xff}), tlv(der::OCTET_STRING, value)}));
}
// Each anchor built for the test below carries this extension, alone or followed by a name
// constraint.
const Bytes CA_TRUE = extension({0x55, 0x1d, 0x13}, tlv(der::SEQUENCE, tlv(der::BOOLEAN, {0xff})));

// nameConstraints with one directoryName subtree, permitted ([0]) or excluded ([1]).
Bytes dn_constraint(uint8_t which, const Bytes& name) {
  // From the inside out: the name under its directoryName tag, the SEQUENCE of one subtree, the
  // permitted or excluded list, and the SEQUENCE of the whole extension.
  return extension({0x55, 0x1d, 0x1e}, tlv(der::SEQUENCE, tlv(which, tlv(der::SEQUENCE, tlv(0xa4, name)))));
}

// The anchors made here share the name and key of dn_root, so both leaves have a good signature
// under each of them. Constraints and dates are what differ from case to case.
TEST_F(X509, DirectoryNameConstraintsAndAnchorDates) {
  const Bytes root = pki_->der("dn_root");
  const Bytes inside = pki_->der("dn_inside"), outside = pki_->der("dn_outside");
  // The subtree: the inside leaf's subject without its last RDN.
  const Bytes subject = x509::parse_certificate(inside)->subject;
  der::Reader sr(subject);
  auto rdns = elements(*sr.expect(der::SEQUENCE));
  // With a single RDN the prefix would be empty, and an empty base matches any name, which would
  // make the subtree useless for telling the leaves apart.
  ASSERT_GE(rdns.size(), 2u);
  Bytes prefix;
  // Stops one short of the end: with four RDNs it joins numbers 0 to 2. Writing i + 1 on the left
  // avoids the wrap-around that size() - 1 has at zero.
  for (size_t i = 0; i + 1 < rdns.size(); ++i) prefix = cat({prefix, rdns[i]});
  const Bytes base = tlv(der::SEQUENCE, prefix);
  // Checks the base by itself first, so that a wrong answer further down is the fault of chain
  // verification and not of the name made here.
  ASSERT_TRUE(x509::name_in_subtree(subject, base));
  ASSERT_FALSE(x509::name_in_subtree(x509::parse_certificate(outside)->subject, base));

  // UTCTime has a two-digit year, and certificates read 00 to 49 as 2000 to 2049. So `later` is
  // the last second of 2049, and the dates used below start in 2000, 2020 and 2048.
  const std::string now_ok = "200101000000Z", later = "491231235959Z";
  struct Case {
    const char* what;
    Bytes anchor;
    bool inside_ok, outside_ok;
  } cases[] = {
      {"no constraint", anchor_from(root, now_ok, later, tlv(der::SEQUENCE, CA_TRUE)), true, true},
      {"permitted subtree",
       anchor_from(root, now_ok, later, tlv(der::SEQUENCE, cat({CA_TRUE, dn_constraint(0xa0, base)}))), true,
       false},
      {"excluded subtree",
       anchor_from(root, now_ok, later, tlv(der::SEQUENCE, cat({CA_TRUE, dn_constraint(0xa1, base)}))), false,
       true},
      // An anchor is trusted as it stands, whatever dates it carries.
      {"expired anchor", anchor_from(root, "000101000000Z", "010101000000Z", tlv(der::SEQUENCE, CA_TRUE)),
       true, true},
      {"anchor not yet valid", anchor_from(root, "480101000000Z", later, tlv(der::SEQUENCE, CA_TRUE)), true,
       true},
  };
  for (const auto& c : cases) {
    // A new store for each case, because the anchors have the same name and key: one left over
    // from an earlier case could vouch for a leaf that this one must refuse.
    RootStore store;
    ASSERT_TRUE(store.add(c.anchor)) << c.what;
    for (const auto& provider : {lc_provider(), nettle_provider()}) {
      // The leaves go in by pointer, which lets the message below tell them apart by address. Each
      // is a whole chain by itself, as dn_root signed both.
      for (const auto& [leaf, want] : {std::pair{&inside, c.inside_ok}, std::pair{&outside, c.outside_ok}}) {
        auto r = x509::verify_server_chain(*provider, store, {*leaf}, name("localhost"), time(nullptr));
        EXPECT_EQ(bool(r), want) << c.what << " " << (leaf == &inside ? "inside" : "outside");
        // The expectation above does not stop the test, so r may hold a value where a refusal was
        // wanted. The error is read only when there is one.
        if (!want && !r) {
          EXPECT_EQ(r.error().kind(), ErrorKind::NameConstraint) << r.error().display();
        }
      }
    }
  }
}

TEST_F(X509, AnAnchorMaySignItselfWithAnAlgorithmNeverChecked) {
  // The root re-labelled as signed with SHA-1 and RSA, as many system roots are.
  Bytes root = pki_->der("root");
  // The identifier of the algorithm the root was signed with. The one put in its place has the
  // same length and differs in the last byte, so changing that byte where it stands keeps the
  // surrounding DER lengths right.
  const Bytes sha256_rsa = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b};
  int relabelled = 0;
  // The condition does the search and stores the match. The body then steps past it, so it[-1] is
  // the last byte of the match and the next search starts behind it.
  for (auto it = root.begin();
       (it = std::search(it, root.end(), sha256_rsa.begin(), sha256_rsa.end())) != root.end();) {
    it += static_cast<ptrdiff_t>(sha256_rsa.size());
    it[-1] = 0x05;
    ++relabelled;
  }
  ASSERT_EQ(relabelled, 2);  // the signed and the outer algorithm
  auto as_chain_member = x509::parse_certificate(root);
  // The same bytes are refused as a member of a chain and accepted as an anchor below, so the two
  // ways in must not share this check.
  ASSERT_FALSE(as_chain_member);
  EXPECT_EQ(as_chain_member.error().kind(), ErrorKind::UnsupportedCertificate);
  RootStore store;
  ASSERT_TRUE(store.add(root));
  // Relabelling changed the signed part, so the root's own signature no longer fits; success shows
  // that it was not checked. The root's name and key are untouched, and these are what the
  // intermediate is verified against.
  EXPECT_TRUE(x509::verify_server_chain(*lc_provider(), store, chain({"leaf_ed25519", "inter"}),
                                        name("localhost"), time(nullptr)));
}

TEST(X509Names, SubtreeMatchingIgnoresCaseSpacesAndStringType) {
  const Bytes kC = {0x55, 0x04, 0x06}, kO = {0x55, 0x04, 0x0a}, kCn = {0x55, 0x04, 0x03};
  // The layers of a directory name: an attribute is a SEQUENCE of type and value, an RDN is a SET
  // of attributes, and a name is a SEQUENCE of RDNs. The lambdas below build one layer each, and
  // rdn makes the usual SET with a single attribute.
  auto atv = [](const Bytes& type, uint8_t tag, const Bytes& value) {
    return tlv(der::SEQUENCE, cat({tlv(der::OID, type), tlv(tag, value)}));
  };
  auto rdn = [&](const Bytes& type, uint8_t tag, std::string_view value) {
    return tlv(der::SET, atv(type, tag, bytes_of(value)));
  };
  auto name = [](std::initializer_list<Bytes> rdns) { return tlv(der::SEQUENCE, cat(rdns)); };
  const uint8_t UTF8 = 0x0c, kPrintable = 0x13, kBmp = 0x1e;
  // A name lies within this base when its first two RDNs equal these two, in this order; whatever
  // follows them is free.
  const Bytes base = name({rdn(kC, kPrintable, "US"), rdn(kO, UTF8, "Example Org")});
  // "example org" as a BMPString, two bytes to a character with the high byte first. It is in
  // lower case, so its row needs both the conversion and the case folding.
  const Bytes bmp_org = {0,   'e', 0,   'x', 0,   'a', 0,   'm', 0,   'p', 0,
                         'l', 0,   'e', 0,   ' ', 0,   'o', 0,   'r', 0,   'g'};
  // One RDN that holds the base's organisation and a second attribute. RDNs are compared as whole
  // sets, so this is not equal to the base's RDN although it contains it.
  const Bytes two_valued =
      tlv(der::SET, cat({atv(kO, UTF8, bytes_of("Example Org")), atv(kCn, UTF8, bytes_of("x"))}));
  // Spaces at either end are dropped and inner runs count as one, so "  EXAMPLE   org " equals
  // "Example Org", while one more letter, as in "Example Orgs", does not. In the malformed row the
  // outer lengths add up, but the SET holds a lone byte, which is a tag without a length.
  const struct {
    const char* what;
    Bytes name;
    bool within;
  } cases[] = {
      {"the base itself", base, true},
      {"one RDN more", name({rdn(kC, kPrintable, "US"), rdn(kO, UTF8, "Example Org"), rdn(kCn, UTF8, "a")}),
       true},
      {"case and spaces",
       name({rdn(kC, UTF8, "us"), rdn(kO, kPrintable, "  EXAMPLE   org "), rdn(kCn, UTF8, "a")}), true},
      {"BMPString value", name({rdn(kC, kPrintable, "US"), tlv(der::SET, atv(kO, kBmp, bmp_org))}), true},
      {"TeletexString value", name({rdn(kC, kPrintable, "US"), rdn(kO, 0x14, "Example Org")}), true},
      {"another organisation", name({rdn(kC, kPrintable, "US"), rdn(kO, UTF8, "Example Orgs")}), false},
      {"another attribute type", name({rdn(kC, kPrintable, "US"), rdn(kCn, UTF8, "Example Org")}), false},
      {"RDNs in another order", name({rdn(kO, UTF8, "Example Org"), rdn(kC, kPrintable, "US")}), false},
      {"shorter than the base", name({rdn(kC, kPrintable, "US")}), false},
      {"multi-valued RDN", name({rdn(kC, kPrintable, "US"), two_valued}), false},
      {"empty name", name({}), false},
      {"malformed", {0x30, 0x03, 0x31, 0x01, 0x00}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(x509::name_in_subtree(c.name, base), c.within) << c.what;
  // A base without RDNs asks for nothing, so the name lies within it. The reverse is the "empty
  // name" row above, which is outside.
  EXPECT_TRUE(x509::name_in_subtree(base, name({})));
}

// Directory names beyond ASCII: case folding where the preparation is a per-character mapping, and
// the safe answer (refused) where it is not, under an excluded subtree as under a permitted one.
TEST(X509Names, NonAsciiFoldingAndUndecidedComparisons) {
  const Bytes kO = {0x55, 0x04, 0x0a};
  // A name with a single organisation attribute in UTF-8, so each row comes down to comparing two
  // strings.
  auto dn = [&](std::string_view org) {
    return tlv(der::SEQUENCE,
               tlv(der::SET, tlv(der::SEQUENCE, cat({tlv(der::OID, kO), tlv(0x0c, bytes_of(org))}))));
  };
  // The three flags tell three outcomes apart. A sure match is true, false, true and a sure
  // mismatch is false, true, false. An undecided pair is false in all three: it is not reported as
  // within, and the certificate is refused under either kind of constraint. So a false from
  // name_in_subtree alone does not mean that the names differ.
  const struct {
    const char* what;
    // Some literals are split after an escape because the next letter, such as e or a, is also a
    // hex digit and would be read as part of it. For the same reason two letters are written as
    // \x44 and \x64.
    const char* base;
    const char* name;
    // Is `name` in the subtree for certain, and is a certificate with it allowed under an excluded
    // and under a permitted subtree of `base`?
    bool within, allowed_if_excluded, allowed_if_permitted;
  } cases[] = {
      {"Latin-1 and sharp s",
       "\xc3\x89xample Stra\xc3\x9f"
       "e",
       "\xc3\xa9XAMPLE strasse", true, false, true},
      {"Latin Extended-A", "\xc5\x81\xc3\x93\x44\xc5\xb9", "\xc5\x82\xc3\xb3\x64\xc5\xba", true, false, true},
      {"Greek with final sigma", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82", true,
       false, true},
      {"Cyrillic", "\xd0\x9c\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90",
       "\xd0\xbc\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", true, false, true},
      {"no-break space and soft hyphen", "Example Org",
       "Ex\xc2\xad"
       "ample\xc2\xa0Org",
       true, false, true},
      {"another Greek word", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xb1\xce\xb4\xce\xbf\xcf\x82", false,
       true, false},
      // Not decided here: a fullwidth letter, a decomposed accent, a script without a folding table.
      {"fullwidth letter", "Example", "\xef\xbc\xa5xample", false, false, false},
      {"decomposed accent", "\xc3\xa9t\xc3\xa9", "e\xcc\x81t\xc3\xa9", false, false, false},
      {"Greek beta symbol", "\xce\xb2", "\xcf\x90", false, false, false},
      {"Armenian capital", "\xd5\xa1", "\xd4\xb1", false, false, false},
      // Equal as encoded, so equal whatever the preparation would do.
      {"the same uncertain text", "\xef\xbc\xa5xample", "\xef\xbc\xa5XAMPLE", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(x509::name_in_subtree(dn(c.name), dn(c.base)), c.within);
    x509::Certificate cert;
    cert.subject = dn(c.name);
    cert.has_san = true;
    // The same base goes into the excluded list of one and the permitted list of the other, so
    // each row is judged from both sides.
    x509::NameConstraints excluded, permitted;
    excluded.excluded_dn = {dn(c.base)};
    permitted.permitted_dn = {dn(c.base)};
    EXPECT_EQ(x509::permitted_by(excluded, cert), c.allowed_if_excluded);
    EXPECT_EQ(x509::permitted_by(permitted, cert), c.allowed_if_permitted);
  }
}

// E-mail and URI constraints, and constrained forms that are not processed.
TEST(X509Names, EmailUriAndUnprocessedForms) {
  enum Form { Email, Uri };
  // A constraint with a plain host covers that host alone, one with a leading dot covers its
  // subdomains at any depth but not the host itself, and an e-mail constraint with an @ covers one
  // mailbox. Hosts compare without regard to case or a trailing dot, but the part before the @ is
  // case-sensitive, so Root@ is not root@.
  const struct {
    Form form;
    bool excluded;
    const char* constraint;
    const char* name;
    // Names that cannot be judged count against the certificate even under an excluded subtree: a
    // URI without a host, with an address for a host, with an escaped host or with a bad port, and
    // an e-mail host that is not ASCII.
    bool allowed;
  } cases[] = {
      {Email, false, "example.com", "a@example.com", true},
      {Email, false, "example.com", "a@EXAMPLE.com.", true},
      {Email, false, "example.com", "a@sub.example.com", false},
      {Email, false, "example.com", "a@other.com", false},
      {Email, false, "example.com", "not an address", false},
      {Email, false, ".example.com", "a@sub.example.com", true},
      {Email, false, ".example.com", "a@example.com", false},
      {Email, false, "root@example.com", "root@EXAMPLE.COM", true},
      {Email, false, "root@example.com", "Root@example.com", false},
      {Email, false, "root@example.com", "\"x@y\"@example.com", false},
      {Email, true, "example.com", "a@Example.Com", false},
      {Email, true, "example.com", "a@other.com", true},
      {Email, true, ".example.com", "a@deep.sub.example.com", false},
      {Email, true, "example.com", "a@exa\xc3\xa9mple.com", false},
      {Uri, false, "host.example.com", "https://host.example.com/path", true},
      {Uri, false, "host.example.com", "https://user@HOST.example.com:8443/x?q#f", true},
      {Uri, false, "host.example.com", "https://sub.host.example.com/", false},
      {Uri, false, ".example.com", "ldap://a.example.com", true},
      {Uri, false, ".example.com", "https://example.com", false},
      {Uri, true, ".evil.com", "https://good.com/", true},
      {Uri, true, ".evil.com", "https://a.evil.com./", false},
      {Uri, true, ".evil.com", "https://a%2eevil.com/", false},
      {Uri, true, ".evil.com", "urn:isbn:0451450523", false},
      {Uri, true, ".evil.com", "https://10.0.0.1/", false},
      {Uri, true, ".evil.com", "https://[::1]/", false},
      {Uri, true, ".evil.com", "https://good.com:x/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.constraint) + " / " + c.name);
    x509::NameConstraints nc;
    // The arms are lvalues of one type, so list refers to a member of nc and the push below fills
    // that member, not a copy.
    auto& list = c.form == Email ? (c.excluded ? nc.excluded_email : nc.permitted_email)
                                 : (c.excluded ? nc.excluded_uri : nc.permitted_uri);
    list.push_back(c.constraint);
    x509::Certificate cert;
    cert.has_san = true;
    (c.form == Email ? cert.email_addresses : cert.uris).push_back(c.name);
    EXPECT_EQ(x509::permitted_by(nc, cert), c.allowed);
    // Names of the other form are not touched by the constraint.
    x509::Certificate other;
    // The same text is filed under the other form. It must be allowed in each row, even where the
    // name was refused above.
    other.has_san = true;
    (c.form == Email ? other.uris : other.email_addresses).push_back(c.name);
    EXPECT_TRUE(x509::permitted_by(nc, other));
  }
  // Without a subjectAltName the subject's emailAddress attributes stand in for rfc822Names.
  const Bytes EMAIL_ADDRESS = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01};
  // has_san is left as constructed here, which is what brings the subject's attribute into play.
  x509::Certificate legacy;
  legacy.subject =
      tlv(der::SEQUENCE,
          tlv(der::SET,
              tlv(der::SEQUENCE, cat({tlv(der::OID, EMAIL_ADDRESS), tlv(0x16, bytes_of("x@evil.com"))}))));
  x509::NameConstraints no_evil;
  no_evil.excluded_email = {"evil.com"};
  EXPECT_FALSE(x509::permitted_by(no_evil, legacy));
  // With a subjectAltName present the same subject passes, as its e-mail attribute is then no
  // longer consulted.
  legacy.has_san = true;
  EXPECT_TRUE(x509::permitted_by(no_evil, legacy));
  // A constrained form that is not processed refuses any certificate below that carries it.
  x509::NameConstraints other_names;
  // The forms are matched by tag. A certificate with another tag passes, and adding the
  // constrained one refuses it, with no look at the name's content.
  other_names.unsupported_forms = {0xa0};
  x509::Certificate with_other;
  with_other.other_name_forms = {0x88};
  EXPECT_TRUE(x509::permitted_by(other_names, with_other));
  with_other.other_name_forms.push_back(0xa0);
  EXPECT_FALSE(x509::permitted_by(other_names, with_other));
}

TEST(X509Parse, MalformedDerIsRefused) {
  // A certificate whose outer length uses a non-minimal long form, a truncation, and trailing data.
  const Bytes cases[] = {{0x30, 0x81, 0x03, 0x02, 0x01, 0x00}, {0x30, 0x82, 0x01}, {0x30, 0x00, 0x00}, {}};
  // In turn: length 3 written as 81 03 though it fits in one byte, a header that announces two
  // length bytes and has one, an empty SEQUENCE with a byte after it, and no input at all.
  for (const auto& der : cases) EXPECT_FALSE(x509::parse_certificate(der));
}

TEST(X509Host, WildcardsCoverOneLeftmostLabelOnly) {
  x509::Certificate c;
  // The star stands for exactly one whole label: example.com has none in its place and
  // a.b.example.com has two. A star inside a label, as in f*o, does not match, and neither does
  // one directly above a single label, as in *.com.
  c.dns_names = {"*.example.com", "exact.test", "f*o.bar.com", "*.com"};
  const std::pair<const char*, bool> cases[] = {
      {"a.example.com", true}, {"example.com", false}, {"a.b.example.com", false}, {"exact.test", true},
      {"EXACT.test", true},    {"foo.bar.com", false}, {"x.com", false},           {"exact.test.", true},
  };
  for (const auto& [host, want] : cases)
    EXPECT_EQ(x509::matches_host(c, *x509::server_name(host)), want) << host;
  // An address host is matched against this list and not against the DNS names. The IPv4 entry
  // must not answer for an IPv6 host.
  c.ip_addresses = {{127, 0, 0, 1}};
  EXPECT_TRUE(x509::matches_host(c, *x509::server_name("127.0.0.1")));
  EXPECT_FALSE(x509::matches_host(c, *x509::server_name("[::1]")));
  // Empty text, an empty label, a space and empty brackets give no name at all, so they fail
  // before any certificate is looked at.
  for (const char* bad : {"", "a..b", "bad host", "[]"}) EXPECT_FALSE(x509::server_name(bad)) << bad;
}

TEST_F(X509, ABundleNamesWhatItCouldNotLoad) {
  // The stream that writes this file is a temporary, closed at the end of its statement, so the
  // content is on disk before load_bundle reads it.
  const std::filesystem::path bundle = pki_->dir() / "bundle.pem";
  // A section whose content is no certificate, between two that are.
  std::ofstream(bundle) << test::read_file(pki_->pem("root"))
                        << "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n"
                        << test::read_file(pki_->pem("p521_root"));
  // A bad section is reported and passed over, and loading goes on: of three sections the second
  // fails and two roots are loaded. Sections are counted from 1 in the message. A file that cannot
  // be read gives one error and no roots.
  struct Row {
    std::filesystem::path path;
    size_t loaded;
    std::vector<std::string> errors;
  };
  const Row rows[] = {
      {bundle, 2, {"certificate 2 of " + bundle.string() + " does not parse"}},
      {pki_->dir() / "absent.pem", 0, {"cannot read " + (pki_->dir() / "absent.pem").string()}},
  };
  for (const auto& row : rows) {
    // A new store for each row, so that size() counts the roots of this file alone.
    RootStore store;
    EXPECT_EQ(x509::load_bundle(row.path.string(), store), row.errors);
    EXPECT_EQ(store.size(), row.loaded) << row.path;
  }
}

TEST(X509Roots, SystemStoreLoadsOnce) {
  const RootStore& a = RootStore::system();
  // Equal addresses show that a second call hands back the same store instead of loading another.
  EXPECT_EQ(&a, &RootStore::system());
  // Depends on the machine: its system store has to hold at least 11 roots that load.
  EXPECT_GT(a.size(), 10u);
}

}  // namespace
}  // namespace tls
