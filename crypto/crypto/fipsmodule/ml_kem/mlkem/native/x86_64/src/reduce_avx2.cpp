// Canonical reduction: Barrett (floor form, 0..q), then q subtracted and added back where the
// result went negative.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {
MLKEM_AVX2_INLINE void reduce_half(int16_t *h, __m256i q, __m256i v) {
  using namespace avx2;
  for (int i = 0; i < 8; i++) {
    const __m256i t = _mm256_sub_epi16(barrett(load(h + 16 * i), v, q), q);
    store(h + 16 * i, _mm256_add_epi16(t, _mm256_and_si256(_mm256_srai_epi16(t, 15), q)));
  }
}
}  // namespace

MLKEM_AVX2 void mlkem_reduce_avx2(mlk_poly *p, const int16_t *qdata) {
  const __m256i q = avx2::load(qdata + MLKEM_QDATA_Q), v = avx2::load(qdata + MLKEM_QDATA_V);
  reduce_half(p->coeffs, q, v);
  reduce_half(p->coeffs + 128, q, v);
}

}  // namespace klt_lc::mlkem
