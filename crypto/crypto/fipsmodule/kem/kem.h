// KEM parameter-set records, their operation tables and the KEM key payload.
#pragma once

#include <klt_lc/bytestring.h>
#include <klt_lc/kem.h>

KLT_LC_EXTERN_C_BEGIN

typedef struct {
  // Every slot returns 1 on success, 0 on failure; length arguments are capacity in, bytes out.
  int (*keygen_deterministic)(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len, const uint8_t *seed);
  int (*keygen)(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len);
  int (*encaps_deterministic)(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk,
                              const uint8_t *seed);
  int (*encaps)(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk);
  int (*decaps)(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk);
  // Null for sets whose secret key carries no hash of its public half. check_secret_key is 1 when that
  // hash matches; decaps_checked_key then decapsulates without hashing the public half again.
  int (*check_secret_key)(const uint8_t *sk);
  int (*decaps_checked_key)(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk);
} KEM_METHOD;

typedef struct {
  int nid;
  const uint8_t *oid;
  uint8_t oid_len;
  const char *name;
  size_t public_key_len;
  size_t secret_key_len;
  size_t ciphertext_len;
  size_t shared_secret_len;
  size_t keygen_seed_len;
  size_t encaps_seed_len;
  const KEM_METHOD *method;
} KEM;

typedef struct {
  const KEM *kem;       // borrowed
  uint8_t *public_key;  // owned, public_key_len bytes, or null
  uint8_t *secret_key;  // owned, secret_key_len bytes, or null
  // 1 once secret_key passed the set's check_secret_key: set where the key is made or parsed, cleared
  // whenever secret_key is replaced, so decapsulation hashes the public half once per key.
  int secret_key_checked;
} KEM_KEY;

LC_API const KEM *KEM_find_kem_by_nid(int nid) KLT_LC_NOEXCEPT;
LC_API int KEM_KEY_init(KEM_KEY *key, const KEM *kem) KLT_LC_NOEXCEPT;
LC_API void KEM_KEY_free(KEM_KEY *key) KLT_LC_NOEXCEPT;
LC_API int KEM_KEY_set_raw_public_key(KEM_KEY *key, const uint8_t *in) KLT_LC_NOEXCEPT;
LC_API int KEM_KEY_set_raw_secret_key(KEM_KEY *key, const uint8_t *in) KLT_LC_NOEXCEPT;
LC_API int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY *key, const CBS *seed) KLT_LC_NOEXCEPT;

// A new key of type EVP_PKEY_KEM bound to the set, with an empty payload.
LC_API EVP_PKEY *EVP_PKEY_kem_new(int nid) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
