// The ML-KEM AVX2 routines, called directly, against the portable code: bit for bit where the
// results must agree (forward transform, reduction, Montgomery form, 12-bit conversions, sampler,
// compression, noise), congruent within their stated bounds where they are reduced less (inverse
// transform, multiplication cache, inner product); the constant table; and the assembly sampler
// against its twin. Skipped where the processor lacks the instructions.

#include <gtest/gtest.h>
#include <klt_lc/sha3.h>
#include <string.h>

#include <vector>

#include "fipsmodule/ml_kem/mlkem/native/x86_64/src/arith_native_x86_64.h"
#include "internal.h"
#include "mlkem_test_util.h"
#include "test_util.h"

namespace {

namespace mk = klt_lc::mlkem;
using lc_test::Bytes;
using mk::mlk_poly;
using mk::mlk_poly_mulcache;
using mlkem_test::in_order;
using mlkem_test::Path;
using mlkem_test::to_standard;

int canon(int x) { return ((x % 3329) + 3329) % 3329; }

class MlKemAvx2 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mlkem_test::avx2_available()) GTEST_SKIP() << "no AVX2";
  }
  lc_test::Rng rng_{17};

  mlk_poly random_poly(int lo, int hi) {
    mlk_poly p;
    for (auto &c : p.coeffs) c = static_cast<int16_t>(lo + static_cast<int>(rng_.below(hi - lo + 1)));
    return p;
  }
};

bool sampler_available() {
  return mlkem_test::avx2_available() && CRYPTO_is_BMI2_capable(OPENSSL_ia32cap_P) &&
         CRYPTO_cap_bit(OPENSSL_ia32cap_P, 1, 23);
}

TEST_F(MlKemAvx2, ConstantTable) {
  struct {
    int at, value;
  } scalars[] = {{0, 3329},   {16, -3327}, {32, 20159}, {48, -10079}, {64, 1441},
                 {80, 20553}, {96, 1353},  {112, 4095}, {168, 0},     {624, 0}};
  for (const auto &s : scalars) EXPECT_EQ(mk::mlkem_qdata[s.at], s.value) << s.at;
  for (int i = 0; i < 16; i++) EXPECT_EQ(mk::mlkem_qdata[i], 3329);
  EXPECT_EQ(mk::mlkem_qdata[164], mk::mlk_zetas[1]);
  EXPECT_EQ(static_cast<int16_t>(mk::mlkem_qdata[164] * -3327), mk::mlkem_qdata[160]);
  // Level 3 of half 1: zeta_6 in the low eight lanes, zeta_7 in the high eight.
  EXPECT_EQ(mk::mlkem_qdata[400 + 48], mk::mlk_zetas[6]);
  EXPECT_EQ(mk::mlkem_qdata[400 + 48 + 15], mk::mlk_zetas[7]);
  // Every companion is its twiddle times q^-1 mod 2^16.
  for (int h = 0; h < 2; h++)
    for (int pair = 0; pair < 7; pair++)
      for (int l = 0; l < 16; l++) {
        const int at = 176 + 224 * h + 32 * pair;
        ASSERT_EQ(static_cast<int16_t>(mk::mlkem_qdata[at + 16 + l] * -3327), mk::mlkem_qdata[at + l]);
      }
  for (int i = 0; i < 64; i++)
    ASSERT_EQ(static_cast<int16_t>(mk::mlkem_qdata[640 + i] * -3327), mk::mlkem_qdata[704 + i]) << i;
  const uint8_t *shuffle = reinterpret_cast<const uint8_t *>(mk::mlkem_qdata + 128);
  EXPECT_EQ(shuffle[0], 14);
  EXPECT_EQ(shuffle[1], 15);
  EXPECT_EQ(shuffle[15], 1);
  EXPECT_EQ(shuffle[16], 14);
  const uint32_t *perm = reinterpret_cast<const uint32_t *>(mk::mlkem_qdata + 144);
  for (int i = 0; i < 8; i++) EXPECT_EQ(perm[i], 7u - i);
}

TEST_F(MlKemAvx2, OrderConversions) {
  mlk_poly p;
  for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(i);
  mk::mlkem_nttunpack_avx2(&p);
  for (int pos = 0; pos < 256; pos++) ASSERT_EQ(p.coeffs[pos], mlkem_test::avx2_source(pos)) << pos;

  for (int round = 0; round < 20; round++) {
    Bytes bytes = round == 0 ? Bytes(384, 0xFF) : rng_.bytes(384);
    mlk_poly std_order, got;
    mk::poly_frombytes(&std_order, bytes.data());
    mk::mlkem_nttfrombytes_avx2(&got, bytes.data(), mk::mlkem_qdata);
    const mlk_poly want = in_order(std_order, Path::avx2);
    ASSERT_EQ(0, memcmp(&got, &want, sizeof(got))) << round;
    if (round == 0) {
      for (auto c : got.coeffs) ASSERT_EQ(c, 4095);
    }
    // Exactly 384 bytes written: the buffer is the size and its neighbours stay.
    std::vector<uint8_t> out(384 + 64, 0xA5);
    mk::mlkem_ntttobytes_avx2(out.data() + 32, &got, mk::mlkem_qdata);
    ASSERT_EQ(Bytes(out.begin() + 32, out.begin() + 416), bytes) << round;
    ASSERT_EQ(out[31], 0xA5);
    ASSERT_EQ(out[416], 0xA5);
  }
}

// Same butterflies, twiddles and products as the portable transform: equal values, AVX2 order.
TEST_F(MlKemAvx2, ForwardTransformIsThePortableOneReordered) {
  for (int round = 0; round < 40; round++) {
    mlk_poly p = round == 0   ? random_poly(3328, 3328)
                 : round == 1 ? random_poly(-3328, -3328)
                              : random_poly(-3328, 3328);
    if (round == 2)
      for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(i % 2 ? 3328 : -3328);
    mlk_poly want = p;
    mk::poly_ntt_portable(&want);
    mk::mlkem_ntt_avx2(&p, mk::mlkem_qdata);
    const mlk_poly reordered = in_order(want, Path::avx2);
    ASSERT_EQ(0, memcmp(&p, &reordered, sizeof(p))) << round;
    for (auto c : p.coeffs) ASSERT_LE(std::abs(c), 16184) << round;
  }
}

TEST_F(MlKemAvx2, InverseTransformCongruentAndBounded) {
  for (int round = 0; round < 40; round++) {
    const mlk_poly std_order = round == 0   ? random_poly(-32768, -32768)
                               : round == 1 ? random_poly(32767, 32767)
                                            : random_poly(-32768, 32767);
    mlk_poly want = std_order, got = in_order(std_order, Path::avx2);
    mk::poly_invntt_tomont_portable(&want);
    mk::mlkem_invntt_avx2(&got, mk::mlkem_qdata);
    for (int i = 0; i < 256; i++) {
      ASSERT_EQ(canon(got.coeffs[i]), canon(want.coeffs[i])) << round << " " << i;
      ASSERT_LE(std::abs(got.coeffs[i]), 14935) << round << " " << i;
    }
  }
  // The round trip through both transforms is the input times 2^16.
  mlk_poly p = random_poly(-3328, 3328), q = p;
  mk::mlkem_ntt_avx2(&q, mk::mlkem_qdata);
  mk::mlkem_invntt_avx2(&q, mk::mlkem_qdata);
  for (int i = 0; i < 256; i++) ASSERT_EQ(canon(q.coeffs[i]), canon(p.coeffs[i] * 2285)) << i;
}

// Cache entry 16t + j belongs to pair 64h + 4j + c (t = 4h + c); odd pairs keep the even partner's
// twiddle, so they are the portable entry negated.
TEST_F(MlKemAvx2, MulcacheAndInnerProduct) {
  for (int round = 0; round < 20; round++) {
    const mlk_poly b = random_poly(-32768, 32767);
    mlk_poly_mulcache want, got;
    mk::poly_mulcache_compute_portable(&want, &b);
    const mlk_poly b_avx2 = in_order(b, Path::avx2);
    mk::mlkem_poly_mulcache_compute_avx2(&got, &b_avx2, mk::mlkem_qdata);
    for (int t = 0; t < 8; t++)
      for (int j = 0; j < 16; j++) {
        const int pair = 64 * (t / 4) + 4 * j + t % 4;
        const int sign = pair % 2 == 0 ? 1 : -1;
        ASSERT_EQ(canon(got.coeffs[16 * t + j]), canon(sign * want.coeffs[pair])) << t << " " << j;
        ASSERT_LE(std::abs(got.coeffs[16 * t + j]), 2494);
      }
  }
  for (int k = 2; k <= 4; k++)
    for (int round = 0; round < 10; round++) {
      const bool extreme = round == 0;
      std::vector<mlk_poly> a(k), b(k), a2(k), b2(k);
      std::vector<mlk_poly_mulcache> c(k), c2(k);
      for (int v = 0; v < k; v++) {
        a[v] = extreme ? random_poly(4095, 4095) : random_poly(0, 4095);
        b[v] = extreme ? random_poly(-32768, -32768) : random_poly(-32768, 32767);
        mk::poly_mulcache_compute_portable(&c[v], &b[v]);
        a2[v] = in_order(a[v], Path::avx2);
        b2[v] = in_order(b[v], Path::avx2);
        mk::mlkem_poly_mulcache_compute_avx2(&c2[v], &b2[v], mk::mlkem_qdata);
      }
      mlk_poly want, got;
      mk::polyvec_basemul_acc_cached_portable(&want, a.data(), b.data(), c.data(), k);
      memset(&got, 0x7F, sizeof(got));  // the previous content is ignored
      auto *fn = k == 2   ? mk::mlkem_polyvec_basemul_acc_montgomery_cached_asm_k2
                 : k == 3 ? mk::mlkem_polyvec_basemul_acc_montgomery_cached_asm_k3
                          : mk::mlkem_polyvec_basemul_acc_montgomery_cached_asm_k4;
      fn(&got, a2.data(), b2.data(), c2.data(), mk::mlkem_qdata);
      const mlk_poly back = to_standard(got);
      for (int i = 0; i < 256; i++) {
        ASSERT_EQ(canon(back.coeffs[i]), canon(want.coeffs[i]))
            << "k " << k << " round " << round << " " << i;
        ASSERT_LE(std::abs(back.coeffs[i]), 7424 * k);
      }
    }
}

// Over every 16-bit value: the canonical representative, and the portable Montgomery form.
TEST_F(MlKemAvx2, ReduceAndTomontOverAllValues) {
  for (int base = -32768; base < 32768; base += 256) {
    mlk_poly p;
    for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>(base + i);
    mlk_poly r = p, rw = p, m = p, mw = p;
    mk::mlkem_reduce_avx2(&r, mk::mlkem_qdata);
    mk::poly_reduce_portable(&rw);
    mk::mlkem_tomont_avx2(&m, mk::mlkem_qdata);
    mk::poly_tomont_portable(&mw);
    ASSERT_EQ(0, memcmp(&r, &rw, sizeof(r))) << base;
    ASSERT_EQ(0, memcmp(&m, &mw, sizeof(m))) << base;
    for (auto c : m.coeffs) ASSERT_LE(std::abs(c), 2321);
  }
  mlk_poly e{};
  e.coeffs[0] = -29961;  // -9 q, where the Barrett step alone leaves q
  e.coeffs[1] = -1;
  mk::mlkem_reduce_avx2(&e, mk::mlkem_qdata);
  EXPECT_EQ(e.coeffs[0], 0);
  EXPECT_EQ(e.coeffs[1], 3328);
}

// Every canonical value at every position, then random bytes back, into exactly sized buffers.
TEST_F(MlKemAvx2, CompressionMatchesPortable) {
  for (int x = 0; x < 3329; x += 1) {
    mlk_poly q;
    for (int i = 0; i < 256; i++) q.coeffs[i] = static_cast<int16_t>((x + 13 * i) % 3329);
    std::vector<uint8_t> a10(320), w10(320), a11(352), w11(352);
    mk::mlkem_poly_compress_d10_avx2(a10.data(), &q);
    mk::poly_compress_d10_portable(w10.data(), &q);
    mk::mlkem_poly_compress_d11_avx2(a11.data(), &q);
    mk::poly_compress_d11_portable(w11.data(), &q);
    ASSERT_EQ(a10, w10) << x;
    ASSERT_EQ(a11, w11) << x;
  }
  for (int round = 0; round < 50; round++) {
    const Bytes b10 = round == 0 ? Bytes(320, 0xFF) : rng_.bytes(320);
    const Bytes b11 = round == 0 ? Bytes(352, 0xFF) : rng_.bytes(352);
    std::vector<uint8_t> in10(b10), in11(b11);  // heap blocks of the exact size
    mlk_poly g, w;
    mk::mlkem_poly_decompress_d10_avx2(&g, in10.data());
    mk::poly_decompress_d10_portable(&w, in10.data());
    ASSERT_EQ(0, memcmp(&g, &w, sizeof(g))) << round;
    mk::mlkem_poly_decompress_d11_avx2(&g, in11.data());
    mk::poly_decompress_d11_portable(&w, in11.data());
    ASSERT_EQ(0, memcmp(&g, &w, sizeof(g))) << round;
  }
}

TEST_F(MlKemAvx2, NoiseMatchesPortable) {
  for (int round = 0; round < 30; round++) {
    const Bytes buf = round == 0 ? Bytes(128, 0xFF) : rng_.bytes(128);
    mlk_poly a, b;
    mk::mlkem_poly_cbd2_avx2(&a, buf.data());
    mk::poly_cbd2_portable(&b, buf.data());
    ASSERT_EQ(0, memcmp(&a, &b, sizeof(a))) << round;
  }
}

// The interleaved four-way sponge against the core's one-lane SHAKE.
TEST_F(MlKemAvx2, FourWaySpongeMatchesShake) {
  for (size_t rate : {size_t{SHAKE128_BLOCKSIZE}, size_t{SHAKE256_BLOCKSIZE}}) {
    const size_t len = rate == SHAKE128_BLOCKSIZE ? 34 : 33;
    Bytes in[4];
    for (auto &b : in) b = rng_.bytes(len);
    alignas(32) uint64_t A[100];
    const uint8_t *const ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    mk::mlkem_shake_x4_absorb_once_avx2(A, ins, len, rate, SHAKE_PAD_CHAR);
    std::vector<uint8_t> out[4];
    for (auto &o : out) o.resize(4 * rate);
    uint8_t *const outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    mk::mlkem_shake_x4_squeezeblocks_avx2(A, outs, 3, rate);
    uint8_t *const next[4] = {outs[0] + 3 * rate, outs[1] + 3 * rate, outs[2] + 3 * rate, outs[3] + 3 * rate};
    mk::mlkem_shake_x4_squeezeblocks_avx2(A, next, 1, rate);
    for (int s = 0; s < 4; s++) {
      SHA3_STATE ctx;
      SHAKE_Init(&ctx, rate);
      FIPS202_Update(&ctx, in[s].data(), len);
      std::vector<uint8_t> want(4 * rate);
      SHAKE_Final(want.data(), &ctx, want.size());
      ASSERT_EQ(out[s], want) << rate << " " << s;
    }
  }
}

// The assembly sampler, its C++ twin and the portable loop on the same streams.
TEST_F(MlKemAvx2, SamplerMatchesTwinAndPortable) {
  if (!sampler_available()) GTEST_SKIP() << "no BMI2 or POPCNT";
  struct Stream {
    Bytes bytes;
    unsigned len, want;  // want: expected count, or ~0u when only agreement is checked
  };
  std::vector<Stream> streams = {
      {Bytes(508, 0xFF), 504, 0},    // every candidate rejected, nothing written
      {Bytes(388, 0x00), 384, 256},  // all accepted: 256 after 32 groups
      {Bytes(376, 0x00), 372, 248},  // 31 groups only
      {Bytes(508, 0x00), 504, 256},  // more input than needed: never a 257th
      {Bytes(16, 0x00), 12, 8},      // a single group
  };
  // The 256th acceptance inside a group: four early rejections leave 252 after 384 bytes, and the
  // next group's fifth candidate is the last one taken.
  {
    Bytes b(508, 0x00);
    memset(b.data(), 0xFF, 6);
    for (int i = 0; i < 8; i++) b[384 + i] = static_cast<uint8_t>(i + 1);  // distinct values to check
    streams.push_back({b, 504, 256});
  }
  for (int round = 0; round < 40; round++) {
    Bytes b = rng_.bytes(508);
    if (round % 4 == 1) memset(b.data() + rng_.below(300), 0xFF, 150);
    streams.push_back({b, 12 * (1 + static_cast<unsigned>(rng_.below(42))), ~0u});
  }
  for (size_t s = 0; s < streams.size(); s++) {
    const Stream &st = streams[s];
    std::vector<uint8_t> buf(st.bytes);  // exactly len + 4 readable bytes
    buf.resize(st.len + 4);
    int16_t asm_out[257], twin_out[257], port_out[257];
    for (auto *o : {asm_out, twin_out, port_out})
      for (int i = 0; i < 257; i++) o[i] = -1;
    const unsigned na =
        mlkem_rej_uniform_asm(asm_out, buf.data(), st.len, &mk::mlkem_rej_uniform_table[0][0]);
    const unsigned nt =
        mk::mlkem_rej_uniform_avx2(twin_out, buf.data(), st.len, &mk::mlkem_rej_uniform_table[0][0]);
    const unsigned np = mk::mlk_rej_uniform_portable(port_out, 0, buf.data(), st.len);
    ASSERT_EQ(na, np) << s;
    ASSERT_EQ(nt, np) << s;
    if (st.want != ~0u) {
      ASSERT_EQ(na, st.want) << s;
    }
    ASSERT_EQ(0, memcmp(asm_out, port_out, sizeof(asm_out))) << s;  // including the untouched tail
    ASSERT_EQ(0, memcmp(twin_out, port_out, sizeof(twin_out))) << s;
  }
}

TEST_F(MlKemAvx2, ShuffleTable) {
  EXPECT_EQ(Bytes(mk::mlkem_rej_uniform_table[0], mk::mlkem_rej_uniform_table[0] + 16), Bytes(16, 0xFF));
  EXPECT_EQ(mk::mlkem_rej_uniform_table[1][0], 0);
  EXPECT_EQ(mk::mlkem_rej_uniform_table[1][1], 1);
  EXPECT_EQ(mk::mlkem_rej_uniform_table[1][2], 0xFF);
  EXPECT_EQ(mk::mlkem_rej_uniform_table[128][0], 14);
  EXPECT_EQ(mk::mlkem_rej_uniform_table[128][1], 15);
  EXPECT_EQ(mk::mlkem_rej_uniform_table[128][2], 0xFF);
  for (int i = 0; i < 16; i++) EXPECT_EQ(mk::mlkem_rej_uniform_table[255][i], i);
}

// The bit is read at every call: switching it between two transforms switches the order.
TEST(MlKemSelect, TheAvx2BitDecidesEachCall) {
  if (!mlkem_test::avx2_available()) GTEST_SKIP() << "no AVX2";
  mlk_poly p{}, q{};
  p.coeffs[1] = q.coeffs[1] = 1;  // X: its transform has 1 in every pair's second member
  mk::mlkem_poly_ntt(&p);
  {
    mlkem_test::UsePath portable(Path::portable);
    EXPECT_FALSE(mk::mlkem_avx2_selected());
    mk::mlkem_poly_ntt(&q);
  }
  EXPECT_TRUE(mk::mlkem_avx2_selected());
  mk::mlkem_poly_reduce(&p);
  mk::mlkem_poly_reduce(&q);
  const mlk_poly q_avx2 = in_order(q, Path::avx2);
  EXPECT_EQ(0, memcmp(&p, &q_avx2, sizeof(p)));
  EXPECT_NE(0, memcmp(&p, &q, sizeof(p)));
}

}  // namespace
