// The in-place method table through which HMAC reaches each hash without allocating.
#pragma once

#include <klt_lc/hmac.h>

#include "../digest/internal.h"

KLT_LC_EXTERN_C_BEGIN

struct hmac_methods_st {
  const EVP_MD *digest;
  uint64_t chaining_length;  // bytes moved by init_from_state / get_state; 0 without them
  int (*init)(void *state);
  int (*update)(void *state, const void *data, size_t len);
  int (*final)(uint8_t *out, void *state);
  int (*init_from_state)(void *state, const uint8_t *h, uint64_t n);
  int (*get_state)(void *state, uint8_t *out_h, uint64_t *out_n);
};

#define HMAC_METHOD_MAX 12

// The table's entry for md, or NULL when md cannot be used for HMAC.
LC_API const struct hmac_methods_st *KLTLC_hmac_methods_for(const EVP_MD *md) KLT_LC_NOEXCEPT;
LC_API int hmac_ctx_set_md_methods(HMAC_CTX *ctx, const EVP_MD *md) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
