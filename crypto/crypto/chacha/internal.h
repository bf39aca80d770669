#pragma once
// ChaCha20 block routines. Callers guarantee in_len >= 1, no counter overflow within one call,
// and in == out or no overlap.

#include <klt_lc/chacha.h>

#include "../internal.h"

KLT_LC_EXTERN_C_BEGIN

typedef void (*chacha_ctr32_f)(uint8_t *out, const uint8_t *in, size_t in_len, const uint32_t key[8],
                               const uint32_t counter[4]);

void ChaCha20_ctr32_nohw(uint8_t *out, const uint8_t *in, size_t in_len, const uint32_t key[8],
                         const uint32_t counter[4]) KLT_LC_NOEXCEPT;
void ChaCha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t in_len, const uint32_t key[8],
                          const uint32_t counter[4]) KLT_LC_NOEXCEPT;
void ChaCha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t in_len, const uint32_t key[8],
                             const uint32_t counter[4]) KLT_LC_NOEXCEPT;
void ChaCha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t in_len, const uint32_t key[8],
                         const uint32_t counter[4]) KLT_LC_NOEXCEPT;

// Pure selector for a chunk of length len.
chacha_ctr32_f chacha_select(size_t len, const uint32_t cap[4]) KLT_LC_NOEXCEPT;

// HChaCha20-free helper for the AEAD: one 64-byte block of keystream.
void chacha20_block(uint8_t out[64], const uint32_t key[8], const uint32_t counter[4]) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
