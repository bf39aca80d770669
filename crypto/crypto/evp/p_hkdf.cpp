// The HKDF key type (RFC 5869): a derive-only context configured through controls.

#include <klt_lc/hkdf.h>

#include "internal.h"

// Derives bytes with HKDF from settings gathered in a per-context HKDF_PKEY_CTX. Controls store
// the mode, digest, key, salt and info; the string forms parse text or hex and feed the same
// settings, which derive then reads. A digest and a non-empty key must be set before derive, even
// for a size query. The context owns its copies of key, salt and info but only borrows the digest
// pointer. Callers reach these routines through a method table that is filled once.
static int pkey_hkdf_init(EVP_PKEY_CTX *ctx) {
  HKDF_PKEY_CTX *hctx = static_cast<HKDF_PKEY_CTX *>(OPENSSL_zalloc(sizeof(HKDF_PKEY_CTX)));
  if (hctx == nullptr) return 0;
  if (!CBB_init(&hctx->info, 0)) {
    OPENSSL_free(hctx);
    return 0;
  }
  ctx->data = hctx;
  return 1;
}

// Resetting data to null makes a second call a no-op. The copy path also uses this to tear down a
// half-filled context, where key or salt may still be null.
static void pkey_hkdf_cleanup(EVP_PKEY_CTX *ctx) {
  HKDF_PKEY_CTX *hctx = static_cast<HKDF_PKEY_CTX *>(ctx->data);
  if (hctx == nullptr) return;
  OPENSSL_free(hctx->key);
  OPENSSL_free(hctx->salt);
  CBB_cleanup(&hctx->info);
  OPENSSL_free(hctx);
  ctx->data = nullptr;
}

// Replaces *out with an owned copy of bytes (null for none).
static int replace_bytes(uint8_t **out, size_t *out_len, const uint8_t *in, size_t in_len) {
  uint8_t *copy = nullptr;
  if (in_len != 0) {
    copy = static_cast<uint8_t *>(OPENSSL_memdup(in, in_len));
    if (copy == nullptr) return 0;
  }
  // The old buffer is freed only once the new copy exists, so a failed allocation leaves the
  // previous bytes and length in place. With in_len 0 the pointer becomes null and the length 0,
  // which derive treats as no key.
  OPENSSL_free(*out);
  *out = copy;
  *out_len = in_len;
  return 1;
}

static int pkey_hkdf_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  // A fresh init gives dst an empty info buffer, so appending the source's info below yields an
  // exact duplicate.
  if (!pkey_hkdf_init(dst)) return 0;
  HKDF_PKEY_CTX *out = static_cast<HKDF_PKEY_CTX *>(dst->data);
  const HKDF_PKEY_CTX *in = static_cast<const HKDF_PKEY_CTX *>(src->data);
  out->mode = in->mode;
  out->md = in->md;
  if (!replace_bytes(&out->key, &out->key_len, in->key, in->key_len) ||
      !replace_bytes(&out->salt, &out->salt_len, in->salt, in->salt_len) ||
      !CBB_add_bytes(&out->info, CBB_data(&in->info), CBB_len(&in->info))) {
    pkey_hkdf_cleanup(dst);
    return 0;
  }
  return 1;
}

static int pkey_hkdf_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  HKDF_PKEY_CTX *hctx = static_cast<HKDF_PKEY_CTX *>(ctx->data);
  if (hctx->md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (hctx->key_len == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // A null out is a size query, reached only after the digest and key checks. In extract-only mode
  // with SHA-256 it reports 32; in the other modes *out_len is left untouched.
  if (out == nullptr) {
    // Extract-only output has a fixed length; the others are whatever the caller asks for.
    if (hctx->mode == EVP_PKEY_HKDF_MODE_EXTRACT_ONLY) *out_len = EVP_MD_size(hctx->md);
    return 1;
  }
  switch (hctx->mode) {
    case EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND:
      return HKDF(out, *out_len, hctx->md, hctx->key, hctx->key_len, hctx->salt, hctx->salt_len,
                  CBB_data(&hctx->info), CBB_len(&hctx->info));
    case EVP_PKEY_HKDF_MODE_EXTRACT_ONLY:
      if (*out_len < EVP_MD_size(hctx->md)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
        return 0;
      }
      // The length goes by pointer because extract writes back the real size: with SHA-256 and a
      // 64-byte buffer, *out_len drops from 64 to 32. The expanding modes take it by value and
      // fill exactly the count requested.
      return HKDF_extract(out, out_len, hctx->md, hctx->key, hctx->key_len, hctx->salt, hctx->salt_len);
    case EVP_PKEY_HKDF_MODE_EXPAND_ONLY:
      // The stored key serves directly as the pseudorandom key that an extract step would produce,
      // so a configured salt plays no part here.
      return HKDF_expand(out, *out_len, hctx->md, hctx->key, hctx->key_len, CBB_data(&hctx->info),
                         CBB_len(&hctx->info));
  }
  OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
  return 0;
}

static int pkey_hkdf_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  HKDF_PKEY_CTX *hctx = static_cast<HKDF_PKEY_CTX *>(ctx->data);
  switch (type) {
    case EVP_PKEY_CTRL_HKDF_MODE:
      // The value is checked before it is stored, so a rejected mode leaves the earlier one in
      // force.
      if (p1 != EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND && p1 != EVP_PKEY_HKDF_MODE_EXTRACT_ONLY &&
          p1 != EVP_PKEY_HKDF_MODE_EXPAND_ONLY) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
      }
      hctx->mode = p1;
      return 1;
    case EVP_PKEY_CTRL_HKDF_MD:
      hctx->md = static_cast<const EVP_MD *>(p2);
      return 1;
    case EVP_PKEY_CTRL_HKDF_KEY: {
      const CBS *key = static_cast<const CBS *>(p2);
      return replace_bytes(&hctx->key, &hctx->key_len, CBS_data(key), CBS_len(key));
    }
    case EVP_PKEY_CTRL_HKDF_SALT: {
      const CBS *salt = static_cast<const CBS *>(p2);
      return replace_bytes(&hctx->salt, &hctx->salt_len, CBS_data(salt), CBS_len(salt));
    }
    case EVP_PKEY_CTRL_HKDF_INFO: {
      const CBS *info = static_cast<const CBS *>(p2);
      // Info accumulates, whereas key and salt are replaced: setting "ab" and then "cd" leaves
      // "abcd".
      return CBB_add_bytes(&hctx->info, CBS_data(info), CBS_len(info));
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// The key, salt and info controls read p2 as a CBS. This one can live on the stack because the
// handler copies the bytes before returning.
static int hkdf_ctrl_bytes(EVP_PKEY_CTX *ctx, int cmd, const uint8_t *data, size_t len) {
  CBS cbs;
  CBS_init(&cbs, data, len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, cmd, 0, &cbs);
}

static int hkdf_ctrl_text(EVP_PKEY_CTX *ctx, int cmd, const char *value) {
  return hkdf_ctrl_bytes(ctx, cmd, reinterpret_cast<const uint8_t *>(value),
                         OPENSSL_strnlen(value, EVP_PKEY_CTRL_STR_MAX_LEN));
}

static int hkdf_ctrl_hex(EVP_PKEY_CTX *ctx, int cmd, const char *value) {
  size_t len;
  uint8_t *bytes = OPENSSL_hexstr2buf(value, &len);
  if (bytes == nullptr) return 0;
  // Info goes through its public setter and the other settings through the raw control. Hex "6162"
  // decodes to two bytes and so gives the same setting as the text "ab".
  const int ret = cmd == EVP_PKEY_CTRL_HKDF_INFO ? EVP_PKEY_CTX_add1_hkdf_info(ctx, bytes, len)
                                                 : hkdf_ctrl_bytes(ctx, cmd, bytes, len);
  OPENSSL_free(bytes);
  return ret;
}

// Translates a name and value into the matching control. A known name with an unusable value gives
// 0, while an unknown name gives -2, so callers can tell the two apart.
static int pkey_hkdf_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  // A missing value cannot name anything.
  if (value == nullptr) return 0;
  if (strcmp(type, "mode") == 0) {
    int mode;
    if (strcmp(value, "EXTRACT_AND_EXPAND") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND;
    } else if (strcmp(value, "EXTRACT_ONLY") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXTRACT_ONLY;
    } else if (strcmp(value, "EXPAND_ONLY") == 0) {
      mode = EVP_PKEY_HKDF_MODE_EXPAND_ONLY;
    } else {
      return 0;
    }
    return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MODE, mode, nullptr);
  }
  if (strcmp(type, "md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, value);
  }
  if (strcmp(type, "salt") == 0) return hkdf_ctrl_text(ctx, EVP_PKEY_CTRL_HKDF_SALT, value);
  if (strcmp(type, "hexsalt") == 0) return hkdf_ctrl_hex(ctx, EVP_PKEY_CTRL_HKDF_SALT, value);
  if (strcmp(type, "key") == 0) return hkdf_ctrl_text(ctx, EVP_PKEY_CTRL_HKDF_KEY, value);
  if (strcmp(type, "hexkey") == 0) return hkdf_ctrl_hex(ctx, EVP_PKEY_CTRL_HKDF_KEY, value);
  if (strcmp(type, "info") == 0) return hkdf_ctrl_text(ctx, EVP_PKEY_CTRL_HKDF_INFO, value);
  if (strcmp(type, "hexinfo") == 0) return hkdf_ctrl_hex(ctx, EVP_PKEY_CTRL_HKDF_INFO, value);
  return -2;
}

static EVP_PKEY_METHOD g_hkdf_pkey_meth;
static CRYPTO_once_t g_hkdf_pkey_meth_once = CRYPTO_ONCE_INIT;

// Hooks not assigned here stay null because the table has static storage; derive is the only key
// operation filled in.
static void EVP_PKEY_hkdf_pkey_meth_init(void) {
  g_hkdf_pkey_meth.pkey_id = EVP_PKEY_HKDF;
  g_hkdf_pkey_meth.init = pkey_hkdf_init;
  g_hkdf_pkey_meth.copy = pkey_hkdf_copy;
  g_hkdf_pkey_meth.cleanup = pkey_hkdf_cleanup;
  g_hkdf_pkey_meth.derive = pkey_hkdf_derive;
  g_hkdf_pkey_meth.ctrl = pkey_hkdf_ctrl;
  g_hkdf_pkey_meth.ctrl_str = pkey_hkdf_ctrl_str;
}

// CRYPTO_once makes concurrent first callers wait for the fill to finish, so the returned table is
// complete.
extern "C" const EVP_PKEY_METHOD *EVP_PKEY_hkdf_pkey_meth(void) noexcept {
  CRYPTO_once(&g_hkdf_pkey_meth_once, EVP_PKEY_hkdf_pkey_meth_init);
  return &g_hkdf_pkey_meth;
}
