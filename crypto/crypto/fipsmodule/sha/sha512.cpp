// The SHA-512 family (FIPS 180-4 6.4): SHA-384, SHA-512, SHA-512/224 and SHA-512/256.

#include "internal.h"
#include "sha256_k.h"

// Hashes a message in 128-byte blocks, with four variants that differ in starting words and output
// length and share the rest. An init call loads eight chaining words and a digest length into the
// state. Update counts bits, buffers partial blocks and hands whole ones to a block function
// picked from the processor's capabilities. Final pads what is buffered, compresses it and writes
// the leading chaining words big-endian. Between blocks the chaining words can be exported and
// later reloaded to resume. Final alters the state, so it must be initialised again before reuse.
static_assert(sizeof(SHA512_STATE) == 216, "SHA512_STATE layout");
// 64 bytes of chaining words, 16 of bit count and a 128-byte block make 208, so pending comes
// right after them; pending and md_len, four bytes each, complete the 216.
static_assert(offsetof(SHA512_STATE, pending) == 208, "SHA512_STATE layout");

namespace {

inline uint64_t Sigma0(uint64_t x) {
  return CRYPTO_rotr_u64(x, 28) ^ CRYPTO_rotr_u64(x, 34) ^ CRYPTO_rotr_u64(x, 39);
}
inline uint64_t Sigma1(uint64_t x) {
  return CRYPTO_rotr_u64(x, 14) ^ CRYPTO_rotr_u64(x, 18) ^ CRYPTO_rotr_u64(x, 41);
}
inline uint64_t sigma0(uint64_t x) { return CRYPTO_rotr_u64(x, 1) ^ CRYPTO_rotr_u64(x, 8) ^ (x >> 7); }
inline uint64_t sigma1(uint64_t x) { return CRYPTO_rotr_u64(x, 19) ^ CRYPTO_rotr_u64(x, 61) ^ (x >> 6); }

// Takes whole blocks only and updates h in place. The choice is made again on each call from the
// capability words, so the state holds no function pointer and a message may be split over calls
// freely.
void sha512_block_data_order(uint64_t *h, const uint8_t *data, size_t num) {
  switch (klt_lc::sha512_select(OPENSSL_ia32cap_P)) {
    case klt_lc::Sha512Impl::kAvx2:
      return sha512_block_data_order_avx2_asm(h, data, num);
    case klt_lc::Sha512Impl::kAvx:
      return sha512_block_data_order_avx(h, data, num);
    case klt_lc::Sha512Impl::kNohw:
      return sha512_block_data_order_nohw(h, data, num);
  }
}

int sha512_init(SHA512_STATE *sha, const uint64_t iv[8], uint32_t md_len) {
  memcpy(sha->h, iv, 8 * sizeof(uint64_t));
  sha->bits_lo = 0;
  sha->bits_hi = 0;
  // The block buffer is left unset: with pending at 0 nothing reads it before Update or the
  // padding has written it.
  sha->pending = 0;
  sha->md_len = md_len;
  return 1;
}

int sha512_init_from_state(SHA512_STATE *sha, uint32_t md_len, const uint8_t h[SHA512_CHAINING_LENGTH],
                           uint64_t n) {
  // Chaining words describe a message only between blocks, so the bit count n must be a multiple
  // of 1024: 2048 resumes after two blocks, 1000 is refused. The refusal comes before the first
  // write, leaving the state as it was.
  if (n % 1024 != 0) return 0;
  OPENSSL_memset(sha, 0, sizeof(*sha));
  sha->md_len = md_len;
  // Big-endian bytes, the form sha512_get_state_impl writes, so an exported value loads alike on
  // hosts of either byte order.
  for (int i = 0; i < 8; i++) sha->h[i] = CRYPTO_load_u64_be(h + 8 * i);
  sha->bits_hi = 0;
  sha->bits_lo = n;
  return 1;
}

}  // namespace

namespace {

// One round with the working variables renamed instead of shifted; the schedule is a window of
// the last sixteen words, so it fits in registers once the sixteen rounds of a pass are unrolled.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, k, w)                   \
  do {                                                               \
    const uint64_t t1 = h + Sigma1(e) + (g ^ (e & (f ^ g))) + k + w; \
    d += t1;                                                         \
    h = t1 + Sigma0(a) + ((a & b) | (c & (a | b)));                  \
  } while (0)

// Sixteen rounds on the caller's working variables. First is a compile-time constant: the first
// pass reads message words from data, later ones derive them from X and leave data alone.
template <bool First>
inline __attribute__((always_inline)) void sha512_pass(uint64_t X[16], const uint8_t *data, const uint64_t *K,
                                                       uint64_t &a, uint64_t &b, uint64_t &c, uint64_t &d,
                                                       uint64_t &e, uint64_t &f, uint64_t &g, uint64_t &h) {
#pragma GCC unroll 16
  for (int j = 0; j < 16; j += 8) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; r++) {
      const int i = j + r;
      if (First) {
        X[i] = CRYPTO_load_u64_be(data + 8 * i);
      } else {
        // X[i] still holds W[t-16], and the other indices wrap to W[t-15], W[t-7] and W[t-2]. At t
        // = 18, i is 2 and (2 + 14) & 15 is 0, the slot that t = 16 has just overwritten, so the
        // words must be made in ascending order.
        X[i] += sigma0(X[(i + 1) & 15]) + X[(i + 9) & 15] + sigma1(X[(i + 14) & 15]);
      }
      // A round writes only the variables passed as d and h; each case shifts the names by one
      // place. After eight rounds every name is back in its own role, so the next eight can start
      // at case 0 again.
      switch (r) {
        case 0:
          SHA512_ROUND(a, b, c, d, e, f, g, h, K[i], X[i]);
          break;
        case 1:
          SHA512_ROUND(h, a, b, c, d, e, f, g, K[i], X[i]);
          break;
        case 2:
          SHA512_ROUND(g, h, a, b, c, d, e, f, K[i], X[i]);
          break;
        case 3:
          SHA512_ROUND(f, g, h, a, b, c, d, e, K[i], X[i]);
          break;
        case 4:
          SHA512_ROUND(e, f, g, h, a, b, c, d, K[i], X[i]);
          break;
        case 5:
          SHA512_ROUND(d, e, f, g, h, a, b, c, K[i], X[i]);
          break;
        case 6:
          SHA512_ROUND(c, d, e, f, g, h, a, b, K[i], X[i]);
          break;
        default:
          SHA512_ROUND(b, c, d, e, f, g, h, a, K[i], X[i]);
          break;
      }
    }
  }
}

#undef SHA512_ROUND

}  // namespace

// The portable version. Working variables start from h for each block, and num = 0 leaves h
// unchanged.
extern "C" void sha512_block_data_order_nohw(uint64_t *h, const uint8_t *data, size_t num) noexcept {
  for (; num > 0; num--, data += 128) {
    uint64_t X[16];
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    sha512_pass<true>(X, data, klt_lc::kSha512K, a, b, c, d, e, f, g, hh);
    // Four more passes at i = 16, 32, 48 and 64 bring the total to 80 rounds. They share X with
    // the first pass, since each needs the sixteen words before it.
    for (int i = 16; i < 80; i += 16)
      sha512_pass<false>(X, data, klt_lc::kSha512K + i, a, b, c, d, e, f, g, hh);
    // Adding the block's input chaining value, modulo 2^64, is what keeps the compression from
    // being run backwards.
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

// Distinct starting words keep a SHA-384 digest from being just a cut-off SHA-512 digest of the
// same message.
extern "C" int SHA384_Init(SHA512_STATE *sha) noexcept {
  static const uint64_t kIv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                  0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                  0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
  return sha512_init(sha, kIv, SHA384_DIGEST_LENGTH);
}

extern "C" int SHA512_Init(SHA512_STATE *sha) noexcept {
  static const uint64_t kIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  return sha512_init(sha, kIv, SHA512_DIGEST_LENGTH);
}

extern "C" int SHA512_224_Init(SHA512_STATE *sha) noexcept {
  static const uint64_t kIv[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                  0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                  0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
  return sha512_init(sha, kIv, SHA512_224_DIGEST_LENGTH);
}

extern "C" int SHA512_256_Init(SHA512_STATE *sha) noexcept {
  static const uint64_t kIv[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                  0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                  0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};
  return sha512_init(sha, kIv, SHA512_256_DIGEST_LENGTH);
}

extern "C" int SHA512_Update(SHA512_STATE *sha, const void *in_data, size_t len) noexcept {
  const uint8_t *data = static_cast<const uint8_t *>(in_data);
  // Returning here lets an empty update pass a null pointer, as memcpy is not reached.
  if (len == 0) return 1;
  // The count is 128 bits wide. The shift drops the top three bits of len, which are added to the
  // high half below: a len of 2^61 adds 0 here and 1 there.
  const uint64_t lo = sha->bits_lo + (uint64_t(len) << 3);
  // A sum smaller than the old value has wrapped, so it carries. bits_lo must keep its old value
  // until this test is done.
  if (lo < sha->bits_lo) sha->bits_hi++;
  sha->bits_hi += uint64_t(len) >> 61;
  sha->bits_lo = lo;

  if (sha->pending != 0) {
    const size_t room = SHA512_CBLOCK - sha->pending;
    // With 100 bytes pending, room is 28: 20 more bytes are only stored, while 28 fill the block
    // and compress it at once. A full block is thus not left waiting, and pending stays below 128
    // between calls.
    if (len < room) {
      memcpy(sha->block + sha->pending, data, len);
      sha->pending += uint32_t(len);
      return 1;
    }
    memcpy(sha->block + sha->pending, data, room);
    sha->pending = 0;
    sha512_block_data_order(sha->h, sha->block, 1);
    data += room;
    len -= room;
  }
  if (len >= SHA512_CBLOCK) {
    const size_t blocks = len / SHA512_CBLOCK;
    // Whole blocks are read straight from the caller's buffer. Of 300 bytes, two blocks go this
    // way and 44 are left to store.
    sha512_block_data_order(sha->h, data, blocks);
    data += blocks * SHA512_CBLOCK;
    len -= blocks * SHA512_CBLOCK;
  }
  if (len != 0) {
    // The tail goes to the start of the buffer, as an earlier partial block has been compressed by
    // now.
    memcpy(sha->block, data, len);
    sha->pending = uint32_t(len);
  }
  return 1;
}

extern "C" int SHA384_Update(SHA512_STATE *sha, const void *data, size_t len) noexcept {
  return SHA512_Update(sha, data, len);
}
extern "C" int SHA512_224_Update(SHA512_STATE *sha, const void *data, size_t len) noexcept {
  return SHA512_Update(sha, data, len);
}
extern "C" int SHA512_256_Update(SHA512_STATE *sha, const void *data, size_t len) noexcept {
  return SHA512_Update(sha, data, len);
}

// Pads with 0x80, zeros and the 128-bit length, then writes md_len bytes of the chaining words.
extern "C" int sha512_final_impl(uint8_t *out, size_t md_len, SHA512_STATE *sha) noexcept {
  uint8_t *p = sha->block;
  size_t n = sha->pending;
  // Pending is below 128, so there is room for this byte.
  p[n] = 0x80;
  n++;
  // The length needs the last 16 bytes. With 111 bytes pending, n is 112 and one block is enough;
  // with 112, n is 113, so this block is zero-filled and compressed and the length goes into a
  // second one.
  if (n > SHA512_CBLOCK - 16) {
    OPENSSL_memset(p + n, 0, SHA512_CBLOCK - n);
    n = 0;
    sha512_block_data_order(sha->h, p, 1);
  }
  OPENSSL_memset(p + n, 0, SHA512_CBLOCK - 16 - n);
  CRYPTO_store_u64_be(p + SHA512_CBLOCK - 16, sha->bits_hi);
  CRYPTO_store_u64_be(p + SHA512_CBLOCK - 8, sha->bits_lo);
  sha512_block_data_order(sha->h, p, 1);

  // Tested after the last compression, so a null out still uses up the state.
  if (out == nullptr) return 0;
  LC_ASSERT(md_len % 8 == 0 || md_len == SHA512_224_DIGEST_LENGTH);
  const size_t words = md_len / 8;
  for (size_t i = 0; i < words; i++) CRYPTO_store_u64_be(out + 8 * i, sha->h[i]);
  // 28 bytes are three whole words and the upper half of a fourth. It goes through a temporary
  // because storing the word directly would write 32 bytes.
  if (md_len == SHA512_224_DIGEST_LENGTH) {
    uint8_t last[8];
    CRYPTO_store_u64_be(last, sha->h[3]);
    memcpy(out + 24, last, 4);
  }
  return 1;
}

extern "C" int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_STATE *sha) noexcept {
  LC_ASSERT(sha->md_len == SHA384_DIGEST_LENGTH);
  return sha512_final_impl(out, SHA384_DIGEST_LENGTH, sha);
}

// The length comes from the state, so out must hold as many bytes as the init call chose, which
// may be fewer than 64.
extern "C" int SHA512_Final(uint8_t *out, SHA512_STATE *sha) noexcept {
  return sha512_final_impl(out, sha->md_len, sha);
}

extern "C" int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_STATE *sha) noexcept {
  LC_ASSERT(sha->md_len == SHA512_224_DIGEST_LENGTH);
  return sha512_final_impl(out, SHA512_224_DIGEST_LENGTH, sha);
}

extern "C" int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_STATE *sha) noexcept {
  LC_ASSERT(sha->md_len == SHA512_256_DIGEST_LENGTH);
  return sha512_final_impl(out, SHA512_256_DIGEST_LENGTH, sha);
}

extern "C" int sha512_get_state_impl(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                     uint64_t *out_n) noexcept {
  // Export works only between blocks, where no buffered bytes would be lost, and only while the
  // count fits the single 64-bit out_n. On failure neither output is written.
  if (sha->bits_lo % 1024 != 0 || sha->bits_hi != 0) return 0;
  for (int i = 0; i < 8; i++) CRYPTO_store_u64_be(out_h + 8 * i, sha->h[i]);
  *out_n = sha->bits_lo;
  return 1;
}

// The output is the full 64-byte chaining value for the shorter variants too, not a truncated
// digest.
extern "C" int SHA384_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                uint64_t *out_n) noexcept {
  return sha512_get_state_impl(sha, out_h, out_n);
}
extern "C" int SHA512_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                uint64_t *out_n) noexcept {
  return sha512_get_state_impl(sha, out_h, out_n);
}
extern "C" int SHA512_224_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                    uint64_t *out_n) noexcept {
  return sha512_get_state_impl(sha, out_h, out_n);
}
extern "C" int SHA512_256_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                    uint64_t *out_n) noexcept {
  return sha512_get_state_impl(sha, out_h, out_n);
}

// The bytes do not tell which variant they came from, so the caller must resume with the matching
// function; the digest length is set from that choice.
extern "C" int SHA384_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                      uint64_t n) noexcept {
  return sha512_init_from_state(sha, SHA384_DIGEST_LENGTH, h, n);
}
extern "C" int SHA512_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                      uint64_t n) noexcept {
  return sha512_init_from_state(sha, SHA512_DIGEST_LENGTH, h, n);
}
extern "C" int SHA512_224_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                          uint64_t n) noexcept {
  return sha512_init_from_state(sha, SHA512_224_DIGEST_LENGTH, h, n);
}
extern "C" int SHA512_256_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                          uint64_t n) noexcept {
  return sha512_init_from_state(sha, SHA512_256_DIGEST_LENGTH, h, n);
}

extern "C" uint8_t *SHA384(const uint8_t *data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) noexcept {
  SHA512_STATE ctx;
  SHA384_Init(&ctx);
  SHA512_Update(&ctx, data, len);
  SHA384_Final(out, &ctx);
  // The local state holds chaining words and the last block of the message; a plain memset of a
  // dying variable could be optimised away.
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}

extern "C" uint8_t *SHA512(const uint8_t *data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) noexcept {
  SHA512_STATE ctx;
  SHA512_Init(&ctx);
  SHA512_Update(&ctx, data, len);
  SHA512_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}
