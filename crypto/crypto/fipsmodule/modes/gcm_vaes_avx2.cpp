// The wide-vector AES-GCM routines on 256-bit vector AES and carry-less multiply, for processors
// that have those with AVX2 but not AVX-512.

#include <immintrin.h>
#include <klt_lc/mem.h>
#include <string.h>

#include "gcm_avx512.h"

namespace {

#define GCM_WIDE_TARGET __attribute__((target("avx2,vaes,vpclmulqdq")))
#define GCM_WIDE_BITS 256

struct VectorOps {
  GCM_WIDE_TARGET static inline __m256i aesenc(__m256i x, __m256i k) { return _mm256_aesenc_epi128(x, k); }
  GCM_WIDE_TARGET static inline __m256i aesenclast(__m256i x, __m256i k) {
    return _mm256_aesenclast_epi128(x, k);
  }
  template <int Imm>
  GCM_WIDE_TARGET static inline __m256i clmul(__m256i a, __m256i b) {
    return _mm256_clmulepi64_epi128(a, b, Imm);
  }
};

#include "gcm_avx512_body.h"

#undef GCM_WIDE_TARGET

}  // namespace

GCM_WIDE_EXPORTS(VectorOps, vaes_avx2)
