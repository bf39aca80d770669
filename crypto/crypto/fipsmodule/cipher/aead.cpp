// The AEAD interface: common length, overflow and overlap checks, dispatch to the method, and
// clearing of every output byte offered when a call fails.

#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

// Binds a context to a method table at initialisation and sends each later seal or open through
// that table's function pointers. A null ctx->aead marks a context without a method, which is how
// a failed initialisation leaves it. EVP_AEAD_CTX_seal and EVP_AEAD_CTX_open keep the tag right
// behind the ciphertext, while the scatter and gather calls take it in a separate buffer. Both
// ways of opening can meet in open_gather_checked.
#define AEAD_ERROR(reason) OPENSSL_PUT_ERROR(CIPHER, reason)

// Leaves ctx->aead null, so that EVP_AEAD_CTX_free skips the method's cleanup.
extern "C" void EVP_AEAD_CTX_zero(EVP_AEAD_CTX *ctx) noexcept { memset(ctx, 0, sizeof(*ctx)); }

extern "C" int EVP_AEAD_CTX_init(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead, const uint8_t *key, size_t key_len,
                                 size_t tag_len, ENGINE *) noexcept {
  // A method that can only be initialised for one direction has no plain init and is refused here.
  if (aead->init == nullptr) {
    AEAD_ERROR(CIPHER_R_NO_DIRECTION_SET);
    ctx->aead = nullptr;
    return 0;
  }
  if (key_len != aead->key_len) {
    AEAD_ERROR(CIPHER_R_UNSUPPORTED_KEY_SIZE);
    ctx->aead = nullptr;
    return 0;
  }
  // Set before the call, so that init finds its method in ctx; taken back on failure, so that
  // cleanup is not run for it later.
  ctx->aead = aead;
  if (!aead->init(ctx, key, key_len, tag_len)) {
    ctx->aead = nullptr;
    return 0;
  }
  return 1;
}

extern "C" int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead, const uint8_t *key,
                                                size_t key_len, size_t tag_len,
                                                enum evp_aead_direction_t dir) noexcept {
  if (key_len != aead->key_len) {
    AEAD_ERROR(CIPHER_R_UNSUPPORTED_KEY_SIZE);
    ctx->aead = nullptr;
    return 0;
  }
  ctx->aead = aead;
  // The direction reaches only methods without a plain init; the others ignore it.
  int ok = aead->init ? aead->init(ctx, key, key_len, tag_len)
                      : aead->init_with_direction(ctx, key, key_len, tag_len, dir);
  if (!ok) {
    ctx->aead = nullptr;
    return 0;
  }
  return 1;
}

extern "C" void EVP_AEAD_CTX_free(EVP_AEAD_CTX *ctx) noexcept {
  if (ctx == nullptr) return;
  if (ctx->aead != nullptr) {
    ctx->aead->cleanup(ctx);
    ctx->aead = nullptr;
  }
  OPENSSL_free(ctx);
}

extern "C" int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                                 const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                                 const uint8_t *ad, size_t ad_len) noexcept {
  // Declared without a value because C++ forbids a goto from jumping past an initialised
  // declaration.
  size_t tag_len;
  // True when the sum wraps: with max_overhead = 16, in_len = SIZE_MAX - 5 gives 10.
  if (in_len + ctx->aead->max_overhead < in_len) {
    AEAD_ERROR(CIPHER_R_TOO_LARGE);
    goto fail;
  }
  // Keeps max_out_len - in_len below from wrapping; the method receives that rest as the room for
  // the tag.
  if (max_out_len < in_len) {
    AEAD_ERROR(CIPHER_R_BUFFER_TOO_SMALL);
    goto fail;
  }
  // Working in place needs exactly equal pointers; a partial overlap is refused.
  if (in != out && buffers_alias(out, max_out_len, in, in_len)) {
    AEAD_ERROR(CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto fail;
  }
  // The tag goes right after the ciphertext: 100 input bytes and max_out_len = 116 leave 16 bytes
  // for it.
  if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_len, max_out_len - in_len, nonce, nonce_len, in,
                              in_len, nullptr, 0, ad, ad_len)) {
    *out_len = in_len + tag_len;
    return 1;
  }
fail:
  // When sealing in place this wipes the plaintext too. The length test keeps a null out away from
  // memset.
  if (max_out_len) memset(out, 0, max_out_len);
  *out_len = 0;
  return 0;
}

extern "C" int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                         size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                                         size_t nonce_len, const uint8_t *in, size_t in_len,
                                         const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                                         size_t ad_len) noexcept {
  // The tag buffer must be apart from both input and output, even when those two are the same.
  if ((in != out && buffers_alias(in, in_len, out, in_len)) ||
      buffers_alias(out, in_len, out_tag, max_out_tag_len) ||
      buffers_alias(in, in_len, out_tag, max_out_tag_len)) {
    AEAD_ERROR(CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto fail;
  }
  if (extra_in_len != 0 && !ctx->aead->supports_extra_in) {
    AEAD_ERROR(CIPHER_R_INVALID_OPERATION);
    goto fail;
  }
  if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce, nonce_len, in, in_len,
                              extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }
fail:
  if (in_len) memset(out, 0, in_len);
  if (max_out_tag_len) memset(out_tag, 0, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

static int open_gather_checked(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                               const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                               const uint8_t *ad, size_t ad_len) {
  if (in != out && buffers_alias(out, in_len, in, in_len)) {
    AEAD_ERROR(CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto fail;
  }
  // A method may offer only a combined open; it cannot take a detached tag.
  if (ctx->aead->open_gather == nullptr) {
    AEAD_ERROR(CIPHER_R_CTRL_NOT_IMPLEMENTED);
    goto fail;
  }
  if (ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad, ad_len)) {
    return 1;
  }
fail:
  // No plaintext from a failed open may stay in the buffer.
  if (in_len) memset(out, 0, in_len);
  return 0;
}

extern "C" int EVP_AEAD_CTX_open(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                                 const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                                 const uint8_t *ad, size_t ad_len) noexcept {
  size_t plaintext_len;
  if (in != out && buffers_alias(out, max_out_len, in, in_len)) {
    AEAD_ERROR(CIPHER_R_OUTPUT_ALIASES_INPUT);
    goto fail;
  }
  // A method's own open finds the tag itself and sets out_len; the steps below serve methods that
  // only have open_gather.
  if (ctx->aead->open) {
    if (!ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad, ad_len)) {
      goto fail;
    }
    return 1;
  }
  // Splitting off the tag relies on the length kept in the context; zero would leave no tag to
  // check, so the process stops.
  if (ctx->tag_len == 0) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "crypto/fipsmodule/cipher/aead", __LINE__,
            KLT_LC_PREFIX_STR "EVP_AEAD_CTX_open", "ctx->tag_len");
    abort();
  }
  // Input shorter than the tag would make the subtraction below wrap; it is reported like any
  // failed decryption.
  if (in_len < ctx->tag_len) {
    AEAD_ERROR(CIPHER_R_BAD_DECRYPT);
    goto fail;
  }
  plaintext_len = in_len - ctx->tag_len;
  if (max_out_len < plaintext_len) {
    AEAD_ERROR(CIPHER_R_BUFFER_TOO_SMALL);
    goto fail;
  }
  // With 116 input bytes and a 16-byte tag, the first 100 are ciphertext and the tag starts at in
  // + 100.
  if (open_gather_checked(ctx, out, nonce, nonce_len, in, plaintext_len, in + plaintext_len, ctx->tag_len, ad,
                          ad_len)) {
    *out_len = plaintext_len;
    return 1;
  }
fail:
  // Clears all of max_out_len, more than the plaintext length that open_gather_checked wipes.
  if (max_out_len) memset(out, 0, max_out_len);
  *out_len = 0;
  return 0;
}

extern "C" int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                                        size_t nonce_len, const uint8_t *in, size_t in_len,
                                        const uint8_t *in_tag, size_t in_tag_len, const uint8_t *ad,
                                        size_t ad_len) noexcept {
  // There is no out_len because the plaintext is as long as in; out must hold in_len bytes.
  return open_gather_checked(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad, ad_len);
}
