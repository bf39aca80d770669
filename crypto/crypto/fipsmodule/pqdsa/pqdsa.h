// ML-DSA parameter-set records, their operation tables and the PQ DSA key payload.
#pragma once

#include <klt_lc/bytestring.h>
#include <klt_lc/pqdsa.h>

// Describes an ML-DSA parameter set, its function table and a key, and declares the functions that
// create, fill and free keys. A key points to its set and the set points to its functions, so
// callers reach the right routine through key->pqdsa->method.
KLT_LC_EXTERN_C_BEGIN

typedef struct {
  int (*keypair)(uint8_t *pk, uint8_t *sk, uint8_t *seed);
  // Derives the pair from a given seed, whereas keypair also writes out the seed it used.
  int (*keypair_internal)(uint8_t *pk, uint8_t *sk, const uint8_t *seed);
  int (*sign)(const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *msg, size_t msg_len,
              const uint8_t *ctx, size_t ctx_len);
  int (*extmu_sign)(const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *mu, size_t mu_len);
  int (*verify)(const uint8_t *pk, const uint8_t *sig, size_t sig_len, const uint8_t *msg, size_t msg_len,
                const uint8_t *ctx, size_t ctx_len);
  int (*extmu_verify)(const uint8_t *pk, const uint8_t *sig, size_t sig_len, const uint8_t *mu,
                      size_t mu_len);
  // Recomputes the public key from an expanded private key.
  int (*pack_pk_from_sk)(uint8_t *pk, const uint8_t *sk);
} PQDSA_METHOD;

typedef struct {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *name;
  size_t public_key_len;
  size_t private_key_len;
  size_t signature_len;
  size_t keygen_seed_len;
  size_t sign_seed_len;
  const PQDSA_METHOD *method;
} PQDSA;

typedef struct {
  // Borrowed pointer to a static record; freeing the key does not free it.
  const PQDSA *pqdsa;
  uint8_t *public_key;
  uint8_t *private_key;
  // Null when the key came from its expanded form or holds only a public key.
  uint8_t *seed;
} PQDSA_KEY;

LC_API const PQDSA *PQDSA_find_dsa_by_nid(int nid) KLT_LC_NOEXCEPT;
LC_API int PQDSA_KEY_init(PQDSA_KEY *key, const PQDSA *pqdsa) KLT_LC_NOEXCEPT;
LC_API void PQDSA_KEY_free(PQDSA_KEY *key) KLT_LC_NOEXCEPT;
// The setters copy their input, so the CBS data need not outlive the call.
LC_API int PQDSA_KEY_set_raw_public_key(PQDSA_KEY *key, CBS *in) KLT_LC_NOEXCEPT;
LC_API int PQDSA_KEY_set_raw_private_key(PQDSA_KEY *key, CBS *in) KLT_LC_NOEXCEPT;
LC_API int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY *key, CBS *seed) KLT_LC_NOEXCEPT;
LC_API int PQDSA_KEY_set_raw_keypair_from_both(PQDSA_KEY *key, CBS *seed, CBS *expanded) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
