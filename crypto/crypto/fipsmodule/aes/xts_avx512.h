#pragma once
// XTS with AVX-512 (F, BW, VL), VAES and VPCLMULQDQ; decryption also needs VBMI2. 256-bit keys
// only: both schedules give 15 round keys and their round counts are not read. key1 is the data
// key (encryption or decryption schedule), key2 the tweak key (encryption schedule). Lengths
// below 16 write nothing; in and out are the same buffer or do not overlap. Callers test the
// processor.

#include "internal.h"

KLT_LC_EXTERN_C_BEGIN

void aes_hw_xts_encrypt_avx512(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                               const AES_KEY *key2, const uint8_t iv[16]) KLT_LC_NOEXCEPT;
void aes_hw_xts_decrypt_avx512(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                               const AES_KEY *key2, const uint8_t iv[16]) KLT_LC_NOEXCEPT;

// The same decryption with the 128-bit double shift done by plain AVX-512F shifts, so that the
// decryption logic can be checked on processors without VBMI2.
void aes_hw_xts_decrypt_avx512_plain_shift_for_testing(const uint8_t *in, uint8_t *out, size_t length,
                                                       const AES_KEY *key1, const AES_KEY *key2,
                                                       const uint8_t iv[16]) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
