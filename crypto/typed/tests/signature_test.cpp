// Verification through the typed verifiers (Wycheproof), key pairs and key encodings.
#include "test_util.h"
// test_util.h first: it brings the flat headers in before the typed ones.
#include "klt_lc_typed/signature.h"

namespace klt_lc_typed {
namespace {

using typed_test::Bytes;
using typed_test::from_hex;
using typed_test::hex_field;

// An unknown name gives nullptr, which the PSS group filter reads as a group that does not fit,
// not as a failure.
const DigestAlgorithm* digest_named(const std::string& sha) {
  if (sha == "SHA-256") return &SHA256;
  if (sha == "SHA-384") return &SHA384;
  if (sha == "SHA-512") return &SHA512;
  return nullptr;
}

// Runs every test of a file through `alg`, by message and by precomputed digest, with the key in each
// of the given encodings. Valid signatures must verify and invalid ones must not; "acceptable" ones
// may go either way.
int run_verify_file(const std::string& file, const VerificationAlgorithm& alg, const DigestAlgorithm* digest,
                    std::initializer_list<std::string> key_forms,
                    bool (*group_fits)(const nlohmann::json&) = nullptr) {
  // Returns -1 when the vectors are absent, so that expect_ran can tell this from 0, which means
  // the file was read but no test was run.
  auto j = typed_test::wycheproof(file);
  if (j.is_null()) return -1;
  int n = 0;
  for (const auto& g : j["testGroups"]) {
    if (group_fits != nullptr && !group_fits(g)) continue;
    for (const auto& form : key_forms) {
      // The "uncompressed" and "pk" keys sit inside the group's publicKey object; any other form
      // names a hex field directly on the group.
      Bytes pub = form == "uncompressed" ? from_hex(g["publicKey"]["uncompressed"].get<std::string>())
                  : form == "pk"         ? from_hex(g["publicKey"]["pk"].get<std::string>())
                                         : hex_field(g, form.c_str());
      for (const auto& t : g["tests"]) {
        // Tests that are neither valid nor invalid are left out of the count as well, so n covers
        // only tests with a definite expected result.
        if (!typed_test::is_valid(t) && !typed_test::is_invalid(t)) continue;
        SCOPED_TRACE(file + " " + form + " tcId " + std::to_string(t["tcId"].get<int>()) + " " +
                     t["comment"].get<std::string>());
        Bytes msg = hex_field(t, "msg"), sig = hex_field(t, "sig");
        bool valid = typed_test::is_valid(t);
        // Comparing has_value() with the expected flag checks both directions at once: a refused
        // valid signature fails the test just as an accepted invalid one does.
        EXPECT_EQ(alg.verify_sig(pub, msg, sig).has_value(), valid);
        if (digest != nullptr) {
          // The function has to be qualified because the parameter named digest hides it. Hashing
          // with the caller's digest and verifying must give the same verdict as verifying the
          // message itself.
          EXPECT_EQ(alg.verify_digest_sig(pub, klt_lc_typed::digest(*digest, msg), sig).has_value(), valid);
        }
        // Counts once per key form, so a file with 100 definite tests and two forms returns 200.
        ++n;
      }
    }
  }
  return n;
}

// GTEST_SKIP returns only from this helper. The calling test is marked as skipped, but its loop
// goes on to the next file. A count of 0 fails, so a filter that matches no group cannot pass
// unnoticed.
void expect_ran(int n) {
  if (n < 0) GTEST_SKIP() << "Wycheproof vectors not present";
  EXPECT_GT(n, 0);
}

TEST(TypedVerify, EcdsaDerWycheproof) {
  // Keys as SubjectPublicKeyInfo, and once as a bare SEC1 point.
  struct Case {
    const char* file;
    const EcdsaVerificationAlgorithm* alg;
    const char* key_form;
  } cases[] = {
      {"ecdsa_secp256r1_sha256_test.json", &ECDSA_P256_SHA256_ASN1, "uncompressed"},
      {"ecdsa_secp256r1_sha512_test.json", &ECDSA_P256_SHA512_ASN1, "publicKeyDer"},
      {"ecdsa_secp384r1_sha384_test.json", &ECDSA_P384_SHA384_ASN1, "publicKeyDer"},
      {"ecdsa_secp521r1_sha512_test.json", &ECDSA_P521_SHA512_ASN1, "publicKeyDer"},
  };
  // The digest comes from the algorithm's own record, because verify_digest_sig refuses a digest
  // made with another algorithm.
  for (const auto& c : cases) expect_ran(run_verify_file(c.file, *c.alg, &c.alg->digest(), {c.key_form}));
}

TEST(TypedVerify, EcdsaFixedWycheproof) {
  // The p1363 files hold r and s side by side at fixed width instead of in DER, so these records
  // differ from the ASN1 ones in the format argument. They are static because the table below
  // keeps pointers to them.
  static constexpr EcdsaVerificationAlgorithm P256{CurveId::P256, SHA256, EcdsaSignatureFormat::Fixed};
  static constexpr EcdsaVerificationAlgorithm P384{CurveId::P384, SHA384, EcdsaSignatureFormat::Fixed};
  static constexpr EcdsaVerificationAlgorithm P521{CurveId::P521, SHA512, EcdsaSignatureFormat::Fixed};
  struct Case {
    const char* file;
    const EcdsaVerificationAlgorithm* alg;
  } cases[] = {
      {"ecdsa_secp256r1_sha256_p1363_test.json", &P256},
      {"ecdsa_secp384r1_sha384_p1363_test.json", &P384},
      {"ecdsa_secp521r1_sha512_p1363_test.json", &P521},
  };
  for (const auto& c : cases) expect_ran(run_verify_file(c.file, *c.alg, &c.alg->digest(), {"publicKeyDer"}));
}

TEST(TypedVerify, Ed25519Wycheproof) {
  // A null digest turns off the precomputed-digest half of the run, since ED25519 refuses every
  // digest tried on it. The two key forms are the raw key and the SubjectPublicKeyInfo.
  expect_ran(run_verify_file("ed25519_test.json", ED25519, nullptr, {"pk", "publicKeyDer"}));
}

// The 3072 and 4096-bit files go through the same records as the 2048-bit ones, because a record
// accepts a range of modulus sizes and not one size.
TEST(TypedVerify, RsaPkcs1Wycheproof) {
  struct Case {
    const char* file;
    const RsaParameters* alg;
  } cases[] = {
      {"rsa_signature_2048_sha256_test.json", &RSA_PKCS1_2048_8192_SHA256},
      {"rsa_signature_2048_sha384_test.json", &RSA_PKCS1_2048_8192_SHA384},
      {"rsa_signature_2048_sha512_test.json", &RSA_PKCS1_2048_8192_SHA512},
      {"rsa_signature_3072_sha256_test.json", &RSA_PKCS1_2048_8192_SHA256},
      {"rsa_signature_4096_sha384_test.json", &RSA_PKCS1_2048_8192_SHA384},
      {"rsa_signature_4096_sha512_test.json", &RSA_PKCS1_2048_8192_SHA512},
  };
  for (const auto& c : cases) {
    // publicKeyDer is the SubjectPublicKeyInfo and publicKeyAsn the bare RSAPublicKey. The parser
    // must take either without being told which it gets.
    expect_ran(run_verify_file(c.file, *c.alg, &c.alg->digest(), {"publicKeyDer", "publicKeyAsn"}));
  }
}

TEST(TypedVerify, RsaPssWycheproof) {
  // The interface's PSS is MGF1 with the signature's digest and a salt as long as the digest.
  auto fits = [](const nlohmann::json& g) {
    const auto* d = digest_named(g["sha"].get<std::string>());
    const auto& slen = g["sLen"];
    // The salt length may be stored as a string or as a number, so both are read.
    size_t salt = slen.is_string() ? std::stoul(slen.get<std::string>()) : slen.get<size_t>();
    // The null test comes first because output_len is read through d. A SHA-256 group with MGF1
    // over SHA-256 and a salt of 32 fits; the same group with a salt of 0 does not.
    return d != nullptr && g["mgfSha"] == g["sha"] && salt == d->output_len;
  };
  struct Case {
    const char* file;
    const RsaParameters* alg;
  } cases[] = {
      {"rsa_pss_2048_sha256_mgf1_32_test.json", &RSA_PSS_2048_8192_SHA256},
      {"rsa_pss_2048_sha384_mgf1_48_test.json", &RSA_PSS_2048_8192_SHA384},
      {"rsa_pss_3072_sha256_mgf1_32_test.json", &RSA_PSS_2048_8192_SHA256},
      {"rsa_pss_4096_sha512_mgf1_64_test.json", &RSA_PSS_2048_8192_SHA512},
  };
  for (const auto& c : cases) {
    // The filter captures nothing, which is what lets it convert to the plain function pointer
    // that run_verify_file takes.
    expect_ran(run_verify_file(c.file, *c.alg, &c.alg->digest(), {"publicKeyDer", "publicKeyAsn"}, fits));
  }
}

// The first valid test of a file: (public key, message, signature).
struct Vector {
  Bytes pub, msg, sig;
};
// Gives nullopt both when the file is absent and when it has no valid test, so callers that skip
// on nullopt cannot tell these cases apart.
std::optional<Vector> first_valid(const std::string& file, const char* key_field) {
  auto j = typed_test::wycheproof(file);
  if (j.is_null()) return std::nullopt;
  for (const auto& g : j["testGroups"]) {
    for (const auto& t : g["tests"]) {
      if (typed_test::is_valid(t)) {
        // The std::string is needed for a comparison of text; == on two char pointers would
        // compare addresses.
        Bytes pub = std::string(key_field) == "uncompressed"
                        ? from_hex(g["publicKey"]["uncompressed"].get<std::string>())
                        : hex_field(g, key_field);
        return Vector{pub, hex_field(t, "msg"), hex_field(t, "sig")};
      }
    }
  }
  return std::nullopt;
}

// The key has exactly 2048 bits. It sits on the lower bound of 2048..8192 and on the upper bound
// of 1024..2048, and both must accept it; 2049..8192 and 1024..2047 each miss it by one bit.
TEST(TypedVerify, RsaModulusRangeIsInclusive) {
  auto v = first_valid("rsa_signature_2048_sha256_test.json", "publicKeyDer");
  if (!v) GTEST_SKIP() << "Wycheproof vectors not present";
  struct Case {
    int min_bits, max_bits;
    bool verifies;
  } cases[] = {{2048, 8192, true}, {1024, 2048, true}, {2049, 8192, false}, {1024, 2047, false}};
  for (const auto& c : cases) {
    // The id stays the same in every case, so the verdict can only follow the bounds passed here.
    RsaParameters alg(SHA256, RsaPadding::Pkcs1, RsaAlgorithmId::RSA_PKCS1_2048_8192_SHA256, c.min_bits,
                      c.max_bits);
    SCOPED_TRACE(std::to_string(c.min_bits) + ".." + std::to_string(c.max_bits));
    EXPECT_EQ(alg.verify_sig(v->pub, v->msg, v->sig).has_value(), c.verifies);
  }
  // A digest of another algorithm is refused before the key is looked at.
  EXPECT_FALSE(RSA_PKCS1_2048_8192_SHA256.verify_digest_sig(v->pub, digest(SHA384, v->msg), v->sig));
}

TEST(TypedVerify, EcdsaMismatchesAndFixedLengths) {
  auto p256 = first_valid("ecdsa_secp256r1_sha256_p1363_test.json", "publicKeyDer");
  auto p384 = first_valid("ecdsa_secp384r1_sha384_test.json", "publicKeyDer");
  auto p384_raw = first_valid("ecdsa_secp384r1_sha384_test.json", "uncompressed");
  if (!p256 || !p384 || !p384_raw) GTEST_SKIP() << "Wycheproof vectors not present";
  static constexpr EcdsaVerificationAlgorithm FIXED{CurveId::P256, SHA256, EcdsaSignatureFormat::Fixed};
  // A fixed P-256 signature is two 32-byte numbers. The length is asserted first because the
  // shortened copy below depends on it.
  ASSERT_EQ(p256->sig.size(), 64u);
  EXPECT_TRUE(FIXED.verify_sig(p256->pub, p256->msg, p256->sig));
  // These are 63 and 65 bytes long. The longer one still starts with the whole valid signature, so
  // a verifier that read only the first 64 bytes would wrongly accept it.
  Bytes short_sig(p256->sig.begin(), p256->sig.end() - 1), long_sig = p256->sig;
  long_sig.push_back(0);
  EXPECT_FALSE(FIXED.verify_sig(p256->pub, p256->msg, short_sig));
  EXPECT_FALSE(FIXED.verify_sig(p256->pub, p256->msg, long_sig));

  // A P-384 key, as SubjectPublicKeyInfo or as a bare point, is no P-256 key.
  EXPECT_TRUE(ECDSA_P384_SHA384_ASN1.verify_sig(p384->pub, p384->msg, p384->sig));
  EXPECT_FALSE(ECDSA_P256_SHA256_ASN1.verify_sig(p384->pub, p384->msg, p384->sig));
  EXPECT_FALSE(ECDSA_P256_SHA256_ASN1.verify_sig(p384_raw->pub, p384_raw->msg, p384_raw->sig));
  // The reason depends on the form. A SubjectPublicKeyInfo names its curve, so the mismatch is
  // seen as wrong_algorithm; a bare point names none, and its 97 bytes simply do not decode as a
  // P-256 point.
  EXPECT_EQ(parse_ec_public_key(p384->pub, NID_X9_62_prime256v1).error(), KeyRejected::wrong_algorithm());
  EXPECT_EQ(parse_ec_public_key(p384_raw->pub, NID_X9_62_prime256v1).error(),
            KeyRejected::invalid_encoding());
  // The digest's algorithm must be the verifier's.
  EXPECT_FALSE(ECDSA_P384_SHA384_ASN1.verify_digest_sig(p384->pub, digest(SHA256, p384->msg), p384->sig));
  EXPECT_TRUE(ECDSA_P384_SHA384_ASN1.verify_digest_sig(p384->pub, digest(SHA384, p384->msg), p384->sig));
}

TEST(TypedVerify, Ed25519NeverVerifiesADigest) {
  auto v = first_valid("ed25519_test.json", "publicKeyDer");
  if (!v) GTEST_SKIP() << "Wycheproof vectors not present";
  EXPECT_TRUE(ED25519.verify_sig(v->pub, v->msg, v->sig));
  // SHA512 is the hash Ed25519 uses internally, yet even that digest is refused: the signature
  // covers the message, not a hash of it.
  EXPECT_FALSE(ED25519.verify_digest_sig(v->pub, digest(SHA512, v->msg), v->sig));
  // A SubjectPublicKeyInfo of another type is refused.
  auto ec = first_valid("ecdsa_secp256r1_sha256_test.json", "publicKeyDer");
  if (ec) {
    EXPECT_FALSE(ED25519.verify_sig(ec->pub, v->msg, v->sig));
  }
}

// ---- encodings ----

TEST(TypedEncodings, Sec1Points) {
  auto key = generate(EVP_PKEY_EC, NID_X9_62_prime256v1);
  ASSERT_TRUE(key);
  auto uncompressed = marshal_sec1_public_point(*key, false);
  auto compressed = marshal_sec1_public_point(*key, true);
  ASSERT_TRUE(uncompressed && compressed);
  // Uncompressed is a tag byte plus two 32-byte coordinates, 65 in all; compressed keeps the tag
  // and x only, 33.
  ASSERT_EQ(uncompressed->size(), 65u);
  EXPECT_EQ((*uncompressed)[0], 4);
  ASSERT_EQ(compressed->size(), 33u);
  // The tag tells whether y is even (2) or odd (3). The key is generated anew on each run, so
  // either may appear.
  EXPECT_TRUE((*compressed)[0] == 2 || (*compressed)[0] == 3);
  for (const Bytes* point : {&*uncompressed, &*compressed}) {
    auto parsed = parse_sec1_public_point(*point, NID_X9_62_prime256v1);
    ASSERT_TRUE(parsed);
    // Writing both parsed points back uncompressed shows that they are the same point, and that y
    // was recovered correctly from the compressed form.
    EXPECT_EQ(marshal_sec1_public_point(*parsed, false).value(), *uncompressed);
  }
  // Off the curve: the last coordinate byte changed.
  Bytes off = *uncompressed;
  // Flipping the lowest bit moves y by one while x stays the same, so the pair no longer satisfies
  // the curve equation.
  off.back() ^= 1;
  auto rejected = parse_sec1_public_point(off, NID_X9_62_prime256v1);
  ASSERT_FALSE(rejected);
  // Either reason is accepted, so the test does not fix which of the parser's checks notices the
  // bad point.
  EXPECT_TRUE(rejected.error() == KeyRejected::invalid_encoding() ||
              rejected.error() == KeyRejected::inconsistent_components());
  // The point itself is good here, so the refusal comes from the curve number and is reported as
  // unspecified, not as a fault of the encoding.
  EXPECT_EQ(parse_sec1_public_point(*uncompressed, 12345).error(), KeyRejected::unspecified());
  // The fixed-buffer form refuses a buffer that is too small.
  std::array<uint8_t, 64> small{};
  EXPECT_FALSE(marshal_sec1_public_point_into_buffer(small, *key, false));
  std::array<uint8_t, 65> exact{};
  EXPECT_EQ(marshal_sec1_public_point_into_buffer(exact, *key, false).value(), 65u);
  EXPECT_EQ(Bytes(exact.begin(), exact.end()), *uncompressed);
}

TEST(TypedEncodings, RsaPublicKeyForms) {
  auto j = typed_test::wycheproof("rsa_signature_2048_sha256_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  const auto& g = j["testGroups"][0];
  Bytes spki = hex_field(g, "publicKeyDer"), pkcs1 = hex_field(g, "publicKeyAsn");
  auto a = parse_rsa_public_key(spki);
  auto b = parse_rsa_public_key(pkcs1);
  ASSERT_TRUE(a && b);
  // Whichever form was parsed, the encoder writes the bare RSAPublicKey, so both keys must give
  // the publicKeyAsn bytes exactly.
  EXPECT_EQ(rfc8017::encode_public_key_der(*a).value(), pkcs1);
  EXPECT_EQ(rfc8017::encode_public_key_der(*b).value(), pkcs1);
  EXPECT_EQ(key_bits(*a), 2048);
  // These bytes are a well-formed sequence holding the single integer 5, which is neither of the
  // two key forms.
  EXPECT_EQ(parse_rsa_public_key(from_hex("3003020105")).error(), KeyRejected::invalid_encoding());
  auto ec = first_valid("ecdsa_secp256r1_sha256_test.json", "publicKeyDer");
  if (ec) {
    // An EC key in a valid SubjectPublicKeyInfo is recognised as a key of another kind, hence
    // wrong_algorithm and not invalid_encoding.
    EXPECT_EQ(parse_rsa_public_key(ec->pub).error(), KeyRejected::wrong_algorithm());
  }
}

TEST(TypedEncodings, FixedSignatureLengths) {
  struct Case {
    CurveId curve;
    // The length is twice the byte size of a scalar. For P521, 521 bits round up to 66 bytes,
    // giving 132.
    size_t len;
  } cases[] = {{CurveId::P256, 64}, {CurveId::P384, 96}, {CurveId::P521, 132}, {CurveId::Secp256k1, 64}};
  for (const auto& c : cases) {
    Bytes sig(c.len, 0x11);
    auto der = convert_fixed_signature(c.curve, sig);
    ASSERT_TRUE(der);
    EXPECT_EQ((*der)[0], 0x30);
    EXPECT_FALSE(convert_fixed_signature(c.curve, Bytes(c.len - 1, 0x11)));
    EXPECT_FALSE(convert_fixed_signature(c.curve, Bytes(c.len + 1, 0x11)));
  }
  // r = 1, s = 2 in the shortest DER form.
  Bytes one_two(64, 0);
  // Each half is a 32-byte big-endian number, so its lowest byte is at index 31 or 63. DER drops
  // the leading zeros, leaving 02 01 01 and 02 01 02 inside a 6-byte sequence.
  one_two[31] = 1;
  one_two[63] = 2;
  EXPECT_EQ(convert_fixed_signature(CurveId::P256, one_two).value(), from_hex("3006020101020102"));
}

// ---- key pairs ----

// RFC 8410's example Ed25519 private key.
const Bytes ED25519_PKCS8 = from_hex(
    "302e020100300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");

TEST(TypedKeyPairs, Ed25519) {
  auto kp = Ed25519KeyPair::parse_pkcs8(ED25519_PKCS8);
  ASSERT_TRUE(kp);
  // The PKCS#8 bytes hold only the private seed, so this checks that the public key is derived
  // correctly from it.
  EXPECT_EQ(typed_test::to_vec(kp->public_key().as_bytes()),
            from_hex("19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1"));
  auto msg = typed_test::bytes_of("message to sign");
  auto sig = kp->sign(msg);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_TRUE(ED25519.verify_sig(kp->public_key().as_bytes(), msg, *sig));

  // The refusals are a well-formed key of another algorithm, a sequence holding only the integer
  // 0, and empty input, which must give an error like any other bad encoding.
  struct Case {
    Bytes der;
    KeyRejected reason;
  } cases[] = {
      {typed_test::pkcs8_25519(0x6e, Bytes(32, 7)), KeyRejected::wrong_algorithm()},
      {from_hex("3003020100"), KeyRejected::invalid_encoding()},
      {Bytes{}, KeyRejected::invalid_encoding()},
  };
  for (const auto& c : cases) EXPECT_EQ(Ed25519KeyPair::parse_pkcs8(c.der).error(), c.reason);
}

TEST(TypedKeyPairs, Ed25519PublicKeyOutlivesThePair) {
  auto kp = Ed25519KeyPair::parse_pkcs8(ED25519_PKCS8);
  ASSERT_TRUE(kp);
  auto sig = kp->sign(typed_test::bytes_of("x"));
  // Takes a reference of its own on the key, so the key stays alive after the pair that first held
  // it is replaced.
  PKeyPtr pub = new_reference(kp->public_key().key());
  kp = base::err(KeyRejected::unspecified());  // the pair goes away
  EXPECT_TRUE(verify(pub, typed_test::bytes_of("x"), nullptr, false, *sig));
}

// An EC key as RFC 5915 ECPrivateKey and as PKCS#8 around it.
struct EcKeyDer {
  Bytes rfc5915, pkcs8;
};
// Builds both encodings from one fresh key: first the RFC 5915 structure, then a PKCS#8 wrapper
// written by hand around those same bytes.
EcKeyDer ec_key_der(int nid) {
  auto key = generate(EVP_PKEY_EC, nid).value();
  CBB cbb;
  EXPECT_EQ(CBB_init(&cbb, 0), 1);
  // Flags of 0 leave out neither optional field, so the structure carries the curve parameters and
  // the public key too.
  EXPECT_EQ(EC_KEY_marshal_private_key(&cbb, EVP_PKEY_get0_EC_KEY(key.get()), 0), 1);
  uint8_t* data = nullptr;
  size_t len = 0;
  EXPECT_EQ(CBB_finish(&cbb, &data, &len), 1);
  Bytes inner(data, data + len);
  // CBB_finish passes ownership of the buffer to the caller. It is copied and then freed here,
  // because data and len are used again for the outer structure.
  OPENSSL_free(data);
  // Any curve other than the first two gets the secp521r1 identifier, so a further curve needs a
  // branch of its own.
  Bytes curve_oid = nid == NID_X9_62_prime256v1 ? from_hex("06082a8648ce3d030107")
                    : nid == NID_secp384r1      ? from_hex("06052b81040022")
                                                : from_hex("06052b81040023");
  // The key-type identifier comes first and the curve second. Both already include tag and length,
  // so they are added below as raw bytes.
  Bytes alg = from_hex("06072a8648ce3d0201");
  alg.insert(alg.end(), curve_oid.begin(), curve_oid.end());
  CBB top, seq, child;
  EXPECT_EQ(CBB_init(&top, 0), 1);
  EXPECT_EQ(CBB_add_asn1(&top, &seq, CBS_ASN1_SEQUENCE), 1);
  EXPECT_EQ(CBB_add_asn1_uint64(&seq, 0), 1);
  EXPECT_EQ(CBB_add_asn1(&seq, &child, CBS_ASN1_SEQUENCE), 1);
  EXPECT_EQ(CBB_add_bytes(&child, alg.data(), alg.size()), 1);
  // Starting a new child of seq closes the previous one, which is why the same variable can be
  // reused. The order of version, algorithm and key is fixed by PKCS#8.
  EXPECT_EQ(CBB_add_asn1(&seq, &child, CBS_ASN1_OCTETSTRING), 1);
  EXPECT_EQ(CBB_add_bytes(&child, inner.data(), inner.size()), 1);
  EXPECT_EQ(CBB_finish(&top, &data, &len), 1);
  Bytes outer(data, data + len);
  OPENSSL_free(data);
  return {inner, outer};
}

TEST(TypedKeyPairs, EcdsaFromBothForms) {
  struct Case {
    int nid;
    const EcdsaSigningAlgorithm* alg;
    // An uncompressed point is 1 + 2 times the coordinate size: 65, 97 and, with 66-byte
    // coordinates, 133.
    size_t point_len;
  } cases[] = {
      {NID_X9_62_prime256v1, &ECDSA_P256_SHA256_ASN1_SIGNING, 65},
      {NID_secp384r1, &ECDSA_P384_SHA384_ASN1_SIGNING, 97},
      {NID_secp521r1, &ECDSA_P521_SHA512_ASN1_SIGNING, 133},
  };
  auto msg = typed_test::bytes_of("handshake transcript");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nid);
    EcKeyDer der = ec_key_der(c.nid);
    std::vector<base::Result<EcdsaKeyPair, KeyRejected>> pairs;
    // from_pkcs8 takes only the wrapped form, while from_private_key_der takes either, so three
    // routes must lead to a working pair.
    pairs.push_back(EcdsaKeyPair::from_pkcs8(*c.alg, der.pkcs8));
    pairs.push_back(EcdsaKeyPair::from_private_key_der(*c.alg, der.pkcs8));
    pairs.push_back(EcdsaKeyPair::from_private_key_der(*c.alg, der.rfc5915));
    for (auto& made : pairs) {
      ASSERT_TRUE(made);
      EXPECT_EQ(&made->algorithm(), c.alg);
      EXPECT_EQ(made->public_key().as_bytes().size(), c.point_len);
      auto sig = made->sign(msg);
      ASSERT_TRUE(sig);
      EXPECT_EQ((*sig)[0], 0x30);
      // The key is new on each run, so there is no known signature to compare with; the matching
      // verifier is the check.
      EXPECT_TRUE(c.alg->verification->verify_sig(made->public_key().as_bytes(), msg, *sig));
    }
  }
  // A P-384 key for a P-256 algorithm; an RFC 5915 key is no PKCS#8 key; an Ed25519 key is no EC key.
  EcKeyDer p384 = ec_key_der(NID_secp384r1);
  EXPECT_EQ(EcdsaKeyPair::from_pkcs8(ECDSA_P256_SHA256_ASN1_SIGNING, p384.pkcs8).error(),
            KeyRejected::wrong_algorithm());
  EXPECT_EQ(EcdsaKeyPair::from_private_key_der(ECDSA_P256_SHA256_ASN1_SIGNING, p384.pkcs8).error(),
            KeyRejected::wrong_algorithm());
  // The curve matches the algorithm here, so the missing PKCS#8 wrapper is the only thing left to
  // refuse.
  EXPECT_EQ(EcdsaKeyPair::from_pkcs8(ECDSA_P384_SHA384_ASN1_SIGNING, p384.rfc5915).error(),
            KeyRejected::invalid_encoding());
  EXPECT_EQ(EcdsaKeyPair::from_pkcs8(ECDSA_P256_SHA256_ASN1_SIGNING, ED25519_PKCS8).error(),
            KeyRejected::wrong_algorithm());
  EXPECT_FALSE(EcdsaKeyPair::from_private_key_der(ECDSA_P256_SHA256_ASN1_SIGNING, from_hex("3000")));
  EXPECT_EQ(parse_rfc5915_private_key(p384.rfc5915, 12345).error(), KeyRejected::unspecified());
}

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo.
Bytes rsa_private_key_of(const Bytes& pkcs8) {
  CBS cbs, seq, ignored, inner;
  CBS_init(&cbs, pkcs8.data(), pkcs8.size());
  EXPECT_EQ(CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE), 1);
  // Each read moves seq forward, so the version and the algorithm have to be consumed in this
  // order before the key's octet string can be reached.
  EXPECT_EQ(CBS_get_asn1(&seq, &ignored, CBS_ASN1_INTEGER), 1);
  EXPECT_EQ(CBS_get_asn1(&seq, &ignored, CBS_ASN1_SEQUENCE), 1);
  EXPECT_EQ(CBS_get_asn1(&seq, &inner, CBS_ASN1_OCTETSTRING), 1);
  // inner only points into the pkcs8 buffer; the returned copy does not depend on it.
  return Bytes(CBS_data(&inner), CBS_data(&inner) + CBS_len(&inner));
}

TEST(TypedKeyPairs, RsaSignsKnownAnswers) {
  auto j = typed_test::wycheproof("rsa_pkcs1_2048_sig_gen_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto& g : j["testGroups"]) {
    const RsaSignatureEncoding* enc = nullptr;
    std::string sha = g["sha"].get<std::string>();
    if (sha == "SHA-256") enc = &RSA_PKCS1_SHA256;
    if (sha == "SHA-384") enc = &RSA_PKCS1_SHA384;
    if (sha == "SHA-512") enc = &RSA_PKCS1_SHA512;
    // Groups whose digest has no encoding record leave enc null and are passed over; the count at
    // the end makes sure that not all were.
    if (enc == nullptr) continue;
    Bytes pkcs8 = hex_field(g, "privateKeyPkcs8");
    auto from_pkcs1 = rsa::KeyPair::from_der(rsa_private_key_of(pkcs8));
    auto parsed = parse_private_key(pkcs8);
    ASSERT_TRUE(from_pkcs1 && parsed);
    ASSERT_EQ(key_type(*parsed), EVP_PKEY_RSA);
    // create takes the key over, so parsed must not be used after this line.
    auto from_pkcs8 = rsa::KeyPair::create(std::move(*parsed));
    ASSERT_TRUE(from_pkcs8);
    EXPECT_EQ(typed_test::to_vec(from_pkcs1->public_key()), hex_field(g, "keyAsn"));
    EXPECT_EQ(from_pkcs1->public_modulus_len(), 256u);
    for (const auto& t : g["tests"]) {
      if (!typed_test::is_valid(t)) continue;
      SCOPED_TRACE(sha + " tcId " + std::to_string(t["tcId"].get<int>()));
      Bytes msg = hex_field(t, "msg");
      // PKCS#1 v1.5 signing has no random input, so the result can be compared byte for byte, and
      // both ways of loading the key must give it.
      EXPECT_EQ(from_pkcs1->sign(*enc, msg).value(), hex_field(t, "sig"));
      EXPECT_EQ(from_pkcs8->sign(*enc, msg).value(), hex_field(t, "sig"));
      ++n;
    }
    // PSS is randomised: its signature must verify through the matching verifier and be the modulus
    // length.
    auto pss = from_pkcs1->sign(RSA_PSS_SHA256, typed_test::bytes_of("pss"));
    ASSERT_TRUE(pss);
    EXPECT_EQ(pss->size(), 256u);
    EXPECT_TRUE(
        RSA_PSS_2048_8192_SHA256.verify_sig(from_pkcs1->public_key(), typed_test::bytes_of("pss"), *pss));
    // Key, message and digest are the same as in the check above, so only the padding can cause
    // this refusal.
    EXPECT_FALSE(
        RSA_PKCS1_2048_8192_SHA256.verify_sig(from_pkcs1->public_key(), typed_test::bytes_of("pss"), *pss));
  }
  EXPECT_GT(n, 0);
}

TEST(TypedKeyPairs, RsaRefusals) {
  // A 1024-bit key is below the range.
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, 65537), 1);
  ASSERT_EQ(RSA_generate_key_ex(rsa, 1024, e, nullptr), 1);
  // Key generation keeps its own copy of the exponent, so e can be freed here.
  BN_free(e);
  PKeyPtr small(EVP_PKEY_new());
  // From here small owns rsa, so it is not freed separately.
  ASSERT_EQ(EVP_PKEY_assign_RSA(small.get(), rsa), 1);
  // create reports unspecified both for a key that is too short and for one of another type, so a
  // caller cannot tell the two apart from the reason.
  EXPECT_EQ(rsa::KeyPair::create(std::move(small)).error(), KeyRejected::unspecified());
  // Not an RSA key at all.
  EXPECT_EQ(rsa::KeyPair::create(generate(EVP_PKEY_EC, NID_X9_62_prime256v1).value()).error(),
            KeyRejected::unspecified());
  // The same bytes give invalid_encoding from Ed25519KeyPair::parse_pkcs8; this loader reports
  // undecodable input as unexpected_error instead.
  EXPECT_EQ(rsa::KeyPair::from_der(from_hex("3003020100")).error(), KeyRejected::unexpected_error());
}

}  // namespace
}  // namespace klt_lc_typed
