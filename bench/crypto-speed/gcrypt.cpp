/*
 * Puts libgcrypt's implementations into the benchmark table: each registration appends a closure
 * under a primitive's name, to be called later with an input, its length and an output buffer.
 * Handles are opened once, at registration, and the closures keep them alive through shared
 * pointers and restart them for every message. Since a seal and its open work on one handle, their
 * calls must not overlap. An error code that reaches check aborts the process instead of leaving a
 * failed call in the timings.
 */
#include <gcrypt.h>

#include <cstdlib>
#include <memory>

#include "speed.h"

namespace speed {
namespace {

void check(gcry_error_t e) {
  if (e) std::abort();
}

void hash(Table &t, const char *name, int algo) {
  t[name].push_back({"libgcrypt", [algo](const uint8_t *in, size_t len, uint8_t *out) {
                       gcry_md_hash_buffer(algo, out, in, len);
                     }});
}

void aead(Table &t, const std::string &name, int cipher, int mode, size_t key_len) {
  gcry_cipher_hd_t raw;
  check(gcry_cipher_open(&raw, cipher, mode, 0));
  // The shared pointer takes over the handle and closes it once the last closure is gone. Both
  // closures need it, and std::function demands copyable captures.
  auto h = std::shared_ptr<gcry_cipher_handle>(raw, gcry_cipher_close);
  // key_len takes a prefix of the 32-byte KEY: 16 bytes for AES-128, all 32 for the other ciphers.
  check(gcry_cipher_setkey(raw, KEY, key_len));
  auto seal = [h](const uint8_t *in, size_t len, uint8_t *out) {
    // Setting the nonce starts a new message on the reused handle. The associated data has to go
    // in before the message itself.
    check(gcry_cipher_setiv(h.get(), NONCE, sizeof(NONCE)));
    check(gcry_cipher_authenticate(h.get(), AD, sizeof(AD)));
    // Announces that the next encrypt or decrypt call carries the last of the data, which holds
    // here because a message is one call.
    check(gcry_cipher_final(h.get()));
    check(gcry_cipher_encrypt(h.get(), out, len, in, len));
    // The tag goes right behind the ciphertext, so out needs len + 16 bytes: 1024 bytes in give
    // 1040 out.
    check(gcry_cipher_gettag(h.get(), out + len, TAG));
  };
  t[name + " seal"].push_back({"libgcrypt", seal});
  auto cache = std::make_shared<SealedCache>(seal);
  t[name + " open"].push_back({"libgcrypt", [h, cache](const uint8_t *in, size_t len, uint8_t *out) {
                                 // The cache is keyed by length alone, so in must hold the same
                                 // bytes on every call of that length.
                                 const auto &ct = cache->get(in, len);
                                 check(gcry_cipher_setiv(h.get(), NONCE, sizeof(NONCE)));
                                 check(gcry_cipher_authenticate(h.get(), AD, sizeof(AD)));
                                 check(gcry_cipher_final(h.get()));
                                 check(gcry_cipher_decrypt(h.get(), out, len, ct.data(), len));
                                 check(gcry_cipher_checktag(h.get(), ct.data() + len, TAG));
                               }});
}

}  // namespace

void add_gcrypt(Table &t) {
  // Initialization has a fixed order: the version check, then settings such as secure memory, then
  // the call that declares it finished.
  if (!gcry_check_version(GCRYPT_VERSION)) std::abort();
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  hash(t, "MD5", GCRY_MD_MD5);
  hash(t, "SHA-1", GCRY_MD_SHA1);
  hash(t, "SHA-256", GCRY_MD_SHA256);
  hash(t, "SHA-512", GCRY_MD_SHA512);
  hash(t, "SHA3-256", GCRY_MD_SHA3_256);
  gcry_md_hd_t raw;
  check(gcry_md_open(&raw, GCRY_MD_SHAKE128, 0));
  auto shake = std::shared_ptr<gcry_md_handle>(raw, gcry_md_close);
  t["SHAKE128"].push_back({"libgcrypt", [shake](const uint8_t *in, size_t len, uint8_t *out) {
                             // Extracting output finalizes the state, so the shared handle must be
                             // reset before it can absorb another message.
                             gcry_md_reset(shake.get());
                             gcry_md_write(shake.get(), in, len);
                             check(gcry_md_extract(shake.get(), GCRY_MD_SHAKE128, out, 32));
                           }});
  t["HMAC-SHA256"].push_back({"libgcrypt", [](const uint8_t *in, size_t len, uint8_t *out) {
                                gcry_buffer_t iov[2] = {};
                                // With the HMAC flag, the first buffer is the key and the message
                                // follows it.
                                iov[0].data = const_cast<uint8_t *>(KEY);
                                iov[0].len = HMAC_KEY;
                                iov[1].data = const_cast<uint8_t *>(in);
                                iov[1].len = len;
                                check(gcry_md_hash_buffers(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC, out, iov, 2));
                              }});
  gcry_mac_hd_t mac;
  check(gcry_mac_open(&mac, GCRY_MAC_POLY1305, 0, nullptr));
  auto poly = std::shared_ptr<gcry_mac_handle>(mac, gcry_mac_close);
  t["Poly1305"].push_back({"libgcrypt", [poly](const uint8_t *in, size_t len, uint8_t *out) {
                             // A Poly1305 key serves one message, so keying is part of the timed
                             // work.
                             check(gcry_mac_setkey(poly.get(), KEY, 32));
                             check(gcry_mac_write(poly.get(), in, len));
                             size_t n = 16;
                             check(gcry_mac_read(poly.get(), out, &n));
                           }});
  t["X25519"].push_back({"libgcrypt", [](const uint8_t *, size_t, uint8_t *out) {
                           check(gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out, KEY, X25519_PEER));
                         }});
  aead(t, "AES-128-GCM", GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_GCM, 16);
  aead(t, "AES-256-GCM", GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 32);
  aead(t, "ChaCha20-Poly1305", GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 32);
}

}  // namespace speed
