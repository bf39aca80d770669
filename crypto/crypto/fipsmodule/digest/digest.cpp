// Digest contexts: binding a method, absorbing, finishing, copying and releasing.

#include "../../evp/internal.h"
#include "internal.h"

// Drives message digests through an EVP_MD, a table of function pointers that work on the buffer
// in md_data. EVP_DigestInit_ex allocates that buffer and binds the method, update feeds it, final
// writes the digest and wipes the state, and cleanup frees the buffer and zeroes the context. A
// context can also carry pctx, managed through pctx_ops; with flags equal to EVP_MD_CTX_HMAC, init
// keys an HMAC instead. A new context must be zeroed by EVP_MD_CTX_init first, since the other
// functions test and free its fields.
static_assert(sizeof(EVP_MD_CTX) == 48, "EVP_MD_CTX layout");

extern "C" void EVP_MD_CTX_init(EVP_MD_CTX *ctx) noexcept { OPENSSL_memset(ctx, 0, sizeof(*ctx)); }

extern "C" int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx) noexcept {
  if (ctx == nullptr) return 1;
  OPENSSL_free(ctx->md_data);
  LC_ASSERT(ctx->pctx == NULL || ctx->pctx_ops != NULL);
  // With the keep flag set, pctx belongs to someone else and is left alone. The context is zeroed
  // afterwards either way, so a second cleanup finds nothing to free.
  if (ctx->pctx_ops != nullptr && !(ctx->flags & EVP_MD_CTX_FLAG_KEEP_PKEY_CTX)) {
    ctx->pctx_ops->free(ctx->pctx);
  }
  EVP_MD_CTX_init(ctx);
  return 1;
}

extern "C" void EVP_MD_CTX_cleanse(EVP_MD_CTX *ctx) noexcept {
  if (ctx == nullptr || ctx->md_data == nullptr || ctx->digest == nullptr) return;
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  EVP_MD_CTX_cleanup(ctx);
}

extern "C" int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *) noexcept {
  // Starting again with the same method skips the allocation and reuses the existing buffer; only
  // the init call below runs.
  if (ctx->digest != type) {
    if (ctx->flags == EVP_MD_CTX_HMAC && ctx->pctx != nullptr) {
      ctx->digest = type;
    } else {
      LC_ASSERT(type->ctx_size != 0);
      void *md_data = OPENSSL_malloc(type->ctx_size);
      if (md_data == nullptr) return 0;
      // The method is bound only once its state exists, so the pair always matches.
      OPENSSL_free(ctx->md_data);
      ctx->md_data = md_data;
      ctx->update = type->update;
      ctx->digest = type;
    }
  }
  LC_ASSERT(ctx->pctx == NULL || ctx->pctx_ops != NULL);
  if (ctx->pctx != nullptr && ctx->flags == EVP_MD_CTX_HMAC) {
    // HMAC mode: key the HMAC held by the key-operation context; the hash state is not used.
    return evp_md_ctx_hmac_init(ctx);
  }
  ctx->digest->init(ctx);
  return 1;
}

extern "C" int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) noexcept {
  if (ctx->update == nullptr) return 0;
  return ctx->update(ctx, data, len);
}

extern "C" int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_len) noexcept {
  if (ctx->digest == nullptr) return 0;
  // Methods with extendable output have no fixed length and a null final pointer, so they must be
  // turned away before the call below.
  if (ctx->digest->flags & EVP_MD_FLAG_XOF) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  LC_ASSERT(ctx->digest->md_size <= EVP_MAX_MD_SIZE);
  ctx->digest->final(ctx, out);
  if (out_len != nullptr) *out_len = ctx->digest->md_size;
  // The state is wiped but stays allocated, so the context needs a new init before it can hash
  // again.
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  return 1;
}

extern "C" int EVP_DigestFinal(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_len) noexcept {
  const int ok = EVP_DigestFinal_ex(ctx, out, out_len);
  EVP_MD_CTX_cleanup(ctx);
  return ok;
}

extern "C" int EVP_Digest(const void *data, size_t count, uint8_t *out, unsigned *out_len, const EVP_MD *type,
                          ENGINE *impl) noexcept {
  const bool xof = (type->flags & EVP_MD_FLAG_XOF) != 0;
  // For an extendable-output method out_len is an input, the number of bytes wanted, so it cannot
  // be null.
  if (xof && out_len == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  // A one-shot digest keeps its state on the stack: for short inputs the allocation would cost
  // more than the hashing.
  alignas(16) uint8_t state[512];
  if (type->ctx_size <= sizeof(state)) {
    ctx.md_data = state;
    ctx.update = type->update;
    ctx.digest = type;
    type->init(&ctx);
    int ok = type->update(&ctx, data, count);
    if (ok && !xof) {
      type->final(&ctx, out);
      if (out_len != nullptr) *out_len = unsigned(type->md_size);
    } else if (ok) {
      ok = type->final_xof(&ctx, out, *out_len);
    }
    OPENSSL_cleanse(state, type->ctx_size);
    return ok;
  }
  // Reached only when the method's state is larger than the 512-byte stack buffer.
  if (!EVP_DigestInit_ex(&ctx, type, impl) || ctx.update == nullptr || !ctx.update(&ctx, data, count)) {
    EVP_MD_CTX_cleanup(&ctx);
    return 0;
  }
  if (!xof) return EVP_DigestFinal(&ctx, out, out_len);
  const int ok = type->final_xof(&ctx, out, *out_len);
  EVP_MD_CTX_cleanse(&ctx);
  // EVP_MD_CTX_cleanse returns early if there is no buffer or method; this call still releases the
  // rest and is harmless after a full cleanse.
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

extern "C" int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in) noexcept {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }
  EVP_PKEY_CTX *pctx = nullptr;
  LC_ASSERT(in->pctx == NULL || in->pctx_ops != NULL);
  if (in->pctx != nullptr) {
    // Both steps that can fail, this duplication and the allocation below, come before out is
    // changed in a lasting way.
    pctx = in->pctx_ops->dup(in->pctx);
    if (pctx == nullptr) return 0;
  } else if (in->digest == nullptr) {
    OPENSSL_PUT_ERROR(DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
    return 0;
  }

  uint8_t *tmp_buf = nullptr;
  if (in->digest != nullptr) {
    if (out->digest == in->digest) {
      // With the same method the buffer already has the right size. It is detached from out so
      // that the cleanup below does not free it.
      tmp_buf = static_cast<uint8_t *>(out->md_data);
      out->md_data = nullptr;
    } else {
      LC_ASSERT(in->digest->ctx_size != 0);
      tmp_buf = static_cast<uint8_t *>(OPENSSL_malloc(in->digest->ctx_size));
      if (tmp_buf == nullptr) {
        if (pctx != nullptr) in->pctx_ops->free(pctx);
        return 0;
      }
    }
  }

  EVP_MD_CTX_cleanup(out);
  out->digest = in->digest;
  out->md_data = tmp_buf;
  if (in->digest != nullptr && in->md_data != nullptr) {
    OPENSSL_memcpy(out->md_data, in->md_data, in->digest->ctx_size);
  }
  out->update = in->update;
  // The copy owns the pctx duplicated above, so the keep flag is dropped; otherwise cleanup would
  // leak it.
  out->flags = in->flags & ~uint64_t(EVP_MD_CTX_FLAG_KEEP_PKEY_CTX);
  out->pctx = pctx;
  out->pctx_ops = in->pctx_ops;
  LC_ASSERT(out->pctx == NULL || out->pctx_ops != NULL);
  return 1;
}

extern "C" int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in) noexcept {
  // Overwrites out without freeing, so out must not own anything yet; EVP_MD_CTX_copy_ex is the
  // one for a context in use.
  EVP_MD_CTX_init(out);
  return EVP_MD_CTX_copy_ex(out, in);
}
