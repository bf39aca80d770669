// X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032: pure, with context, prehashed).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define X25519_PRIVATE_KEY_LEN 32
#define X25519_PUBLIC_VALUE_LEN 32
#define X25519_SHARED_KEY_LEN 32

#define ED25519_SEED_LEN 32
#define ED25519_PRIVATE_KEY_LEN 64
#define ED25519_PUBLIC_KEY_LEN 32
#define ED25519_SIGNATURE_LEN 64

// Reason (library ERR_LIB_CRYPTO) for an argument the Ed25519 functions refuse.
#define CURVE25519_R_INVALID_ARGUMENT 14

// Variants of ed25519_sign_internal and ed25519_verify_internal.
#define ED25519_ALG 0
#define ED25519CTX_ALG 1
#define ED25519PH_ALG 2

// out_shared = X25519(private_key, peer_public_value). Returns 1, or 0 when the result is all zero
// (a peer value of small order); out_shared then holds the 32 zero bytes.
LC_API int X25519(uint8_t out_shared[32], const uint8_t private_key[32],
                  const uint8_t peer_public_value[32]) KLT_LC_NOEXCEPT;

// The public value of a private key (any 32 bytes; clamped on a copy).
LC_API void X25519_public_from_private(uint8_t out_public_value[32],
                                       const uint8_t private_key[32]) KLT_LC_NOEXCEPT;

// A fresh key pair from the library's random generator.
LC_API void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) KLT_LC_NOEXCEPT;

// The key pair of a 32-byte seed: out_private_key is the seed followed by out_public_key.
LC_API void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                                      const uint8_t seed[32]) KLT_LC_NOEXCEPT;

// Signs with the 64-byte private key (its last 32 bytes are used as the public key). Returns 1, or 0
// with the reason on the error queue.
LC_API int ed25519_sign_internal(int alg, uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                                 const uint8_t private_key[64], const uint8_t *context,
                                 size_t context_len) KLT_LC_NOEXCEPT;

// Returns 1 when the signature is valid for the message, the public key and the context.
LC_API int ed25519_verify_internal(int alg, const uint8_t *message, size_t message_len,
                                   const uint8_t signature[64], const uint8_t public_key[32],
                                   const uint8_t *context, size_t context_len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
