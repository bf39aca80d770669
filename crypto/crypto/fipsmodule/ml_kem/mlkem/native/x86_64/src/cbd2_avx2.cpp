// Centred binomial noise with eta 2, 16 input bytes (32 coefficients) a step: per nibble a - b from
// the bit-pair counts, split into bytes, interleaved back into coefficient order and widened.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

MLKEM_AVX2 void mlkem_poly_cbd2_avx2(mlk_poly *r, const uint8_t buf[128]) {
  const __m128i m55 = _mm_set1_epi8(0x55), m33 = _mm_set1_epi8(0x33), m0f = _mm_set1_epi8(0x0F);
  const __m128i three = _mm_set1_epi8(3);
  for (int i = 0; i < 8; i++) {
    __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 16 * i));
    __m128i f1 = _mm_and_si128(_mm_srli_epi16(f0, 1), m55);
    f0 = _mm_add_epi8(_mm_and_si128(f0, m55), f1);
    f1 = _mm_and_si128(_mm_srli_epi16(f0, 2), m33);
    f0 = _mm_sub_epi8(_mm_add_epi8(_mm_and_si128(f0, m33), m33), f1);
    const __m128i lo = _mm_sub_epi8(_mm_and_si128(f0, m0f), three);
    const __m128i hi = _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(f0, 4), m0f), three);
    avx2::store(r->coeffs + 32 * i, _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(lo, hi)));
    avx2::store(r->coeffs + 32 * i + 16, _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(lo, hi)));
  }
}

}  // namespace klt_lc::mlkem
