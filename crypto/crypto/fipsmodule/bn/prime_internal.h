// Miller-Rabin state and the constant tables shared with RSA key generation.
#pragma once

#include "internal.h"

KLT_LC_EXTERN_C_BEGIN

// Values shared by the iterations of one Miller-Rabin test of w; the numbers belong to the caller's
// context frame.
typedef struct {
  BIGNUM *w1;        // w - 1
  BIGNUM *m;         // (w - 1) / 2^a, odd
  BIGNUM *one_mont;  // 1 in Montgomery form
  BIGNUM *w1_mont;   // w - 1 in Montgomery form
  int w_bits;
  int a;
} BN_MILLER_RABIN;

LC_API int bn_miller_rabin_init(BN_MILLER_RABIN *miller_rabin, const BN_MONT_CTX *mont,
                                BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_miller_rabin_iteration(const BN_MILLER_RABIN *miller_rabin, int *out_is_possibly_prime,
                                     const BIGNUM *b, const BN_MONT_CTX *mont, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_trial_division(uint16_t *out, const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API uint16_t bn_small_prime(size_t index) KLT_LC_NOEXCEPT;
// floor(2^2047 * sqrt(2)) in 32 words, least significant first.
LC_API const uint64_t *bn_sqrt_two_words(void) KLT_LC_NOEXCEPT;
// The product of the odd primes 3..751 in 17 words.
LC_API const uint64_t *bn_small_factors_words(void) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
