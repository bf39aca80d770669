#pragma once
// Carry-less multiply building blocks shared by the GHASH routines and the stitched AES-GCM code.
//
// Table layout (entries of 16 bytes, low 64 bits first): sh(H^1), sh(H^2), K(H^1, H^2),
// sh(H^3), sh(H^4), K(H^3, H^4), then (AVX only) sh(H^5), sh(H^6), K(H^5, H^6), sh(H^7),
// sh(H^8), K(H^8, H^7). A Karatsuba entry K(A, B) holds in its low half the XOR of the two halves
// of sh(A) and in its high half that of sh(B); the last one has its pair the other way round.

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

namespace ghash_clmul {

#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1,ssse3")))
// Force inlining: these are the bodies of unrolled loops whose values must stay in registers.
#define CLMUL_INLINE inline __attribute__((always_inline))

CLMUL_TARGET CLMUL_INLINE __m128i bswap128(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

CLMUL_TARGET CLMUL_INLINE __m128i load(const void *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
CLMUL_TARGET CLMUL_INLINE void store(void *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// Table position of sh(H^k), of the Karatsuba entry holding H^k's half sum, and which half.
constexpr int power_index(int k) { return (k - 1) + (k - 1) / 2; }
constexpr int kara_index(int k) { return 3 * ((k - 1) / 2) + 2; }
constexpr bool kara_high(int k) { return k == 7 || (k != 8 && k % 2 == 0); }

CLMUL_TARGET CLMUL_INLINE __m128i entry(const uint8_t Htable[16][16], int i) { return load(Htable[i]); }

// Karatsuba pieces of one or more products, summed before a single reduction.
struct Acc {
  __m128i lo, hi, mid;
};

// x * H^k with the middle operand taken from the table. `first` starts the sums.
template <int K>
CLMUL_TARGET CLMUL_INLINE void mul_acc(Acc &a, __m128i x, const uint8_t Htable[16][16], bool first) {
  const __m128i h = entry(Htable, power_index(K));
  const __m128i hk = entry(Htable, kara_index(K));
  const __m128i lo = _mm_clmulepi64_si128(x, h, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, h, 0x11);
  const __m128i xs = _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e));
  const __m128i mid = kara_high(K) ? _mm_clmulepi64_si128(xs, hk, 0x10) : _mm_clmulepi64_si128(xs, hk, 0x00);
  if (first) {
    a.lo = lo, a.hi = hi, a.mid = mid;
  } else {
    a.lo = _mm_xor_si128(a.lo, lo), a.hi = _mm_xor_si128(a.hi, hi), a.mid = _mm_xor_si128(a.mid, mid);
  }
}

// x * h for an h given by value, its middle operand formed here.
CLMUL_TARGET CLMUL_INLINE void mul_acc(Acc &a, __m128i x, __m128i h, bool first) {
  const __m128i lo = _mm_clmulepi64_si128(x, h, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, h, 0x11);
  const __m128i mid = _mm_clmulepi64_si128(_mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e)),
                                           _mm_xor_si128(h, _mm_shuffle_epi32(h, 0x4e)), 0x00);
  if (first) {
    a.lo = lo, a.hi = hi, a.mid = mid;
  } else {
    a.lo = _mm_xor_si128(a.lo, lo), a.hi = _mm_xor_si128(a.hi, hi), a.mid = _mm_xor_si128(a.mid, mid);
  }
}

// Folds twice by 0xC2.. (the equivalent of the two-phase reduction).
CLMUL_TARGET CLMUL_INLINE __m128i reduce_acc(const Acc &a) {
  __m128i mid = _mm_xor_si128(a.mid, _mm_xor_si128(a.lo, a.hi));
  __m128i l = _mm_xor_si128(a.lo, _mm_slli_si128(mid, 8));
  __m128i u = _mm_xor_si128(a.hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(int64_t(0xC200000000000000u), 0);
  l = _mm_xor_si128(_mm_shuffle_epi32(l, 0x4e), _mm_clmulepi64_si128(l, poly, 0x10));
  l = _mm_xor_si128(_mm_shuffle_epi32(l, 0x4e), _mm_clmulepi64_si128(l, poly, 0x10));
  return _mm_xor_si128(u, l);
}

// xa * H^KA ^ xb * H^KB for the two powers of one Karatsuba entry: a single unpack pair forms both
// middle operands.
template <int KA, int KB>
CLMUL_TARGET CLMUL_INLINE void mul_acc_pair(Acc &a, __m128i xa, __m128i xb, const uint8_t Htable[16][16],
                                            bool first) {
  static_assert(kara_index(KA) == kara_index(KB), "the pair shares one Karatsuba entry");
  constexpr int sel_a = kara_high(KA) ? 0x10 : 0x00, sel_b = (kara_high(KB) ? 0x10 : 0x00) | 0x01;
  const __m128i ha = entry(Htable, power_index(KA)), hb = entry(Htable, power_index(KB));
  const __m128i hk = entry(Htable, kara_index(KA));
  const __m128i lo = _mm_xor_si128(_mm_clmulepi64_si128(xa, ha, 0x00), _mm_clmulepi64_si128(xb, hb, 0x00));
  const __m128i hi = _mm_xor_si128(_mm_clmulepi64_si128(xa, ha, 0x11), _mm_clmulepi64_si128(xb, hb, 0x11));
  const __m128i xs = _mm_xor_si128(_mm_unpacklo_epi64(xa, xb), _mm_unpackhi_epi64(xa, xb));
  const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(xs, hk, sel_a), _mm_clmulepi64_si128(xs, hk, sel_b));
  if (first) {
    a.lo = lo, a.hi = hi, a.mid = mid;
  } else {
    a.lo = _mm_xor_si128(a.lo, lo), a.hi = _mm_xor_si128(a.hi, hi), a.mid = _mm_xor_si128(a.mid, mid);
  }
}

// Blocks J and J + 1 of a run of N hashed blocks (multiplied by H^(N-J) and H^(N-J-1)); block 0
// carries the accumulator x.
template <int N, int J>
CLMUL_TARGET CLMUL_INLINE void hash_pair(Acc &a, __m128i x, const uint8_t *in, const uint8_t Htable[16][16]) {
  __m128i xa = bswap128(load(in + 16 * J));
  if constexpr (J == 0) xa = _mm_xor_si128(xa, x);
  mul_acc_pair<N - J, N - J - 1>(a, xa, bswap128(load(in + 16 * J + 16)), Htable, J == 0);
}

// X <- (X ^ B0) H^N ^ B1 H^(N-1) ^ ... ^ B(N-1) H over N blocks at `in`, one reduction. An odd N
// takes its first block alone, the rest in pairs.
template <int N>
CLMUL_TARGET CLMUL_INLINE __m128i hash_blocks(__m128i x, const uint8_t *in, const uint8_t Htable[16][16]) {
  Acc a;
  constexpr int odd = N % 2;
  if constexpr (odd) mul_acc<N>(a, _mm_xor_si128(x, bswap128(load(in))), Htable, true);
  const uint8_t *p = in + 16 * odd;
  constexpr int M = N - odd;  // blocks left, multiplied by H^M .. H^1
  if constexpr (M >= 2) {
    if constexpr (odd) {
      mul_acc_pair<M, M - 1>(a, bswap128(load(p)), bswap128(load(p + 16)), Htable, false);
    } else {
      hash_pair<M, 0>(a, x, p, Htable);
    }
  }
  if constexpr (M >= 4) hash_pair<M, 2>(a, x, p, Htable);
  if constexpr (M >= 6) hash_pair<M, 4>(a, x, p, Htable);
  if constexpr (M >= 8) hash_pair<M, 6>(a, x, p, Htable);
  return reduce_acc(a);
}

}  // namespace ghash_clmul
