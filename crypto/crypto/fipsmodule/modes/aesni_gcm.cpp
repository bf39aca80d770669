// AES-NI counter mode and GHASH interleaved: eight counter blocks go through the AES rounds while
// eight ciphertext blocks are multiplied by H^8..H^1 between the round instructions, with one
// reduction per eight blocks. Encryption hashes the group it wrote one step before; decryption
// hashes the group it is decrypting. Only whole 96-byte groups are taken, so the caller's generic
// path sees exactly the rest it would see with six-block steps.

#include <string.h>

#include "clmul_inl.h"
#include "internal.h"
#include "vec_clear_inl.h"

using namespace ghash_clmul;

#define STITCH_TARGET __attribute__((target("aes,pclmul,avx,sse4.1,ssse3")))

namespace {

constexpr size_t GROUP = 96;

// The counter block as stored (big-endian count in bytes 12 to 15) and that count as a number.
struct Counter {
  __m128i block;
  uint32_t count;
};

// Counter blocks n..n+N-1, each XORed with round key 0. While byte 15 cannot overflow within the
// step a byte add makes them; otherwise the 32-bit count is written in, wrapping modulo 2^32
// without touching the first twelve bytes.
template <int N>
STITCH_TARGET CLMUL_INLINE void counters(Counter &c, __m128i k0, __m128i b[N]) {
  if ((c.count & 0xff) <= 0xffu - N) {
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) {
      b[j] = _mm_xor_si128(_mm_add_epi64(c.block, _mm_set_epi64x(int64_t(j) << 56, 0)), k0);
    }
    c.block = _mm_add_epi64(c.block, _mm_set_epi64x(int64_t(N) << 56, 0));
  } else {
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) {
      b[j] = _mm_xor_si128(_mm_insert_epi32(c.block, int(__builtin_bswap32(c.count + j)), 3), k0);
    }
    c.block = _mm_insert_epi32(c.block, int(__builtin_bswap32(c.count + N)), 3);
  }
  c.count += N;
}

STITCH_TARGET CLMUL_INLINE __m128i round_key(const AES_KEY *key, int i) {
  return load(reinterpret_cast<const uint8_t *>(key->round_keys) + 16 * i);
}

// One AES round on all NA blocks; odd rounds also multiply a pair of the hashed blocks.
template <int NA, int NH, int R>
STITCH_TARGET CLMUL_INLINE void round_and_hash(const AES_KEY *key, __m128i b[NA], Acc &a, __m128i x,
                                               const uint8_t *hin, const uint8_t Htable[16][16]) {
  const __m128i k = round_key(key, R);
#pragma GCC unroll 8
  for (int j = 0; j < NA; j++) b[j] = _mm_aesenc_si128(b[j], k);
  if constexpr (R % 2 == 1 && R - 1 < NH) hash_pair<NH, R - 1>(a, x, hin, Htable);
}

// Rounds R to NR - 1.
template <int NR, int NA, int NH, int R>
STITCH_TARGET CLMUL_INLINE void rounds(const AES_KEY *key, __m128i b[NA], Acc &a, __m128i x,
                                       const uint8_t *hin, const uint8_t Htable[16][16]) {
  round_and_hash<NA, NH, R>(key, b, a, x, hin, Htable);
  if constexpr (R + 1 < NR) rounds<NR, NA, NH, R + 1>(key, b, a, x, hin, Htable);
}

// Encrypts NA counter blocks into out (input XORed in through the last round key) while hashing
// the NH blocks at hin into x. NR is the number of AES rounds.
template <int NR, int NA, int NH>
STITCH_TARGET CLMUL_INLINE __m128i step(const AES_KEY *key, Counter &c, const uint8_t *in, uint8_t *out,
                                        const uint8_t *hin, __m128i x, const uint8_t Htable[16][16]) {
  static_assert(NH % 2 == 0 && NH <= NR - 1, "hashed blocks go in pairs, each beside a round");
  __m128i b[NA];
  counters<NA>(c, round_key(key, 0), b);
  Acc a;
  rounds<NR, NA, NH, 1>(key, b, a, x, hin, Htable);
  const __m128i last = round_key(key, NR);
#pragma GCC unroll 8
  for (int j = 0; j < NA; j++) {
    store(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(last, load(in + 16 * j))));
  }
  if constexpr (NH > 0) return reduce_acc(a);
  return x;
}

template <int NR>
STITCH_TARGET void encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                                  Counter &c, __m128i &x, const uint8_t Htable[16][16]) {
  // At least 18 blocks: the first group has nothing before it to hash.
  step<NR, 8, 0>(key, c, in, out, nullptr, x, Htable);
  in += 128, out += 128, blocks -= 8;
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    _mm_prefetch(reinterpret_cast<const char *>(in) + 512, _MM_HINT_T0);
    x = step<NR, 8, 8>(key, c, in, out, out - 128, x, Htable);
  }
  switch (blocks) {  // blocks is a multiple of 6 taken in eights: 0, 2, 4 or 6 are left
    case 6:
      x = step<NR, 6, 8>(key, c, in, out, out - 128, x, Htable);
      x = hash_blocks<6>(x, out, Htable);
      break;
    case 4:
      x = step<NR, 4, 8>(key, c, in, out, out - 128, x, Htable);
      x = hash_blocks<4>(x, out, Htable);
      break;
    case 2:
      x = step<NR, 2, 8>(key, c, in, out, out - 128, x, Htable);
      x = hash_blocks<2>(x, out, Htable);
      break;
    default:
      x = hash_blocks<8>(x, out - 128, Htable);
      break;
  }
}

template <int NR>
STITCH_TARGET void decrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks, const AES_KEY *key,
                                  Counter &c, __m128i &x, const uint8_t Htable[16][16]) {
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
    _mm_prefetch(reinterpret_cast<const char *>(in) + 512, _MM_HINT_T0);
    x = step<NR, 8, 8>(key, c, in, out, in, x, Htable);
  }
  switch (blocks) {
    case 6:
      x = step<NR, 6, 6>(key, c, in, out, in, x, Htable);
      break;
    case 4:
      x = step<NR, 4, 4>(key, c, in, out, in, x, Htable);
      break;
    case 2:
      x = step<NR, 2, 2>(key, c, in, out, in, x, Htable);
      break;
    default:
      break;
  }
}

STITCH_TARGET size_t stitched(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                              uint8_t ivec[16], const uint8_t Htable[16][16], uint8_t Xi[16], bool enc) {
  _mm256_zeroupper();
  const size_t done = len / GROUP * GROUP;
  Counter c{load(ivec), CRYPTO_load_u32_be(ivec + 12)};
  __m128i x = bswap128(load(Xi));
  const size_t blocks = done / 16;
  if (enc) {
    switch (key->round_count) {
      case 9:
        encrypt_blocks<10>(in, out, blocks, key, c, x, Htable);
        break;
      case 11:
        encrypt_blocks<12>(in, out, blocks, key, c, x, Htable);
        break;
      default:
        encrypt_blocks<14>(in, out, blocks, key, c, x, Htable);
        break;
    }
  } else {
    switch (key->round_count) {
      case 9:
        decrypt_blocks<10>(in, out, blocks, key, c, x, Htable);
        break;
      case 11:
        decrypt_blocks<12>(in, out, blocks, key, c, x, Htable);
        break;
      default:
        decrypt_blocks<14>(in, out, blocks, key, c, x, Htable);
        break;
    }
  }
  store(ivec, c.block);
  store(Xi, bswap128(x));
  vec_clear_avx();
  return done;
}

}  // namespace

extern "C" size_t aesni_gcm_encrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                                    uint8_t ivec[16], const uint8_t Htable[16][16], uint8_t Xi[16]) noexcept {
  if (len < 3 * GROUP) return 0;
  return stitched(in, out, len, key, ivec, Htable, Xi, true);
}

extern "C" size_t aesni_gcm_decrypt(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                                    uint8_t ivec[16], const uint8_t Htable[16][16], uint8_t Xi[16]) noexcept {
  if (len < GROUP) return 0;
  return stitched(in, out, len, key, ivec, Htable, Xi, false);
}
