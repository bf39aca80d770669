#pragma once
// Shared pieces of the AEAD methods.

#include <klt_lc/aead.h>

#include "../../internal.h"
#include "../modes/internal.h"

KLT_LC_EXTERN_C_BEGIN

// (a, a_len) and (b, b_len) overlap; a zero-length range strictly inside the other counts.
static inline int buffers_alias(const void *a, size_t a_len, const void *b, size_t b_len) {
  uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
  return x < y + b_len && y < x + a_len;
}

// Expands an AES key with the implementation the capability vector selects, optionally sets up
// the GCM key and returns the single-block routine; returns the counter-mode routine.
ctr128_f aes_ctr_set_key(AES_KEY *aes_key, GCM_KEY *gcm_key, block128_f *out_block, const uint8_t *key,
                         size_t key_bytes) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
