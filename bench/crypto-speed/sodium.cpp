/*
 * Adds libsodium's implementations to the benchmark table. Most closures hold no state and take
 * the key on each call; AES-256-GCM instead expands its key once and shares the result between
 * seal and open, and it is registered only where the CPU supports it. The open closures read
 * ciphertext from a cache filled by the matching seal, and a failed open aborts.
 */
#include <sodium.h>

#include <cstdlib>
#include <memory>

#include "speed.h"

namespace speed {

void add_sodium(Table &t) {
  // Has to precede the other libsodium calls. It returns 1 when the library was already
  // initialized, so only a negative value is a failure.
  if (sodium_init() < 0) std::abort();
  t["SHA-256"].push_back(
      {"libsodium", [](const uint8_t *in, size_t len, uint8_t *out) { crypto_hash_sha256(out, in, len); }});
  t["SHA-512"].push_back(
      {"libsodium", [](const uint8_t *in, size_t len, uint8_t *out) { crypto_hash_sha512(out, in, len); }});
  t["HMAC-SHA256"].push_back({"libsodium", [](const uint8_t *in, size_t len, uint8_t *out) {
                                crypto_auth_hmacsha256_state st;
                                // The multi-part calls accept a key length, here HMAC_KEY.
                                crypto_auth_hmacsha256_init(&st, KEY, HMAC_KEY);
                                crypto_auth_hmacsha256_update(&st, in, len);
                                crypto_auth_hmacsha256_final(&st, out);
                              }});
  auto chacha_seal = [](const uint8_t *in, size_t len, uint8_t *out) {
    unsigned long long n;
    // The combined form appends the tag to the ciphertext, so n becomes len + 16, the size the
    // cache allots. The null argument is a secret nonce that this construction does not use.
    crypto_aead_chacha20poly1305_ietf_encrypt(out, &n, in, len, AD, sizeof(AD), nullptr, NONCE, KEY);
  };
  t["ChaCha20-Poly1305 seal"].push_back({"libsodium", chacha_seal});
  auto chacha_cache = std::make_shared<SealedCache>(chacha_seal);
  t["ChaCha20-Poly1305 open"].push_back(
      {"libsodium", [chacha_cache](const uint8_t *in, size_t len, uint8_t *out) {
         const auto &ct = chacha_cache->get(in, len);
         unsigned long long n;
         // ct.size() covers ciphertext and tag together. A nonzero result means that
         // authentication failed.
         if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, ct.data(), ct.size(), AD, sizeof(AD),
                                                       NONCE, KEY) != 0)
           std::abort();
       }});
  // libsodium's AES-GCM needs hardware support. Without it, both AES-256-GCM rows simply have no
  // libsodium entry.
  if (crypto_aead_aes256gcm_is_available()) {
    auto st = std::make_shared<crypto_aead_aes256gcm_state>();
    // Expands the key once, so the closures time only the work done for a message. They read the
    // state and never change it.
    crypto_aead_aes256gcm_beforenm(st.get(), KEY);
    auto seal = [st](const uint8_t *in, size_t len, uint8_t *out) {
      unsigned long long n;
      crypto_aead_aes256gcm_encrypt_afternm(out, &n, in, len, AD, sizeof(AD), nullptr, NONCE, st.get());
    };
    t["AES-256-GCM seal"].push_back({"libsodium", seal});
    auto cache = std::make_shared<SealedCache>(seal);
    t["AES-256-GCM open"].push_back({"libsodium", [st, cache](const uint8_t *in, size_t len, uint8_t *out) {
                                       const auto &ct = cache->get(in, len);
                                       unsigned long long n;
                                       if (crypto_aead_aes256gcm_decrypt_afternm(out, &n, nullptr, ct.data(),
                                                                                 ct.size(), AD, sizeof(AD),
                                                                                 NONCE, st.get()) != 0)
                                         std::abort();
                                     }});
  }
  t["Poly1305"].push_back({"libsodium", [](const uint8_t *in, size_t len, uint8_t *out) {
                             crypto_onetimeauth_poly1305(out, in, len, KEY);
                           }});
  t["X25519"].push_back({"libsodium", [](const uint8_t *, size_t, uint8_t *out) {
                           // A nonzero result reports an unusable peer value, such as a point of
                           // small order.
                           if (crypto_scalarmult(out, KEY, X25519_PEER) != 0) std::abort();
                         }});
  t["DRBG generate"].push_back({"libsodium (ChaCha20 stream)", [](const uint8_t *, size_t len, uint8_t *out) {
                                  // KEY serves as the 32-byte seed, so every call restarts the
                                  // stream and repeats the same bytes, unlike our generator, whose
                                  // state advances.
                                  randombytes_buf_deterministic(out, len, KEY);
                                }});
}

}  // namespace speed
