// The P-256 kernels of the dedicated P-256 method, written once over the word operations `Ops` and
// instantiated twice (portable, and MULX/ADX in a unit compiled for those instructions). Field values
// are four words in the Montgomery domain (R = 2^256) below p; order values likewise modulo n.
//
// Everything runs in time independent of the values except the equal-input branch of point_add,
// which only public computations reach. Everything has internal linkage so that the two
// instantiations never merge. Include only after every other header of the including file.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <x86intrin.h>

namespace {
namespace p256k {

inline uint64_t barrier(uint64_t v) {
  __asm__("" : "+r"(v));
  return v;
}
inline uint64_t mask_nonzero(uint64_t v) { return barrier(0 - ((v | (0 - v)) >> 63)); }

constexpr uint64_t kP[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};
constexpr uint64_t kN[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
constexpr uint64_t kOrdN0 = 0xccd1c8aaee00bc4f;
// R mod p: the Montgomery form of one.
constexpr uint64_t kOne[4] = {0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};

inline uint8_t sbb(uint8_t b, uint64_t x, uint64_t y, uint64_t *out) {
  unsigned long long d;
  b = _subborrow_u64(b, x, y, &d);
  *out = d;
  return b;
}

template <class Ops>
struct K {
  // ---- field modulo p ---------------------------------------------------------------------------

  // z = t - p if the 257-bit value (hi, t) is p or more, else t. (hi, t) < 2p.
  static inline void reduce_once(uint64_t z[4], const uint64_t t[4], uint64_t hi) {
    uint64_t d[4];
    uint8_t b = sbb(0, t[0], kP[0], &d[0]);
    b = sbb(b, t[1], kP[1], &d[1]);
    b = sbb(b, t[2], kP[2], &d[2]);
    b = sbb(b, t[3], kP[3], &d[3]);
    uint64_t top;
    sbb(b, hi, 0, &top);
    // top is all ones exactly when the subtraction went below zero: keep t.
    const uint64_t keep = barrier(top);
    for (int i = 0; i < 4; i++) z[i] = (t[i] & keep) | (d[i] & ~keep);
  }

  // lo of a * b, hi in *hi.
  static inline uint64_t mulw(uint64_t a, uint64_t b, uint64_t *hi) {
    uint64_t lo = 0, h = 0;
    Ops::mac(lo, h, a, b);
    *hi = h;
    return lo;
  }

  // z = a * b / R mod p. Operand scanning: each row adds a[i] * b with two carry chains (low and
  // high halves of the products), then one reduction step with m = t0: m * p = m * 2^96 - m +
  // m * p3 * 2^192, so word 0 vanishes and only one product is needed.
  static inline __attribute__((always_inline)) void mul_mont(uint64_t z[4], const uint64_t a[4],
                                                             const uint64_t b[4]) {
    uint64_t t0, t1, t2, t3, t4, t5, h0, h1, h2, h3, l0, l1, l2, l3;
    uint8_t c;
    t0 = mulw(a[0], b[0], &h0);
    l1 = mulw(a[0], b[1], &h1);
    l2 = mulw(a[0], b[2], &h2);
    l3 = mulw(a[0], b[3], &h3);
    c = Ops::adc(0, h0, l1, &t1);
    c = Ops::adc(c, h1, l2, &t2);
    c = Ops::adc(c, h2, l3, &t3);
    Ops::adc(c, h3, 0, &t4);
    t5 = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      const uint64_t m = t0;
      l3 = mulw(m, kP[3], &h3);
      c = Ops::adc(0, t1, m << 32, &t1);
      c = Ops::adc(c, t2, m >> 32, &t2);
      c = Ops::adc(c, t3, l3, &t3);
      c = Ops::adc(c, t4, h3, &t4);
      Ops::adc(c, t5, 0, &t5);
      t0 = t1;
      t1 = t2;
      t2 = t3;
      t3 = t4;
      t4 = t5;
      if (i == 3) break;
      l0 = mulw(a[i + 1], b[0], &h0);
      l1 = mulw(a[i + 1], b[1], &h1);
      l2 = mulw(a[i + 1], b[2], &h2);
      l3 = mulw(a[i + 1], b[3], &h3);
      c = Ops::adc(0, t0, l0, &t0);
      c = Ops::adc(c, t1, l1, &t1);
      c = Ops::adc(c, t2, l2, &t2);
      c = Ops::adc(c, t3, l3, &t3);
      c = Ops::adc(c, t4, 0, &t4);
      t5 = c;
      c = Ops::adc(0, t1, h0, &t1);
      c = Ops::adc(c, t2, h1, &t2);
      c = Ops::adc(c, t3, h2, &t3);
      c = Ops::adc(c, t4, h3, &t4);
      t5 += c;
    }
    const uint64_t t[4] = {t0, t1, t2, t3};
    reduce_once(z, t, t4);
  }

  // z = a^2 / R mod p: cross products once, doubled, plus the squares; four reduction steps on the
  // low half (each stays below 2^256), then the high half added.
  static inline __attribute__((always_inline)) void sqr_mont(uint64_t z[4], const uint64_t a[4]) {
    uint64_t x1, x2, x3, x4, x5, x6, x7, h, l, h2, l2, h3, l3;
    uint8_t c;
    x1 = mulw(a[0], a[1], &h);
    l2 = mulw(a[0], a[2], &h2);
    l3 = mulw(a[0], a[3], &h3);
    c = Ops::adc(0, h, l2, &x2);
    c = Ops::adc(c, h2, l3, &x3);
    Ops::adc(c, h3, 0, &x4);
    l = mulw(a[1], a[2], &h);
    l2 = mulw(a[1], a[3], &h2);
    c = Ops::adc(0, x3, l, &x3);
    c = Ops::adc(c, x4, h, &x4);
    Ops::adc(c, h2, 0, &x5);
    c = Ops::adc(0, x4, l2, &x4);
    Ops::adc(c, x5, 0, &x5);
    l = mulw(a[2], a[3], &h);
    c = Ops::adc(0, x5, l, &x5);
    Ops::adc(c, h, 0, &x6);
    x7 = x6 >> 63;
    x6 = (x6 << 1) | (x5 >> 63);
    x5 = (x5 << 1) | (x4 >> 63);
    x4 = (x4 << 1) | (x3 >> 63);
    x3 = (x3 << 1) | (x2 >> 63);
    x2 = (x2 << 1) | (x1 >> 63);
    x1 <<= 1;
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, d1, d2, d3, d4, d5, d6, d7;
    t0 = mulw(a[0], a[0], &d1);
    d2 = mulw(a[1], a[1], &d3);
    d4 = mulw(a[2], a[2], &d5);
    d6 = mulw(a[3], a[3], &d7);
    c = Ops::adc(0, x1, d1, &t1);
    c = Ops::adc(c, x2, d2, &t2);
    c = Ops::adc(c, x3, d3, &t3);
    c = Ops::adc(c, x4, d4, &t4);
    c = Ops::adc(c, x5, d5, &t5);
    c = Ops::adc(c, x6, d6, &t6);
    Ops::adc(c, x7, d7, &t7);
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      const uint64_t m = t0;
      uint64_t hi;
      l = mulw(m, kP[3], &hi);
      c = Ops::adc(0, t1, m << 32, &t0);
      c = Ops::adc(c, t2, m >> 32, &t1);
      c = Ops::adc(c, t3, l, &t2);
      Ops::adc(c, hi, 0, &t3);
    }
    c = Ops::adc(0, t0, t4, &t0);
    c = Ops::adc(c, t1, t5, &t1);
    c = Ops::adc(c, t2, t6, &t2);
    c = Ops::adc(c, t3, t7, &t3);
    const uint64_t t[4] = {t0, t1, t2, t3};
    reduce_once(z, t, c);
  }

  static inline void add(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t s[4];
    uint8_t c = Ops::adc(0, a[0], b[0], &s[0]);
    c = Ops::adc(c, a[1], b[1], &s[1]);
    c = Ops::adc(c, a[2], b[2], &s[2]);
    c = Ops::adc(c, a[3], b[3], &s[3]);
    reduce_once(z, s, c);
  }
  static inline void sub(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t d[4];
    uint8_t br = sbb(0, a[0], b[0], &d[0]);
    br = sbb(br, a[1], b[1], &d[1]);
    br = sbb(br, a[2], b[2], &d[2]);
    br = sbb(br, a[3], b[3], &d[3]);
    const uint64_t m = barrier(0 - static_cast<uint64_t>(br));
    uint8_t c = Ops::adc(0, d[0], kP[0] & m, &z[0]);
    c = Ops::adc(c, d[1], kP[1] & m, &z[1]);
    c = Ops::adc(c, d[2], 0, &z[2]);
    Ops::adc(c, d[3], kP[3] & m, &z[3]);
  }
  static inline void mul_by_2(uint64_t z[4], const uint64_t a[4]) { add(z, a, a); }
  // z = a / 2 mod p: add p first when a is odd, then shift the 257-bit sum.
  static inline void div_by_2(uint64_t z[4], const uint64_t a[4]) {
    const uint64_t m = barrier(0 - (a[0] & 1));
    uint64_t s[4];
    uint8_t c = Ops::adc(0, a[0], kP[0] & m, &s[0]);
    c = Ops::adc(c, a[1], kP[1] & m, &s[1]);
    c = Ops::adc(c, a[2], 0, &s[2]);
    c = Ops::adc(c, a[3], kP[3] & m, &s[3]);
    z[0] = (s[0] >> 1) | (s[1] << 63);
    z[1] = (s[1] >> 1) | (s[2] << 63);
    z[2] = (s[2] >> 1) | (s[3] << 63);
    z[3] = (s[3] >> 1) | (static_cast<uint64_t>(c) << 63);
  }
  // z = -a mod p (0 stays 0).
  static inline void neg(uint64_t z[4], const uint64_t a[4]) {
    const uint64_t zero[4] = {};
    sub(z, zero, a);
  }

  // ---- order modulo n ---------------------------------------------------------------------------

  static inline void ord_mul_mont(uint64_t z[4], const uint64_t a[4], const uint64_t b[4]) {
    uint64_t t[6] = {};
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      uint64_t carry = 0;
#pragma GCC unroll 4
      for (int j = 0; j < 4; j++) Ops::mac(t[j], carry, a[j], b[i]);
      uint8_t c = Ops::adc(0, t[4], carry, &t[4]);
      t[5] = c;
      const uint64_t m = t[0] * kOrdN0;
      carry = 0;
#pragma GCC unroll 4
      for (int j = 0; j < 4; j++) Ops::mac(t[j], carry, m, kN[j]);
      c = Ops::adc(0, t[4], carry, &t[4]);
      t[5] += c;
      t[0] = t[1];
      t[1] = t[2];
      t[2] = t[3];
      t[3] = t[4];
      t[4] = t[5];
      t[5] = 0;
    }
    uint64_t d[4];
    uint8_t b2 = sbb(0, t[0], kN[0], &d[0]);
    b2 = sbb(b2, t[1], kN[1], &d[1]);
    b2 = sbb(b2, t[2], kN[2], &d[2]);
    b2 = sbb(b2, t[3], kN[3], &d[3]);
    uint64_t top;
    sbb(b2, t[4], 0, &top);
    const uint64_t keep = barrier(top);
    for (int i = 0; i < 4; i++) z[i] = (t[i] & keep) | (d[i] & ~keep);
  }
  static inline void ord_sqr_mont(uint64_t z[4], const uint64_t a[4], uint64_t rep) {
    uint64_t v[4];
    memcpy(v, a, sizeof(v));
    for (uint64_t i = 0; i < rep; i++) ord_mul_mont(v, v, v);
    memcpy(z, v, sizeof(v));
  }

  // ---- points (X, Y, Z as 12 words; affine X, Y as 8) ---------------------------------------------

  static inline uint64_t is_zero_mask(const uint64_t a[4]) {
    return ~mask_nonzero(a[0] | a[1] | a[2] | a[3]);
  }

  static inline void select4(uint64_t z[4], uint64_t mask, const uint64_t a[4], const uint64_t b[4]) {
    mask = barrier(mask);
    for (int i = 0; i < 4; i++) z[i] = (a[i] & mask) | (b[i] & ~mask);
  }

  // r = 2a for a = -3; a point with Z = 0 keeps Z = 0. r may alias a.
  static inline void point_double(uint64_t r[12], const uint64_t a[12]) {
    const uint64_t *X = a, *Y = a + 4, *Z = a + 8;
    uint64_t S[4], M[4], Zsqr[4], T[4], Yh[4], X3[4], Y3[4], Z3[4];
    mul_by_2(S, Y);
    sqr_mont(Zsqr, Z);
    sqr_mont(S, S);
    mul_mont(Z3, Z, Y);
    mul_by_2(Z3, Z3);
    add(M, X, Zsqr);
    sub(Zsqr, X, Zsqr);
    sqr_mont(T, S);
    div_by_2(Yh, T);
    mul_mont(M, M, Zsqr);
    uint64_t M2[4];
    mul_by_2(M2, M);
    add(M, M2, M);
    mul_mont(S, S, X);
    mul_by_2(T, S);
    sqr_mont(X3, M);
    sub(X3, X3, T);
    sub(S, S, X3);
    mul_mont(S, S, M);
    sub(Y3, S, Yh);
    memcpy(r, X3, 32);
    memcpy(r + 4, Y3, 32);
    memcpy(r + 8, Z3, 32);
  }

  // r = a + b in every case; equal inputs take the doubling (a branch on public data only).
  static inline void point_add(uint64_t r[12], const uint64_t a[12], const uint64_t b[12]) {
    const uint64_t *X1 = a, *Y1 = a + 4, *Z1 = a + 8, *X2 = b, *Y2 = b + 4, *Z2 = b + 8;
    const uint64_t inf1 = is_zero_mask(Z1), inf2 = is_zero_mask(Z2);
    uint64_t Z1sqr[4], Z2sqr[4], S1[4], S2[4], U1[4], U2[4], H[4], R[4];
    sqr_mont(Z2sqr, Z2);
    sqr_mont(Z1sqr, Z1);
    mul_mont(S1, Z2sqr, Z2);
    mul_mont(S2, Z1sqr, Z1);
    mul_mont(S1, S1, Y1);
    mul_mont(S2, S2, Y2);
    sub(R, S2, S1);
    mul_mont(U1, X1, Z2sqr);
    mul_mont(U2, X2, Z1sqr);
    sub(H, U2, U1);
    if ((is_zero_mask(H) & ~inf1 & ~inf2) != 0) {
      if (is_zero_mask(R) != 0) {
        point_double(r, a);
      } else {
        memset(r, 0, 96);
      }
      return;
    }
    uint64_t Rsqr[4], Hsqr[4], Hcub[4], out[12], t[4];
    sqr_mont(Rsqr, R);
    mul_mont(out + 8, H, Z1);
    sqr_mont(Hsqr, H);
    mul_mont(out + 8, out + 8, Z2);
    mul_mont(Hcub, Hsqr, H);
    mul_mont(U2, U1, Hsqr);
    mul_by_2(t, U2);
    sub(out, Rsqr, t);
    sub(out, out, Hcub);
    sub(t, U2, out);
    mul_mont(S2, S1, Hcub);
    mul_mont(t, R, t);
    sub(out + 4, t, S2);
    for (int c = 0; c < 3; c++) {
      select4(out + 4 * c, inf1, b + 4 * c, out + 4 * c);
      select4(out + 4 * c, inf2 & ~inf1, a + 4 * c, out + 4 * c);
    }
    memcpy(r, out, sizeof(out));
  }

  // r = a + b for an affine b (all zero: infinity). Branch-free; a = b finite gives the all-zero
  // point, so callers never add a point to itself this way. r may alias a.
  static inline void point_add_affine(uint64_t r[12], const uint64_t a[12], const uint64_t b[8]) {
    const uint64_t *X1 = a, *Y1 = a + 4, *Z1 = a + 8, *X2 = b, *Y2 = b + 4;
    const uint64_t inf1 = is_zero_mask(Z1);
    const uint64_t inf2 = ~mask_nonzero(X2[0] | X2[1] | X2[2] | X2[3] | Y2[0] | Y2[1] | Y2[2] | Y2[3]);
    uint64_t Z1sqr[4], U2[4], S2[4], H[4], R[4], Hsqr[4], Hcub[4], Rsqr[4], U1H2[4], t[4], out[12];
    sqr_mont(Z1sqr, Z1);
    mul_mont(S2, Z1sqr, Z1);
    mul_mont(U2, X2, Z1sqr);
    mul_mont(S2, S2, Y2);
    sub(H, U2, X1);
    sub(R, S2, Y1);
    mul_mont(out + 8, H, Z1);
    sqr_mont(Hsqr, H);
    sqr_mont(Rsqr, R);
    mul_mont(Hcub, Hsqr, H);
    mul_mont(U1H2, X1, Hsqr);
    mul_by_2(t, U1H2);
    sub(out, Rsqr, t);
    sub(out, out, Hcub);
    sub(t, U1H2, out);
    mul_mont(S2, Y1, Hcub);
    mul_mont(t, t, R);
    sub(out + 4, t, S2);
    select4(out, inf1, X2, out);
    select4(out + 4, inf1, Y2, out + 4);
    select4(out + 8, inf1, kOne, out + 8);
    for (int c = 0; c < 3; c++) select4(out + 4 * c, inf2, a + 4 * c, out + 4 * c);
    memcpy(r, out, sizeof(out));
  }
};

}  // namespace p256k
}  // namespace
