// Lane-wise steps shared by the AVX2 routines: loads, Montgomery products, Barrett reduction and
// the interleave that moves units between two vectors. Compiled per function for AVX2 only.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#define MLKEM_AVX2 __attribute__((target("avx2")))
#define MLKEM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace klt_lc::mlkem::avx2 {

MLKEM_AVX2_INLINE __m256i load(const int16_t *p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}
MLKEM_AVX2_INLINE void store(int16_t *p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
MLKEM_AVX2_INLINE __m256i loadu(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
MLKEM_AVX2_INLINE void storeu(uint8_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Montgomery product of x with a constant c given with its companion cq = c * q^-1: exactly
// (x c - q m) / 2^16 with m = x cq mod 2^16.
MLKEM_AVX2_INLINE __m256i mulc(__m256i x, __m256i c, __m256i cq, __m256i q) {
  const __m256i m = _mm256_mullo_epi16(x, cq);
  return _mm256_sub_epi16(_mm256_mulhi_epi16(x, c), _mm256_mulhi_epi16(m, q));
}

// Montgomery product of two variables, with xq = x * q^-1 computed by the caller.
MLKEM_AVX2_INLINE __m256i mulv(__m256i x, __m256i xq, __m256i y, __m256i q) {
  const __m256i m = _mm256_mullo_epi16(xq, y);
  return _mm256_sub_epi16(_mm256_mulhi_epi16(x, y), _mm256_mulhi_epi16(m, q));
}

// Barrett reduction, floor form: x - q floor(x v / 2^26), in 0..q for every 16-bit x.
MLKEM_AVX2_INLINE __m256i barrett(__m256i x, __m256i v, __m256i q) {
  const __m256i t = _mm256_srai_epi16(_mm256_mulhi_epi16(x, v), 10);
  return _mm256_sub_epi16(x, _mm256_mullo_epi16(t, q));
}

// The interleave with unit u bits: in every group of two units, x gets the first unit of x and of
// y, y the second of each. Its own inverse.
MLKEM_AVX2_INLINE void il128(__m256i &x, __m256i &y) {
  const __m256i t = _mm256_permute2x128_si256(x, y, 0x20);
  y = _mm256_permute2x128_si256(x, y, 0x31);
  x = t;
}
MLKEM_AVX2_INLINE void il64(__m256i &x, __m256i &y) {
  const __m256i t = _mm256_unpacklo_epi64(x, y);
  y = _mm256_unpackhi_epi64(x, y);
  x = t;
}
MLKEM_AVX2_INLINE void il32(__m256i &x, __m256i &y) {
  const __m256i t = _mm256_blend_epi32(x, _mm256_slli_epi64(y, 32), 0xAA);
  y = _mm256_blend_epi32(_mm256_srli_epi64(x, 32), y, 0xAA);
  x = t;
}
MLKEM_AVX2_INLINE void il16(__m256i &x, __m256i &y) {
  const __m256i t = _mm256_blend_epi16(x, _mm256_slli_epi32(y, 16), 0xAA);
  y = _mm256_blend_epi16(_mm256_srli_epi32(x, 16), y, 0xAA);
  x = t;
}

// Cooley-Tukey butterfly of the forward transform: t = y zeta, then (x + t, x - t).
MLKEM_AVX2_INLINE void ct(__m256i &x, __m256i &y, __m256i z, __m256i zq, __m256i q) {
  const __m256i t = mulc(y, z, zq, q);
  y = _mm256_sub_epi16(x, t);
  x = _mm256_add_epi16(x, t);
}

// Gentleman-Sande butterfly of the inverse transform: (x + y, (y - x) zeta).
MLKEM_AVX2_INLINE void gs(__m256i &x, __m256i &y, __m256i z, __m256i zq, __m256i q) {
  const __m256i d = _mm256_sub_epi16(y, x);
  x = _mm256_add_epi16(x, y);
  y = mulc(d, z, zq, q);
}

// Level 1 of either transform (distance 128, zeta_1 from the table as a broadcast 64-bit unit), in
// two passes of four vector pairs; no reduction.
template <bool INVERSE>
MLKEM_AVX2_INLINE void level1(int16_t *r, const int16_t *zeta1_entries, __m256i q) {
  int64_t zq1, z1;
  __builtin_memcpy(&zq1, zeta1_entries, 8);
  __builtin_memcpy(&z1, zeta1_entries + 4, 8);
  const __m256i zq = _mm256_set1_epi64x(zq1), z = _mm256_set1_epi64x(z1);
  for (int pass = 0; pass < 2; pass++) {
    __m256i x[4], y[4];
    for (int i = 0; i < 4; i++) {
      x[i] = load(r + 64 * pass + 16 * i);
      y[i] = load(r + 128 + 64 * pass + 16 * i);
    }
    for (int i = 0; i < 4; i++) {
      if constexpr (INVERSE) {
        gs(x[i], y[i], z, zq, q);
      } else {
        ct(x[i], y[i], z, zq, q);
      }
    }
    for (int i = 0; i < 4; i++) {
      store(r + 64 * pass + 16 * i, x[i]);
      store(r + 128 + 64 * pass + 16 * i, y[i]);
    }
  }
}

// Stores a half whose coefficient offsets 0..7 sit in x0, x4, x1, x5, x2, x6, x3, x7: where the
// forward interleaves leave them.
MLKEM_AVX2_INLINE void store_interleaved_half(int16_t *half, __m256i x0, __m256i x1, __m256i x2, __m256i x3,
                                              __m256i x4, __m256i x5, __m256i x6, __m256i x7) {
  store(half, x0);
  store(half + 16, x4);
  store(half + 32, x1);
  store(half + 48, x5);
  store(half + 64, x2);
  store(half + 80, x6);
  store(half + 96, x3);
  store(half + 112, x7);
}

}  // namespace klt_lc::mlkem::avx2
