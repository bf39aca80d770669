// X25519 and Ed25519 key records: raw keys and the RFC 8410 documents (SubjectPublicKeyInfo, PKCS #8
// versions 1 and 2), their refusals, and agreement with Botan's encoders and parsers.

#include <klt_lc/bytestring.h>
#include <klt_lc/err.h>

#include "curve25519_oracle.h"
#include "curve25519_test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// These are the values the parsers write through their type argument, so the tests can compare
// back.type with them directly. They also seed the random generators, which keeps the keys
// repeatable from run to run.
constexpr int kX = 948, kEd = 949;

// One type-agnostic view over the two records, so that every test runs for both key types.
struct Key {
  // Selects the record that every accessor reads. The other record stays zero-initialised and is
  // not consulted.
  int type = 0;
  X25519_RAW_KEY x{};
  ED25519_RAW_KEY ed{};
  Bytes pub() const {
    return type == kX ? Bytes(x.public_key, x.public_key + 32) : Bytes(ed.public_key, ed.public_key + 32);
  }
  // For Ed25519 the private key is the 32-byte seed, so both types give 32 bytes that can be
  // compared with the input of from_private.
  Bytes priv() const {
    return type == kX ? Bytes(x.private_key, x.private_key + 32) : Bytes(ed.seed, ed.seed + 32);
  }
  bool has_private() const { return (type == kX ? x.has_private_key : ed.has_private_key) != 0; }
};

// Passing no public half makes the setter derive it, which is why pub() is usable on the result.
// The check is EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value, so after a failure the key is still handed back.
Key from_private(int type, const Bytes &priv) {
  Key k;
  k.type = type;
  const int ok = type == kX ? x25519_raw_set_priv(&k.x, priv.data(), priv.size(), nullptr, 0)
                            : ed25519_raw_set_priv(&k.ed, priv.data(), priv.size(), nullptr, 0);
  EXPECT_EQ(1, ok);
  return k;
}

enum class Doc { kSpki, kPkcs8, kPkcs8v2 };

// Gives an empty vector when the encoder refuses, which the public-only tests rely on. The bytes
// are read from the builder in place rather than through CBB_finish, so they must be copied before
// CBB_cleanup releases them.
Bytes encode(const Key &k, Doc doc) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  int ok;
  if (k.type == kX) {
    ok = doc == Doc::kSpki    ? x25519_raw_pub_encode(&cbb, &k.x)
         : doc == Doc::kPkcs8 ? x25519_raw_priv_encode(&cbb, &k.x)
                              : x25519_raw_priv_encode_v2(&cbb, &k.x);
  } else {
    ok = doc == Doc::kSpki    ? ed25519_raw_pub_encode(&cbb, &k.ed)
         : doc == Doc::kPkcs8 ? ed25519_raw_priv_encode(&cbb, &k.ed)
                              : ed25519_raw_priv_encode_v2(&cbb, &k.ed);
  }
  Bytes out;
  if (ok) out.assign(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

// 1 and the key, or 0 with the error queue holding the reason.
int parse(const Bytes &der, bool is_private, Key *out) {
  // Emptying the queue first means last_reason() after a refusal reports this parse and not an
  // earlier one.
  ERR_clear_error();
  return is_private ? curve25519_parse_private_key(der.data(), der.size(), &out->type, &out->x, &out->ed)
                    : curve25519_parse_public_key(der.data(), der.size(), &out->type, &out->x, &out->ed);
}

// Peeking leaves the entry on the queue, so reading the reason does not change it.
int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

// The parameter is the key type, kX or kEd, and the two instantiations below run every TEST_P once
// for each.
class CurveKeys : public testing::TestWithParam<int> {};

TEST_P(CurveKeys, DocumentsRoundTripWithTheirFixedLayouts) {
  const int type = GetParam();
  const char *oid = type == kX ? "2b656e" : "2b6570";
  lc_test::Rng rng(type);
  for (int i = 0; i < 4; i++) {
    const Key k = from_private(type, rng.bytes(32));
    const Bytes spki = encode(k, Doc::kSpki), v1 = encode(k, Doc::kPkcs8), v2 = encode(k, Doc::kPkcs8v2);
    // The outer length 2a is 42: 7 bytes of algorithm identifier and 35 of BIT STRING, whose 33
    // content bytes are a zero count of unused bits and the key.
    EXPECT_EQ("302a300506032b" + std::string(oid + 2) + "032100" + to_hex(k.pub()), to_hex(spki));
    // The outer length 2e is 46: 3 bytes of version, 7 of algorithm and 36 for an OCTET STRING
    // that wraps a second one holding the 32 key bytes.
    EXPECT_EQ("302e020100300506032b" + std::string(oid + 2) + "04220420" + to_hex(k.priv()), to_hex(v1));
    // Version 2 is written as the integer 1. The public key adds 35 bytes under context tag 1 (81
    // 21 00 and the key), so 46 becomes 81, or 51 in hex.
    EXPECT_EQ("3051020101300506032b" + std::string(oid + 2) + "04220420" + to_hex(k.priv()) + "812100" +
                  to_hex(k.pub()),
              to_hex(v2));
    // The loop goes over addresses, so comparing doc with &spki or &v1 tells which kind of
    // document is in hand.
    for (const Bytes *doc : {&spki, &v1, &v2}) {
      Key back;
      const bool priv = doc != &spki;
      ASSERT_EQ(1, parse(*doc, priv, &back));
      EXPECT_EQ(type, back.type);
      EXPECT_EQ(k.pub(), back.pub());
      // A public document must leave the private flag clear, while both PKCS #8 versions must set
      // it.
      EXPECT_EQ(priv, back.has_private());
      if (priv) {
        EXPECT_EQ(k.priv(), back.priv());
      }
      // Encoding the parsed key again must give the same bytes, so nothing in the document is lost
      // or normalised.
      EXPECT_EQ(*doc, encode(back, doc == &spki ? Doc::kSpki : doc == &v1 ? Doc::kPkcs8 : Doc::kPkcs8v2));
    }
  }
}

TEST_P(CurveKeys, MatchBotanBothWays) {
  const int type = GetParam();
  const bool ed = type == kEd;
  // A different seed from the round-trip test, so the same key type is tried with other keys.
  lc_test::Rng rng(type + 1);
  for (int i = 0; i < 4; i++) {
    const Bytes priv = rng.bytes(32);
    const Key k = from_private(type, priv);
    EXPECT_EQ(to_hex(lc_oracle25519::botan_spki(ed, priv)), to_hex(encode(k, Doc::kSpki)));
    EXPECT_EQ(to_hex(lc_oracle25519::botan_pkcs8(ed, priv)), to_hex(encode(k, Doc::kPkcs8)));
    // The Botan loaders return empty fields when they refuse a document, so a refusal shows up
    // here as a mismatch and not as an exception.
    const auto pub = lc_oracle25519::botan_load_public(encode(k, Doc::kSpki));
    EXPECT_EQ(k.pub(), pub.pub);
    const auto v1 = lc_oracle25519::botan_load_private(encode(k, Doc::kPkcs8));
    EXPECT_EQ(k.pub(), v1.pub);
    EXPECT_EQ(priv, v1.priv);
  }
}

TEST_P(CurveKeys, MalformedDocumentsAreRefused) {
  const int type = GetParam();
  // Only the last byte of the identifier, since the literals below spell out 2b65 themselves.
  const std::string oid = type == kX ? "6e" : "70";
  const Key k = from_private(type, Bytes(32, 0x42));
  const std::string pub = to_hex(k.pub()), priv = to_hex(k.priv());
  Bytes other_pub = k.pub();
  // One flipped bit keeps the length right, so only the comparison with the derived public key can
  // refuse it.
  other_pub[0] ^= 1;
  struct Case {
    const char *what;
    bool is_private;
    std::string der;
    int reason;
  };
  // The enclosing lengths are adjusted to each change, so the document is refused for the named
  // defect and not for a length that does not add up. For example, NULL parameters add 2 bytes,
  // which turns 2a into 2c and the inner 05 into 07. An unknown algorithm has its own reason, 128;
  // the malformed forms share 102.
  const std::vector<Case> cases = {
      {"NULL parameters in a public key", false, "302c300706032b65" + oid + "0500032100" + pub, 102},
      {"NULL parameters in a private key", true, "3030020100300706032b65" + oid + "050004220420" + priv, 102},
      {"public key of 31 bytes", false, "3029300506032b65" + oid + "032000" + pub.substr(2), 102},
      {"public key of 33 bytes", false, "302b300506032b65" + oid + "032200" + pub + "00", 102},
      {"BIT STRING with unused bits", false, "302a300506032b65" + oid + "032101" + pub, 102},
      {"private key without the inner OCTET STRING", true, "302c020100300506032b65" + oid + "0420" + priv,
       102},
      {"inner OCTET STRING and more", true, "3030020100300506032b65" + oid + "04240420" + priv + "0500", 102},
      {"private key of 31 bytes", true, "302d020100300506032b65" + oid + "0421041f" + priv.substr(2), 102},
      {"version 2 with a mismatched public key", true,
       "3051020101300506032b65" + oid + "04220420" + priv + "812100" + to_hex(other_pub), 102},
      {"version 2 public key with a non-zero first byte", true,
       "3051020101300506032b65" + oid + "04220420" + priv + "812101" + pub, 102},
      {"public key field in a version 1 document", true,
       "3051020100300506032b65" + oid + "04220420" + priv + "812100" + pub, 102},
      {"version 3", true, "302e020102300506032b65" + oid + "04220420" + priv, 102},
      {"another algorithm", false, "302a300506032b6571032100" + pub, 128},
      {"trailing bytes", false, "302a300506032b65" + oid + "032100" + pub + "00", 102},
  };
  for (const Case &c : cases) {
    Key out;
    EXPECT_EQ(0, parse(from_hex(c.der), c.is_private, &out)) << c.what;
    EXPECT_EQ(c.reason, last_reason()) << c.what;
  }
  // Attributes are skipped; a matching version 2 public key is accepted.
  Key out;
  // The trailing a000 is an empty attributes field, which lengthens the outer sequence from 2e to
  // 30.
  EXPECT_EQ(1, parse(from_hex("3030020100300506032b65" + oid + "04220420" + priv + "a000"), true, &out));
  EXPECT_EQ(1,
            parse(from_hex("3051020101300506032b65" + oid + "04220420" + priv + "812100" + pub), true, &out));
}

TEST_P(CurveKeys, RawKeysAndPublicOnlyKeys) {
  const int type = GetParam();
  const bool x = type == kX;
  Key k;
  k.type = type;
  // Every call writes to the same k, so the later checks see the key left by the last successful
  // call.
  auto set_pub = [&](const Bytes &b) {
    ERR_clear_error();
    return x ? x25519_raw_set_pub(&k.x, b.data(), b.size()) : ed25519_raw_set_pub(&k.ed, b.data(), b.size());
  };
  EXPECT_EQ(0, set_pub(Bytes(31, 1)));
  EXPECT_EQ(102, last_reason());
  EXPECT_EQ(0, set_pub(Bytes(33, 1)));
  // Every 32-byte value is taken, points that do not decode and all zeros included.
  Bytes y2(32, 0);
  y2[0] = 2;
  ASSERT_EQ(1, set_pub(y2));
  ASSERT_EQ(1, set_pub(Bytes(32, 0)));
  EXPECT_FALSE(k.has_private());
  size_t len = 0;
  ERR_clear_error();
  // A missing private key is reported even when the null buffer only asks for the length.
  EXPECT_EQ(0, x ? x25519_raw_get_priv(&k.x, nullptr, &len) : ed25519_raw_get_priv(&k.ed, nullptr, &len));
  EXPECT_EQ(130, last_reason());
  EXPECT_TRUE(encode(k, Doc::kPkcs8).empty());
  EXPECT_EQ(130, last_reason());
  EXPECT_TRUE(encode(k, Doc::kPkcs8v2).empty());

  const Key pair = from_private(type, Bytes(32, 0x11));
  uint8_t buf[32];
  len = 0;
  // With a null buffer the getter succeeds and reports the size, so len goes from 0 to 32.
  EXPECT_EQ(1, x ? x25519_raw_get_pub(&pair.x, nullptr, &len) : ed25519_raw_get_pub(&pair.ed, nullptr, &len));
  EXPECT_EQ(32u, len);
  // On input len is the capacity of the buffer, and one byte too few must be refused instead of
  // giving a truncated key.
  len = 31;
  ERR_clear_error();
  EXPECT_EQ(0, x ? x25519_raw_get_priv(&pair.x, buf, &len) : ed25519_raw_get_priv(&pair.ed, buf, &len));
  EXPECT_EQ(100, last_reason());
  len = 32;
  ASSERT_EQ(1, x ? x25519_raw_get_priv(&pair.x, buf, &len) : ed25519_raw_get_priv(&pair.ed, buf, &len));
  EXPECT_EQ(Bytes(32, 0x11), Bytes(buf, buf + 32));  // as stored, never clamped

  // A private key with its public half: the half must be the derived one, or be 32 bytes at all.
  Key k2;
  k2.type = type;
  // The pair was made from the same 32 bytes of 0x11, so its public key is the one that set_priv
  // must derive.
  const Bytes priv(32, 0x11), good = pair.pub();
  Bytes bad = good;
  bad[5] ^= 0x20;
  auto set_priv = [&](const Bytes &pub) {
    ERR_clear_error();
    return x ? x25519_raw_set_priv(&k2.x, priv.data(), 32, pub.data(), pub.size())
             : ed25519_raw_set_priv(&k2.ed, priv.data(), 32, pub.data(), pub.size());
  };
  EXPECT_EQ(1, set_priv(good));
  EXPECT_EQ(0, set_priv(bad));
  EXPECT_EQ(102, last_reason());
  EXPECT_EQ(0, set_priv(Bytes(31, 0)));
  EXPECT_EQ(good, k2.pub());  // a failure leaves the key as it was
}

// Each type has its own instantiation with a single value, so test names carry the type and one
// type can be selected by a filter.
INSTANTIATE_TEST_SUITE_P(X25519Keys, CurveKeys, testing::Values(kX), [](const auto &) { return "x25519"; });
INSTANTIATE_TEST_SUITE_P(Ed25519Keys, CurveKeys, testing::Values(kEd),
                         [](const auto &) { return "ed25519"; });

TEST(Ed25519Keys, Rfc8410Examples) {
  const Bytes spki =
      from_hex("302a300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  const Bytes v1 = from_hex(
      "302e020100300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
  Key pub, priv;
  ASSERT_EQ(1, parse(spki, false, &pub));
  ASSERT_EQ(1, parse(v1, true, &priv));
  EXPECT_EQ(kEd, pub.type);
  // Parsing and encoding again must reproduce the published bytes exactly, not just an equivalent
  // key.
  EXPECT_EQ(spki, encode(pub, Doc::kSpki));
  EXPECT_EQ(v1, encode(priv, Doc::kPkcs8));
  // The version 2 document of the private key decodes to the same key.
  Key again;
  ASSERT_EQ(1, parse(encode(priv, Doc::kPkcs8v2), true, &again));
  EXPECT_EQ(priv.pub(), again.pub());
  EXPECT_EQ(priv.priv(), again.priv());
}

}  // namespace
