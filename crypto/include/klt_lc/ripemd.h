// RIPEMD-160.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define RIPEMD160_CBLOCK 64
#define RIPEMD160_DIGEST_LENGTH 20

typedef struct ripemd160_state_st {
  uint32_t h[5];
  uint32_t bits_lo, bits_hi;
  uint8_t block[RIPEMD160_CBLOCK];
  uint32_t pending;
} RIPEMD160_STATE;

// Init, Update and Final as for the SHA digests (sha.h): a caller-owned state, 1 always.
LC_API int RIPEMD160_Init(RIPEMD160_STATE *ctx) KLT_LC_NOEXCEPT;
LC_API int RIPEMD160_Update(RIPEMD160_STATE *ctx, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_STATE *ctx) KLT_LC_NOEXCEPT;

// The compression function over num 64-byte blocks of data; state is the five chaining words.
LC_API void ripemd160_block_data_order(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
