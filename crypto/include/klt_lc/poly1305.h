// Poly1305 one-time authenticator, incremental.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Caller-held state; any alignment.
typedef uint8_t POLY1305_STATE[512];

// Starts a tag under the 32-byte one-time key (r then s), which must never authenticate two messages.
// Update absorbs in_len bytes; calls may split the message anywhere.
LC_API void CRYPTO_poly1305_init(POLY1305_STATE *state, const uint8_t key[32]) KLT_LC_NOEXCEPT;
LC_API void CRYPTO_poly1305_update(POLY1305_STATE *state, const uint8_t *in, size_t in_len) KLT_LC_NOEXCEPT;
// Writes the 16-byte tag and wipes the state, which must be initialised again before reuse.
LC_API void CRYPTO_poly1305_finish(POLY1305_STATE *state, uint8_t mac[16]) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
