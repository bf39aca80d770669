// The HMAC key type's key method: raw key bytes in and out, nothing to encode.

#include "internal.h"

// Moves raw HMAC key bytes in and out of an EVP_PKEY through an HMAC_KEY that the EVP_PKEY owns.
// Setting and getting both copy, so callers keep their own buffers, and the free hook releases the
// bytes before the structure.
extern "C" HMAC_KEY *HMAC_KEY_new(void) noexcept {
  return static_cast<HMAC_KEY *>(OPENSSL_zalloc(sizeof(HMAC_KEY)));
}

extern "C" int hmac_set_key(EVP_PKEY *pkey, const uint8_t *priv, size_t priv_len, const uint8_t *,
                            size_t) noexcept {
  // A key that is already attached is never overwritten, since that would lose its only pointer.
  if (pkey->key != nullptr) return 0;
  HMAC_KEY *key = HMAC_KEY_new();
  if (key == nullptr) return 0;
  key->key = static_cast<uint8_t *>(OPENSSL_memdup(priv, priv_len));
  // An empty key may have no bytes at all.
  if (key->key == nullptr && priv_len != 0) {
    OPENSSL_free(key);
    return 0;
  }
  key->key_len = priv_len;
  pkey->key = key;
  return 1;
}

extern "C" int hmac_get_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) noexcept {
  const HMAC_KEY *key = static_cast<const HMAC_KEY *>(pkey->key);
  if (key == nullptr || out_len == nullptr) return 0;
  if (out == nullptr) {
    *out_len = key->key_len;
    return 1;
  }
  // A short buffer fails with *out_len unchanged. For a 20-byte key, a 32-byte buffer succeeds and
  // *out_len becomes 20.
  if (*out_len < key->key_len) return 0;
  *out_len = key->key_len;
  OPENSSL_memcpy(out, key->key, key->key_len);
  return 1;
}

// The key records no digest, so the size is the upper bound over digests.
extern "C" int hmac_size(const EVP_PKEY *) noexcept { return EVP_MAX_MD_SIZE; }

extern "C" void hmac_key_free(EVP_PKEY *pkey) noexcept {
  HMAC_KEY *key = static_cast<HMAC_KEY *>(pkey->key);
  if (key == nullptr) return;
  OPENSSL_free(key->key);
  OPENSSL_free(key);
}

extern "C" const EVP_PKEY_ASN1_METHOD hmac_asn1_meth = {
    .type = EVP_PKEY_HMAC,
    .oid = {},
    .oid_len = 0,
    .name = "HMAC",
    .info = "HMAC key",
    .set_priv_raw = hmac_set_key,
    .get_priv_raw = hmac_get_key,
    .size = hmac_size,
    .free = hmac_key_free,
};
