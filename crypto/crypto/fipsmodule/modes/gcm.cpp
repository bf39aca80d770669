// GCM mode: IV set-up, AAD, counter-mode encryption with GHASH over the ciphertext, and the tag.
// Any split of a message into calls gives the bytes of one call over the whole.

#include <string.h>

#include "gcm_avx512.h"
#include "internal.h"

namespace {

// Cipher and hash take turns over pieces of this size. It must stay a multiple of 16, because the
// loops below divide a piece into whole blocks; 3072 bytes are 192 blocks.
constexpr size_t GHASH_CHUNK = 3 * 1024;

inline void gmult(GCM_CTX *ctx) { ctx->gcm_key->mult_fn(ctx->ghash_acc, ctx->gcm_key->h_table); }
inline void ghash(GCM_CTX *ctx, const uint8_t *in, size_t len) {
  ctx->gcm_key->hash_fn(ctx->ghash_acc, ctx->gcm_key->h_table, in, len);
}

// The wide-vector table and counter form belong to the wide-vector routines alone (either width),
// and a key's table is in that form exactly when its multiply is theirs: the choice follows the key,
// so a context never mixes the forms whatever the capability vector says now.
enum class Wide { kNone, k512, k256 };
// The multiply's function pointer identifies the backend. With use_hw_bulk clear the answer is
// kNone even for a wide multiply, and the generic path then reaches the table only through mult_fn
// and hash_fn.
inline Wide wide_path(const GCM_KEY *key) {
  if (!key->use_hw_bulk) return Wide::kNone;
  if (key->mult_fn == gcm_gmult_avx512) return Wide::k512;
  if (key->mult_fn == gcm_gmult_vaes_avx2) return Wide::k256;
  return Wide::kNone;
}
inline Wide wide_path(const GCM_CTX *ctx) { return wide_path(ctx->gcm_key); }

inline uint32_t get_ctr(const GCM_CTX *ctx) { return CRYPTO_load_u32_be(ctx->counter + 12); }
inline void set_ctr(GCM_CTX *ctx, uint32_t c) { CRYPTO_store_u32_be(ctx->counter + 12, c); }

// Common start of a message call: limit, then close a pending AAD block. The wide routines (owe)
// take it as a whole block whose multiplication is still owed, and fold it into their own.
int begin_message(GCM_CTX *ctx, size_t len, bool owe = false) {
  uint64_t total = ctx->msg_len + len;
  // The first test catches 64-bit wrap-around, the second the mode's limit. Both come before any
  // write, so a refused call leaves the context as it was.
  if (total < ctx->msg_len || total > GCM_MAX_MSG) return 0;
  ctx->msg_len = total;
  // The pending AAD bytes are already XORed into ghash_acc, and absent bytes count as zero
  // padding, so only the multiplication by H is missing.
  if (ctx->aad_partial) {
    if (owe) {
      ctx->msg_partial = 16;
    } else {
      gmult(ctx);
    }
    ctx->aad_partial = 0;
  }
  return 1;
}

// Finishes a block left open by an earlier call. Returns false when the input ran out first.
bool continue_partial(GCM_CTX *ctx, const uint8_t *&in, uint8_t *&out, size_t &len, bool enc) {
  // n indexes both the unused keystream and the accumulator byte, since message blocks line up
  // with GHASH blocks.
  unsigned n = ctx->msg_partial;
  if (n == 0) return true;
  while (len > 0) {
    uint8_t c = *in;
    uint8_t p = c ^ ctx->partial_keystream[n];
    *out = p;
    // GHASH covers the ciphertext, which is the output when encrypting and the input when
    // decrypting. The input byte was read before the store, so in may equal out.
    ctx->ghash_acc[n] ^= enc ? p : c;
    in++, out++, len--;
    n = (n + 1) % 16;
    // Stops at the block boundary: with n = 14 and len = 5, two bytes are used and three are left
    // for the caller's block loop.
    if (n == 0) break;
  }
  if (n != 0) {
    ctx->msg_partial = n;
    return false;
  }
  ctx->msg_partial = 0;
  gmult(ctx);
  return true;
}

// Starts a last block of fewer than 16 bytes. Its multiplication stays open until continue_partial
// fills the block or CRYPTO_gcm128_finish pads it.
void final_bytes(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out, size_t len, bool enc) {
  // Must come before the block call, or a message ending on a boundary would use up a counter
  // value.
  if (len == 0) return;
  ctx->gcm_key->block_fn(ctx->counter, ctx->partial_keystream, key);
  set_ctr(ctx, get_ctr(ctx) + 1);
  for (size_t i = 0; i < len; i++) {
    uint8_t c = in[i];
    out[i] = c ^ ctx->partial_keystream[i];
    ctx->ghash_acc[i] ^= enc ? out[i] : c;
  }
  ctx->msg_partial = unsigned(len);
}

// Uses partial_keystream as scratch space, so a block left open must be completed first;
// crypt_blockwise does so through continue_partial.
void blocks_one_at_a_time(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out, size_t nblocks) {
  uint32_t c = get_ctr(ctx);
  for (size_t b = 0; b < nblocks; b++) {
    ctx->gcm_key->block_fn(ctx->counter, ctx->partial_keystream, key);
    set_ctr(ctx, ++c);
    for (int i = 0; i < 16; i++) out[16 * b + i] = in[16 * b + i] ^ ctx->partial_keystream[i];
  }
}

int crypt_blockwise(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out, size_t len, bool enc) {
  if (!begin_message(ctx, len)) return 0;
  if (!continue_partial(ctx, in, out, len, enc)) return 1;
  while (len >= 16) {
    // For len = 5000 the pieces are 3072 and 1920 bytes, and the remaining 8 go to final_bytes.
    size_t chunk = len >= GHASH_CHUNK ? GHASH_CHUNK : (len & ~size_t(15));
    // Decryption hashes before it deciphers, because with in equal to out the ciphertext is about
    // to be overwritten. Encryption has its ciphertext only afterwards.
    if (!enc) ghash(ctx, in, chunk);
    blocks_one_at_a_time(ctx, key, in, out, chunk / 16);
    if (enc) ghash(ctx, out, chunk);
    in += chunk, out += chunk, len -= chunk;
  }
  final_bytes(ctx, key, in, out, len, enc);
  return 1;
}

int crypt_ctr32(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out, size_t len,
                ctr128_f stream, bool enc) {
  const Wide wide = wide_path(ctx);
  if (!begin_message(ctx, len, wide != Wide::kNone)) return 0;
  if (wide != Wide::kNone) {
    // begin_message may already have turned pending AAD into an owed block; msg_partial keeps that
    // for the next call or the tag.
    if (len == 0) return 1;
    if (wide == Wide::k512) {
      (enc ? aes_gcm_encrypt_avx512 : aes_gcm_decrypt_avx512)(key, ctx, &ctx->msg_partial, in, len, out);
    } else {
      (enc ? aes_gcm_encrypt_vaes_avx2 : aes_gcm_decrypt_vaes_avx2)(key, ctx, &ctx->msg_partial, in, len,
                                                                    out);
    }
    return 1;
  }
  if (!continue_partial(ctx, in, out, len, enc)) return 1;
  // Reached only on a block boundary and with a table that is not in the wide form. The stitched
  // routines advance counter and ghash_acc themselves and return the bytes taken, possibly 0:
  // encrypting 1000 bytes takes 960, leaving two whole blocks and 8 bytes.
  if (ctx->gcm_key->use_hw_bulk && len > 0) {
    size_t done =
        enc ? aesni_gcm_encrypt(in, out, len, key, ctx->counter, ctx->gcm_key->h_table, ctx->ghash_acc)
            : aesni_gcm_decrypt(in, out, len, key, ctx->counter, ctx->gcm_key->h_table, ctx->ghash_acc);
    in += done, out += done, len -= done;
  }
  // Read after the stitched call, which has moved the counter on.
  uint32_t c = get_ctr(ctx);
  while (len >= 16) {
    size_t chunk = len >= GHASH_CHUNK ? GHASH_CHUNK : (len & ~size_t(15));
    if (!enc) ghash(ctx, in, chunk);
    stream(in, out, chunk / 16, key, ctx->counter);
    // The count is kept here and written back after each piece, so the loop does not depend on
    // stream updating it. It wraps modulo 2^32 and leaves the first twelve counter bytes alone.
    c += uint32_t(chunk / 16);
    set_ctr(ctx, c);
    if (enc) ghash(ctx, out, chunk);
    in += chunk, out += chunk, len -= chunk;
  }
  final_bytes(ctx, key, in, out, len, enc);
  return 1;
}

}  // namespace

extern "C" void CRYPTO_gcm128_set_key(GCM_KEY *gcm_key, const AES_KEY *aes_key, block128_f block_fn,
                                      int is_aesni) noexcept {
  memset(gcm_key, 0, sizeof(*gcm_key));
  gcm_key->block_fn = block_fn;
  uint8_t h[16] = {0};
  // The hash key H is the encryption of the all-zero block, made in place.
  block_fn(h, h, aes_key);
  int is_avx;
  CRYPTO_ghash_init(&gcm_key->mult_fn, &gcm_key->hash_fn, gcm_key->h_table, &is_avx, h);
  // The stitched and wide routines need both AES-NI and the AVX table form, so either one missing
  // selects the generic path.
  gcm_key->use_hw_bulk = (is_aesni && is_avx) ? 1 : 0;
  // H is key material and must not linger on the stack.
  OPENSSL_cleanse(h, sizeof(h));
}

extern "C" void CRYPTO_gcm128_setiv(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *iv,
                                    size_t iv_len) noexcept {
  memset(ctx->counter, 0, 16);
  memset(ctx->ghash_acc, 0, 16);
  // Resetting lengths and partial counts lets one context serve message after message; gcm_key is
  // kept and must be set beforehand.
  ctx->aad_len = ctx->msg_len = 0;
  ctx->msg_partial = ctx->aad_partial = 0;
  if (const Wide wide = wide_path(ctx); wide != Wide::kNone) {
    (wide == Wide::k512 ? gcm_setiv_avx512 : gcm_setiv_vaes_avx2)(key, ctx, iv, iv_len);
    return;
  }
  // A 12-byte IV is used directly, followed by a 32-bit count of 1.
  if (iv_len == 12) {
    memcpy(ctx->counter, iv, 12);
    ctx->counter[15] = 1;
  } else {
    // J0 = GHASH(IV || padding || [len(IV)]_64), accumulated in counter.
    uint8_t *j = ctx->counter;
    size_t len = iv_len;
    while (len >= 16) {
      for (int i = 0; i < 16; i++) j[i] ^= iv[i];
      ctx->gcm_key->mult_fn(j, ctx->gcm_key->h_table);
      iv += 16, len -= 16;
    }
    if (len) {
      for (size_t i = 0; i < len; i++) j[i] ^= iv[i];
      ctx->gcm_key->mult_fn(j, ctx->gcm_key->h_table);
    }
    uint8_t bits[8];
    // The length is in bits and fills the last eight bytes of the block: a 16-byte IV gives 128.
    CRYPTO_store_u64_be(bits, uint64_t(iv_len) * 8);
    for (int i = 0; i < 8; i++) j[8 + i] ^= bits[i];
    ctx->gcm_key->mult_fn(j, ctx->gcm_key->h_table);
  }
  // J0 is encrypted before the increment because this block masks the tag; message data starts at
  // J0 + 1, which is count 2 for a 12-byte IV.
  ctx->gcm_key->block_fn(ctx->counter, ctx->encrypted_j0, key);
  set_ctr(ctx, get_ctr(ctx) + 1);
}

extern "C" int CRYPTO_gcm128_add_aad(GCM_CTX *ctx, const uint8_t *aad, size_t len) noexcept {
  // AAD must precede the message, since both run through the same accumulator.
  if (ctx->msg_len != 0) return 0;
  uint64_t total = ctx->aad_len + len;
  if (total < ctx->aad_len || total > GCM_MAX_AAD) return 0;
  ctx->aad_len = total;
  unsigned n = ctx->aad_partial;
  if (n) {
    // Fills the open block first: with n = 10 and len = 20, six bytes close it and 14 remain to
    // form the next partial block.
    while (n && len) {
      ctx->ghash_acc[n] ^= *aad++;
      len--;
      n = (n + 1) % 16;
    }
    if (n) {
      ctx->aad_partial = n;
      return 1;
    }
    gmult(ctx);
  }
  size_t whole = len & ~size_t(15);
  if (whole) {
    ghash(ctx, aad, whole);
    aad += whole, len -= whole;
  }
  // The tail is XORed in without multiplying, so later AAD can still extend the block.
  for (size_t i = 0; i < len; i++) ctx->ghash_acc[i] ^= aad[i];
  ctx->aad_partial = unsigned(len);
  return 1;
}

extern "C" int CRYPTO_gcm128_encrypt(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out,
                                     size_t len) noexcept {
  return crypt_blockwise(ctx, key, in, out, len, true);
}
extern "C" int CRYPTO_gcm128_decrypt(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out,
                                     size_t len) noexcept {
  return crypt_blockwise(ctx, key, in, out, len, false);
}
extern "C" int CRYPTO_gcm128_encrypt_ctr32(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out,
                                           size_t len, ctr128_f stream) noexcept {
  return crypt_ctr32(ctx, key, in, out, len, stream, true);
}
extern "C" int CRYPTO_gcm128_decrypt_ctr32(GCM_CTX *ctx, const AES_KEY *key, const uint8_t *in, uint8_t *out,
                                           size_t len, ctr128_f stream) noexcept {
  return crypt_ctr32(ctx, key, in, out, len, stream, false);
}

extern "C" int CRYPTO_gcm128_short_message(const GCM_KEY *gcm_key, const AES_KEY *key, const uint8_t *iv,
                                           size_t iv_len, const uint8_t *ad, size_t ad_len, const uint8_t *in,
                                           size_t len, uint8_t *out, uint8_t tag[16], int enc) noexcept {
  const Wide wide = wide_path(gcm_key);
  // Returning 0 tells the caller to use the context-based calls instead. The open form writes the
  // computed tag and does not compare it.
  if (wide == Wide::kNone || iv_len != 12) return 0;
  if (wide == Wide::k512) {
    return (enc ? aes_gcm_seal_short_avx512 : aes_gcm_open_short_avx512)(key, gcm_key->h_table, iv, ad,
                                                                         ad_len, in, len, out, tag);
  }
  return (enc ? aes_gcm_seal_short_vaes_avx2 : aes_gcm_open_short_vaes_avx2)(key, gcm_key->h_table, iv, ad,
                                                                             ad_len, in, len, out, tag);
}

extern "C" int CRYPTO_gcm128_finish(GCM_CTX *ctx, const uint8_t *tag, size_t tag_len) noexcept {
  if (const Wide wide = wide_path(ctx); wide != Wide::kNone) {
    (wide == Wide::k512 ? gcm_tag_avx512 : gcm_tag_vaes_avx2)(ctx);
  } else {
    // At most one block is open, since begin_message clears aad_partial, so one multiplication
    // settles either case.
    if (ctx->msg_partial || ctx->aad_partial) gmult(ctx);
    uint8_t lens[16];
    // The closing block holds the AAD and message lengths in bits, each as a big-endian 64-bit
    // number: 20 AAD bytes are stored as 160.
    CRYPTO_store_u64_be(lens, ctx->aad_len * 8);
    CRYPTO_store_u64_be(lens + 8, ctx->msg_len * 8);
    for (int i = 0; i < 16; i++) ctx->ghash_acc[i] ^= lens[i];
    gmult(ctx);
    for (int i = 0; i < 16; i++) ctx->ghash_acc[i] ^= ctx->encrypted_j0[i];
  }
  // The full tag is already in ghash_acc here, so a null tag still computes it although the result
  // is 0. Call this once per IV, as a second call would hash the lengths into the finished tag.
  if (tag == nullptr || tag_len > 16) return 0;
  // CRYPTO_memcmp takes time independent of where the bytes differ, so timing does not show how
  // much of a tag matched.
  return CRYPTO_memcmp(ctx->ghash_acc, tag, tag_len) == 0;
}
