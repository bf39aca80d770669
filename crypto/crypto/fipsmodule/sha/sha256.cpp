// SHA-224 and SHA-256 (FIPS 180-4 6.2) and their block-function dispatch.

#include "../digest/md32_common.h"
#include "internal.h"
#include "sha256_k.h"

// Computes SHA-224 and SHA-256 over one shared state type and one compression function. The two
// differ in their starting words and in md_len, which the init functions record and the final
// functions check, so a state must be finished by the function matching its init. Data passes
// through the shared md32 buffering to the dispatcher, which picks a block function for the
// processor. States can be exported and resumed at block boundaries.
static_assert(sizeof(SHA256_STATE) == 112, "SHA256_STATE layout");
// Places md_len in the last four bytes of the 112-byte state.
static_assert(offsetof(SHA256_STATE, md_len) == 108, "SHA256_STATE layout");

// Portable compression of num consecutive 64-byte blocks; with num zero the chaining words stay as
// they are. Additions wrap modulo 2^32, as the algorithm requires.
extern "C" void sha256_block_data_order_nohw(uint32_t *h, const uint8_t *data, size_t num) noexcept {
  for (; num > 0; num--, data += 64) {
    uint32_t W[64];
    for (int i = 0; i < 16; i++) W[i] = CRYPTO_load_u32_be(data + 4 * i);
    for (int i = 16; i < 64; i++) {
      const uint32_t s0 = CRYPTO_rotr_u32(W[i - 15], 7) ^ CRYPTO_rotr_u32(W[i - 15], 18) ^ (W[i - 15] >> 3);
      const uint32_t s1 = CRYPTO_rotr_u32(W[i - 2], 17) ^ CRYPTO_rotr_u32(W[i - 2], 19) ^ (W[i - 2] >> 10);
      // Each new word draws on four earlier ones: W[16] comes from W[0], W[1], W[9] and W[14]. The
      // full 64-word schedule is stored, unlike the rolling window used for SHA-1.
      W[i] = W[i - 16] + s0 + W[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      const uint32_t S1 = CRYPTO_rotr_u32(e, 6) ^ CRYPTO_rotr_u32(e, 11) ^ CRYPTO_rotr_u32(e, 25);
      const uint32_t ch = (e & f) ^ (~e & g);
      const uint32_t t1 = hh + S1 + ch + klt_lc::kSha256K[i] + W[i];
      const uint32_t S0 = CRYPTO_rotr_u32(a, 2) ^ CRYPTO_rotr_u32(a, 13) ^ CRYPTO_rotr_u32(a, 22);
      const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = S0 + maj;
      // The variables shift from the last to the first so that each old value is read before it is
      // overwritten. In particular e takes d + t1 before d receives c.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The starting values are added back, which keeps the block step from being run backwards and
    // chains it to the next block.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

// Selects on each call; the portable choice leaves the switch and runs below it.
extern "C" void sha256_block_data_order(uint32_t *h, const uint8_t *data, size_t num) noexcept {
  switch (klt_lc::sha256_select(OPENSSL_ia32cap_P)) {
    case klt_lc::Sha256Impl::kHw:
      return sha256_block_data_order_hw(h, data, num);
    case klt_lc::Sha256Impl::kAvx:
      return sha256_block_data_order_avx(h, data, num);
    case klt_lc::Sha256Impl::kSsse3:
      return sha256_block_data_order_ssse3(h, data, num);
    case klt_lc::Sha256Impl::kNohw:
      break;
  }
  sha256_block_data_order_nohw(h, data, num);
}

extern "C" int SHA224_Init(SHA256_STATE *sha) noexcept {
  OPENSSL_memset(sha, 0, sizeof(*sha));
  static const uint32_t kIv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  memcpy(sha->h, kIv, sizeof(kIv));
  // SHA-224 runs the same rounds from other starting words. The recorded length is what later
  // tells the two kinds of state apart.
  sha->md_len = SHA224_DIGEST_LENGTH;
  return 1;
}

extern "C" int SHA256_Init(SHA256_STATE *sha) noexcept {
  OPENSSL_memset(sha, 0, sizeof(*sha));
  static const uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(sha->h, kIv, sizeof(kIv));
  sha->md_len = SHA256_DIGEST_LENGTH;
  return 1;
}

extern "C" int SHA256_Update(SHA256_STATE *sha, const void *data, size_t len) noexcept {
  crypto_md32_update(sha256_block_data_order, sha->h, sha->block, &sha->pending, &sha->bits_hi, &sha->bits_lo,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

extern "C" int SHA224_Update(SHA256_STATE *sha, const void *data, size_t len) noexcept {
  return SHA256_Update(sha, data, len);
}

// Pads and processes the last block, then writes md_len / 4 words: seven for SHA-224, which drops
// the eighth, and eight for SHA-256.
static int sha256_final_impl(uint8_t *out, size_t md_len, SHA256_STATE *sha) {
  crypto_md32_final(sha256_block_data_order, sha->h, sha->block, &sha->pending, sha->bits_hi, sha->bits_lo,
                    /*is_big_endian=*/1);
  // Catches a state begun for the other digest, such as SHA224_Init followed by SHA256_Final.
  // Nothing is written to out then, but the state has already been padded and can't be continued.
  if (sha->md_len != md_len) return 0;
  for (size_t i = 0; i < md_len / 4; i++) CRYPTO_store_u32_be(out + 4 * i, sha->h[i]);
  return 1;
}

extern "C" int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_STATE *sha) noexcept {
  return sha256_final_impl(out, SHA224_DIGEST_LENGTH, sha);
}

extern "C" int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_STATE *sha) noexcept {
  return sha256_final_impl(out, SHA256_DIGEST_LENGTH, sha);
}

// Writes all eight chaining words, for SHA-224 as well, because the seven words of its digest
// wouldn't be enough to resume. It returns 0 while a partial block is buffered, since those bytes
// aren't part of the export.
extern "C" int sha256_get_state_impl(SHA256_STATE *sha, uint8_t out_h[SHA256_CHAINING_LENGTH],
                                     uint64_t *out_n) noexcept {
  if (sha->bits_lo % 512 != 0) return 0;
  for (int i = 0; i < 8; i++) CRYPTO_store_u32_be(out_h + 4 * i, sha->h[i]);
  *out_n = uint64_t(sha->bits_hi) << 32 | sha->bits_lo;
  return 1;
}

extern "C" int SHA224_get_state(SHA256_STATE *sha, uint8_t out_h[SHA256_CHAINING_LENGTH],
                                uint64_t *out_n) noexcept {
  return sha256_get_state_impl(sha, out_h, out_n);
}

extern "C" int SHA256_get_state(SHA256_STATE *sha, uint8_t out_h[SHA256_CHAINING_LENGTH],
                                uint64_t *out_n) noexcept {
  return sha256_get_state_impl(sha, out_h, out_n);
}

// Rebuilds a state from eight exported words and a count in bits. The count must be a multiple of
// 512, and the buffer starts out empty. md_len isn't part of the exported data, so the caller has
// to choose the same digest as before.
static int sha256_init_from_state(SHA256_STATE *sha, uint32_t md_len, const uint8_t h[SHA256_CHAINING_LENGTH],
                                  uint64_t n) {
  if (n % 512 != 0) return 0;
  OPENSSL_memset(sha, 0, sizeof(*sha));
  sha->md_len = md_len;
  for (int i = 0; i < 8; i++) sha->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  sha->bits_hi = uint32_t(n >> 32);
  sha->bits_lo = uint32_t(n);
  return 1;
}

extern "C" int SHA224_Init_from_state(SHA256_STATE *sha, const uint8_t h[SHA256_CHAINING_LENGTH],
                                      uint64_t n) noexcept {
  return sha256_init_from_state(sha, SHA224_DIGEST_LENGTH, h, n);
}

extern "C" int SHA256_Init_from_state(SHA256_STATE *sha, const uint8_t h[SHA256_CHAINING_LENGTH],
                                      uint64_t n) noexcept {
  return sha256_init_from_state(sha, SHA256_DIGEST_LENGTH, h, n);
}

// Hashes a complete message in one call. The return values can be ignored: init and update return
// 1, and the length check in the final call passes because the state was begun for SHA-256.
extern "C" uint8_t *SHA256(const uint8_t *data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) noexcept {
  SHA256_STATE ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data, len);
  SHA256_Final(out, &ctx);
  // The state still holds message-dependent data. OPENSSL_cleanse is used because a plain memset
  // of a dying local may be optimized away.
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}
