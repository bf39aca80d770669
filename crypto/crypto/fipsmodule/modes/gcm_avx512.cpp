// The AVX-512 AES-GCM routines on the 512-bit vector AES and carry-less multiply instructions.

#include "gcm_avx512.h"

#include <immintrin.h>
#include <klt_lc/mem.h>

namespace {

#define GCM_WIDE_TARGET __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,vaes,vpclmulqdq")))

struct VectorOps {
  GCM_WIDE_TARGET static inline __m512i aesenc(__m512i x, __m512i k) { return _mm512_aesenc_epi128(x, k); }
  GCM_WIDE_TARGET static inline __m512i aesenclast(__m512i x, __m512i k) {
    return _mm512_aesenclast_epi128(x, k);
  }
  template <int Imm>
  GCM_WIDE_TARGET static inline __m512i clmul(__m512i a, __m512i b) {
    return _mm512_clmulepi64_epi128(a, b, Imm);
  }
};

#include "gcm_avx512_body.h"

#undef GCM_WIDE_TARGET

}  // namespace

GCM_WIDE_EXPORTS(VectorOps, avx512)
