// AES-NI XTS (IEEE 1619) with ciphertext stealing; six blocks in flight.

#include <immintrin.h>

#include "internal.h"

#define XTS_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace {

XTS_TARGET inline __m128i rk(const AES_KEY *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

template <int N, bool ENC>
XTS_TARGET inline void crypt_n(__m128i *x, const AES_KEY *key) {
  const unsigned rounds = key->round_count;
  __m128i k = rk(key, 0);
  for (int j = 0; j < N; j++) x[j] = _mm_xor_si128(x[j], k);
  for (unsigned i = 1; i <= rounds; i++) {
    k = rk(key, i);
    for (int j = 0; j < N; j++) x[j] = ENC ? _mm_aesenc_si128(x[j], k) : _mm_aesdec_si128(x[j], k);
  }
  k = rk(key, rounds + 1);
  for (int j = 0; j < N; j++) {
    x[j] = ENC ? _mm_aesenclast_si128(x[j], k) : _mm_aesdeclast_si128(x[j], k);
  }
}

// T * x: shift the little-endian 128-bit tweak left by one, folding bit 127 back as 0x87.
XTS_TARGET inline __m128i double_tweak(__m128i t) {
  __m128i carries = _mm_srai_epi32(_mm_shuffle_epi32(t, 0x13), 31);
  carries = _mm_and_si128(carries, _mm_setr_epi32(0x87, 0, 1, 0));
  return _mm_xor_si128(_mm_add_epi64(t, t), carries);
}

inline __m128i loadu(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void storeu(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

template <bool ENC>
XTS_TARGET void xts(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1, const AES_KEY *key2,
                    const uint8_t iv[16]) {
  // A data unit shorter than one block has nothing to steal from: refuse it rather than read
  // and write outside the buffers.
  if (length < 16) return;
  __m128i t = loadu(iv);
  crypt_n<1, true>(&t, key2);
  const size_t tail = length % 16;
  size_t blocks = length / 16;
  if (!ENC && tail) blocks--;  // the last whole block goes with the stolen bytes
  __m128i x[6], tw[6];
  while (blocks >= 6) {
    for (int j = 0; j < 6; j++) {
      tw[j] = t;
      t = double_tweak(t);
      x[j] = _mm_xor_si128(loadu(in + 16 * j), tw[j]);
    }
    crypt_n<6, ENC>(x, key1);
    for (int j = 0; j < 6; j++) storeu(out + 16 * j, _mm_xor_si128(x[j], tw[j]));
    in += 96, out += 96, blocks -= 6;
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    x[0] = _mm_xor_si128(loadu(in), t);
    crypt_n<1, ENC>(x, key1);
    storeu(out, _mm_xor_si128(x[0], t));
    t = double_tweak(t);
  }
  if (tail) {
    uint8_t block[16];
    if (ENC) {
      // out - 16 holds the last whole ciphertext block CC: its head becomes the short final
      // block and the plaintext tail takes its place before re-encryption under the next tweak.
      uint8_t *last = out - 16;
      for (size_t i = 0; i < tail; i++) {
        block[i] = in[i];
        out[i] = last[i];
      }
      for (size_t i = tail; i < 16; i++) block[i] = last[i];
      x[0] = _mm_xor_si128(loadu(block), t);
      crypt_n<1, true>(x, key1);
      storeu(last, _mm_xor_si128(x[0], t));
    } else {
      __m128i t_prev = t, t_next = double_tweak(t);
      x[0] = _mm_xor_si128(loadu(in), t_next);
      crypt_n<1, false>(x, key1);
      storeu(block, _mm_xor_si128(x[0], t_next));  // PP
      uint8_t stolen[16];
      for (size_t i = 0; i < tail; i++) stolen[i] = in[16 + i];
      for (size_t i = tail; i < 16; i++) stolen[i] = block[i];
      for (size_t i = 0; i < tail; i++) out[16 + i] = block[i];
      x[0] = _mm_xor_si128(loadu(stolen), t_prev);
      crypt_n<1, false>(x, key1);
      storeu(out, _mm_xor_si128(x[0], t_prev));
      OPENSSL_cleanse(stolen, sizeof(stolen));
    }
    OPENSSL_cleanse(block, sizeof(block));
  }
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(tw, sizeof(tw));
}

}  // namespace

extern "C" void aes_hw_xts_encrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                                   const AES_KEY *key2, const uint8_t iv[16]) noexcept {
  xts<true>(in, out, length, key1, key2, iv);
}

extern "C" void aes_hw_xts_decrypt(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                                   const AES_KEY *key2, const uint8_t iv[16]) noexcept {
  xts<false>(in, out, length, key1, key2, iv);
}
