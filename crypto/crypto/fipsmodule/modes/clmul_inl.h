#pragma once
// Carry-less multiply building blocks shared by the GHASH routines and the stitched AES-GCM code.

#include <immintrin.h>

#include <stddef.h>
#include <stdint.h>

namespace ghash_clmul {

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1,ssse3")))

CLMUL_TARGET inline __m128i bswap128(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// Karatsuba pieces of one product, summed before a single reduction.
struct Acc {
  __m128i lo, hi, mid;
};

CLMUL_TARGET inline void mul_acc(Acc &a, __m128i x, __m128i h, bool first) {
  __m128i lo = _mm_clmulepi64_si128(x, h, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, h, 0x11);
  __m128i xs = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e));
  __m128i hs = _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4e));
  __m128i mid = _mm_clmulepi64_si128(xs, hs, 0x00);
  if (first) {
    a.lo = lo, a.hi = hi, a.mid = mid;
  } else {
    a.lo = _mm_xor_si128(a.lo, lo), a.hi = _mm_xor_si128(a.hi, hi), a.mid = _mm_xor_si128(a.mid, mid);
  }
}

// Folds twice by 0xC2.. (the equivalent of the two-phase reduction).
CLMUL_TARGET inline __m128i reduce_acc(const Acc &a) {
  __m128i mid = _mm_xor_si128(a.mid, _mm_xor_si128(a.lo, a.hi));
  __m128i l = _mm_xor_si128(a.lo, _mm_slli_si128(mid, 8));
  __m128i u = _mm_xor_si128(a.hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(0, int64_t(0xC200000000000000u));
  for (int i = 0; i < 2; i++) {
    l = _mm_xor_si128(_mm_shuffle_epi32(l, 0x4e), _mm_clmulepi64_si128(l, poly, 0x00));
  }
  return _mm_xor_si128(u, l);
}

CLMUL_TARGET inline __m128i entry(const uint8_t Htable[16][16], int i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(Htable[i]));
}


}  // namespace ghash_clmul
