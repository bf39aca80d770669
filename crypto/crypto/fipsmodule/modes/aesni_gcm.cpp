// AES-NI counter mode and GHASH interleaved over 96-byte groups (six blocks): while one group is
// encrypted, the previous group's ciphertext is hashed, so both units stay busy.

#include <string.h>

#include "internal.h"
#include "clmul_inl.h"

using namespace ghash_clmul;

#define STITCH_TARGET __attribute__((target("aes,pclmul,sse4.1,ssse3")))

namespace {

constexpr size_t GROUP = 96;

STITCH_TARGET inline __m128i round_key(const AES_KEY *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

// Encrypts six counter blocks starting at c, hashing the six blocks of `hash_in` (already in
// byte-reversed form, first one XORed with the accumulator) between the rounds.
STITCH_TARGET inline void group(const AES_KEY *key, __m128i base, uint32_t c, __m128i ks[6],
                                const __m128i hash_in[6], bool do_hash,
                                const uint8_t Htable[16][16], __m128i &x) {
  const unsigned rounds = key->round_count;
  __m128i k = round_key(key, 0);
  for (int j = 0; j < 6; j++) {
    ks[j] = _mm_xor_si128(_mm_insert_epi32(base, int(__builtin_bswap32(c + uint32_t(j))), 3), k);
  }
  Acc a{};
  for (unsigned i = 1; i <= rounds; i++) {
    k = round_key(key, i);
    for (int j = 0; j < 6; j++) ks[j] = _mm_aesenc_si128(ks[j], k);
    if (do_hash && i <= 6) {
      int j = int(i) - 1;
      mul_acc(a, hash_in[j], entry(Htable, 5 - j), j == 0);
    }
  }
  k = round_key(key, rounds + 1);
  for (int j = 0; j < 6; j++) ks[j] = _mm_aesenclast_si128(ks[j], k);
  if (do_hash) x = reduce_acc(a);
}

STITCH_TARGET size_t stitched(const uint8_t *in, uint8_t *out, size_t len, const AES_KEY *key,
                              uint8_t ivec[16], const uint8_t Htable[16][16], uint8_t Xi[16],
                              bool enc) {
  const size_t groups = len / GROUP;
  if (groups == 0) return 0;
  __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec));
  uint32_t c = CRYPTO_load_u32_be(ivec + 12);
  __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Xi)));
  __m128i pending[6], ks[6];
  bool have_pending = false;
  for (size_t g = 0; g < groups; g++) {
    const uint8_t *gin = in + g * GROUP;
    uint8_t *gout = out + g * GROUP;
    // Decryption hashes this group's ciphertext alongside its own keystream; encryption hashes
    // the previous group's output.
    if (!enc) {
      for (int j = 0; j < 6; j++) {
        pending[j] = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(gin + 16 * j)));
      }
      pending[0] = _mm_xor_si128(pending[0], x);
      have_pending = true;
    }
    group(key, base, c, ks, pending, have_pending, Htable, x);
    c += 6;
    for (int j = 0; j < 6; j++) {
      __m128i o = _mm_xor_si128(ks[j], _mm_loadu_si128(reinterpret_cast<const __m128i *>(gin + 16 * j)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(gout + 16 * j), o);
      if (enc) pending[j] = bswap128(o);
    }
    if (enc) {
      pending[0] = _mm_xor_si128(pending[0], x);
      have_pending = true;
      // The first group has nothing before it to hash; later groups hashed it in group().
    }
    if (enc && g + 1 == groups) {
      Acc a{};
      for (int j = 0; j < 6; j++) mul_acc(a, pending[j], entry(Htable, 5 - j), j == 0);
      x = reduce_acc(a);
    }
  }
  CRYPTO_store_u32_be(ivec + 12, c);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Xi), bswap128(x));
  OPENSSL_cleanse(ks, sizeof(ks));
  OPENSSL_cleanse(pending, sizeof(pending));
  return groups * GROUP;
}

}  // namespace

extern "C" size_t aesni_gcm_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                    const AES_KEY *key, uint8_t ivec[16],
                                    const uint8_t Htable[16][16], uint8_t Xi[16]) noexcept {
  if (len < 3 * GROUP) return 0;
  return stitched(in, out, len, key, ivec, Htable, Xi, true);
}

extern "C" size_t aesni_gcm_decrypt(const uint8_t *in, uint8_t *out, size_t len,
                                    const AES_KEY *key, uint8_t ivec[16],
                                    const uint8_t Htable[16][16], uint8_t Xi[16]) noexcept {
  if (len < GROUP) return 0;
  return stitched(in, out, len, key, ivec, Htable, Xi, false);
}
