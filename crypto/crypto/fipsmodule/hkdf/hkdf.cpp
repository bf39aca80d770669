// HKDF (RFC 5869) on a stack HMAC context.

#include <klt_lc/hkdf.h>

#include "../hmac/internal.h"

// Derives keys in two steps: extract condenses the secret and salt into one digest-sized key with
// HMAC, and expand stretches that key to the wanted length by chaining HMAC blocks bound to info.
// HKDF runs both, passing the intermediate key through a stack buffer that it wipes after
// expanding; either step can also be called alone.
#define HKDF_R_HMAC_FAILED 28

extern "C" int HKDF_extract(uint8_t *out_key, size_t *out_len, const EVP_MD *digest, const uint8_t *secret,
                            size_t secret_len, const uint8_t *salt, size_t salt_len) noexcept {
  unsigned len;
  // The salt is the HMAC key and the secret is the message; an empty salt acts as a key block of
  // zeros.
  if (HMAC(digest, salt, salt_len, secret, secret_len, out_key, &len) == nullptr) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_HMAC_FAILED);
    return 0;
  }
  *out_len = len;
  LC_ASSERT(*out_len == EVP_MD_size(digest));
  return 1;
}

extern "C" int HKDF_expand(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *prk,
                           size_t prk_len, const uint8_t *info, size_t info_len) noexcept {
  const size_t digest_len = EVP_MD_size(digest);
  if (digest_len == 0) {
    // An extendable-output digest has no HMAC (and no block count to compute).
    OPENSSL_cleanse(out_key, out_len);
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_HMAC_FAILED);
    return 0;
  }
  if (out_len + digest_len < out_len) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_OUTPUT_TOO_LARGE);
    return 0;
  }
  // Rounds up: 42 bytes with SHA-256 need (42 + 31) / 32 = 2 blocks. The limit of 255 keeps the
  // one-byte counter from wrapping.
  const size_t n = (out_len + digest_len - 1) / digest_len;
  if (n > 255) {
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_OUTPUT_TOO_LARGE);
    return 0;
  }

  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  uint8_t previous[EVP_MAX_MD_SIZE];
  size_t done = 0;
  bool ok = HMAC_Init_ex(&hmac, prk, prk_len, digest, nullptr) != 0;
  for (size_t i = 0; ok && i < n; i++) {
    const uint8_t ctr = uint8_t(i + 1);
    // From the second block on, the message starts with the previous block. The null key restarts
    // HMAC without hashing the key again.
    if (i != 0 &&
        (!HMAC_Init_ex(&hmac, nullptr, 0, nullptr, nullptr) || !HMAC_Update(&hmac, previous, digest_len))) {
      ok = false;
      break;
    }
    unsigned len;
    if (!HMAC_Update(&hmac, info, info_len) || !HMAC_Update(&hmac, &ctr, 1) ||
        !HMAC_Final(&hmac, previous, &len)) {
      ok = false;
      break;
    }
    LC_ASSERT(len == digest_len);
    // The last block may be cut short; in the 42-byte case it supplies 10 bytes.
    const size_t todo = out_len - done < digest_len ? out_len - done : digest_len;
    OPENSSL_memcpy(out_key + done, previous, todo);
    done += todo;
  }
  OPENSSL_cleanse(previous, sizeof(previous));
  HMAC_CTX_cleanup(&hmac);
  if (!ok) {
    OPENSSL_cleanse(out_key, out_len);
    OPENSSL_PUT_ERROR(HKDF, HKDF_R_HMAC_FAILED);
    return 0;
  }
  return 1;
}

extern "C" int HKDF(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *secret,
                    size_t secret_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
                    size_t info_len) noexcept {
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_len;
  if (!HKDF_extract(prk, &prk_len, digest, secret, secret_len, salt, salt_len)) return 0;
  const int ok = HKDF_expand(out_key, out_len, digest, prk, prk_len, info, info_len);
  OPENSSL_cleanse(prk, sizeof(prk));
  return ok;
}
