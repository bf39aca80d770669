// ChaCha20 stream cipher (96-bit nonce, 32-bit block counter).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// out[i] = in[i] ^ keystream[i]. in and out are equal or disjoint. The block counter wraps modulo
// 2^32 without carrying into the nonce.
LC_API void CRYPTO_chacha_20(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t key[32],
                             const uint8_t nonce[12], uint32_t counter) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
