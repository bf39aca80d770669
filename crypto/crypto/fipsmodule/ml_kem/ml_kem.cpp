// The exported ML-KEM operations: buffer checks and fresh randomness for the non-deterministic
// forms. The polynomial layer below picks its backend at every call.

#include <klt_lc/mem.h>
#include <klt_lc/mlkem.h>
#include <klt_lc/rand.h>

#include "../../internal.h"
#include "mlkem/kem.h"

namespace {

using namespace klt_lc::mlkem;

// The seed alone decides the key pair. Its first 32 bytes, hashed together with k, yield the
// matrix seed and the noise seed; its last 32 are stored at the end of sk as the secret for
// implicit rejection. The caller must supply 64 readable bytes, since seed is not among the
// arguments tested here.
int keygen_deterministic(int k, uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len,
                         const uint8_t *seed) {
  // Each length is the buffer's capacity on entry and the written size on success. The null tests
  // come first because the later operands dereference the length pointers. For k = 3 the key
  // generator writes 1184 and 2400 bytes without any bounds check of its own, so this test must
  // precede it.
  if (pk == nullptr || sk == nullptr || pk_len == nullptr || sk_len == nullptr || *pk_len < ek_bytes(k) ||
      *sk_len < dk_bytes(k)) {
    return 0;
  }
  keypair_derand(k, pk, sk, seed);
  *pk_len = ek_bytes(k);
  *sk_len = dk_bytes(k);
  return 1;
}

// Same contract as the deterministic form, with a random seed that lives only on this stack frame.
int keygen(int k, uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len) {
  if (pk == nullptr || sk == nullptr || pk_len == nullptr || sk_len == nullptr || *pk_len < ek_bytes(k) ||
      *sk_len < dk_bytes(k)) {
    return 0;
  }
  alignas(32) uint8_t seed[MLKEM_KEYGEN_SEED_BYTES];
  RAND_bytes(seed, sizeof(seed));
  keypair_derand(k, pk, sk, seed);
  // Whoever holds the seed can rebuild sk, so it is wiped as soon as the keys exist.
  OPENSSL_cleanse(seed, sizeof(seed));
  *pk_len = ek_bytes(k);
  *sk_len = dk_bytes(k);
  return 1;
}

// The seed is the 32-byte message: hashed with the digest of pk, it gives both the shared secret
// and the encryption coins, so equal pk and seed repeat ct and ss exactly.
int encaps_deterministic(int k, uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk,
                         const uint8_t *seed) {
  if (ct == nullptr || ss == nullptr || ct_len == nullptr || ss_len == nullptr || *ct_len < ct_bytes(k) ||
      *ss_len < MLKEM_SHARED_SECRET_BYTES) {
    return 0;
  }
  // Nonzero means pk holds a coefficient that is not reduced modulo q. That is found before any
  // output is written, so ct, ss and both lengths keep their old contents.
  if (enc_derand(k, ct, ss, pk, seed) != 0) return 0;
  *ct_len = ct_bytes(k);
  *ss_len = MLKEM_SHARED_SECRET_BYTES;
  return 1;
}

int encaps(int k, uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk) {
  if (ct == nullptr || ss == nullptr || ct_len == nullptr || ss_len == nullptr || *ct_len < ct_bytes(k) ||
      *ss_len < MLKEM_SHARED_SECRET_BYTES) {
    return 0;
  }
  alignas(32) uint8_t seed[MLKEM_ENCAPS_SEED_BYTES];
  RAND_bytes(seed, sizeof(seed));
  // The result is held rather than tested at once, so that the seed is wiped on the failure path
  // too.
  const int r = enc_derand(k, ct, ss, pk, seed);
  OPENSSL_cleanse(seed, sizeof(seed));
  if (r != 0) return 0;
  *ct_len = ct_bytes(k);
  *ss_len = MLKEM_SHARED_SECRET_BYTES;
  return 1;
}

}  // namespace

// Return conventions differ within the set: the decapsulate and enc_derand forms give 0 for
// success, the others that return int give 1, hence the == 0 in decaps. A ciphertext that fails
// re-encryption still counts as success and yields the rejection secret. The mlkem forms skip the
// buffer checks, so their callers must size the outputs.
#define KLT_LC_MLKEM_DEFINE(n, k)                                                                            \
  extern "C" int ml_kem_##n##_keygen_deterministic(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len, \
                                                   const uint8_t *seed) noexcept {                           \
    return keygen_deterministic(k, pk, pk_len, sk, sk_len, seed);                                            \
  }                                                                                                          \
  extern "C" int ml_kem_##n##_keygen(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len) noexcept {    \
    return keygen(k, pk, pk_len, sk, sk_len);                                                                \
  }                                                                                                          \
  extern "C" int ml_kem_##n##_encaps_deterministic(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, \
                                                   const uint8_t *pk, const uint8_t *seed) noexcept {        \
    return encaps_deterministic(k, ct, ct_len, ss, ss_len, pk, seed);                                        \
  }                                                                                                          \
  extern "C" int ml_kem_##n##_encaps(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len,               \
                                     const uint8_t *pk) noexcept {                                           \
    return encaps(k, ct, ct_len, ss, ss_len, pk);                                                            \
  }                                                                                                          \
  extern "C" int ml_kem_##n##_decapsulate_no_self_test(uint8_t *ss, size_t *ss_len, const uint8_t *ct,       \
                                                       const uint8_t *sk) noexcept {                         \
    return decapsulate(k, ss, ss_len, ct, sk);                                                               \
  }                                                                                                          \
  extern "C" int ml_kem_##n##_decaps(uint8_t *ss, size_t *ss_len, const uint8_t *ct,                         \
                                     const uint8_t *sk) noexcept {                                           \
    return ml_kem_##n##_decapsulate_no_self_test(ss, ss_len, ct, sk) == 0;                                   \
  }                                                                                                          \
  extern "C" void mlkem##n##_keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t *seed) noexcept {        \
    keypair_derand(k, pk, sk, seed);                                                                         \
  }                                                                                                          \
  extern "C" int mlkem##n##_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk,                          \
                                       const uint8_t *seed) noexcept {                                       \
    return enc_derand(k, ct, ss, pk, seed);                                                                  \
  }

// The first argument only forms the names; the second picks the parameter set and must be 2, 3 or
// 4.
KLT_LC_MLKEM_DEFINE(512, 2)
KLT_LC_MLKEM_DEFINE(768, 3)
KLT_LC_MLKEM_DEFINE(1024, 4)
