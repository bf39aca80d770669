// The method functions of the legacy round-3 Kyber KEM records: they ignore the length arguments
// (the buffers are the set's sizes by contract) and turn the round-3 operations' 0 into 1.

#include <klt_lc/kyber.h>

// Generates the five C entry points of one parameter set by pasting its number into both the
// exported name and the round-3 name it forwards to. Comparing the result with 0 turns a 0 into 1
// and anything else into 0. The unnamed size_t pointers are neither read nor written, so a caller
// gets no length back. The seed of the deterministic variants also travels without a length: key
// generation consumes 64 bytes of it and encapsulation 32.
#define KLT_LC_KYBER_DEFINE(n)                                                                               \
  extern "C" int kyber##n##r3_keygen_deterministic(uint8_t *pk, size_t *, uint8_t *sk, size_t *,             \
                                                   const uint8_t *seed) noexcept {                           \
    return pqcrystals_kyber##n##_ref_keypair_derand(pk, sk, seed) == 0;                                      \
  }                                                                                                          \
  extern "C" int kyber##n##r3_keygen(uint8_t *pk, size_t *, uint8_t *sk, size_t *) noexcept {                \
    return pqcrystals_kyber##n##_ref_keypair(pk, sk) == 0;                                                   \
  }                                                                                                          \
  extern "C" int kyber##n##r3_encaps_deterministic(uint8_t *ct, size_t *, uint8_t *ss, size_t *,             \
                                                   const uint8_t *pk, const uint8_t *seed) noexcept {        \
    return pqcrystals_kyber##n##_ref_enc_derand(ct, ss, pk, seed) == 0;                                      \
  }                                                                                                          \
  extern "C" int kyber##n##r3_encaps(uint8_t *ct, size_t *, uint8_t *ss, size_t *,                           \
                                     const uint8_t *pk) noexcept {                                           \
    return pqcrystals_kyber##n##_ref_enc(ct, ss, pk) == 0;                                                   \
  }                                                                                                          \
  extern "C" int kyber##n##r3_decaps(uint8_t *ss, size_t *, const uint8_t *ct, const uint8_t *sk) noexcept { \
    return pqcrystals_kyber##n##_ref_dec(ss, ct, sk) == 0;                                                   \
  }

// The number is pasted as text, so it has to be a literal: 512 yields kyber512r3_keygen calling
// pqcrystals_kyber512_ref_keypair, while the name of a constant would be pasted instead of its
// value.
KLT_LC_KYBER_DEFINE(512)
KLT_LC_KYBER_DEFINE(768)
KLT_LC_KYBER_DEFINE(1024)
