// HMAC (RFC 2104) with the three hash states held inside the context: no allocation.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/digest.h>

KLT_LC_EXTERN_C_BEGIN

#define HMAC_STATE_SIZE 400

struct hmac_methods_st;

struct hmac_ctx_st {
  const EVP_MD *digest;
  const struct hmac_methods_st *methods;
  uint8_t work[HMAC_STATE_SIZE];   // hash of the current message
  uint8_t inner[HMAC_STATE_SIZE];  // after the key block XOR 0x36
  uint8_t outer[HMAC_STATE_SIZE];  // after the key block XOR 0x5c
  int8_t state;                    // 0 fresh, 1 keyed, 2 in use, 3 finished
};

#define HMAC_STATE_FRESH 0
#define HMAC_STATE_KEYED 1
#define HMAC_STATE_IN_USE 2
#define HMAC_STATE_FINISHED 3

// Empties a caller-owned context; it holds no memory, so HMAC_CTX_cleanup only wipes it.
LC_API void HMAC_CTX_init(HMAC_CTX *ctx) KLT_LC_NOEXCEPT;
// Keys (or re-keys) the context. A NULL key with no new digest restarts with the current key.
LC_API int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, size_t key_len, const EVP_MD *md,
                        ENGINE *impl) KLT_LC_NOEXCEPT;
LC_API int HMAC_Update(HMAC_CTX *ctx, const uint8_t *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int HMAC_Final(HMAC_CTX *ctx, uint8_t *out, unsigned *out_len) KLT_LC_NOEXCEPT;
LC_API int HMAC_CTX_copy_ex(HMAC_CTX *dst, const HMAC_CTX *src) KLT_LC_NOEXCEPT;
LC_API void HMAC_CTX_cleanup(HMAC_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API uint8_t *HMAC(const EVP_MD *md, const void *key, size_t key_len, const uint8_t *data, size_t data_len,
                     uint8_t *out, unsigned *out_len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
