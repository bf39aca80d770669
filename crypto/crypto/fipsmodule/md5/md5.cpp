// MD5 (RFC 1321).

#include <klt_lc/md5.h>

#include "../digest/md32_common.h"

// Computes MD5 in the usual init, update, final order, and can also export and restore the state
// between blocks. Update and final hand the buffering and padding to the shared md32 helpers,
// which call the block function here for whole blocks. The block function itself changes only the
// four chaining words. The export pair works solely at block boundaries, so no buffered bytes ever
// need to be carried over.
static_assert(sizeof(MD5_STATE) == 92, "MD5_STATE layout");

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// One row per round; the column is the step number modulo 4.
constexpr int kS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

extern "C" void md5_block_asm_data_order(uint32_t *state, const uint8_t *data, size_t num) noexcept {
  for (; num > 0; num--, data += 64) {
    uint32_t X[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; i++) X[i] = CRYPTO_load_u32_le(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Fully unrolled, so the round function, message index and rotation of each step are constants
    // and the switch folds away.
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) {
      uint32_t f;
      int g;
      const int round = i / 16;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          g = i;
          break;
        case 1:
          f = (d & b) | (~d & c);
          // Round two visits the words in strides of 5: step 16 gives 81 % 16 = 1 and step 17
          // gives 86 % 16 = 6.
          g = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          // Strides of 3 here: step 32 reads word 101 % 16 = 5.
          g = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          // Strides of 7 here: step 49 reads word 343 % 16 = 7.
          g = (7 * i) % 16;
          break;
      }
      // Saves d, which becomes the next a. The old a is still needed for the sum below and is
      // overwritten last.
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + CRYPTO_rotl_u32(a + f + kT[i] + X[g], kS[round][i % 4]);
      a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

extern "C" int MD5_Init(MD5_STATE *md5) noexcept {
  OPENSSL_memset(md5, 0, sizeof(*md5));
  md5->h[0] = 0x67452301;
  md5->h[1] = 0xefcdab89;
  md5->h[2] = 0x98badcfe;
  md5->h[3] = 0x10325476;
  return 1;
}

extern "C" int MD5_Update(MD5_STATE *md5, const void *data, size_t len) noexcept {
  crypto_md32_update(md5_block_asm_data_order, md5->h, md5->block, &md5->pending, &md5->bits_hi,
                     &md5->bits_lo, static_cast<const uint8_t *>(data), len);
  return 1;
}

extern "C" int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_STATE *md5) noexcept {
  crypto_md32_final(md5_block_asm_data_order, md5->h, md5->block, &md5->pending, md5->bits_hi, md5->bits_lo,
                    /*is_big_endian=*/0);
  for (int i = 0; i < 4; i++) CRYPTO_store_u32_le(out + 4 * i, md5->h[i]);
  return 1;
}

extern "C" int MD5_get_state(MD5_STATE *md5, uint8_t out_h[MD5_CHAINING_LENGTH], uint64_t *out_n) noexcept {
  // Refuses a partly filled block, since the chaining words would not cover the buffered bytes.
  // Testing the low word is enough because 2^32 is a multiple of 512.
  if (md5->bits_lo % 512 != 0) return 0;
  // The exported words are big-endian, unlike the digest bytes in MD5_Final, and
  // MD5_Init_from_state reads them back the same way.
  for (int i = 0; i < 4; i++) CRYPTO_store_u32_be(out_h + 4 * i, md5->h[i]);
  *out_n = uint64_t(md5->bits_hi) << 32 | md5->bits_lo;
  return 1;
}

extern "C" int MD5_Init_from_state(MD5_STATE *md5, const uint8_t h[MD5_CHAINING_LENGTH],
                                   uint64_t n) noexcept {
  // n counts bits, so one processed 64-byte block is 512. A count that is not on a block boundary
  // is refused.
  if (n % 512 != 0) return 0;
  OPENSSL_memset(md5, 0, sizeof(*md5));
  for (int i = 0; i < 4; i++) md5->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  // Restoring the count matters because the final padding encodes the total length, including what
  // was hashed before the export.
  md5->bits_hi = uint32_t(n >> 32);
  md5->bits_lo = uint32_t(n);
  return 1;
}
