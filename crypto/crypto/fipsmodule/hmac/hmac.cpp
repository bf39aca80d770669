// HMAC over the in-place method table.

#include <klt_lc/md5.h>
#include <klt_lc/sha.h>
#include <klt_lc/sha3.h>

#include "internal.h"

// Computes HMAC with hash states held inside the context and driven through a table of per-digest
// functions. Keying hashes the two padded key blocks once and saves the results as inner and
// outer; work starts as a copy of inner, absorbs the message, and is finished through a copy of
// outer. The state field decides which calls are allowed: a context must be keyed before data goes
// in, and after HMAC_Final it needs HMAC_Init_ex before the next message. HMAC runs the whole
// sequence on a stack context.
static_assert(sizeof(HMAC_CTX) == 1224, "HMAC_CTX layout");
static_assert(offsetof(HMAC_CTX, state) == 1216, "HMAC_CTX layout");
static_assert(sizeof(SHA3_STATE) <= HMAC_STATE_SIZE, "HMAC state room");

namespace {

// Uniform entry points over the hash operations.
#define LC_MD_TRAMPOLINES(NAME, STATE, FINAL)                                             \
  int NAME##_init(void *s) { return NAME##_Init(static_cast<STATE *>(s)); }               \
  int NAME##_update(void *s, const void *d, size_t n) {                                   \
    return NAME##_Update(static_cast<STATE *>(s), d, n);                                  \
  }                                                                                       \
  int NAME##_final(uint8_t *out, void *s) { return FINAL(out, static_cast<STATE *>(s)); } \
  int NAME##_init_from_state(void *s, const uint8_t *h, uint64_t n) {                     \
    return NAME##_Init_from_state(static_cast<STATE *>(s), h, n);                         \
  }                                                                                       \
  int NAME##_get_state(void *s, uint8_t *h, uint64_t *n) {                                \
    return NAME##_get_state(static_cast<STATE *>(s), h, n);                               \
  }

// Variants of one hash family share a state type: SHA-384 and the truncated SHA-512 forms use
// SHA512_STATE, and SHA-224 uses SHA256_STATE. The init and final functions keep them apart, so
// these must come from the same variant.
LC_MD_TRAMPOLINES(SHA256, SHA256_STATE, SHA256_Final)
LC_MD_TRAMPOLINES(SHA1, SHA1_STATE, SHA1_Final)
LC_MD_TRAMPOLINES(SHA384, SHA512_STATE, SHA384_Final)
LC_MD_TRAMPOLINES(SHA512, SHA512_STATE, SHA512_Final)
LC_MD_TRAMPOLINES(MD5, MD5_STATE, MD5_Final)
LC_MD_TRAMPOLINES(SHA224, SHA256_STATE, SHA224_Final)
LC_MD_TRAMPOLINES(SHA512_224, SHA512_STATE, SHA512_224_Final)
LC_MD_TRAMPOLINES(SHA512_256, SHA512_STATE, SHA512_256_Final)
#undef LC_MD_TRAMPOLINES

// SHA-3 entries refuse instead of stopping the process.
int sha3_update(void *s, const void *d, size_t n) {
  if (s == nullptr || (d == nullptr && n != 0)) return 0;
  // An empty update succeeds here, even with null data, and never reaches the hash.
  if (n == 0) return 1;
  return FIPS202_Update(static_cast<SHA3_STATE *>(s), d, n);
}
int sha3_final(uint8_t *out, void *s) { return SHA3_Final(out, static_cast<SHA3_STATE *>(s)); }
int sha3_224_init(void *s) { return SHA3_Init(static_cast<SHA3_STATE *>(s), 224); }
int sha3_256_init(void *s) { return SHA3_Init(static_cast<SHA3_STATE *>(s), 256); }
int sha3_384_init(void *s) { return SHA3_Init(static_cast<SHA3_STATE *>(s), 384); }
int sha3_512_init(void *s) { return SHA3_Init(static_cast<SHA3_STATE *>(s), 512); }

// Filled once under g_methods_once and only read afterwards. It must have room for the 12 entries
// written below, since the index is not checked.
hmac_methods_st g_methods[HMAC_METHOD_MAX];
CRYPTO_once_t g_methods_once = CRYPTO_ONCE_INIT;

void KLTLC_hmac_in_place_methods_init() {
  OPENSSL_memset(g_methods, 0, sizeof(g_methods));
  int i = 0;
#define LC_MD_ENTRY(GETTER, NAME, LEN)                                                                      \
  g_methods[i++] = {GETTER(),        LEN, NAME##_init, NAME##_update, NAME##_final, NAME##_init_from_state, \
                    NAME##_get_state};
  // The length is that of the internal chaining value, not of the digest. SHA-224 therefore has
  // the SHA-256 length and SHA-384 the SHA-512 one, because a truncated output could not resume
  // the hash.
  LC_MD_ENTRY(EVP_sha256, SHA256, SHA256_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_sha1, SHA1, SHA1_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_sha384, SHA384, SHA512_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_sha512, SHA512, SHA512_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_md5, MD5, MD5_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_sha224, SHA224, SHA256_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_sha512_224, SHA512_224, SHA512_CHAINING_LENGTH)
  LC_MD_ENTRY(EVP_sha512_256, SHA512_256, SHA512_CHAINING_LENGTH)
#undef LC_MD_ENTRY
  g_methods[i++] = {EVP_sha3_224(), 0, sha3_224_init, sha3_update, sha3_final, nullptr, nullptr};
  // The SHA-3 entries have chaining length 0 and null state import and export functions, so a
  // caller that wants to save or load a state must check for these first.
  g_methods[i++] = {EVP_sha3_256(), 0, sha3_256_init, sha3_update, sha3_final, nullptr, nullptr};
  g_methods[i++] = {EVP_sha3_384(), 0, sha3_384_init, sha3_update, sha3_final, nullptr, nullptr};
  g_methods[i++] = {EVP_sha3_512(), 0, sha3_512_init, sha3_update, sha3_final, nullptr, nullptr};
}

}  // namespace

// Matches by pointer identity, so md has to be the object that the EVP getter returns. The result
// points into the static table and must not be freed; null means that the digest has no entry.
extern "C" const hmac_methods_st *KLTLC_hmac_methods_for(const EVP_MD *md) noexcept {
  CRYPTO_once(&g_methods_once, KLTLC_hmac_in_place_methods_init);
  for (const hmac_methods_st &m : g_methods) {
    if (m.digest == md) return &m;
  }
  return nullptr;
}

// Binds a digest to the context without keying it. With no digest, or the one already bound,
// nothing changes and the result tells whether the context is keyed or in use; a finished context
// counts as neither, which is why HMAC_Init_ex changes that state first.
extern "C" int hmac_ctx_set_md_methods(HMAC_CTX *ctx, const EVP_MD *md) noexcept {
  if (md == nullptr || (ctx->state != HMAC_STATE_FRESH && md == ctx->digest)) {
    return ctx->state == HMAC_STATE_KEYED || ctx->state == HMAC_STATE_IN_USE;
  }
  ctx->methods = KLTLC_hmac_methods_for(md);
  if (ctx->methods == nullptr) return 0;
  ctx->digest = md;
  return 1;
}

extern "C" void HMAC_CTX_init(HMAC_CTX *ctx) noexcept { OPENSSL_memset(ctx, 0, sizeof(*ctx)); }

extern "C" void HMAC_CTX_cleanup(HMAC_CTX *ctx) noexcept { OPENSSL_cleanse(ctx, sizeof(*ctx)); }

// A flat copy carries over the saved key states and any partial message, so both contexts can
// continue separately from the same point. The copy holds key material and needs its own cleanup.
extern "C" int HMAC_CTX_copy_ex(HMAC_CTX *dst, const HMAC_CTX *src) noexcept {
  OPENSSL_memcpy(dst, src, sizeof(*dst));
  return 1;
}

// The bytes of a hash state that the bound method uses: copying all the room a SHA-3 state needs
// would cost a short message's HMAC more than its hashing.
static size_t state_size(const HMAC_CTX *ctx) {
  LC_ASSERT(ctx->digest->ctx_size <= HMAC_STATE_SIZE);
  return ctx->digest->ctx_size;
}

// Derives the inner and outer states from the key and leaves the context ready for a message. The
// digest and methods must already be bound. On failure the whole context is wiped, including that
// binding.
static int hmac_key(HMAC_CTX *ctx, const uint8_t *key, size_t key_len) {
  const hmac_methods_st *m = ctx->methods;
  const size_t block_size = ctx->digest->block_size;
  LC_ASSERT(block_size % 8 == 0);
  LC_ASSERT(block_size <= EVP_MAX_MD_BLOCK_SIZE);

  alignas(8) uint8_t key_block[EVP_MAX_MD_BLOCK_SIZE];
  alignas(8) uint8_t pad[EVP_MAX_MD_BLOCK_SIZE];
  OPENSSL_memset(key_block, 0, sizeof(key_block));
  bool ok = true;
  // A key longer than a block is replaced by its digest, and the zeros already in key_block pad
  // the rest. With SHA-256's 64-byte block, a 64-byte key is used as it is and a 65-byte key
  // becomes 32 digest bytes and 32 zeros.
  if (key_len > block_size) {
    ok = m->init(ctx->work) && m->update(ctx->work, key, key_len) && m->final(key_block, ctx->work);
  } else {
    OPENSSL_memcpy(key_block, key, key_len);
  }
  if (ok) {
    // The XOR works on eight bytes at a time, which is why block_size must be a multiple of 8.
    // Padding zeros turn into 0x36 here and 0x5c in the outer pad.
    for (size_t i = 0; i < block_size; i += 8) {
      CRYPTO_store_u64_le(pad + i, CRYPTO_load_u64_le(key_block + i) ^ 0x3636363636363636);
    }
    ok = m->init(ctx->inner) && m->update(ctx->inner, pad, block_size);
  }
  if (ok) {
    for (size_t i = 0; i < block_size; i += 8) {
      CRYPTO_store_u64_le(pad + i, CRYPTO_load_u64_le(key_block + i) ^ 0x5c5c5c5c5c5c5c5c);
    }
    ok = m->init(ctx->outer) && m->update(ctx->outer, pad, block_size);
  }
  OPENSSL_cleanse(key_block, sizeof(key_block));
  OPENSSL_cleanse(pad, sizeof(pad));
  if (!ok) {
    HMAC_CTX_cleanup(ctx);
    return 0;
  }
  OPENSSL_memcpy(ctx->work, ctx->inner, state_size(ctx));
  ctx->state = HMAC_STATE_KEYED;
  return 1;
}

extern "C" int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, size_t key_len, const EVP_MD *md,
                            ENGINE *impl) noexcept {
  LC_ASSERT(impl == NULL);
  // HMAC_Final leaves the key states intact, so a finished context counts as keyed again and can
  // be restarted without its key.
  if (ctx->state == HMAC_STATE_FINISHED) ctx->state = HMAC_STATE_KEYED;

  if (key == nullptr && (ctx->state == HMAC_STATE_KEYED || ctx->state == HMAC_STATE_IN_USE)) {
    if (md == nullptr || md == ctx->digest) {
      // Restart with the key already in place; a context in use drops its partial message.
      OPENSSL_memcpy(ctx->work, ctx->inner, state_size(ctx));
      ctx->state = HMAC_STATE_KEYED;
      return 1;
    }
    // The context keeps only hash states made from the key, not the key itself, so it cannot be
    // carried over to another digest. The context is keyed with an empty key instead.
    ctx->methods = KLTLC_hmac_methods_for(md);
    if (ctx->methods == nullptr) return 0;
    ctx->digest = md;
    return hmac_key(ctx, nullptr, 0);
  }

  if (!hmac_ctx_set_md_methods(ctx, md)) return 0;
  return hmac_key(ctx, static_cast<const uint8_t *>(key), key_len);
}

extern "C" int HMAC_Update(HMAC_CTX *ctx, const uint8_t *data, size_t len) noexcept {
  if (ctx->state != HMAC_STATE_KEYED && ctx->state != HMAC_STATE_IN_USE) return 0;
  ctx->state = HMAC_STATE_IN_USE;
  return ctx->methods->update(ctx->work, data, len);
}

// Computes H(outer pad, H(inner pad, message)). out must have room for the digest size of the
// bound hash, as no capacity is passed in.
extern "C" int HMAC_Final(HMAC_CTX *ctx, uint8_t *out, unsigned *out_len) noexcept {
  if (out == nullptr) return 0;
  if (ctx->state != HMAC_STATE_KEYED && ctx->state != HMAC_STATE_IN_USE) return 0;
  const hmac_methods_st *m = ctx->methods;
  const unsigned md_size = ctx->digest->md_size;
  uint8_t buf[EVP_MAX_MD_SIZE];
  if (!m->final(buf, ctx->work)) {
    if (out_len != nullptr) *out_len = 0;
    return 0;
  }
  // The saved outer state has already absorbed its pad block, so only the inner digest is left to
  // add.
  OPENSSL_memcpy(ctx->work, ctx->outer, state_size(ctx));
  const bool absorbed = m->update(ctx->work, buf, md_size);
  OPENSSL_cleanse(buf, sizeof(buf));
  if (!absorbed) {
    if (out_len != nullptr) *out_len = 0;
    return 0;
  }
  const int ok = m->final(out, ctx->work);
  // Puts the keyed inner state back over what the outer hash left in work. The state set next
  // still makes HMAC_Update and HMAC_Final refuse until HMAC_Init_ex is called.
  OPENSSL_memcpy(ctx->work, ctx->inner, state_size(ctx));
  ctx->state = HMAC_STATE_FINISHED;
  if (out_len != nullptr) *out_len = ok ? md_size : 0;
  return ok;
}

// One-shot form that returns out, or null on failure. A null key with length 0 works as an empty
// key, because the fresh state keeps HMAC_Init_ex out of its restart branch.
extern "C" uint8_t *HMAC(const EVP_MD *md, const void *key, size_t key_len, const uint8_t *data,
                         size_t data_len, uint8_t *out, unsigned *out_len) noexcept {
  if (out == nullptr) return nullptr;
  // Only the fields a fresh context is read by are set, and only the states the method used are
  // wiped: the whole context is three times the largest hash state.
  HMAC_CTX ctx;
  ctx.digest = nullptr;
  ctx.methods = nullptr;
  ctx.state = HMAC_STATE_FRESH;
  const size_t md_size = md->md_size;
  const auto wipe = [&ctx, md] {
    // The cap keeps the wipe inside each buffer if a digest reports a state larger than the room
    // for it.
    const size_t n = md->ctx_size < HMAC_STATE_SIZE ? md->ctx_size : HMAC_STATE_SIZE;
    OPENSSL_cleanse(ctx.work, n);
    OPENSSL_cleanse(ctx.inner, n);
    OPENSSL_cleanse(ctx.outer, n);
  };
  if (!HMAC_Init_ex(&ctx, key, key_len, md, nullptr) || !HMAC_Update(&ctx, data, data_len)) {
    wipe();
    // A caller that ignores the null result finds zeros in out and not stale or partial bytes.
    OPENSSL_cleanse(out, md_size);
    return nullptr;
  }
  unsigned len;
  const int ok = HMAC_Final(&ctx, out, &len);
  wipe();
  if (!ok) {
    OPENSSL_cleanse(out, md_size);
    if (out_len != nullptr) *out_len = 0;
    return nullptr;
  }
  if (out_len != nullptr) *out_len = len;
  return out;
}
