/*
 * Adds nettle's implementations to the benchmark table. Two templates turn nettle's families of
 * init, update and digest functions into closures of the table's common signature, and primitives
 * that fit neither are registered by hand. Hashes build a fresh context on the stack for each
 * call, while the AEAD contexts are keyed once and shared by a seal closure and its open closure,
 * so those calls must not overlap.
 */
#include <nettle/chacha-poly1305.h>
#include <nettle/curve25519.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/memops.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <nettle/sha3.h>

#include <cstdlib>
#include <memory>

#include "speed.h"

namespace speed {
namespace {

// The functions are template arguments rather than captured pointers, so the lambda captures
// nothing and the compiler sees each callee directly. N is the digest length in bytes.
template <class Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, size_t, const uint8_t *),
          void (*Digest)(Ctx *, size_t, uint8_t *), size_t N>
void hash(Table &t, const char *name) {
  t[name].push_back({"nettle", [](const uint8_t *in, size_t len, uint8_t *out) {
                       Ctx c;
                       Init(&c);
                       Update(&c, len, in);
                       Digest(&c, N, out);
                     }});
}

// The GCM and ChaCha20-Poly1305 contexts of nettle share one calling shape.
template <class Ctx, void (*SetNonce)(Ctx *, size_t, const uint8_t *),
          void (*Update)(Ctx *, size_t, const uint8_t *),
          void (*Encrypt)(Ctx *, size_t, uint8_t *, const uint8_t *),
          void (*Decrypt)(Ctx *, size_t, uint8_t *, const uint8_t *),
          void (*Digest)(Ctx *, size_t, uint8_t *)>
void aead(Table &t, const std::string &name, std::shared_ptr<Ctx> ctx) {
  // The order is fixed: the nonce restarts the context for a new message, the associated data
  // follows, then the text, and the digest closes the message. Nettle takes the length before the
  // buffers and the destination before the source.
  auto seal = [ctx](const uint8_t *in, size_t len, uint8_t *out) {
    SetNonce(ctx.get(), sizeof(NONCE), NONCE);
    Update(ctx.get(), sizeof(AD), AD);
    Encrypt(ctx.get(), len, out, in);
    // Writes the tag behind the ciphertext, the layout the open closure reads back: for 16 bytes
    // of input, the tag fills bytes 16 to 31.
    Digest(ctx.get(), TAG, out + len);
  };
  t[name + " seal"].push_back({"nettle", seal});
  // The cache holds a copy of seal and with it another reference to ctx, so the context lives as
  // long as either table entry.
  auto cache = std::make_shared<SealedCache>(seal);
  t[name + " open"].push_back({"nettle", [ctx, cache](const uint8_t *in, size_t len, uint8_t *out) {
                                 const auto &ct = cache->get(in, len);
                                 uint8_t tag[TAG];
                                 SetNonce(ctx.get(), sizeof(NONCE), NONCE);
                                 Update(ctx.get(), sizeof(AD), AD);
                                 // Decryption does not judge the message. It yields plaintext and
                                 // updates the tag computation, so the tag has to be computed and
                                 // compared afterwards.
                                 Decrypt(ctx.get(), len, out, ct.data());
                                 Digest(ctx.get(), TAG, tag);
                                 // memeql_sec returns nonzero for equal buffers, in time that does
                                 // not depend on where they differ.
                                 if (!memeql_sec(tag, ct.data() + len, TAG)) std::abort();
                               }});
}

// Gives the ChaCha20-Poly1305 setter the three-argument shape that aead expects. The length is
// dropped because the nonce is fixed at 12 bytes, which is the size of NONCE.
void chacha_nonce(chacha_poly1305_ctx *c, size_t, const uint8_t *n) { chacha_poly1305_set_nonce(c, n); }

}  // namespace

void add_nettle(Table &t) {
  t["X25519"].push_back(
      {"nettle", [](const uint8_t *, size_t, uint8_t *out) { curve25519_mul(out, KEY, X25519_PEER); }});
  hash<md5_ctx, md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE>(t, "MD5");
  hash<sha1_ctx, sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE>(t, "SHA-1");
  hash<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE>(t, "SHA-256");
  hash<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE>(t, "SHA-512");
  hash<sha3_256_ctx, sha3_256_init, sha3_256_update, sha3_256_digest, SHA3_256_DIGEST_SIZE>(t, "SHA3-256");
  t["HMAC-SHA256"].push_back({"nettle", [](const uint8_t *in, size_t len, uint8_t *out) {
                                hmac_sha256_ctx c;
                                // Keying happens on every call, so its cost counts in the row's
                                // time.
                                hmac_sha256_set_key(&c, HMAC_KEY, KEY);
                                hmac_sha256_update(&c, len, in);
                                hmac_sha256_digest(&c, SHA256_DIGEST_SIZE, out);
                              }});
  auto g128 = std::make_shared<gcm_aes128_ctx>();
  // Reads only the first 16 bytes of KEY. Key setup stays outside the timed closures.
  gcm_aes128_set_key(g128.get(), KEY);
  aead<gcm_aes128_ctx, gcm_aes128_set_iv, gcm_aes128_update, gcm_aes128_encrypt, gcm_aes128_decrypt,
       gcm_aes128_digest>(t, "AES-128-GCM", g128);
  auto g256 = std::make_shared<gcm_aes256_ctx>();
  gcm_aes256_set_key(g256.get(), KEY);
  aead<gcm_aes256_ctx, gcm_aes256_set_iv, gcm_aes256_update, gcm_aes256_encrypt, gcm_aes256_decrypt,
       gcm_aes256_digest>(t, "AES-256-GCM", g256);
  auto cp = std::make_shared<chacha_poly1305_ctx>();
  chacha_poly1305_set_key(cp.get(), KEY);
  aead<chacha_poly1305_ctx, chacha_nonce, chacha_poly1305_update, chacha_poly1305_encrypt,
       chacha_poly1305_decrypt, chacha_poly1305_digest>(t, "ChaCha20-Poly1305", cp);
}

}  // namespace speed
