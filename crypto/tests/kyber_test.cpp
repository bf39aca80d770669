// Round-3 Kyber: the KEM's hashing around the shared public-key encryption, checked against an
// independent composition (libgcrypt's SHA-3 over our ML-KEM K-PKE), round trips, implicit
// rejection and the adapters' results.

#include <gtest/gtest.h>
#include <klt_lc/kyber.h>
#include <klt_lc/mlkem.h>

#include "fipsmodule/ml_kem/mlkem/kem.h"
#include "oracle.h"
#include "test_util.h"

namespace {

namespace mk = klt_lc::mlkem;
using lc_test::Bytes;
using lc_test::to_hex;

struct Set {
  int n, k;
  int (*keypair_derand)(uint8_t *, uint8_t *, const uint8_t *);
  int (*enc_derand)(uint8_t *, uint8_t *, const uint8_t *, const uint8_t *);
  int (*dec)(uint8_t *, const uint8_t *, const uint8_t *);
  int (*keygen)(uint8_t *, size_t *, uint8_t *, size_t *);
  int (*encaps)(uint8_t *, size_t *, uint8_t *, size_t *, const uint8_t *);
  int (*decaps)(uint8_t *, size_t *, const uint8_t *, const uint8_t *);
};

const Set kSets[] = {
    {512, 2, pqcrystals_kyber512_ref_keypair_derand, pqcrystals_kyber512_ref_enc_derand,
     pqcrystals_kyber512_ref_dec, kyber512r3_keygen, kyber512r3_encaps, kyber512r3_decaps},
    {768, 3, pqcrystals_kyber768_ref_keypair_derand, pqcrystals_kyber768_ref_enc_derand,
     pqcrystals_kyber768_ref_dec, kyber768r3_keygen, kyber768r3_encaps, kyber768r3_decaps},
    {1024, 4, pqcrystals_kyber1024_ref_keypair_derand, pqcrystals_kyber1024_ref_enc_derand,
     pqcrystals_kyber1024_ref_dec, kyber1024r3_keygen, kyber1024r3_encaps, kyber1024r3_decaps},
};

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes slice(const Bytes &b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

class KyberR3 : public ::testing::TestWithParam<Set> {};

TEST_P(KyberR3, MatchesIndependentComposition) {
  const Set &s = GetParam();
  const mk::Backend &be = mk::backend_portable();
  const size_t pk_len = mk::ek_bytes(s.k), sk_len = mk::dk_bytes(s.k), ct_len = mk::ct_bytes(s.k);
  const size_t pv = 384 * static_cast<size_t>(s.k);
  lc_test::Rng rng(static_cast<uint64_t>(s.n));
  for (int round = 0; round < 3; round++) {
    const Bytes coins = rng.bytes(64), enc_coins = rng.bytes(32);
    Bytes pk(pk_len), sk(sk_len), ct(ct_len), ss(32);
    ASSERT_EQ(s.keypair_derand(pk.data(), sk.data(), coins.data()), 0);

    // Key pair: G over d alone (no parameter byte), then the usual secret-key layout.
    const Bytes rho_sigma = lc_oracle::hash("sha3-512", slice(coins, 0, 32));
    Bytes want_pk(pk_len), want_cpa_sk(pv);
    mk::indcpa_keypair(be, s.k, want_pk.data(), want_cpa_sk.data(), rho_sigma.data());
    EXPECT_EQ(to_hex(pk), to_hex(want_pk));
    const Bytes want_sk =
        cat(cat(cat(want_cpa_sk, pk), lc_oracle::hash("sha3-256", pk)), slice(coins, 32, 32));
    EXPECT_EQ(to_hex(sk), to_hex(want_sk));
    Bytes mlkem_pk(pk_len), mlkem_sk(sk_len);
    mk::keypair_derand(be, s.k, mlkem_pk.data(), mlkem_sk.data(), coins.data());
    EXPECT_NE(mlkem_pk, pk) << "ML-KEM separates parameter sets in G; round 3 does not";

    // Encapsulation: m = H(coins), (K, r) = G(m || H(pk)), ss = SHAKE-256(K || H(ct)).
    ASSERT_EQ(s.enc_derand(ct.data(), ss.data(), pk.data(), enc_coins.data()), 0);
    const Bytes m = lc_oracle::hash("sha3-256", enc_coins);
    const Bytes kr = lc_oracle::hash("sha3-512", cat(m, lc_oracle::hash("sha3-256", pk)));
    Bytes want_ct(ct_len);
    mk::indcpa_enc(be, s.k, want_ct.data(), m.data(), pk.data(), kr.data() + 32);
    EXPECT_EQ(to_hex(ct), to_hex(want_ct));
    const Bytes want_ss =
        lc_oracle::hash("shake256", cat(slice(kr, 0, 32), lc_oracle::hash("sha3-256", ct)), 32);
    EXPECT_EQ(to_hex(ss), to_hex(want_ss));

    Bytes got(32);
    ASSERT_EQ(s.dec(got.data(), ct.data(), sk.data()), 0);
    EXPECT_EQ(got, ss);

    // Implicit rejection: z takes the pre-key's place.
    Bytes bad = ct;
    bad[rng.below(ct_len)] ^= 0x10;
    ASSERT_EQ(s.dec(got.data(), bad.data(), sk.data()), 0);
    const Bytes rej =
        lc_oracle::hash("shake256", cat(slice(sk, sk_len - 32, 32), lc_oracle::hash("sha3-256", bad)), 32);
    EXPECT_EQ(to_hex(got), to_hex(rej));
  }
}

TEST_P(KyberR3, ZeroCoinsEncryptTheirHashAndKeysAreNotChecked) {
  const Set &s = GetParam();
  const size_t pk_len = mk::ek_bytes(s.k), sk_len = mk::dk_bytes(s.k), ct_len = mk::ct_bytes(s.k);
  Bytes pk(pk_len), sk(sk_len), ct(ct_len), ss(32);
  const Bytes coins(64, 3), zero(32, 0);
  s.keypair_derand(pk.data(), sk.data(), coins.data());
  ASSERT_EQ(s.enc_derand(ct.data(), ss.data(), pk.data(), zero.data()), 0);
  uint8_t m[32];
  mk::indcpa_dec(mk::backend_portable(), s.k, m, ct.data(), sk.data());
  EXPECT_EQ(to_hex(m, 32), to_hex(lc_oracle::hash("sha3-256", zero)));

  Bytes big = pk;
  big[0] = 0xFF;
  big[1] |= 0x0F;  // a coefficient of 4095: ML-KEM refuses this key, round 3 encrypts to it
  EXPECT_EQ(s.enc_derand(ct.data(), ss.data(), big.data(), zero.data()), 0);
  sk[sk_len - 40] ^= 1;  // stored key hash: not checked either
  EXPECT_EQ(s.dec(ss.data(), ct.data(), sk.data()), 0);
}

TEST_P(KyberR3, AdaptersReportSuccessAndLeaveLengths) {
  const Set &s = GetParam();
  Bytes pk(mk::ek_bytes(s.k)), sk(mk::dk_bytes(s.k)), ct(mk::ct_bytes(s.k));
  uint8_t ss1[32], ss2[32];
  size_t l1 = 1, l2 = 2, l3 = 3, l4 = 4;
  ASSERT_EQ(s.keygen(pk.data(), &l1, sk.data(), &l2), 1);
  ASSERT_EQ(s.encaps(ct.data(), &l3, ss1, &l4, pk.data()), 1);
  size_t l5 = 5;
  ASSERT_EQ(s.decaps(ss2, &l5, ct.data(), sk.data()), 1);
  EXPECT_EQ(to_hex(ss1, 32), to_hex(ss2, 32));
  EXPECT_EQ(l1 + l2 + l3 + l4 + l5, 15u);
}

INSTANTIATE_TEST_SUITE_P(Sets, KyberR3, ::testing::ValuesIn(kSets),
                         [](const auto &suite_param) { return std::to_string(suite_param.param.n); });

}  // namespace
