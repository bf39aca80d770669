// Routines of the dedicated P-224 method, for its method record and its tests.
#pragma once

#include "ec_internal.h"

namespace klt_lc::ec::p224 {

// Four 56-bit limbs (a0 + 2^56 a1 + 2^112 a2 + 2^168 a3); limbs may exceed 56 bits between operations.
using elem = uint64_t[4];

int get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y);
void add(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
void dbl(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a);
void point_mul(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k);
void point_mul_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k);
void point_mul_public(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                      const EC_SCALAR *p_scalar);
void felem_mul(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
void felem_sqr(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a);
void felem_inv(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a);

// P1 + P2; with mixed set the second point has Z = 1 or Z = 0. Outputs may be the first point's arrays.
void point_add(elem x3, elem y3, elem z3, const elem x1, const elem y1, const elem z1, int mixed,
               const elem x2, const elem y2, const elem z2);
void point_double(elem x3, elem y3, elem z3, const elem x1, const elem y1, const elem z1);
// Constant-time copy of entry index of a table of size points.
void select_point(uint64_t index, size_t size, const elem (*table)[3], elem out[3]);
// Entry j = j * P for j = 0..16.
void make_precomp(elem out[17][3], const EC_JACOBIAN *p);

// Test seams.
void contract_for_testing(elem out, const elem in);
uint64_t is_zero_for_testing(const elem in);
void reduce_product_for_testing(elem out, const elem a, const elem b);

}  // namespace klt_lc::ec::p224
