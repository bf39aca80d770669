// ML-DSA-44, ML-DSA-65 and ML-DSA-87 (FIPS 204), pure signing with an optional context string of at
// most 255 bytes, or over an externally computed 64-byte message representative mu. Every function
// returns 1 for success and 0 for failure. Signing is hedged: each signature mixes in 32 fresh
// random bytes. The working storage (up to about 120 KiB for ML-DSA-87 signing) is on the stack.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define MLDSA44_PUBLIC_KEY_BYTES 1312
#define MLDSA44_PRIVATE_KEY_BYTES 2560
#define MLDSA44_SIGNATURE_BYTES 2420
#define MLDSA65_PUBLIC_KEY_BYTES 1952
#define MLDSA65_PRIVATE_KEY_BYTES 4032
#define MLDSA65_SIGNATURE_BYTES 3309
#define MLDSA87_PUBLIC_KEY_BYTES 2592
#define MLDSA87_PRIVATE_KEY_BYTES 4896
#define MLDSA87_SIGNATURE_BYTES 4627
#define MLDSA_SEED_BYTES 32
#define MLDSA_MU_BYTES 64

#define KLT_LC_MLDSA_DECLARE(n)                                                                              \
  /* Draws a 32-byte seed into seed and derives the key pair from it. */                                     \
  LC_API int ml_dsa_##n##_keypair(uint8_t *public_key, uint8_t *private_key, uint8_t *seed) KLT_LC_NOEXCEPT; \
  LC_API int ml_dsa_##n##_keypair_internal(uint8_t *public_key, uint8_t *private_key, const uint8_t *seed)   \
      KLT_LC_NOEXCEPT;                                                                                       \
  /* Writes the public key of a private key; 0 for an inconsistent or out-of-range key. */                   \
  LC_API int ml_dsa_##n##_pack_pk_from_sk(uint8_t *public_key, const uint8_t *private_key) KLT_LC_NOEXCEPT;  \
  LC_API int ml_dsa_##n##_sign(const uint8_t *private_key, uint8_t *sig, size_t *sig_len,                    \
                               const uint8_t *msg, size_t msg_len, const uint8_t *ctx, size_t ctx_len)       \
      KLT_LC_NOEXCEPT;                                                                                       \
  LC_API int ml_dsa_extmu_##n##_sign(const uint8_t *private_key, uint8_t *sig, size_t *sig_len,              \
                                     const uint8_t *mu, size_t mu_len) KLT_LC_NOEXCEPT;                      \
  LC_API int ml_dsa_##n##_verify(const uint8_t *public_key, const uint8_t *sig, size_t sig_len,              \
                                 const uint8_t *msg, size_t msg_len, const uint8_t *ctx, size_t ctx_len)     \
      KLT_LC_NOEXCEPT;                                                                                       \
  LC_API int ml_dsa_extmu_##n##_verify(const uint8_t *public_key, const uint8_t *sig, size_t sig_len,        \
                                       const uint8_t *mu, size_t mu_len) KLT_LC_NOEXCEPT;

KLT_LC_MLDSA_DECLARE(44)
KLT_LC_MLDSA_DECLARE(65)
KLT_LC_MLDSA_DECLARE(87)

#undef KLT_LC_MLDSA_DECLARE

KLT_LC_EXTERN_C_END
