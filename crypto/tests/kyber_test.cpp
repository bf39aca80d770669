// Round-3 Kyber: the KEM against known answers made by an independent round-3 implementation
// (testdata/kyber_r3_vectors.txt, made by the script beside it), its own Keccak against libgcrypt's
// SHA-3, the arithmetic, encodings and samplers at their edges, and the legacy adapters. Every
// set's copy runs every test.

#include <gtest/gtest.h>
#include <klt_lc/kyber.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "kyber/kyber_r3_ref.h"
#include "oracle.h"
#include "test_util.h"

namespace {

namespace r3 = klt_lc::kyber_r3;
using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;
using r3::poly;

// Declared without a body, so a parameter set that the macro below does not define fails to
// compile.
template <int N>
struct R3;
// Gathers one set's constants and functions under common names, so that each typed test is written
// once. DU_BYTES and DV_BYTES are sizes per polynomial, and CT equals K * DU_BYTES + DV_BYTES: 2 *
// 320 + 128 = 768 for 512, and 4 * 352 + 160 = 1568 for 1024. The number n is pasted into the
// function names, so it must be a plain literal.
#define KYBER_R3_SET(n, k)                                                                            \
  template <>                                                                                         \
  struct R3<n> {                                                                                      \
    static constexpr int set = n, K = k;                                                              \
    using vec = r3::polyvec<k>;                                                                       \
    static constexpr size_t PK = 384 * k + 32, SK = 768 * k + 96;                                     \
    static constexpr size_t CT = k == 4 ? 1568 : 320 * k + 128;                                       \
    static constexpr size_t DU_BYTES = k == 4 ? 352 : 320, DV_BYTES = k == 4 ? 160 : 128;             \
    static constexpr auto keypair_derand = pqcrystals_kyber##n##_ref_keypair_derand;                  \
    static constexpr auto keypair = pqcrystals_kyber##n##_ref_keypair;                                \
    static constexpr auto enc_derand = pqcrystals_kyber##n##_ref_enc_derand;                          \
    static constexpr auto enc = pqcrystals_kyber##n##_ref_enc;                                        \
    static constexpr auto dec = pqcrystals_kyber##n##_ref_dec;                                        \
    static constexpr auto indcpa_dec = pqcrystals_kyber##n##_ref_indcpa_dec;                          \
    static constexpr auto gen_matrix = pqcrystals_kyber##n##_ref_gen_matrix;                          \
    static constexpr auto ntt = pqcrystals_kyber##n##_ref_ntt;                                        \
    static constexpr auto invntt = pqcrystals_kyber##n##_ref_invntt;                                  \
    static constexpr auto basemul = pqcrystals_kyber##n##_ref_poly_basemul_montgomery;                \
    static constexpr auto polyvec_basemul = pqcrystals_kyber##n##_ref_polyvec_basemul_acc_montgomery; \
    static constexpr auto poly_compress = pqcrystals_kyber##n##_ref_poly_compress;                    \
    static constexpr auto poly_decompress = pqcrystals_kyber##n##_ref_poly_decompress;                \
    static constexpr auto polyvec_compress = pqcrystals_kyber##n##_ref_polyvec_compress;              \
    static constexpr auto polyvec_decompress = pqcrystals_kyber##n##_ref_polyvec_decompress;          \
    static constexpr auto polyvec_tobytes = pqcrystals_kyber##n##_ref_polyvec_tobytes;                \
    static constexpr auto polyvec_frombytes = pqcrystals_kyber##n##_ref_polyvec_frombytes;            \
    static constexpr auto frommsg = pqcrystals_kyber##n##_ref_poly_frommsg;                           \
    static constexpr auto tomsg = pqcrystals_kyber##n##_ref_poly_tomsg;                               \
    static constexpr auto keygen_adapter = kyber##n##r3_keygen;                                       \
    static constexpr auto encaps_adapter = kyber##n##r3_encaps;                                       \
    static constexpr auto decaps_adapter = kyber##n##r3_decaps;                                       \
    static const int16_t *zetas() { return pqcrystals_kyber##n##_ref_zetas; }                         \
  };
KYBER_R3_SET(512, 2)
KYBER_R3_SET(768, 3)
KYBER_R3_SET(1024, 4)
#undef KYBER_R3_SET

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Hashes with the oracle and not with the Kyber code's own Keccak, so an error in the latter
// cannot hide itself.
Bytes sha3(const Bytes &b) { return lc_oracle::hash("sha3-256", b); }
// The representative in 0..3328. In C++ the remainder takes the sign of x, hence the added 3329:
// -1 gives 3328, and 3329 gives 0.
int canon(int x) { return ((x % 3329) + 3329) % 3329; }

// Holds no state; it exists to carry the parameter set into the typed tests.
template <typename S>
class KyberR3 : public ::testing::Test {};
// Names the test instances after the set, 512, 768 or 1024, in place of the default running index.
struct SetName {
  template <typename S>
  static std::string GetName(int) {
    return std::to_string(S::set);
  }
};
using Sets = ::testing::Types<R3<512>, R3<768>, R3<1024>>;
TYPED_TEST_SUITE(KyberR3, Sets, SetName);

// ---- known answers --------------------------------------------------------------------------------

std::vector<std::map<std::string, std::string>> load_vectors() {
  // Reads "Name = value" lines into one map per case. A blank line closes a case, while a '#' line
  // is skipped without closing it. If the file cannot be opened the list is empty, which
  // KnownAnswers notices through its count.
  std::ifstream in(std::string(KLT_LC_TESTDATA) + "/kyber_r3_vectors.txt");
  std::vector<std::map<std::string, std::string>> cases;
  std::map<std::string, std::string> cur;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') {
      // Several blank lines in a row add no empty cases. The clear() is needed because a
      // moved-from map has no guaranteed content.
      if (line.empty() && !cur.empty()) cases.push_back(std::move(cur)), cur.clear();
      continue;
    }
    // Each remaining line must contain the separator; the 3 added below is its length.
    const size_t eq = line.find(" = ");
    cur[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // Keeps the last case when the file does not end in a blank line.
  if (!cur.empty()) cases.push_back(cur);
  return cases;
}

TYPED_TEST(KyberR3, KnownAnswers) {
  using S = TypeParam;
  int n = 0;
  for (const auto &c : load_vectors()) {
    // The file mixes the sets, so each instance picks out its own cases.
    if (std::stoi(c.at("Set")) != S::set) continue;
    const Bytes coins = from_hex(c.at("Coins")), enc_coins = from_hex(c.at("EncCoins"));
    Bytes pk(S::PK), sk(S::SK), ct(S::CT), ss(32), got(32);
    ASSERT_EQ(S::keypair_derand(pk.data(), sk.data(), coins.data()), 0);
    // The long outputs are recorded as SHA3-256 digests; only the 32-byte secrets are compared in
    // full.
    EXPECT_EQ(to_hex(sha3(pk)), c.at("PublicKeySha3")) << n;
    EXPECT_EQ(to_hex(sha3(sk)), c.at("SecretKeySha3")) << n;
    ASSERT_EQ(S::enc_derand(ct.data(), ss.data(), pk.data(), enc_coins.data()), 0);
    EXPECT_EQ(to_hex(sha3(ct)), c.at("CiphertextSha3")) << n;
    EXPECT_EQ(to_hex(ss), c.at("SharedSecret")) << n;
    ASSERT_EQ(S::dec(got.data(), ct.data(), sk.data()), 0);
    EXPECT_EQ(got, ss) << n;

    // The flipped ciphertext decapsulates to SHAKE-256(z || H(ct')), as the peer's does.
    const size_t space = c.at("Flip").find(' ');
    // Flip holds a byte position and a bit number separated by a space: "5 3" would xor 0x08 into
    // byte 5.
    const size_t pos = std::stoul(c.at("Flip").substr(0, space));
    ct[pos] ^= static_cast<uint8_t>(1u << std::stoi(c.at("Flip").substr(space + 1)));
    // Decapsulation returns 0 for a damaged ciphertext too. Rejection shows only in the secret,
    // which is why the value is checked and not just the return code.
    ASSERT_EQ(S::dec(got.data(), ct.data(), sk.data()), 0);
    EXPECT_EQ(to_hex(got), c.at("RejectedSecret")) << n;
    // z, the secret used for rejection, is the last 32 bytes of the secret key.
    const Bytes z(sk.end() - 32, sk.end());
    EXPECT_EQ(got, lc_oracle::hash("shake256", cat(z, sha3(ct)), 32)) << n;
    n++;
  }
  // An exact count, so a missing file or a set without vectors fails instead of passing with
  // nothing checked.
  EXPECT_EQ(n, 4) << "vectors for the set";
}

// The secret key's layout, the message as the hash of the coins, and no check of either key.
TYPED_TEST(KyberR3, KeyLayoutAndUncheckedKeys) {
  using S = TypeParam;
  Bytes pk(S::PK), sk(S::SK), ct(S::CT), ss(32);
  const Bytes coins(64, 3), zero(32, 0);
  S::keypair_derand(pk.data(), sk.data(), coins.data());
  // The secret key is the packed vector (384 * K bytes), the public key, its hash and z. For 512
  // that makes 768 + 800 + 32 + 32 = 1632 bytes.
  EXPECT_EQ(Bytes(sk.begin() + 384 * S::K, sk.begin() + 384 * S::K + S::PK), pk);
  EXPECT_EQ(Bytes(sk.end() - 64, sk.end() - 32), sha3(pk));
  // z is copied unchanged from the second half of the 64 key generation coins.
  EXPECT_EQ(Bytes(sk.end() - 32, sk.end()), Bytes(coins.begin() + 32, coins.end()));
  ASSERT_EQ(S::enc_derand(ct.data(), ss.data(), pk.data(), zero.data()), 0);
  uint8_t m[32];
  // The packed vector comes first in the key, so the inner decryption can be given the full secret
  // key. It recovers the hash of the coins, not the coins themselves.
  S::indcpa_dec(m, ct.data(), sk.data());
  EXPECT_EQ(to_hex(m, 32), to_hex(sha3(zero)));

  Bytes big = pk;
  // The first 12-bit coefficient is byte 0 plus the low nibble of byte 1, so these two lines make
  // it 0xFFF, above the largest reduced value 3328.
  big[0] = 0xFF;
  big[1] |= 0x0F;  // a coefficient of 4095: round 3 encrypts to it
  EXPECT_EQ(S::enc_derand(ct.data(), ss.data(), big.data(), zero.data()), 0);
  // The stored hash lies 64 to 33 bytes from the end, so offset 40 falls inside it and leaves z
  // intact.
  sk[sk.size() - 40] ^= 1;  // the stored key hash is not checked either
  EXPECT_EQ(S::dec(ss.data(), ct.data(), sk.data()), 0);
}

// These forms draw their own randomness, so there is no fixed output to compare with; agreement
// between the two sides is what can be checked.
TYPED_TEST(KyberR3, RandomFormsAndAdapters) {
  using S = TypeParam;
  Bytes pk(S::PK), sk(S::SK), ct(S::CT);
  uint8_t ss1[32], ss2[32];
  ASSERT_EQ(S::keypair(pk.data(), sk.data()), 0);
  ASSERT_EQ(S::enc(ct.data(), ss1, pk.data()), 0);
  ASSERT_EQ(S::dec(ss2, ct.data(), sk.data()), 0);
  EXPECT_EQ(to_hex(ss1, 32), to_hex(ss2, 32));
  // Five different starting values, whose sum of 15 is checked at the end.
  size_t l1 = 1, l2 = 2, l3 = 3, l4 = 4, l5 = 5;
  // The adapters report success as 1, whereas the functions beneath them return 0.
  ASSERT_EQ(S::keygen_adapter(pk.data(), &l1, sk.data(), &l2), 1);
  ASSERT_EQ(S::encaps_adapter(ct.data(), &l3, ss1, &l4, pk.data()), 1);
  ASSERT_EQ(S::decaps_adapter(ss2, &l5, ct.data(), sk.data()), 1);
  EXPECT_EQ(to_hex(ss1, 32), to_hex(ss2, 32));
  EXPECT_EQ(l1 + l2 + l3 + l4 + l5, 15u) << "lengths are left alone";
}

// ---- arithmetic ---------------------------------------------------------------------------------

std::vector<int> schoolbook(const poly &a, const poly &b) {
  // Reference product modulo X^256 + 1, by the definition and without any transform. Wide
  // accumulators let 256 products of 16-bit coefficients add up without overflow.
  std::vector<long long> r(256, 0);
  for (int i = 0; i < 256; i++)
    for (int j = 0; j < 256; j++) {
      const long long p = static_cast<long long>(a.coeffs[i]) * b.coeffs[j];
      // X^256 equals -1, so a term past degree 255 wraps round with its sign changed: X^255 * X^2
      // becomes -X.
      r[(i + j) % 256] += i + j < 256 ? p : -p;
    }
  std::vector<int> out(256);
  // The remainder is taken before narrowing to int, as the raw sum may not fit.
  for (int i = 0; i < 256; i++) out[i] = canon(static_cast<int>(r[i] % 3329));
  return out;
}

TYPED_TEST(KyberR3, TransformsAndProducts) {
  using S = TypeParam;
  // The table is in Montgomery form: entry 0 stands for 1 and is 2^16 mod 3329 = 2285, stored
  // centred as 2285 - 3329 = -1044.
  const int16_t *z = S::zetas();
  const int16_t first[] = {-1044, -758, -359, -1517, 1493, 1422, 287, 202};
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], first[i]);
  EXPECT_EQ(z[64], -1103);
  EXPECT_EQ(z[127], 1628);

  // NTT of 1 and of X, and back: the inverse leaves the Montgomery form of 1.
  poly one{}, x{};
  one.coeffs[0] = 1;
  x.coeffs[1] = 1;
  // The transform stops at 128 remainders of degree one, stored as coefficient pairs. The constant
  // 1 is (1, 0) in each pair and X is (0, 1), which explains the even and odd pattern expected
  // below.
  S::ntt(one.coeffs);
  S::ntt(x.coeffs);
  // Brings the values into the centred range, so they can be compared with exactly 0 and 1.
  r3::poly_reduce(&one);
  r3::poly_reduce(&x);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(one.coeffs[i], i % 2 == 0 ? 1 : 0) << i;
    ASSERT_EQ(x.coeffs[i], i % 2 == 1 ? 1 : 0) << i;
  }
  poly back = one;
  S::invntt(back.coeffs);
  for (int i = 0; i < 256; i++) ASSERT_EQ(back.coeffs[i], i == 0 ? -1044 : 0) << i;

  // Seeded with the set's number, so a failure repeats on the next run.
  lc_test::Rng rng(S::set);
  for (int round = 0; round < 5; round++) {
    poly a, b;
    for (int i = 0; i < 256; i++) {
      // a spans -3328..3328, that is both signs of the reduced range, while b stays within -3..3
      // like sampled noise.
      a.coeffs[i] = static_cast<int16_t>(static_cast<int>(rng.below(6657)) - 3328);
      b.coeffs[i] = static_cast<int16_t>(static_cast<int>(rng.below(7)) - 3);
    }
    // ntt, reduce, invntt: the input times 2^16 = 2285.
    poly t = a;
    S::ntt(t.coeffs);
    r3::poly_reduce(&t);
    S::invntt(t.coeffs);
    for (int i = 0; i < 256; i++) {
      // Compared modulo 3329 because the inverse may return either sign; the next line bounds the
      // size separately.
      ASSERT_EQ(canon(t.coeffs[i]), canon(a.coeffs[i] * 2285)) << i;
      ASSERT_LE(std::abs(t.coeffs[i]), 3328);
    }
    // Base multiplication by NTT(1) multiplies by 2^-16 = 169; by NTT(b), then invntt, is a * b.
    poly ta = a, tb = b, r;
    S::ntt(ta.coeffs);
    r3::poly_reduce(&ta);
    // one still holds NTT(1) from the start of the test. The factor is 169 since 2285 * 169 =
    // 386165 = 116 * 3329 + 1.
    S::basemul(&r, &ta, &one);
    for (int i = 0; i < 256; i++) ASSERT_EQ(canon(r.coeffs[i]), canon(ta.coeffs[i] * 169)) << i;
    S::ntt(tb.coeffs);
    r3::poly_reduce(&tb);
    S::basemul(&r, &ta, &tb);
    // Each output is the sum of two Montgomery products of at most 3328 in magnitude, hence 6656.
    for (auto c : r.coeffs) ASSERT_LE(std::abs(c), 6656);
    // The 2^-16 from the base multiplication and the 2^16 from the inverse cancel, so the result
    // needs no further correction.
    S::invntt(r.coeffs);
    const auto want = schoolbook(a, b);
    for (int i = 0; i < 256; i++) ASSERT_EQ(canon(r.coeffs[i]), want[i]) << i;
  }

  // The vector inner product at the extremes stays inside 16 bits before its reduction.
  typename S::vec va, vb;
  for (int v = 0; v < S::K; v++)
    for (int i = 0; i < 256; i++) {
      // 1664 is the largest magnitude of a centred coefficient. The signs follow different periods
      // in the two vectors, so products of both signs occur. With K = 4 the sum can reach 4 * 6656
      // = 26624, still below 32767.
      va.vec[v].coeffs[i] = static_cast<int16_t>(i % 2 ? 1664 : -1664);
      vb.vec[v].coeffs[i] = static_cast<int16_t>(i % 3 ? -1664 : 1664);
    }
  poly acc, single, sum{};
  S::polyvec_basemul(&acc, &va, &vb);
  for (int v = 0; v < S::K; v++) {
    // Builds the expected sum one product at a time, reducing after each addition so that it does
    // not depend on the headroom being tested.
    S::basemul(&single, &va.vec[v], &vb.vec[v]);
    for (int i = 0; i < 256; i++)
      sum.coeffs[i] = static_cast<int16_t>(canon(sum.coeffs[i] + single.coeffs[i]));
  }
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(canon(acc.coeffs[i]), sum.coeffs[i]) << i;
    // The accumulated result must come out centred, not merely congruent.
    ASSERT_LE(std::abs(acc.coeffs[i]), 1664);
  }
}

TEST(KyberR3Arith, Reductions) {
  // Barrett reduction returns the centred representative, so the sign changes between 1664 and
  // 1665. At the ends of the type, 32767 - 10 * 3329 = -523 and -32768 + 10 * 3329 = 522.
  struct {
    int16_t in, want;
  } barrett[] = {{1664, 1664}, {1665, -1664}, {-1665, 1664}, {3328, -1},
                 {3329, 0},    {32767, -523}, {-32768, 522}};
  for (const auto &c : barrett) EXPECT_EQ(r3::barrett_reduce(c.in), c.want) << c.in;
  EXPECT_EQ(r3::montgomery_reduce(0), 0);
  // Montgomery reduction divides by 2^16 modulo 3329, so 65536 gives 1.
  EXPECT_EQ(r3::montgomery_reduce(65536), 1);
  poly p{};
  p.coeffs[0] = 1;
  // Converting to Montgomery form multiplies by 2^16: 1 becomes 2285, centred -1044.
  r3::poly_tomont(&p);
  EXPECT_EQ(p.coeffs[0], -1044);
}

// ---- encodings, messages, noise, matrix -----------------------------------------------------------

TYPED_TEST(KyberR3, Compression) {
  using S = TypeParam;
  // Bits kept per coefficient: du for the vector part of the ciphertext, dv for the single
  // polynomial.
  constexpr int du = S::K == 4 ? 11 : 10, dv = S::K == 4 ? 5 : 4;
  // d -> (the smallest coefficient compressing to 1, decompress(1), decompress(all ones)).
  struct Edge {
    int first_one, one_back, ones_back;
  };
  // Worked out from rounding 2^d * u / 3329 and back. For d = 4, 105 * 16 / 3329 is just over one
  // half and gives 1, while 104 gives 0; decompressing 1 gives 3329 / 16, about 208, and 15 gives
  // 3121.
  auto edge = [](int d) {
    return d == 4    ? Edge{105, 208, 3121}
           : d == 5  ? Edge{53, 104, 3225}
           : d == 10 ? Edge{2, 3, 3326}
                     : Edge{1, 2, 3327};
  };
  // Reads the i-th d-bit field bit by bit, lowest bit first, independently of the packing code.
  // With d = 10, field 1 starts at bit 10, which is bit 2 of byte 1.
  auto field = [](const uint8_t *b, int d, int i) {
    uint32_t v = 0;
    for (int bit = 0; bit < d; bit++) v |= ((b[(d * i + bit) / 8] >> ((d * i + bit) % 8)) & 1u) << bit;
    return static_cast<int>(v);
  };
  for (int d : {du, dv}) {
    // The first pass goes through the vector functions and the second through the polynomial ones;
    // the two lambdas hide the difference.
    const bool vec = d == du;
    auto compress = [&](const poly &p) {
      Bytes out(vec ? S::DU_BYTES * S::K : S::DV_BYTES);
      if (vec) {
        typename S::vec v{};
        // Only the first polynomial carries data, so its fields start at bit 0 of the output in
        // both passes.
        v.vec[0] = p;
        S::polyvec_compress(out.data(), &v);
      } else {
        S::poly_compress(out.data(), &p);
      }
      return out;
    };
    auto decompress = [&](const Bytes &in) {
      if (!vec) {
        poly p;
        S::poly_decompress(&p, in.data());
        return p;
      }
      typename S::vec v;
      S::polyvec_decompress(&v, in.data());
      return v.vec[0];
    };
    poly p{};
    // Negative inputs must act like their residues: -1 is 3328 and -1664 is 1665. Both 1664 and
    // 1665 lie next to q / 2 and round to the middle value 2^(d-1).
    const int16_t inputs[] = {-1,
                              3328,
                              1664,
                              -1664,
                              static_cast<int16_t>(edge(d).first_one),
                              static_cast<int16_t>(edge(d).first_one - 1)};
    for (int i = 0; i < 6; i++) p.coeffs[i] = inputs[i];
    const Bytes c = compress(p);
    // 3328 * 2^d / 3329 rounds up to 2^d, which wraps to 0, for 4, 5 and 10 bits. With 11 bits it
    // is about 2047.4 and stays at 2047.
    const int wrap = d == 11 ? 2047 : 0;
    EXPECT_EQ(field(c.data(), d, 0), wrap) << d;
    EXPECT_EQ(field(c.data(), d, 1), wrap) << d;
    EXPECT_EQ(field(c.data(), d, 2), 1 << (d - 1)) << d;
    EXPECT_EQ(field(c.data(), d, 3), 1 << (d - 1)) << d;
    EXPECT_EQ(field(c.data(), d, 4), 1) << d;
    EXPECT_EQ(field(c.data(), d, 5), 0) << d;
    // Every coefficient against round(2^d u / q) mod 2^d.
    for (int u = -3328; u <= 3328; u += 256) {
      poly q{};
      // u advances by the polynomial length, so the polynomials together cover each value from
      // -3328 to 3328; the clamp fills up the last one.
      for (int i = 0; i < 256; i++) q.coeffs[i] = static_cast<int16_t>(std::clamp(u + i, -3328, 3328));
      const Bytes cq = compress(q);
      for (int i = 0; i < 256; i++) {
        const int64_t un = canon(q.coeffs[i]);
        // Rounds to nearest in integers by adding half the divisor, with everything doubled to
        // avoid the fraction. For d = 4, 105 gives 6689 / 6658 = 1 and 104 gives 6657 / 6658 = 0.
        ASSERT_EQ(field(cq.data(), d, i), static_cast<int>(((un << d) * 2 + 3329) / (2 * 3329) % (1 << d)))
            << d;
      }
    }
    Bytes in(c.size(), 0);
    in[0] = 1;  // field 0 = 1
    EXPECT_EQ(decompress(in).coeffs[0], edge(d).one_back) << d;
    std::fill(in.begin(), in.end(), 0xFF);
    EXPECT_EQ(decompress(in).coeffs[255], edge(d).ones_back) << d;
    std::fill(in.begin(), in.end(), 0);
    // Sets bit d - 1 alone; for d = 10 that is bit 1 of byte 1. Half of 3329 is 1664.5, which
    // decompression rounds up to 1665.
    in[(d - 1) / 8] = static_cast<uint8_t>(1u << ((d - 1) % 8));  // field 0 = 2^(d-1)
    EXPECT_EQ(decompress(in).coeffs[0], 1665) << d;
  }
}

TYPED_TEST(KyberR3, TwelveBitEncoding) {
  using S = TypeParam;
  typename S::vec v{};
  const int16_t pairs[][2] = {{-1, 0}, {0, -1}, {-5, 7}};
  for (int i = 0; i < 3; i++) {
    // Uses the last polynomial, so a wrong offset between the vector's parts would show.
    v.vec[S::K - 1].coeffs[2 * i] = pairs[i][0];
    v.vec[S::K - 1].coeffs[2 * i + 1] = pairs[i][1];
  }
  Bytes b(384 * S::K);
  S::polyvec_tobytes(b.data(), &v);
  const size_t at = 384 * (S::K - 1);
  // Each pair packs into three bytes after negatives are made canonical: -1 is 0xD00, so (-1, 0)
  // gives 00 0d 00 and (0, -1) gives 00 00 d0. With -5 as 0xCFC, (-5, 7) gives fc 7c 00.
  EXPECT_EQ(to_hex(b.data() + at, 9), "000d000000d0fc7c00");
  typename S::vec back;
  S::polyvec_frombytes(&back, b.data());
  // Values come back in canonical form: the -5 that went in is read as 3324.
  EXPECT_EQ(back.vec[S::K - 1].coeffs[4], 3324);
  EXPECT_EQ(back.vec[S::K - 1].coeffs[0], 3328);
  std::fill(b.begin(), b.end(), 0xFF);
  S::polyvec_frombytes(&back, b.data());
  // Unpacking keeps all 12 bits without reducing, so 0xFFF stays 4095. Accepting unreduced public
  // keys depends on this.
  EXPECT_EQ(back.vec[0].coeffs[0], 4095);
  EXPECT_EQ(back.vec[S::K - 1].coeffs[255], 4095);
}

TYPED_TEST(KyberR3, MessagesNoiseAndMatrix) {
  using S = TypeParam;
  poly p{};
  // A bit is 1 when the residue lies in 833..2496, nearer to q / 2 than to 0. -833 is 2496 and
  // counts as 1; -832 is 2497 and counts as 0.
  const int16_t coeffs[] = {832, -832, 833, -833, 1664, -1664, 2496, 2497};
  for (int i = 0; i < 8; i++) p.coeffs[i] = coeffs[i];
  uint8_t msg[32];
  S::tomsg(msg, &p);
  EXPECT_EQ(msg[0], 0x7C);  // bits 2..6 set
  uint8_t one[32] = {1};
  S::frommsg(&p, one);
  // A set bit becomes 1665, which is 3329 / 2 rounded up, and a clear bit becomes 0.
  for (int i = 0; i < 256; i++) ASSERT_EQ(p.coeffs[i], i == 0 ? 1665 : 0);

  // Four bits make a coefficient: the count of the low two minus the count of the high two. So
  // 0x03 gives 2, 0x0C gives -2, 0x10 puts 1 in coefficient 1, and 0xFF cancels to 0.
  struct {
    uint8_t b0;
    int coeff, want;
  } cbd2[] = {{0x03, 0, 2}, {0x0C, 0, -2}, {0x10, 1, 1}, {0xFF, 0, 0}, {0x00, 0, 0}};
  for (const auto &c : cbd2) {
    uint8_t buf[128];
    memset(buf, c.b0 == 0xFF ? 0xFF : 0, sizeof(buf));
    buf[0] = c.b0;
    r3::cbd2(&p, buf);
    EXPECT_EQ(p.coeffs[c.coeff], c.want) << int(c.b0);
  }
  // Here six bits make a coefficient, three counted minus three, so 0x07 gives 3 and 0x38 gives
  // -3. 256 coefficients need 192 bytes.
  uint8_t buf3[192] = {0x07};
  r3::cbd3(&p, buf3);
  EXPECT_EQ(p.coeffs[0], 3);
  buf3[0] = 0x38;
  r3::cbd3(&p, buf3);
  EXPECT_EQ(p.coeffs[0], -3);

  // Entry (i, j) of the transpose is entry (j, i); every coefficient is below q.
  lc_test::Rng rng(S::set + 1);
  const Bytes seed = rng.bytes(32);
  typename S::vec a[S::K], at[S::K];
  S::gen_matrix(a, seed.data(), 0);
  S::gen_matrix(at, seed.data(), 1);
  for (int i = 0; i < S::K; i++)
    for (int j = 0; j < S::K; j++) {
      ASSERT_EQ(0, memcmp(&a[i].vec[j], &at[j].vec[i], sizeof(poly))) << i << j;
      for (auto c : a[i].vec[j].coeffs) ASSERT_TRUE(c >= 0 && c < 3329);
    }
  // Entry (0, 1) comes from SHAKE-128(seed || 1 || 0): its first accepted candidates, by hand.
  const Bytes stream = lc_oracle::hash("shake128", cat(seed, Bytes{1, 0}), 504);
  std::vector<int> want;
  for (size_t pos = 0; pos + 3 <= stream.size() && want.size() < 8; pos += 3) {
    // Three bytes hold two 12-bit candidates, low bits first: 01 23 45 gives 0x301 and 0x452. d1
    // must be tried before d2, as the accepted values fill the polynomial in stream order.
    const int d1 = stream[pos] | ((stream[pos + 1] & 15) << 8),
              d2 = (stream[pos + 1] >> 4) | (stream[pos + 2] << 4);
    // Candidates of 3329 or more are dropped, not reduced, which would make small values more
    // likely.
    if (d1 < 3329) want.push_back(d1);
    if (d2 < 3329) want.push_back(d2);
  }
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(a[0].vec[1].coeffs[i], want[i]) << i;
}

// ---- the round-3 code's own Keccak ----------------------------------------------------------------

TEST(KyberR3Keccak, MatchesFips202AtRateBoundaries) {
  lc_test::Rng rng(9);
  // 72 bytes is the SHA3-512 rate and 136 that of SHA3-256 and SHAKE-256. The lengths lie one
  // below, at and one above each, where padding moves into a further block.
  for (size_t len : {0, 71, 72, 73, 135, 136, 137, 300}) {
    const Bytes in = rng.bytes(len);
    uint8_t h256[32], h512[64];
    pqcrystals_kyber_fips202_ref_sha3_256(h256, in.data(), in.size());
    pqcrystals_kyber_fips202_ref_sha3_512(h512, in.data(), in.size());
    EXPECT_EQ(to_hex(h256, 32), to_hex(lc_oracle::hash("sha3-256", in))) << len;
    EXPECT_EQ(to_hex(h512, 64), to_hex(lc_oracle::hash("sha3-512", in))) << len;
    for (size_t out_len : {0, 32, 128, 136, 192, 300}) {
      // One extra byte past the requested length shows an overrun; it is removed before the
      // comparison.
      Bytes out(out_len + 1, 0xEE);
      pqcrystals_kyber_fips202_ref_shake256(out.data(), out_len, in.data(), in.size());
      EXPECT_EQ(out[out_len], 0xEE) << "nothing past the request";
      out.pop_back();
      EXPECT_EQ(out, lc_oracle::hash("shake256", in, out_len)) << len << " " << out_len;
    }
  }
  // Output over its own input.
  Bytes buf = rng.bytes(64);
  // Computed first, because the next call overwrites its own input.
  const Bytes want = lc_oracle::hash("sha3-512", buf);
  pqcrystals_kyber_fips202_ref_sha3_512(buf.data(), buf.data(), buf.size());
  EXPECT_EQ(buf, want);

  const Bytes in = rng.bytes(34);
  r3_keccak_state a, b;
  pqcrystals_kyber_fips202_ref_shake128_absorb_once(&a, in.data(), in.size());
  // 168 is the SHAKE-128 rate, and the 136 checked for the last state is the SHAKE-256 rate.
  EXPECT_EQ(a.pos, 168u);
  // Copied before any squeezing, so both runs start from the same absorbed state.
  b = a;
  Bytes split(672), whole(672);
  pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(split.data(), 3, &a);
  // Continues from the state left by the first three blocks: 3 * 168 = 504 bytes, plus one block,
  // makes 672.
  pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(split.data() + 504, 1, &a);
  pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(whole.data(), 4, &b);
  EXPECT_EQ(split, whole);
  EXPECT_EQ(whole, lc_oracle::hash("shake128", in, 672));
  r3_keccak_state c;
  pqcrystals_kyber_fips202_ref_shake256_absorb_once(&c, in.data(), in.size());
  EXPECT_EQ(c.pos, 136u);
}

}  // namespace
