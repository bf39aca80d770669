// ML-KEM-512, ML-KEM-768 and ML-KEM-1024 (FIPS 203). The operations return 1 for success and 0 for
// failure; length arguments are in/out (capacity in, bytes written out). A ciphertext that does not
// decapsulate consistently is not an error: decapsulation then yields the implicit-rejection key.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define MLKEM512_PUBLIC_KEY_BYTES 800
#define MLKEM512_SECRET_KEY_BYTES 1632
#define MLKEM512_CIPHERTEXT_BYTES 768
#define MLKEM768_PUBLIC_KEY_BYTES 1184
#define MLKEM768_SECRET_KEY_BYTES 2400
#define MLKEM768_CIPHERTEXT_BYTES 1088
#define MLKEM1024_PUBLIC_KEY_BYTES 1568
#define MLKEM1024_SECRET_KEY_BYTES 3168
#define MLKEM1024_CIPHERTEXT_BYTES 1568
#define MLKEM_SHARED_SECRET_BYTES 32
#define MLKEM_KEYGEN_SEED_BYTES 64
#define MLKEM_ENCAPS_SEED_BYTES 32

#define KLT_LC_MLKEM_DECLARE(n)                                                                              \
  LC_API int ml_kem_##n##_keygen_deterministic(uint8_t *public_key, size_t *public_len, uint8_t *secret_key, \
                                               size_t *secret_len, const uint8_t *seed) KLT_LC_NOEXCEPT;     \
  LC_API int ml_kem_##n##_keygen(uint8_t *public_key, size_t *public_len, uint8_t *secret_key,               \
                                 size_t *secret_len) KLT_LC_NOEXCEPT;                                        \
  LC_API int ml_kem_##n##_encaps_deterministic(                                                              \
      uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret, size_t *shared_secret_len,        \
      const uint8_t *public_key, const uint8_t *seed) KLT_LC_NOEXCEPT;                                       \
  LC_API int ml_kem_##n##_encaps(uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,        \
                                 size_t *shared_secret_len, const uint8_t *public_key) KLT_LC_NOEXCEPT;      \
  LC_API int ml_kem_##n##_decaps(uint8_t *shared_secret, size_t *shared_secret_len,                          \
                                 const uint8_t *ciphertext, const uint8_t *secret_key) KLT_LC_NOEXCEPT;      \
  /* 0 on success; 1 for a missing or short output buffer; -1 when the key fails its hash check. */          \
  LC_API int ml_kem_##n##_decapsulate_no_self_test(uint8_t *shared_secret, size_t *shared_secret_len,        \
                                                   const uint8_t *ciphertext, const uint8_t *secret_key)     \
      KLT_LC_NOEXCEPT;                                                                                       \
  /* Key pair from d || z; cannot fail. */                                                                   \
  LC_API void mlkem##n##_keypair_derand(uint8_t *public_key, uint8_t *secret_key, const uint8_t *seed)       \
      KLT_LC_NOEXCEPT;                                                                                       \
  /* 0 on success, -1 when the public key fails the modulus check (nothing written). */                      \
  LC_API int mlkem##n##_enc_derand(uint8_t *ciphertext, uint8_t *shared_secret, const uint8_t *public_key,   \
                                   const uint8_t *seed) KLT_LC_NOEXCEPT;

KLT_LC_MLKEM_DECLARE(512)
KLT_LC_MLKEM_DECLARE(768)
KLT_LC_MLKEM_DECLARE(1024)

#undef KLT_LC_MLKEM_DECLARE

KLT_LC_EXTERN_C_END
