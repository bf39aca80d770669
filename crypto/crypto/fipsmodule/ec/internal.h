// Field, inversion and point routines of the NIST curves P-256, P-384 and P-521, called by the curve
// methods. Every routine takes the output first, returns nothing and cannot fail; the output may be
// the very same array as an input (partial overlap is not supported). P-256 and P-384 values are in
// Montgomery form (R = 2^256, 2^384), P-521 values are plain residues. Routines with an _alt twin
// come in a MULX/ADX form and a base-instruction form with identical results; the curve code takes
// the MULX form when the capability vector reports both BMI2 and ADX (ec_use_mulx).
#pragma once

#include <klt_lc/base.h>
#include <stdint.h>

KLT_LC_EXTERN_C_BEGIN

// P-256 field products (Montgomery form, R = 2^256), four words.
void bignum_montmul_p256(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void bignum_montmul_p256_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]);
void bignum_montsqr_p256(uint64_t z[4], const uint64_t x[4]);
void bignum_montsqr_p256_alt(uint64_t z[4], const uint64_t x[4]);

// P-384 field arithmetic (p = 2^384 - 2^128 - 2^96 + 2^32 - 1), six words.
void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]);
void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]);
void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]);
uint64_t bignum_nonzero_6(const uint64_t x[6]);
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]);
void bignum_fromlebytes_6(uint64_t z[6], const uint8_t x[48]);
void bignum_tolebytes_6(uint8_t z[48], const uint64_t x[6]);

// Inversions: montinv gives z with z*x = R^2 (mod p), inv_p521 z*x = 1; 0 for x = 0 (mod p).
void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]);
void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]);
void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]);

// P-384 Jacobian doubling and scalar multiplication (18 words: X, Y, Z).
void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]);
void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]);
void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);
void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);

// P-521 field arithmetic (p = 2^521 - 1), nine words, plain residues.
void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t x[66]);
void bignum_tolebytes_p521(uint8_t z[66], const uint64_t x[9]);
void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]);
void bignum_mul_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]);
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]);

// P-521 Jacobian doubling and scalar multiplication (27 words: X, Y, Z).
void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]);
void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]);
void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);
void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);

// P-256 scalar multiplication (12 words: X, Y, Z in Montgomery form).
void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]);
void p256_montjscalarmul_alt(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]);

// Test seams: the P-256 point routines are private to the scalar multiplication.
void p256_jacobian_double_for_testing(uint64_t out[12], const uint64_t in[12]);
void p256_jacobian_double_alt_for_testing(uint64_t out[12], const uint64_t in[12]);
void p256_jacobian_add_for_testing(uint64_t out[12], const uint64_t a[12], const uint64_t b[12]);
void p256_jacobian_add_alt_for_testing(uint64_t out[12], const uint64_t a[12], const uint64_t b[12]);

// Kernels of the dedicated P-256 method (values as four words, points as X, Y, Z or affine X, Y in
// the Montgomery domain). The names without suffix pick the MULX form (suffix x) when ec_use_mulx()
// and the base-instruction form (suffix q) otherwise; the selections pick AVX2 when present.
#define P256_KERNEL_FORMS(S)                                                                        \
  void ecp_nistz256_mul_mont##S(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);         \
  void ecp_nistz256_sqr_mont##S(uint64_t res[4], const uint64_t a[4]);                              \
  void ecp_nistz256_ord_mul_mont##S(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]);     \
  void ecp_nistz256_ord_sqr_mont##S(uint64_t res[4], const uint64_t a[4], uint64_t rep);            \
  void ecp_nistz256_point_double##S(uint64_t r[12], const uint64_t a[12]);                          \
  void ecp_nistz256_point_add##S(uint64_t r[12], const uint64_t a[12], const uint64_t b[12]);       \
  void ecp_nistz256_point_add_affine##S(uint64_t r[12], const uint64_t a[12], const uint64_t b[8]); \
  void p256_montinv##S(uint64_t z[4], const uint64_t x[4]);
P256_KERNEL_FORMS()
P256_KERNEL_FORMS(x)
P256_KERNEL_FORMS(q)
#undef P256_KERNEL_FORMS
void ecp_nistz256_neg(uint64_t res[4], const uint64_t a[4]);
void ecp_nistz256_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index);
void ecp_nistz256_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index);
void ecp_nistz256_select_w5_nohw(uint64_t out[12], const uint64_t table[16 * 12], int index);
void ecp_nistz256_select_w7_nohw(uint64_t out[8], const uint64_t table[64 * 8], int index);
void ecp_nistz256_avx2_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index);
void ecp_nistz256_avx2_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index);
// out = a^-1 mod n and 1 when gcd(a, n) = 1, else 0 with out unwritten; n odd. Variable time.
int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4], const uint64_t n[4]);

// z = x * y * 2^-384 mod p for a six-word odd modulus p and n0 = -p^-1 mod 2^64 (MULX and ADX, in
// assembly); z is reduced whenever x * y < 2^384 * p and below 2^384 always.
void ec_montmul6_adx(uint64_t z[6], const uint64_t x[6], const uint64_t y[6], const uint64_t p[6],
                     uint64_t n0);
// The same product for the P-384 prime alone, reduced by the prime's form (MULX and ADX, in
// assembly): the same z as ec_montmul6_adx with that prime.
void ec_p384_montmul_adx(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);

// Inversions in each form, exponentiations to p - 2 (or n - 2) for inputs below the modulus:
// z * x = R^2 with Montgomery products for the P-384 field and the P-384 order, z * x = 1 for the
// P-521 field. bignum_montinv_p384, bignum_inv_p521 and the order inversion pick the form.
void p384_field_inv_mont(uint64_t z[6], const uint64_t x[6]);
void p384_field_inv_mont_alt(uint64_t z[6], const uint64_t x[6]);
void p384_order_inv_mont(uint64_t z[6], const uint64_t x[6]);
void p384_order_inv_mont_alt(uint64_t z[6], const uint64_t x[6]);
void p521_field_inv(uint64_t z[9], const uint64_t x[9]);
void p521_field_inv_alt(uint64_t z[9], const uint64_t x[9]);

// Whether the MULX forms may run: both BMI2 and ADX in the capability vector, read on every call.
int ec_use_mulx(void);

KLT_LC_EXTERN_C_END
