// The texts the interface shows: error reasons and the Debug forms of its algorithm records.
#include "test_util.h"
// test_util.h first: it brings the flat headers in before the typed ones.
#include "base/debug.h"
#include "klt_lc_typed/aead.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/kem.h"
#include "klt_lc_typed/signature.h"

namespace klt_lc_typed {
namespace {

// A reason has three readings that must agree: display and description() give the bare word, while
// debug wraps it as a quoted constructor call. For too_small() that is TooSmall, TooSmall and
// KeyRejected("TooSmall").
TEST(TypedErrors, ReasonTextsAndForms) {
  struct Case {
    KeyRejected rejected;
    const char* text;
  } cases[] = {
      {KeyRejected::invalid_encoding(), "InvalidEncoding"},
      {KeyRejected::wrong_algorithm(), "WrongAlgorithm"},
      {KeyRejected::too_small(), "TooSmall"},
      {KeyRejected::too_large(), "TooLarge"},
      {KeyRejected::inconsistent_components(), "InconsistentComponents"},
      {KeyRejected::unexpected_error(), "UnexpectedError"},
      {KeyRejected::unspecified(), "Unspecified"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::display(c.rejected), c.text);
    EXPECT_EQ(c.rejected.description(), c.text);
    EXPECT_EQ(base::debug(c.rejected), std::string("KeyRejected(\"") + c.text + "\")");
  }
  // Unspecified carries no reason text, so debug has nothing to wrap and both forms are the bare
  // type name.
  EXPECT_EQ(base::debug(Unspecified{}), "Unspecified");
  EXPECT_EQ(base::display(Unspecified{}), "Unspecified");
}

TEST(TypedRenderings, VerificationAlgorithms) {
  EXPECT_EQ(base::debug(ED25519), "EdDSAParameters");
  EXPECT_EQ(base::debug(ECDSA_P256_SHA256_ASN1),
            "EcdsaVerificationAlgorithm { id: P256, digest: SHA256, sig_format: ASN1 }");
  // This record pairs a curve with a digest of a smaller size, so a rendering that inferred the
  // digest from the curve would fail here although the P256 and P384 lines would still pass.
  EXPECT_EQ(base::debug(ECDSA_P521_SHA384_ASN1),
            "EcdsaVerificationAlgorithm { id: P521, digest: SHA384, sig_format: ASN1 }");
  // A signing record prints under the verification type's name, with nothing in the text to mark
  // it as the signing one.
  EXPECT_EQ(base::debug(ECDSA_P384_SHA384_ASN1_SIGNING),
            "EcdsaVerificationAlgorithm { id: P384, digest: SHA384, sig_format: ASN1 }");
  // Unlike the ECDSA records, an RSA record prints only its name in braces, so its bounds, padding
  // and digest need checks of their own below.
  struct Case {
    const RsaParameters* params;
    const char* debug;
  } cases[] = {
      {&RSA_PKCS1_2048_8192_SHA256, "{ RSA_PKCS1_2048_8192_SHA256 }"},
      {&RSA_PKCS1_2048_8192_SHA384, "{ RSA_PKCS1_2048_8192_SHA384 }"},
      {&RSA_PKCS1_2048_8192_SHA512, "{ RSA_PKCS1_2048_8192_SHA512 }"},
      {&RSA_PSS_2048_8192_SHA256, "{ RSA_PSS_2048_8192_SHA256 }"},
      {&RSA_PSS_2048_8192_SHA384, "{ RSA_PSS_2048_8192_SHA384 }"},
      {&RSA_PSS_2048_8192_SHA512, "{ RSA_PSS_2048_8192_SHA512 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::debug(*c.params), c.debug);
    EXPECT_EQ(c.params->min_bits(), 2048);
    EXPECT_EQ(c.params->max_bits(), 8192);
  }
  EXPECT_EQ(RSA_PSS_2048_8192_SHA384.padding(), RsaPadding::Pss);
  EXPECT_EQ(RSA_PKCS1_2048_8192_SHA512.digest().id, DigestId::SHA512);
}

TEST(TypedRenderings, RsaIdNamesRunInOrder) {
  const char* names[] = {
      "RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY",
      "RSA_PKCS1_2048_8192_SHA256",
      "RSA_PKCS1_2048_8192_SHA384",
      "RSA_PKCS1_2048_8192_SHA512",
      "RSA_PKCS1_3072_8192_SHA384",
      "RSA_PSS_2048_8192_SHA256",
      "RSA_PSS_2048_8192_SHA384",
      "RSA_PSS_2048_8192_SHA512",
  };
  // The cast ties the table to the enumerators' numeric values: 4 must give
  // RSA_PKCS1_2048_8192_SHA256. Adding an enumerator in the middle shifts later names, and one
  // added at the end needs both a new row and a higher loop bound.
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(rsa_algorithm_name(static_cast<RsaAlgorithmId>(i)), names[i]);
}

TEST(TypedRenderings, RsaSigningEncodings) {
  struct Case {
    const RsaSignatureEncoding* enc;
    const char* debug;
    DigestId digest;
    RsaPadding padding;
    // The ids count the PSS encodings first, 0 to 2, then PKCS1, 3 to 5, which is the reverse of
    // the padding order in RsaAlgorithmId.
    int id;
  } cases[] = {
      {&RSA_PSS_SHA256, "{ RSA_PSS_SHA256 }", DigestId::SHA256, RsaPadding::Pss, 0},
      {&RSA_PSS_SHA384, "{ RSA_PSS_SHA384 }", DigestId::SHA384, RsaPadding::Pss, 1},
      {&RSA_PSS_SHA512, "{ RSA_PSS_SHA512 }", DigestId::SHA512, RsaPadding::Pss, 2},
      {&RSA_PKCS1_SHA256, "{ RSA_PKCS1_SHA256 }", DigestId::SHA256, RsaPadding::Pkcs1, 3},
      {&RSA_PKCS1_SHA384, "{ RSA_PKCS1_SHA384 }", DigestId::SHA384, RsaPadding::Pkcs1, 4},
      {&RSA_PKCS1_SHA512, "{ RSA_PKCS1_SHA512 }", DigestId::SHA512, RsaPadding::Pkcs1, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::debug(*c.enc), c.debug);
    // Comparing addresses proves that encoding() hands back the record itself; an equal copy would
    // fail.
    EXPECT_EQ(&c.enc->encoding(), c.enc);
    EXPECT_EQ(c.enc->digest->id, c.digest);
    EXPECT_EQ(c.enc->padding, c.padding);
    EXPECT_EQ(static_cast<int>(c.enc->id), c.id);
  }
}

TEST(TypedRenderings, RecordFields) {
  struct Case {
    const DigestAlgorithm* alg;
    // SHA384 is the row where output and chaining differ: it keeps the 64-byte state of SHA512 and
    // cuts the result to 48 bytes.
    size_t output, chaining, block;
    int id;
    const char* name;
  } digests[] = {
      {&SHA256, 32, 32, 64, 2, "SHA256"},
      {&SHA384, 48, 64, 128, 3, "SHA384"},
      {&SHA512, 64, 64, 128, 4, "SHA512"},
  };
  for (const auto& c : digests) {
    EXPECT_EQ(c.alg->output_len, c.output);
    EXPECT_EQ(c.alg->chaining_len, c.chaining);
    EXPECT_EQ(c.alg->block_len, c.block);
    EXPECT_EQ(c.alg->max_input_len, UINT64_MAX);
    EXPECT_EQ(static_cast<int>(c.alg->id), c.id);
    EXPECT_EQ(base::debug(*c.alg), c.name);
  }
  // The position in this table is the DigestId value, so it has to agree with the ids above:
  // SHA256 at 2, SHA384 at 3, SHA512 at 4.
  const char* id_names[] = {"SHA1",       "SHA224",   "SHA256",   "SHA384",  "SHA512",
                            "SHA512_256", "SHA3_256", "SHA3_384", "SHA3_512"};
  for (int i = 0; i <= 8; ++i) {
    EXPECT_EQ(base::debug(static_cast<DigestId>(i)), id_names[i]);
    EXPECT_NE(match_digest_type(static_cast<DigestId>(i)), nullptr);
  }
  // The loop only shows that each id maps to some digest. These two lines catch an id that maps to
  // the wrong one, using pairs with equal output lengths that are easy to swap: SHA3_384 with
  // SHA384, SHA512_256 with SHA256.
  EXPECT_EQ(EVP_MD_type(match_digest_type(DigestId::SHA3_384)), NID_sha3_384);
  EXPECT_EQ(EVP_MD_type(match_digest_type(DigestId::SHA512_256)), NID_sha512_256);

  // Sizes are in bytes. The decapsulation key contains the encapsulation key: 1152 + 1184 + 32 +
  // 32 = 2400.
  EXPECT_EQ(kem::ML_KEM_768.decapsulate_key_size, 2400u);
  EXPECT_EQ(kem::ML_KEM_768.encapsulate_key_size, 1184u);
  EXPECT_EQ(kem::ML_KEM_768.ciphertext_size, 1088u);
  EXPECT_EQ(kem::ML_KEM_768.shared_secret_size, 32u);
  EXPECT_EQ(kem::ML_KEM_768.nid(), NID_MLKEM768);

  EXPECT_EQ(AES_128_GCM.key_len, 16u);
  EXPECT_EQ(AES_256_GCM.key_len, 32u);
  EXPECT_EQ(CHACHA20_POLY1305.key_len, 32u);
  // The numeric ids are pinned too, so reordering the enumerators breaks this test even if every
  // name still compiles.
  EXPECT_EQ(static_cast<int>(CHACHA20_POLY1305.id), 5);
  EXPECT_EQ(static_cast<int>(AES_256_GCM.id), 2);
}

}  // namespace
}  // namespace klt_lc_typed
