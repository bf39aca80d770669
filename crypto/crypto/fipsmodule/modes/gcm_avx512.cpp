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

extern "C" void gcm_init_avx512(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {
  init_table<VectorOps>(Htable, H);
}
extern "C" void gcm_gmult_avx512(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  gmult<VectorOps>(Xi, Htable);
}
extern "C" void gcm_ghash_avx512(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                 size_t len) noexcept {
  ghash<VectorOps>(Xi, Htable, in, len);
}
extern "C" void gcm_setiv_avx512(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv,
                                 size_t iv_len) noexcept {
  setiv<VectorOps>(key, ctx, iv, iv_len);
}
extern "C" void aes_gcm_encrypt_avx512(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial, const uint8_t *in,
                                       size_t len, uint8_t *out) noexcept {
  aes_gcm_crypt<VectorOps, true>(key, ctx, partial, in, len, out);
}
extern "C" void aes_gcm_decrypt_avx512(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial, const uint8_t *in,
                                       size_t len, uint8_t *out) noexcept {
  aes_gcm_crypt<VectorOps, false>(key, ctx, partial, in, len, out);
}
