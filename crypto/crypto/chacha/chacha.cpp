// ChaCha20: a portable one-block routine and SSSE3 (one and four blocks) and AVX2 (eight blocks)
// routines, all giving the same keystream.

#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

namespace {

const uint32_t SIGMA[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Expands to several statements that repeat their arguments, so it needs a block around it and
// arguments without side effects.
#define QR(a, b, c, d)             \
  a += b, d ^= a, d = rotl(d, 16); \
  c += d, b ^= c, b = rotl(b, 12); \
  a += b, d ^= a, d = rotl(d, 8);  \
  c += d, b ^= c, b = rotl(b, 7)

// Builds the 4 by 4 word state from constants, key, counter and nonce, then runs ten double
// rounds: four column quarter rounds, then four diagonal ones. The rounds alone could be run
// backwards; adding the input words at the end prevents that.
void block_scalar(uint32_t out[16], const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t in[16] = {SIGMA[0], SIGMA[1], SIGMA[2], SIGMA[3], key[0],     key[1],     key[2],     key[3],
                     key[4],   key[5],   key[6],   key[7],   counter[0], counter[1], counter[2], counter[3]};
  uint32_t x[16];
  memcpy(x, in, sizeof(x));
  for (int i = 0; i < 10; i++) {
    QR(x[0], x[4], x[8], x[12]);
    QR(x[1], x[5], x[9], x[13]);
    QR(x[2], x[6], x[10], x[14]);
    QR(x[3], x[7], x[11], x[15]);
    QR(x[0], x[5], x[10], x[15]);
    QR(x[1], x[6], x[11], x[12]);
    QR(x[2], x[7], x[8], x[13]);
    QR(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; i++) out[i] = x[i] + in[i];
}

inline void xor_tail(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = in[i] ^ ks[i];
}

// Per-function targets let these routines be built while the rest keeps the baseline instruction
// set. They may run only after a CPU check, which chacha_select makes, and the helpers carry the
// same target so that they can be inlined.
#define SSSE3_TARGET __attribute__((target("ssse3")))
#define AVX2_TARGET __attribute__((target("avx2")))

// Left rotation by 16 as a byte shuffle: little-endian bytes 0 1 2 3 become 2 3 0 1 in each word.
SSSE3_TARGET inline __m128i rot16_128(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
// Left rotation by 8: 0x11223344 is stored as 44 33 22 11 and becomes 11 44 33 22, which is
// 0x22334411.
SSSE3_TARGET inline __m128i rot8_128(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}
SSSE3_TARGET inline __m128i rotn_128(__m128i x, int n) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// The 256-bit shuffle works inside each 128-bit lane, so the 16-byte mask is written twice.
AVX2_TARGET inline __m256i rot16_256(__m256i x) {
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                     4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, m);
}
AVX2_TARGET inline __m256i rot8_256(__m256i x) {
  const __m256i m = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4,
                                     5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(x, m);
}
AVX2_TARGET inline __m256i rotn_256(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

// Word-sliced quarter round: each vector holds one state word of several blocks.
#define VQR(a, b, c, d, ADD, XOR, R16, R8, RN) \
  a = ADD(a, b), d = XOR(d, a), d = R16(d);    \
  c = ADD(c, d), b = XOR(b, c), b = RN(b, 12); \
  a = ADD(a, b), d = XOR(d, a), d = R8(d);     \
  c = ADD(c, d), b = XOR(b, c), b = RN(b, 7)

// Ten double rounds over sixteen vectors. The same macro serves both widths: the arithmetic and
// rotations are passed in, and they work within 32-bit lanes, so the blocks stay independent.
#define VROUNDS(x, ADD, XOR, R16, R8, RN)                 \
  for (int r = 0; r < 10; r++) {                          \
    VQR(x[0], x[4], x[8], x[12], ADD, XOR, R16, R8, RN);  \
    VQR(x[1], x[5], x[9], x[13], ADD, XOR, R16, R8, RN);  \
    VQR(x[2], x[6], x[10], x[14], ADD, XOR, R16, R8, RN); \
    VQR(x[3], x[7], x[11], x[15], ADD, XOR, R16, R8, RN); \
    VQR(x[0], x[5], x[10], x[15], ADD, XOR, R16, R8, RN); \
    VQR(x[1], x[6], x[11], x[12], ADD, XOR, R16, R8, RN); \
    VQR(x[2], x[7], x[8], x[13], ADD, XOR, R16, R8, RN);  \
    VQR(x[3], x[4], x[9], x[14], ADD, XOR, R16, R8, RN);  \
  }

// Turns four vectors of one word each into one vector per block: a becomes a0 b0 c0 d0, b becomes
// a1 b1 c1 d1, and so on.
SSSE3_TARGET inline void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1), b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3), d = _mm_unpackhi_epi64(t2, t3);
}

// The same transpose in each 128-bit half, so blocks 0 to 3 end up in the low halves and 4 to 7 in
// the high ones.
AVX2_TARGET inline void transpose4x2(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
  __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1), b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3), d = _mm256_unpackhi_epi64(t2, t3);
}

}  // namespace

extern "C" void chacha20_block(uint8_t out[64], const uint32_t key[8], const uint32_t counter[4]) noexcept {
  uint32_t w[16];
  block_scalar(w, key, counter);
  for (int i = 0; i < 16; i++) CRYPTO_store_u32_le(out + 4 * i, w[i]);
  OPENSSL_cleanse(w, sizeof(w));
}

extern "C" void ChaCha20_ctr32_nohw(uint8_t *out, const uint8_t *in, size_t in_len, const uint32_t key[8],
                                    const uint32_t counter[4]) noexcept {
  // Works on a copy, so the caller's counter is not advanced. Only word 0 is incremented, and it
  // wraps without carrying into the nonce words; CRYPTO_chacha_20 splits the input at that point.
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  uint8_t ks[64];
  while (in_len > 0) {
    chacha20_block(ks, key, ctr);
    // A short tail uses just the first n keystream bytes. The rest of that block is discarded, so
    // a second call cannot continue a message in mid-block.
    size_t n = in_len < 64 ? in_len : 64;
    xor_tail(out, in, ks, n);
    in += n, out += n, in_len -= n;
    ctr[0]++;
  }
  OPENSSL_cleanse(ks, sizeof(ks));
}

extern "C" SSSE3_TARGET void ChaCha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t in_len,
                                                  const uint32_t key[8], const uint32_t counter[4]) noexcept {
  const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(SIGMA));
  const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
  const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 4));
  __m128i s3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counter));
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  alignas(16) uint8_t ks[64];
  while (in_len > 0) {
    // Here each vector is one row of the state, so four quarter rounds run at once on a single
    // block.
    __m128i a = s0, b = s1, c = s2, d = s3;
    for (int r = 0; r < 10; r++) {
      a = _mm_add_epi32(a, b), d = rot16_128(_mm_xor_si128(d, a));
      c = _mm_add_epi32(c, d), b = rotn_128(_mm_xor_si128(b, c), 12);
      a = _mm_add_epi32(a, b), d = rot8_128(_mm_xor_si128(d, a));
      c = _mm_add_epi32(c, d), b = rotn_128(_mm_xor_si128(b, c), 7);
      // Rotates rows b, c and d by one, two and three words so that the diagonals line up as
      // columns: b goes from words 4 5 6 7 to 5 6 7 4. The shuffles at the end of the loop body
      // undo it.
      b = _mm_shuffle_epi32(b, 0x39), c = _mm_shuffle_epi32(c, 0x4e), d = _mm_shuffle_epi32(d, 0x93);
      a = _mm_add_epi32(a, b), d = rot16_128(_mm_xor_si128(d, a));
      c = _mm_add_epi32(c, d), b = rotn_128(_mm_xor_si128(b, c), 12);
      a = _mm_add_epi32(a, b), d = rot8_128(_mm_xor_si128(d, a));
      c = _mm_add_epi32(c, d), b = rotn_128(_mm_xor_si128(b, c), 7);
      b = _mm_shuffle_epi32(b, 0x93), c = _mm_shuffle_epi32(c, 0x4e), d = _mm_shuffle_epi32(d, 0x39);
    }
    __m128i rows[4] = {_mm_add_epi32(a, s0), _mm_add_epi32(b, s1), _mm_add_epi32(c, s2),
                       _mm_add_epi32(d, s3)};
    if (in_len >= 64) {
      for (int i = 0; i < 4; i++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), _mm_xor_si128(v, rows[i]));
      }
      in += 64, out += 64, in_len -= 64;
    } else {
      for (int i = 0; i < 4; i++) _mm_store_si128(reinterpret_cast<__m128i *>(ks + 16 * i), rows[i]);
      xor_tail(out, in, ks, in_len);
      in_len = 0;
    }
    s3 = _mm_add_epi32(s3, one);
  }
  OPENSSL_cleanse(ks, sizeof(ks));
}

extern "C" SSSE3_TARGET void ChaCha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t in_len,
                                                     const uint32_t key[8],
                                                     const uint32_t counter[4]) noexcept {
  __m128i init[16];
  for (int i = 0; i < 4; i++) init[i] = _mm_set1_epi32(int(SIGMA[i]));
  for (int i = 0; i < 8; i++) init[4 + i] = _mm_set1_epi32(int(key[i]));
  // Lane i holds the counter of block i, so the four lanes start at counter to counter + 3; the
  // other words are the same in every lane.
  init[12] = _mm_add_epi32(_mm_set1_epi32(int(counter[0])), _mm_setr_epi32(0, 1, 2, 3));
  for (int i = 1; i < 4; i++) init[12 + i] = _mm_set1_epi32(int(counter[i]));
  alignas(16) uint8_t ks[256];
  while (in_len > 0) {
    __m128i x[16];
    for (int i = 0; i < 16; i++) x[i] = init[i];
    VROUNDS(x, _mm_add_epi32, _mm_xor_si128, rot16_128, rot8_128, rotn_128);
    for (int i = 0; i < 16; i++) x[i] = _mm_add_epi32(x[i], init[i]);
    for (int g = 0; g < 4; g++) {
      transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
      for (int j = 0; j < 4; j++) {
        // x[4g + j] now holds words 4g to 4g + 3 of block j, which belong at byte 64j + 16g.
        _mm_store_si128(reinterpret_cast<__m128i *>(ks + 64 * j + 16 * g), x[4 * g + j]);
      }
    }
    size_t n = in_len < 256 ? in_len : 256;
    xor_tail(out, in, ks, n);
    in += n, out += n, in_len -= n;
    init[12] = _mm_add_epi32(init[12], _mm_set1_epi32(4));
  }
  OPENSSL_cleanse(ks, sizeof(ks));
}

extern "C" AVX2_TARGET void ChaCha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t in_len,
                                                const uint32_t key[8], const uint32_t counter[4]) noexcept {
  __m256i init[16];
  for (int i = 0; i < 4; i++) init[i] = _mm256_set1_epi32(int(SIGMA[i]));
  for (int i = 0; i < 8; i++) init[4 + i] = _mm256_set1_epi32(int(key[i]));
  init[12] = _mm256_add_epi32(_mm256_set1_epi32(int(counter[0])), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int i = 1; i < 4; i++) init[12 + i] = _mm256_set1_epi32(int(counter[i]));
  alignas(32) uint8_t ks[512];
  while (in_len > 0) {
    __m256i x[16];
    for (int i = 0; i < 16; i++) x[i] = init[i];
    VROUNDS(x, _mm256_add_epi32, _mm256_xor_si256, rot16_256, rot8_256, rotn_256);
    for (int i = 0; i < 16; i++) x[i] = _mm256_add_epi32(x[i], init[i]);
    for (int g = 0; g < 4; g++) transpose4x2(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
    // x[4g + j] holds words 4g..4g+3 of block j (low half) and block j + 4 (high half).
    __m256i blk[16];
    for (int j = 0; j < 4; j++) {
      // 0x20 joins the low halves and 0x31 the high ones. For j = 1, blk[2] and blk[3] are block
      // 1, at bytes 64 to 127, and blk[10] and blk[11] are block 5, at bytes 320 to 383.
      blk[2 * j] = _mm256_permute2x128_si256(x[j], x[4 + j], 0x20);
      blk[2 * j + 1] = _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x20);
      blk[8 + 2 * j] = _mm256_permute2x128_si256(x[j], x[4 + j], 0x31);
      blk[8 + 2 * j + 1] = _mm256_permute2x128_si256(x[8 + j], x[12 + j], 0x31);
    }
    if (in_len >= 512) {
      for (int i = 0; i < 16; i++) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i), _mm256_xor_si256(v, blk[i]));
      }
      in += 512, out += 512, in_len -= 512;
    } else {
      for (int i = 0; i < 16; i++) _mm256_store_si256(reinterpret_cast<__m256i *>(ks + 32 * i), blk[i]);
      xor_tail(out, in, ks, in_len);
      in_len = 0;
    }
    init[12] = _mm256_add_epi32(init[12], _mm256_set1_epi32(8));
  }
  OPENSSL_cleanse(ks, sizeof(ks));
  // Clears the vector registers, which held keystream and key words, and avoids the penalty for
  // mixing AVX with later SSE code.
  _mm256_zeroall();
}

extern "C" chacha_ctr32_f chacha_select(size_t len, const uint32_t cap[4]) noexcept {
  // Length comes first: up to 128 bytes the scalar routine is used even on a CPU with AVX2. The
  // choice affects speed alone, since the routines produce the same output.
  if (len <= 128) return ChaCha20_ctr32_nohw;
  if (CRYPTO_is_AVX2_capable(cap)) return ChaCha20_ctr32_avx2;
  if (CRYPTO_is_SSSE3_capable(cap)) {
    if (len <= 192 && (cap[1] & 0x04400000u) == 0x00400000u) return ChaCha20_ctr32_ssse3;
    return ChaCha20_ctr32_ssse3_4x;
  }
  return ChaCha20_ctr32_nohw;
}

static inline int buffers_overlap(const void *a, size_t a_len, const void *b, size_t b_len) {
  uintptr_t x = uintptr_t(a), y = uintptr_t(b);
  // The ranges are half-open: 16 bytes at 100 and 16 at 116 only touch, since 116 < 116 is false.
  return x < y + b_len && y < x + a_len;
}

extern "C" void CRYPTO_chacha_20(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t key[32],
                                 const uint8_t nonce[12], uint32_t counter) noexcept {
  // In-place use works because each input byte is read before the same position is written. A
  // partial overlap could overwrite input not yet read, so it aborts.
  if (!(!buffers_overlap(out, in_len, in, in_len) || in == out)) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "crypto/chacha/chacha", __LINE__,
            KLT_LC_PREFIX_STR "CRYPTO_chacha_20", "!buffers_alias(out, in_len, in, in_len) || in == out");
    abort();
  }
  uint32_t key_words[8], ctr[4];
  for (int i = 0; i < 8; i++) key_words[i] = CRYPTO_load_u32_le(key + 4 * i);
  ctr[0] = counter;
  for (int i = 0; i < 3; i++) ctr[1 + i] = CRYPTO_load_u32_le(nonce + 4 * i);
  if (in_len == 0) return;
  // Bytes left before the 32-bit counter would pass 0xffffffff.
  const uint64_t first = (uint64_t(1) << 38) - 64 * uint64_t(counter);
  size_t chunk = in_len < first ? in_len : size_t(first);
  for (;;) {
    chacha_select(in_len, OPENSSL_ia32cap_P)(out, in, chunk, key_words, ctr);
    in += chunk, out += chunk, in_len -= chunk;
    if (in_len == 0) break;
    // The block counter goes on from 0 with the nonce words unchanged.
    ctr[0] = 0;
    chunk = in_len < (uint64_t(1) << 38) ? in_len : size_t(uint64_t(1) << 38);
  }
  OPENSSL_cleanse(key_words, sizeof(key_words));
}
