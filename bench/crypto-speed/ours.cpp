/*
 * Adds this library's own implementations to the benchmark table, where other code expects them as
 * the first entry of each row. Hashes and MACs run from scratch on each call, whereas AEAD
 * contexts and the random generator are set up once and held by shared pointers in the closures.
 * The generator's state moves on with each call, so its output differs from one call to the next.
 */
#include <klt_lc/aead.h>
#include <klt_lc/curve25519.h>
#include <klt_lc/digest.h>
#include <klt_lc/hmac.h>
#include <klt_lc/poly1305.h>

#include <cstdlib>
#include <memory>

#include "fipsmodule/rand/internal.h"
#include "speed.h"

namespace speed {
namespace {

// out_len matters only for an extendable-output function, whose length the algorithm does not fix:
// SHAKE128 passes 32, and the plain hashes leave it at 0.
void digest(Table &t, const char *name, const EVP_MD *md, unsigned out_len = 0) {
  t[name].push_back({"ours", [md, out_len](const uint8_t *in, size_t len, uint8_t *out) {
                       // A fresh copy for each call, because EVP_Digest receives n by pointer and
                       // may overwrite it.
                       unsigned n = out_len;
                       EVP_Digest(in, len, out, &n, md, nullptr);
                     }});
}

void aead(Table &t, const std::string &name, const EVP_AEAD *alg, size_t key_len) {
  auto ctx = std::make_shared<EVP_AEAD_CTX>();
  // Puts the context in a defined empty state before init.
  EVP_AEAD_CTX_zero(ctx.get());
  if (!EVP_AEAD_CTX_init(ctx.get(), alg, KEY, key_len, TAG, nullptr)) std::abort();
  auto seal = [ctx](const uint8_t *in, size_t len, uint8_t *out) {
    size_t n;
    // The output limit is len + TAG because ciphertext and tag are written as one run: 16 bytes in
    // give 32 out.
    EVP_AEAD_CTX_seal(ctx.get(), out, &n, len + TAG, NONCE, sizeof(NONCE), in, len, AD, sizeof(AD));
  };
  t[name + " seal"].push_back({"ours", seal});
  auto cache = std::make_shared<SealedCache>(seal);
  t[name + " open"].push_back({"ours", [ctx, cache](const uint8_t *in, size_t len, uint8_t *out) {
                                 const auto &ct = cache->get(in, len);
                                 size_t n;
                                 // ct.size() includes the tag, while the output limit is the
                                 // plaintext length alone. A tag mismatch makes the call return 0
                                 // and stops the benchmark.
                                 if (!EVP_AEAD_CTX_open(ctx.get(), out, &n, len, NONCE, sizeof(NONCE),
                                                        ct.data(), ct.size(), AD, sizeof(AD)))
                                   std::abort();
                               }});
}

}  // namespace

void add_ours(Table &t) {
  digest(t, "MD5", EVP_md5());
  digest(t, "SHA-1", EVP_sha1());
  digest(t, "SHA-256", EVP_sha256());
  digest(t, "SHA-512", EVP_sha512());
  digest(t, "SHA3-256", EVP_sha3_256());
  digest(t, "SHAKE128", EVP_shake128(), 32);
  t["HMAC-SHA256"].push_back({"ours", [](const uint8_t *in, size_t len, uint8_t *out) {
                                unsigned n;
                                HMAC(EVP_sha256(), KEY, HMAC_KEY, in, len, out, &n);
                              }});
  aead(t, "AES-128-GCM", EVP_aead_aes_128_gcm(), 16);
  aead(t, "AES-256-GCM", EVP_aead_aes_256_gcm(), 32);
  aead(t, "ChaCha20-Poly1305", EVP_aead_chacha20_poly1305(), 32);
  t["Poly1305"].push_back({"ours", [](const uint8_t *in, size_t len, uint8_t *out) {
                             POLY1305_STATE st;
                             // Takes all 32 bytes of KEY, and a state serves one message only, so
                             // each call starts a new one.
                             CRYPTO_poly1305_init(&st, KEY);
                             CRYPTO_poly1305_update(&st, in, len);
                             CRYPTO_poly1305_finish(&st, out);
                           }});
  t["X25519"].push_back({"ours", [](const uint8_t *, size_t, uint8_t *out) {
                           if (!X25519(out, KEY, X25519_PEER)) std::abort();
                         }});
  auto drbg = std::make_shared<CTR_DRBG_STATE>();
  // A fixed seed, first byte 3 and the rest zero, makes the generator's sequence the same in every
  // run.
  static const uint8_t entropy[CTR_DRBG_ENTROPY_LEN] = {3};
  if (!CTR_DRBG_init(drbg.get(), entropy, nullptr, 0)) std::abort();
  t["DRBG generate"].push_back({"ours (CTR-DRBG)", [drbg](const uint8_t *, size_t len, uint8_t *out) {
                                  CTR_DRBG_generate(drbg.get(), out, len, nullptr, 0);
                                }});
}

}  // namespace speed
