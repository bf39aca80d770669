// The ML-DSA parameter sets as constant records with their operation tables, and the PQ DSA key
// payload with its setters. Every buffer holding key material is released through OPENSSL_free,
// which wipes it.

#include "pqdsa.h"

#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>
#include <klt_lc/mldsa.h>
#include <klt_lc/nid.h>

#include "../../internal.h"

namespace {

// Defines the three ML-DSA parameter sets and manages the buffers of a key that uses one of them.
// A lookup by NID returns a pointer to a static record, and a key keeps that pointer to learn its
// buffer sizes and which functions to call. Each setter checks the input length, builds the new
// buffers aside and swaps them in only when nothing can fail any more, so an error leaves the key
// as it was. The setters need a key whose parameter set is already bound.
const uint8_t kOIDMLDSA44[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
const uint8_t kOIDMLDSA65[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
const uint8_t kOIDMLDSA87[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

// Pastes the set number into the function names. The entries are positional, so their order must
// follow the fields of PQDSA_METHOD.
#define PQDSA_TABLE(n)                                                                               \
  {                                                                                                  \
    ml_dsa_##n##_keypair, ml_dsa_##n##_keypair_internal, ml_dsa_##n##_sign, ml_dsa_extmu_##n##_sign, \
        ml_dsa_##n##_verify, ml_dsa_extmu_##n##_verify, ml_dsa_##n##_pack_pk_from_sk                 \
  }

const PQDSA_METHOD kMlDsa44 = PQDSA_TABLE(44);
const PQDSA_METHOD kMlDsa65 = PQDSA_TABLE(65);
const PQDSA_METHOD kMlDsa87 = PQDSA_TABLE(87);

// After the name come the lengths in bytes of public key, private key, signature, key generation
// seed and signing seed. They share one type, so swapping two would compile and give wrongly sized
// buffers. The 9 must equal the size of the OID array.
const PQDSA kSets[] = {
    {NID_MLDSA44, kOIDMLDSA44, 9, "MLDSA44", 1312, 2560, 2420, 32, 32, &kMlDsa44},
    {NID_MLDSA65, kOIDMLDSA65, 9, "MLDSA65", 1952, 4032, 3309, 32, 32, &kMlDsa65},
    {NID_MLDSA87, kOIDMLDSA87, 9, "MLDSA87", 2592, 4896, 4627, 32, 32, &kMlDsa87},
};

// Empties the key but keeps the struct itself. Null buffers are accepted, which lets
// PQDSA_KEY_init call it on a zeroed key and again after a partial allocation.
void release(PQDSA_KEY *key) {
  key->pqdsa = nullptr;
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->private_key);
  OPENSSL_free(key->seed);
  key->public_key = key->private_key = key->seed = nullptr;
}

// Replaces a field, freeing (and so wiping) what it held.
void replace(uint8_t **field, uint8_t *value) {
  OPENSSL_free(*field);
  *field = value;
}

uint8_t *alloc(size_t n) { return static_cast<uint8_t *>(OPENSSL_malloc(n)); }

}  // namespace

extern "C" const PQDSA *PQDSA_find_dsa_by_nid(int nid) noexcept {
  for (const PQDSA &s : kSets)
    if (s.nid == nid) return &s;
  return nullptr;
}

// The struct must be zeroed or already valid, since its old buffers are freed first. The new
// buffers are uninitialised, and the caller has to fill them, as key generation does.
extern "C" int PQDSA_KEY_init(PQDSA_KEY *key, const PQDSA *pqdsa) noexcept {
  if (key == nullptr || pqdsa == nullptr) return 0;
  release(key);
  key->pqdsa = pqdsa;
  key->public_key = alloc(pqdsa->public_key_len);
  key->private_key = alloc(pqdsa->private_key_len);
  key->seed = alloc(pqdsa->keygen_seed_len);
  if (key->public_key == nullptr || key->private_key == nullptr || key->seed == nullptr) {
    release(key);
    return 0;
  }
  return 1;
}

extern "C" void PQDSA_KEY_free(PQDSA_KEY *key) noexcept {
  if (key == nullptr) return;
  release(key);
  OPENSSL_free(key);
}

extern "C" int PQDSA_KEY_set_raw_public_key(PQDSA_KEY *key, CBS *in) noexcept {
  if (CBS_len(in) != key->pqdsa->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // Copying before replacing means a failed allocation leaves the old public key in place.
  uint8_t *copy = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  if (copy == nullptr) return 0;
  replace(&key->public_key, copy);
  return 1;
}

extern "C" int PQDSA_KEY_set_raw_private_key(PQDSA_KEY *key, CBS *in) noexcept {
  const PQDSA *s = key->pqdsa;
  if (CBS_len(in) != s->private_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t *sk = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  uint8_t *pk = alloc(s->public_key_len);
  if (sk == nullptr || pk == nullptr) {
    OPENSSL_free(sk);
    OPENSSL_free(pk);
    return 0;
  }
  // The expanded key carries enough to recompute the public key, so the caller supplies none;
  // input from which it cannot be derived is rejected.
  if (!s->method->pack_pk_from_sk(pk, sk)) {
    OPENSSL_free(sk);
    OPENSSL_free(pk);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  replace(&key->private_key, sk);
  replace(&key->public_key, pk);
  // The seed cannot be recovered from the expanded key, and an old one would belong to another
  // key. With it null, pqdsa_priv_encode refuses this key.
  replace(&key->seed, nullptr);
  return 1;
}

extern "C" int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY *key, CBS *seed) noexcept {
  const PQDSA *s = key->pqdsa;
  if (CBS_len(seed) != s->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  uint8_t *pk = alloc(s->public_key_len), *sk = alloc(s->private_key_len), *sd = alloc(s->keygen_seed_len);
  // keypair_internal has to read the seed before CBS_copy_bytes, which advances the CBS past those
  // bytes.
  if (pk == nullptr || sk == nullptr || sd == nullptr ||
      !s->method->keypair_internal(pk, sk, CBS_data(seed)) || !CBS_copy_bytes(seed, sd, s->keygen_seed_len)) {
    // Recorded before the frees so that a decode error is raised only when the buffers existed and
    // a later step failed, not for lack of memory.
    const bool allocated = pk != nullptr && sk != nullptr && sd != nullptr;
    OPENSSL_free(pk);
    OPENSSL_free(sk);
    OPENSSL_free(sd);
    if (allocated) OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  replace(&key->public_key, pk);
  replace(&key->private_key, sk);
  replace(&key->seed, sd);
  return 1;
}

extern "C" int PQDSA_KEY_set_raw_keypair_from_both(PQDSA_KEY *key, CBS *seed, CBS *expanded) noexcept {
  const PQDSA *s = key->pqdsa;
  if (CBS_len(seed) != s->keygen_seed_len || CBS_len(expanded) != s->private_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // pk1 is derived from the seed and pk2 from the expanded key. The private key derived from the
  // seed lands in scratch and is thrown away; what gets stored is the caller's expanded key.
  uint8_t *pk1 = alloc(s->public_key_len), *scratch = alloc(s->private_key_len),
          *pk2 = alloc(s->public_key_len);
  bool ok = pk1 != nullptr && scratch != nullptr && pk2 != nullptr;
  if (ok) {
    // Only a seed and an expanded key that describe the same key pair are accepted.
    ok = s->method->keypair_internal(pk1, scratch, CBS_data(seed)) &&
         s->method->pack_pk_from_sk(pk2, CBS_data(expanded)) &&
         CRYPTO_memcmp(pk1, pk2, s->public_key_len) == 0;
    if (!ok) OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  }
  OPENSSL_free(pk1);
  OPENSSL_free(scratch);
  // pk2 outlives the check because it becomes the stored public key.
  if (!ok) {
    OPENSSL_free(pk2);
    return 0;
  }
  uint8_t *sk = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(expanded), CBS_len(expanded)));
  uint8_t *sd = static_cast<uint8_t *>(OPENSSL_memdup(CBS_data(seed), CBS_len(seed)));
  if (sk == nullptr || sd == nullptr) {
    OPENSSL_free(pk2);
    OPENSSL_free(sk);
    OPENSSL_free(sd);
    return 0;
  }
  replace(&key->public_key, pk2);
  replace(&key->private_key, sk);
  replace(&key->seed, sd);
  return 1;
}
