// 12-bit encoding out of the AVX2 order: the decoding's steps backwards. The eight coefficients of
// a lane (8b..8b + 7, all below 4096) pack into six 16-bit words, and the inverse interleaves put
// word 6b + i of the half's encoding back in place.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

MLKEM_AVX2 void mlkem_ntttobytes_avx2(uint8_t r[384], const mlk_poly *a, const int16_t *qdata) {
  using namespace avx2;
  (void)qdata;
  for (int h = 0; h < 2; h++) {
    const int16_t *in = a->coeffs + 128 * h;
    const __m256i c0 = load(in), c1 = load(in + 16), c2 = load(in + 32), c3 = load(in + 48);
    const __m256i c4 = load(in + 64), c5 = load(in + 80), c6 = load(in + 96), c7 = load(in + 112);
    __m256i w0 = _mm256_or_si256(c0, _mm256_slli_epi16(c1, 12));
    __m256i w1 = _mm256_or_si256(_mm256_srli_epi16(c1, 4), _mm256_slli_epi16(c2, 8));
    __m256i w2 = _mm256_or_si256(_mm256_srli_epi16(c2, 8), _mm256_slli_epi16(c3, 4));
    __m256i w3 = _mm256_or_si256(c4, _mm256_slli_epi16(c5, 12));
    __m256i w4 = _mm256_or_si256(_mm256_srli_epi16(c5, 4), _mm256_slli_epi16(c6, 8));
    __m256i w5 = _mm256_or_si256(_mm256_srli_epi16(c6, 8), _mm256_slli_epi16(c7, 4));
    il16(w0, w1);
    il16(w2, w3);
    il16(w4, w5);
    il32(w0, w2);
    il32(w4, w1);
    il32(w3, w5);
    il64(w0, w4);
    il64(w3, w2);
    il64(w1, w5);
    il128(w0, w3);
    il128(w1, w4);
    il128(w2, w5);
    uint8_t *out = r + 192 * h;
    storeu(out, w0);
    storeu(out + 32, w1);
    storeu(out + 64, w2);
    storeu(out + 96, w3);
    storeu(out + 128, w4);
    storeu(out + 160, w5);
  }
}

}  // namespace klt_lc::mlkem
