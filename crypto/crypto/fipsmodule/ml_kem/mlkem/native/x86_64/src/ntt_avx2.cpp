// Forward NTT into the AVX2 order. Level 1 pairs whole vectors 128 coefficients apart; then each
// half stays in eight registers for levels 2 to 7. Before levels 3 to 6 the two outputs of every
// butterfly are interleaved (128, 64, 32, 16 bits), which brings the next level's partners into the
// same lanes and, after the last one, leaves lane b of the half's vector a holding coefficient
// 8b + a. No reduction: the butterflies and products are those of the portable transform.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {

using namespace avx2;

MLKEM_AVX2_INLINE void level(__m256i &x0, __m256i &y0, __m256i &x1, __m256i &y1, __m256i &x2, __m256i &y2,
                             __m256i &x3, __m256i &y3, const int16_t *zq_z, __m256i q) {
  const __m256i zq = load(zq_z), z = load(zq_z + 16);
  ct(x0, y0, z, zq, q);
  ct(x1, y1, z, zq, q);
  ct(x2, y2, z, zq, q);
  ct(x3, y3, z, zq, q);
}

}  // namespace

MLKEM_AVX2 void mlkem_ntt_avx2(mlk_poly *p, const int16_t *qdata) {
  int16_t *r = p->coeffs;
  const __m256i q = load(qdata + MLKEM_QDATA_Q);
  level1<false>(r, qdata + MLKEM_QDATA_ZETA1, q);
  for (int h = 0; h < 2; h++) {
    int16_t *half = r + 128 * h;
    const int16_t *t = qdata + MLKEM_QDATA_LEVELS + MLKEM_QDATA_HALF * h;
    __m256i x0 = load(half), x1 = load(half + 16), x2 = load(half + 32), x3 = load(half + 48);
    __m256i x4 = load(half + 64), x5 = load(half + 80), x6 = load(half + 96), x7 = load(half + 112);
    // Level 2, distance 64.
    level(x0, x4, x1, x5, x2, x6, x3, x7, t, q);
    il128(x0, x4);
    il128(x1, x5);
    il128(x2, x6);
    il128(x3, x7);
    // Level 3, distance 32.
    level(x0, x2, x1, x3, x4, x6, x5, x7, t + 32, q);
    il64(x0, x2);
    il64(x1, x3);
    il64(x4, x6);
    il64(x5, x7);
    // Level 4, distance 16.
    level(x0, x1, x2, x3, x4, x5, x6, x7, t + 64, q);
    il32(x0, x1);
    il32(x2, x3);
    il32(x4, x5);
    il32(x6, x7);
    // Level 5, distance 8.
    level(x0, x4, x1, x5, x2, x6, x3, x7, t + 96, q);
    il16(x0, x4);
    il16(x1, x5);
    il16(x2, x6);
    il16(x3, x7);
    // Level 6, distance 4: coefficient offsets 0..7 now sit in x0, x4, x1, x5, x2, x6, x3, x7.
    level(x0, x2, x4, x6, x1, x3, x5, x7, t + 128, q);
    // Level 7, distance 2: offsets (0, 2), (1, 3) take the first vector, (4, 6), (5, 7) the second.
    {
      const __m256i zq = load(t + 160), z = load(t + 176);
      ct(x0, x1, z, zq, q);
      ct(x4, x5, z, zq, q);
    }
    {
      const __m256i zq = load(t + 192), z = load(t + 208);
      ct(x2, x3, z, zq, q);
      ct(x6, x7, z, zq, q);
    }
    store_interleaved_half(half, x0, x1, x2, x3, x4, x5, x6, x7);
  }
}

}  // namespace klt_lc::mlkem
