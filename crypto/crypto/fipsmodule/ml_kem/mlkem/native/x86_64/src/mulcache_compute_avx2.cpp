// Multiplication cache in the AVX2 order: block t (vectors 2t, 2t + 1) holds pair 64h + 4b + c in
// lane b (t = 4h + c), so the odd members of a block times the level-7 twiddle vector of its half
// (first for c = 0, 1, second for c = 2, 3) give its 16 cache entries. Odd pairs keep the even
// partner's twiddle; the base multiplication subtracts there instead of adding.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

MLKEM_AVX2 void mlkem_poly_mulcache_compute_avx2(mlk_poly_mulcache *x, const mlk_poly *b,
                                                 const int16_t *qdata) {
  using namespace avx2;
  const __m256i q = load(qdata + MLKEM_QDATA_Q);
  for (int t = 0; t < 8; t++) {
    const __m256i z = load(qdata + MLKEM_QDATA_CACHE + 16 * (t / 2));
    const __m256i zq = load(qdata + MLKEM_QDATA_CACHEQ + 16 * (t / 2));
    store(x->coeffs + 16 * t, mulc(load(b->coeffs + 32 * t + 16), z, zq, q));
  }
}

}  // namespace klt_lc::mlkem
