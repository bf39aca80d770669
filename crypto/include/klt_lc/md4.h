// MD4 (RFC 1320). Kept for the digest layer; never use it for anything new.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define MD4_CBLOCK 64
#define MD4_DIGEST_LENGTH 16

typedef struct md4_state_st {
  uint32_t h[4];
  uint32_t bits_lo, bits_hi;
  uint8_t block[MD4_CBLOCK];
  uint32_t pending;
} MD4_STATE;

// Runs the compression function over num 64-byte blocks of data; state is the four chaining words.
LC_API void md4_block_data_order(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
