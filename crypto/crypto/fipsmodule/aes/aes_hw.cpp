// AES-NI block cipher, key schedules and the ECB, CBC and 32-bit counter modes.

#include <immintrin.h>
#include <string.h>

#include "internal.h"

#define AESNI_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace {

const uint8_t RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// SubWord(RotWord(w)) ^ rcon (rot) or SubWord(w) through the key-generation assist; the
// round constant is an immediate, hence the switch.
AESNI_TARGET uint32_t assist_subword(uint32_t w, int rcon_index, bool rot) {
  __m128i x = _mm_set1_epi32(int(w));
  __m128i r;
  switch (rcon_index) {
    case 0:
      r = _mm_aeskeygenassist_si128(x, 0x01);
      break;
    case 1:
      r = _mm_aeskeygenassist_si128(x, 0x02);
      break;
    case 2:
      r = _mm_aeskeygenassist_si128(x, 0x04);
      break;
    case 3:
      r = _mm_aeskeygenassist_si128(x, 0x08);
      break;
    case 4:
      r = _mm_aeskeygenassist_si128(x, 0x10);
      break;
    case 5:
      r = _mm_aeskeygenassist_si128(x, 0x20);
      break;
    case 6:
      r = _mm_aeskeygenassist_si128(x, 0x40);
      break;
    case 7:
      r = _mm_aeskeygenassist_si128(x, 0x80);
      break;
    case 8:
      r = _mm_aeskeygenassist_si128(x, 0x1b);
      break;
    case 9:
      r = _mm_aeskeygenassist_si128(x, 0x36);
      break;
    default:
      r = _mm_aeskeygenassist_si128(x, 0x00);
      break;
  }
  // Lane 3 holds RotWord(SubWord(x3)) ^ rcon, lane 2 SubWord(x3).
  return rot ? uint32_t(_mm_extract_epi32(r, 3)) : uint32_t(_mm_extract_epi32(r, 2));
}

// The same through the last-round instruction on a broadcast word: ShiftRows has no effect when
// all four columns are equal, so it leaves SubWord on each lane XORed with the round key.
AESNI_TARGET uint32_t shuffle_subword(uint32_t w, int rcon_index, bool rot) {
  __m128i x = _mm_set1_epi32(int(w));
  if (rot) {
    const __m128i rot_pattern = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    x = _mm_shuffle_epi8(x, rot_pattern);
  }
  __m128i rc = _mm_set1_epi32(rot ? RCON[rcon_index] : 0);
  return uint32_t(_mm_cvtsi128_si32(_mm_aesenclast_si128(x, rc)));
}

AESNI_TARGET int set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key, bool shuffle) {
  if (user_key == nullptr || key == nullptr) return -1;
  unsigned nk;
  switch (bits) {
    case 128:
      nk = 4;
      break;
    case 192:
      nk = 6;
      break;
    case 256:
      nk = 8;
      break;
    default:
      return -2;
  }
  const unsigned nr = nk + 6;
  const unsigned total = 4 * (nr + 1);
  uint32_t w[4 * (AES_MAXNR + 1)];
  memcpy(w, user_key, 4 * nk);
  for (unsigned i = nk; i < total; i++) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = shuffle ? shuffle_subword(temp, int(i / nk - 1), true)
                     : assist_subword(temp, int(i / nk - 1), true);
    } else if (nk == 8 && i % nk == 4) {
      temp = shuffle ? shuffle_subword(temp, 0, false) : assist_subword(temp, 0, false);
    }
    w[i] = w[i - nk] ^ temp;
  }
  memcpy(key->round_keys, w, 4 * total);
  key->round_count = nr - 1;
  OPENSSL_cleanse(w, sizeof(w));
  return 0;
}

AESNI_TARGET inline __m128i rk(const AES_KEY *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

AESNI_TARGET inline __m128i enc1(__m128i x, const AES_KEY *key) {
  const unsigned rounds = key->round_count;
  x = _mm_xor_si128(x, rk(key, 0));
  for (unsigned i = 1; i <= rounds; i++) x = _mm_aesenc_si128(x, rk(key, i));
  return _mm_aesenclast_si128(x, rk(key, rounds + 1));
}

AESNI_TARGET inline __m128i dec1(__m128i x, const AES_KEY *key) {
  const unsigned rounds = key->round_count;
  x = _mm_xor_si128(x, rk(key, 0));
  for (unsigned i = 1; i <= rounds; i++) x = _mm_aesdec_si128(x, rk(key, i));
  return _mm_aesdeclast_si128(x, rk(key, rounds + 1));
}

// N blocks side by side, each round key applied to all of them before the next. The block loops
// are unrolled so every block stays in its own register; the round loop stays rolled (its count
// depends on the key size) and loads one round key per round.
template <int N>
AESNI_TARGET inline void enc_n(__m128i *x, const AES_KEY *key) {
  const unsigned rounds = key->round_count;
  __m128i k = rk(key, 0);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) x[j] = _mm_xor_si128(x[j], k);
  for (unsigned i = 1; i <= rounds; i++) {
    k = rk(key, i);
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) x[j] = _mm_aesenc_si128(x[j], k);
  }
  k = rk(key, rounds + 1);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) x[j] = _mm_aesenclast_si128(x[j], k);
}

template <int N>
AESNI_TARGET inline void dec_n(__m128i *x, const AES_KEY *key) {
  const unsigned rounds = key->round_count;
  __m128i k = rk(key, 0);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) x[j] = _mm_xor_si128(x[j], k);
  for (unsigned i = 1; i <= rounds; i++) {
    k = rk(key, i);
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) x[j] = _mm_aesdec_si128(x[j], k);
  }
  k = rk(key, rounds + 1);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) x[j] = _mm_aesdeclast_si128(x[j], k);
}

inline __m128i loadu(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void storeu(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// N counter blocks from base with the 32-bit big-endian counter c, XORed into the first n <= N
// blocks of in. The keystream stays in registers: nothing of it is left on the stack.
template <int N>
AESNI_TARGET inline void ctr_n(const uint8_t *in, uint8_t *out, __m128i base, uint32_t c, const AES_KEY *key,
                               unsigned n) {
  __m128i x[N];
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) x[j] = _mm_insert_epi32(base, int(__builtin_bswap32(c + uint32_t(j))), 3);
  enc_n<N>(x, key);
  if (n == unsigned(N)) {
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) storeu(out + 16 * j, _mm_xor_si128(x[j], loadu(in + 16 * j)));
    return;
  }
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) {
    if (unsigned(j) < n) storeu(out + 16 * j, _mm_xor_si128(x[j], loadu(in + 16 * j)));
  }
}

}  // namespace

extern "C" int aes_hw_set_encrypt_key_strategy(const uint8_t *user_key, unsigned bits, AES_KEY *key,
                                               int shuffle) noexcept {
  return set_encrypt_key(user_key, bits, key, shuffle != 0);
}

extern "C" int aes_hw_keyexp_uses_shuffle(const uint32_t cap[4]) noexcept {
  return (cap[1] & ((1u << 28) | (1u << 11))) == (1u << 28);
}

extern "C" int aes_hw_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) noexcept {
  return set_encrypt_key(user_key, bits, key, aes_hw_keyexp_uses_shuffle(OPENSSL_ia32cap_P) != 0);
}

extern "C" AESNI_TARGET int aes_hw_set_decrypt_key(const uint8_t *user_key, unsigned bits,
                                                   AES_KEY *key) noexcept {
  int ret = aes_hw_set_encrypt_key(user_key, bits, key);
  if (ret != 0) return ret;
  const unsigned nr = key->round_count + 1;
  __m128i *k = reinterpret_cast<__m128i *>(key->round_keys);
  __m128i first = _mm_loadu_si128(k), last = _mm_loadu_si128(k + nr);
  _mm_storeu_si128(k, last);
  _mm_storeu_si128(k + nr, first);
  for (unsigned i = 1; i < nr - i; i++) {
    __m128i a = _mm_loadu_si128(k + i), b = _mm_loadu_si128(k + nr - i);
    _mm_storeu_si128(k + i, _mm_aesimc_si128(b));
    _mm_storeu_si128(k + nr - i, _mm_aesimc_si128(a));
  }
  _mm_storeu_si128(k + nr / 2, _mm_aesimc_si128(_mm_loadu_si128(k + nr / 2)));
  return 0;
}

extern "C" AESNI_TARGET void aes_hw_encrypt(const uint8_t in[16], uint8_t out[16],
                                            const AES_KEY *key) noexcept {
  storeu(out, enc1(loadu(in), key));
}

extern "C" AESNI_TARGET void aes_hw_decrypt(const uint8_t in[16], uint8_t out[16],
                                            const AES_KEY *key) noexcept {
  storeu(out, dec1(loadu(in), key));
}

extern "C" AESNI_TARGET void aes_hw_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                                const AES_KEY *key, int enc) noexcept {
  length &= ~size_t(15);
  while (length >= 128) {
    // Scoped to one batch and never addressed outside the unrolled loops, so the blocks stay in
    // registers and leave nothing on the stack to wipe.
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) x[j] = loadu(in + 16 * j);
    if (enc)
      enc_n<8>(x, key);
    else
      dec_n<8>(x, key);
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) storeu(out + 16 * j, x[j]);
    in += 128;
    out += 128;
    length -= 128;
  }
  while (length > 0) {
    __m128i b = loadu(in);
    storeu(out, enc ? enc1(b, key) : dec1(b, key));
    in += 16;
    out += 16;
    length -= 16;
  }
}

// Only whole blocks are processed: a trailing partial block is neither read nor written, so the
// routine never stores past the length it was given.
extern "C" AESNI_TARGET void aes_hw_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t length,
                                                const AES_KEY *key, uint8_t ivec[16], int enc) noexcept {
  length &= ~size_t(15);
  if (length == 0) return;
  __m128i iv = loadu(ivec);
  if (enc) {
    for (; length > 0; length -= 16, in += 16, out += 16) {
      iv = enc1(_mm_xor_si128(loadu(in), iv), key);
      storeu(out, iv);
    }
    storeu(ivec, iv);
    return;
  }
  while (length >= 128) {
    // Batch-scoped and register-resident, as in ECB.
    __m128i c[8], p[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) c[j] = p[j] = loadu(in + 16 * j);
    dec_n<8>(p, key);
    p[0] = _mm_xor_si128(p[0], iv);
#pragma GCC unroll 8
    for (int j = 1; j < 8; j++) p[j] = _mm_xor_si128(p[j], c[j - 1]);
    iv = c[7];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) storeu(out + 16 * j, p[j]);
    in += 128;
    out += 128;
    length -= 128;
  }
  for (; length > 0; length -= 16, in += 16, out += 16) {
    __m128i ct = loadu(in);
    storeu(out, _mm_xor_si128(dec1(ct, key), iv));
    iv = ct;
  }
  storeu(ivec, iv);
}

extern "C" AESNI_TARGET void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, uint64_t blocks,
                                                         const AES_KEY *key,
                                                         const uint8_t ivec[16]) noexcept {
  if (blocks == 0) return;
  const __m128i base = loadu(ivec);
  uint32_t c = __builtin_bswap32(uint32_t(_mm_extract_epi32(base, 3)));
  while (blocks >= 8) {
    ctr_n<8>(in, out, base, c, key, 8);
    c += 8;
    in += 128;
    out += 128;
    blocks -= 8;
  }
  // The tail computes only as many keystream blocks as the next power of two covers.
  const unsigned n = unsigned(blocks);
  if (n == 0) return;
  if (n == 1)
    ctr_n<1>(in, out, base, c, key, n);
  else if (n == 2)
    ctr_n<2>(in, out, base, c, key, n);
  else if (n <= 4)
    ctr_n<4>(in, out, base, c, key, n);
  else
    ctr_n<8>(in, out, base, c, key, n);
}
