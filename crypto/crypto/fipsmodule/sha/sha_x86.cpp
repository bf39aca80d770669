// Processor-specific SHA block functions, written with intrinsics and per-function target
// attributes. The SSSE3/AVX/AVX2 variants vectorise the message schedule and run the rounds on
// general-purpose registers; the hw variants use the SHA extensions. Each is only called after its
// capability test (see internal.h) or by tests that checked the processor first.

#include <immintrin.h>

#include "internal.h"
#include "sha256_k.h"

// Compresses SHA-1, SHA-256 and SHA-512 blocks into the chaining words at h, in place. In the
// vector variants, helpers extend a sliding window of message words, store each with its round
// constant added, and scalar loops then run the rounds from that table. AVX2 variants prepare two
// blocks' tables together but run their rounds one after the other, since the second block starts
// from the first one's result. The SHA-extension variants keep the state in registers across
// blocks and write it back at the end. Helpers are force-inlined so that they take on their
// caller's instruction set.
#define LC_ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

// ---- SHA-1 --------------------------------------------------------------------------------------

constexpr uint32_t kSha1K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// The 80 rounds over a precomputed W[t] + K[t] schedule.
LC_ALWAYS_INLINE void sha1_rounds(uint32_t *h, const uint32_t wk[80]) {
  // The round constants are already summed into wk, so they do not appear in the rounds.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f;
    if (t < 20) {
      // A bitwise choice: where b has a 1 the bit comes from c, elsewhere from d.
      f = (b & c) | (~b & d);
    } else if (t < 40 || t >= 60) {
      f = b ^ c ^ d;
    } else {
      // The majority of the three bits, for rounds 40 to 59; the rounds on either side use plain
      // parity.
      f = (b & c) | (b & d) | (c & d);
    }
    const uint32_t tmp = CRYPTO_rotl_u32(a, 5) + f + e + wk[t];
    e = d;
    d = c;
    c = CRYPTO_rotl_u32(b, 30);
    b = a;
    a = tmp;
  }
  // The block's input is added back, and the sum is the starting point of the next block.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

__attribute__((target("ssse3"))) LC_ALWAYS_INLINE __m128i sha1_next4(__m128i x0, __m128i x1, __m128i x2,
                                                                     __m128i x3) {
  // x0 to x3 hold W[t-16] to W[t-1], lowest index in lane 0. The alignment yields W[t-14] onwards
  // and the byte shift W[t-3] onwards, with a zero in lane 3 where W[t] would be needed.
  __m128i v =
      _mm_xor_si128(_mm_xor_si128(x0, _mm_alignr_epi8(x1, x0, 8)), _mm_xor_si128(x2, _mm_srli_si128(x3, 4)));
  // Rotates by one bit, which finishes lanes 0 to 2.
  __m128i r = _mm_or_si128(_mm_slli_epi32(v, 1), _mm_srli_epi32(v, 31));
  // Lane 3 depends on lane 0 of this very group: patch it in.
  const __m128i t = _mm_slli_si128(r, 12);
  // Rotation distributes over XOR, so the missing W[t] can be rotated by itself and XORed into
  // lane 3 afterwards.
  r = _mm_xor_si128(r, _mm_or_si128(_mm_slli_epi32(t, 1), _mm_srli_epi32(t, 31)));
  return r;
}

__attribute__((target("ssse3"))) LC_ALWAYS_INLINE void sha1_simd_blocks(uint32_t *h, const uint8_t *data,
                                                                        size_t num) {
  // Reverses the bytes within each 32-bit lane, as message words are big-endian; the order of the
  // lanes is kept.
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[80];
  for (; num > 0; num--, data += 64) {
    __m128i x[4];
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), bswap);
      // The first sixteen words all fall in rounds 0 to 19 and share the first constant.
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * i),
                      _mm_add_epi32(x[i], _mm_set1_epi32(int(kSha1K[0]))));
    }
    for (int t = 16; t < 80; t += 4) {
      const __m128i n = sha1_next4(x[0], x[1], x[2], x[3]);
      // Slides the window by four words, so x[3] holds the newest group.
      x[0] = x[1];
      x[1] = x[2];
      x[2] = x[3];
      x[3] = n;
      // The constant changes at 20, 40 and 60, all multiples of four, so one value suits the whole
      // group: t = 16 gives index 0 and t = 20 gives index 1.
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + t),
                      _mm_add_epi32(n, _mm_set1_epi32(int(kSha1K[t / 20]))));
    }
    sha1_rounds(h, wk);
  }
}

__attribute__((target("avx2,bmi,bmi2"))) LC_ALWAYS_INLINE __m256i sha1_next4_x2(__m256i x0, __m256i x1,
                                                                                __m256i x2, __m256i x3) {
  // The 256-bit align and byte shift act within each 128-bit lane, so these are the steps of
  // sha1_next4 done for two unrelated blocks.
  __m256i v = _mm256_xor_si256(_mm256_xor_si256(x0, _mm256_alignr_epi8(x1, x0, 8)),
                               _mm256_xor_si256(x2, _mm256_srli_si256(x3, 4)));
  __m256i r = _mm256_or_si256(_mm256_slli_epi32(v, 1), _mm256_srli_epi32(v, 31));
  // Moves each block's own W[t] into its lane 3, for the same repair as in the one-block version.
  const __m256i t = _mm256_slli_si256(r, 12);
  return _mm256_xor_si256(r, _mm256_or_si256(_mm256_slli_epi32(t, 1), _mm256_srli_epi32(t, 31)));
}

// ---- SHA-256 ------------------------------------------------------------------------------------

LC_ALWAYS_INLINE void sha256_rounds(uint32_t *h, const uint32_t wk[64]) {
  // Runs on constants already added into wk, and adds the result to h at the end.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  for (int i = 0; i < 64; i++) {
    const uint32_t S1 = CRYPTO_rotr_u32(e, 6) ^ CRYPTO_rotr_u32(e, 11) ^ CRYPTO_rotr_u32(e, 25);
    const uint32_t t1 = hh + S1 + ((e & f) ^ (~e & g)) + wk[i];
    const uint32_t S0 = CRYPTO_rotr_u32(a, 2) ^ CRYPTO_rotr_u32(a, 13) ^ CRYPTO_rotr_u32(a, 22);
    const uint32_t t2 = S0 + ((a & b) ^ (a & c) ^ (b & c));
    // The moves run from hh upwards so each variable is read before it is overwritten; e and a
    // take their new values from the old d and the sums above.
    hh = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

// SSE and AVX have no packed rotate, so two shifts are joined: for n = 7, right by 7 and left by
// 25.
__attribute__((target("ssse3"))) LC_ALWAYS_INLINE __m128i ror32(__m128i v, int n) {
  return _mm_or_si128(_mm_srli_epi32(v, n), _mm_slli_epi32(v, 32 - n));
}

__attribute__((target("ssse3"))) LC_ALWAYS_INLINE __m128i sha256_sigma1_x4(__m128i v) {
  // The last term is a shift, not a rotation, so its top bits come in as zero.
  return _mm_xor_si128(_mm_xor_si128(ror32(v, 17), ror32(v, 19)), _mm_srli_epi32(v, 10));
}

__attribute__((target("ssse3"))) LC_ALWAYS_INLINE __m128i sha256_next4(__m128i x0, __m128i x1, __m128i x2,
                                                                       __m128i x3) {
  // With x0 starting at W[t-16], this gives W[t-15] to W[t-12]; the alignment of x3 and x2 below
  // gives W[t-7] to W[t-4].
  const __m128i w15 = _mm_alignr_epi8(x1, x0, 4);
  const __m128i s0 = _mm_xor_si128(_mm_xor_si128(ror32(w15, 7), ror32(w15, 18)), _mm_srli_epi32(w15, 3));
  __m128i n = _mm_add_epi32(_mm_add_epi32(x0, s0), _mm_alignr_epi8(x3, x2, 4));
  // W[t], W[t+1] need W[t-2], W[t-1] (lanes 2, 3 of x3); W[t+2], W[t+3] need the two just made.
  const __m128i lo_mask = _mm_set_epi32(0, 0, -1, -1);
  const __m128i s1_lo = sha256_sigma1_x4(_mm_shuffle_epi32(x3, _MM_SHUFFLE(3, 2, 3, 2)));
  // Finishes lanes 0 and 1 alone. The mask keeps lanes 2 and 3 clear of terms that belong to other
  // words.
  n = _mm_add_epi32(n, _mm_and_si128(s1_lo, lo_mask));
  // Must follow the previous addition: it copies the finished W[t] and W[t+1] into the upper
  // lanes, where they serve as the W[t-2] terms of the last two words.
  const __m128i s1_hi = sha256_sigma1_x4(_mm_shuffle_epi32(n, _MM_SHUFFLE(1, 0, 1, 0)));
  n = _mm_add_epi32(n, _mm_andnot_si128(lo_mask, s1_hi));
  return n;
}

__attribute__((target("ssse3"))) LC_ALWAYS_INLINE void sha256_simd_blocks(uint32_t *h, const uint8_t *data,
                                                                          size_t num) {
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[64];
  for (; num > 0; num--, data += 64) {
    __m128i x[4];
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), bswap);
      // This load requires the constant table to be 16-byte aligned. The message has no such
      // requirement, hence the unaligned load above.
      _mm_store_si128(
          reinterpret_cast<__m128i *>(wk + 4 * i),
          _mm_add_epi32(x[i], _mm_load_si128(reinterpret_cast<const __m128i *>(klt_lc::kSha256K + 4 * i))));
    }
    for (int t = 16; t < 64; t += 4) {
      const __m128i n = sha256_next4(x[0], x[1], x[2], x[3]);
      x[0] = x[1];
      x[1] = x[2];
      x[2] = x[3];
      x[3] = n;
      _mm_store_si128(
          reinterpret_cast<__m128i *>(wk + t),
          _mm_add_epi32(n, _mm_load_si128(reinterpret_cast<const __m128i *>(klt_lc::kSha256K + t))));
    }
    sha256_rounds(h, wk);
  }
}

// ---- SHA-512 ------------------------------------------------------------------------------------

__attribute__((target("avx"))) LC_ALWAYS_INLINE __m128i ror64(__m128i v, int n) {
  // The 64-bit counterpart of ror32: for n = 19, right by 19 and left by 45.
  return _mm_or_si128(_mm_srli_epi64(v, n), _mm_slli_epi64(v, 64 - n));
}

inline uint64_t Sigma0_64(uint64_t x) {
  return CRYPTO_rotr_u64(x, 28) ^ CRYPTO_rotr_u64(x, 34) ^ CRYPTO_rotr_u64(x, 39);
}
inline uint64_t Sigma1_64(uint64_t x) {
  return CRYPTO_rotr_u64(x, 14) ^ CRYPTO_rotr_u64(x, 18) ^ CRYPTO_rotr_u64(x, 41);
}

// One round with the names rotated by the caller instead of moved. `bc` carries b ^ c into the
// round and leaves with a ^ b, which is the next round's b ^ c: the majority costs three operations.
__attribute__((target("bmi2"))) LC_ALWAYS_INLINE void sha512_round(uint64_t a, uint64_t b, uint64_t &d,
                                                                   uint64_t e, uint64_t f, uint64_t g,
                                                                   uint64_t &h, uint64_t &bc, uint64_t wk) {
  // The choice of f or g by e in three operations, with no complement of e.
  const uint64_t t1 = h + wk + Sigma1_64(e) + (((f ^ g) & e) ^ g);
  const uint64_t ab = a ^ b;
  d += t1;
  // Where a differs from b and b differs from c, a and c agree and outvote b, so b is flipped;
  // elsewhere b is already the majority. With bits a = 1, b = 0, c = 1, both differences are 1 and
  // the result is 1.
  h = t1 + Sigma0_64(a) + (b ^ (ab & bc));
  bc = ab;
}

// The 80 rounds over a precomputed W[t] + K[t] schedule, eight at a time so no register moves.
__attribute__((target("bmi2"))) LC_ALWAYS_INLINE void sha512_rounds(uint64_t *st, const uint64_t wk[80]) {
  uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  // Seeds the value that the first round expects; later rounds pass it on to each other.
  uint64_t bc = b ^ c;
#pragma GCC unroll 1
  for (int i = 0; i < 80; i += 8) {
    // Each call updates only its d and h arguments. The next call shifts the names by one, and
    // after eight the letters are back in place for the next turn of the loop.
    sha512_round(a, b, d, e, f, g, h, bc, wk[i]);
    sha512_round(h, a, c, d, e, f, g, bc, wk[i + 1]);
    sha512_round(g, h, b, c, d, e, f, bc, wk[i + 2]);
    sha512_round(f, g, a, b, c, d, e, bc, wk[i + 3]);
    sha512_round(e, f, h, a, b, c, d, bc, wk[i + 4]);
    sha512_round(d, e, g, h, a, b, c, bc, wk[i + 5]);
    sha512_round(c, d, f, g, h, a, b, bc, wk[i + 6]);
    sha512_round(b, c, e, f, g, h, a, bc, wk[i + 7]);
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
  st[5] += f;
  st[6] += g;
  st[7] += h;
}

__attribute__((target("avx2"))) LC_ALWAYS_INLINE __m256i ror64x4(__m256i v, int n) {
  return _mm256_or_si256(_mm256_srli_epi64(v, n), _mm256_slli_epi64(v, 64 - n));
}

// Declared ahead because sha512_next_wk2 calls it before its definition.
__attribute__((target("avx2"))) LC_ALWAYS_INLINE void sha512_store_wk2(uint64_t *wk0, uint64_t *wk1, int t,
                                                                       __m256i w);

// W[t], W[t+1] of two blocks from the eight registers before them; `x0` (W[t-16], W[t-15]) is
// replaced.
__attribute__((target("avx2"))) LC_ALWAYS_INLINE void sha512_next_wk2(__m256i &x0, __m256i x1, __m256i x4,
                                                                      __m256i x5, __m256i x7, uint64_t *wk0,
                                                                      uint64_t *wk1, int t) {
  // In each lane, W[t-15] and W[t-14]. Likewise x4 and x5 below supply W[t-7] and W[t-6].
  const __m256i w15 = _mm256_alignr_epi8(x1, x0, 8);
  const __m256i s0 =
      _mm256_xor_si256(_mm256_xor_si256(ror64x4(w15, 1), ror64x4(w15, 8)), _mm256_srli_epi64(w15, 7));
  // x7 holds W[t-2] and W[t-1], both already known, so a pair of words needs no repair from within
  // itself, unlike the groups of four in the 32-bit hashes.
  const __m256i s1 =
      _mm256_xor_si256(_mm256_xor_si256(ror64x4(x7, 19), ror64x4(x7, 61)), _mm256_srli_epi64(x7, 6));
  x0 = _mm256_add_epi64(_mm256_add_epi64(x0, s0), _mm256_add_epi64(_mm256_alignr_epi8(x5, x4, 8), s1));
  sha512_store_wk2(wk0, wk1, t, x0);
}

// W[t] + K[t] and W[t+1] + K[t+1] of two blocks, one per lane, into their schedules.
__attribute__((target("avx2"))) LC_ALWAYS_INLINE void sha512_store_wk2(uint64_t *wk0, uint64_t *wk1, int t,
                                                                       __m256i w) {
  const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(klt_lc::kSha512K + t));
  // Both blocks are at the same round, so the same two constants go to both lanes.
  const __m256i v = _mm256_add_epi64(w, _mm256_broadcastsi128_si256(k));
  // The low lane belongs to the first block and the high lane to the second. These stores need
  // 16-byte alignment, which an even t keeps.
  _mm_store_si128(reinterpret_cast<__m128i *>(wk0 + t), _mm256_castsi256_si128(v));
  _mm_store_si128(reinterpret_cast<__m128i *>(wk1 + t), _mm256_extracti128_si256(v, 1));
}

}  // namespace

// ---- exported variants --------------------------------------------------------------------------

extern "C" __attribute__((target("ssse3"))) void sha1_block_data_order_ssse3(uint32_t *h, const uint8_t *data,
                                                                             size_t num) noexcept {
  sha1_simd_blocks(h, data, num);
}

extern "C" __attribute__((target("avx"))) void sha1_block_data_order_avx(uint32_t *h, const uint8_t *data,
                                                                         size_t num) noexcept {
  // The same source as the SSSE3 version, built for AVX, which lets the compiler use its
  // three-operand forms.
  sha1_simd_blocks(h, data, num);
}

// Two blocks per pass: the schedules of both live in one 256-bit register, one per lane.
extern "C" __attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t *h,
                                                                                    const uint8_t *data,
                                                                                    size_t num) noexcept {
  const __m256i bswap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15,
                                        8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(32) uint32_t wk0[80], wk1[80];
  for (; num >= 2; num -= 2, data += 128) {
    __m256i x[4];
    for (int i = 0; i < 4; i++) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i));
      // The second block starts 64 bytes on, and its words fill the upper lane.
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 64 + 16 * i));
      x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
    }
    for (int t = 0; t < 80; t += 4) {
      if (t >= 16) {
        const __m256i n = sha1_next4_x2(x[0], x[1], x[2], x[3]);
        x[0] = x[1];
        x[1] = x[2];
        x[2] = x[3];
        x[3] = n;
      }
      // The first four turns take the loaded registers in order, so t = 8 uses x[2]; from 16 on
      // the newest words are in x[3].
      const __m256i v = _mm256_add_epi32(x[t >= 16 ? 3 : t / 4], _mm256_set1_epi32(int(kSha1K[t / 20])));
      _mm_store_si128(reinterpret_cast<__m128i *>(wk0 + t), _mm256_castsi256_si128(v));
      _mm_store_si128(reinterpret_cast<__m128i *>(wk1 + t), _mm256_extracti128_si256(v, 1));
    }
    sha1_rounds(h, wk0);
    // Must come after the first block's rounds, which have just updated h.
    sha1_rounds(h, wk1);
  }
  // A last odd block goes through the one-block code.
  if (num == 1) sha1_simd_blocks(h, data, 1);
}

extern "C" __attribute__((target("ssse3"))) void sha256_block_data_order_ssse3(uint32_t *h,
                                                                               const uint8_t *data,
                                                                               size_t num) noexcept {
  sha256_simd_blocks(h, data, num);
}

extern "C" __attribute__((target("avx"))) void sha256_block_data_order_avx(uint32_t *h, const uint8_t *data,
                                                                           size_t num) noexcept {
  sha256_simd_blocks(h, data, num);
}

extern "C" __attribute__((target("avx"))) void sha512_block_data_order_avx(uint64_t *h, const uint8_t *data,
                                                                           size_t num) noexcept {
  // Reverses the bytes within each 64-bit half, leaving the two words in order.
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  alignas(16) uint64_t wk[80];
  for (; num > 0; num--, data += 128) {
    // Eight registers of two words each hold the sixteen-word window.
    __m128i x[8];
    for (int i = 0; i < 8; i++) {
      x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), bswap);
      _mm_store_si128(
          reinterpret_cast<__m128i *>(wk + 2 * i),
          _mm_add_epi64(x[i], _mm_load_si128(reinterpret_cast<const __m128i *>(klt_lc::kSha512K + 2 * i))));
    }
    for (int t = 16; t < 80; t += 2) {
      // Pairs the upper word of x[0] with the lower one of x[1], giving W[t-15] and W[t-14].
      const __m128i w15 = _mm_alignr_epi8(x[1], x[0], 8);
      const __m128i s0 = _mm_xor_si128(_mm_xor_si128(ror64(w15, 1), ror64(w15, 8)), _mm_srli_epi64(w15, 7));
      const __m128i s1 =
          _mm_xor_si128(_mm_xor_si128(ror64(x[7], 19), ror64(x[7], 61)), _mm_srli_epi64(x[7], 6));
      const __m128i n =
          _mm_add_epi64(_mm_add_epi64(x[0], s0), _mm_add_epi64(_mm_alignr_epi8(x[5], x[4], 8), s1));
      // Drops the two oldest words, so x[0] is again W[t-16] and W[t-15] at the next step.
      for (int i = 0; i < 7; i++) x[i] = x[i + 1];
      x[7] = n;
      _mm_store_si128(
          reinterpret_cast<__m128i *>(wk + t),
          _mm_add_epi64(n, _mm_load_si128(reinterpret_cast<const __m128i *>(klt_lc::kSha512K + t))));
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    // Written out here because sha512_rounds requires BMI2, which this function's target does not
    // include.
    for (int i = 0; i < 80; i++) {
      const uint64_t t1 = hh + Sigma1_64(e) + ((e & f) ^ (~e & g)) + wk[i];
      const uint64_t t2 = Sigma0_64(a) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

// Two blocks per pass: each 128-bit lane of the schedule registers carries one block's words, so
// the lane-wise byte alignment of AVX2 is the one-block step. The rounds use BMI2's rotations.
extern "C" __attribute__((target("avx2,bmi2"))) void sha512_block_data_order_avx2(uint64_t *h,
                                                                                  const uint8_t *data,
                                                                                  size_t num) noexcept {
  const __m256i bswap = _mm256_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                        12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  alignas(32) uint64_t wk0[80], wk1[80];
  while (num > 0) {
    // A last odd block goes through the same code with its lane read twice.
    const uint8_t *second = num >= 2 ? data + 128 : data;
    __m256i x[8];
    for (int i = 0; i < 8; i++) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 16 * i));
      x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
      sha512_store_wk2(wk0, wk1, 2 * i, x[i]);
    }
    // Eight named registers, the oldest replaced at each step, so nothing is moved or spilled.
#pragma GCC unroll 1
    for (int t = 16; t < 80; t += 16) {
      // Puts W[t] and W[t+1] in x[0]. The next call takes x[1] as the oldest register and x[0] as
      // the newest, and so on; after eight calls sixteen words are done and x[0] is the oldest
      // again.
      sha512_next_wk2(x[0], x[1], x[4], x[5], x[7], wk0, wk1, t);
      sha512_next_wk2(x[1], x[2], x[5], x[6], x[0], wk0, wk1, t + 2);
      sha512_next_wk2(x[2], x[3], x[6], x[7], x[1], wk0, wk1, t + 4);
      sha512_next_wk2(x[3], x[4], x[7], x[0], x[2], wk0, wk1, t + 6);
      sha512_next_wk2(x[4], x[5], x[0], x[1], x[3], wk0, wk1, t + 8);
      sha512_next_wk2(x[5], x[6], x[1], x[2], x[4], wk0, wk1, t + 10);
      sha512_next_wk2(x[6], x[7], x[2], x[3], x[5], wk0, wk1, t + 12);
      sha512_next_wk2(x[7], x[0], x[3], x[4], x[6], wk0, wk1, t + 14);
    }
    // The rounds read the schedule from memory: kept in vector registers it would be extracted
    // word by word and crowd the general registers the rounds need.
    asm volatile("" ::: "memory");
    sha512_rounds(h, wk0);
    // For a lone block the second table is a copy of the first, and running it would hash the
    // block twice. Leaving here also keeps num from wrapping below zero.
    if (num == 1) break;
    sha512_rounds(h, wk1);
    num -= 2;
    data += 256;
  }
}

// ---- SHA extensions -----------------------------------------------------------------------------

namespace {

// Four rounds. F selects the round function and constant, and is a template argument because the
// instruction takes it as an immediate.
template <int F>
__attribute__((target("sha,ssse3"))) LC_ALWAYS_INLINE void sha1_hw_group(__m128i &abcd, __m128i &e_prev,
                                                                         __m128i msg, bool first,
                                                                         __m128i e_init) {
  // The first group adds E to the message directly. Later ones derive it from the state four
  // rounds back, whose A, rotated left by 30, has become the present E.
  const __m128i e = first ? _mm_add_epi32(e_init, msg) : _mm_sha1nexte_epu32(e_prev, msg);
  // Saved before the rounds replace it, since the next group needs this value to form its E.
  e_prev = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, F);
}

}  // namespace

extern "C" __attribute__((target("sha,ssse3"))) void sha1_block_data_order_hw(uint32_t *h,
                                                                              const uint8_t *data,
                                                                              size_t num) noexcept {
  // Reverses all sixteen bytes, which makes the words native and also puts the first one in the
  // highest lane, where the SHA-1 instructions expect it.
  const __m128i bswap = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
  // Reverses the lanes so that A is highest; the same shuffle undoes this on the way out.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1b);
  __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
  for (; num > 0; num--, data += 64) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i m[4];
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), bswap);
    }
    __m128i e_prev = e0;
    // Unrolled, the four schedule words get fixed registers instead of a stack array.
#pragma GCC unroll 20
    for (int g = 0; g < 20; g++) {
      if (g >= 4) {
        // Overwrites the oldest group with the next four words. At g = 4 it combines m[0] to m[3],
        // that is W[0] to W[15], into W[16] to W[19] in m[0]; the second instruction does the
        // rotation and the dependency inside the group.
        m[g % 4] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(m[g % 4], m[(g + 1) % 4]), m[(g + 2) % 4]), m[(g + 3) % 4]);
      }
      const __m128i msg = m[g % 4];
      // Five groups of four rounds share one function, so the changes come at rounds 20, 40 and
      // 60.
      if (g < 5) {
        sha1_hw_group<0>(abcd, e_prev, msg, g == 0, e_save);
      } else if (g < 10) {
        sha1_hw_group<1>(abcd, e_prev, msg, false, e_save);
      } else if (g < 15) {
        sha1_hw_group<2>(abcd, e_prev, msg, false, e_save);
      } else {
        sha1_hw_group<3>(abcd, e_prev, msg, false, e_save);
      }
    }
    // e_prev is the state before the last group. This rotates its A into the final E and adds the
    // block's starting E in the same step, so no separate addition is needed.
    e0 = _mm_sha1nexte_epu32(e_prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1b));
  // E sits in the highest lane, and the shuffle copies it to the lowest, the one that can be moved
  // out.
  h[4] = uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(e0, 0xff)));
}

extern "C" __attribute__((target("sha,ssse3"))) void sha256_block_data_order_hw(uint32_t *h,
                                                                                const uint8_t *data,
                                                                                size_t num) noexcept {
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  // The round instruction wants the words as A B E F and C D G H, so the two halves loaded from h
  // are swapped about and recombined.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0xb1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4)), 0x1b);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // A B E F, A highest
  state1 = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(state1), _mm_castsi128_pd(tmp), 2));  // C D G H

  for (; num > 0; num--, data += 64) {
    const __m128i abef_save = state0;
    const __m128i cdgh_save = state1;
    __m128i m[4];
    for (int i = 0; i < 4; i++) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), bswap);
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      if (g >= 4) {
        // Builds W[t] to W[t+3] over the oldest group: the first instruction adds the sigma0
        // terms, the alignment supplies W[t-7] onwards, and the second instruction adds the sigma1
        // terms.
        m[g % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(m[g % 4], m[(g + 1) % 4]),
                                                      _mm_alignr_epi8(m[(g + 3) % 4], m[(g + 2) % 4], 4)),
                                        m[(g + 3) % 4]);
      }
      __m128i msg = _mm_add_epi32(
          m[g % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(klt_lc::kSha256K + 4 * g)));
      // Two rounds on the low two words of msg. The result is the new A B E F, while the old one
      // in state0 now serves as C D G H, so the registers trade roles.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Brings the upper two words down for the second pair of rounds, after which both registers
      // are back in their first roles.
      msg = _mm_shuffle_epi32(msg, 0x0e);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    // Both halves are still in instruction order here, so the saved values can be added without
    // shuffling.
    state0 = _mm_add_epi32(state0, abef_save);
    state1 = _mm_add_epi32(state1, cdgh_save);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1b);     // F E B A -> A B E F in lanes 0..3
  state1 = _mm_shuffle_epi32(state1, 0xb1);  // G H C D
  // Joins A B from tmp with C D from state1; the alignment below joins E F with G H, restoring the
  // order h is stored in.
  const __m128i abcd = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(tmp), _mm_castsi128_pd(state1), 2));
  const __m128i efgh = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), efgh);
}
