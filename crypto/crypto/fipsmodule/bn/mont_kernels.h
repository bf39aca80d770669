// One template for the Montgomery multiplication and squaring kernels (product scanning: each
// result column accumulates its products and its reduction terms in three words). It is instantiated twice:
// with the portable word operations (128-bit products, one carry flag) and, in a translation unit
// compiled for BMI2 and ADX, with MULX and two independent carry chains. Everything here has internal
// linkage so that the two instantiations can never be merged by the linker.
//
// Include only after every other header of the including file (the MULX unit switches the target
// between the two).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace {
namespace mont_kernels {

// Final subtraction: r = (carry * R + t) reduced once modulo n, by masks.
template <class Ops>
inline void reduce_once(uint64_t *r, const uint64_t *t, uint64_t carry, const uint64_t *n, size_t num) {
  uint8_t borrow = 0;
  for (size_t i = 0; i < num; i++) {
    unsigned long long d;
    borrow = _subborrow_u64(borrow, t[i], n[i], &d);
    r[i] = d;
  }
  // mask is all ones when t < n (no subtraction wanted).
  uint64_t mask = carry - borrow;
  __asm__("" : "+r"(mask));
  for (size_t i = 0; i < num; i++) r[i] = (t[i] & mask) | (r[i] & ~mask);
}

// Three-word column accumulator of the product-scanning kernels.
template <class Ops>
struct Acc {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  inline void muladd(uint64_t x, uint64_t y) { Ops::muladd3(c0, c1, c2, x, y); }
  // acc += 2 x y (off-diagonal square terms).
  inline void muladd2(uint64_t x, uint64_t y) {
    uint64_t hi;
    const uint64_t lo = Ops::mul(x, y, &hi);
    c2 += hi >> 63;
    const uint64_t hi2 = (hi << 1) | (lo >> 63), lo2 = lo << 1;
    Ops::add3(c0, c1, c2, lo2, hi2);
  }
  inline uint64_t shift() {
    const uint64_t out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

// Products of column i of a * b (or a^2), words j in [lo, hi] of a.
template <class Ops, bool kSquare>
inline void column(Acc<Ops> &acc, const uint64_t *a, const uint64_t *b, size_t i, size_t lo, size_t hi) {
  if constexpr (kSquare) {
    // Pairs j < i - j once, doubled, then the diagonal term of an even column.
    const size_t end = (i + 1) / 2;
#pragma GCC unroll 8
    for (size_t j = lo; j < end; j++) acc.muladd2(a[j], a[i - j]);
    if ((i & 1) == 0 && i / 2 >= lo && i / 2 <= hi) acc.muladd(a[i / 2], a[i / 2]);
  } else {
#pragma GCC unroll 8
    for (size_t j = lo; j <= hi; j++) acc.muladd(a[j], b[i - j]);
  }
}

// r = a * b * R^-1 mod n (or a^2 * R^-1), product scanning with the reduction interleaved column
// by column. m holds num words of scratch.
template <class Ops, bool kSquare>
__attribute__((always_inline)) inline void mont_scan(uint64_t *r, const uint64_t *a, const uint64_t *b,
                                                     const uint64_t *n, uint64_t n0, size_t num,
                                                     uint64_t *m) {
  Acc<Ops> acc;
#pragma GCC unroll 8
  for (size_t i = 0; i < num; i++) {
    column<Ops, kSquare>(acc, a, b, i, 0, i);
#pragma GCC unroll 8
    for (size_t j = 0; j < i; j++) acc.muladd(m[j], n[i - j]);
    m[i] = acc.c0 * n0;
    acc.muladd(m[i], n[0]);
    acc.shift();
  }
  // Result words go behind m (m is read until the last column).
  uint64_t *t = m + num;
#pragma GCC unroll 8
  for (size_t i = num; i < 2 * num - 1; i++) {
    column<Ops, kSquare>(acc, a, b, i, i - num + 1, num - 1);
#pragma GCC unroll 8
    for (size_t j = i - num + 1; j < num; j++) acc.muladd(m[j], n[i - j]);
    t[i - num] = acc.shift();
  }
  t[num - 1] = acc.shift();
  reduce_once<Ops>(r, t, acc.c0, n, num);
}

// The common RSA and DH sizes (512 to 4096 bits) get their own instantiation with a constant width, which the
// compiler unrolls; other widths share the general one.
template <class Ops, bool kSquare, size_t N>
__attribute__((noinline)) void mont_scan_fixed(uint64_t *r, const uint64_t *a, const uint64_t *b,
                                               const uint64_t *n, uint64_t n0, uint64_t *t) {
  mont_scan<Ops, kSquare>(r, a, b, n, n0, N, t);
}

template <class Ops, bool kSquare>
__attribute__((noinline)) void mont_scan_any(uint64_t *r, const uint64_t *a, const uint64_t *b,
                                             const uint64_t *n, uint64_t n0, size_t num, uint64_t *t) {
  mont_scan<Ops, kSquare>(r, a, b, n, n0, num, t);
}

template <class Ops, bool kSquare>
inline void mont_dispatch(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0,
                          size_t num, uint64_t *t) {
  switch (num) {
    case 8:
      return mont_scan_fixed<Ops, kSquare, 8>(r, a, b, n, n0, t);
    case 16:
      return mont_scan_fixed<Ops, kSquare, 16>(r, a, b, n, n0, t);
    case 24:
      return mont_scan_fixed<Ops, kSquare, 24>(r, a, b, n, n0, t);
    case 32:
      return mont_scan_fixed<Ops, kSquare, 32>(r, a, b, n, n0, t);
    case 48:
      return mont_scan_fixed<Ops, kSquare, 48>(r, a, b, n, n0, t);
    case 64:
      return mont_scan_fixed<Ops, kSquare, 64>(r, a, b, n, n0, t);
    default:
      return mont_scan_any<Ops, kSquare>(r, a, b, n, n0, num, t);
  }
}

// r = a * b * R^-1 mod n. t has 2*num + 1 words of scratch.
template <class Ops>
inline void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0,
                     size_t num, uint64_t *t) {
  mont_dispatch<Ops, false>(r, a, b, n, n0, num, t);
}

template <class Ops>
inline void mont_sqr(uint64_t *r, const uint64_t *a, const uint64_t *n, uint64_t n0, size_t num,
                     uint64_t *t) {
  mont_dispatch<Ops, true>(r, a, a, n, n0, num, t);
}

}  // namespace mont_kernels
}  // namespace
