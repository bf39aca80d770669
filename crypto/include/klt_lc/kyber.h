// The round-3 Kyber KEM in its sets 512, 768 and 1024 (key and ciphertext sizes as for ML-KEM of
// the same set). Kept beside ML-KEM for peers that still speak it. The pqcrystals_* functions
// return 0; the kyber*r3_* adapters return 1 for success and ignore their length arguments.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define KLT_LC_KYBER_DECLARE(n)                                                                             \
  LC_API int pqcrystals_kyber##n##_ref_keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t *coins)       \
      KLT_LC_NOEXCEPT;                                                                                      \
  LC_API int pqcrystals_kyber##n##_ref_keypair(uint8_t *pk, uint8_t *sk) KLT_LC_NOEXCEPT;                   \
  LC_API int pqcrystals_kyber##n##_ref_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk,              \
                                                  const uint8_t *coins) KLT_LC_NOEXCEPT;                    \
  LC_API int pqcrystals_kyber##n##_ref_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) KLT_LC_NOEXCEPT;    \
  LC_API int pqcrystals_kyber##n##_ref_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk)               \
      KLT_LC_NOEXCEPT;                                                                                      \
  LC_API int kyber##n##r3_keygen_deterministic(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,    \
                                               const uint8_t *seed) KLT_LC_NOEXCEPT;                        \
  LC_API int kyber##n##r3_keygen(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len) KLT_LC_NOEXCEPT; \
  LC_API int kyber##n##r3_encaps_deterministic(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len,    \
                                               const uint8_t *pk, const uint8_t *seed) KLT_LC_NOEXCEPT;     \
  LC_API int kyber##n##r3_encaps(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len,                  \
                                 const uint8_t *pk) KLT_LC_NOEXCEPT;                                        \
  LC_API int kyber##n##r3_decaps(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk)         \
      KLT_LC_NOEXCEPT;

KLT_LC_KYBER_DECLARE(512)
KLT_LC_KYBER_DECLARE(768)
KLT_LC_KYBER_DECLARE(1024)

#undef KLT_LC_KYBER_DECLARE

KLT_LC_EXTERN_C_END
