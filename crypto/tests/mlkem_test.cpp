// ML-KEM: the arithmetic and encodings at their edges, the Wycheproof verdicts for key generation,
// encapsulation (modulus check) and decapsulation (hash check, implicit rejection) on every backend
// this processor can run (the AVX2 bit of the capability vector switched between operations), and
// the buffer rules of the exported operations.

#include <gtest/gtest.h>
#include <klt_lc/cpu.h>
#include <klt_lc/mlkem.h>

#include <string>

#include "cipher_test_util.h"
#include "fipsmodule/ml_kem/mlkem/kem.h"
#include "internal.h"
#include "mlkem_test_util.h"
#include "oracle.h"
#include "test_util.h"

namespace {

using klt_lc::mlkem::mlk_poly;
using klt_lc::mlkem::mlk_poly_mulcache;
using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;
using mlkem_test::Path;
using mlkem_test::paths;
namespace mk = klt_lc::mlkem;

// Maps the set's name to its module rank; anything other than 512 or 768 counts as 1024.
int k_of(int set) { return set == 512 ? 2 : set == 768 ? 3 : 4; }

// ---- arithmetic and encodings ---------------------------------------------------------------------

TEST(MlKemArith, ScalarReductions) {
  // The Barrett result is centred on zero: 1664 is the largest value kept, and 1665 becomes 1665 -
  // 3329 = -1664.
  EXPECT_EQ(mk::mlk_barrett_reduce(1664), 1664);
  EXPECT_EQ(mk::mlk_barrett_reduce(1665), -1664);
  mlk_poly p{};
  const int16_t in[] = {-1, 3329, 4095, -32768, 32767, 0, 3328};
  // Here the result lies in 0 to 3328 instead: -32768 + 10 * 3329 = 522, and 32767 - 9 * 3329 =
  // 2806.
  const int16_t want[] = {3328, 0, 766, 522, 2806, 0, 3328};
  for (size_t i = 0; i < std::size(in); i++) p.coeffs[i] = in[i];
  mk::poly_reduce_portable(&p);
  for (size_t i = 0; i < std::size(in); i++) EXPECT_EQ(p.coeffs[i], want[i]) << in[i];
  mlk_poly m{};
  m.coeffs[0] = 1;
  m.coeffs[1] = -1;
  mk::poly_tomont_portable(&m);
  // Montgomery form multiplies by 2^16, which is 2285 modulo 3329; the signed representative is
  // 2285 - 3329 = -1044.
  EXPECT_EQ(m.coeffs[0], -1044);
  EXPECT_EQ(m.coeffs[1], 1044);
}

// Plain negacyclic product modulo q, as the reference for the NTT-domain arithmetic.
std::vector<int> schoolbook(const std::vector<int> &a, const std::vector<int> &b) {
  // Sums need 64 bits: 256 products of canonical coefficients can reach 256 * 3328 * 3328, about
  // 2.8 billion, more than a 32-bit int holds.
  std::vector<long long> r(256, 0);
  for (int i = 0; i < 256; i++)
    for (int j = 0; j < 256; j++) {
      const long long p = static_cast<long long>(a[i]) * b[j];
      if (i + j < 256) {
        r[i + j] += p;
      } else {
        // X^256 equals -1 in this ring, so a term past the end wraps round with its sign changed:
        // i = 200 and j = 100 subtract from coefficient 44.
        r[i + j - 256] -= p;
      }
    }
  std::vector<int> out(256);
  for (int i = 0; i < 256; i++) out[i] = static_cast<int>(((r[i] % 3329) + 3329) % 3329);
  return out;
}

// The C++ remainder takes the sign of the dividend, so 3329 is added and the remainder taken
// again: -1 gives 3328. This lets results reduced to different ranges be compared.
int canon(int x) { return ((x % 3329) + 3329) % 3329; }

// Through the dispatching operations, on each path.
class MlKemBackend : public ::testing::TestWithParam<Path> {
 protected:
  // Held as a member, so the chosen path stays in force for the whole test body.
  mlkem_test::UsePath use_{GetParam()};
};

// Turns a run-time k into the operation for that set. Any k outside 2 to 4 calls nothing and
// leaves the result unwritten.
void polyvec_basemul(mlk_poly *r, const mlk_poly *a, const mlk_poly *b, const mlk_poly_mulcache *c, int k) {
  if (k == 2) mk::mlkem512_polyvec_basemul_acc_montgomery_cached(r, a, b, c);
  if (k == 3) mk::mlkem768_polyvec_basemul_acc_montgomery_cached(r, a, b, c);
  if (k == 4) mk::mlkem1024_polyvec_basemul_acc_montgomery_cached(r, a, b, c);
}
void polyvec_mulcache(mlk_poly_mulcache *x, const mlk_poly *a, int k) {
  if (k == 2) mk::mlkem512_polyvec_mulcache_compute(x, a);
  if (k == 3) mk::mlkem768_polyvec_mulcache_compute(x, a);
  if (k == 4) mk::mlkem1024_polyvec_mulcache_compute(x, a);
}

TEST_P(MlKemBackend, NttOfOneAndBack) {
  mlk_poly p{};
  p.coeffs[0] = 1;
  mk::mlkem_poly_ntt(&p);
  // Only the copy is made canonical for the comparison; the inverse transform below gets the
  // forward transform's own output.
  mlk_poly plain = p;
  mk::mlkem_poly_reduce(&plain);
  // The NTT of 1 is 1 in every pair's first member, whatever the order.
  for (int i = 0; i < 256; i++)
    EXPECT_EQ(plain.coeffs[i], mlkem_test::pair_member(i, GetParam()) == 0 ? 1 : 0) << i;
  mk::mlkem_poly_invntt_tomont(&p);
  // The inverse leaves a factor of 2^16 behind, and 2^16 modulo 3329 is 2285, so the 1 returns as
  // 2285.
  for (int i = 0; i < 256; i++) EXPECT_EQ(canon(p.coeffs[i]), i == 0 ? 2285 : 0) << i;
}

// The cached inner product, brought back by the inverse transform, is the sum of the plain products.
TEST_P(MlKemBackend, InnerProductMatchesSchoolbook) {
  lc_test::Rng rng(7);
  for (int k = 2; k <= 4; k++) {
    std::vector<mlk_poly> a(k), b(k);
    std::vector<mlk_poly_mulcache> cache(k);
    std::vector<int> want(256, 0);
    for (int v = 0; v < k; v++) {
      std::vector<int> ap(256), bp(256);
      for (int i = 0; i < 256; i++) {
        ap[i] = static_cast<int>(rng.below(3329));
        bp[i] = static_cast<int>(rng.below(5)) - 2;  // small, like noise
        a[v].coeffs[i] = static_cast<int16_t>(ap[i]);
        b[v].coeffs[i] = static_cast<int16_t>(bp[i]);
      }
      const auto prod = schoolbook(ap, bp);
      // The reference sum is kept modulo 3329 after each product, matching the accumulation over
      // all k entries in one call.
      for (int i = 0; i < 256; i++) want[i] = (want[i] + prod[i]) % 3329;
      mk::mlkem_poly_ntt(&a[v]);
      mk::mlkem_poly_reduce(&a[v]);  // first operand canonical, as every caller has it
      // The second operand is deliberately left unreduced after its transform, since the product
      // has to accept it that way.
      mk::mlkem_poly_ntt(&b[v]);
    }
    // The cache is derived from the transformed second operand, so it can only be computed once
    // every b[v] has been through the NTT.
    polyvec_mulcache(cache.data(), b.data(), k);
    mlk_poly r;
    polyvec_basemul(&r, a.data(), b.data(), cache.data(), k);
    // The product carries a factor of 2^-16 and this inverse a factor of 2^16. They cancel, so the
    // result compares directly with the plain product.
    mk::mlkem_poly_invntt_tomont(&r);
    for (int i = 0; i < 256; i++) ASSERT_EQ(canon(r.coeffs[i]), want[i]) << "k " << k << " i " << i;
  }
}

// Sampling and noise through the dispatching forms give the portable coefficients exactly.
TEST_P(MlKemBackend, SamplersMatchPortable) {
  lc_test::Rng rng(5);
  for (int round = 0; round < 50; round++) {
    const Bytes noise = rng.bytes(128);
    mlk_poly a, b;
    mk::poly_cbd2(&a, noise.data());
    mk::poly_cbd2_portable(&b, noise.data());
    ASSERT_EQ(0, memcmp(&a, &b, sizeof(a))) << round;

    Bytes stream = rng.bytes(512);
    if (round % 3 == 1) memset(stream.data() + rng.below(400), 0xFF, 90);  // a run of rejects
    if (round % 5 == 2) memset(stream.data(), 0, 512);                     // 256 reached early
    int16_t r1[256], r2[256];
    // Both arrays start with the same filler, so comparing them whole also covers the slots past
    // the returned count. When about 60 of the 336 candidates are rejects, fewer than 256 may be
    // accepted.
    memset(r1, 0x55, sizeof(r1));
    memset(r2, 0x55, sizeof(r2));
    // The sampler is told of 504 bytes while the stream has 512, which leaves room for vector
    // loads that read a little past the stated length.
    const unsigned n1 = mk::mlk_rej_uniform(r1, 0, stream.data(), 504);
    const unsigned n2 = mk::mlk_rej_uniform_portable(r2, 0, stream.data(), 504);
    ASSERT_EQ(n1, n2) << round;
    ASSERT_EQ(0, memcmp(r1, r2, sizeof(r1))) << round;
  }
}

// The suite runs once for each path returned by paths(), and the path's name becomes part of the
// test name.
INSTANTIATE_TEST_SUITE_P(Paths, MlKemBackend, ::testing::ValuesIn(paths()),
                         [](const auto &suite_param) { return mlkem_test::path_name_of(suite_param.param); });

TEST(MlKemArith, ExtremeInnerProductStaysInside16Bits) {
  mlk_poly a[4], b[4];
  mlk_poly_mulcache c[4];
  for (int v = 0; v < 4; v++) {
    for (int i = 0; i < 256; i++) {
      // The largest 12-bit value against the most negative 16-bit one, for the largest k: the
      // worst case for the accumulator.
      a[v].coeffs[i] = 4095;
      b[v].coeffs[i] = -32768;
    }
    mk::poly_mulcache_compute_portable(&c[v], &b[v]);
  }
  mlk_poly r;
  mk::polyvec_basemul_acc_cached_portable(&r, a, b, c, 4);
  int64_t want0 = 0;
  // Coefficient 0 of a pair is the product of the first members plus the second member of a times
  // the cache entry, summed over the four polynomials.
  for (int v = 0; v < 4; v++) want0 += int64_t(4095) * -32768 + int64_t(4095) * c[v].coeffs[0];
  // The product ends with a division by 2^16. Modulo 3329 that is multiplication by 169, since
  // 2285 * 169 = 386165 = 116 * 3329 + 1.
  EXPECT_EQ(canon(r.coeffs[0]), canon(static_cast<int>(want0 % 3329 * 169 % 3329)));
  // The odd coefficients add two full-size products for each of four entries: 4 * 2 * 4095 * 32768
  // / 65536 = 16380. Montgomery reduction adds at most 1664, giving 18044, well below 32767.
  for (int i = 0; i < 256; i++) EXPECT_LE(std::abs(r.coeffs[i]), 18044);
}

TEST(MlKemEncoding, FixedPoints) {
  mlk_poly p;
  for (auto &c : p.coeffs) c = 3328;
  uint8_t bytes[384];
  mk::poly_tobytes(bytes, &p);
  // Two 12-bit values share three bytes, low bits first: 0xd00 twice gives 00, then 0d, then d0.
  for (int i = 0; i < 128; i++) ASSERT_EQ(to_hex(bytes + 3 * i, 3), "000dd0");
  memset(bytes, 0xFF, sizeof(bytes));
  mk::poly_frombytes(&p, bytes);
  // Unpacking does not reduce, so 4095 survives; only the separate reduction brings it to 4095 -
  // 3329 = 766.
  for (auto c : p.coeffs) ASSERT_EQ(c, 4095);
  mk::poly_reduce_portable(&p);
  for (auto c : p.coeffs) ASSERT_EQ(c, 766);

  // Inputs on both sides of each rounding step. For four bits, 16 * 104 / 3329 is just under one
  // half and gives 0, while 105 gives 1; 3225 rounds to 16, which wraps to 0. The message bit is 1
  // from 833 to 2496.
  struct {
    int16_t u;
    int c4, m;
  } cases[] = {{0, 0, 0},    {104, 0, 0},   {105, 1, 0},   {832, 4, 0},   {833, 4, 1},  {1664, 8, 1},
               {1665, 8, 1}, {2496, 12, 1}, {2497, 12, 0}, {3224, 15, 0}, {3225, 0, 0}, {3328, 0, 0}};
  for (const auto &c : cases) {
    mlk_poly q{};
    q.coeffs[0] = c.u;
    uint8_t out4[128], msg[32];
    mk::poly_compress_d4(out4, &q);
    mk::poly_tomsg(msg, &q);
    EXPECT_EQ(out4[0] & 15, c.c4) << c.u;
    EXPECT_EQ(msg[0] & 1, c.m) << c.u;
  }
}

TEST(MlKemEncoding, CompressionWidths) {
  // (d, x) -> compressed value, against round(2^d x / q) mod 2^d; then the decompression edges.
  for (int x = 0; x < 3329; x++) {
    mlk_poly q{};
    // With the same value everywhere, each position in the packed groups is tested for each x.
    for (int i = 0; i < 256; i++) q.coeffs[i] = static_cast<int16_t>(x);
    uint8_t b5[160], b10[320], b11[352];
    mk::poly_compress_d5(b5, &q);
    mk::poly_compress_d10(b10, &q);
    mk::poly_compress_d11(b11, &q);
    mlk_poly r5, r10, r11;
    mk::poly_decompress_d5(&r5, b5);
    mk::poly_decompress_d10(&r10, b10);
    mk::poly_decompress_d11(&r11, b11);
    for (auto [d, r] : {std::pair{5, &r5}, {10, &r10}, {11, &r11}}) {
      // Adding half the divisor before an integer division rounds to nearest. For d = 10 and x =
      // 1665 this is 3413249 / 6658 = 512, and the next line turns 512 back into 3409920 / 2048 =
      // 1665.
      const int c = static_cast<int>(((int64_t(x) << d) * 2 + 3329) / (2 * 3329)) % (1 << d);
      const int back = static_cast<int>((int64_t(c) * 3329 * 2 + (1 << d)) / (2 << d));
      for (int i = 0; i < 256; i++) ASSERT_EQ(r->coeffs[i], back) << "d " << d << " x " << x << " i " << i;
    }
  }
  mlk_poly q{};
  q.coeffs[0] = 1665;
  uint8_t b10[320];
  mk::poly_compress_d10(b10, &q);
  // A round trip can't show where the bits lie, so this reads them directly: the low eight bits
  // are in the first byte, and the top two in the low bits of the second.
  EXPECT_EQ(b10[0] | ((b10[1] & 3) << 8), 512);
}

TEST(MlKemEncoding, MessageAndNoise) {
  uint8_t msg[32] = {1};
  mlk_poly p;
  mk::poly_frommsg(&p, msg);
  // A set message bit becomes 1665, half of 3329 rounded up, and bit 0 of the first byte belongs
  // to coefficient 0.
  for (int i = 0; i < 256; i++) ASSERT_EQ(p.coeffs[i], i == 0 ? 1665 : 0);

  struct {
    Bytes in;
    int first;
  } cbd2[] = {{{0x03, 0, 0, 0}, 2}, {{0x0C, 0, 0, 0}, -2}, {{0xFF, 0xFF, 0xFF, 0xFF}, 0}};
  for (const auto &c : cbd2) {
    uint8_t buf[128] = {};
    memcpy(buf, c.in.data(), 4);
    mk::poly_cbd2(&p, buf);
    EXPECT_EQ(p.coeffs[0], c.first);
    for (int i = 1; i < 8; i++) EXPECT_EQ(p.coeffs[i], 0);
  }
  // With six bits per coefficient, 0x07 sets the three added bits and 0x38 the three subtracted
  // ones.
  uint8_t buf3[192] = {0x07};
  mk::poly_cbd3(&p, buf3);
  EXPECT_EQ(p.coeffs[0], 3);
  buf3[0] = 0x38;
  mk::poly_cbd3(&p, buf3);
  EXPECT_EQ(p.coeffs[0], -3);
}

TEST(MlKemEncoding, RejectionSampler) {
  int16_t r[256];
  // Three bytes give two candidates. The first group yields 0xd00 = 3328 and 0, both accepted. The
  // second yields 0xd01 = 3329, rejected, and 0. The third yields 4095 twice, both rejected. Three
  // values remain.
  const uint8_t groups[] = {0x00, 0x0D, 0x00, 0x01, 0x0D, 0x00, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(mk::mlk_rej_uniform(r, 0, groups, sizeof(groups)), 3u);
  EXPECT_EQ(r[0], 3328);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 0);
  // The first candidate completes the polynomial: the second of its group is dropped.
  int16_t s[256] = {};
  s[255] = -7;
  EXPECT_EQ(mk::mlk_rej_uniform(s, 255, groups, 3), 256u);
  EXPECT_EQ(s[255], 3328);
  // The return value is the total count including the starting offset: a full polynomial stays at
  // 256, and two bytes, less than a group, leave the count at 10.
  EXPECT_EQ(mk::mlk_rej_uniform(s, 256, groups, 3), 256u);
  EXPECT_EQ(mk::mlk_rej_uniform(s, 10, groups, 2), 10u);
}

TEST(MlKemEncoding, ConstantTimeSelection) {
  uint8_t x[32], r[32];
  // The copy happens only for a zero flag. Both 1 and 255 must leave the destination alone, so the
  // test is on the whole byte and not on one bit.
  for (uint8_t b : {0, 1, 255}) {
    memset(x, 0xAA, 32);
    memset(r, 0x55, 32);
    mk::mlk_ct_cmov_zero(r, x, b);
    EXPECT_EQ(r[0], b == 0 ? 0xAA : 0x55);
    EXPECT_EQ(r[31], b == 0 ? 0xAA : 0x55);
  }
  EXPECT_EQ(mk::mlk_ct_memcmp(x, x, 32), 0);
  memcpy(r, x, 32);
  // Only the last byte differs, so the comparison must cover the full length to notice it.
  r[31] ^= 1;
  EXPECT_EQ(mk::mlk_ct_memcmp(x, r, 32), 0xFF);
}

// The transpose flag swaps the index bytes; the AVX2 path gives the same entries in its order.
TEST(MlKemMatrix, TransposeAndBackends) {
  lc_test::Rng rng(3);
  const Bytes rho = rng.bytes(32);
  for (int k = 2; k <= 4; k++) {
    std::vector<mlk_poly> a(k * k), at(k * k);
    {
      // The reference matrices are made in the portable order. The scope ends before the loop over
      // the paths, so this setting does not overlap the ones made there.
      mlkem_test::UsePath portable(Path::portable);
      mk::gen_matrix(k, a.data(), rho.data(), false);
      mk::gen_matrix(k, at.data(), rho.data(), true);
    }
    for (int i = 0; i < k; i++)
      for (int j = 0; j < k; j++)
        ASSERT_EQ(0, memcmp(&a[i * k + j], &at[j * k + i], sizeof(mlk_poly))) << k << " " << i << " " << j;
    for (Path path : paths()) {
      mlkem_test::UsePath use(path);
      std::vector<mlk_poly> b(k * k);
      mk::gen_matrix(k, b.data(), rho.data(), false);
      for (int e = 0; e < k * k; e++) {
        // The rejection sampler's output must be the same on each path apart from position, so the
        // portable entry is rearranged before the exact comparison.
        const mlk_poly want = mlkem_test::in_order(a[e], path);
        ASSERT_EQ(0, memcmp(&want, &b[e], sizeof(mlk_poly)))
            << mlkem_test::path_name_of(path) << " entry " << e;
      }
    }
  }
}

// ---- known answers ----------------------------------------------------------------------------------

class MlKemVectors : public ::testing::TestWithParam<std::tuple<Path, int>> {
 protected:
  mlkem_test::UsePath use_{std::get<0>(GetParam())};
  int set() const { return std::get<1>(GetParam()); }
  int k() const { return k_of(set()); }
  // Builds names such as mlkem_768_encaps_test.json. Callers treat a null document as missing data
  // and skip.
  nlohmann::json load(const std::string &kind) {
    return cipher_test::wycheproof("mlkem_" + std::to_string(set()) + kind + ".json");
  }
};

TEST_P(MlKemVectors, KeyGenerationFromSeed) {
  const auto doc = load("_keygen_seed_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  int n = 0;
  for (const auto &g : doc["testGroups"])
    for (const auto &t : g["tests"]) {
      const Bytes seed = from_hex(t["seed"].get<std::string>());
      ASSERT_EQ(seed.size(), 64u);
      Bytes ek(mk::ek_bytes(k())), dk(mk::dk_bytes(k()));
      mk::keypair_derand(k(), ek.data(), dk.data(), seed.data());
      ASSERT_EQ(to_hex(ek), t["ek"].get<std::string>()) << t["tcId"];
      ASSERT_EQ(to_hex(dk), t["dk"].get<std::string>()) << t["tcId"];
      n++;
    }
  // Without this count a document with no test cases would pass unnoticed.
  EXPECT_GT(n, 0);
}

TEST_P(MlKemVectors, EncapsulationAndModulusCheck) {
  const auto doc = load("_encaps_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  for (const auto &g : doc["testGroups"])
    for (const auto &t : g["tests"]) {
      const Bytes ek = from_hex(t["ek"].get<std::string>());
      const Bytes m = from_hex(t["m"].get<std::string>());
      const bool valid = t["result"] == "valid";
      if (ek.size() != mk::ek_bytes(k()) || m.size() != 32) {
        // Wrong-length keys never reach the algorithm: callers check lengths against the set.
        EXPECT_FALSE(valid) << t["tcId"];
        continue;
      }
      // The filler makes any write visible: a refused key must leave both outputs at 0xEE.
      Bytes ct(mk::ct_bytes(k()), 0xEE), ss(32, 0xEE);
      const int r = mk::enc_derand(k(), ct.data(), ss.data(), ek.data(), m.data());
      if (valid) {
        ASSERT_EQ(r, 0) << t["tcId"];
        EXPECT_EQ(to_hex(ct), t["c"].get<std::string>()) << t["tcId"];
        EXPECT_EQ(to_hex(ss), t["K"].get<std::string>()) << t["tcId"];
      } else {
        ASSERT_EQ(r, -1) << t["tcId"];
        EXPECT_EQ(ct, Bytes(ct.size(), 0xEE)) << "ciphertext written for a refused key";
        EXPECT_EQ(ss, Bytes(32, 0xEE)) << "secret written for a refused key";
      }
    }
}

// Seed -> key pair -> decapsulation of the given ciphertext; rejection keys included.
TEST_P(MlKemVectors, DecapsulationFromSeed) {
  const auto doc = load("_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  for (const auto &g : doc["testGroups"])
    for (const auto &t : g["tests"]) {
      const Bytes seed = from_hex(t["seed"].get<std::string>());
      const Bytes c = from_hex(t["c"].get<std::string>());
      const bool valid = t["result"] == "valid";
      if (seed.size() != 64 || c.size() != mk::ct_bytes(k())) {
        EXPECT_FALSE(valid) << t["tcId"];
        continue;
      }
      Bytes ek(mk::ek_bytes(k())), dk(mk::dk_bytes(k()));
      mk::keypair_derand(k(), ek.data(), dk.data(), seed.data());
      if (t.contains("ek")) {
        EXPECT_EQ(to_hex(ek), t["ek"].get<std::string>());
      }
      uint8_t ss[32];
      size_t len = sizeof(ss);
      ASSERT_EQ(mk::decapsulate(k(), ss, &len, c.data(), dk.data()), 0) << t["tcId"];
      // A ciphertext of the right length is never refused here. If it was altered, decapsulation
      // still returns 0 and the vector's K is the rejection secret.
      EXPECT_TRUE(valid) << t["tcId"];
      EXPECT_EQ(to_hex(ss, 32), t["K"].get<std::string>()) << t["tcId"];
    }
}

TEST_P(MlKemVectors, DecapsulationKeyChecks) {
  const auto doc = load("_semi_expanded_decaps_test");
  if (doc.is_null()) GTEST_SKIP() << "shared test data missing";
  for (const auto &g : doc["testGroups"])
    for (const auto &t : g["tests"]) {
      const Bytes dk = from_hex(t["dk"].get<std::string>());
      const Bytes c = from_hex(t["c"].get<std::string>());
      const bool valid = t["result"] == "valid";
      if (dk.size() != mk::dk_bytes(k()) || c.size() != mk::ct_bytes(k())) {
        EXPECT_FALSE(valid) << t["tcId"];
        continue;
      }
      uint8_t ss[32];
      // Filled with 0xEE so that a refusal can be seen to write nothing: 32 untouched bytes print
      // as 64 letters e.
      memset(ss, 0xEE, sizeof(ss));
      size_t len = sizeof(ss);
      const int r = mk::decapsulate(k(), ss, &len, c.data(), dk.data());
      if (valid) {
        ASSERT_EQ(r, 0) << t["tcId"];
        EXPECT_EQ(to_hex(ss, 32), t["K"].get<std::string>()) << t["tcId"];
      } else {
        EXPECT_EQ(r, -1) << t["tcId"];
        EXPECT_EQ(to_hex(ss, 32), std::string(64, 'e')) << t["tcId"];
        EXPECT_EQ(len, 32u);
      }
    }
}

// Round trips with tampering: a flipped ciphertext bit yields J(z || ct); a key byte outside the
// canonical range is refused.
TEST_P(MlKemVectors, ImplicitRejectionAndKeyLayout) {
  lc_test::Rng rng(static_cast<uint64_t>(set()));
  // One packed vector: k polynomials of 256 * 12 / 8 = 384 bytes each, so 1152 for k = 3.
  const size_t pv = 384 * static_cast<size_t>(k());
  for (int round = 0; round < 3; round++) {
    const Bytes seed = rng.bytes(64), m = rng.bytes(32);
    Bytes ek(mk::ek_bytes(k())), dk(mk::dk_bytes(k())), ct(mk::ct_bytes(k()));
    mk::keypair_derand(k(), ek.data(), dk.data(), seed.data());
    // The secret key holds the secret vector, the public key (a second vector plus a 32-byte
    // seed), the hash of the public key, and last the second half of the generation seed. For k =
    // 3 the public key is at bytes 1152 to 2335.
    EXPECT_EQ(Bytes(dk.begin() + pv, dk.begin() + 2 * pv + 32), ek);
    EXPECT_EQ(Bytes(dk.end() - 32, dk.end()), Bytes(seed.begin() + 32, seed.end()));
    uint8_t ss_e[32], ss_d[32];
    ASSERT_EQ(mk::enc_derand(k(), ct.data(), ss_e, ek.data(), m.data()), 0);
    size_t len = 64;
    ASSERT_EQ(mk::decapsulate(k(), ss_d, &len, ct.data(), dk.data()), 0);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(to_hex(ss_d, 32), to_hex(ss_e, 32));

    Bytes bad = ct;
    bad[rng.below(bad.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
    // The flipped bit is not reported: the call still returns 0, and only the secret differs.
    ASSERT_EQ(mk::decapsulate(k(), ss_d, &len, bad.data(), dk.data()), 0);
    Bytes zc(dk.end() - 32, dk.end());
    zc.insert(zc.end(), bad.begin(), bad.end());
    // The expected secret is hashed by the separate oracle from the secret key's last 32 bytes
    // followed by the altered ciphertext.
    EXPECT_EQ(to_hex(ss_d, 32), to_hex(lc_oracle::hash("shake256", zc, 32)));

    Bytes big = ek;
    big[0] = 0xFF;
    big[1] |= 0x0F;  // first coefficient 4095
    EXPECT_EQ(mk::enc_derand(k(), ct.data(), ss_e, big.data(), m.data()), -1);
    Bytes any_rho = ek;
    any_rho[ek.size() - 1] ^= 0xFF;  // the matrix seed is not examined
    EXPECT_EQ(mk::enc_derand(k(), ct.data(), ss_e, any_rho.data(), m.data()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(SetsAndBackends, MlKemVectors,
                         ::testing::Combine(::testing::ValuesIn(paths()), ::testing::Values(512, 768, 1024)),
                         [](const auto &suite_param) {
                           return mlkem_test::path_name_of(std::get<0>(suite_param.param)) + "_" +
                                  std::to_string(std::get<1>(suite_param.param));
                         });

// ---- exported operations ------------------------------------------------------------------------------

TEST(MlKemApi, BufferRules) {
  Bytes pk(5000), sk(5000);
  // One byte less than the 1184 needed. The refused call must leave both the length and the
  // buffers untouched.
  size_t pk_len = 1183, sk_len = 5000;
  EXPECT_EQ(ml_kem_768_keygen(pk.data(), &pk_len, sk.data(), &sk_len), 0);
  EXPECT_EQ(pk_len, 1183u);
  EXPECT_EQ(pk, Bytes(5000, 0));
  pk_len = 5000;
  ASSERT_EQ(ml_kem_768_keygen(pk.data(), &pk_len, sk.data(), &sk_len), 1);
  EXPECT_EQ(pk_len, 1184u);
  EXPECT_EQ(sk_len, 2400u);

  Bytes pk4(1568), sk4(3168), ct(1568);
  size_t l1 = pk4.size(), l2 = sk4.size();
  ASSERT_EQ(ml_kem_1024_keygen(pk4.data(), &l1, sk4.data(), &l2), 1);
  uint8_t ss[64], ss2[32];
  size_t ct_len = ct.size(), ss_len = 31;
  EXPECT_EQ(ml_kem_1024_encaps(ct.data(), &ct_len, ss, &ss_len, pk4.data()), 0);
  // Only ss_len is restored, so the refused call must have left ct_len large enough for this one.
  ss_len = 64;
  ASSERT_EQ(ml_kem_1024_encaps(ct.data(), &ct_len, ss, &ss_len, pk4.data()), 1);
  EXPECT_EQ(ct_len, 1568u);
  EXPECT_EQ(ss_len, 32u);
  size_t d_len = 31;
  // In this form 1 means the output buffer was refused and d_len is left alone, whereas
  // ml_kem_1024_decaps below returns 1 for success.
  EXPECT_EQ(ml_kem_1024_decapsulate_no_self_test(ss2, &d_len, ct.data(), sk4.data()), 1);
  EXPECT_EQ(d_len, 31u);
  EXPECT_EQ(ml_kem_1024_decapsulate_no_self_test(nullptr, &d_len, ct.data(), sk4.data()), 1);
  d_len = 32;
  ASSERT_EQ(ml_kem_1024_decaps(ss2, &d_len, ct.data(), sk4.data()), 1);
  EXPECT_EQ(to_hex(ss2, 32), to_hex(ss, 32));
  // The secret vector takes 4 * 384 = 1536 bytes and the public key 1568, so this changes the
  // sixth byte of the hash that follows them. The inner form answers -1 and the exported one 0.
  sk4[1536 + 1568 + 5] ^= 1;  // stored hash
  EXPECT_EQ(ml_kem_1024_decapsulate_no_self_test(ss2, &d_len, ct.data(), sk4.data()), -1);
  EXPECT_EQ(ml_kem_1024_decaps(ss2, &d_len, ct.data(), sk4.data()), 0);

  // Deterministic forms: same seed, same keys; two random key pairs differ.
  const Bytes seed(64, 0x42);
  Bytes a(800), b(800), sa(1632), sb(1632);
  size_t la = 800, lb = 800, lsa = 1632, lsb = 1632;
  ASSERT_EQ(ml_kem_512_keygen_deterministic(a.data(), &la, sa.data(), &lsa, seed.data()), 1);
  ASSERT_EQ(ml_kem_512_keygen_deterministic(b.data(), &lb, sb.data(), &lsb, seed.data()), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sa, sb);
  ASSERT_EQ(ml_kem_512_keygen(b.data(), &lb, sb.data(), &lsb), 1);
  EXPECT_NE(a, b);
  Bytes c1(768), c2(768);
  uint8_t k1[32], k2[32];
  size_t lc1 = 768, lk1 = 32;
  const Bytes eseed(32, 7);
  ASSERT_EQ(ml_kem_512_encaps_deterministic(c1.data(), &lc1, k1, &lk1, a.data(), eseed.data()), 1);
  // The exported deterministic call must give the same bytes as the inner routine it is compared
  // with here, given the same key and seed.
  mlkem512_enc_derand(c2.data(), k2, a.data(), eseed.data());
  EXPECT_EQ(c1, c2);
  EXPECT_EQ(to_hex(k1, 32), to_hex(k2, 32));
}

}  // namespace
