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

extern "C" void gcm_init_vaes_avx2(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {
  init_table<VectorOps>(Htable, H);
}
extern "C" void gcm_gmult_vaes_avx2(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  gmult<VectorOps>(Xi, Htable);
}
extern "C" void gcm_ghash_vaes_avx2(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                    size_t len) noexcept {
  ghash<VectorOps>(Xi, Htable, in, len);
}
extern "C" void gcm_setiv_vaes_avx2(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv,
                                    size_t iv_len) noexcept {
  setiv<VectorOps>(key, ctx, iv, iv_len);
}
extern "C" void aes_gcm_encrypt_vaes_avx2(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,
                                          const uint8_t *in, size_t len, uint8_t *out) noexcept {
  aes_gcm_crypt<VectorOps, true>(key, ctx, partial, in, len, out);
}
extern "C" void aes_gcm_decrypt_vaes_avx2(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,
                                          const uint8_t *in, size_t len, uint8_t *out) noexcept {
  aes_gcm_crypt<VectorOps, false>(key, ctx, partial, in, len, out);
}
