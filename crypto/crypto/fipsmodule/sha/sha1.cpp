// SHA-1 (FIPS 180-4 6.1) and its block-function dispatch.

#include "../digest/md32_common.h"
#include "internal.h"

// Computes SHA-1 incrementally: the init function sets the chaining words, updates feed whole
// blocks through the dispatcher, and the final call pads and writes the digest big-endian. The
// shared md32 helpers handle buffering and the bit count, while the compression itself is here or
// in a processor-specific variant. A state can also be exported and resumed at block boundaries.
static_assert(sizeof(SHA1_STATE) == 96, "SHA1_STATE layout");

extern "C" void sha1_block_data_order_nohw(uint32_t *h, const uint8_t *data, size_t num) noexcept {
  for (; num > 0; num--, data += 64) {
    uint32_t W[16];
    for (int i = 0; i < 16; i++) W[i] = CRYPTO_load_u32_be(data + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; t++) {
      if (t >= 16) {
        // Sixteen words suffice because the schedule looks back no further than 16 steps. At t =
        // 16 it reads slots 13, 8, 2 and 0, then overwrites slot 0, whose old value isn't needed
        // again.
        W[t & 15] = CRYPTO_rotl_u32(W[(t - 3) & 15] ^ W[(t - 8) & 15] ^ W[(t - 14) & 15] ^ W[t & 15], 1);
      }
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const uint32_t tmp = CRYPTO_rotl_u32(a, 5) + f + e + k + W[t & 15];
      e = d;
      d = c;
      c = CRYPTO_rotl_u32(b, 30);
      b = a;
      a = tmp;
    }
    // Adding the block's starting values makes the step one-way, and the sums chain into the next
    // block.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

// The choice is made on each call from the processor's capability words, so no function pointer
// has to be initialized first.
extern "C" void sha1_block_data_order(uint32_t *h, const uint8_t *data, size_t num) noexcept {
  switch (klt_lc::sha1_select(OPENSSL_ia32cap_P)) {
    case klt_lc::Sha1Impl::kHw:
      return sha1_block_data_order_hw(h, data, num);
    case klt_lc::Sha1Impl::kAvx2:
      return sha1_block_data_order_avx2(h, data, num);
    case klt_lc::Sha1Impl::kAvx:
      return sha1_block_data_order_avx(h, data, num);
    case klt_lc::Sha1Impl::kSsse3:
      return sha1_block_data_order_ssse3(h, data, num);
    case klt_lc::Sha1Impl::kNohw:
      break;
  }
  sha1_block_data_order_nohw(h, data, num);
}

extern "C" int SHA1_Init(SHA1_STATE *sha) noexcept {
  OPENSSL_memset(sha, 0, sizeof(*sha));
  sha->h[0] = 0x67452301;
  sha->h[1] = 0xefcdab89;
  sha->h[2] = 0x98badcfe;
  sha->h[3] = 0x10325476;
  sha->h[4] = 0xc3d2e1f0;
  return 1;
}

extern "C" int SHA1_Update(SHA1_STATE *sha, const void *data, size_t len) noexcept {
  crypto_md32_update(sha1_block_data_order, sha->h, sha->block, &sha->pending, &sha->bits_hi, &sha->bits_lo,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

// Padding is absorbed into the state, so it must be initialized again before hashing another
// message.
extern "C" int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA1_STATE *sha) noexcept {
  crypto_md32_final(sha1_block_data_order, sha->h, sha->block, &sha->pending, sha->bits_hi, sha->bits_lo,
                    /*is_big_endian=*/1);
  for (int i = 0; i < 5; i++) CRYPTO_store_u32_be(out + 4 * i, sha->h[i]);
  return 1;
}

extern "C" int SHA1_get_state(SHA1_STATE *sha, uint8_t out_h[SHA1_CHAINING_LENGTH],
                              uint64_t *out_n) noexcept {
  // Export works only with no partial block buffered. After 64 bytes the count is 512 and passes;
  // after 65 it is 520 and fails. The low word is enough because 512 divides 2^32.
  if (sha->bits_lo % 512 != 0) return 0;
  for (int i = 0; i < 5; i++) CRYPTO_store_u32_be(out_h + 4 * i, sha->h[i]);
  *out_n = uint64_t(sha->bits_hi) << 32 | sha->bits_lo;
  return 1;
}

// Resumes from exported words; n counts bits, not bytes. A count that isn't a multiple of 512 is
// refused before the state is touched.
extern "C" int SHA1_Init_from_state(SHA1_STATE *sha, const uint8_t h[SHA1_CHAINING_LENGTH],
                                    uint64_t n) noexcept {
  if (n % 512 != 0) return 0;
  OPENSSL_memset(sha, 0, sizeof(*sha));
  for (int i = 0; i < 5; i++) sha->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  sha->bits_hi = uint32_t(n >> 32);
  sha->bits_lo = uint32_t(n);
  return 1;
}
