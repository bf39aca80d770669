// The point framework of the P-384 and P-521 methods: Jacobian doubling and addition, the regular
// signed-window recoding, the comb multiplication of the generator and the public double
// multiplication. It never touches a field element itself; every field operation goes through the
// curve's record below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ec_internal.h"

// Field elements are arrays of word_count words, fully reduced. Output pointers may equal inputs.
typedef struct {
  size_t word_count;
  size_t field_bits;  // also the scalar length
  void (*field_add)(uint64_t *out, const uint64_t *a, const uint64_t *b);
  void (*field_sub)(uint64_t *out, const uint64_t *a, const uint64_t *b);
  void (*field_mul)(uint64_t *out, const uint64_t *a, const uint64_t *b);
  void (*field_sqr)(uint64_t *out, const uint64_t *a);
  void (*field_neg)(uint64_t *out, const uint64_t *a);
  uint64_t (*field_nonzero)(const uint64_t *a);  // non-zero exactly when a is
  const uint64_t *field_one;
  // (x3, y3, z3) may be the arrays of (x1, y1, z1).
  void (*point_dbl)(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1);
  void (*point_add)(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2);
  // The comb of G: subtable k, entry m is the affine (2m + 1) 2^(20k) G, x then y.
  const uint64_t *base_table;
} ec_nistp_methods;

namespace klt_lc::ec {

constexpr size_t NISTP_MAX_WORDS = 9;

// 2 (x1, y1, z1) for a = -3; constant time.
void ec_nistp_point_double(const ec_nistp_methods *ops, uint64_t *x3, uint64_t *y3, uint64_t *z3,
                           const uint64_t *x1, const uint64_t *y1, const uint64_t *z1);
// P1 + P2 for every input, infinity and equal points included; with mixed set, P2 is affine and z2
// is the record's one. Outputs are written last, so they may be either input's arrays.
void ec_nistp_point_add(const ec_nistp_methods *ops, uint64_t *x3, uint64_t *y3, uint64_t *z3,
                        const uint64_t *x1, const uint64_t *y1, const uint64_t *z1, int mixed,
                        const uint64_t *x2, const uint64_t *y2, const uint64_t *z2);
// The regular width-5 recoding: ceil(bits / 5) odd digits in [-31, 31] (the last positive) whose sum
// of d[i] 2^(5i) is k for odd k and k + 1 for even k. Reads bits by position only.
void scalar_rwnaf(int16_t *digits, const EC_SCALAR *k, size_t bits);
// k G from the comb, constant time in k.
void ec_nistp_scalar_mul_base(const ec_nistp_methods *ops, uint64_t *x_out, uint64_t *y_out, uint64_t *z_out,
                              const EC_SCALAR *k);
// g_scalar G + p_scalar P for public inputs, variable time. The outputs are written only when some
// digit is non-zero: callers pass zeroed outputs, which then stay the point at infinity.
void ec_nistp_scalar_mul_public(const ec_nistp_methods *ops, uint64_t *x_out, uint64_t *y_out,
                                uint64_t *z_out, const EC_SCALAR *g_scalar, const uint64_t *x_p,
                                const uint64_t *y_p, const uint64_t *z_p, const EC_SCALAR *p_scalar);

}  // namespace klt_lc::ec
