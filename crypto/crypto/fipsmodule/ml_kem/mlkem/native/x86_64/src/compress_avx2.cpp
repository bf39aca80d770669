// The ciphertext's u compressed to 10 or 11 bits and back, 16 coefficients a step, giving the bytes
// and values of the portable forms. Compression: round(2^d u / q) for canonical u is
// (u 161271 + A) >> s in 32 bits (d = 10: A = 262000, s = 19; d = 11: A = 131000, s = 18), exact
// over 0..3328; the fields are then packed pairwise with one multiply-add and merged by shifts.
// Decompression: each field is moved into its own 16-bit or 32-bit lane by a byte shuffle and a
// shift, and (t q + 2^(d-1)) >> d is one rounding high product of t 2^(15-d) with q.

#include <string.h>

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {

using namespace avx2;

// round(2^d u / q) mod 2^d for 16 canonical coefficients, in standard order.
template <int D>
MLKEM_AVX2_INLINE __m256i compress16(const int16_t *a) {
  const __m256i x = load(a);
  const __m256i c = _mm256_set1_epi32(161271), add = _mm256_set1_epi32(D == 10 ? 262000 : 131000);
  __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(x));
  __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1));
  lo = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(lo, c), add), D == 10 ? 19 : 18);
  hi = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(hi, c), add), D == 10 ? 19 : 18);
  const __m256i t = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
  return _mm256_and_si256(t, _mm256_set1_epi16((1 << D) - 1));
}

// Two 128-bit results of `bytes` valid bytes each, the second right after the first; the last
// step of a polynomial stores its second half through a copy so nothing lands past the end.
MLKEM_AVX2_INLINE void store_pair(uint8_t *out, __m256i v, size_t bytes, bool last) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(v));
  if (!last) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + bytes), _mm256_extracti128_si256(v, 1));
  } else {
    alignas(16) uint8_t tmp[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(tmp), _mm256_extracti128_si256(v, 1));
    memcpy(out + bytes, tmp, bytes);
  }
}

}  // namespace

MLKEM_AVX2 void mlkem_poly_compress_d10_avx2(uint8_t r[320], const mlk_poly *a) {
  const __m256i pair = _mm256_set1_epi32(0x04000001);  // t0 + 1024 t1
  const __m256i low20 = _mm256_set1_epi64x(0xFFFFF), high20 = _mm256_set1_epi64x(0xFFFFF00000);
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3,
                                        4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1);
  for (int i = 0; i < 16; i++) {
    const __m256i d = _mm256_madd_epi16(compress16<10>(a->coeffs + 16 * i), pair);
    // Two 20-bit values per 64 bits become one 40-bit value, then five bytes each.
    const __m256i v =
        _mm256_or_si256(_mm256_and_si256(d, low20), _mm256_and_si256(_mm256_srli_epi64(d, 12), high20));
    store_pair(r + 20 * i, _mm256_shuffle_epi8(v, pick), 10, i == 15);
  }
}

MLKEM_AVX2 void mlkem_poly_compress_d11_avx2(uint8_t r[352], const mlk_poly *a) {
  const __m256i pair = _mm256_set1_epi32(0x08000001);  // t0 + 2048 t1
  const __m256i low22 = _mm256_set1_epi64x(0x3FFFFF), high22 = _mm256_set1_epi64x(0x3FFFFFull << 22);
  for (int i = 0; i < 16; i++) {
    const __m256i d = _mm256_madd_epi16(compress16<11>(a->coeffs + 16 * i), pair);
    const __m256i v =
        _mm256_or_si256(_mm256_and_si256(d, low22), _mm256_and_si256(_mm256_srli_epi64(d, 10), high22));
    // Two 44-bit values per 128 bits become one 88-bit value: 11 bytes.
    const __m256i lo = _mm256_or_si256(v, _mm256_slli_epi64(_mm256_unpackhi_epi64(v, v), 44));
    store_pair(r + 22 * i, _mm256_blend_epi32(lo, _mm256_srli_epi64(v, 20), 0xCC), 11, i == 15);
  }
}

MLKEM_AVX2 void mlkem_poly_decompress_d10_avx2(mlk_poly *r, const uint8_t a[320]) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9, 0, 1, 1, 2, 2, 3, 3,
                                          4, 5, 6, 6, 7, 7, 8, 8, 9);
  const __m256i align = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
  const __m256i field = _mm256_set1_epi16(0x7FE0), q = _mm256_set1_epi16(Q);
  alignas(16) uint8_t tail[32] = {0};
  memcpy(tail, a + 300, 20);
  for (int i = 0; i < 16; i++) {
    const uint8_t *in = i < 15 ? a + 20 * i : tail;
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 10)), 1);
    // Field j starts at bit 2 (j mod 4) of its byte pair: shift it to bits 5..14, i.e. 32 t.
    const __m256i t32 = _mm256_and_si256(
        _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(v, spread), align), 1), field);
    store(r->coeffs + 16 * i, _mm256_mulhrs_epi16(t32, q));
  }
}

namespace {
// Eight 11-bit fields of 11 bytes, each widened into a 32-bit lane.
MLKEM_AVX2_INLINE __m256i fields11(const uint8_t *in) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 4, 5, 6, 7, 5, 6, 7, 8, 6, 7, 8,
                                          9, 8, 9, 10, 11, 9, 10, 11, 12);
  const __m256i shifts = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
  return _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(v, spread), shifts), _mm256_set1_epi32(2047));
}
}  // namespace

MLKEM_AVX2 void mlkem_poly_decompress_d11_avx2(mlk_poly *r, const uint8_t a[352]) {
  const __m256i q = _mm256_set1_epi16(Q);
  alignas(16) uint8_t tail[48] = {0};
  memcpy(tail, a + 330, 22);
  for (int i = 0; i < 16; i++) {
    const uint8_t *in = i < 15 ? a + 22 * i : tail;
    const __m256i t = _mm256_permute4x64_epi64(_mm256_packus_epi32(fields11(in), fields11(in + 11)), 0xD8);
    store(r->coeffs + 16 * i, _mm256_mulhrs_epi16(_mm256_slli_epi16(t, 4), q));
  }
}

}  // namespace klt_lc::mlkem
