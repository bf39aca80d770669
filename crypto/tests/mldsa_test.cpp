// ML-DSA: arithmetic and encodings at their edges, the Wycheproof signing (deterministic and
// hedged, message and external mu) and verification verdicts, and the entry points' rules for
// context strings, mu lengths and signature lengths.

#include <gtest/gtest.h>
#include <klt_lc/mldsa.h>

#include <string>

#include "cipher_test_util.h"
#include "fipsmodule/ml_dsa/ml_dsa.h"
#include "oracle.h"
#include "test_util.h"

namespace {

namespace md = klt_lc::mldsa;
using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

md::ml_dsa_params params_of(int set) {
  md::ml_dsa_params p;
  md::ml_dsa_params_init(&p, set);
  return p;
}

// Maps any representative to the one in [0, q). The remainder in C++ takes the sign of the
// dividend, so q is added before the second reduction: -1 becomes 8380416. The 64-bit argument
// lets callers pass unreduced products.
int32_t canon(int64_t x) { return static_cast<int32_t>(((x % md::Q) + md::Q) % md::Q); }

TEST(MlDsaArith, ParameterSizesAgree) {
  for (int set : {44, 65, 87}) {
    const auto p = params_of(set);
    // The 32-byte matrix seed, then 256 coefficients of 10 bits, or 320 bytes, for each of the k
    // polynomials. Set 44 has k = 4, giving 32 + 1280 = 1312.
    EXPECT_EQ(p.pk_len, 32 + 320u * p.k);
    // The fixed 128 bytes are two 32-byte seeds and the 64-byte public key hash. The l + k short
    // secret polynomials follow, then t0 at 13 bits a coefficient, which is 416 bytes per
    // polynomial.
    EXPECT_EQ(p.sk_len, 128 + (p.l + p.k) * p.eta_poly_len + 416u * p.k);
    // The hint part takes omega index bytes and k counts. For set 65 the sum is 48 + 5 * 640 + 55
    // + 6 = 3309.
    EXPECT_EQ(p.sig_len, p.ctilde_len + p.l * p.z_poly_len + p.omega + p.k);
    EXPECT_EQ(p.beta, p.tau * p.eta);
  }
  EXPECT_EQ(md::ml_dsa_zetas[1], 25847);
  // 58728449 is the inverse of q modulo 2^32, the factor used in Montgomery reduction. The
  // unsigned product wraps, which keeps just the low 32 bits that are wanted.
  EXPECT_EQ(static_cast<uint32_t>(25847u * 58728449u), 1830765815u);
}

TEST(MlDsaArith, TransformRoundTripScalesBy2To32) {
  lc_test::Rng rng(11);
  md::ml_dsa_poly a, b;
  for (auto &c : a.coeffs) c = static_cast<int32_t>(rng.below(2 * 4096)) - 4096;
  b = a;
  md::ml_dsa_ntt(&b);
  md::ml_dsa_invntt_tomont(&b);
  // The inverse transform leaves its result in Montgomery form, so the round trip multiplies each
  // coefficient by 2^32 mod q = 4193792 and does not return the input itself.
  const int64_t r = (int64_t(1) << 32) % md::Q;
  // The transforms may return any representative of a residue, so both sides are reduced first.
  // The product needs 64 bits, since 4096 * 4193792 is above 2^32.
  for (int i = 0; i < 256; i++) ASSERT_EQ(canon(b.coeffs[i]), canon(a.coeffs[i] * r)) << i;
}

TEST(MlDsaArith, Rounding) {
  // These two sets cover both values of gamma2, (q - 1) / 88 and (q - 1) / 32. Set 87 shares the
  // second with set 65.
  for (int set : {44, 65}) {
    const auto p = params_of(set);
    int32_t a0;
    // q - 1 is the wrap case. Plain rounding would give a1 = 44 for set 44 and 16 for set 65, one
    // past the last bucket, so a1 becomes 0 and a0 drops by one to -1.
    EXPECT_EQ(md::ml_dsa_decompose(&p, &a0, 8380416), 0) << set;
    EXPECT_EQ(a0, -1);
    // Every a in [0, q) splits as a1 * 2 gamma2 + a0 (mod q) with a0 in the centred range.
    for (int32_t a = 0; a < md::Q; a += 997) {
      const int32_t a1 = md::ml_dsa_decompose(&p, &a0, a);
      ASSERT_EQ(canon(int64_t(a1) * 2 * p.gamma2 + a0), a);
      ASSERT_LE(a0, p.gamma2);
      // The low end is inclusive: -gamma2 is reached only through the wrap case, where a0 is
      // lowered by one.
      ASSERT_GT(a0, -p.gamma2 - 1);
    }
  }
  const auto p44 = params_of(44), p65 = params_of(65);
  // Hints wrap at the ends of the high-bits range.
  const int32_t top44 = 43 * 2 * p44.gamma2;  // a1 = 43, a0 = 0
  // A set hint moves a1 up when a0 is positive and down otherwise. Here a1 = 43 and a0 = 5, so 44
  // wraps to 0.
  EXPECT_EQ(md::ml_dsa_use_hint(&p44, top44 + 5, 1), 0);
  // With a = 0, a0 is not positive, so a1 steps down from 0 and wraps to 43.
  EXPECT_EQ(md::ml_dsa_use_hint(&p44, 0, 1), 43);
  EXPECT_EQ(md::ml_dsa_use_hint(&p65, 15 * 2 * p65.gamma2 + 5, 1), 0);
  EXPECT_EQ(md::ml_dsa_use_hint(&p65, 0, 1), 15);
  // A clear hint returns a1 unchanged.
  EXPECT_EQ(md::ml_dsa_use_hint(&p65, 7 * 2 * p65.gamma2 + 5, 0), 7);

  md::ml_dsa_poly z{};
  // A bound above (q - 1) / 8 = 1047552 is refused outright, so even the zero polynomial reports a
  // violation, which is the result 1.
  EXPECT_EQ(md::ml_dsa_poly_chknorm(&z, 1047553), 1);
  z.coeffs[17] = -100;
  // The bound is strict: a coefficient passes only when its absolute value is below it, so 100
  // fails against 100 and passes against 101.
  EXPECT_EQ(md::ml_dsa_poly_chknorm(&z, 100), 1);
  EXPECT_EQ(md::ml_dsa_poly_chknorm(&z, 101), 0);
  z.coeffs[17] = 100;
  EXPECT_EQ(md::ml_dsa_poly_chknorm(&z, 100), 1);
}

TEST(MlDsaSampling, BoundedAndChallengeShapes) {
  int32_t out[30];
  uint8_t nibbles[8];
  // Lays the nibbles 0 to 15 out in order, low half first: byte 0 is 0x10 and byte 7 is 0xFE. Each
  // possible input nibble is therefore tried once.
  for (int i = 0; i < 8; i++) nibbles[i] = static_cast<uint8_t>((2 * i) | ((2 * i + 1) << 4));
  // For eta = 2 only nibble 15 is rejected, and an accepted n gives 2 - (n mod 5). That leaves 15
  // outputs, fewer than the 30 asked for, so the count returned tells the caller how many were
  // written.
  EXPECT_EQ(md::ml_dsa_rej_eta(2, out, 30, nibbles, 8), 15u);
  const int32_t want2[] = {2, 1, 0, -1, -2, 2, 1, 0, -1, -2, 2, 1, 0, -1, -2};
  for (int i = 0; i < 15; i++) EXPECT_EQ(out[i], want2[i]) << i;
  // For eta = 4 the nibbles 0 to 8 are kept as 4 - n, and 9 to 15 are dropped.
  EXPECT_EQ(md::ml_dsa_rej_eta(4, out, 30, nibbles, 8), 9u);
  for (int i = 0; i < 9; i++) EXPECT_EQ(out[i], 4 - i) << i;

  for (int set : {44, 65, 87}) {
    const auto p = params_of(set);
    uint8_t ctilde[64];
    for (int i = 0; i < 64; i++) ctilde[i] = static_cast<uint8_t>(i * 7 + set);
    md::ml_dsa_poly c;
    md::ml_dsa_poly_challenge(&p, &c, ctilde);
    size_t nonzero = 0;
    for (auto v : c.coeffs) {
      ASSERT_TRUE(v == 0 || v == 1 || v == -1);
      nonzero += v != 0;
    }
    // The challenge must have exactly tau nonzero coefficients. The bound beta = tau * eta on its
    // product with a short secret rests on this weight.
    EXPECT_EQ(nonzero, p.tau);
  }
  md::ml_dsa_poly a;
  const Bytes rho(32, 9);
  md::ml_dsa_poly_uniform(&a, rho.data(), 0x0102);
  for (auto v : a.coeffs) ASSERT_TRUE(v >= 0 && v < md::Q);
}

TEST(MlDsaEncoding, MalformedHints) {
  const auto p = params_of(44);
  // For set 44 this is 32 + 4 * 576 = 2336. The 80 index bytes start there, and the four counts
  // sit at 2416 to 2419, the end of the signature.
  const size_t hints_at = p.ctilde_len + p.l * p.z_poly_len;
  Bytes base(p.sig_len, 0);
  // Polynomial 0 gets indices 3 and 9, polynomial 1 gets 3: counts 2, 3, 3, 3.
  base[hints_at + 0] = 3;
  base[hints_at + 1] = 9;
  base[hints_at + 2] = 3;
  // The counts are running totals. Polynomial 0 owns positions 0 and 1, polynomial 1 owns position
  // 2, and the repeated 3 means polynomials 2 and 3 have no hints.
  for (int i = 0; i < 4; i++) base[hints_at + p.omega + i] = i == 0 ? 2 : 3;
  md::ml_dsa_polyvecl z;
  md::ml_dsa_polyveck h;
  uint8_t ctilde[64];
  // Indices have to rise only within one polynomial, so the second 3 is allowed. A result of 0
  // means the signature was unpacked.
  ASSERT_EQ(md::ml_dsa_unpack_sig(&p, ctilde, &z, &h, base.data()), 0) << "same index in two polynomials";
  EXPECT_EQ(h.vec[0].coeffs[9], 1);
  EXPECT_EQ(h.vec[1].coeffs[3], 1);

  // Each case changes one byte of the valid base, so a single rule is broken at a time. Together
  // the rules leave one accepted encoding per hint vector; otherwise a signature could be
  // rewritten into different bytes that still verify.
  struct Case {
    const char *what;
    size_t offset;
    uint8_t value;
  } cases[] = {
      {"count above omega", hints_at + p.omega + 3, static_cast<uint8_t>(p.omega + 1)},
      {"counts decrease", hints_at + p.omega + 1, 1},
      {"descending index", hints_at + 1, 2},
      {"repeated index", hints_at + 1, 3},
      {"non-zero padding", hints_at + 5, 1},
  };
  for (const auto &c : cases) {
    Bytes sig = base;
    sig[c.offset] = c.value;
    EXPECT_EQ(md::ml_dsa_unpack_sig(&p, ctilde, &z, &h, sig.data()), 1) << c.what;
  }
}

// ---- Wycheproof ---------------------------------------------------------------------------------------

class MlDsaVectors : public ::testing::TestWithParam<int> {
 protected:
  md::ml_dsa_params p() const { return params_of(GetParam()); }
  // Builds names such as mldsa_44_verify_test.json. A null document stands for missing data, and
  // the tests check for it and skip.
  nlohmann::json load(const std::string &kind) {
    return cipher_test::wycheproof("mldsa_" + std::to_string(GetParam()) + kind + ".json");
  }

  // Signs one test case with the internal function (rnd zero unless given) and checks the verdict.
  void check_sign(const nlohmann::json &t, const Bytes &sk, const Bytes &pk) {
    const auto prm = p();
    const Bytes ctx = t.contains("ctx") ? from_hex(t["ctx"].get<std::string>()) : Bytes();
    const Bytes rnd = t.contains("rnd") ? from_hex(t["rnd"].get<std::string>()) : Bytes(32, 0);
    const bool valid = t["result"] == "valid";
    // The prefix stores the context length in one byte, so a longer context can't be built for the
    // internal function. The public entry point is called instead and must refuse, leaving the
    // signature buffer and the length at their marker values.
    if (ctx.size() > 255) {
      EXPECT_FALSE(valid) << t["tcId"];
      Bytes sig(prm.sig_len, 0xEE);
      size_t len = 7;
      const auto sign = GetParam() == 44   ? ml_dsa_44_sign
                        : GetParam() == 65 ? ml_dsa_65_sign
                                           : ml_dsa_87_sign;
      EXPECT_EQ(sign(sk.data(), sig.data(), &len, nullptr, 0, ctx.data(), ctx.size()), 0);
      EXPECT_EQ(sig, Bytes(prm.sig_len, 0xEE));
      EXPECT_EQ(len, 7u);
      return;
    }
    ASSERT_TRUE(valid) << t["tcId"];
    const Bytes want = from_hex(t["sig"].get<std::string>());
    Bytes sig(prm.sig_len);
    size_t len = 0;
    if (t.contains("msg")) {
      const Bytes msg = from_hex(t["msg"].get<std::string>());
      // The message prefix is a zero domain byte, the context length and the context itself. The
      // cast can't truncate, because longer contexts have returned above.
      Bytes pre = {0, static_cast<uint8_t>(ctx.size())};
      pre.insert(pre.end(), ctx.begin(), ctx.end());
      // The last argument chooses the input: 0 for a message with its prefix, 1 for a ready mu.
      // Passing rnd explicitly makes the output repeatable, so it can be compared byte for byte.
      md::ml_dsa_sign_internal(&prm, sig.data(), &len, msg.data(), msg.size(), pre.data(), pre.size(),
                               rnd.data(), sk.data(), 0);
      ASSERT_EQ(to_hex(sig), to_hex(want)) << t["tcId"];
      // The internal verifier returns 0 for a good signature, the reverse of the public entry
      // points, which return 1.
      EXPECT_EQ(md::ml_dsa_verify_internal(&prm, sig.data(), len, msg.data(), msg.size(), pre.data(),
                                           pre.size(), pk.data(), 0),
                0);
    }
    if (t.contains("mu")) {
      const Bytes mu = from_hex(t["mu"].get<std::string>());
      // The prefix is already hashed into mu, so none is passed, and the signature must equal the
      // same expected bytes as the message form.
      md::ml_dsa_sign_internal(&prm, sig.data(), &len, mu.data(), mu.size(), nullptr, 0, rnd.data(),
                               sk.data(), 1);
      ASSERT_EQ(to_hex(sig), to_hex(want)) << t["tcId"] << " (external mu)";
      EXPECT_EQ(md::ml_dsa_verify_internal(&prm, sig.data(), len, mu.data(), 64, nullptr, 0, pk.data(), 1),
                0);
    }
    // Also catches a case with neither a message nor a mu, since len would still be 0.
    EXPECT_EQ(len, prm.sig_len);
  }
};

TEST_P(MlDsaVectors, SignFromSeed) {
  const auto doc = load("_sign_seed_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  const auto prm = p();
  for (const auto &g : doc["testGroups"]) {
    const Bytes seed = from_hex(g["privateSeed"].get<std::string>());
    // Key generation takes a bare pointer and reads 32 bytes, so a seed of another length can't be
    // passed to it. Only the verdict in the data is checked for such a group.
    if (seed.size() != 32) {
      for (const auto &t : g["tests"]) EXPECT_EQ(t["result"], "invalid") << t["tcId"];
      continue;
    }
    Bytes pk(prm.pk_len), sk(prm.sk_len);
    md::ml_dsa_keypair_internal(&prm, pk.data(), sk.data(), seed.data());
    ASSERT_EQ(to_hex(pk), g["publicKey"].get<std::string>());
    for (const auto &t : g["tests"]) check_sign(t, sk, pk);
  }
}

TEST_P(MlDsaVectors, SignWithExpandedKey) {
  const auto doc = load("_sign_noseed_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  const auto prm = p();
  for (const auto &g : doc["testGroups"]) {
    const Bytes sk = from_hex(g["privateKey"].get<std::string>());
    // The public key may be absent from a group. It is compared only once the private key has
    // proved usable.
    const Bytes pk = g["publicKey"].is_string() ? from_hex(g["publicKey"].get<std::string>()) : Bytes();
    Bytes derived(prm.pk_len);
    // Keys of the wrong length, or whose public half does not match their stored hash, are refused
    // before signing.
    const bool usable =
        sk.size() == prm.sk_len && md::ml_dsa_pack_pk_from_sk(&prm, derived.data(), sk.data()) == 0;
    // The length is tested before the private key is unpacked, because the unpacking function gets
    // no length and would read past the end of a short key.
    if (!usable) {
      for (const auto &t : g["tests"]) EXPECT_EQ(t["result"], "invalid") << t["tcId"];
      continue;
    }
    EXPECT_EQ(to_hex(derived), to_hex(pk));
    for (const auto &t : g["tests"]) check_sign(t, sk, pk);
  }
}

TEST_P(MlDsaVectors, Verify) {
  const auto doc = load("_verify_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  const auto prm = p();
  using VerifyFn =
      int (*)(const uint8_t *, const uint8_t *, size_t, const uint8_t *, size_t, const uint8_t *, size_t);
  const VerifyFn verify = GetParam() == 44   ? ml_dsa_44_verify
                          : GetParam() == 65 ? ml_dsa_65_verify
                                             : ml_dsa_87_verify;
  int checked = 0;
  for (const auto &g : doc["testGroups"]) {
    const Bytes pk = from_hex(g["publicKey"].get<std::string>());
    for (const auto &t : g["tests"]) {
      const Bytes msg = from_hex(t["msg"].get<std::string>());
      const Bytes sig = from_hex(t["sig"].get<std::string>());
      const Bytes ctx = t.contains("ctx") ? from_hex(t["ctx"].get<std::string>()) : Bytes();
      const bool valid = t["result"] == "valid";
      // The verify functions take no public key length, so a key of the wrong size must be kept
      // away from them. Wrong signature lengths and long contexts do go through, since those
      // lengths are passed.
      if (pk.size() != prm.pk_len) {
        EXPECT_FALSE(valid) << t["tcId"];
        continue;
      }
      const int r = verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), ctx.data(), ctx.size());
      EXPECT_EQ(r, valid ? 1 : 0) << t["tcId"] << " " << t["comment"];
      checked++;
    }
  }
  // Keeps the test from passing when no case reached the verifier.
  EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Sets, MlDsaVectors, ::testing::Values(44, 65, 87));

// ---- entry points ---------------------------------------------------------------------------------------

TEST(MlDsaApi, HedgedSigningContextsAndExternalMu) {
  Bytes pk(MLDSA65_PUBLIC_KEY_BYTES), sk(MLDSA65_PRIVATE_KEY_BYTES), seed(32);
  ASSERT_EQ(ml_dsa_65_keypair(pk.data(), sk.data(), seed.data()), 1);
  Bytes pk2(pk.size()), sk2(sk.size());
  ASSERT_EQ(ml_dsa_65_keypair_internal(pk2.data(), sk2.data(), seed.data()), 1);
  EXPECT_EQ(pk, pk2) << "the returned seed reproduces the key pair";
  EXPECT_EQ(sk, sk2);

  const Bytes msg = lc_test::bytes_of("the message");
  const Bytes ctx255(255, 'c'), ctx256(256, 'c');
  Bytes s1(MLDSA65_SIGNATURE_BYTES), s2(MLDSA65_SIGNATURE_BYTES);
  size_t l1 = 0, l2 = 0;
  ASSERT_EQ(ml_dsa_65_sign(sk.data(), s1.data(), &l1, msg.data(), msg.size(), nullptr, 0), 1);
  // A non-null pointer with length 0 must count as an empty context, just like the null pointer in
  // the call above.
  ASSERT_EQ(ml_dsa_65_sign(sk.data(), s2.data(), &l2, msg.data(), msg.size(), ctx255.data(), 0), 1);
  EXPECT_EQ(l1, 3309u);
  EXPECT_NE(s1, s2) << "hedged signatures differ";
  // Absent and empty contexts are the same prefix.
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), ctx255.data(), 0), 1);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s2.data(), l2, msg.data(), msg.size(), nullptr, 0), 1);
  // The same pointer with length 1 makes the context "c", which changes the prefix and so the
  // signed value.
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), ctx255.data(), 1), 0);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1 - 1, msg.data(), msg.size(), nullptr, 0), 0);
  // The buffer holds only l1 bytes, so the verifier has to refuse on the length before it reads
  // the signature.
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1 + 1, msg.data(), msg.size(), nullptr, 0), 0);
  // A null context with a nonzero length must be refused, not read.
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), nullptr, 3), 0);

  ASSERT_EQ(ml_dsa_65_sign(sk.data(), s1.data(), &l1, msg.data(), msg.size(), ctx255.data(), 255), 1);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), ctx255.data(), 255), 1);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), nullptr, 0), 0);
  Bytes untouched(s1.size(), 0x5A);
  size_t lu = 99;
  // 256 is the first length that doesn't fit in the prefix byte. The markers show that a refused
  // call writes neither the signature nor its length.
  EXPECT_EQ(ml_dsa_65_sign(sk.data(), untouched.data(), &lu, msg.data(), msg.size(), ctx256.data(), 256), 0);
  EXPECT_EQ(untouched, Bytes(s1.size(), 0x5A));
  EXPECT_EQ(lu, 99u);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), ctx256.data(), 256), 0);

  // mu = H(H(pk; 64) || 0 || 0 || msg; 64): either entry point verifies the other's signature.
  Bytes tr = lc_oracle::hash("shake256", pk, 64);
  Bytes in = tr;
  in.push_back(0);
  in.push_back(0);
  in.insert(in.end(), msg.begin(), msg.end());
  const Bytes mu = lc_oracle::hash("shake256", in, 64);
  ASSERT_EQ(ml_dsa_extmu_65_sign(sk.data(), s1.data(), &l1, mu.data(), mu.size()), 1);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), s1.data(), l1, msg.data(), msg.size(), nullptr, 0), 1);
  ASSERT_EQ(ml_dsa_65_sign(sk.data(), s2.data(), &l2, msg.data(), msg.size(), nullptr, 0), 1);
  EXPECT_EQ(ml_dsa_extmu_65_verify(pk.data(), s2.data(), l2, mu.data(), mu.size()), 1);

  // Only a 64-byte mu is accepted: a longer one would overrun the representative, a shorter one
  // would leave it partly unset.
  Bytes long_mu = mu;
  long_mu.resize(200, 0);
  // All lengths but 64 are tried on a buffer that begins with the correct mu. At this point s1 is
  // a valid signature for that mu, so the refusals come from the length alone.
  for (size_t n : {size_t(0), size_t(63), size_t(65), size_t(200)}) {
    Bytes sig(s1.size(), 0x11);
    size_t len = 5;
    EXPECT_EQ(ml_dsa_extmu_65_sign(sk.data(), sig.data(), &len, long_mu.data(), n), 0) << n;
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(ml_dsa_extmu_65_verify(pk.data(), s1.data(), l1, long_mu.data(), n), 0) << n;
  }
}

TEST(MlDsaApi, PublicKeyFromPrivateKey) {
  for (int set : {44, 65, 87}) {
    const auto prm = params_of(set);
    Bytes pk(prm.pk_len), sk(prm.sk_len), again(prm.pk_len);
    // A fixed seed per set keeps the damaged keys below the same on every run.
    const Bytes seed(32, static_cast<uint8_t>(set));
    md::ml_dsa_keypair_internal(&prm, pk.data(), sk.data(), seed.data());
    // The internal function returns 0 on success. It rebuilds the public key from the secret parts
    // and checks it against the stored hash.
    ASSERT_EQ(md::ml_dsa_pack_pk_from_sk(&prm, again.data(), sk.data()), 0);
    EXPECT_EQ(again, pk);
    Bytes bad_tr = sk;
    // Offset 64 is the first byte of the stored public key hash, after the two 32-byte seeds.
    bad_tr[64] ^= 1;
    EXPECT_NE(md::ml_dsa_pack_pk_from_sk(&prm, again.data(), bad_tr.data()), 0);
    Bytes bad_s1 = sk;
    // Offset 128 starts the packed secret vector. All-ones fields decode to 2 - 7 = -5 when eta is
    // 2 and to 4 - 15 = -11 when eta is 4.
    bad_s1[128] = 0xFF;  // secret coefficients outside [-eta, eta]
    EXPECT_NE(md::ml_dsa_pack_pk_from_sk(&prm, again.data(), bad_s1.data()), 0);
    Bytes bad_t0 = sk;
    // Success here means a zero result doesn't show that the whole private key is intact: a
    // changed t0 goes unnoticed.
    bad_t0[prm.sk_len - 1] ^= 1;  // t0 is not part of the public key
    EXPECT_EQ(md::ml_dsa_pack_pk_from_sk(&prm, again.data(), bad_t0.data()), 0);
  }
  Bytes pk(MLDSA44_PUBLIC_KEY_BYTES), sk(MLDSA44_PRIVATE_KEY_BYTES), seed(32), again(pk.size());
  ASSERT_EQ(ml_dsa_44_keypair(pk.data(), sk.data(), seed.data()), 1);
  // The public wrapper returns 1 on success, unlike the internal function used above.
  EXPECT_EQ(ml_dsa_44_pack_pk_from_sk(again.data(), sk.data()), 1);
  EXPECT_EQ(again, pk);
}

}  // namespace
