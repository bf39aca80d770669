/*
 * Adds Botan 2's entries to a table that maps an algorithm name to callables taking input, length
 * and output. Each callable holds its Botan object through a shared_ptr, which keeps the object
 * alive after add_botan returns and lets it be reused from call to call. The open entries get
 * their ciphertext from a SealedCache built on the matching seal callable. Seal and open of one
 * algorithm share a working buffer, so they must not run at the same time.
 */
#include <botan/aead.h>
#include <botan/chacha_rng.h>
#include <botan/curve25519.h>
#include <botan/hash.h>
#include <botan/mac.h>

#include <cstring>
#include <memory>

#include "speed.h"

namespace speed {
namespace {

void hash(Table &t, const char *name, const char *botan_name) {
  std::shared_ptr<Botan::HashFunction> h = Botan::HashFunction::create_or_throw(botan_name);
  t[name].push_back({"Botan 2", [h](const uint8_t *in, size_t len, uint8_t *out) {
                       h->update(in, len);
                       // final also resets the object, so the next call starts a new message.
                       h->final(out);
                     }});
}

void aead(Table &t, const std::string &name, const char *botan_name, size_t key_len) {
  std::shared_ptr<Botan::AEAD_Mode> enc = Botan::AEAD_Mode::create_or_throw(botan_name, Botan::ENCRYPTION);
  std::shared_ptr<Botan::AEAD_Mode> dec = Botan::AEAD_Mode::create_or_throw(botan_name, Botan::DECRYPTION);
  // Keyed once at registration, so the AEAD rows leave out the key setup. key_len picks how much
  // of KEY is used: 16 bytes for AES-128, 32 for AES-256.
  enc->set_key(KEY, key_len);
  dec->set_key(KEY, key_len);
  // Botan works in place on one buffer; the copy in and out is part of what its callers pay too.
  auto buf = std::make_shared<Botan::secure_vector<uint8_t>>();
  auto seal = [enc, buf](const uint8_t *in, size_t len, uint8_t *out) {
    buf->assign(in, in + len);
    enc->set_associated_data(AD, sizeof(AD));
    enc->start(NONCE, sizeof(NONCE));
    enc->finish(*buf);
    // finish has appended the 16-byte tag, so 1024 bytes of input copy out 1040; out must have
    // that room.
    std::memcpy(out, buf->data(), buf->size());
  };
  t[name + " seal"].push_back({"Botan 2", seal});
  auto cache = std::make_shared<SealedCache>(seal);
  t[name + " open"].push_back({"Botan 2", [dec, buf, cache](const uint8_t *in, size_t len, uint8_t *out) {
                                 // Fetched before buf is filled: if the cache has to call seal,
                                 // seal overwrites this same buffer.
                                 const auto &ct = cache->get(in, len);
                                 buf->assign(ct.begin(), ct.end());
                                 dec->set_associated_data(AD, sizeof(AD));
                                 dec->start(NONCE, sizeof(NONCE));
                                 // Checks the tag and throws if it does not match; on success the
                                 // tag is stripped and buf holds the plaintext alone.
                                 dec->finish(*buf);
                                 std::memcpy(out, buf->data(), buf->size());
                               }});
}

}  // namespace

void add_botan(Table &t) {
  std::shared_ptr<Botan::MessageAuthenticationCode> poly =
      Botan::MessageAuthenticationCode::create_or_throw("Poly1305");
  t["Poly1305"].push_back({"Botan 2", [poly](const uint8_t *in, size_t len, uint8_t *out) {
                             // Poly1305 keys are for one message, and final drops the key, so it
                             // is set again on each call.
                             poly->set_key(KEY, 32);
                             poly->update(in, len);
                             poly->final(out);
                           }});
  // Input and length are ignored: a call is one scalar multiplication, whatever the message size.
  t["X25519"].push_back({"Botan 2", [](const uint8_t *, size_t, uint8_t *out) {
                           Botan::curve25519_donna(out, KEY, X25519_PEER);
                         }});
  hash(t, "MD5", "MD5");
  hash(t, "SHA-1", "SHA-160");
  hash(t, "SHA-256", "SHA-256");
  hash(t, "SHA-512", "SHA-512");
  hash(t, "SHA3-256", "SHA-3(256)");
  // The 256 is the output length in bits, so out receives 32 bytes.
  hash(t, "SHAKE128", "SHAKE-128(256)");
  std::shared_ptr<Botan::MessageAuthenticationCode> mac =
      Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-256)");
  t["HMAC-SHA256"].push_back({"Botan 2", [mac](const uint8_t *in, size_t len, uint8_t *out) {
                                // Keyed per message, as the one-shot HMAC it is compared with.
                                mac->set_key(KEY, HMAC_KEY);
                                mac->update(in, len);
                                mac->final(out);
                              }});
  aead(t, "AES-128-GCM", "AES-128/GCM", 16);
  aead(t, "AES-256-GCM", "AES-256/GCM", 32);
  aead(t, "ChaCha20-Poly1305", "ChaCha20Poly1305", 32);
  // Seeded from 32 fixed bytes, so each run generates the same stream; the state carries over
  // between calls.
  auto rng = std::make_shared<Botan::ChaCha_RNG>(Botan::secure_vector<uint8_t>(KEY, KEY + 32));
  t["DRBG generate"].push_back({"Botan 2 (ChaCha_RNG)", [rng](const uint8_t *, size_t len, uint8_t *out) {
                                  rng->randomize(out, len);
                                }});
}

}  // namespace speed
