// The P-384 and P-521 methods: arbitrary-point multiplication and doubling in the verified assembly
// routines, base-point and public multiplication through the point framework with its comb tables.
// P-384 elements are in Montgomery form (R = 2^384), P-521 elements plain.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "base_tables.h"
#include "ec_internal.h"
#include "internal.h"
#include "nistp.h"
#include "packed_point.h"

namespace klt_lc::ec {

namespace {

// ---- P-384 -------------------------------------------------------------------------------------

// 2^384 mod p, the Montgomery form of 1.
const uint64_t kP384FieldR[6] = {0xffffffff00000001, 0x00000000ffffffff, 0x0000000000000001, 0, 0, 0};

void p384_felem_add_wrapper(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  bignum_add_p384(out, a, b);
}
void p384_felem_sub_wrapper(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  bignum_sub_p384(out, a, b);
}
void p384_felem_neg_wrapper(uint64_t *out, const uint64_t *a) { bignum_neg_p384(out, a); }
uint64_t p384_felem_nz(const uint64_t *a) { return bignum_nonzero_6(a); }

// Both arguments of a pair compute the same function. The selector has a plain function-pointer
// signature, so it can be called directly or stored in a method slot.
constexpr auto bignum_montmul_p384_selector = selected_binary<bignum_montmul_p384, bignum_montmul_p384_alt>;
constexpr auto bignum_montsqr_p384_selector = selected_unary<bignum_montsqr_p384, bignum_montsqr_p384_alt>;
constexpr auto bignum_tomont_p384_selector = selected_unary<bignum_tomont_p384, bignum_tomont_p384_alt>;
constexpr auto bignum_deamont_p384_selector = selected_unary<bignum_deamont_p384, bignum_deamont_p384_alt>;
constexpr auto p384_point_double = packed_double<6, p384_montjdouble, p384_montjdouble_alt>;

// Written only by p384_methods_init under the once flag. Readers go through p384_ops, because
// before that first call the record is still all zero.
ec_nistp_methods p384_methods;
CRYPTO_once_t p384_methods_once = CRYPTO_ONCE_INIT;

// Declared ahead of its body to break a cycle: p384_methods_init stores its address, its body
// calls p384_ops, and p384_ops runs p384_methods_init.
void p384_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2);

// Runs inside CRYPTO_once, so it must not call p384_ops, directly or through a slot such as
// p384_point_add: that would re-enter the same once. Storing the addresses is harmless.
void p384_methods_init() {
  p384_methods.word_count = 6;
  p384_methods.field_bits = 384;
  p384_methods.field_add = p384_felem_add_wrapper;
  p384_methods.field_sub = p384_felem_sub_wrapper;
  p384_methods.field_mul = bignum_montmul_p384_selector;
  p384_methods.field_sqr = bignum_montsqr_p384_selector;
  p384_methods.field_neg = p384_felem_neg_wrapper;
  p384_methods.field_nonzero = p384_felem_nz;
  // The one must be in the same domain as field_mul. Montgomery multiplication returns a * b / R,
  // so multiplying by R mod p gives back a, while a plain 1 would give a / R.
  p384_methods.field_one = kP384FieldR;
  p384_methods.point_dbl = p384_point_double;
  p384_methods.point_add = p384_point_add;
  p384_methods.base_table = &p384_g_pre_comp[0][0][0];
}

// Concurrent first callers wait until the record is complete. Nothing writes to it afterwards, so
// the returned pointer can be shared between threads without a lock.
const ec_nistp_methods *p384_ops() {
  CRYPTO_once(&p384_methods_once, p384_methods_init);
  return &p384_methods;
}

// The point_add slot has no parameter for the method record, but the framework's addition needs
// one. This adapter supplies the P-384 record.
void p384_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2) {
  ec_nistp_point_add(p384_ops(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

constexpr auto p384_mul = packed_scalar_mul<6, p384_montjscalarmul, p384_montjscalarmul_alt>;

// The group argument is there only to fit the EC_METHOD slot. The curve is fixed by the routine
// called, so this must be installed for P-384 groups alone.
void p384_felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  bignum_montmul_p384_selector(r->words, a->words, b->words);
}
void p384_felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_montsqr_p384_selector(r->words, a->words);
}
void p384_felem_inv(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_montinv_p384(r->words, a->words);
}

// Takes the element out of the Montgomery domain before serializing, since the stored words hold x
// * R mod p and not x. The output has the fixed width of the field, 48 bytes for 384 bits, so
// small values keep their leading zeros and out must have room for all of them.
void p384_mont_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  const size_t len = field_bytes(g);
  uint64_t plain[6];
  bignum_deamont_p384_selector(plain, in->words);
  bn_words_to_big_endian(out, len, plain, 6);
  *out_len = len;
  // The stack copy may hold a secret coordinate. OPENSSL_cleanse is used because a plain memset of
  // a dying local could be optimized away.
  OPENSSL_cleanse(plain, sizeof(plain));
}

int p384_mont_felem_from_bytes(const EC_GROUP *g, EC_FELEM *out, const uint8_t *in, size_t len) {
  EC_FELEM plain;
  // A rejected encoding returns before out is written, so the caller must check the result before
  // using out.
  if (!simple_felem_from_bytes(g, &plain, in, len)) return 0;
  bignum_tomont_p384_selector(out->words, plain.words);
  OPENSSL_cleanse(&plain, sizeof(plain));
  return 1;
}

void p384_scalar_inv0(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in) {
  p384_order_inv0_mont(out->words, in->words);
}

// ---- P-521 -------------------------------------------------------------------------------------

const uint64_t p521_felem_one[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

void p521_felem_add_wrapper(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  bignum_add_p521(out, a, b);
}
void p521_felem_sub_wrapper(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  bignum_sub_p521(out, a, b);
}
void p521_felem_neg_wrapper(uint64_t *out, const uint64_t *a) { bignum_neg_p521(out, a); }
// Returns the OR of all nine words, so the result is zero or some nonzero value, not a 0/1 flag.
// There is no early exit, which keeps the time independent of the value. The input must be fully
// reduced: p itself represents zero but would be reported as nonzero.
uint64_t p521_felem_nz(const uint64_t *a) {
  uint64_t acc = 0;
  for (size_t i = 0; i < 9; i++) acc |= a[i];
  return acc;
}

// No conversion routines are needed here: with p = 2^521 - 1, 2^521 is congruent to 1, so a
// product is reduced by adding its high part to its low part and elements stay plain.
constexpr auto bignum_mul_p521_selector = selected_binary<bignum_mul_p521, bignum_mul_p521_alt>;
constexpr auto bignum_sqr_p521_selector = selected_unary<bignum_sqr_p521, bignum_sqr_p521_alt>;

constexpr auto p521_point_double = packed_double<9, p521_jdouble, p521_jdouble_alt>;

ec_nistp_methods p521_methods;
CRYPTO_once_t p521_methods_once = CRYPTO_ONCE_INIT;

void p521_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2);

// Nine words give 576 bits, so the top word of a reduced element carries only 521 - 512 = 9 bits.
// The rule for p384_methods_init holds here too: no call to p521_ops from inside the once.
void p521_methods_init() {
  p521_methods.word_count = 9;
  p521_methods.field_bits = 521;
  p521_methods.field_add = p521_felem_add_wrapper;
  p521_methods.field_sub = p521_felem_sub_wrapper;
  p521_methods.field_mul = bignum_mul_p521_selector;
  p521_methods.field_sqr = bignum_sqr_p521_selector;
  p521_methods.field_neg = p521_felem_neg_wrapper;
  p521_methods.field_nonzero = p521_felem_nz;
  // Plain 1, because field_mul for this curve brings in no factor of R.
  p521_methods.field_one = p521_felem_one;
  p521_methods.point_dbl = p521_point_double;
  p521_methods.point_add = p521_point_add;
  p521_methods.base_table = &p521_g_pre_comp[0][0][0];
}

const ec_nistp_methods *p521_ops() {
  CRYPTO_once(&p521_methods_once, p521_methods_init);
  return &p521_methods;
}

void p521_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2) {
  ec_nistp_point_add(p521_ops(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

constexpr auto p521_mul = packed_scalar_mul<9, p521_jscalarmul, p521_jscalarmul_alt>;

void p521_felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  bignum_mul_p521_selector(r->words, a->words, b->words);
}
void p521_felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_sqr_p521_selector(r->words, a->words);
}
void p521_felem_inv(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) { bignum_inv_p521(r->words, a->words); }

// ---- the method slots both curves share -------------------------------------------------------

using Ops = const ec_nistp_methods *(*)();

// Affine coordinates from Z^-2 (InvZ2): x = X Z^-2, y = Y Z Z^-4.
template <Ops ops_of, Unary InvZ2>
int nistp_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  // Z = 0 has no inverse, so infinity is refused before x or y is touched. The branch reveals
  // whether the point is infinite, and only that mask is declassified, not the coordinates.
  BN_ULONG inf = is_infinity_mask(g, p);
  bn_declassify(&inf, sizeof(inf));
  if (inf) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  const ec_nistp_methods *ops = ops_of();
  uint64_t z[NISTP_MAX_WORDS], u[NISTP_MAX_WORDS], t[NISTP_MAX_WORDS];
  // The local copy keeps Z usable for the y step even if the x output overlaps p->Z. Only
  // word_count words are filled; for P-384 the rest of these arrays stays unset and must not be
  // read.
  OPENSSL_memcpy(z, p->Z.words, ops->word_count * sizeof(uint64_t));
  InvZ2(u, z);
  if (x != nullptr) ops->field_mul(x->words, p->X.words, u);
  if (y != nullptr) {
    // Must follow the x step, as it turns u from Z^-2 into Z^-4. Then Y * Z * Z^-4 = Y * Z^-3, so
    // one inversion serves both coordinates. With ordinary fractions, X = 12, Y = 40, Z = 2: u =
    // 1/4 gives x = 3, then u = 1/16 and t = 80 give y = 5, which is 40 / 8.
    ops->field_sqr(u, u);
    ops->field_mul(t, p->Y.words, z);
    ops->field_mul(y->words, t, u);
  }
  return 1;
}

template <Ops ops_of>
void nistp_add(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  // Copied before r is assigned, since r may be the same object as b and would otherwise lose the
  // second operand. The addition then runs in place on r, so the framework function has to accept
  // outputs that overlap its first input.
  const EC_JACOBIAN bb = *b;
  *r = *a;
  ec_nistp_point_add(ops_of(), r->X.words, r->Y.words, r->Z.words, r->X.words, r->Y.words, r->Z.words, 0,
                     bb.X.words, bb.Y.words, bb.Z.words);
}

template <Ops ops_of>
void nistp_dbl(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  // Unlike nistp_add, this takes no copy, so doubling in place depends on the point_dbl slot
  // reading its inputs before overwriting them.
  ops_of()->point_dbl(r->X.words, r->Y.words, r->Z.words, a->X.words, a->Y.words, a->Z.words);
}

template <Ops ops_of>
void nistp_mul_base(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *k) {
  // EC_FELEM has room for the nine words of P-521, while P-384 uses six. Clearing the whole point
  // first leaves no indeterminate words above the curve's own.
  OPENSSL_memset(r, 0, sizeof(*r));
  ec_nistp_scalar_mul_base(ops_of(), r->X.words, r->Y.words, r->Z.words, k);
}

template <Ops ops_of>
void nistp_mul_public(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                      const EC_SCALAR *p_scalar) {
  // p is read only after r has been cleared, so r and p must be distinct objects.
  OPENSSL_memset(r, 0, sizeof(*r));
  ec_nistp_scalar_mul_public(ops_of(), r->X.words, r->Y.words, r->Z.words, g_scalar, p->X.words, p->Y.words,
                             p->Z.words, p_scalar);
}

// Squares first and inverts second, giving (Z^2)^-1 in Montgomery form. nistp_get_affine has
// already turned away Z = 0.
void p384_inv_z2(uint64_t *out, const uint64_t *z) {
  uint64_t t[6];
  bignum_montsqr_p384_selector(t, z);
  bignum_montinv_p384(out, t);
}

// Inverts first and squares in place, which needs no temporary; (Z^-1)^2 equals (Z^2)^-1.
void p521_inv_z2(uint64_t *out, const uint64_t *z) {
  bignum_inv_p521(out, z);
  bignum_sqr_p521_selector(out, out);
}

const EC_METHOD kNistp384Method = {
    .point_get_affine_coordinates = nistp_get_affine<p384_ops, p384_inv_z2>,
    .jacobian_to_affine_batch = mont_jacobian_to_affine_batch,
    .add = nistp_add<p384_ops>,
    .dbl = nistp_dbl<p384_ops>,
    .mul = p384_mul,
    .mul_base = nistp_mul_base<p384_ops>,
    .mul_batch = mont_mul_batch,
    .mul_public = nistp_mul_public<p384_ops>,
    .mul_public_batch = mont_mul_public_batch,
    .init_precomp = mont_init_precomp,
    .mul_precomp = mont_mul_precomp,
    .felem_mul = p384_felem_mul,
    .felem_sqr = p384_felem_sqr,
    .felem_to_bytes = p384_mont_felem_to_bytes,
    .felem_from_bytes = p384_mont_felem_from_bytes,
    .felem_inv = p384_felem_inv,
    .scalar_inv0_montgomery = p384_scalar_inv0,
    .scalar_to_montgomery_inv_vartime = vartime_scalar_to_montgomery_inv,
    .cmp_x_coordinate = projective_cmp_x_coordinate,
};

// The batch and precomputation slots are null for this curve, so a caller must test them before
// calling through. Elements are stored plain, so the simple byte conversions fit directly, where
// P-384 needs its Montgomery wrappers.
const EC_METHOD kNistp521Method = {
    .point_get_affine_coordinates = nistp_get_affine<p521_ops, p521_inv_z2>,
    .jacobian_to_affine_batch = nullptr,
    .add = nistp_add<p521_ops>,
    .dbl = nistp_dbl<p521_ops>,
    .mul = p521_mul,
    .mul_base = nistp_mul_base<p521_ops>,
    .mul_batch = nullptr,
    .mul_public = nistp_mul_public<p521_ops>,
    .mul_public_batch = nullptr,
    .init_precomp = nullptr,
    .mul_precomp = nullptr,
    .felem_mul = p521_felem_mul,
    .felem_sqr = p521_felem_sqr,
    .felem_to_bytes = simple_felem_to_bytes,
    .felem_from_bytes = simple_felem_from_bytes,
    .felem_inv = p521_felem_inv,
    .scalar_inv0_montgomery = simple_scalar_inv0_montgomery,
    .scalar_to_montgomery_inv_vartime = simple_scalar_to_montgomery_inv_vartime,
    .cmp_x_coordinate = projective_cmp_x_coordinate,
};

}  // namespace

// Returns a constant static table that needs no setup call: the framework record behind it is
// built when a slot first asks for it.
const EC_METHOD *nistp384_method() { return &kNistp384Method; }
const EC_METHOD *nistp521_method() { return &kNistp521Method; }

// The framework records, for tests of the framework itself.
const ec_nistp_methods *nistp384_framework() { return p384_ops(); }
const ec_nistp_methods *nistp521_framework() { return p521_ops(); }

}  // namespace klt_lc::ec
