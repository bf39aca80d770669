// RIPEMD-160: two parallel lines of five rounds over 64-byte little-endian blocks.

#include <klt_lc/ripemd.h>

#include "../fipsmodule/digest/md32_common.h"

// Computes the RIPEMD-160 digest. Init sets the chaining words, Update passes input to the shared
// MD32 helper with the block function as a callback, and Final has the helper finish the message
// before writing the five words out. Init must come first, since Update and Final work on the
// words, buffer and counters it sets.
static_assert(sizeof(RIPEMD160_STATE) == 96, "RIPEMD160_STATE layout");

namespace {

// Message word used at each step, sixteen per round, for the left line; kRp does the same for the
// right. At step 16, the first of round 1, the left line reads word 7 and rotates by 7, while the
// right reads word 6 and rotates by 9.
constexpr uint8_t kR[80] = {0,  1, 2,  3, 4,  5,  6, 7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                            10, 6, 15, 3, 12, 0,  9, 5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                            2,  7, 0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                            14, 5, 6,  2, 4,  0,  5, 9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
constexpr uint8_t kRp[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8, 1,  10, 3,  12, 6, 11, 3, 7,
                             0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2, 15, 5,  1,  3,  7, 14, 6, 9,
                             11, 8,  12, 2,  10, 0,  4,  13, 8,  6, 4,  1, 3,  11, 15, 0,  5, 12, 2, 13,
                             9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7, 6,  2,  13, 14, 0, 3,  9, 11};
constexpr uint8_t kS[80] = {11, 14, 15, 12, 5, 8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                            11, 9,  7,  15, 7, 12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                            14, 8,  13, 6,  5, 12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                            8,  6,  5,  12, 9, 15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kSp[80] = {8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                             12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                             12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                             12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t kK[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t kKp[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

// One mixing function per round, numbered from 0; the default case serves round 4. The left line
// uses them in rising order, the right in falling order.
inline uint32_t f(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

}  // namespace

// Updates h in place for num consecutive 64-byte blocks; with num zero it leaves h untouched.
extern "C" void ripemd160_block_data_order(uint32_t *h, const uint8_t *data, size_t num) noexcept {
  for (; num > 0; num--, data += 64) {
    uint32_t X[16];
    for (int i = 0; i < 16; i++) X[i] = CRYPTO_load_u32_le(data + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // Both lines start from the same chaining value and do not meet until the end of the block.
    uint32_t ap = a, bp = b, cp = c, dp = d, ep = e;
    for (int j = 0; j < 80; j++) {
      const int round = j / 16;
      uint32_t t = CRYPTO_rotl_u32(a + f(round, b, c, d) + X[kR[j]] + kK[round], kS[j]) + e;
      a = e;
      e = d;
      d = CRYPTO_rotl_u32(c, 10);
      c = b;
      b = t;
      // The right line takes the functions in reverse, 4 - round, but its constants in kKp are
      // already listed in step order and are indexed by round itself.
      t = CRYPTO_rotl_u32(ap + f(4 - round, bp, cp, dp) + X[kRp[j]] + kKp[round], kSp[j]) + ep;
      ap = ep;
      ep = dp;
      dp = CRYPTO_rotl_u32(cp, 10);
      cp = bp;
      bp = t;
    }
    // Each new word adds an old chaining word to one word from each line, shifted by one position.
    // The first sum waits in t because h[0] is still needed for h[4].
    const uint32_t t = h[1] + c + dp;
    h[1] = h[2] + d + ep;
    h[2] = h[3] + e + ap;
    h[3] = h[4] + a + bp;
    h[4] = h[0] + b + cp;
    h[0] = t;
  }
}

extern "C" int RIPEMD160_Init(RIPEMD160_STATE *ctx) noexcept {
  // Clears the pending count and bit counters too, so a used context can start a new message.
  OPENSSL_memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301;
  ctx->h[1] = 0xefcdab89;
  ctx->h[2] = 0x98badcfe;
  ctx->h[3] = 0x10325476;
  ctx->h[4] = 0xc3d2e1f0;
  return 1;
}

extern "C" int RIPEMD160_Update(RIPEMD160_STATE *ctx, const void *data, size_t len) noexcept {
  crypto_md32_update(ripemd160_block_data_order, ctx->h, ctx->block, &ctx->pending, &ctx->bits_hi,
                     &ctx->bits_lo, static_cast<const uint8_t *>(data), len);
  return 1;
}

// Overwrites the chaining words in ctx, so call Init before hashing another message. The digest is
// written as little-endian words.
extern "C" int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_STATE *ctx) noexcept {
  crypto_md32_final(ripemd160_block_data_order, ctx->h, ctx->block, &ctx->pending, ctx->bits_hi, ctx->bits_lo,
                    /*is_big_endian=*/0);
  for (int i = 0; i < 5; i++) CRYPTO_store_u32_le(out + 4 * i, ctx->h[i]);
  return 1;
}
