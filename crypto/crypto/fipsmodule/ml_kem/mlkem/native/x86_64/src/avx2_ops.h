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

}  // namespace klt_lc::mlkem::avx2
