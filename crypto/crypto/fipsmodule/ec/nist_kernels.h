// One template for the NIST-curve field and point routines, instantiated twice: with the portable
// word operations (128-bit products, one carry chain) and, in a translation unit compiled for BMI2
// and ADX, with MULX and the ADX carry instructions. Everything here has internal linkage so that the
// two instantiations are never merged by the linker.
//
// Every routine runs the same instruction sequence for all values: selections are masks, loops have
// fixed counts, and the only data a branch or an address depends on is public (word counts, window
// positions, exponent bits of the fixed primes).
//
// Include only after every other header of the including file (the MULX unit switches the target).
#pragma once

#include <klt_lc/mem.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <x86intrin.h>

#include <type_traits>

namespace {
namespace nist {

inline uint64_t barrier(uint64_t v) {
  __asm__("" : "+r"(v));
  return v;
}
// All ones when v != 0, else zero.
inline uint64_t mask_nonzero(uint64_t v) { return barrier(0 - ((v | (0 - v)) >> 63)); }
inline uint64_t mask_eq(uint64_t a, uint64_t b) { return ~mask_nonzero(a ^ b); }

// ---- curve constants ----------------------------------------------------------------------------

struct P256 {
  static constexpr size_t N = 4;
  static constexpr bool kMont = true;
  static constexpr uint64_t kN0 = 1;  // -p^-1 mod 2^64
  static constexpr uint64_t p[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};
  static constexpr uint64_t n[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff,
                                    0xffffffff00000000};
};
struct P384 {
  static constexpr size_t N = 6;
  static constexpr bool kMont = true;
  static constexpr uint64_t kN0 = 0x100000001;
  static constexpr uint64_t p[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                                    0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
  static constexpr uint64_t n[6] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
                                    0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
};
// The P-384 group order as a Montgomery modulus (R = 2^384), for the Fermat inversion of scalars.
struct P384Order {
  static constexpr size_t N = 6;
  static constexpr bool kMont = true;
  static constexpr uint64_t kN0 = 0x6ed46089e88fdc45;
  static constexpr uint64_t p[6] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
                                    0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
};
struct P521 {
  static constexpr size_t N = 9;
  static constexpr bool kMont = false;
  static constexpr uint64_t kN0 = 0;
  static constexpr uint64_t p[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
  static constexpr uint64_t n[9] = {0xbb6fb71e91386409, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0,
                                    0x51868783bf2f966b, 0xfffffffffffffffa, 0xffffffffffffffff,
                                    0xffffffffffffffff, 0xffffffffffffffff, 0x1ff};
};

// ---- word-array helpers (any Ops) ---------------------------------------------------------------

template <class Ops, size_t N>
inline uint8_t add_n(uint64_t *z, const uint64_t *x, const uint64_t *y, uint8_t c = 0) {
#pragma GCC unroll 9
  for (size_t i = 0; i < N; i++) c = Ops::adc(c, x[i], y[i], &z[i]);
  return c;
}
template <size_t N>
inline uint8_t sub_n(uint64_t *z, const uint64_t *x, const uint64_t *y, uint8_t b = 0) {
#pragma GCC unroll 9
  for (size_t i = 0; i < N; i++) {
    unsigned long long d;
    b = _subborrow_u64(b, x[i], y[i], &d);
    z[i] = d;
  }
  return b;
}
// z = mask ? a : b, word by word.
template <size_t N>
inline void select_n(uint64_t *z, uint64_t mask, const uint64_t *a, const uint64_t *b) {
  mask = barrier(mask);
#pragma GCC unroll 9
  for (size_t i = 0; i < N; i++) z[i] = (a[i] & mask) | (b[i] & ~mask);
}
template <size_t N>
inline uint64_t or_n(const uint64_t *x) {
  uint64_t acc = 0;
  for (size_t i = 0; i < N; i++) acc |= x[i];
  return acc;
}

// ---- field ---------------------------------------------------------------------------------------

// A form whose Ops say kMontMul6Adx takes the six-word assembly products (same results as the
// loop below, which stays the other forms' code): the P-384 field's own, the general one for the
// P-384 order.
template <class Ops>
concept has_montmul6_adx = Ops::kMontMul6Adx;

template <class Ops, class C>
struct Field {
  static constexpr size_t N = C::N;

  // z = x + y mod p for x, y < p.
  static inline void add(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    uint64_t s[N], d[N];
    const uint64_t carry = add_n<Ops, N>(s, x, y);
    const uint64_t borrow = sub_n<N>(d, s, C::p);
    // Keep s when the sum did not carry and the subtraction borrowed (s < p).
    select_n<N>(z, (0 - (borrow & ~carry & 1)), s, d);
  }
  // z = x - y mod p for x, y < p.
  static inline void sub(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    uint64_t d[N], pm[N];
    const uint64_t borrow = sub_n<N>(d, x, y);
    const uint64_t m = barrier(0 - borrow);
    for (size_t i = 0; i < N; i++) pm[i] = C::p[i] & m;
    add_n<Ops, N>(z, d, pm);
  }
  // z = -x mod p for x <= p (0 and p give 0).
  static inline void neg(uint64_t *z, const uint64_t *x) {
    uint64_t d[N], pm[N];
    const uint64_t m = mask_nonzero(or_n<N>(x));
    for (size_t i = 0; i < N; i++) pm[i] = C::p[i] & m;
    sub_n<N>(d, pm, x);
    // x = p gives 0 as well.
    uint64_t diff = 0;
    for (size_t i = 0; i < N; i++) diff |= x[i] ^ C::p[i];
    const uint64_t is_p = ~mask_nonzero(diff);
    for (size_t i = 0; i < N; i++) z[i] = d[i] & ~is_p;
  }
  // z = t - p when t (N words plus the top word hi) is p or more, else t; t < 2p.
  static inline void reduce_once(uint64_t *z, const uint64_t *t, uint64_t hi) {
    uint64_t d[N];
    const uint64_t borrow = sub_n<N>(d, t, C::p);
    uint64_t top;
    _subborrow_u64(static_cast<uint8_t>(borrow), hi, 0, reinterpret_cast<unsigned long long *>(&top));
    // top is all ones exactly when t < p.
    select_n<N>(z, 0 - (top >> 63), t, d);
  }
  // Montgomery product, word-serial with one reduction step per row (P-256, P-384). The result is
  // reduced whenever x*y < R*p and below R always.
  static inline void montmul(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    if constexpr (std::is_same_v<C, P384> && has_montmul6_adx<Ops>) {
      ec_p384_montmul_adx(z, x, y);
      return;
    } else if constexpr (N == 6 && has_montmul6_adx<Ops>) {
      ec_montmul6_adx(z, x, y, C::p, C::kN0);
      return;
    }
    uint64_t a[N + 2] = {};
#pragma GCC unroll 6
    for (size_t i = 0; i < N; i++) {
      uint64_t carry = 0;
#pragma GCC unroll 6
      for (size_t j = 0; j < N; j++) Ops::mac(a[j], carry, x[j], y[i]);
      uint8_t c = Ops::adc(0, a[N], carry, &a[N]);
      a[N + 1] = c;
      const uint64_t w = a[0] * C::kN0;
      carry = 0;
#pragma GCC unroll 6
      for (size_t j = 0; j < N; j++) Ops::mac(a[j], carry, w, C::p[j]);
      c = Ops::adc(0, a[N], carry, &a[N]);
      a[N + 1] += c;
      // a[0] is now zero: shift down one word.
      for (size_t j = 0; j < N + 1; j++) a[j] = a[j + 1];
      a[N + 1] = 0;
    }
    reduce_once(z, a, a[N]);
  }
  // Montgomery square. The row-by-row product is faster here than a separate square with its
  // doubling pass and N reductions; the result is the same reduced value.
  static inline void montsqr(uint64_t *z, const uint64_t *x) { montmul(z, x, x); }
  // t[0 .. 2N) = x^2 (t zeroed by the caller).
  static inline void square_full(uint64_t *t, const uint64_t *x) {
#pragma GCC unroll 9
    for (size_t i = 0; i + 1 < N; i++) {
      uint64_t carry = 0;
#pragma GCC unroll 9
      for (size_t j = i + 1; j < N; j++) Ops::mac(t[i + j], carry, x[i], x[j]);
      t[i + N] = carry;
    }
    for (size_t i = 2 * N - 1; i > 0; i--) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
    t[0] <<= 1;
    uint8_t c = 0;
#pragma GCC unroll 9
    for (size_t i = 0; i < N; i++) {
      uint64_t lo = 0, hi = 0;
      Ops::mac(lo, hi, x[i], x[i]);
      c = Ops::adc(c, t[2 * i], lo, &t[2 * i]);
      c = Ops::adc(c, t[2 * i + 1], hi, &t[2 * i + 1]);
    }
  }

  // Plain product modulo 2^521 - 1 (P-521): full product, then fold 2^521 = 1. x, y <= p.
  static inline void mul521(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    uint64_t t[2 * N] = {};
#pragma GCC unroll 9
    for (size_t i = 0; i < N; i++) {
      uint64_t carry = 0;
#pragma GCC unroll 9
      for (size_t j = 0; j < N; j++) Ops::mac(t[i + j], carry, x[j], y[i]);
      t[i + N] = carry;
    }
    fold521(z, t);
  }
  // z = t mod p for an 18-word t below 2^1042.
  static inline void fold521(uint64_t *z, const uint64_t *t) {
    uint64_t lo[N], hi[N];
    for (size_t i = 0; i < N; i++) lo[i] = t[i];
    lo[N - 1] &= 0x1ff;
    // hi = t >> 521.
    for (size_t i = 0; i < N; i++) hi[i] = (t[i + 8] >> 9) | (i + 9 < 2 * N ? t[i + 9] << 55 : 0);
    uint64_t s[N];
    add_n<Ops, N>(s, lo, hi);
    // s < 2^522: fold once more, then s < p + 2 and one conditional subtraction reduces.
    const uint64_t top = s[N - 1] >> 9;
    s[N - 1] &= 0x1ff;
    uint64_t one[N] = {top};
    add_n<Ops, N>(s, s, one);
    reduce_once(z, s, 0);
  }

  // Multiplication in the field's own form.
  static inline void mul(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    if constexpr (C::kMont) {
      montmul(z, x, y);
    } else {
      mul521(z, x, y);
    }
  }
  static inline void sqr(uint64_t *z, const uint64_t *x) {
    if constexpr (C::kMont) {
      montsqr(z, x);
    } else {
      uint64_t t[2 * N + 1] = {};
      square_full(t, x);
      fold521(z, t);
    }
  }

  // z = (k1*a + k2*(p - b)) mod p = (k1*a - k2*b) mod p, for a < 2^(64N) (a < 2^522 for P-521),
  // b <= p and small k1, k2: one wide value, one quotient estimate, at most one correction. The
  // factors are constants of the doubling, so the products by them become shifts and additions,
  // and every loop is unrolled: this runs three times a doubling.
  template <uint64_t K1, uint64_t K2>
  static inline void scaled_diff(uint64_t *z, const uint64_t *a, const uint64_t *b) {
    uint64_t pb[N], w[N + 1], v[N + 1];
    sub_n<N>(pb, C::p, b);
    uint64_t c1 = 0, c2 = 0;
#pragma GCC unroll 9
    for (size_t i = 0; i < N; i++) {
      w[i] = 0;
      Ops::mac(w[i], c1, a[i], K1);
    }
    w[N] = c1;
#pragma GCC unroll 9
    for (size_t i = 0; i < N; i++) {
      v[i] = 0;
      Ops::mac(v[i], c2, pb[i], K2);
    }
    v[N] = c2;
    add_n<Ops, N + 1>(w, w, v);
    if constexpr (C::kMont) {
      // q = top word + 1 overestimates w / p by at most one; w - q*p lies in [-p, p).
      const uint64_t q = w[N] + 1;
      uint64_t qp[N + 1], carry = 0;
#pragma GCC unroll 9
      for (size_t i = 0; i < N; i++) {
        qp[i] = 0;
        Ops::mac(qp[i], carry, C::p[i], q);
      }
      qp[N] = carry;
      uint64_t r[N + 1];
      sub_n<N + 1>(r, w, qp);
      const uint64_t neg = barrier(0 - (r[N] >> 63));
      uint64_t pm[N];
#pragma GCC unroll 9
      for (size_t i = 0; i < N; i++) pm[i] = C::p[i] & neg;
      add_n<Ops, N>(z, r, pm);
    } else {
      // 2^521 = 1: fold the bits above 521 once (w < 2^527), then reduce once.
      uint64_t s[N + 1] = {};
#pragma GCC unroll 9
      for (size_t i = 0; i < N; i++) s[i] = w[i];
      s[N - 1] &= 0x1ff;
      const uint64_t h = (w[N - 1] >> 9) | (w[N] << 55);
      uint64_t hv[N] = {h};
      add_n<Ops, N>(s, s, hv);
      reduce_once(z, s, 0);
    }
  }

  static inline bool is_zero_ct(const uint64_t *x) { return or_n<N>(x) == 0; }
};

// ---- points --------------------------------------------------------------------------------------

template <class Ops, class C>
struct Curve {
  using F = Field<Ops, C>;
  static constexpr size_t N = C::N;
  static constexpr size_t kPoint = 3 * N;

  // 2*P for a = -3: M = 3(X^2 - Z^4), S = 4XY^2, X3 = M^2 - 2S, Y3 = M(S - X3) - 8Y^4, Z3 = 2YZ.
  // Reads all of the input before it writes the output.
  static inline void dbl(uint64_t *out, const uint64_t *in) {
    const uint64_t *x1 = in, *y1 = in + N, *z1 = in + 2 * N;
    uint64_t zz[N], yy[N], dif[N], sum[N], m[N], yz[N], s[N], mm[N], w[N], t[N], u[N], y4[N], mt[N];
    F::sqr(zz, z1);
    F::sqr(yy, y1);
    F::sub(dif, x1, zz);
    F::add(sum, x1, zz);
    F::mul(m, sum, dif);
    F::add(yz, y1, z1);
    F::mul(s, x1, yy);
    F::sqr(mm, m);
    F::sqr(w, yz);
    F::template scaled_diff<12, 9>(t, s, mm);
    F::sub(u, w, zz);
    F::sqr(y4, yy);
    F::mul(mt, t, m);
    F::sub(out + 2 * N, u, yy);
    F::template scaled_diff<4, 1>(out, s, t);
    F::template scaled_diff<3, 8>(out + N, mt, y4);
  }

  // P1 + P2 without doubling: equal finite inputs give the all-zero triple; an input at infinity
  // (Z = 0) returns the other input's words unchanged. Reads both inputs before writing.
  static inline void add(uint64_t *out, const uint64_t *a, const uint64_t *b) {
    const uint64_t *x1 = a, *y1 = a + N, *z1 = a + 2 * N;
    const uint64_t *x2 = b, *y2 = b + N, *z2 = b + 2 * N;
    uint64_t z1z1[N], z2z2[N], s1[N], s2[N], u1[N], u2[N], h[N], r[N], hh[N], rr[N], u1hh[N], u2hh[N], hhh[N],
        hz1[N], t[N], res[3 * N];
    F::sqr(z1z1, z1);
    F::sqr(z2z2, z2);
    F::mul(s1, z2, y1);
    F::mul(s2, z1, y2);
    F::mul(u2, z1z1, x2);
    F::mul(u1, z2z2, x1);
    F::mul(s2, z1z1, s2);
    F::mul(s1, z2z2, s1);
    F::sub(h, u2, u1);
    F::sub(r, s2, s1);
    F::sqr(hh, h);
    F::sqr(rr, r);
    F::mul(u1hh, hh, u1);
    F::mul(u2hh, hh, u2);
    F::sub(res, rr, u1hh);
    F::sub(hhh, u2hh, u1hh);
    F::mul(hz1, h, z1);
    F::sub(res, res, u2hh);
    F::sub(t, u1hh, res);
    F::mul(hhh, hhh, s1);
    F::mul(res + 2 * N, hz1, z2);
    F::mul(t, r, t);
    F::sub(res + N, t, hhh);
    const uint64_t inf1 = ~mask_nonzero(or_n<N>(z1)), inf2 = ~mask_nonzero(or_n<N>(z2));
    uint64_t tmp[3 * N];
    // Z1 = 0 and Z2 != 0: the second point; Z2 = 0 and Z1 != 0: the first; both zero: the formula.
    select_n<3 * N>(tmp, inf1 & ~inf2, b, res);
    select_n<3 * N>(out, inf2 & ~inf1, a, tmp);
  }

  // Y := p - Y when mask is set and Y != 0.
  static inline void cond_neg_y(uint64_t *pt, uint64_t mask) {
    uint64_t ny[N];
    F::neg(ny, pt + N);
    select_n<N>(pt + N, mask, ny, pt + N);
  }

  // z = every entry read; entry idx (1-based) kept; 0 gives the all-zero triple.
  template <size_t kEntries>
  static inline void select(uint64_t *z, const uint64_t (*table)[3 * N], uint64_t idx) {
    for (size_t i = 0; i < 3 * N; i++) z[i] = 0;
    for (size_t j = 0; j < kEntries; j++) {
      const uint64_t m = mask_eq(idx, j + 1);
      for (size_t i = 0; i < 3 * N; i++) z[i] |= table[j][i] & m;
    }
  }

  // k = s mod n for an N-word s below 2n.
  static inline void reduce_scalar_once(uint64_t *k, const uint64_t *s) {
    uint64_t d[N];
    const uint64_t borrow = sub_n<N>(d, s, C::n);
    select_n<N>(k, 0 - borrow, s, d);
  }

  // Bits [pos, pos + width) of an N-word value; pos is public.
  static inline uint64_t bits(const uint64_t *v, size_t pos, size_t width) {
    const size_t w = pos / 64, sh = pos % 64;
    uint64_t r = v[w] >> sh;
    if (sh + width > 64 && w + 1 < N) r |= v[w + 1] << (64 - sh);
    return r & ((uint64_t{1} << width) - 1);
  }

  // Fixed-window signed-digit multiplication: window kW, table 1P .. 2^(kW-1)P, the scalar
  // recoded as k + B with B = 2^(kW-1) in every window below kTopBit. The top part t is an unsigned
  // digit that starts the accumulator.
  template <size_t kW, size_t kTopBit>
  static inline void scalarmul_core(uint64_t *res, const uint64_t *k, const uint64_t *pt) {
    constexpr size_t kEntries = size_t{1} << (kW - 1);
    constexpr size_t kWindows = kTopBit / kW;
    uint64_t table[kEntries][3 * N];
    memcpy(table[0], pt, sizeof(table[0]));
    for (size_t j = 2; j <= kEntries; j++) {
      if (j % 2 == 0) {
        dbl(table[j - 1], table[j / 2 - 1]);
      } else {
        add(table[j - 1], table[j - 2], table[0]);
      }
    }
    // Table order as built: 2 = 2*1, 3 = 2+1, 4 = 2*2, 5 = 4+1, ... (each entry before its use).
    uint64_t bias[N + 1] = {}, s[N + 1] = {}, kk[N + 1] = {};
    for (size_t i = 0; i < kWindows; i++) {
      const size_t bit = kW * i + kW - 1;
      bias[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    for (size_t i = 0; i < N; i++) kk[i] = k[i];
    add_n<Ops, N + 1>(s, kk, bias);
    // Top digit: s >> kTopBit (small, unsigned).
    const size_t tw = kTopBit / 64, tsh = kTopBit % 64;
    uint64_t top = s[tw] >> tsh;
    if (tsh != 0 && tw + 1 < N + 1) top |= s[tw + 1] << (64 - tsh);
    uint64_t acc[3 * N], e[3 * N];
    select<kEntries>(acc, table, top);
    for (size_t i = kWindows; i-- > 0;) {
      for (size_t d = 0; d < kW; d++) dbl(acc, acc);
      const uint64_t w = bits(s, kW * i, kW);
      const uint64_t neg = barrier(0 - ((w - kEntries) >> 63));  // w < 2^(kW-1)
      const uint64_t dm = w - kEntries;
      const uint64_t mag = (dm ^ neg) - neg;
      select<kEntries>(e, table, mag);
      cond_neg_y(e, neg);
      add(acc, acc, e);
    }
    memcpy(res, acc, sizeof(acc));
  }
};

// ---- inversion -----------------------------------------------------------------------------------

// Fixed exponentiation to p - 2 in the field's own form, four exponent bits a step over a table of
// x^1 .. x^15: the exponent is public, so its digits may decide branches and table positions; the
// base never does.
template <class Ops, class C>
inline void field_inv(uint64_t *z, const uint64_t *x) {
  using F = Field<Ops, C>;
  constexpr size_t N = C::N;
  uint64_t e[N], two[N] = {2};
  sub_n<N>(e, C::p, two);
  uint64_t table[15][N];
  memcpy(table[0], x, sizeof(table[0]));
  F::sqr(table[1], x);
  for (size_t i = 2; i < 15; i++) F::mul(table[i], table[i - 1], x);
  auto digit = [&e](size_t i) { return (e[i / 16] >> (4 * (i % 16))) & 15; };
  size_t top = 16 * N - 1;
  while (digit(top) == 0) top--;
  uint64_t acc[N];
  memcpy(acc, table[digit(top) - 1], sizeof(acc));
  for (size_t i = top; i-- > 0;) {
    for (int s = 0; s < 4; s++) F::sqr(acc, acc);
    if (const uint64_t d = digit(i); d != 0) F::mul(acc, acc, table[d - 1]);
  }
  memcpy(z, acc, sizeof(acc));
  OPENSSL_cleanse(table, sizeof(table));
}

// x^(p - 2) for the P-384 field by a fixed chain: p - 2 is 255 ones, a zero, 32 ones, 64 zeros,
// 30 ones, then 01 (bit 383 down to bit 0). About 385 squares and 14 products, against the
// windows' 96 products.
template <class Ops>
inline void p384_field_inv(uint64_t *z, const uint64_t *x) {
  using F = Field<Ops, P384>;
  constexpr size_t N = 6;
  // a = b^(2^n) * c
  auto sqr_mul = [](uint64_t *a, const uint64_t *b, int n, const uint64_t *c) {
    F::sqr(a, b);
    for (int i = 1; i < n; i++) F::sqr(a, a);
    F::mul(a, a, c);
  };
  uint64_t x2[N], x3[N], x6[N], x12[N], x15[N], x30[N], x32[N], t[N];
  sqr_mul(x2, x, 1, x);  // xk = x^(2^k - 1)
  sqr_mul(x3, x2, 1, x);
  sqr_mul(x6, x3, 3, x3);
  sqr_mul(x12, x6, 6, x6);
  sqr_mul(x15, x12, 3, x3);
  sqr_mul(x30, x15, 15, x15);
  sqr_mul(x32, x30, 2, x2);
  sqr_mul(t, x30, 30, x30);  // x60
  uint64_t u[N];
  sqr_mul(u, t, 60, t);    // x120
  sqr_mul(t, u, 120, u);   // x240
  sqr_mul(u, t, 15, x15);  // x255
  F::sqr(u, u);
  sqr_mul(u, u, 32, x32);
  for (int i = 0; i < 64; i++) F::sqr(u, u);
  sqr_mul(u, u, 30, x30);
  sqr_mul(z, u, 2, x);
  OPENSSL_cleanse(x2, sizeof(x2));
  OPENSSL_cleanse(x3, sizeof(x3));
  OPENSSL_cleanse(x6, sizeof(x6));
  OPENSSL_cleanse(x12, sizeof(x12));
  OPENSSL_cleanse(x15, sizeof(x15));
  OPENSSL_cleanse(x30, sizeof(x30));
  OPENSSL_cleanse(x32, sizeof(x32));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(u, sizeof(u));
}

}  // namespace nist
}  // namespace
