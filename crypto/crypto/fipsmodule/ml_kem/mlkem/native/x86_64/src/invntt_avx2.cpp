// Inverse NTT from the AVX2 order back to the standard order, times 2^16. Each half is scaled by
// f = 2^32 / 128 first (any input then fits), runs levels 7 and 6 on whole vectors, and undoes the
// forward interleaves before levels 5 to 2, which returns it to the standard order. Twiddles come
// from the forward table of the other half with their lanes mirrored, since the inverse walks the
// twiddle index downwards. Only the lowest quarter of the sums is reduced after levels 5 to 2.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {

using namespace avx2;

MLKEM_AVX2_INLINE void level(__m256i &x0, __m256i &y0, __m256i &x1, __m256i &y1, __m256i &x2, __m256i &y2,
                             __m256i &x3, __m256i &y3, __m256i z, __m256i zq, __m256i q) {
  gs(x0, y0, z, zq, q);
  gs(x1, y1, z, zq, q);
  gs(x2, y2, z, zq, q);
  gs(x3, y3, z, zq, q);
}

// The 16 lanes mirrored: exchange the 128-bit halves, then reverse the words within each.
MLKEM_AVX2_INLINE __m256i rev16(__m256i v, __m256i shuf) {
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0x4E), shuf);
}

}  // namespace

MLKEM_AVX2 void mlkem_invntt_avx2(mlk_poly *p, const int16_t *qdata) {
  int16_t *r = p->coeffs;
  const __m256i q = load(qdata + MLKEM_QDATA_Q), v = load(qdata + MLKEM_QDATA_V);
  const __m256i f = load(qdata + MLKEM_QDATA_F), fq = load(qdata + MLKEM_QDATA_FQ);
  const __m256i shuf = load(qdata + MLKEM_QDATA_REVW), revd = load(qdata + MLKEM_QDATA_REVD);
  for (int h = 0; h < 2; h++) {
    int16_t *half = r + 128 * h;
    const int16_t *t = qdata + MLKEM_QDATA_LEVELS + MLKEM_QDATA_HALF * (1 - h);
    __m256i a0 = load(half), a1 = load(half + 16), a2 = load(half + 32), a3 = load(half + 48);
    __m256i a4 = load(half + 64), a5 = load(half + 80), a6 = load(half + 96), a7 = load(half + 112);
    a0 = mulc(a0, f, fq, q);
    a1 = mulc(a1, f, fq, q);
    a2 = mulc(a2, f, fq, q);
    a3 = mulc(a3, f, fq, q);
    a4 = mulc(a4, f, fq, q);
    a5 = mulc(a5, f, fq, q);
    a6 = mulc(a6, f, fq, q);
    a7 = mulc(a7, f, fq, q);
    // Level 7, distance 2: the mirrored second vector serves offsets (0, 2), (1, 3).
    {
      const __m256i zq = rev16(load(t + 192), shuf), z = rev16(load(t + 208), shuf);
      gs(a0, a2, z, zq, q);
      gs(a1, a3, z, zq, q);
    }
    {
      const __m256i zq = rev16(load(t + 160), shuf), z = rev16(load(t + 176), shuf);
      gs(a4, a6, z, zq, q);
      gs(a5, a7, z, zq, q);
    }
    // Level 6, distance 4.
    level(a0, a4, a1, a5, a2, a6, a3, a7, rev16(load(t + 144), shuf), rev16(load(t + 128), shuf), q);
    // Level 5, distance 8.
    il16(a0, a1);
    il16(a2, a3);
    il16(a4, a5);
    il16(a6, a7);
    level(a0, a1, a2, a3, a4, a5, a6, a7, _mm256_permutevar8x32_epi32(load(t + 112), revd),
          _mm256_permutevar8x32_epi32(load(t + 96), revd), q);
    a0 = barrett(a0, v, q);
    // Level 4, distance 16.
    il32(a0, a2);
    il32(a4, a6);
    il32(a1, a3);
    il32(a5, a7);
    level(a0, a2, a4, a6, a1, a3, a5, a7, _mm256_permute4x64_epi64(load(t + 80), 0x1B),
          _mm256_permute4x64_epi64(load(t + 64), 0x1B), q);
    a0 = barrett(a0, v, q);
    // Level 3, distance 32.
    il64(a0, a4);
    il64(a2, a6);
    il64(a1, a5);
    il64(a3, a7);
    level(a0, a4, a2, a6, a1, a5, a3, a7, _mm256_permute4x64_epi64(load(t + 48), 0x4E),
          _mm256_permute4x64_epi64(load(t + 32), 0x4E), q);
    a0 = barrett(a0, v, q);
    // Level 2, distance 64; afterwards the half is in the standard order.
    il128(a0, a1);
    il128(a2, a3);
    il128(a4, a5);
    il128(a6, a7);
    level(a0, a1, a2, a3, a4, a5, a6, a7, load(t + 16), load(t), q);
    a0 = barrett(a0, v, q);
    store(half, a0);
    store(half + 16, a2);
    store(half + 32, a4);
    store(half + 48, a6);
    store(half + 64, a1);
    store(half + 80, a3);
    store(half + 96, a5);
    store(half + 112, a7);
  }
  // Level 1, distance 128.
  level1<true>(r, qdata + MLKEM_QDATA_ZETA1, q);
}

}  // namespace klt_lc::mlkem
