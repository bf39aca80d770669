// The P-256 kernels that exist in two forms, written once. A form's unit defines `Ops` and
// P256_FORM_SUFFIX (x for the MULX/ADX form, q for the base-instruction form), then includes this
// file last.
#pragma once

#include "p256_kernels.h"

#define P256_FORM_CAT2(a, b) a##b
#define P256_FORM_CAT(a, b) P256_FORM_CAT2(a, b)
#define P256_FORM(name) P256_FORM_CAT(name, P256_FORM_SUFFIX)

namespace {
using P256K = p256k::K<Ops>;
}  // namespace

extern "C" {

void P256_FORM(ecp_nistz256_mul_mont)(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  P256K::mul_mont(res, a, b);
}
void P256_FORM(ecp_nistz256_sqr_mont)(uint64_t res[4], const uint64_t a[4]) { P256K::sqr_mont(res, a); }
void P256_FORM(ecp_nistz256_ord_mul_mont)(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  P256K::ord_mul_mont(res, a, b);
}
void P256_FORM(ecp_nistz256_ord_sqr_mont)(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  P256K::ord_sqr_mont(res, a, rep);
}
void P256_FORM(ecp_nistz256_point_double)(uint64_t r[12], const uint64_t a[12]) { P256K::point_double(r, a); }
void P256_FORM(ecp_nistz256_point_add)(uint64_t r[12], const uint64_t a[12], const uint64_t b[12]) {
  P256K::point_add(r, a, b);
}
void P256_FORM(ecp_nistz256_point_add_affine)(uint64_t r[12], const uint64_t a[12], const uint64_t b[8]) {
  P256K::point_add_affine(r, a, b);
}

// z = x^(p - 2) in the Montgomery domain (z * x = R^2 mod p; 0 for 0), a fixed addition chain:
// p - 2 = ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff fffffffd.
void P256_FORM(p256_montinv)(uint64_t z[4], const uint64_t x_in[4]) {
  uint64_t x[4], x2[4], x3[4], x6[4], x12[4], x15[4], x30[4], x32[4], t[4];
  // Inputs up to 2^256 - 1 are accepted: reduce once.
  P256K::reduce_once(x, x_in, 0);
  auto sqr_n = [](uint64_t *r, const uint64_t *a, int n) {
    memcpy(r, a, 32);
    for (int i = 0; i < n; i++) P256K::sqr_mont(r, r);
  };
  P256K::sqr_mont(t, x);
  P256K::mul_mont(x2, t, x);
  P256K::sqr_mont(t, x2);
  P256K::mul_mont(x3, t, x);
  sqr_n(t, x3, 3);
  P256K::mul_mont(x6, t, x3);
  sqr_n(t, x6, 6);
  P256K::mul_mont(x12, t, x6);
  sqr_n(t, x12, 3);
  P256K::mul_mont(x15, t, x3);
  sqr_n(t, x15, 15);
  P256K::mul_mont(x30, t, x15);
  sqr_n(t, x30, 2);
  P256K::mul_mont(x32, t, x2);
  sqr_n(t, x32, 32);
  P256K::mul_mont(t, t, x);
  sqr_n(t, t, 96);
  sqr_n(t, t, 32);
  P256K::mul_mont(t, t, x32);
  sqr_n(t, t, 32);
  P256K::mul_mont(t, t, x32);
  sqr_n(t, t, 30);
  P256K::mul_mont(t, t, x30);
  sqr_n(t, t, 2);
  P256K::mul_mont(z, t, x);
}

}  // extern "C"
