// One template for the Montgomery multiplication and squaring kernels. It is instantiated twice:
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

// r[0..num) += a[0..num) * b; returns the carry word. Two carry chains: one adds the low halves of
// the products, the other the high halves of the previous products (the ADCX/ADOX pattern).
template <class Ops>
inline uint64_t mul_add_row(uint64_t *r, const uint64_t *a, uint64_t b, size_t num) {
  uint8_t c_lo = 0, c_hi = 0;
  uint64_t prev_hi = 0;
  for (size_t i = 0; i < num; i++) {
    uint64_t hi;
    const uint64_t lo = Ops::mul(a[i], b, &hi);
    uint64_t x;
    c_lo = Ops::adc(c_lo, r[i], lo, &x);
    c_hi = Ops::adc2(c_hi, x, prev_hi, &r[i]);
    prev_hi = hi;
  }
  return prev_hi + c_lo + c_hi;
}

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

// Montgomery reduction of the 2*num words of t (destroyed) into r.
template <class Ops>
inline void reduce(uint64_t *r, uint64_t *t, const uint64_t *n, uint64_t n0, size_t num) {
  uint8_t carry = 0;
  for (size_t i = 0; i < num; i++) {
    const uint64_t m = t[i] * n0;
    const uint64_t c = mul_add_row<Ops>(t + i, n, m, num);
    unsigned long long x;
    carry = _addcarry_u64(carry, t[i + num], c, &x);
    t[i + num] = x;
  }
  reduce_once<Ops>(r, t + num, carry, n, num);
}

// r = a * b * R^-1 mod n, word-serial with the reduction interleaved. t has 2*num + 1 words.
template <class Ops>
inline void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t n0,
                     size_t num, uint64_t *t) {
  for (size_t i = 0; i < 2 * num + 1; i++) t[i] = 0;
  for (size_t j = 0; j < num; j++) {
    uint64_t *w = t + j;
    uint64_t c = mul_add_row<Ops>(w, a, b[j], num);
    unsigned long long x;
    uint8_t cc = _addcarry_u64(0, w[num], c, &x);
    w[num] = x;
    w[num + 1] = cc;
    const uint64_t m = w[0] * n0;
    c = mul_add_row<Ops>(w, n, m, num);
    cc = _addcarry_u64(0, w[num], c, &x);
    w[num] = x;
    w[num + 1] += cc;
  }
  reduce_once<Ops>(r, t + num, t[2 * num], n, num);
}

// t[0..2num) = a^2: off-diagonal rows, doubled, plus the squares of the words.
template <class Ops>
inline void square(uint64_t *t, const uint64_t *a, size_t num) {
  for (size_t i = 0; i < 2 * num; i++) t[i] = 0;
  for (size_t i = 0; i + 1 < num; i++) {
    t[num + i] = mul_add_row<Ops>(t + 2 * i + 1, a + i + 1, a[i], num - i - 1);
  }
  uint64_t top = 0;
  for (size_t i = 0; i < 2 * num; i++) {
    const uint64_t v = t[i];
    t[i] = (v << 1) | top;
    top = v >> 63;
  }
  uint8_t c = 0;
  for (size_t i = 0; i < num; i++) {
    uint64_t hi;
    const uint64_t lo = Ops::mul(a[i], a[i], &hi);
    c = Ops::adc(c, t[2 * i], lo, &t[2 * i]);
    c = Ops::adc(c, t[2 * i + 1], hi, &t[2 * i + 1]);
  }
}

template <class Ops>
inline void mont_sqr(uint64_t *r, const uint64_t *a, const uint64_t *n, uint64_t n0, size_t num,
                     uint64_t *t) {
  square<Ops>(t, a, num);
  reduce<Ops>(r, t, n, n0, num);
}

}  // namespace mont_kernels
}  // namespace
