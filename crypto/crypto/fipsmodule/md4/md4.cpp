// MD4 block function (RFC 1320); the digest layer drives it through the shared md32 steps.

#include <klt_lc/md4.h>

#include "../../internal.h"

namespace {

// Folds 64-byte blocks into the four-word MD4 state. Each block is loaded as sixteen little-endian
// words and goes through three rounds of sixteen steps, one round for each of F, G and H. The
// result is then added to the state that entered the block.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

}  // namespace

extern "C" void md4_block_data_order(uint32_t *state, const uint8_t *data, size_t num) noexcept {
  for (; num > 0; num--, data += 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; i++) X[i] = CRYPTO_load_u32_le(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    static const int s1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i++) {
      // Each step computes one new word and shifts the registers along, so four steps renew all of
      // them.
      const uint32_t t = a + F(b, c, d) + X[i];
      a = d;
      d = c;
      c = b;
      b = CRYPTO_rotl_u32(t, s1[i % 4]);
    }
    static const int s2[4] = {3, 5, 9, 13};
    // Word order for round two: it walks the 4 by 4 message grid by columns.
    static const int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; i++) {
      const uint32_t t = a + G(b, c, d) + X[k2[i]] + 0x5a827999;
      a = d;
      d = c;
      c = b;
      b = CRYPTO_rotl_u32(t, s2[i % 4]);
    }
    static const int s3[4] = {3, 9, 11, 15};
    static const int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; i++) {
      const uint32_t t = a + H(b, c, d) + X[k3[i]] + 0x6ed9eba1;
      a = d;
      d = c;
      c = b;
      b = CRYPTO_rotl_u32(t, s3[i % 4]);
    }
    // Adding the old state makes the block function hard to run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}
