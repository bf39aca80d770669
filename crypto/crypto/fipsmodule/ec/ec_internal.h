// The curve code's own types: fixed-width field elements, scalars and points, the group and method
// records, and the helpers shared by the point, key, ECDH and ECDSA code.
#pragma once

#include <klt_lc/ec.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/stack.h>

#include "../bn/internal.h"

#define EC_MAX_BYTES 66
#define EC_MAX_WORDS 9

typedef struct {
  BN_ULONG words[EC_MAX_WORDS];
} EC_FELEM;

typedef struct {
  BN_ULONG words[EC_MAX_WORDS];
} EC_SCALAR;

typedef struct {
  EC_FELEM X, Y, Z;
} EC_JACOBIAN;

typedef struct {
  EC_FELEM X, Y;
} EC_AFFINE;

// A comb table of a point: entry i - 1 (i = b0 + 2 b1 + 4 b2 + 8 b3 + 16 b4) is the affine point
// (b0 + b1 2^s + b2 2^2s + b3 2^3s + b4 2^4s) P for the stride s = ceil(bits(p) / 5).
#define EC_MONT_PRECOMP_COMB_SIZE 5
typedef struct {
  EC_AFFINE comb[(1 << EC_MONT_PRECOMP_COMB_SIZE) - 1];
} EC_PRECOMP;

// The operation slots of a curve, in their order. A method may leave a slot empty; callers of
// mul_public fall back to mul_public_batch with one point.
typedef struct ec_method_st {
  int (*point_get_affine_coordinates)(const EC_GROUP *, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y);
  // Fails as the slot above when any input is at infinity; num = 0 succeeds.
  int (*jacobian_to_affine_batch)(const EC_GROUP *, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num);
  void (*add)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
  void (*dbl)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a);
  void (*mul)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k);
  void (*mul_base)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *k);
  // r = k0 p0 + k1 p1 (+ k2 p2 when p2 is set), constant time.
  void (*mul_batch)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *k0,
                    const EC_JACOBIAN *p1, const EC_SCALAR *k1, const EC_JACOBIAN *p2, const EC_SCALAR *k2);
  // Public inputs, variable time.
  void (*mul_public)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar);
  // r = g_scalar G (when given) + sum scalars[i] points[i]; public inputs, variable time; 0 only when
  // memory for four or more points cannot be had.
  int (*mul_public_batch)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                          const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num);
  int (*init_precomp)(const EC_GROUP *, EC_PRECOMP *out, const EC_JACOBIAN *p);
  // As mul_batch from comb tables; p1 and p2 may be null.
  void (*mul_precomp)(const EC_GROUP *, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *k0,
                      const EC_PRECOMP *p1, const EC_SCALAR *k1, const EC_PRECOMP *p2, const EC_SCALAR *k2);
  void (*felem_mul)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
  void (*felem_sqr)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a);
  void (*felem_to_bytes)(const EC_GROUP *, uint8_t *out, size_t *out_len, const EC_FELEM *in);
  int (*felem_from_bytes)(const EC_GROUP *, EC_FELEM *out, const uint8_t *in, size_t len);
  // r = 1/a in the representation (0 for 0).
  void (*felem_inv)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a);
  void (*scalar_inv0_montgomery)(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in);
  int (*scalar_to_montgomery_inv_vartime)(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in);
  int (*cmp_x_coordinate)(const EC_GROUP *, const EC_JACOBIAN *p, const EC_SCALAR *r);
} EC_METHOD;

struct ec_point_st {
  EC_GROUP *group;
  EC_JACOBIAN raw;
};

struct ec_group_st {
  const EC_METHOD *meth;
  EC_POINT generator;  // Z is the representation of one
  BN_MONT_CTX order;
  BN_MONT_CTX field;
  EC_FELEM a, b;
  const char *display_name;
  int curve_name;
  uint8_t oid[9];
  uint8_t oid_len;
  int a_is_minus3;
  int has_order;
  int field_exceeds_order;
  int owned_copy;
};

// The private scalar: a BIGNUM header over an embedded scalar, freed (and wiped) as one block.
typedef struct {
  BIGNUM bignum;
  EC_SCALAR scalar;
} EC_PRIVATE_SCALAR;

struct ec_key_st {
  EC_GROUP *group;
  EC_POINT *pub_key;
  EC_PRIVATE_SCALAR *priv_key;
  unsigned enc_flag;
  point_conversion_form_t conv_form;
  CRYPTO_refcount_t references;
  const EC_KEY_METHOD *meth;
  CRYPTO_EX_DATA ex_data;
};

namespace klt_lc::ec {

inline size_t field_words(const EC_GROUP *g) { return static_cast<size_t>(g->field.N.width); }
inline size_t order_words(const EC_GROUP *g) { return static_cast<size_t>(g->order.N.width); }
size_t field_bytes(const EC_GROUP *g);

// ---- field helpers (any representation) ---------------------------------------------------------
const EC_FELEM *felem_one(const EC_GROUP *g);
void felem_add(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
void felem_sub(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
void felem_neg(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a);
BN_ULONG felem_non_zero_mask(const EC_GROUP *g, const EC_FELEM *a);
void felem_select(const EC_GROUP *g, EC_FELEM *r, BN_ULONG mask, const EC_FELEM *a, const EC_FELEM *b);
int bignum_to_felem(const EC_GROUP *g, EC_FELEM *out, const BIGNUM *in);

// Method pieces shared between curves.
void mont_felem_mul(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
void mont_felem_sqr(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a);
void mont_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, const EC_FELEM *in);
int mont_felem_from_bytes(const EC_GROUP *g, EC_FELEM *out, const uint8_t *in, size_t len);
void mont_felem_inv(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a);
void simple_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, const EC_FELEM *in);
int simple_felem_from_bytes(const EC_GROUP *g, EC_FELEM *out, const uint8_t *in, size_t len);
int generic_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y);
void generic_add(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
void generic_dbl(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a);
void generic_mul(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k);
void generic_mul_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k);
// out = table[idx] of n points, every entry read under a mask (idx is secret).
void select_point(const EC_GROUP *g, EC_JACOBIAN *out, const EC_JACOBIAN *table, size_t n, size_t idx);
int mont_jacobian_to_affine_batch(const EC_GROUP *g, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num);
void mont_mul_batch(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *k0,
                    const EC_JACOBIAN *p1, const EC_SCALAR *k1, const EC_JACOBIAN *p2, const EC_SCALAR *k2);
int mont_mul_public_batch(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                          const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num);
int mont_init_precomp(const EC_GROUP *g, EC_PRECOMP *out, const EC_JACOBIAN *p);
void mont_mul_precomp(const EC_GROUP *g, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *k0,
                      const EC_PRECOMP *p1, const EC_SCALAR *k1, const EC_PRECOMP *p2, const EC_SCALAR *k2);
// Width-(w + 1) non-adjacent form of a public scalar: bits + 1 digits, each 0 or odd in (-2^w, 2^w),
// with sum out[j] 2^j = scalar (0 < w <= 7, 0 < bits, scalar < 2^bits). Variable time.
void ec_compute_wNAF(int8_t *out, const EC_SCALAR *scalar, size_t bits, int w);
// g_scalar G + p_scalar p through whichever public multiplication the method has.
int point_mul_public(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar);
int simple_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN *p, const EC_SCALAR *r);
int projective_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN *p, const EC_SCALAR *r);
int vartime_scalar_to_montgomery_inv(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in);
void simple_scalar_inv0_montgomery(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in);
int simple_scalar_to_montgomery_inv_vartime(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in);

// Inversion modulo the P-384 order in Montgomery form (0 gives 0).
void p384_order_inv0_mont(uint64_t z[6], const uint64_t x[6]);

// The dedicated methods.
const EC_METHOD *mont_method();
const EC_METHOD *nistz256_method();
const EC_METHOD *nistp384_method();
const EC_METHOD *nistp521_method();
const EC_METHOD *nistp224_method();

// The dedicated P-256 method's routines.
int nistz256_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y);
void nistz256_add(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
void nistz256_dbl(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a);
void nistz256_point_mul_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k);
void nistz256_points_mul_public(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                                const EC_JACOBIAN *p, const EC_SCALAR *p_scalar);
void nistz256_inv0_mod_ord(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in);
int nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in);
int nistz256_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN *p, const EC_SCALAR *r);

// ---- scalars ------------------------------------------------------------------------------------
void scalar_add(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b);
void scalar_mul_montgomery(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b);
void scalar_to_montgomery(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a);
void scalar_from_montgomery(const EC_GROUP *g, EC_SCALAR *r, const EC_SCALAR *a);
int bignum_to_scalar(const EC_GROUP *g, EC_SCALAR *out, const BIGNUM *in);
BN_ULONG scalar_is_zero_vartime(const EC_GROUP *g, const EC_SCALAR *a);
// The leftmost order-length bits of a digest, reduced once modulo n.
void digest_to_scalar(const EC_GROUP *g, EC_SCALAR *out, const uint8_t *digest, size_t digest_len);
int random_nonzero_scalar(const EC_GROUP *g, EC_SCALAR *out, const uint8_t additional_data[32]);

// ---- points -------------------------------------------------------------------------------------
int points_equal(const EC_GROUP *g, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
int is_on_curve(const EC_GROUP *g, const EC_JACOBIAN *p);
int point_set_affine_coordinates(const EC_GROUP *g, EC_AFFINE *out, const EC_FELEM *x, const EC_FELEM *y);
void set_to_safe_point(const EC_GROUP *g, EC_JACOBIAN *out);
int point_mul_scalar_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k);
int point_mul_scalar(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k);
int get_x_coordinate_as_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, size_t max_out,
                              const EC_JACOBIAN *p);
int get_x_coordinate_as_scalar(const EC_GROUP *g, EC_SCALAR *out, const EC_JACOBIAN *p);
inline BN_ULONG is_infinity_mask(const EC_GROUP *g, const EC_JACOBIAN *p) {
  return ~felem_non_zero_mask(g, &p->Z);
}
void affine_to_jacobian(const EC_GROUP *g, EC_JACOBIAN *out, const EC_AFFINE *p);

// ---- encodings ----------------------------------------------------------------------------------
size_t point_byte_len(const EC_GROUP *g, point_conversion_form_t form);
size_t point_to_bytes(const EC_GROUP *g, const EC_AFFINE *p, point_conversion_form_t form, uint8_t *buf,
                      size_t max_out);

}  // namespace klt_lc::ec
