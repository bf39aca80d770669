// Curve routines of X25519 and Ed25519 (word arrays, least significant word first; see field.h) and
// the two layers of the Ed25519 functions. Each multiplying routine has a MULX form and an _alt
// twin with the same results; curve25519_use_mulx picks one from the capability vector.
#pragma once

#include <klt_lc/curve25519.h>

#include "../internal.h"

KLT_LC_EXTERN_C_BEGIN

// Montgomery ladder: res = u-coordinate of scalar * point (RFC 7748 decoding of the scalar happens
// inside: bits 0..2 act as 0, bit 254 as 1, bit 255 is ignored; the point's bit 255 is ignored).
LC_API void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4],
                              const uint64_t point[4]) KLT_LC_NOEXCEPT;
LC_API void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4],
                                  const uint64_t point[4]) KLT_LC_NOEXCEPT;
LC_API void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32],
                                   const uint8_t point[32]) KLT_LC_NOEXCEPT;
LC_API void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32],
                                       const uint8_t point[32]) KLT_LC_NOEXCEPT;

// Base-point multiplication (u = 9) with the same scalar decoding, through the Edwards curve.
LC_API void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4]) KLT_LC_NOEXCEPT;
LC_API void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4]) KLT_LC_NOEXCEPT;
LC_API void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32]) KLT_LC_NOEXCEPT;
LC_API void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32]) KLT_LC_NOEXCEPT;

// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493.
LC_API void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t *x) KLT_LC_NOEXCEPT;
LC_API void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                               const uint64_t c[4]) KLT_LC_NOEXCEPT;
LC_API void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                                   const uint64_t c[4]) KLT_LC_NOEXCEPT;

// Edwards points: affine (x, y) in 8 words. decode returns 0 for a valid encoding, 1 otherwise.
LC_API uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) KLT_LC_NOEXCEPT;
LC_API uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) KLT_LC_NOEXCEPT;
LC_API void edwards25519_encode(uint8_t z[32], const uint64_t point[8]) KLT_LC_NOEXCEPT;
LC_API void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) KLT_LC_NOEXCEPT;

// res = (scalar mod L) * B, affine.
LC_API void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) KLT_LC_NOEXCEPT;
LC_API void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]) KLT_LC_NOEXCEPT;

// res = scalar * point + base_scalar * B, affine, for whole 256-bit scalars.
LC_API void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                         const uint64_t base_scalar[4]) KLT_LC_NOEXCEPT;
LC_API void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4],
                                             const uint64_t point[8],
                                             const uint64_t base_scalar[4]) KLT_LC_NOEXCEPT;

// The curve layer of Ed25519 signing and verification (hashing and curve work).
LC_API void ed25519_sign_halyard_bignum(uint8_t out_sig[64], const uint8_t nonce_hash[64],
                                        const uint8_t s[32], const uint8_t public_key[32],
                                        const uint8_t *message, size_t message_len, const uint8_t *dom2,
                                        size_t dom2_len) KLT_LC_NOEXCEPT;
LC_API int ed25519_verify_halyard_bignum(uint8_t r_prime[32], const uint8_t public_key[32],
                                         const uint8_t r[32], const uint64_t s[4], const uint8_t *message,
                                         size_t message_len, const uint8_t *dom2,
                                         size_t dom2_len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

// True when the MULX forms may run: BMI2 (bit 8) and ADX (bit 19) in the third capability word,
// read on every call.
static inline bool curve25519_use_mulx(const uint32_t cap[4]) { return (cap[2] & 0x80100) == 0x80100; }
