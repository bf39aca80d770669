// 12-bit decoding into the AVX2 order. A half's 192 bytes are six vectors of 16-bit words; four
// interleaves transpose them as a 16 x 6 matrix so that lane b of vector i holds word 6b + i, that
// is bytes 12b..12b + 11 spread over the six vectors: the eight 12-bit fields of that lane are the
// coefficients 8b..8b + 7, which is vector a = 0..7 of the AVX2 order. No reduction: 0..4095.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

MLKEM_AVX2 void mlkem_nttfrombytes_avx2(mlk_poly *r, const uint8_t a[384], const int16_t *qdata) {
  using namespace avx2;
  const __m256i mask = load(qdata + MLKEM_QDATA_MASK12);
  for (int h = 0; h < 2; h++) {
    const uint8_t *in = a + 192 * h;
    __m256i w0 = loadu(in), w1 = loadu(in + 32), w2 = loadu(in + 64);
    __m256i w3 = loadu(in + 96), w4 = loadu(in + 128), w5 = loadu(in + 160);
    // 128: each 128-bit half now holds eight consecutive words of a 48-word block.
    il128(w0, w3);
    il128(w1, w4);
    il128(w2, w5);
    // Words 0-7, 8-15, ... of a block are in w0, w3, w1, w4, w2, w5.
    il64(w0, w4);  // (0..3, 24..27), (4..7, 28..31)
    il64(w3, w2);  // (8..11, 32..35), (12..15, 36..39)
    il64(w1, w5);  // (16..19, 40..43), (20..23, 44..47)
    il32(w0, w2);  // (0 1 12 13 ..), (2 3 14 15 ..)
    il32(w4, w1);  // (4 5 16 17 ..), (6 7 18 19 ..)
    il32(w3, w5);  // (8 9 20 21 ..), (10 11 22 23 ..)
    il16(w0, w1);  // words 6b, 6b + 1
    il16(w2, w3);  // 6b + 2, 6b + 3
    il16(w4, w5);  // 6b + 4, 6b + 5
    int16_t *out = r->coeffs + 128 * h;
    store(out, _mm256_and_si256(w0, mask));
    store(out + 16,
          _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi16(w0, 12), _mm256_slli_epi16(w1, 4)), mask));
    store(out + 32,
          _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi16(w1, 8), _mm256_slli_epi16(w2, 8)), mask));
    store(out + 48, _mm256_srli_epi16(w2, 4));
    store(out + 64, _mm256_and_si256(w3, mask));
    store(out + 80,
          _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi16(w3, 12), _mm256_slli_epi16(w4, 4)), mask));
    store(out + 96,
          _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi16(w4, 8), _mm256_slli_epi16(w5, 8)), mask));
    store(out + 112, _mm256_srli_epi16(w5, 4));
  }
}

}  // namespace klt_lc::mlkem
