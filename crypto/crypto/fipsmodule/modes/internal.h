#pragma once
// GCM over AES: per-key GHASH material, per-message state and the GHASH implementations.
// The record layouts are fixed because whole-message routines address fields by position.

#include <stddef.h>

#include "../aes/internal.h"

KLT_LC_EXTERN_C_BEGIN

typedef void (*gmult_func)(uint8_t Xi[16], const uint8_t Htable[16][16]);
typedef void (*ghash_func)(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in, size_t len);

typedef struct gcm_key_st {
  uint8_t h_table[16][16];
  gmult_func mult_fn;
  ghash_func hash_fn;
  block128_f block_fn;
  uint8_t use_hw_bulk;
} GCM_KEY;

typedef struct gcm_ctx_st {
  alignas(16) uint8_t counter[16];
  uint8_t partial_keystream[16];
  uint8_t encrypted_j0[16];
  uint64_t aad_len;
  uint64_t msg_len;
  uint8_t ghash_acc[16];
  // Borrowed from the key's state: a message holds no copy of the key table to make and wipe.
  const GCM_KEY *gcm_key;
  uint32_t msg_partial;
  uint32_t aad_partial;
} GCM_CTX;

// GCM_MAX_MSG: 2^36 - 32 bytes (2^32 - 2 blocks); GCM_MAX_AAD: 2^61 - 1 bytes.
#define GCM_MAX_MSG ((uint64_t(1) << 36) - 32)
#define GCM_MAX_AAD ((uint64_t(1) << 61) - 1)

enum ghash_impl {
  GHASH_IMPL_NOHW = 0,
  GHASH_IMPL_SSSE3 = 1,
  GHASH_IMPL_CLMUL = 2,
  GHASH_IMPL_AVX = 3,
  GHASH_IMPL_AVX512 = 4,
  GHASH_IMPL_VAES_AVX2 = 5,
};

// Pure selector of the GHASH implementation (first match wins: AVX-512, VAES with AVX2, CLMUL/AVX,
// SSSE3, portable).
enum ghash_impl ghash_select_impl(const uint32_t cap[4]) KLT_LC_NOEXCEPT;
// Whether the AVX-512 whole-message branch may run for a key with use_hw_bulk.
int gcm_avx512_selected(const uint32_t cap[4]) KLT_LC_NOEXCEPT;
// Whether the 256-bit form of those routines runs instead (VAES, VPCLMULQDQ and AVX2, AVX-512 not
// selected).
int gcm_vaes_avx2_selected(const uint32_t cap[4]) KLT_LC_NOEXCEPT;

// Fills h_table and the routine pointers for one implementation (used by ghash_init and by
// tests that run every variant).
void CRYPTO_ghash_init_impl(enum ghash_impl impl, gmult_func *out_mult, ghash_func *out_hash,
                            uint8_t Htable[16][16], int *out_is_avx, const uint8_t H[16]) KLT_LC_NOEXCEPT;
void CRYPTO_ghash_init(gmult_func *out_mult, ghash_func *out_hash, uint8_t Htable[16][16], int *out_is_avx,
                       const uint8_t H[16]) KLT_LC_NOEXCEPT;

void CRYPTO_gcm128_set_key(GCM_KEY *gcm_key, const AES_KEY *aes_key, block128_f block_fn,
                           int is_aesni) KLT_LC_NOEXCEPT;
void CRYPTO_gcm128_setiv(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *iv, size_t iv_len) KLT_LC_NOEXCEPT;
int CRYPTO_gcm128_add_aad(GCM_CTX *ctx, const uint8_t *aad, size_t len) KLT_LC_NOEXCEPT;
int CRYPTO_gcm128_encrypt(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out,
                          size_t len) KLT_LC_NOEXCEPT;
int CRYPTO_gcm128_decrypt(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out,
                          size_t len) KLT_LC_NOEXCEPT;
int CRYPTO_gcm128_encrypt_ctr32(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out, size_t len,
                                ctr128_f stream) KLT_LC_NOEXCEPT;
int CRYPTO_gcm128_decrypt_ctr32(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out, size_t len,
                                ctr128_f stream) KLT_LC_NOEXCEPT;
int CRYPTO_gcm128_finish(GCM_CTX *ctx, const uint8_t *tag, size_t tag_len) KLT_LC_NOEXCEPT;
// A whole short message in one pass (wide-vector keys, 96-bit IV, AD, message and length block in at
// most 16 blocks): writes out and the full 16-byte tag (over the ciphertext: out when sealing, in
// when opening) and returns 1; returns 0, having written nothing, when the message does not qualify.
int CRYPTO_gcm128_short_message(const GCM_KEY *gcm_key, const AES_KEY *key, const uint8_t *iv, size_t iv_len,
                                const uint8_t *ad, size_t ad_len, const uint8_t *in, size_t len, uint8_t *out,
                                uint8_t tag[16], int enc) KLT_LC_NOEXCEPT;

// Portable GHASH.
void gcm_mul64_nohw(uint64_t *out_lo, uint64_t *out_hi, uint64_t a, uint64_t b) KLT_LC_NOEXCEPT;
void gcm_gmult_nohw(uint8_t Xi[16], const uint8_t Htable[16][16]) KLT_LC_NOEXCEPT;
void gcm_ghash_nohw(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                    size_t len) KLT_LC_NOEXCEPT;

// SSSE3 GHASH: the sixteen 4-bit multiples of H as a transposed byte matrix, looked up with
// byte shuffles. Rows are read with unaligned loads: a message reads the table where the key keeps it,
// and an AEAD context's state is only 8-byte aligned.
void gcm_init_ssse3(uint8_t Htable[16][16], const uint64_t H[2]) KLT_LC_NOEXCEPT;
void gcm_gmult_ssse3(uint8_t Xi[16], const uint8_t Htable[16][16]) KLT_LC_NOEXCEPT;
void gcm_ghash_ssse3(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                     size_t len) KLT_LC_NOEXCEPT;

// Carry-less multiply GHASH (PCLMULQDQ): entries 0 to 5 hold sh(H), sh(H^2), their Karatsuba
// entry, sh(H^3), sh(H^4) and theirs; four blocks per reduction.
void gcm_init_clmul(uint8_t Htable[16][16], const uint64_t H[2]) KLT_LC_NOEXCEPT;
void gcm_gmult_clmul(uint8_t Xi[16], const uint8_t Htable[16][16]) KLT_LC_NOEXCEPT;
void gcm_ghash_clmul(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                     size_t len) KLT_LC_NOEXCEPT;
// AVX GHASH: the CLMUL layout continued to H^8 (entries 0 to 11; the last Karatsuba entry holds
// H^8's half sum low and H^7's high), eight blocks per reduction.
void gcm_init_avx(uint8_t Htable[16][16], const uint64_t H[2]) KLT_LC_NOEXCEPT;
void gcm_gmult_avx(uint8_t Xi[16], const uint8_t Htable[16][16]) KLT_LC_NOEXCEPT;
void gcm_ghash_avx(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                   size_t len) KLT_LC_NOEXCEPT;

// AES-NI and GHASH interleaved over whole 96-byte groups; return the bytes processed (0 below the
// encryption threshold of 288 bytes or the decryption threshold of 96 bytes).
size_t aesni_gcm_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key, uint8_t ivec[16],
                         const uint8_t Htable[16][16], uint8_t Xi[16]) KLT_LC_NOEXCEPT;
size_t aesni_gcm_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key, uint8_t ivec[16],
                         const uint8_t Htable[16][16], uint8_t Xi[16]) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
