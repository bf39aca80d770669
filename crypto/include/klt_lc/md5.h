// MD5 (RFC 1321).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define MD5_CBLOCK 64
#define MD5_DIGEST_LENGTH 16
#define MD5_CHAINING_LENGTH 16

typedef struct md5_state_st {
  uint32_t h[4];
  uint32_t bits_lo, bits_hi;
  uint8_t block[MD5_CBLOCK];
  uint32_t pending;
} MD5_STATE;

// Init, Update and Final as for the SHA digests (sha.h): a caller-owned state, 1 always.
LC_API int MD5_Init(MD5_STATE *md5) KLT_LC_NOEXCEPT;
LC_API int MD5_Update(MD5_STATE *md5, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_STATE *md5) KLT_LC_NOEXCEPT;
// Export and import at block boundaries; the chaining words travel big-endian.
LC_API int MD5_get_state(MD5_STATE *md5, uint8_t out_h[MD5_CHAINING_LENGTH], uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int MD5_Init_from_state(MD5_STATE *md5, const uint8_t h[MD5_CHAINING_LENGTH],
                               uint64_t n) KLT_LC_NOEXCEPT;

// The compression function over num 64-byte blocks of data; state is the four chaining words.
LC_API void md5_block_asm_data_order(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
