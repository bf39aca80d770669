// The KEM parameter sets (ML-KEM and round-3 Kyber) as constant records with their operation
// tables, and the KEM key payload with its setters.

#include "kem.h"

#include <klt_lc/cpu.h>
#include <klt_lc/kyber.h>
#include <klt_lc/mem.h>
#include <klt_lc/mlkem.h>
#include <klt_lc/nid.h>

#include "../../internal.h"
#include "../ml_kem/mlkem/kem.h"

namespace {

// Keeps one constant record per KEM parameter set and manages the two heap buffers inside a
// KEM_KEY. Callers find a record by nid and reach its operations through kem->method, so the rest
// of the KEM code needs no switch on the set. A key is bound to a set first, since every copy and
// allocation takes its length from key->kem. The secret_key_checked flag follows secret_key: it
// lets decapsulation skip a repeated hash and goes back to 0 when the key is released or a
// replacement fails the check.
const uint8_t kOIDMLKEM512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x01};
const uint8_t kOIDMLKEM768[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x02};
const uint8_t kOIDMLKEM1024[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, 0x03};
// Round-3 sets have no OID: a placeholder that is not a valid encoding, so no lookup yields them.
const uint8_t kOIDKyberR3[] = {0xff, 0xff, 0xff, 0xff};

template <int K>
int mlkem_check_secret_key(const uint8_t *sk) {
  // Turns the validity result into the 1 or 0 that the method table promises.
  return klt_lc::mlkem::decapsulation_key_valid(K, sk) ? 1 : 0;
}

template <int K>
int mlkem_decaps_checked_key(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk) {
  // The wrapped function reports success as 0 while the table's slots report it as 1, hence the
  // comparison.
  return klt_lc::mlkem::decapsulate_checked_key(K, ss, ss_len, ct, sk) == 0;
}

// The initialiser is positional, so this order must match the fields of KEM_METHOD. Several slots
// have the same signature, and swapping those would still compile.
#define KEM_TABLE(prefix, check, decaps_checked)                                                    \
  {                                                                                                 \
    prefix##_keygen_deterministic, prefix##_keygen, prefix##_encaps_deterministic, prefix##_encaps, \
        prefix##_decaps, check, decaps_checked                                                      \
  }

// The template argument is the module rank: 2, 3 and 4 for the 512, 768 and 1024 sets.
const KEM_METHOD kMlKem512 = KEM_TABLE(ml_kem_512, mlkem_check_secret_key<2>, mlkem_decaps_checked_key<2>);
const KEM_METHOD kMlKem768 = KEM_TABLE(ml_kem_768, mlkem_check_secret_key<3>, mlkem_decaps_checked_key<3>);
const KEM_METHOD kMlKem1024 = KEM_TABLE(ml_kem_1024, mlkem_check_secret_key<4>, mlkem_decaps_checked_key<4>);
// With both slots null, secret_key_checked stays 0 for these sets and decapsulation takes the
// plain decaps path.
const KEM_METHOD kKyber512 = KEM_TABLE(kyber512r3, nullptr, nullptr);
const KEM_METHOD kKyber768 = KEM_TABLE(kyber768r3, nullptr, nullptr);
const KEM_METHOD kKyber1024 = KEM_TABLE(kyber1024r3, nullptr, nullptr);

// Positional as well; buffers are sized from these numbers. For ML-KEM with rank k the public key
// is 384k + 32 bytes and the secret key 768k + 96, so k = 2 gives 800 and 1632.
const KEM kKems[] = {
    {NID_MLKEM512, kOIDMLKEM512, 9, "MLKEM512 ", 800, 1632, 768, 32, 64, 32, &kMlKem512},
    {NID_MLKEM768, kOIDMLKEM768, 9, "MLKEM768 ", 1184, 2400, 1088, 32, 64, 32, &kMlKem768},
    {NID_MLKEM1024, kOIDMLKEM1024, 9, "MLKEM1024 ", 1568, 3168, 1568, 32, 64, 32, &kMlKem1024},
    {NID_KYBER512_R3, kOIDKyberR3, 4, "Kyber512 Round-3", 800, 1632, 768, 32, 64, 32, &kKyber512},
    {NID_KYBER768_R3, kOIDKyberR3, 4, "Kyber768 Round-3", 1184, 2400, 1088, 32, 64, 32, &kKyber768},
    {NID_KYBER1024_R3, kOIDKyberR3, 4, "Kyber1024 Round-3", 1568, 3168, 1568, 32, 64, 32, &kKyber1024},
};

// Empties the payload but does not free the KEM_KEY itself. Both pointers must be null or owned
// heap buffers on entry.
void release(KEM_KEY *key) {
  key->kem = nullptr;
  OPENSSL_free(key->public_key);
  OPENSSL_free(key->secret_key);
  key->public_key = nullptr;
  key->secret_key = nullptr;
  key->secret_key_checked = 0;
}

}  // namespace

extern "C" const KEM *KEM_find_kem_by_nid(int nid) noexcept {
  for (const KEM &k : kKems)
    if (k.nid == nid) return &k;
  return nullptr;
}

extern "C" int KEM_KEY_init(KEM_KEY *key, const KEM *kem) noexcept {
  if (key == nullptr || kem == nullptr) return 0;
  // Frees earlier buffers before rebinding, so a new KEM_KEY has to be zeroed before its first
  // init.
  release(key);
  key->kem = kem;
  key->public_key = static_cast<uint8_t *>(OPENSSL_malloc(kem->public_key_len));
  key->secret_key = static_cast<uint8_t *>(OPENSSL_malloc(kem->secret_key_len));
  if (key->public_key == nullptr || key->secret_key == nullptr) {
    release(key);
    return 0;
  }
  // Both buffers are allocated but hold no key material yet; a non-null pointer alone does not
  // mean a key is present.
  return 1;
}

extern "C" void KEM_KEY_free(KEM_KEY *key) noexcept {
  if (key == nullptr) return;
  release(key);
  OPENSSL_free(key);
}

// The setters release what the field held before (freeing wipes it) instead of dropping it.
extern "C" int KEM_KEY_set_raw_public_key(KEM_KEY *key, const uint8_t *in) noexcept {
  // The length comes from the bound set, so the caller must have checked that the input is that
  // long. Copying before freeing keeps the old key when allocation fails.
  uint8_t *copy = static_cast<uint8_t *>(OPENSSL_memdup(in, key->kem->public_key_len));
  if (copy == nullptr) return 0;
  OPENSSL_free(key->public_key);
  key->public_key = copy;
  return 1;
}

extern "C" int KEM_KEY_set_raw_secret_key(KEM_KEY *key, const uint8_t *in) noexcept {
  uint8_t *copy = static_cast<uint8_t *>(OPENSSL_memdup(in, key->kem->secret_key_len));
  if (copy == nullptr) return 0;
  OPENSSL_free(key->secret_key);
  key->secret_key = copy;
  // A key that fails the check is kept: decapsulation then refuses it, as it would without this record.
  const auto check = key->kem->method->check_secret_key;
  key->secret_key_checked = check != nullptr && check(copy) ? 1 : 0;
  return 1;
}

extern "C" int KEM_KEY_set_raw_keypair_from_seed(KEM_KEY *key, const CBS *seed) noexcept {
  if (key == nullptr || seed == nullptr || key->kem == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Demands a payload with a set but no buffers. One prepared by KEM_KEY_init already has both
  // buffers and is refused here.
  if (key->public_key != nullptr || key->secret_key != nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, CRYPTO_R_KEY_ALREADY_SET);
    return 0;
  }
  const KEM *kem = key->kem;
  if (CBS_len(seed) != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(CRYPTO, CRYPTO_R_INVALID_SEED_LENGTH);
    return 0;
  }
  uint8_t *pk = static_cast<uint8_t *>(OPENSSL_malloc(kem->public_key_len));
  uint8_t *sk = static_cast<uint8_t *>(OPENSSL_malloc(kem->secret_key_len));
  if (pk == nullptr || sk == nullptr) {
    OPENSSL_free(pk);
    OPENSSL_free(sk);
    return 0;
  }
  size_t pk_len = kem->public_key_len, sk_len = kem->secret_key_len;
  if (!kem->method->keygen_deterministic(pk, &pk_len, sk, &sk_len, CBS_data(seed))) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    OPENSSL_free(pk);
    OPENSSL_free(sk);
    return 0;
  }
  // Ownership moves to the key only after generation succeeded, so each failure above leaves the
  // payload as it was.
  key->public_key = pk;
  key->secret_key = sk;
  // Made here from the seed, so its hash is sound.
  key->secret_key_checked = kem->method->check_secret_key != nullptr ? 1 : 0;
  return 1;
}
