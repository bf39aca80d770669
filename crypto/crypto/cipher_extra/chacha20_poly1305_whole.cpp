// ChaCha20-Poly1305 in one pass: the message is enciphered in cache-sized chunks and each chunk's
// ciphertext is authenticated while it is still hot, instead of two passes over the whole message.

#include <klt_lc/poly1305.h>

#include "../chacha/internal.h"
#include "internal.h"

static_assert(sizeof(CHACHA20_POLY1305_SEAL_DATA) == 64, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, counter) == 32, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, nonce) == 36, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, extra_in_ciphertext) == 48, "layout");
static_assert(sizeof(CHACHA20_POLY1305_OPEN_DATA) == 48, "layout");

namespace {

constexpr size_t CHUNK = 1024;
const uint8_t ZEROS[16] = {0};

struct Pass {
  uint32_t key[8];
  uint32_t ctr[4];
  POLY1305_STATE poly;

  Pass(const uint8_t key_bytes[32], uint32_t counter, const uint8_t nonce[12]) {
    for (int i = 0; i < 8; i++) key[i] = CRYPTO_load_u32_le(key_bytes + 4 * i);
    ctr[0] = counter;
    for (int i = 0; i < 3; i++) ctr[1 + i] = CRYPTO_load_u32_le(nonce + 4 * i);
    uint8_t block0[64];
    chacha20_block(block0, key, ctr);
    CRYPTO_poly1305_init(&poly, block0);
    OPENSSL_cleanse(block0, sizeof(block0));
    ctr[0]++;
  }
  ~Pass() {
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(&poly, sizeof(poly));
  }
  void pad16(size_t len) {
    if (len % 16) CRYPTO_poly1305_update(&poly, ZEROS, 16 - len % 16);
  }
  void crypt(uint8_t *out, const uint8_t *in, size_t len) {
    chacha_select(len, OPENSSL_ia32cap_P)(out, in, len, key, ctr);
    ctr[0] += uint32_t(len / 64);
  }
  void lengths(uint64_t ad_len, uint64_t ct_len, uint8_t tag[16]) {
    uint8_t lens[16];
    CRYPTO_store_u64_le(lens, ad_len);
    CRYPTO_store_u64_le(lens + 8, ct_len);
    CRYPTO_poly1305_update(&poly, lens, 16);
    CRYPTO_poly1305_finish(&poly, tag);
  }
};

}  // namespace

extern "C" void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len,
                                       const uint8_t *ad, size_t ad_len,
                                       CHACHA20_POLY1305_SEAL_DATA *data) noexcept {
  Pass p(data->key, data->counter, data->nonce);
  CRYPTO_poly1305_update(&p.poly, ad, ad_len);
  p.pad16(ad_len);
  for (size_t off = 0; off < in_len; off += CHUNK) {
    size_t n = in_len - off < CHUNK ? in_len - off : CHUNK;
    p.crypt(out + off, in + off, n);
    CRYPTO_poly1305_update(&p.poly, out + off, n);
  }
  CRYPTO_poly1305_update(&p.poly, data->extra_in_ciphertext, data->extra_in_ciphertext_len);
  const uint64_t ct_len = in_len + data->extra_in_ciphertext_len;
  p.pad16(size_t(ct_len));
  p.lengths(ad_len, ct_len, data->key);
}

extern "C" void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len,
                                       const uint8_t *ad, size_t ad_len,
                                       CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  Pass p(data->key, data->counter, data->nonce);
  CRYPTO_poly1305_update(&p.poly, ad, ad_len);
  p.pad16(ad_len);
  for (size_t off = 0; off < in_len; off += CHUNK) {
    size_t n = in_len - off < CHUNK ? in_len - off : CHUNK;
    // Authenticate before deciphering: out may equal in.
    CRYPTO_poly1305_update(&p.poly, in + off, n);
    p.crypt(out + off, in + off, n);
  }
  p.pad16(in_len);
  p.lengths(ad_len, in_len, data->key);
}
