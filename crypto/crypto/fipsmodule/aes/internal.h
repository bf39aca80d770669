#pragma once
// The three AES implementations. Each schedule is valid only with the functions of the family
// that built it; the choice depends on nothing but the capability vector.

#include <klt_lc/aes.h>

#include "../../internal.h"

KLT_LC_EXTERN_C_BEGIN

typedef void (*block128_f)(const uint8_t in[16], uint8_t out[16], const AES_KEY *key);
typedef void (*ctr128_f)(const uint8_t *in, uint8_t *out, uint64_t blocks, const AES_KEY *key,
                         const uint8_t ivec[16]);

enum aes_impl { AES_IMPL_NOHW = 0, AES_IMPL_VPAES = 1, AES_IMPL_HW = 2 };

// Pure selector: AES-NI (word 1 bit 25), else SSSE3 (word 1 bit 9), else portable.
enum aes_impl aes_select_impl(const uint32_t cap[4]) KLT_LC_NOEXCEPT;

// Portable bit-sliced AES; round_count holds Nr and one schedule serves both directions.
int aes_nohw_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;
void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) KLT_LC_NOEXCEPT;
void aes_nohw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) KLT_LC_NOEXCEPT;
void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, uint64_t blocks, const AES_KEY *key,
                                   const uint8_t ivec[16]) KLT_LC_NOEXCEPT;

// Vector-permute AES (SSSE3); round_count holds Nr - 1 and the two directions have schedules of
// their own. bits is not checked (128, 192 or 256).
int vpaes_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;
int vpaes_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;
void vpaes_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) KLT_LC_NOEXCEPT;
void vpaes_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) KLT_LC_NOEXCEPT;
// Whole blocks only: a trailing partial block is neither read nor written; enc = 0 decrypts.
void vpaes_cbc_encrypt(const uint8_t *in, uint8_t *out, uint64_t length, const AES_KEY *key, uint8_t ivec[16],
                       int enc) KLT_LC_NOEXCEPT;
void vpaes_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, uint64_t blocks, const AES_KEY *key,
                                const uint8_t ivec[16]) KLT_LC_NOEXCEPT;

// AES-NI; round_count holds Nr - 1.
int aes_hw_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;
int aes_hw_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;
void aes_hw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) KLT_LC_NOEXCEPT;
void aes_hw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) KLT_LC_NOEXCEPT;
void aes_hw_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key,
                        int enc) KLT_LC_NOEXCEPT;
void aes_hw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key, uint8_t ivec[16],
                        int enc) KLT_LC_NOEXCEPT;
// Key expansion through the key-generation assist (shuffle = 0) or through the last-round
// instruction on broadcast words (shuffle = 1); both give the FIPS 197 expansion.
int aes_hw_set_encrypt_key_strategy(const uint8_t *user_key, unsigned bits, AES_KEY *key,
                                    int shuffle) KLT_LC_NOEXCEPT;
// Pure selector of the expansion strategy: AVX usable and word 1 bit 11 clear.
int aes_hw_keyexp_uses_shuffle(const uint32_t cap[4]) KLT_LC_NOEXCEPT;
void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, uint64_t blocks, const AES_KEY *key,
                                 const uint8_t ivec[16]) KLT_LC_NOEXCEPT;

// AES-NI XTS over one data unit: key1 is the data key (encryption or decryption schedule),
// key2 the tweak key (encryption schedule). Lengths below 16 write nothing.
void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]) KLT_LC_NOEXCEPT;
void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                        const AES_KEY *key2, const uint8_t iv[16]) KLT_LC_NOEXCEPT;

// The functions one implementation offers, as the GCM key set-up and the random generator keep
// them beside a schedule.
struct aes_impl_funcs {
  int (*set_encrypt_key)(const uint8_t *user_key, unsigned bits, AES_KEY *key);
  block128_f encrypt;
  ctr128_f ctr32;
};
struct aes_impl_funcs aes_impl_funcs_for(enum aes_impl impl) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
