// The HMAC key type's operation method: key generation from a pending key, and the HMAC state
// that digest signing with an HMAC key runs on.

#include "internal.h"

// Holds a pending HMAC key, a digest and an HMAC_CTX in a per-context HMAC_PKEY_CTX, and turns the
// pending key into an EVP_PKEY. The key arrives through a control, either directly or from a text
// or hex string. Keygen then duplicates it into a new HMAC_KEY, so the context and the generated
// key own separate buffers and keygen can be repeated.
static int pkey_hmac_init(EVP_PKEY_CTX *ctx) {
  HMAC_PKEY_CTX *hctx = static_cast<HMAC_PKEY_CTX *>(OPENSSL_zalloc(sizeof(HMAC_PKEY_CTX)));
  if (hctx == nullptr) return 0;
  HMAC_CTX_init(&hctx->ctx);
  ctx->data = hctx;
  return 1;
}

static void pkey_hmac_cleanup(EVP_PKEY_CTX *ctx) {
  HMAC_PKEY_CTX *hctx = static_cast<HMAC_PKEY_CTX *>(ctx->data);
  if (hctx == nullptr) return;
  OPENSSL_free(hctx->key);
  // The HMAC state is embedded in hctx, so it has to be cleaned up before the enclosing block is
  // freed.
  HMAC_CTX_cleanup(&hctx->ctx);
  OPENSSL_free(hctx);
  ctx->data = nullptr;
}

static int pkey_hmac_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_hmac_init(dst)) return 0;
  HMAC_PKEY_CTX *out = static_cast<HMAC_PKEY_CTX *>(dst->data);
  const HMAC_PKEY_CTX *in = static_cast<const HMAC_PKEY_CTX *>(src->data);
  out->md = in->md;
  if (in->key_len != 0) {
    out->key = static_cast<uint8_t *>(OPENSSL_memdup(in->key, in->key_len));
    if (out->key == nullptr) {
      pkey_hmac_cleanup(dst);
      return 0;
    }
    // The length is set only after the bytes are duplicated, so a non-zero length has a buffer
    // behind it.
    out->key_len = in->key_len;
  }
  return HMAC_CTX_copy_ex(&out->ctx, &in->ctx);
}

static int pkey_hmac_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (pkey == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const HMAC_PKEY_CTX *hctx = static_cast<const HMAC_PKEY_CTX *>(ctx->data);
  if (hctx == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return 0;
  }
  HMAC_KEY *key = HMAC_KEY_new();
  if (key == nullptr) return 0;
  // Having no pending key is not an error: the result is then an HMAC_KEY with null bytes and
  // length 0.
  if (hctx->key_len != 0) {
    key->key = static_cast<uint8_t *>(OPENSSL_memdup(hctx->key, hctx->key_len));
    if (key->key == nullptr) {
      OPENSSL_free(key);
      return 0;
    }
    key->key_len = hctx->key_len;
  }
  // The new key still belongs to this function here, so a failure must release both the bytes and
  // the structure. Ownership passes to pkey with the assignment below.
  if (!pkey_set_type(pkey, EVP_PKEY_HMAC, nullptr, -1)) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
    return 0;
  }
  pkey->key = key;
  return 1;
}

static int pkey_hmac_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  HMAC_PKEY_CTX *hctx = static_cast<HMAC_PKEY_CTX *>(ctx->data);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      hctx->md = static_cast<const EVP_MD *>(p2);
      return 1;
    case EVP_PKEY_CTRL_HMAC_KEY: {
      // The cast turns a negative p1 into a huge length, -1 becoming 4294967295, so the one
      // upper-bound check covers both ends.
      const size_t len = static_cast<unsigned>(p1);
      if (len > EVP_PKEY_CTRL_STR_MAX_LEN) return -2;
      uint8_t *copy = nullptr;
      if (p2 != nullptr && len != 0) {
        copy = static_cast<uint8_t *>(OPENSSL_memdup(p2, len));
        if (copy == nullptr) return 0;
      }
      // The old key is dropped only after the copy has succeeded. A null p2 or a zero length
      // leaves copy null and so clears the pending key.
      OPENSSL_free(hctx->key);
      hctx->key = copy;
      hctx->key_len = copy == nullptr ? 0 : len;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return -2;
  }
}

static int pkey_hmac_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (value == nullptr) return 0;
  if (strcmp(type, "key") == 0) {
    const size_t len = OPENSSL_strnlen(value, EVP_PKEY_CTRL_STR_MAX_LEN);
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY, int(len),
                             const_cast<char *>(value));
  }
  if (strcmp(type, "hexkey") == 0) {
    size_t len;
    uint8_t *bytes = OPENSSL_hexstr2buf(value, &len);
    if (bytes == nullptr) return 0;
    // The control duplicates the decoded bytes, which is why the temporary buffer can be freed
    // whatever the result.
    const int ret =
        EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY, int(len), bytes);
    OPENSSL_free(bytes);
    return ret;
  }
  return -2;
}

static EVP_PKEY_METHOD g_hmac_pkey_meth;
static CRYPTO_once_t g_hmac_pkey_meth_once = CRYPTO_ONCE_INIT;

static void EVP_PKEY_hmac_pkey_meth_init(void) {
  g_hmac_pkey_meth.pkey_id = EVP_PKEY_HMAC;
  g_hmac_pkey_meth.init = pkey_hmac_init;
  g_hmac_pkey_meth.copy = pkey_hmac_copy;
  g_hmac_pkey_meth.cleanup = pkey_hmac_cleanup;
  g_hmac_pkey_meth.keygen = pkey_hmac_keygen;
  g_hmac_pkey_meth.ctrl = pkey_hmac_ctrl;
  g_hmac_pkey_meth.ctrl_str = pkey_hmac_ctrl_str;
}

// The table is filled on the first call, and later calls return the same static object.
extern "C" const EVP_PKEY_METHOD *EVP_PKEY_hmac_pkey_meth(void) noexcept {
  CRYPTO_once(&g_hmac_pkey_meth_once, EVP_PKEY_hmac_pkey_meth_init);
  return &g_hmac_pkey_meth;
}
