// Key agreement and ML-KEM through the typed interface.
#include "test_util.h"
// test_util.h first: it brings the flat headers in before the typed ones.
#include "klt_lc_typed/agreement.h"
#include "klt_lc_typed/kem.h"

namespace klt_lc_typed {
namespace {

using typed_test::Bytes;
using typed_test::from_hex;
using typed_test::hex_field;

TEST(TypedAgreement, PublicKeySizesAndBothSidesAgree) {
  struct Case {
    const agreement::Algorithm* alg;
    size_t public_len;
    size_t secret_len;
  } cases[] = {
      {&agreement::X25519, 32, 32},
      {&agreement::ECDH_P256, 65, 32},
      {&agreement::ECDH_P384, 97, 48},
      {&agreement::ECDH_P521, 133, 66},
  };
  // For the ECDH curves the secret is one coordinate and the public key is a format byte plus two:
  // P-256 gives 1 + 2 * 32 = 65 bytes, P-521 gives 1 + 2 * 66 = 133.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alg->id));
    auto ours = agreement::PrivateKey::generate(*c.alg);
    auto theirs = agreement::PrivateKey::generate(*c.alg);
    ASSERT_TRUE(ours && theirs);
    auto our_pub = ours->compute_public_key();
    auto their_pub = theirs->compute_public_key();
    ASSERT_TRUE(our_pub && their_pub);
    ASSERT_EQ(our_pub->as_bytes().size(), c.public_len);
    // The leading 4 marks an uncompressed point. X25519 keys are bare 32-byte strings with no such
    // marker, so their first byte can have any value.
    if (c.alg->id != agreement::AlgorithmId::X25519) {
      EXPECT_EQ(our_pub->as_bytes()[0], 4);
    }
    // Each side gets the other's key only as encoded bytes, so the check also covers the step from
    // compute_public_key through parse.
    auto peer_of_ours = agreement::ParsedPublicKey::parse(*c.alg, their_pub->as_bytes());
    auto peer_of_theirs = agreement::ParsedPublicKey::parse(*c.alg, our_pub->as_bytes());
    ASSERT_TRUE(peer_of_ours && peer_of_theirs);
    auto a = ours->agree(*peer_of_ours);
    auto b = theirs->agree(*peer_of_theirs);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), c.secret_len);
    EXPECT_EQ(typed_test::to_vec(a->as_bytes()), typed_test::to_vec(b->as_bytes()));
    // A peer of another algorithm is refused.
    const auto& other =
        c.alg->id == agreement::AlgorithmId::X25519 ? agreement::ECDH_P256 : agreement::X25519;
    // X25519 is paired with a P-256 stranger, and the ECDH curves with an X25519 one, so the
    // algorithms always differ.
    auto stranger = agreement::PrivateKey::generate(other).value().compute_public_key().value();
    auto parsed_stranger = agreement::ParsedPublicKey::parse(other, stranger.as_bytes());
    ASSERT_TRUE(parsed_stranger);
    // The stranger's key parsed under its own algorithm just above, so this refusal comes from
    // agree and not from a malformed key.
    EXPECT_FALSE(ours->agree(*parsed_stranger));
  }
}

TEST(TypedAgreement, X25519RefusesTheAllZeroPeerAndOddLengths) {
  auto ours = agreement::PrivateKey::generate(agreement::X25519).value();
  auto zero = agreement::ParsedPublicKey::parse(agreement::X25519, Bytes(32, 0));
  ASSERT_TRUE(zero);  // a well-formed key: the all-zero output is what the method refuses
  EXPECT_FALSE(ours.agree(*zero));
  // 31 and 33 bytes bracket the right length of 32. Unlike the zero key above, these fail in
  // parse, before a private key is involved.
  EXPECT_EQ(agreement::ParsedPublicKey::parse(agreement::X25519, Bytes(31, 9)).error(),
            KeyRejected::invalid_encoding());
  EXPECT_EQ(agreement::ParsedPublicKey::parse(agreement::X25519, Bytes(33, 9)).error(),
            KeyRejected::invalid_encoding());
  // The public key outlives the private key object through its own reference.
  auto pub = ours.compute_public_key().value();
  { agreement::PrivateKey gone = std::move(ours); }
  // The private key was moved into gone and destroyed at the end of that block, so these two reads
  // work only if pub keeps the underlying key alive itself.
  EXPECT_EQ(pub.as_bytes().size(), 32u);
  EXPECT_NE(pub.key(), nullptr);
}

TEST(TypedAgreement, X25519Wycheproof) {
  auto j = typed_test::wycheproof("x25519_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto& g : j["testGroups"]) {
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>());
      Bytes priv = hex_field(t, "private"), pub = hex_field(t, "public"), shared = hex_field(t, "shared");
      // The vector holds a bare private key, so it is wrapped as PKCS#8 and parsed into a PKeyPtr,
      // whose ownership then passes to the PrivateKey.
      PKeyPtr key = typed_test::parse_pkcs8(typed_test::pkcs8_25519(0x6e, priv));
      ASSERT_NE(key, nullptr);
      agreement::PrivateKey ours(agreement::AlgorithmId::X25519, std::move(key));
      auto peer = agreement::ParsedPublicKey::parse(agreement::X25519, pub);
      // A peer that does not parse is turned into the same error that agree returns, so the checks
      // below treat a refusal at either step alike. The Result type is spelled out because both
      // branches of the conditional need a common type.
      auto secret =
          peer ? ours.agree(*peer) : base::Result<SecretBytes, Unspecified>(base::err(Unspecified{}));
      // An expected secret of all zeros has to be refused even where the vector is not marked
      // invalid. Every other vector that is not marked invalid must give the listed secret.
      bool all_zero = std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; });
      if (typed_test::is_invalid(t) || all_zero) {
        EXPECT_FALSE(secret);
      } else {
        ASSERT_TRUE(secret);
        EXPECT_EQ(typed_test::to_vec(secret->as_bytes()), shared);
      }
      ++n;
    }
  }
  EXPECT_GT(n, 0);
}

TEST(TypedAgreement, EcdhWycheproof) {
  struct Case {
    const char* file;
    const agreement::Algorithm* alg;
    int nid;
  } cases[] = {
      {"ecdh_secp256r1_test.json", &agreement::ECDH_P256, NID_X9_62_prime256v1},
      {"ecdh_secp256r1_ecpoint_test.json", &agreement::ECDH_P256, NID_X9_62_prime256v1},
      {"ecdh_secp384r1_ecpoint_test.json", &agreement::ECDH_P384, NID_secp384r1},
      {"ecdh_secp521r1_ecpoint_test.json", &agreement::ECDH_P521, NID_secp521r1},
  };
  for (const auto& c : cases) {
    auto j = typed_test::wycheproof(c.file);
    if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
    int n = 0;
    for (const auto& g : j["testGroups"]) {
      for (const auto& t : g["tests"]) {
        // Vectors marked neither valid nor invalid are left out here, because they give no firm
        // outcome to check.
        if (!typed_test::is_valid(t) && !typed_test::is_invalid(t)) continue;
        // Explicit curve parameters without the cofactor are the library's parameter parser's call
        // (it matches them to the named curve); the interface adds no check of its own there.
        if (std::find(t["flags"].begin(), t["flags"].end(), "NoCofactor") != t["flags"].end()) continue;
        SCOPED_TRACE(std::string(c.file) + " tcId " + std::to_string(t["tcId"].get<int>()) + " " +
                     t["comment"].get<std::string>());
        // nid builds the private key while alg labels it and parses the peer, so both must name
        // the same curve in each table row.
        PKeyPtr key = typed_test::ec_private_key(c.nid, hex_field(t, "private"));
        ASSERT_NE(key, nullptr);
        agreement::PrivateKey ours(c.alg->id, std::move(key));
        auto peer = agreement::ParsedPublicKey::parse(*c.alg, hex_field(t, "public"));
        auto secret =
            peer ? ours.agree(*peer) : base::Result<SecretBytes, Unspecified>(base::err(Unspecified{}));
        if (typed_test::is_valid(t)) {
          ASSERT_TRUE(secret);
          EXPECT_EQ(typed_test::to_vec(secret->as_bytes()), hex_field(t, "shared"));
        } else {
          // The refusal may come from parse or from agree; secret holds an error in both cases.
          EXPECT_FALSE(secret);
        }
        ++n;
      }
    }
    EXPECT_GT(n, 0);
  }
}

// ---- ML-KEM ----

TEST(TypedKem, RoundTripAndImplicitRejection) {
  auto dk = kem::DecapsulationKey::generate(kem::ML_KEM_768);
  ASSERT_TRUE(dk);
  kem::EncapsulationKey ek_of_dk = dk->encapsulation_key();
  auto ek_bytes = ek_of_dk.key_bytes();
  ASSERT_TRUE(ek_bytes);
  ASSERT_EQ(ek_bytes->size(), 1184u);
  // The peer's view: the raw encapsulation key.
  auto ek = kem::EncapsulationKey::from_bytes(kem::ML_KEM_768, *ek_bytes);
  ASSERT_TRUE(ek);
  auto sent = ek->encapsulate();
  ASSERT_TRUE(sent);
  // These names refer into *sent and are not copies, so sent has to stay alive while they are
  // used.
  auto& [ciphertext, secret] = *sent;
  ASSERT_EQ(ciphertext.as_bytes().size(), 1088u);
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_TRUE(ciphertext.owned());
  // The bytes are copied now because ciphertext is moved into decapsulate next, and the altered
  // and shortened versions below are built from them.
  Bytes ct = typed_test::to_vec(ciphertext.as_bytes());

  auto got = dk->decapsulate(std::move(ciphertext));
  ASSERT_TRUE(got);
  EXPECT_EQ(typed_test::to_vec(got->as_bytes()), typed_test::to_vec(secret.as_bytes()));

  Bytes corrupted = ct;
  // One flipped bit leaves the length at 1088, so the ciphertext still passes a length check and
  // reaches the decapsulation itself.
  corrupted[100] ^= 0x01;
  auto rejected = dk->decapsulate(kem::Ciphertext(std::span<const uint8_t>(corrupted)));
  // ML-KEM does not report an altered ciphertext. Decapsulation succeeds with an unrelated 32-byte
  // secret, so a caller must not read success as proof that both sides agree.
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->size(), 32u);
  EXPECT_NE(typed_test::to_vec(rejected->as_bytes()), typed_test::to_vec(secret.as_bytes()));

  // A wrong length, by contrast, is an outright error: 1087 is one byte short of a ciphertext, and
  // 1183 below is one short of an encapsulation key.
  EXPECT_FALSE(dk->decapsulate(kem::Ciphertext(std::span<const uint8_t>(ct).first(1087))));
  EXPECT_FALSE(
      kem::EncapsulationKey::from_bytes(kem::ML_KEM_768, std::span<const uint8_t>(*ek_bytes).first(1183)));
}

TEST(TypedKem, EncapsulationKeysFromWycheproof) {
  auto j = typed_test::wycheproof("mlkem_768_encaps_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto& g : j["testGroups"]) {
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()));
      auto ek = kem::EncapsulationKey::from_bytes(kem::ML_KEM_768, hex_field(t, "ek"));
      if (typed_test::is_valid(t)) {
        ASSERT_TRUE(ek);
        auto sent = ek->encapsulate();
        ASSERT_TRUE(sent);
        // Encapsulation draws fresh randomness, so the ciphertext cannot be matched against a
        // fixed value and only its size is checked.
        EXPECT_EQ(sent->first.as_bytes().size(), 1088u);
      } else {
        // A bad key may be refused on import or at first use, and either is accepted. The short
        // circuit keeps encapsulate from being called when there is no key.
        EXPECT_TRUE(!ek || !ek->encapsulate());
      }
      ++n;
    }
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace klt_lc_typed
