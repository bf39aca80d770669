// AES block cipher: key schedules and one-block ECB over whichever implementation the processor
// supports (AES-NI, vector-permute, portable bit-sliced).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define AES_ENCRYPT 1
#define AES_DECRYPT 0
#define AES_BLOCK_SIZE 16
#define AES_MAXNR 14

// Hand-written routines address both fields by offset: 240 bytes of round keys, then the count.
// A byte copy at any 4-byte aligned address is a valid key.
struct aes_key_st {
  uint32_t round_keys[4 * (AES_MAXNR + 1)];
  uint32_t round_count;
};

// 0 on success, -2 for a bit length other than 128/192/256 (nothing written), -1 for a null
// pointer on the AES-NI path.
LC_API int AES_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;
LC_API int AES_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) KLT_LC_NOEXCEPT;

// One 16-byte block; in may equal out. enc must be AES_ENCRYPT or AES_DECRYPT.
LC_API void AES_ecb_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key, int enc) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
