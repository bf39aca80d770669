// Montgomery form: every coefficient times 1353 = 2^32 mod q, the same product as the portable code.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {
MLKEM_AVX2_INLINE void tomont_half(int16_t *h, __m256i q, __m256i c, __m256i cq) {
  using namespace avx2;
  for (int i = 0; i < 8; i++) store(h + 16 * i, mulc(load(h + 16 * i), c, cq, q));
}
}  // namespace

MLKEM_AVX2 void mlkem_tomont_avx2(mlk_poly *p, const int16_t *qdata) {
  using namespace avx2;
  const __m256i q = load(qdata + MLKEM_QDATA_Q);
  const __m256i c = load(qdata + MLKEM_QDATA_MONTSQ), cq = load(qdata + MLKEM_QDATA_MONTSQQ);
  tomont_half(p->coeffs, q, c, cq);
  tomont_half(p->coeffs + 128, q, c, cq);
}

}  // namespace klt_lc::mlkem
