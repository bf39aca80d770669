// The SHA-extension variants on processors without those instructions: the variants' own source
// is compiled here with each SHA instruction replaced by a scalar model of its documented
// semantics, so the message schedule and lane handling are checked against the portable code.

#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstring>

#include "fipsmodule/sha/internal.h"
#include "test_util.h"

namespace sha_ni_model {

// Gives the model plain access to the four 32-bit words of a vector register, with w[0] as the
// lowest.
struct Lanes {
  uint32_t w[4];  // w[3] is bits 127:96
};
// Copying with memcpy moves the bits unchanged and needs neither an aligned Lanes nor a pointer
// cast between unrelated types.
inline Lanes get(__m128i v) {
  Lanes l;
  memcpy(l.w, &v, 16);
  return l;
}
inline __m128i put(const Lanes &l) {
  __m128i v;
  memcpy(&v, l.w, 16);
  return v;
}
// For both rotations n must lie between 1 and 31, because n = 0 would shift a 32-bit value by 32,
// which is undefined. The counts used here run from 1 to 30.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Runs four SHA-1 rounds on a state held with A in the top lane and D in the lowest. func, from 0
// to 3, picks both the round function and the constant for the whole group.
inline __m128i sha1rnds4(__m128i abcd, __m128i msg, int func) {
  const Lanes s = get(abcd), m = get(msg);
  uint32_t a = s.w[3], b = s.w[2], c = s.w[1], d = s.w[0], e = 0;
  static const uint32_t kK[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};
  for (int i = 0; i < 4; i++) {
    uint32_t f;
    switch (func) {
      case 0:
        f = (b & c) ^ (~b & d);
        break;
      case 2:
        f = (b & c) ^ (b & d) ^ (c & d);
        break;
      // Groups 1 and 3 share the parity function and differ only in their constant.
      default:
        f = b ^ c ^ d;
        break;
    }
    // The first round's E is already folded into the message word.
    const uint32_t t = f + rol(a, 5) + m.w[3 - i] + (i == 0 ? 0 : e) + kK[func];
    // The shift goes from the oldest variable to the newest, so each value is read before it is
    // overwritten. From the second round on, E comes from here instead of from the message word.
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  // The final E is not returned. After four rounds it equals the starting A rotated left by 30,
  // which sha1nexte can work out from the earlier state.
  return put(Lanes{{d, c, b, a}});
}

// Takes A from the state four rounds back, rotates it into the current E and adds it to the top
// lane of y, the word that sha1rnds4 uses in its first round.
inline __m128i sha1nexte(__m128i x, __m128i y) {
  Lanes r = get(y);
  r.w[3] += rol(get(x).w[3], 30);
  return put(r);
}

// Starts the schedule W[t] = rol(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16], 1) by combining the two
// oldest terms. For W16 that is W0 ^ W2, placed in the top lane. The W[t-8] term has to be mixed
// in before sha1msg2.
inline __m128i sha1msg1(__m128i x, __m128i y) {
  const Lanes a = get(x), b = get(y);
  // W0..W3 from x (W0 highest), W4, W5 from the top of y.
  const uint32_t w0 = a.w[3], w1 = a.w[2], w2 = a.w[1], w3 = a.w[0], w4 = b.w[3], w5 = b.w[2];
  return put(Lanes{{w5 ^ w3, w4 ^ w2, w3 ^ w1, w2 ^ w0}});
}

// Adds the W[t-3] term and the rotation. W19 depends on W16, which is produced by this same call,
// so W16 has to be computed first.
inline __m128i sha1msg2(__m128i x, __m128i y) {
  const Lanes a = get(x), b = get(y);
  const uint32_t w13 = b.w[2], w14 = b.w[1], w15 = b.w[0];
  const uint32_t w16 = rol(a.w[3] ^ w13, 1), w17 = rol(a.w[2] ^ w14, 1), w18 = rol(a.w[1] ^ w15, 1);
  const uint32_t w19 = rol(a.w[0] ^ w16, 1);
  return put(Lanes{{w19, w18, w17, w16}});
}

// These are the two small sigma functions of the SHA-256 schedule; their last term is a plain
// shift, not a rotation.
inline uint32_t s0(uint32_t x) { return ror(x, 7) ^ ror(x, 18) ^ (x >> 3); }
inline uint32_t s1(uint32_t x) { return ror(x, 17) ^ ror(x, 19) ^ (x >> 10); }

// Runs two SHA-256 rounds on a state split over two registers. Only the low two lanes of wk are
// read, each holding a message word with its round constant already added.
inline __m128i sha256rnds2(__m128i cdgh, __m128i abef, __m128i wk) {
  const Lanes x = get(cdgh), y = get(abef), k = get(wk);
  uint32_t a = y.w[3], b = y.w[2], e = y.w[1], f = y.w[0];
  uint32_t c = x.w[3], d = x.w[2], g = x.w[1], h = x.w[0];
  for (int i = 0; i < 2; i++) {
    const uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k.w[i];
    const uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Only the new A, B, E and F are returned. After two rounds C, D, G and H are simply the old A,
  // B, E and F, so the previous abef serves as the next cdgh.
  return put(Lanes{{f, e, b, a}});
}

// Computes W[t-16] + s0(W[t-15]) for four words. Here the oldest word sits in the lowest lane, the
// reverse of SHA-1, and the top lane needs W4 from y.
inline __m128i sha256msg1(__m128i x, __m128i y) {
  const Lanes a = get(x), b = get(y);
  return put(Lanes{{a.w[0] + s0(a.w[1]), a.w[1] + s0(a.w[2]), a.w[2] + s0(a.w[3]), a.w[3] + s0(b.w[0])}});
}

// Finishes four schedule words by adding s1(W[t-2]); x must already include the W[t-7] term. W18
// and W19 build on W16 and W17 from this call, so the order matters.
inline __m128i sha256msg2(__m128i x, __m128i y) {
  const Lanes a = get(x), b = get(y);
  const uint32_t w14 = b.w[2], w15 = b.w[3];
  const uint32_t w16 = a.w[0] + s1(w14), w17 = a.w[1] + s1(w15);
  const uint32_t w18 = a.w[2] + s1(w16), w19 = a.w[3] + s1(w17);
  return put(Lanes{{w16, w17, w18, w19}});
}

}  // namespace sha_ni_model

// Compile the variants' source against the model, under names of their own.
#undef _mm_sha1rnds4_epu32
#undef _mm_sha1nexte_epu32
#undef _mm_sha1msg1_epu32
#undef _mm_sha1msg2_epu32
#undef _mm_sha256rnds2_epu32
#undef _mm_sha256msg1_epu32
#undef _mm_sha256msg2_epu32
// These replacements must follow the intrinsics header and precede the included source, so that
// only the latter is redirected to the model.
#define _mm_sha1rnds4_epu32(a, b, f) sha_ni_model::sha1rnds4(a, b, f)
#define _mm_sha1nexte_epu32 sha_ni_model::sha1nexte
#define _mm_sha1msg1_epu32 sha_ni_model::sha1msg1
#define _mm_sha1msg2_epu32 sha_ni_model::sha1msg2
#define _mm_sha256rnds2_epu32 sha_ni_model::sha256rnds2
#define _mm_sha256msg1_epu32 sha_ni_model::sha256msg1
#define _mm_sha256msg2_epu32 sha_ni_model::sha256msg2
#undef sha1_block_data_order_hw
#undef sha1_block_data_order_ssse3
#undef sha1_block_data_order_avx
#undef sha1_block_data_order_avx2
#undef sha256_block_data_order_hw
#undef sha256_block_data_order_ssse3
#undef sha256_block_data_order_avx
#undef sha512_block_data_order_avx
#undef sha512_block_data_order_avx2
// The included source defines these functions a second time, and the new names keep them from
// clashing with the library's own definitions at link time.
#define sha1_block_data_order_hw model_sha1_block_data_order_hw
#define sha1_block_data_order_ssse3 model_sha1_block_data_order_ssse3
#define sha1_block_data_order_avx model_sha1_block_data_order_avx
#define sha1_block_data_order_avx2 model_sha1_block_data_order_avx2
#define sha256_block_data_order_hw model_sha256_block_data_order_hw
#define sha256_block_data_order_ssse3 model_sha256_block_data_order_ssse3
#define sha256_block_data_order_avx model_sha256_block_data_order_avx
#define sha512_block_data_order_avx model_sha512_block_data_order_avx
#define sha512_block_data_order_avx2 model_sha512_block_data_order_avx2
// Only the SSSE3 parts of the hw variants execute for real; the model stands in for the rest.
#include "fipsmodule/sha/sha_x86.cpp"

namespace {

TEST(ShaHwModel, MatchesPortableCode) {
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  if (!CRYPTO_is_SSSE3_capable(raw)) GTEST_SKIP() << "the hw variants' shuffles need SSSE3";
  lc_test::Rng rng(17);
  for (int iter = 0; iter < 100; iter++) {
    // Runs of more than one block also check that the state carries over correctly from block to
    // block.
    const size_t blocks = 1 + rng.below(6);
    const lc_test::Bytes in = rng.bytes(64 * blocks);
    uint32_t a1[5], b1[5];
    // One random seed supplies both starting states: its first 20 bytes fill the five SHA-1 words
    // and all 32 fill the eight SHA-256 words.
    const lc_test::Bytes seed = rng.bytes(32);
    memcpy(a1, seed.data(), 20);
    // The block functions update the state in place, so each variant needs its own copy of the
    // same start.
    memcpy(b1, a1, 20);
    sha1_block_data_order_nohw(a1, in.data(), blocks);
    model_sha1_block_data_order_hw(b1, in.data(), blocks);
    ASSERT_EQ(0, memcmp(a1, b1, 20)) << "sha1, " << blocks << " blocks";
    uint32_t a2[8], b2[8];
    memcpy(a2, seed.data(), 32);
    memcpy(b2, a2, 32);
    sha256_block_data_order_nohw(a2, in.data(), blocks);
    model_sha256_block_data_order_hw(b2, in.data(), blocks);
    ASSERT_EQ(0, memcmp(a2, b2, 32)) << "sha256, " << blocks << " blocks";
  }
}

}  // namespace
