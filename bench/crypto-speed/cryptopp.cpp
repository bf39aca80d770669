// Adds Crypto++'s entries to the same kind of table, as callables that keep their Crypto++ object
// alive through a shared_ptr. Two templates cover the hashes and the AEAD modes; MACs and X25519
// are registered directly. The open entries draw their ciphertext from a SealedCache fed by the
// matching seal callable, so both must agree on the layout of ciphertext followed by tag. The
// macro has to be defined before md5.h is included, since that is what makes the name
// CryptoPP::Weak::MD5 available.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/chachapoly.h>
#include <cryptopp/gcm.h>
#include <cryptopp/hmac.h>
#include <cryptopp/md5.h>
#include <cryptopp/poly1305.h>
#include <cryptopp/sha.h>
#include <cryptopp/sha3.h>
#include <cryptopp/shake.h>
#include <cryptopp/xed25519.h>

#include <cstdlib>
#include <memory>

#include "speed.h"

namespace speed {
namespace {

// args go to H's constructor and are empty for the fixed-length hashes; SHAKE128 passes its output
// size there.
template <class H, class... A>
void hash(Table &t, const char *name, A... args) {
  auto h = std::make_shared<H>(args...);
  t[name].push_back(
      {"Crypto++", [h](const uint8_t *in, size_t len, uint8_t *out) { h->CalculateDigest(out, in, len); }});
}

template <class Mode>
void aead(Table &t, const std::string &name, size_t key_len) {
  auto enc = std::make_shared<typename Mode::Encryption>();
  auto dec = std::make_shared<typename Mode::Decryption>();
  // The key schedule is set up once, outside the calls. The nonce given here only completes the
  // setup, as each call passes it again.
  enc->SetKeyWithIV(KEY, key_len, NONCE, sizeof(NONCE));
  dec->SetKeyWithIV(KEY, key_len, NONCE, sizeof(NONCE));
  auto seal = [enc](const uint8_t *in, size_t len, uint8_t *out) {
    // The ciphertext takes the first len bytes of out and the tag follows at out + len, so out
    // needs len + TAG bytes.
    enc->EncryptAndAuthenticate(out, out + len, TAG, NONCE, sizeof(NONCE), AD, sizeof(AD), in, len);
  };
  t[name + " seal"].push_back({"Crypto++", seal});
  auto cache = std::make_shared<SealedCache>(seal);
  t[name + " open"].push_back({"Crypto++", [dec, cache](const uint8_t *in, size_t len, uint8_t *out) {
                                 const auto &ct = cache->get(in, len);
                                 // Reads the tag from ct.data() + len, where seal put it. A
                                 // mismatch returns false and aborts the run, so a failed open
                                 // cannot pass as a timing.
                                 if (!dec->DecryptAndVerify(out, ct.data() + len, TAG, NONCE, sizeof(NONCE),
                                                            AD, sizeof(AD), ct.data(), len))
                                   std::abort();
                               }});
}

}  // namespace

void add_cryptopp(Table &t) {
  // The TLS variant takes the 32-byte one-time key directly, with no cipher or nonce, and so
  // computes the same function as Botan's "Poly1305".
  auto poly = std::make_shared<CryptoPP::Poly1305TLS>();
  t["Poly1305"].push_back({"Crypto++", [poly](const uint8_t *in, size_t len, uint8_t *out) {
                             poly->SetKey(KEY, 32);
                             poly->Update(in, len);
                             poly->Final(out);
                           }});
  auto x = std::make_shared<CryptoPP::x25519>();
  t["X25519"].push_back({"Crypto++", [x](const uint8_t *, size_t, uint8_t *out) {
                           // The final false skips the optional validation of the peer's public
                           // key, leaving the agreement itself to be timed.
                           if (!x->Agree(out, KEY, X25519_PEER, false)) std::abort();
                         }});
  hash<CryptoPP::Weak::MD5>(t, "MD5");
  hash<CryptoPP::SHA1>(t, "SHA-1");
  hash<CryptoPP::SHA256>(t, "SHA-256");
  hash<CryptoPP::SHA512>(t, "SHA-512");
  hash<CryptoPP::SHA3_256>(t, "SHA3-256");
  // 32 bytes of output, equal to the 256 bits asked of Botan for this row.
  hash<CryptoPP::SHAKE128>(t, "SHAKE128", 32u);
  auto mac = std::make_shared<CryptoPP::HMAC<CryptoPP::SHA256>>();
  t["HMAC-SHA256"].push_back({"Crypto++", [mac](const uint8_t *in, size_t len, uint8_t *out) {
                                // Keyed for every message, so the row includes HMAC's key setup,
                                // as the Botan one does.
                                mac->SetKey(KEY, HMAC_KEY);
                                mac->CalculateDigest(out, in, len);
                              }});
  // One template serves both AES rows; the key length alone selects AES-128 or AES-256.
  aead<CryptoPP::GCM<CryptoPP::AES>>(t, "AES-128-GCM", 16);
  aead<CryptoPP::GCM<CryptoPP::AES>>(t, "AES-256-GCM", 32);
  aead<CryptoPP::ChaCha20Poly1305>(t, "ChaCha20-Poly1305", 32);
}

}  // namespace speed
