// GHASH for processors with SSSE3 but no carry-less multiply. The table holds the sixteen 4-bit
// multiples of H, transposed so that row j carries byte j of every multiple; one byte shuffle per
// row and nibble then looks up all sixteen bytes of X at once, in registers, so neither H nor the
// data ever forms a memory index.

#include <immintrin.h>
#include <string.h>

#include "internal.h"
#include "vec_clear_inl.h"

#define SSSE3_TARGET __attribute__((target("ssse3")))

namespace {

SSSE3_TARGET inline __m128i byte_reverse(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// A ^= O ^ O>>1 ^ O>>2 ^ O>>7: the overflow coefficients (x^128 and up) folded back with
// x^128 = x^7 + x^2 + x + 1. Shifts within 64-bit lanes are exact because the overflow never
// reaches below the top 48 bits of O between folds.
SSSE3_TARGET inline __m128i fold(__m128i a, __m128i o) {
  a = _mm_xor_si128(a, o);
  a = _mm_xor_si128(a, _mm_srli_epi64(o, 1));
  a = _mm_xor_si128(a, _mm_srli_epi64(o, 2));
  return _mm_xor_si128(a, _mm_srli_epi64(o, 7));
}

// x: int(X), least significant byte in lane byte 0. Returns int(X * H) in the same form.
SSSE3_TARGET inline __m128i mul(__m128i x, const uint8_t Htable[16][16]) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i lo_idx = _mm_and_si128(x, nibble);
  const __m128i hi_idx = _mm_and_si128(_mm_srli_epi64(x, 4), nibble);
  __m128i a = _mm_setzero_si128(), o = _mm_setzero_si128();
  for (int j = 0; j < 16; j++) {
    // (A:O) >>= 8
    o = _mm_alignr_epi8(a, o, 1);
    a = _mm_srli_si128(a, 1);
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Htable[j]));
    const __m128i l = _mm_shuffle_epi8(row, lo_idx);
    const __m128i u = _mm_shuffle_epi8(row, hi_idx);
    a = _mm_xor_si128(a, u);
    // A ^= L >> 4 over 128 bits; the four bits falling out go to the top of O.
    a = _mm_xor_si128(a, _mm_srli_epi64(l, 4));
    a = _mm_xor_si128(a, _mm_slli_epi64(_mm_srli_si128(l, 8), 60));
    o = _mm_xor_si128(o, _mm_slli_epi64(_mm_slli_si128(l, 8), 60));
    if (j == 4 || j == 9 || j == 15) {
      a = fold(a, o);
      o = _mm_setzero_si128();
    }
  }
  return a;
}

}  // namespace

extern "C" void gcm_init_ssse3(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {
  // E[8] = H, E[4] = H x, E[2] = H x^2, E[1] = H x^3 (a multiply by x is a right shift with
  // 0xE1 folded in at the top when a one falls out), the rest by XOR of their set bits.
  uint64_t hi[16] = {0}, lo[16] = {0};
  hi[8] = H[0];
  lo[8] = H[1];
  for (int i = 4; i >= 1; i >>= 1) {
    const uint64_t carry = 0 - (lo[2 * i] & 1);
    lo[i] = (lo[2 * i] >> 1) | (hi[2 * i] << 63);
    hi[i] = (hi[2 * i] >> 1) ^ (carry & 0xE100000000000000u);
  }
  for (int i = 1; i < 16; i++) {
    if (i == 1 || i == 2 || i == 4 || i == 8) continue;
    const int top = 1 << (31 - __builtin_clz(unsigned(i)));
    hi[i] = hi[top] ^ hi[i ^ top];
    lo[i] = lo[top] ^ lo[i ^ top];
  }
  uint8_t e[16][16];
  for (int i = 0; i < 16; i++) {
    for (int b = 0; b < 8; b++) {
      e[i][b] = uint8_t(lo[i] >> (8 * b));
      e[i][8 + b] = uint8_t(hi[i] >> (8 * b));
    }
  }
  for (int j = 0; j < 16; j++) {
    for (int i = 0; i < 16; i++) Htable[j][i] = e[i][j];
  }
  OPENSSL_cleanse(e, sizeof(e));
  OPENSSL_cleanse(hi, sizeof(hi));
  OPENSSL_cleanse(lo, sizeof(lo));
}

extern "C" SSSE3_TARGET void gcm_gmult_ssse3(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Xi)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Xi), byte_reverse(mul(x, Htable)));
  vec_clear_sse();
}

extern "C" SSSE3_TARGET void gcm_ghash_ssse3(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                             size_t len) noexcept {
  len &= ~size_t(15);
  __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Xi)));
  for (; len > 0; len -= 16, in += 16) {
    x = _mm_xor_si128(x, byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))));
    x = mul(x, Htable);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Xi), byte_reverse(x));
  vec_clear_sse();
}
