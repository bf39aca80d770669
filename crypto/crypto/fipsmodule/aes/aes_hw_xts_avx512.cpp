// AVX-512 XTS (IEEE 1619) with ciphertext stealing for 256-bit keys: sixteen blocks in flight as
// four 512-bit vectors of four blocks, masked loads and stores for partial vectors and stealing.

#include <immintrin.h>

#include "xts_avx512.h"

// The unmasked AVX-512 intrinsics pass a self-initialised "undefined" vector as their merge source,
// which g++'s sanitizer build reports as maybe-uninitialized once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define XTS512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,vaes,vpclmulqdq,avx")))
#define XTS512_VBMI2_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,vaes,vpclmulqdq,avx,avx512vbmi2")))

namespace {

constexpr unsigned kRounds = 14;  // 256-bit keys only

// The 128-bit double shift (a >> 1 | b << 63 per 64-bit lane) used when stepping a tweak back
// by one block. Only this differs between the production routine and the one without VBMI2.
struct Vbmi2Shift {
  XTS512_VBMI2_TARGET static __m128i shrd1(__m128i a, __m128i b) { return _mm_shrdi_epi64(a, b, 1); }
};
struct PlainShift {
  XTS512_TARGET static __m128i shrd1(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_srli_epi64(a, 1), _mm_slli_epi64(b, 63));
  }
};

XTS512_TARGET inline __m512i poly() { return _mm512_set1_epi64(0x87); }

// T * x^K on every 128-bit lane (little-endian tweaks): the bits leaving bit 127 come back reduced
// by a carry-less product with 0x87, which for K <= 56 stays inside the low half.
template <int K>
XTS512_TARGET inline __m512i mul_xk(__m512i t) {
  const __m512i top = _mm512_srli_epi64(t, 64 - K);
  const __m512i carry = _mm512_bslli_epi128(top, 8);  // low half's top bits enter the high half
  const __m512i over = _mm512_bsrli_epi128(top, 8);   // high half's top bits leave the lane
  const __m512i red = _mm512_clmulepi64_epi128(over, poly(), 0x00);
  return _mm512_ternarylogic_epi64(_mm512_slli_epi64(t, K), carry, red, 0x96);
}

// Lanes T*x^0 .. T*x^3 from T broadcast to all four lanes.
XTS512_TARGET inline __m512i first_tweaks(__m128i t0) {
  const __m512i t = _mm512_broadcast_i32x4(t0);
  const __m512i left = _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
  const __m512i right = _mm512_set_epi64(61, 61, 62, 62, 63, 63, 64, 64);
  const __m512i top = _mm512_srlv_epi64(t, right);  // count 64 gives 0 for lane 0
  const __m512i carry = _mm512_bslli_epi128(top, 8);
  const __m512i red = _mm512_clmulepi64_epi128(_mm512_bsrli_epi128(top, 8), poly(), 0x00);
  return _mm512_ternarylogic_epi64(_mm512_sllv_epi64(t, left), carry, red, 0x96);
}

template <bool ENC, int N>
XTS512_TARGET inline void crypt(__m512i *x, const __m512i *k) {
  for (int j = 0; j < N; j++) x[j] = _mm512_xor_si512(x[j], k[0]);
  for (unsigned i = 1; i < kRounds; i++) {
    for (int j = 0; j < N; j++)
      x[j] = ENC ? _mm512_aesenc_epi128(x[j], k[i]) : _mm512_aesdec_epi128(x[j], k[i]);
  }
  for (int j = 0; j < N; j++) {
    x[j] = ENC ? _mm512_aesenclast_epi128(x[j], k[kRounds]) : _mm512_aesdeclast_epi128(x[j], k[kRounds]);
  }
}

template <bool ENC>
XTS512_TARGET inline __m128i crypt1(__m128i b, const __m512i *k) {
  __m512i x = _mm512_castsi128_si512(b);
  crypt<ENC, 1>(&x, k);
  return _mm512_castsi512_si128(x);
}

XTS512_TARGET inline void load_keys(__m512i *k, const AES_KEY *key) {
  for (unsigned i = 0; i <= kRounds; i++) {
    k[i] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i));
  }
}

XTS512_TARGET inline __m512i load(const uint8_t *p) { return _mm512_loadu_si512(p); }
XTS512_TARGET inline void store(uint8_t *p, __m512i v) { _mm512_storeu_si512(p, v); }

// T / x: undo one doubling. An odd T had 0x87 folded in and lost bit 127.
template <class Shift>
XTS512_TARGET inline __m128i step_back(__m128i t) {
  const __m128i low_bit = _mm_and_si128(t, _mm_set_epi64x(0, 1));
  const __m128i fold = _mm_and_si128(_mm_sub_epi64(_mm_setzero_si128(), low_bit), _mm_set_epi64x(0, 0x87));
  t = _mm_xor_si128(t, fold);
  return Shift::shrd1(t, _mm_unpackhi_epi64(t, _mm_bslli_si128(low_bit, 8)));
}

template <bool ENC, class Shift>
XTS512_TARGET void xts(const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1,
                       const AES_KEY *key2, const uint8_t iv[16]) {
  if (length < 16) return;
  __m512i k[kRounds + 1];
  load_keys(k, key2);
  const __m128i t0 = crypt1<true>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(iv)), k);
  load_keys(k, key1);

  size_t blocks = length / 16;
  const size_t tail = length % 16;
  // Decryption with stealing decrypts the last whole block a second time under the next tweak;
  // keep its ciphertext, which an in-place pass overwrites.
  __m128i last_in = _mm_setzero_si128();
  if (!ENC && tail) last_in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * (blocks - 1)));

  __m512i tw[4], x[4];
  tw[0] = first_tweaks(t0);
  if (blocks >= 16) {
    for (int v = 1; v < 4; v++) tw[v] = mul_xk<4>(tw[v - 1]);
    do {
      for (int v = 0; v < 4; v++) x[v] = _mm512_xor_si512(load(in + 64 * v), tw[v]);
      crypt<ENC, 4>(x, k);
      for (int v = 0; v < 4; v++) {
        store(out + 64 * v, _mm512_xor_si512(x[v], tw[v]));
        tw[v] = mul_xk<16>(tw[v]);
      }
      in += 256, out += 256, blocks -= 16;
    } while (blocks >= 16);
  }
  for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
    x[0] = _mm512_xor_si512(load(in), tw[0]);
    crypt<ENC, 1>(x, k);
    store(out, _mm512_xor_si512(x[0], tw[0]));
    tw[0] = mul_xk<4>(tw[0]);
  }
  if (blocks) {
    const __mmask64 m = (uint64_t(1) << (16 * blocks)) - 1;
    x[0] = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, in), tw[0]);
    crypt<ENC, 1>(x, k);
    _mm512_mask_storeu_epi8(out, m, _mm512_xor_si512(x[0], tw[0]));
    in += 16 * blocks, out += 16 * blocks;
  }
  if (tail) {
    // The tweak of the block after the last whole one sits in lane `blocks` of tw[0].
    alignas(64) uint8_t lanes[64];
    store(lanes, tw[0]);
    const __m128i t_next = _mm_load_si128(reinterpret_cast<const __m128i *>(lanes + 16 * blocks));
    const __mmask16 m = __mmask16((1u << tail) - 1);
    const __m128i tail_in = _mm_maskz_loadu_epi8(m, in);  // read before an in-place store
    uint8_t *last_out = out - 16;
    __m128i head, t_last;
    if (ENC) {
      head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last_out));  // CC
      t_last = t_next;
    } else {
      head = _mm_xor_si128(crypt1<false>(_mm_xor_si128(last_in, t_next), k), t_next);  // PP
      t_last = step_back<Shift>(t_next);
    }
    _mm_mask_storeu_epi8(out, m, head);
    const __m128i b = _mm_mask_blend_epi8(m, head, tail_in);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last_out),
                     _mm_xor_si128(crypt1<ENC>(_mm_xor_si128(b, t_last), k), t_last));
    OPENSSL_cleanse(lanes, sizeof(lanes));
  }
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(tw, sizeof(tw));
}

}  // namespace

extern "C" XTS512_TARGET void aes_hw_xts_encrypt_avx512(const uint8_t *in, uint8_t *out, size_t length,
                                                        const AES_KEY *key1, const AES_KEY *key2,
                                                        const uint8_t iv[16]) noexcept {
  xts<true, PlainShift>(in, out, length, key1, key2, iv);
}

extern "C" XTS512_VBMI2_TARGET void aes_hw_xts_decrypt_avx512(const uint8_t *in, uint8_t *out, size_t length,
                                                              const AES_KEY *key1, const AES_KEY *key2,
                                                              const uint8_t iv[16]) noexcept {
  xts<false, Vbmi2Shift>(in, out, length, key1, key2, iv);
}

extern "C" XTS512_TARGET void aes_hw_xts_decrypt_avx512_plain_shift_for_testing(
    const uint8_t *in, uint8_t *out, size_t length, const AES_KEY *key1, const AES_KEY *key2,
    const uint8_t iv[16]) noexcept {
  xts<false, PlainShift>(in, out, length, key1, key2, iv);
}
