// The routines that exist in two forms, written once. A form's translation unit defines its word
// operations as `Ops` and the name suffix as EC_FORM_SUFFIX (empty for the MULX form, _alt for the
// base-instruction form), then includes this file last.
#pragma once

#include "nist_kernels.h"

#define EC_FORM_CAT2(a, b) a##b
#define EC_FORM_CAT(a, b) EC_FORM_CAT2(a, b)
#define EC_FORM(name) EC_FORM_CAT(name, EC_FORM_SUFFIX)

namespace {
namespace nist {

using F256 = Field<Ops, P256>;
using F384 = Field<Ops, P384>;
using F521 = Field<Ops, P521>;
using C256 = Curve<Ops, P256>;
using C384 = Curve<Ops, P384>;
using C521 = Curve<Ops, P521>;

// 2^768 mod p for P-384, the Montgomery entry constant.
constexpr uint64_t kP384RR[6] = {0xfffffffe00000001, 0x0000000200000000, 0xfffffffe00000000,
                                 0x0000000200000000, 0x0000000000000001, 0};

// Any 576-bit value modulo the P-521 order, one bit at a time (the bit count is fixed).
inline void p521_reduce_scalar(uint64_t k[9], const uint64_t s[9]) {
  uint64_t r[9] = {};
  for (size_t i = 576; i-- > 0;) {
    uint64_t t[9];
    const uint64_t bit = (s[i / 64] >> (i % 64)) & 1;
    uint64_t carry = bit;
    for (size_t j = 0; j < 9; j++) {
      t[j] = (r[j] << 1) | carry;
      carry = r[j] >> 63;
    }
    C521::reduce_scalar_once(r, t);
  }
  memcpy(k, r, sizeof(r));
}

// Any 9 words modulo 2^521 - 1.
inline void p521_reduce_coordinate(uint64_t z[9], const uint64_t x[9]) {
  uint64_t lo[9], hi[9] = {};
  memcpy(lo, x, sizeof(lo));
  lo[8] &= 0x1ff;
  hi[0] = x[8] >> 9;
  uint64_t s[9];
  add_n<Ops, 9>(s, lo, hi);
  F521::reduce_once(z, s, 0);
}

}  // namespace nist
}  // namespace

extern "C" {

void EC_FORM(bignum_montmul_p256)(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  nist::F256::montmul(z, x, y);
}
void EC_FORM(bignum_montsqr_p256)(uint64_t z[4], const uint64_t x[4]) { nist::F256::montsqr(z, x); }

void EC_FORM(bignum_montmul_p384)(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  nist::F384::montmul(z, x, y);
}
void EC_FORM(bignum_montsqr_p384)(uint64_t z[6], const uint64_t x[6]) { nist::F384::montsqr(z, x); }
void EC_FORM(bignum_tomont_p384)(uint64_t z[6], const uint64_t x[6]) {
  // x * (2^768 mod p) < 2^384 * p for every 6-word x, so the product is reduced.
  nist::F384::montmul(z, x, nist::kP384RR);
}
void EC_FORM(bignum_deamont_p384)(uint64_t z[6], const uint64_t x[6]) {
  const uint64_t one[6] = {1};
  // x * 1 < 2^384 * p: reduced even for x of p or more.
  nist::F384::montmul(z, x, one);
}

void EC_FORM(p384_field_inv_mont)(uint64_t z[6], const uint64_t x[6]) { nist::p384_field_inv<Ops>(z, x); }
void EC_FORM(p384_order_inv_mont)(uint64_t z[6], const uint64_t x[6]) {
  nist::field_inv<Ops, nist::P384Order>(z, x);
}
void EC_FORM(p521_field_inv)(uint64_t z[9], const uint64_t x[9]) { nist::field_inv<Ops, nist::P521>(z, x); }

void EC_FORM(p384_montjdouble)(uint64_t p3[18], const uint64_t p1[18]) { nist::C384::dbl(p3, p1); }

void EC_FORM(p384_montjscalarmul)(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  uint64_t k[6];
  nist::C384::reduce_scalar_once(k, scalar);
  nist::C384::scalarmul_core<5, 380>(res, k, point);
}

void EC_FORM(bignum_mul_p521)(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  nist::F521::mul521(z, x, y);
}
void EC_FORM(bignum_sqr_p521)(uint64_t z[9], const uint64_t x[9]) { nist::F521::sqr(z, x); }

void EC_FORM(p521_jdouble)(uint64_t p3[27], const uint64_t p1[27]) { nist::C521::dbl(p3, p1); }

void EC_FORM(p521_jscalarmul)(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  uint64_t k[9], pt[27], nk[9];
  nist::p521_reduce_scalar(k, scalar);
  for (int c = 0; c < 3; c++) nist::p521_reduce_coordinate(pt + 9 * c, point + 9 * c);
  // Fold the sign: (n - k)(-P) = kP keeps k below 2^520.
  nist::sub_n<9>(nk, nist::P521::n, k);
  const uint64_t flip = nist::barrier(0 - ((k[8] >> 8) & 1));
  nist::select_n<9>(k, flip, nk, k);
  nist::C521::cond_neg_y(pt, flip);
  nist::C521::scalarmul_core<5, 520>(res, k, pt);
}

void EC_FORM(p256_montjscalarmul)(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]) {
  uint64_t k[4], nk[4], pt[12];
  memcpy(pt, point, sizeof(pt));
  nist::C256::reduce_scalar_once(k, scalar);
  // Bound k below 2^255: (n - k)(-P) = kP.
  nist::sub_n<4>(nk, nist::P256::n, k);
  const uint64_t flip = nist::barrier(0 - (k[3] >> 63));
  nist::select_n<4>(k, flip, nk, k);
  nist::C256::cond_neg_y(pt, flip);
  nist::C256::scalarmul_core<4, 252>(res, k, pt);
}

}  // extern "C"

// Test seams: the P-256 point routines are private to the scalar multiplication.
extern "C" {
void EC_FORM_CAT(EC_FORM(p256_jacobian_double), _for_testing)(uint64_t out[12], const uint64_t in[12]) {
  nist::C256::dbl(out, in);
}
void EC_FORM_CAT(EC_FORM(p256_jacobian_add), _for_testing)(uint64_t out[12], const uint64_t a[12],
                                                           const uint64_t b[12]) {
  nist::C256::add(out, a, b);
}
}  // extern "C"
