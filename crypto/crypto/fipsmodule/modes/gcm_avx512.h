#pragma once
// AES-GCM for processors with AVX-512 (F, DQ, BW, VL), VAES and VPCLMULQDQ: the GHASH key table,
// multiply and hash, the IV set-up and the whole-message routines. Callers test the processor;
// these routines test nothing but the AES round count.
//
// With these routines a message's counter field holds the last counter block used, byte-reversed
// (J0 right after the IV set-up), and msg_partial may be 16: a complete block whose multiplication
// by H is still owed. CRYPTO_gcm128_finish settles any non-zero msg_partial alike.

#include "internal.h"

KLT_LC_EXTERN_C_BEGIN

// Htable entry i holds H^(16-i) in key form; H is int(H) as two halves, high first.
void gcm_init_avx512(uint8_t Htable[16][16], const uint64_t H[2]) KLT_LC_NOEXCEPT;
void gcm_gmult_avx512(uint8_t Xi[16], const uint8_t Htable[16][16]) KLT_LC_NOEXCEPT;
// Any length; a partial last block counts as zero-padded.
void gcm_ghash_avx512(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                      size_t len) KLT_LC_NOEXCEPT;
// Writes counter and encrypted_j0 of ctx; the table comes from ctx->gcm_key.
void gcm_setiv_avx512(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv, size_t iv_len) KLT_LC_NOEXCEPT;
// Process the next len bytes of the message and fold the ciphertext into ghash_acc. partial is
// &ctx->msg_partial; in equals out or does not overlap it. A round count other than 9, 11 or 13
// (AES-NI schedules) leaves everything untouched.
void aes_gcm_encrypt_avx512(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial, const uint8_t *in,
                            size_t len, uint8_t *out) KLT_LC_NOEXCEPT;
void aes_gcm_decrypt_avx512(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial, const uint8_t *in,
                            size_t len, uint8_t *out) KLT_LC_NOEXCEPT;
// The tag of a message these routines made into ghash_acc (what CRYPTO_gcm128_finish computes).
void gcm_tag_avx512(GCM_CTX *ctx) KLT_LC_NOEXCEPT;
// A whole message with a 96-bit IV in one pass, its AD, message and length block at most 16 blocks:
// out and the 16-byte tag written, 1 returned; otherwise 0 and nothing written. The open form
// hashes in, the seal form out; in equals out or does not overlap it.
int aes_gcm_seal_short_avx512(const AES_KEY *key, const uint8_t Htable[16][16], const uint8_t iv[12],
                              const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len, uint8_t *out,
                              uint8_t tag[16]) KLT_LC_NOEXCEPT;
int aes_gcm_open_short_avx512(const AES_KEY *key, const uint8_t Htable[16][16], const uint8_t iv[12],
                              const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len, uint8_t *out,
                              uint8_t tag[16]) KLT_LC_NOEXCEPT;

// The same routines on 256-bit vectors, for processors with VAES and VPCLMULQDQ but AVX2 only
// (or AVX-512 not in use). Same table, counter form and contract.
void gcm_init_vaes_avx2(uint8_t Htable[16][16], const uint64_t H[2]) KLT_LC_NOEXCEPT;
void gcm_gmult_vaes_avx2(uint8_t Xi[16], const uint8_t Htable[16][16]) KLT_LC_NOEXCEPT;
void gcm_ghash_vaes_avx2(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                         size_t len) KLT_LC_NOEXCEPT;
void gcm_setiv_vaes_avx2(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv, size_t iv_len) KLT_LC_NOEXCEPT;
void aes_gcm_encrypt_vaes_avx2(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial, const uint8_t *in,
                               size_t len, uint8_t *out) KLT_LC_NOEXCEPT;
void aes_gcm_decrypt_vaes_avx2(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial, const uint8_t *in,
                               size_t len, uint8_t *out) KLT_LC_NOEXCEPT;
void gcm_tag_vaes_avx2(GCM_CTX *ctx) KLT_LC_NOEXCEPT;
int aes_gcm_seal_short_vaes_avx2(const AES_KEY *key, const uint8_t Htable[16][16], const uint8_t iv[12],
                                 const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len,
                                 uint8_t *out, uint8_t tag[16]) KLT_LC_NOEXCEPT;
int aes_gcm_open_short_vaes_avx2(const AES_KEY *key, const uint8_t Htable[16][16], const uint8_t iv[12],
                                 const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len,
                                 uint8_t *out, uint8_t tag[16]) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

// The exported routines of one backend: the body's templates over Ops, each name ending in SUFFIX.
#define GCM_WIDE_EXPORTS(Ops, SUFFIX)                                                                 \
  extern "C" void gcm_init_##SUFFIX(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {           \
    init_table<Ops>(Htable, H);                                                                       \
  }                                                                                                   \
  extern "C" void gcm_gmult_##SUFFIX(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {         \
    gmult<Ops>(Xi, Htable);                                                                           \
  }                                                                                                   \
  extern "C" void gcm_ghash_##SUFFIX(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in, \
                                     size_t len) noexcept {                                           \
    ghash<Ops>(Xi, Htable, in, len);                                                                  \
  }                                                                                                   \
  extern "C" void gcm_setiv_##SUFFIX(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv,             \
                                     size_t iv_len) noexcept {                                        \
    setiv<Ops>(key, ctx, iv, iv_len);                                                                 \
  }                                                                                                   \
  extern "C" void aes_gcm_encrypt_##SUFFIX(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,       \
                                           const uint8_t *in, size_t len, uint8_t *out) noexcept {    \
    aes_gcm_crypt<Ops, true>(key, ctx, partial, in, len, out);                                        \
  }                                                                                                   \
  extern "C" void aes_gcm_decrypt_##SUFFIX(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,       \
                                           const uint8_t *in, size_t len, uint8_t *out) noexcept {    \
    aes_gcm_crypt<Ops, false>(key, ctx, partial, in, len, out);                                       \
  }                                                                                                   \
  extern "C" void gcm_tag_##SUFFIX(GCM_CTX *ctx) noexcept { tag<Ops>(ctx); }                          \
  extern "C" int aes_gcm_seal_short_##SUFFIX(                                                         \
      const AES_KEY *key, const uint8_t Htable[16][16], const uint8_t iv[12], const uint8_t *ad,      \
      size_t ad_len, const uint8_t *in, size_t len, uint8_t *out, uint8_t tag[16]) noexcept {         \
    return short_message<Ops, true>(key, Htable, iv, ad, ad_len, in, len, out, tag);                  \
  }                                                                                                   \
  extern "C" int aes_gcm_open_short_##SUFFIX(                                                         \
      const AES_KEY *key, const uint8_t Htable[16][16], const uint8_t iv[12], const uint8_t *ad,      \
      size_t ad_len, const uint8_t *in, size_t len, uint8_t *out, uint8_t tag[16]) noexcept {         \
    return short_message<Ops, false>(key, Htable, iv, ad, ad_len, in, len, out, tag);                 \
  }
