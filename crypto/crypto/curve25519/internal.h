// Curve routines of X25519 and Ed25519 (word arrays, least significant word first; see field.h) and
// the two layers of the Ed25519 functions. Each multiplying routine has a MULX form and an _alt
// twin with the same results; curve25519_use_mulx picks one from the capability vector.
#pragma once

#include <klt_lc/bytestring.h>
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

// The ladder itself, by hand (x25519_ladder_mulx.S), behind the MULX form above: k already decoded,
// x1 below 2^255; xz gets X and Z of the result, unreduced.
LC_API void x25519_ladder_mulx(uint64_t xz[8], const uint64_t k[4], const uint64_t x1[4]) KLT_LC_NOEXCEPT;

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

// ---- key records and their encodings (RFC 8410) --------------------------------------------------
//
// The bodies of the X25519 and Ed25519 key hooks, over the key records themselves so that the key
// layer only has to attach the record to its key handle. Failures record library ERR_LIB_EVP with
// the reasons below and leave *out as it was.

KLT_LC_EXTERN_C_BEGIN

typedef struct {
  uint8_t public_key[32];
  uint8_t private_key[32];  // as stored: clamped only on use
  uint8_t has_private_key;
} X25519_RAW_KEY;

typedef struct {
  uint8_t seed[32];  // seed then public_key: the 64-byte signing key
  uint8_t public_key[32];
  uint8_t has_private_key;
} ED25519_RAW_KEY;

#define CURVE25519_KEY_R_BUFFER_TOO_SMALL 100
#define CURVE25519_KEY_R_DECODE_ERROR 102
#define CURVE25519_KEY_R_ENCODE_ERROR 105
#define CURVE25519_KEY_R_NOT_A_PRIVATE_KEY 130

// Raw keys. A private key always derives its public half; given public bytes must match it.
LC_API int x25519_raw_set_pub(X25519_RAW_KEY *out, const uint8_t *in, size_t len) KLT_LC_NOEXCEPT;
LC_API int x25519_raw_set_priv(X25519_RAW_KEY *out, const uint8_t *priv, size_t priv_len, const uint8_t *pub,
                               size_t pub_len) KLT_LC_NOEXCEPT;
LC_API int x25519_raw_get_pub(const X25519_RAW_KEY *key, uint8_t *out, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int x25519_raw_get_priv(const X25519_RAW_KEY *key, uint8_t *out, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_set_pub(ED25519_RAW_KEY *out, const uint8_t *in, size_t len) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_set_priv(ED25519_RAW_KEY *out, const uint8_t *seed, size_t seed_len,
                                const uint8_t *pub, size_t pub_len) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_get_pub(const ED25519_RAW_KEY *key, uint8_t *out, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_get_priv(const ED25519_RAW_KEY *key, uint8_t *out, size_t *out_len) KLT_LC_NOEXCEPT;

// Decoders of the contents the key layer hands over: the parameters after the object identifier,
// the key bytes after the BIT STRING's leading byte, the privateKey contents and the publicKey field
// contents (null when absent).
LC_API int x25519_raw_pub_decode(X25519_RAW_KEY *out, const CBS *params, const CBS *key) KLT_LC_NOEXCEPT;
LC_API int x25519_raw_priv_decode(X25519_RAW_KEY *out, const CBS *params, const CBS *key,
                                  const CBS *pubkey) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_pub_decode(ED25519_RAW_KEY *out, const CBS *params, const CBS *key) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_priv_decode(ED25519_RAW_KEY *out, const CBS *params, const CBS *key,
                                   const CBS *pubkey) KLT_LC_NOEXCEPT;

// Encoders: SubjectPublicKeyInfo (44 bytes), PKCS #8 version 1 (48) and version 2 (83).
LC_API int x25519_raw_pub_encode(CBB *out, const X25519_RAW_KEY *key) KLT_LC_NOEXCEPT;
LC_API int x25519_raw_priv_encode(CBB *out, const X25519_RAW_KEY *key) KLT_LC_NOEXCEPT;
LC_API int x25519_raw_priv_encode_v2(CBB *out, const X25519_RAW_KEY *key) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_pub_encode(CBB *out, const ED25519_RAW_KEY *key) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_priv_encode(CBB *out, const ED25519_RAW_KEY *key) KLT_LC_NOEXCEPT;
LC_API int ed25519_raw_priv_encode_v2(CBB *out, const ED25519_RAW_KEY *key) KLT_LC_NOEXCEPT;

// Whole documents for the two key types, as the key layer's parsers will split them (until they are
// plugged in there): 948 for X25519, 949 for Ed25519; 0 when the document is malformed or of
// another type (ERR_LIB_EVP, reason 102).
// Ed25519ph operation state (the context's data) and the record that its context-string controls
// take.
typedef struct {
  uint8_t context[255];
  uint64_t context_len;
} ED25519PH_CTX_DATA;

typedef struct {
  const uint8_t *context;
  size_t context_len;
} ED25519PH_CONTEXT;

#define ED25519PH_CTRL_SET_CONTEXT 3
#define ED25519PH_CTRL_GET_CONTEXT 4

LC_API int curve25519_parse_public_key(const uint8_t *der, size_t der_len, int *out_type, X25519_RAW_KEY *x,
                                       ED25519_RAW_KEY *ed) KLT_LC_NOEXCEPT;
LC_API int curve25519_parse_private_key(const uint8_t *der, size_t der_len, int *out_type, X25519_RAW_KEY *x,
                                        ED25519_RAW_KEY *ed) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
