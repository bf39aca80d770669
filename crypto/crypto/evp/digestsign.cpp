// Digest-then-sign over a digest context that carries a key-operation context, and the digest
// layer's HMAC mode for HMAC keys.

#include <klt_lc/nid.h>

#include "../fipsmodule/digest/internal.h"
#include "internal.h"

// ---- the digest context's key-context operations ------------------------------------------------

static evp_md_pctx_ops g_md_pctx_ops;
static CRYPTO_once_t g_md_pctx_ops_once = CRYPTO_ONCE_INIT;

// These hooks let the digest layer free and duplicate a key context through pointers, without
// naming the key layer's functions itself.
static void EVP_MD_pctx_ops_init(void) {
  g_md_pctx_ops.free = EVP_PKEY_CTX_free;
  g_md_pctx_ops.dup = EVP_PKEY_CTX_dup;
}

extern "C" const evp_md_pctx_ops *EVP_MD_pctx_ops(void) noexcept {
  CRYPTO_once(&g_md_pctx_ops_once, EVP_MD_pctx_ops_init);
  return &g_md_pctx_ops;
}

// ---- HMAC mode ----------------------------------------------------------------------------------

// The HMAC state of an HMAC key context, or null for any other context.
static HMAC_PKEY_CTX *hmac_state(EVP_PKEY_CTX *pctx) {
  // The method table identifies the kind of context; the cast of data is valid only after this
  // comparison.
  if (pctx == nullptr || pctx->method != EVP_PKEY_hmac_pkey_meth()) return nullptr;
  return static_cast<HMAC_PKEY_CTX *>(pctx->data);
}

// Starts the HMAC kept in the key context, using the key's bytes and the digest stored there. That
// digest must therefore be set before this runs, as do_sigver_init does.
extern "C" int evp_md_ctx_hmac_init(EVP_MD_CTX *md_ctx) noexcept {
  EVP_PKEY_CTX *pctx = md_ctx->pctx;
  HMAC_PKEY_CTX *hctx = hmac_state(pctx);
  const EVP_PKEY *pkey = pctx->key;
  const HMAC_KEY *key = pkey == nullptr ? nullptr : static_cast<const HMAC_KEY *>(pkey->key);
  if (hctx == nullptr || pkey == nullptr || key == nullptr) return 0;
  // The context's engine is never used: HMAC itself refuses every engine.
  return HMAC_Init_ex(&hctx->ctx, key->key, key->key_len, hctx->md, nullptr);
}

// Stands in for the digest's own update function while in HMAC mode, so data given to the digest
// context reaches the MAC instead.
extern "C" int hmac_update(EVP_MD_CTX *md_ctx, const void *data, size_t len) noexcept {
  HMAC_PKEY_CTX *hctx = hmac_state(md_ctx->pctx);
  if (hctx == nullptr) return 0;
  return HMAC_Update(&hctx->ctx, static_cast<const uint8_t *>(data), len);
}

// ---- digest signing -----------------------------------------------------------------------------

namespace {

// Tells the shared helpers which side is running, so that one set-up routine serves signing and
// verifying.
enum class Op { kSign, kVerify };

// The first fields of a PQ DSA payload and of its parameter set; the pre-hash rule reads the
// set's NID through them.
struct PqdsaParamsView {
  int nid;
};
struct PqdsaKeyView {
  const PqdsaParamsView *pqdsa;
};

// Recognizes the three ML-DSA parameter sets. They take the message itself rather than a digest of
// it, so uses_prehash turns hashing off for them.
bool is_pure_mldsa(const EVP_PKEY *pkey) {
  if (pkey == nullptr || pkey->type != EVP_PKEY_PQDSA || pkey->key == nullptr) return false;
  const PqdsaKeyView *key = static_cast<const PqdsaKeyView *>(pkey->key);
  if (key->pqdsa == nullptr) return false;
  const int nid = key->pqdsa->nid;
  return nid == NID_MLDSA44 || nid == NID_MLDSA65 || nid == NID_MLDSA87;
}

// Compares the whole flag word, so the mode holds only while no other flag is set.
bool hmac_mode(const EVP_MD_CTX *ctx) { return ctx->flags == EVP_MD_CTX_HMAC; }

// Decides whether data is hashed first and the digest then signed or verified. A method without
// the digest-based function answers no, and one-shot calls then use its message function.
bool uses_prehash(const EVP_MD_CTX *ctx, Op op) {
  if (is_pure_mldsa(ctx->pctx->key)) return false;
  const EVP_PKEY_METHOD *m = ctx->pctx->method;
  return op == Op::kSign ? m->sign != nullptr : m->verify != nullptr;
}

// HMAC counts as absorbing data before signing although its method need not offer sign; on the
// verify side below the same mode is ruled out.
bool sign_prehashes(const EVP_MD_CTX *ctx) { return uses_prehash(ctx, Op::kSign) || hmac_mode(ctx); }
bool verify_prehashes(const EVP_MD_CTX *ctx) { return uses_prehash(ctx, Op::kVerify) && !hmac_mode(ctx); }

int no_key_context() {
  OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  return 0;
}

int not_supported() {
  OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  return 0;
}

// Signs a finished digest through the key's method. The operation check stops a context that was
// set up for verifying from being used to sign.
int pkey_sign(EVP_PKEY_CTX *pctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest, size_t digest_len) {
  if (pctx->method->sign == nullptr) return not_supported();
  if (pctx->operation != EVP_PKEY_OP_SIGN) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return 0;
  }
  return pctx->method->sign(pctx, sig, sig_len, digest, digest_len);
}

// Common set-up for signing and verifying: obtains a key context, picks the operation, sets the
// signature digest and starts hashing where the scheme needs it. The order matters, because later
// steps read what earlier ones stored.
int do_sigver_init(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *type, ENGINE *engine,
                   EVP_PKEY *pkey, Op op) {
  // A key context already attached is kept and used, so settings made on it beforehand survive.
  if (ctx->pctx == nullptr) {
    ctx->pctx = EVP_PKEY_CTX_new(pkey, engine);
    if (ctx->pctx == nullptr) return 0;
  }
  // Copying and cleaning up the digest context need these hooks to duplicate and free its key
  // context.
  ctx->pctx_ops = EVP_MD_pctx_ops();
  EVP_PKEY_CTX *pctx = ctx->pctx;
  const EVP_PKEY_METHOD *m = pctx->method;

  int (*init_hook)(EVP_PKEY_CTX *) = nullptr;
  if (op == Op::kVerify) {
    // One of the two forms is enough: digest-based or message-based.
    if (m->verify == nullptr && m->verify_message == nullptr) return not_supported();
    pctx->operation = EVP_PKEY_OP_VERIFY;
    init_hook = m->verify_init;
  } else if (pkey != nullptr && pkey->type == EVP_PKEY_HMAC) {
    // HMAC keys never hash on the digest context: its updates feed the key context's HMAC.
    pctx->operation = EVP_PKEY_OP_SIGN;
    // Both fields have to be set before the digest is initialized and before sign_prehashes is
    // asked, since that answer depends on the flag.
    ctx->flags |= EVP_MD_CTX_HMAC;
    ctx->update = hmac_update;
  } else {
    if (m->sign == nullptr && m->sign_message == nullptr) return not_supported();
    pctx->operation = EVP_PKEY_OP_SIGN;
    init_hook = m->sign_init;
  }
  if (init_hook != nullptr && !init_hook(pctx)) {
    // Undo the operation, so that the context does not look ready after a failed hook.
    pctx->operation = EVP_PKEY_OP_UNDEFINED;
    return 0;
  }

  // Done after the operation is set and its hook has run. The key's method may refuse the digest
  // here, as pkey_ec_ctrl does for types it does not list.
  if (type != nullptr && !EVP_PKEY_CTX_set_signature_md(pctx, type)) return 0;

  const bool prehash = op == Op::kSign ? sign_prehashes(ctx) : verify_prehashes(ctx);
  if (prehash) {
    // A digest is required just for schemes that hash first; message-based ones may pass null.
    if (type == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_NO_DEFAULT_DIGEST);
      return 0;
    }
    if (!EVP_DigestInit_ex(ctx, type, engine)) return 0;
  }
  // The caller gets a borrowed pointer for further settings; ctx keeps the key context.
  if (out_pctx != nullptr) *out_pctx = pctx;
  return 1;
}

}  // namespace

extern "C" int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *type,
                                  ENGINE *engine, EVP_PKEY *pkey) noexcept {
  return do_sigver_init(ctx, out_pctx, type, engine, pkey, Op::kSign);
}

extern "C" int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *type,
                                    ENGINE *engine, EVP_PKEY *pkey) noexcept {
  return do_sigver_init(ctx, out_pctx, type, engine, pkey, Op::kVerify);
}

extern "C" int EVP_DigestSignFinal(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len) noexcept {
  if (ctx->pctx == nullptr) return no_key_context();
  // Schemes that sign the message itself cannot finish from absorbed data; they have to go through
  // EVP_DigestSign.
  if (!sign_prehashes(ctx)) return not_supported();
  // In HMAC mode the MAC runs under the digest the key context holds, whatever digest a later
  // EVP_DigestInit_ex bound: report that one's size, the number of bytes HMAC writes.
  const EVP_MD *md = ctx->digest;
  if (hmac_mode(ctx)) {
    const HMAC_PKEY_CTX *hctx = hmac_state(ctx->pctx);
    if (hctx == nullptr) return not_supported();
    if (hctx->md != nullptr) md = hctx->md;
  }
  const size_t md_size = EVP_MD_size(md);
  if (out_sig == nullptr) {
    if (hmac_mode(ctx)) {
      *out_sig_len = md_size;
      return 1;
    }
    // Asks the key's method for the signature length, with a null digest but its true size; for EC
    // the answer is the largest DER length.
    return pkey_sign(ctx->pctx, nullptr, out_sig_len, nullptr, md_size);
  }

  // Finish a copy, so that the caller's context may go on absorbing.
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  // The copy duplicates the key context too, so finishing the MAC or signing below works on
  // tmp.pctx and leaves the caller's state as it was.
  if (!EVP_MD_CTX_copy_ex(&tmp, ctx)) return 0;
  int ok = 0;
  if (hmac_mode(ctx)) {
    HMAC_PKEY_CTX *hctx = hmac_state(tmp.pctx);
    // HMAC_Final is given no room to check against, so the size has to be compared before it
    // writes.
    if (*out_sig_len < md_size) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    } else if (hctx->ctx.state == HMAC_STATE_KEYED || hctx->ctx.state == HMAC_STATE_IN_USE) {
      unsigned len;
      ok = HMAC_Final(&hctx->ctx, out_sig, &len);
      if (ok) *out_sig_len = md_size;
    }
  } else {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_len;
    // The room in *out_sig_len is checked by the key's method, which also stores the final length.
    ok = EVP_DigestFinal_ex(&tmp, digest, &digest_len) &&
         pkey_sign(tmp.pctx, out_sig, out_sig_len, digest, digest_len);
    OPENSSL_cleanse(digest, sizeof(digest));
  }
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

// One-shot signing, either by absorbing the data and finishing or by handing the message to the
// method. The data is absorbed into ctx itself and just a copy is finished, so a second call
// without a new init signs both inputs joined.
extern "C" int EVP_DigestSign(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len, const uint8_t *data,
                              size_t data_len) noexcept {
  if (ctx->pctx == nullptr) return no_key_context();
  if (sign_prehashes(ctx)) {
    // A null out_sig only asks for the length and leaves the data unread.
    if (out_sig != nullptr && (ctx->update == nullptr || !ctx->update(ctx, data, data_len))) {
      return 0;
    }
    return EVP_DigestSignFinal(ctx, out_sig, out_sig_len);
  }
  if (ctx->pctx->method->sign_message == nullptr) return not_supported();
  return ctx->pctx->method->sign_message(ctx->pctx, out_sig, out_sig_len, data, data_len);
}

// Checks a signature over the data absorbed so far. As in signing, a copy is finished and ctx may
// absorb more afterwards.
extern "C" int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len) noexcept {
  if (ctx->pctx == nullptr) return no_key_context();
  if (!verify_prehashes(ctx)) return not_supported();
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  if (!EVP_MD_CTX_copy_ex(&tmp, ctx)) return 0;
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned md_len;
  const int ok = EVP_DigestFinal_ex(&tmp, md, &md_len) && EVP_PKEY_verify(tmp.pctx, sig, sig_len, md, md_len);
  OPENSSL_cleanse(md, sizeof(md));
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

// One-shot counterpart of EVP_DigestSign, with the same choice between hashing first and passing
// the whole message on.
extern "C" int EVP_DigestVerify(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *data,
                                size_t len) noexcept {
  if (ctx->pctx == nullptr) return no_key_context();
  if (verify_prehashes(ctx)) {
    // Ctx->update may be null when no digest was started, so it is tested before the call.
    if (ctx->update == nullptr || !ctx->update(ctx, data, len)) return 0;
    return EVP_DigestVerifyFinal(ctx, sig, sig_len);
  }
  if (ctx->pctx->method->verify_message == nullptr) return not_supported();
  return ctx->pctx->method->verify_message(ctx->pctx, sig, sig_len, data, len);
}
