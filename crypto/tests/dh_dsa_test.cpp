// Finite-field DH and DSA: parameters, keys, agreement and signatures, with GMP and the
// Wycheproof DSA files as references.

#include <klt_lc/bytestring.h>
#include <klt_lc/dh.h>
#include <klt_lc/digest.h>
#include <klt_lc/dsa.h>
#include <klt_lc/mem.h>

#include "bn_test_util.h"
#include "cipher_test_util.h"
#include "internal.h"
#include "test_util.h"

namespace {

using bn_test::Mpz;
using lc_test::Bytes;
using lc_test::from_hex;

// Checks finite-field DH and DSA from parameter generation through agreement and signatures. GMP
// recomputes primality and modular powers independently, a seeded known answer pins DSA
// generation, and JSON vectors drive verification. DH tests that need a real group share one
// 512-bit set, read through a const pointer or copied before being changed. Error checks look at
// the oldest queue entry, so the queue is cleared before the call under test.
struct DhFree {
  void operator()(DH *d) const { DH_free(d); }
};
// Two overloads let one deleter serve both keys and signatures.
struct DsaFree {
  void operator()(DSA *d) const { DSA_free(d); }
  void operator()(DSA_SIG *s) const { DSA_SIG_free(s); }
};
using DhPtr = std::unique_ptr<DH, DhFree>;
using DsaPtr = std::unique_ptr<DSA, DsaFree>;
using SigPtr = std::unique_ptr<DSA_SIG, DsaFree>;

// BN_hex2bn allocates the number because b starts out null. The caller owns the result: either
// BN_free releases it, or it is stored in a DH or DSA object that frees it with its other fields.
BIGNUM *bn_hex(const std::string &h) {
  BIGNUM *b = nullptr;
  BN_hex2bn(&b, h.c_str());
  return b;
}

// Peeking leaves the entry in place, and a stale entry from an earlier call would be the one
// compared. Callers therefore run ERR_clear_error first.
bool oldest_error_is(int lib, int reason) {
  const uint32_t e = ERR_peek_error();
  return ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason;
}

// A 512-bit safe prime with generator 2, made once.
const DH *shared_params() {
  // The static initializer runs the slow prime search on first use only, and the object lives
  // until the process ends. EXPECT is used because ASSERT cannot appear in a function that returns
  // a value.
  static DH *dh = [] {
    DH *d = DH_new();
    EXPECT_TRUE(DH_generate_parameters_ex(d, 512, DH_GENERATOR_2, nullptr));
    return d;
  }();
  return dh;
}

DhPtr copy_params(const DH *from) {
  DhPtr dh(DH_new());
  EXPECT_TRUE(dh_copy_parameters(dh.get(), from));
  return dh;
}

TEST(DhParams, SafePrimeGenerationAndEncoding) {
  const DH *params = shared_params();
  ASSERT_NE(params->p, nullptr);
  Mpz p(params->p), half;
  mpz_sub_ui(half.get(), p.get(), 1);
  // Since p - 1 is even, the shift by one bit divides exactly and gives (p - 1) / 2. Both numbers
  // must be prime for p to be a safe prime.
  mpz_fdiv_q_2exp(half.get(), half.get(), 1);
  EXPECT_NE(mpz_probab_prime_p(p.get(), 30), 0);
  EXPECT_NE(mpz_probab_prime_p(half.get(), 30), 0);
  // 11 mod 24 means 3 mod 8, which makes 2 a non-residue and so a generator of the whole group. It
  // also means 2 mod 3, which keeps 3 from dividing (p - 1) / 2.
  EXPECT_EQ(mpz_fdiv_ui(p.get(), 24), 11u);
  EXPECT_EQ(DH_bits(params), 512u);
  EXPECT_TRUE(BN_is_word(params->g, 2));
  // DHParameter round trip, with and without privateValueLength.
  for (unsigned priv_length : {0u, 160u}) {
    // The length is set on a copy because the shared parameters must stay unchanged for the other
    // tests.
    DhPtr dh = copy_params(params);
    dh->priv_length = priv_length;
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(DH_marshal_parameters(&cbb, dh.get()));
    uint8_t *der;
    size_t len;
    // CBB_finish hands the buffer to the caller. The CBS below only points into it, so it is freed
    // after parsing and comparing.
    ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
    CBS cbs;
    CBS_init(&cbs, der, len);
    DhPtr back(DH_parse_parameters(&cbs));
    ASSERT_TRUE(back);
    EXPECT_EQ(BN_cmp(back->p, dh->p), 0);
    EXPECT_EQ(BN_cmp(back->g, dh->g), 0);
    EXPECT_EQ(back->priv_length, priv_length);
    OPENSSL_free(der);
  }
  DhPtr dh(DH_new());
  ERR_clear_error();
  EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), 10001, 2, nullptr));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_DH, DH_R_MODULUS_TOO_LARGE));
  ERR_clear_error();
  // The size is changed as well as the generator, so that the generator is what gets refused.
  // Every power of 1 is 1, which makes it useless as a base.
  EXPECT_FALSE(DH_generate_parameters_ex(dh.get(), 64, 1, nullptr));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_DH, DH_R_BAD_GENERATOR));
}

TEST(DhParams, UnsetParametersFailCleanly) {
  DhPtr empty(DH_new());
  int flags = -1;
  BIGNUM *y = bn_hex("5");
  ERR_clear_error();
  EXPECT_FALSE(DH_generate_key(empty.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_DH, DH_R_INVALID_PARAMETERS));
  // Only the return value matters here and in the next call, so the queue is not cleared in
  // between.
  EXPECT_FALSE(DH_check_pub_key(empty.get(), y, &flags));
  uint8_t out[8];
  EXPECT_EQ(DH_compute_key(out, y, empty.get()), -1);
  // Only g set.
  empty->g = bn_hex("2");
  // The first failure left an entry with this same reason. Without clearing it, the next check
  // would pass even if the second call reported nothing.
  ERR_clear_error();
  EXPECT_FALSE(DH_generate_key(empty.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_DH, DH_R_INVALID_PARAMETERS));
  BN_free(y);
}

TEST(DhAgreement, SecretsAgreeWithGmpAndBadPeersAreRefused) {
  const DH *params = shared_params();
  DhPtr a = copy_params(params), b = copy_params(params);
  ASSERT_TRUE(DH_generate_key(a.get()));
  ASSERT_TRUE(DH_generate_key(b.get()));
  const int size = DH_size(a.get());
  const size_t usize = size_t(size);
  Bytes sa(usize), sb(usize), sp(usize);
  // The returned length can be smaller than DH_size, because this form drops leading zero bytes of
  // the secret.
  const int la = DH_compute_key(sa.data(), b->pub_key, a.get());
  const int lb = DH_compute_key(sb.data(), a->pub_key, b.get());
  ASSERT_GT(la, 0);
  ASSERT_EQ(la, lb);
  // Whole vectors can be compared since both started zero-filled, so the bytes past la match too.
  EXPECT_EQ(sa, sb);
  ASSERT_EQ(DH_compute_key_padded(sp.data(), b->pub_key, a.get()), size);
  // The padded form must end in the same bytes. With size 64 and la 63, the comparison starts at
  // offset 1 of the padded buffer.
  EXPECT_TRUE(std::equal(sa.begin(), sa.begin() + la, sp.begin() + (size - la)));
  Mpz y(b->pub_key), x(a->priv_key), p(a->p), z;
  // Recomputes the secret as b's public value raised to a's private value modulo p.
  mpz_powm(z.get(), y.get(), x.get(), p.get());
  BIGNUM *zb = BN_bin2bn(sa.data(), size_t(la), nullptr);
  Mpz got(zb);
  EXPECT_EQ(mpz_cmp(got.get(), z.get()), 0);
  BN_free(zb);
  // The private value stays below p / 2 without a requested length, below 2^L with one.
  EXPECT_LT(BN_num_bits(a->priv_key), 512u);
  DhPtr shortkey = copy_params(params);
  shortkey->priv_length = 100;
  ASSERT_TRUE(DH_generate_key(shortkey.get()));
  EXPECT_LE(BN_num_bits(shortkey->priv_key), 100u);
  // Peers 0, 1, p - 1 and p.
  BIGNUM *pm1 = BN_dup(params->p);
  // p - 1 has order 2, so a secret derived from it could only be 1 or p - 1. Peers 0 and 1
  // likewise fix the secret whatever the private value is.
  BN_sub_word(pm1, 1);
  BIGNUM *zero = BN_new(), *one = bn_hex("1"), *pcopy = BN_dup(params->p);
  struct Bad {
    BIGNUM *y;
    int flags;
  };
  for (const Bad &bad : {Bad{zero, DH_PUBKEY_TOO_SMALL}, Bad{one, DH_PUBKEY_TOO_SMALL},
                         Bad{pm1, DH_PUBKEY_TOO_LARGE}, Bad{pcopy, DH_PUBKEY_TOO_LARGE}}) {
    int flags;
    // A true return only says that the check ran; the verdict is in flags. Both have to be looked
    // at.
    ASSERT_TRUE(DH_check_pub_key(a.get(), bad.y, &flags));
    EXPECT_EQ(flags, bad.flags);
    ERR_clear_error();
    // The agreement must refuse the peer by itself, without the caller having run the check.
    // Reusing sa as the output is fine because its earlier contents have already been compared.
    EXPECT_EQ(DH_compute_key(sa.data(), bad.y, a.get()), -1);
    EXPECT_TRUE(oldest_error_is(ERR_LIB_DH, DH_R_INVALID_PUBKEY));
  }
  // With q = (p - 1) / 2 set, a value outside the order-q subgroup is flagged: 2 is a quadratic
  // non-residue modulo p = 11 mod 24, so its order is 2q.
  DhPtr withq = copy_params(params);
  // withq owns this duplicate, so shifting it leaves pm1 intact for its own release below.
  withq->q = BN_dup(pm1);
  BN_rshift1(withq->q, withq->q);
  int flags;
  BIGNUM *nonres = bn_hex("2");
  // 2 lies inside the permitted range, so only the subgroup test can flag it. In small numbers, p
  // = 11 gives q = 5, and 2^5 = 32 = 10 mod 11 instead of 1.
  ASSERT_TRUE(DH_check_pub_key(withq.get(), nonres, &flags));
  EXPECT_EQ(flags, DH_PUBKEY_INVALID);
  for (BIGNUM *bn : {pm1, zero, one, pcopy, nonres}) BN_free(bn);
}

TEST(DhParams, CopyLeavesTargetUntouchedOnFailure) {
  DhPtr to(DH_new());
  // Small recognisable values, 0x17 and 5, stand in the target so that a partial copy would show.
  to->p = bn_hex("17");
  to->g = bn_hex("5");
  const DH *from = shared_params();
  // Each round makes a later allocation fail, which moves the failure through the copy step by
  // step until a round succeeds.
  for (int n = 1; n <= 3; n++) {
    CRYPTO_fail_malloc_after_for_testing(n);
    const int ok = dh_copy_parameters(to.get(), from);
    // Injection is switched off before anything else runs, so that no later allocation is hit by
    // it.
    CRYPTO_fail_malloc_after_for_testing(0);
    if (ok) break;
    EXPECT_TRUE(BN_is_word(to->p, 0x17));
    EXPECT_TRUE(BN_is_word(to->g, 5));
  }
}

// ---- DSA -----------------------------------------------------------------------------------------

TEST(DsaParams, SeededGenerationKnownAnswer) {
  // The FIPS 186-2 example: 512-bit p, SHA-1, seed below.
  const Bytes seed = from_hex("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3");
  DsaPtr dsa(DSA_new());
  int counter = -1;
  unsigned long h = 0;
  ASSERT_TRUE(DSA_generate_parameters_ex(dsa.get(), 512, seed.data(), seed.size(), &counter, &h, nullptr));
  // Matching counter and h as well as the three numbers pins the order of the search, not just its
  // result.
  EXPECT_EQ(counter, 105);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(bn_test::str(dsa->q), "c773218c737ec8ee993b4f2ded30f48edace915f");
  EXPECT_EQ(bn_test::str(dsa->p),
            "8df2a494492276aa3d25759bb06869cbeac0d83afb8d0cf7cbb8324f0d7882e5d0762fc5b7210eafc2e9adac32ab7aac"
            "49693dfbf83"
            "724c2ec0736ee31c80291");
  EXPECT_EQ(bn_test::str(dsa->g),
            "626d027839ea0a13413163a55b4cb500299d5522956cefcb3bff10f399ce2c2e71cb9de5fa24babf58e5b79521925c9c"
            "c42e9f6f46"
            "4b088cc572af53e6d78802");
  // A 160-bit integer takes up to 21 bytes with its sign byte, plus 2 of header. Two of those make
  // 46, and the sequence header brings it to 48.
  EXPECT_EQ(DSA_size(dsa.get()), 48);
  // A short seed is refused without an error entry.
  ERR_clear_error();
  // 19 bytes is one short of the 20-byte seed used above.
  EXPECT_FALSE(DSA_generate_parameters_ex(dsa.get(), 512, seed.data(), 19, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(DsaSign, RoundTripAndChecks) {
  DsaPtr dsa(DSA_new());
  // No seed is passed, so there is no known answer; the test checks relations between the values
  // instead. SHA-256 is what leads to a 256-bit q beside a 1024-bit p.
  ASSERT_TRUE(dsa_internal_paramgen(dsa.get(), 1024, EVP_sha256(), nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(BN_num_bits(dsa->q), 256u);
  // The same sum as for a 160-bit q: 33 + 2 bytes per integer, twice, plus 2 gives 72.
  EXPECT_EQ(DSA_size(dsa.get()), 72);
  ASSERT_TRUE(DSA_generate_key(dsa.get()));
  Mpz g(dsa->g), x(dsa->priv_key), p(dsa->p), y(dsa->pub_key), want;
  mpz_powm(want.get(), g.get(), x.get(), p.get());
  EXPECT_EQ(mpz_cmp(want.get(), y.get()), 0);
  // The lengths are shorter than, equal to and longer than the 32-byte q. DSA uses only the
  // leftmost 32 bytes of the 48-byte digest.
  for (size_t digest_len : {20u, 32u, 48u}) {
    const Bytes digest(digest_len, uint8_t(0xa5 + digest_len));
    SigPtr sig(DSA_do_sign(digest.data(), digest.size(), dsa.get()));
    ASSERT_TRUE(sig);
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()), 1);
    Bytes other = digest;
    // The change is in byte 0 because it counts at every length. A change in byte 40 of the
    // 48-byte digest would be cut off and the signature would still verify.
    other[0] ^= 1;
    EXPECT_EQ(DSA_do_verify(other.data(), other.size(), sig.get(), dsa.get()), 0);
    // DER round trip.
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(DSA_SIG_marshal(&cbb, sig.get()));
    uint8_t *der;
    size_t len;
    ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
    EXPECT_LE(len, size_t(DSA_size(dsa.get())));
    CBS cbs;
    CBS_init(&cbs, der, len);
    SigPtr back(DSA_SIG_parse(&cbs));
    ASSERT_TRUE(back);
    EXPECT_EQ(BN_cmp(back->r, sig->r), 0);
    OPENSSL_free(der);
    // r or s out of range: invalid, not an error.
    BN_copy(back->r, dsa->q);
    // r was just set to q, the smallest value above the permitted 1 to q - 1. Starting valid at 1
    // proves that the call wrote the 0.
    int valid = 1;
    EXPECT_TRUE(DSA_do_check_signature(&valid, digest.data(), digest.size(), back.get(), dsa.get()));
    EXPECT_EQ(valid, 0);
  }
  // Key checks.
  struct Bad {
    const char *q;
    int reason;
  };
  // A 3-bit q and a zero q must be told apart by their reasons, so each case carries its own.
  for (const Bad &b : {Bad{"7", DSA_R_BAD_Q_VALUE}, Bad{"0", DSA_R_INVALID_PARAMETERS}}) {
    DsaPtr k(DSA_new());
    // Duplicates are needed because k frees its fields and dsa still owns the originals.
    k->p = BN_dup(dsa->p);
    k->g = BN_dup(dsa->g);
    k->q = bn_hex(b.q);
    ERR_clear_error();
    EXPECT_FALSE(dsa_check_key(k.get()));
    EXPECT_TRUE(oldest_error_is(ERR_LIB_DSA, b.reason)) << b.q;
  }
  // Null fields report missing parameters, unlike the q that is present but zero above.
  DsaPtr nothing(DSA_new());
  ERR_clear_error();
  EXPECT_FALSE(dsa_check_key(nothing.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_DSA, DSA_R_MISSING_PARAMETERS));
}

TEST(DsaParams, CopyInstallsAllThreeOrNothing) {
  const Bytes seed = from_hex("d5014e4b60ef2ba8b6211b4062ba3224e0427dd3");
  DsaPtr from(DSA_new());
  ASSERT_TRUE(
      DSA_generate_parameters_ex(from.get(), 512, seed.data(), seed.size(), nullptr, nullptr, nullptr));
  DsaPtr to(DSA_new());
  to->p = bn_hex("17");
  to->q = bn_hex("b");
  to->g = bn_hex("4");
  // Eight rounds bound the search for the first successful copy. Every failed round must leave all
  // three old values in place, so a mix of old and new numbers is caught.
  for (int n = 1; n <= 8; n++) {
    CRYPTO_fail_malloc_after_for_testing(n);
    const int ok = dsa_copy_parameters(to.get(), from.get());
    CRYPTO_fail_malloc_after_for_testing(0);
    if (ok) {
      EXPECT_EQ(BN_cmp(to->p, from->p), 0);
      EXPECT_EQ(BN_cmp(to->q, from->q), 0);
      EXPECT_EQ(BN_cmp(to->g, from->g), 0);
      return;
    }
    EXPECT_TRUE(BN_is_word(to->p, 0x17)) << n;
    EXPECT_TRUE(BN_is_word(to->q, 0xb)) << n;
    EXPECT_TRUE(BN_is_word(to->g, 4)) << n;
  }
  // Reached only if no round succeeded, which would otherwise let the test pass without ever
  // checking a finished copy.
  ADD_FAILURE() << "copy never succeeded";
}

TEST(DsaWycheproof, Signatures) {
  bool any = false;
  for (const char *file :
       {"dsa_2048_224_sha224_test.json", "dsa_2048_256_sha256_test.json", "dsa_3072_256_sha256_test.json"}) {
    const auto j = cipher_test::wycheproof(file);
    // A null document means the vector file could not be had. The test goes on with the others and
    // is skipped only if none was loaded.
    if (j.is_null()) continue;
    any = true;
    for (const auto &g : j["testGroups"]) {
      const std::string sha = g["sha"];
      // An unknown hash name becomes null and stops the test at the assertion, rather than being
      // verified with the wrong digest.
      const EVP_MD *md = sha == "SHA-224" ? EVP_sha224() : sha == "SHA-256" ? EVP_sha256() : nullptr;
      ASSERT_NE(md, nullptr);
      const auto &k = g["publicKey"];
      DsaPtr dsa(DSA_new());
      dsa->p = bn_hex(k["p"]);
      dsa->q = bn_hex(k["q"]);
      dsa->g = bn_hex(k["g"]);
      dsa->pub_key = bn_hex(k["y"]);
      for (const auto &t : g["tests"]) {
        const Bytes msg = from_hex(t["msg"].get<std::string>());
        const Bytes der = from_hex(t["sig"].get<std::string>());
        Bytes digest(EVP_MD_size(md));
        unsigned dl;
        ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), digest.data(), &dl, md, nullptr));
        CBS cbs;
        CBS_init(&cbs, der.data(), der.size());
        ERR_clear_error();
        SigPtr sig(DSA_SIG_parse(&cbs));
        // Strict DER: the whole input is one signature that re-encodes to the same bytes.
        bool accepted = false;
        if (sig && CBS_len(&cbs) == 0) {
          CBB cbb;
          // Starting from null keeps the OPENSSL_free below harmless when encoding fails before a
          // buffer is handed over.
          uint8_t *re = nullptr;
          size_t re_len = 0;
          if (CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, sig.get()) && CBB_finish(&cbb, &re, &re_len)) {
            // Lengths are compared first so that memcmp stays within both buffers. Comparing the
            // verification result with 1 counts an error return as a refusal.
            accepted = re_len == der.size() && memcmp(re, der.data(), re_len) == 0 &&
                       DSA_do_verify(digest.data(), digest.size(), sig.get(), dsa.get()) == 1;
          }
          OPENSSL_free(re);
        }
        const std::string result = t["result"];
        const std::string what = std::string(file) + " #" + std::to_string(t["tcId"].get<int>());
        // A vector with any other result value still runs through the code, but its outcome is not
        // judged.
        if (result == "valid") {
          EXPECT_TRUE(accepted) << what;
        } else if (result == "invalid") {
          EXPECT_FALSE(accepted) << what;
        }
      }
    }
  }
  if (!any) GTEST_SKIP() << "Wycheproof vectors not present";
}

}  // namespace
