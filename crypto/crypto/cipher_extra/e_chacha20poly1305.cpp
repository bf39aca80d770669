// ChaCha20-Poly1305 AEAD method (96-bit nonce), with extra input enciphered into the tag area.

#include <klt_lc/chacha.h>
#include <klt_lc/poly1305.h>

#include "internal.h"

#define CHAPOLY_ERROR(reason) OPENSSL_PUT_ERROR(CIPHER, reason)

namespace {

// 2^38 - 64: with the message starting at block 1, every block stays within the 32-bit counter.
constexpr uint64_t MAX_IN = (uint64_t(1) << 38) - 64;
// Supplies the zero bytes that fill a partial MAC block; at most 15 are taken at a time.
const uint8_t padding[16] = {0};

// One-shot tag for CPUs without the whole-message path. It hashes the additional data, then ct and
// ct_extra as one continuous ciphertext, then both lengths. It must be given ciphertext, so seal
// calls it after enciphering and open before deciphering.
void calc_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12], const uint8_t *ad,
              size_t ad_len, const uint8_t *ct, size_t ct_len, const uint8_t *ct_extra, size_t ct_extra_len) {
  // Enciphering zeros yields raw keystream. Block 0 is spent on the one-time Poly1305 key, which
  // is why the message starts at block 1.
  alignas(16) uint8_t poly_key[32] = {0};
  CRYPTO_chacha_20(poly_key, poly_key, sizeof(poly_key), key, nonce, 0);
  POLY1305_STATE st;
  CRYPTO_poly1305_init(&st, poly_key);
  OPENSSL_cleanse(poly_key, sizeof(poly_key));
  CRYPTO_poly1305_update(&st, ad, ad_len);
  // An ad_len of 13 adds 3 zero bytes; a multiple of 16, including 0, adds none.
  if (ad_len % 16) CRYPTO_poly1305_update(&st, padding, 16 - ad_len % 16);
  CRYPTO_poly1305_update(&st, ct, ct_len);
  CRYPTO_poly1305_update(&st, ct_extra, ct_extra_len);
  // No padding goes between the two ciphertext pieces, only after their sum: 20 + 5 bytes make 25,
  // so 7 zeros follow. The length block carries the same sum.
  const size_t total = ct_len + ct_extra_len;
  if (total % 16) CRYPTO_poly1305_update(&st, padding, 16 - total % 16);
  uint8_t lens[16];
  CRYPTO_store_u64_le(lens, ad_len);
  CRYPTO_store_u64_le(lens + 8, total);
  CRYPTO_poly1305_update(&st, lens, 16);
  CRYPTO_poly1305_finish(&st, tag);  // wipes st
}

// Writes in_len bytes of ciphertext to out, and the enciphered extra input followed by the tag to
// out_tag. All argument checks come before the first write, so a failed call leaves the outputs
// untouched.
int chacha20_poly1305_seal_scatter(const uint8_t *key, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                                   size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                                   const uint8_t *in, size_t in_len, const uint8_t *extra_in,
                                   size_t extra_in_len, const uint8_t *ad, size_t ad_len, size_t tag_len) {
  // Unsigned wrap-around makes the sum smaller than tag_len. This has to be ruled out before the
  // sum is compared with the buffer size.
  if (extra_in_len + tag_len < tag_len) {
    CHAPOLY_ERROR(CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (max_out_tag_len < extra_in_len + tag_len) {
    CHAPOLY_ERROR(CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len != 12) {
    CHAPOLY_ERROR(CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The extra input's keystream continues past the message's, so the two together must stay
  // within the block counter; otherwise keystream would repeat.
  if (in_len >= MAX_IN || extra_in_len >= MAX_IN - in_len) {
    CHAPOLY_ERROR(CIPHER_R_TOO_LARGE);
    return 0;
  }

  if (extra_in_len) {
    // Resumes the keystream where the message stops. For in_len = 100, the message uses block 1
    // and 36 bytes of block 2, so offset is 36 and block_counter 2. The bound above keeps the cast
    // from truncating.
    uint64_t offset = in_len % 64;
    uint32_t block_counter = uint32_t(in_len / 64 + 1);
    alignas(16) uint8_t ks[64];
    for (size_t done = 0; done < extra_in_len; block_counter++) {
      // The cipher runs in place, so ks still holds the previous block's keystream and must be
      // zeroed to yield the next one unmixed.
      memset(ks, 0, sizeof(ks));
      CRYPTO_chacha_20(ks, ks, sizeof(ks), key, nonce, block_counter);
      for (; offset < 64 && done < extra_in_len; offset++, done++) {
        out_tag[done] = extra_in[done] ^ ks[offset];
      }
      // Only the first block can start part-way; later ones are used from byte 0.
      offset = 0;
    }
    OPENSSL_cleanse(ks, sizeof(ks));
  }

  // One buffer serves as input and output: it carries the key, nonce and counter into the
  // whole-message routine and is read back as the tag. Hence 64 bytes, the size of the seal
  // structure, and the wipe at the end.
  alignas(16) uint8_t tag[64];
  if (chacha20_poly1305_use_whole_message(OPENSSL_ia32cap_P)) {
    auto *data = reinterpret_cast<CHACHA20_POLY1305_SEAL_DATA *>(tag);
    memcpy(data->key, key, 32);
    data->counter = 0;
    memcpy(data->nonce, nonce, 12);
    // The extra input is already enciphered at this point, so the routine only has to hash it
    // after the message's ciphertext.
    data->extra_in_ciphertext = out_tag;
    data->extra_in_ciphertext_len = extra_in_len;
    chacha20_poly1305_seal(out, in, in_len, ad, ad_len, data);
  } else {
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
    calc_tag(tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  }
  // A tag_len below 16 keeps the leading tag bytes. With 5 extra bytes and a 16-byte tag, the tag
  // fills out_tag[5] to out_tag[20] and the reported length is 21.
  memcpy(out_tag + extra_in_len, tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  OPENSSL_cleanse(tag, sizeof(tag));
  return 1;
}

// Deciphers in to out and returns 1 only if the computed tag matches in_tag. The comparison comes
// last, so on a mismatch out has already been written with unauthenticated plaintext.
int chacha20_poly1305_open_gather(const uint8_t *key, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                                  const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                                  const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (nonce_len != 12) {
    CHAPOLY_ERROR(CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // Requires the exact configured length, which also bounds the later comparison to the 16 tag
  // bytes computed.
  if (in_tag_len != tag_len) {
    CHAPOLY_ERROR(CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  if (in_len >= MAX_IN) {
    CHAPOLY_ERROR(CIPHER_R_TOO_LARGE);
    return 0;
  }
  alignas(16) uint8_t tag[64];
  if (chacha20_poly1305_use_whole_message(OPENSSL_ia32cap_P)) {
    auto *data = reinterpret_cast<CHACHA20_POLY1305_OPEN_DATA *>(tag);
    memcpy(data->key, key, 32);
    data->counter = 0;
    memcpy(data->nonce, nonce, 12);
    chacha20_poly1305_open(out, in, in_len, ad, ad_len, data);
  } else {
    // Hashing comes first because out may be the same buffer as in, and deciphering would then
    // overwrite the ciphertext.
    calc_tag(tag, key, nonce, ad, ad_len, in, in_len, nullptr, 0);
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  }
  // CRYPTO_memcmp takes time independent of where the bytes differ, so timing does not reveal how
  // much of a forged tag was right.
  int ok = CRYPTO_memcmp(tag, in_tag, in_tag_len) == 0;
  OPENSSL_cleanse(tag, sizeof(tag));
  if (!ok) {
    CHAPOLY_ERROR(CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  return 1;
}

int aead_chacha20_poly1305_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  // Zero selects the full 16-byte tag; 1 to 15 select a truncated one.
  if (tag_len == 0) tag_len = 16;
  if (tag_len > 16) {
    CHAPOLY_ERROR(CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (key_len != 32) return 0;
  memcpy(ctx->state.opaque, key, 32);
  ctx->tag_len = uint8_t(tag_len);
  return 1;
}

// The key is stored inside ctx itself, so init acquires no resource to release here.
void aead_chacha20_poly1305_cleanup(EVP_AEAD_CTX *) {}

int aead_chacha20_poly1305_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                        size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                                        size_t nonce_len, const uint8_t *in, size_t in_len,
                                        const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                                        size_t ad_len) {
  return chacha20_poly1305_seal_scatter(ctx->state.opaque, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                        nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len,
                                        ctx->tag_len);
}

int aead_chacha20_poly1305_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                                       size_t nonce_len, const uint8_t *in, size_t in_len,
                                       const uint8_t *in_tag, size_t in_tag_len, const uint8_t *ad,
                                       size_t ad_len) {
  return chacha20_poly1305_open_gather(ctx->state.opaque, out, nonce, nonce_len, in, in_len, in_tag,
                                       in_tag_len, ad, ad_len, ctx->tag_len);
}

// The initializers are positional, so their order must follow the fields of EVP_AEAD. The plain
// open slot is null, as opening goes through the gather function.
const EVP_AEAD aead_chacha20_poly1305 = {
    32,                                   // key_len
    12,                                   // nonce_len
    16,                                   // max_overhead
    16,                                   // max_tag_len
    5,                                    // method_id
    1,                                    // supports_extra_in
    aead_chacha20_poly1305_init,          //
    nullptr,                              // init_with_direction
    aead_chacha20_poly1305_cleanup,       //
    nullptr,                              // open
    aead_chacha20_poly1305_seal_scatter,  //
    aead_chacha20_poly1305_open_gather,   //
    nullptr,                              //
    nullptr,                              //
    nullptr,                              // serialize_state
    nullptr,                              // deserialize_state
};

}  // namespace

// Decides only between the combined routines and separate cipher and MAC calls; the choice between
// 128-bit and 256-bit rows is made later, inside chacha20_poly1305_seal and
// chacha20_poly1305_open.
extern "C" int chacha20_poly1305_use_whole_message(const uint32_t cap[4]) noexcept {
  return CRYPTO_is_SSE4_1_capable(cap);
}

extern "C" const EVP_AEAD *EVP_aead_chacha20_poly1305(void) noexcept { return &aead_chacha20_poly1305; }
