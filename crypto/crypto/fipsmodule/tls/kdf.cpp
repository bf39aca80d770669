// The TLS 1.2 PRF: P_hash over copies of one keyed HMAC context, so the key is hashed once.

#include <klt_lc/kdf.h>

#include "../hmac/internal.h"

namespace {

// XORs P_digest(secret, label || seed1 || seed2) into out.
int tls1_P_hash(uint8_t *out, size_t out_len, const EVP_MD *md, const uint8_t *secret, size_t secret_len,
                const char *label, size_t label_len, const uint8_t *seed1, size_t seed1_len,
                const uint8_t *seed2, size_t seed2_len) {
  HMAC_CTX ctx, ctx_tmp, ctx_init;
  uint8_t A1[EVP_MAX_MD_SIZE];
  unsigned A1_len;
  int ret = 0;
  const size_t chunk = EVP_MD_size(md);

  // All three contexts are initialised before the first jump to err, which cleans up every one of
  // them.
  HMAC_CTX_init(&ctx);
  HMAC_CTX_init(&ctx_tmp);
  HMAC_CTX_init(&ctx_init);
  // ctx_init keeps the keyed state untouched for later copies, while ctx computes A(1) =
  // HMAC(secret, label || seed1 || seed2).
  if (!HMAC_Init_ex(&ctx_init, secret, secret_len, md, nullptr) || !HMAC_CTX_copy_ex(&ctx, &ctx_init) ||
      !HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>(label), label_len) ||
      !HMAC_Update(&ctx, seed1, seed1_len) || !HMAC_Update(&ctx, seed2, seed2_len) ||
      !HMAC_Final(&ctx, A1, &A1_len)) {
    goto err;
  }

  for (;;) {
    unsigned len;
    uint8_t hmac[EVP_MAX_MD_SIZE];
    // Each output block is HMAC(secret, A(i) || label || seeds). The copy taken right after A(i)
    // goes in is finalised below as A(i+1), and is skipped when this block is the last. For a
    // 32-byte digest and 48 bytes of output, only the first pass makes it.
    if (!HMAC_CTX_copy_ex(&ctx, &ctx_init) || !HMAC_Update(&ctx, A1, A1_len) ||
        (out_len > chunk && !HMAC_CTX_copy_ex(&ctx_tmp, &ctx)) ||
        !HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>(label), label_len) ||
        !HMAC_Update(&ctx, seed1, seed1_len) || !HMAC_Update(&ctx, seed2, seed2_len) ||
        !HMAC_Final(&ctx, hmac, &len)) {
      OPENSSL_cleanse(hmac, sizeof(hmac));
      goto err;
    }
    LC_ASSERT(len == chunk);
    const size_t todo = len < out_len ? len : out_len;
    // XOR lets a second digest's stream be folded over the first, so the caller must zero out
    // beforehand.
    for (size_t i = 0; i < todo; i++) out[i] ^= hmac[i];
    OPENSSL_cleanse(hmac, sizeof(hmac));
    out += todo;
    out_len -= todo;
    if (out_len == 0) break;
    if (!HMAC_Final(&ctx_tmp, A1, &A1_len)) goto err;
  }
  ret = 1;

err:
  OPENSSL_cleanse(A1, sizeof(A1));
  HMAC_CTX_cleanup(&ctx);
  HMAC_CTX_cleanup(&ctx_init);
  HMAC_CTX_cleanup(&ctx_tmp);
  return ret;
}

}  // namespace

// Returns 1 on success, including for an empty output. After a 0 return, out may already hold part
// of the result and must not be used.
extern "C" int CRYPTO_tls1_prf(const EVP_MD *digest, uint8_t *out, size_t out_len, const uint8_t *secret,
                               size_t secret_len, const char *label, size_t label_len, const uint8_t *seed1,
                               size_t seed1_len, const uint8_t *seed2, size_t seed2_len) noexcept {
  if (out_len == 0) return 1;
  OPENSSL_memset(out, 0, out_len);
  if (digest == EVP_md5_sha1()) {
    // The secret's halves overlap in the middle byte when its length is odd.
    const size_t secret_half = secret_len - secret_len / 2;
    if (!tls1_P_hash(out, out_len, EVP_md5(), secret, secret_half, label, label_len, seed1, seed1_len, seed2,
                     seed2_len)) {
      return 0;
    }
    secret += secret_len - secret_half;
    // Both halves have the rounded-up length. For 5 secret bytes, MD5 is keyed with bytes 0 to 2
    // and SHA-1 with bytes 2 to 4.
    secret_len = secret_half;
    digest = EVP_sha1();
  }
  return tls1_P_hash(out, out_len, digest, secret, secret_len, label, label_len, seed1, seed1_len, seed2,
                     seed2_len);
}
