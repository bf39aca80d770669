// The NTT-domain inner product in the AVX2 order, for k = 2, 3 and 4: every pair sits in one lane
// of a vector pair, so each block of 16 pairs is four Montgomery products per polynomial, each
// reduced by itself and summed in 16 bits (with a in 0..4095 a polynomial adds at most 7,424).

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {

template <int K>
MLKEM_AVX2_INLINE void basemul_acc(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                   const mlk_poly_mulcache *b_cache, const int16_t *qdata) {
  using namespace avx2;
  const __m256i q = load(qdata + MLKEM_QDATA_Q), qinv = load(qdata + MLKEM_QDATA_QINV);
  for (int t = 0; t < 8; t++) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int j = 0; j < K; j++) {
      const __m256i a0 = load(a[j].coeffs + 32 * t), a1 = load(a[j].coeffs + 32 * t + 16);
      const __m256i b0 = load(b[j].coeffs + 32 * t), b1 = load(b[j].coeffs + 32 * t + 16);
      const __m256i c = load(b_cache[j].coeffs + 16 * t);
      const __m256i a0q = _mm256_mullo_epi16(a0, qinv), a1q = _mm256_mullo_epi16(a1, qinv);
      const __m256i p00 = mulv(a0, a0q, b0, q), p1c = mulv(a1, a1q, c, q);
      // Odd blocks hold the pairs whose twiddle is the negated cache twiddle.
      even = _mm256_add_epi16(even, t % 2 == 0 ? _mm256_add_epi16(p00, p1c) : _mm256_sub_epi16(p00, p1c));
      odd = _mm256_add_epi16(odd, _mm256_add_epi16(mulv(a0, a0q, b1, q), mulv(a1, a1q, b0, q)));
    }
    store(r->coeffs + 32 * t, even);
    store(r->coeffs + 32 * t + 16, odd);
  }
}

}  // namespace

MLKEM_AVX2 void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k2(mlk_poly *r, const mlk_poly *a,
                                                                   const mlk_poly *b,
                                                                   const mlk_poly_mulcache *b_cache,
                                                                   const int16_t *qdata) {
  basemul_acc<2>(r, a, b, b_cache, qdata);
}

MLKEM_AVX2 void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k3(mlk_poly *r, const mlk_poly *a,
                                                                   const mlk_poly *b,
                                                                   const mlk_poly_mulcache *b_cache,
                                                                   const int16_t *qdata) {
  basemul_acc<3>(r, a, b, b_cache, qdata);
}

MLKEM_AVX2 void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k4(mlk_poly *r, const mlk_poly *a,
                                                                   const mlk_poly *b,
                                                                   const mlk_poly_mulcache *b_cache,
                                                                   const int16_t *qdata) {
  basemul_acc<4>(r, a, b, b_cache, qdata);
}

}  // namespace klt_lc::mlkem
