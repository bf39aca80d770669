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

void bignum_montmul_p384_selector(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  if (ec_use_mulx()) {
    bignum_montmul_p384(out, a, b);
  } else {
    bignum_montmul_p384_alt(out, a, b);
  }
}
void bignum_montsqr_p384_selector(uint64_t *out, const uint64_t *a) {
  if (ec_use_mulx()) {
    bignum_montsqr_p384(out, a);
  } else {
    bignum_montsqr_p384_alt(out, a);
  }
}
void bignum_tomont_p384_selector(uint64_t *out, const uint64_t *a) {
  if (ec_use_mulx()) {
    bignum_tomont_p384(out, a);
  } else {
    bignum_tomont_p384_alt(out, a);
  }
}
void bignum_deamont_p384_selector(uint64_t *out, const uint64_t *a) {
  if (ec_use_mulx()) {
    bignum_deamont_p384(out, a);
  } else {
    bignum_deamont_p384_alt(out, a);
  }
}
void p384_montjdouble_selector(uint64_t out[18], const uint64_t in[18]) {
  if (ec_use_mulx()) {
    p384_montjdouble(out, in);
  } else {
    p384_montjdouble_alt(out, in);
  }
}

void p384_point_double(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                       const uint64_t *z1) {
  uint64_t in[18], out[18];
  OPENSSL_memcpy(in, x1, 48);
  OPENSSL_memcpy(in + 6, y1, 48);
  OPENSSL_memcpy(in + 12, z1, 48);
  p384_montjdouble_selector(out, in);
  OPENSSL_memcpy(x3, out, 48);
  OPENSSL_memcpy(y3, out + 6, 48);
  OPENSSL_memcpy(z3, out + 12, 48);
}

ec_nistp_methods p384_methods;
CRYPTO_once_t p384_methods_once = CRYPTO_ONCE_INIT;

void p384_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2);

void p384_methods_init() {
  p384_methods.word_count = 6;
  p384_methods.field_bits = 384;
  p384_methods.field_add = p384_felem_add_wrapper;
  p384_methods.field_sub = p384_felem_sub_wrapper;
  p384_methods.field_mul = bignum_montmul_p384_selector;
  p384_methods.field_sqr = bignum_montsqr_p384_selector;
  p384_methods.field_neg = p384_felem_neg_wrapper;
  p384_methods.field_nonzero = p384_felem_nz;
  p384_methods.field_one = kP384FieldR;
  p384_methods.point_dbl = p384_point_double;
  p384_methods.point_add = p384_point_add;
  p384_methods.base_table = &p384_g_pre_comp[0][0][0];
}

const ec_nistp_methods *p384_ops() {
  CRYPTO_once(&p384_methods_once, p384_methods_init);
  return &p384_methods;
}

void p384_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2) {
  ec_nistp_point_add(p384_ops(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

int p384_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  BN_ULONG inf = is_infinity_mask(g, p);
  bn_declassify(&inf, sizeof(inf));
  if (inf) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  uint64_t z[6], t[6], u[6];
  OPENSSL_memcpy(z, p->Z.words, 48);
  bignum_montsqr_p384_selector(t, z);
  bignum_montinv_p384(u, t);  // Z^-2
  if (x != nullptr) bignum_montmul_p384_selector(x->words, p->X.words, u);
  if (y != nullptr) {
    bignum_montsqr_p384_selector(u, u);  // Z^-4
    bignum_montmul_p384_selector(t, p->Y.words, z);
    bignum_montmul_p384_selector(y->words, t, u);
  }
  return 1;
}

void p384_add(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  const EC_JACOBIAN bb = *b;
  *r = *a;
  ec_nistp_point_add(p384_ops(), r->X.words, r->Y.words, r->Z.words, r->X.words, r->Y.words, r->Z.words, 0,
                     bb.X.words, bb.Y.words, bb.Z.words);
}

void p384_dbl(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  p384_point_double(r->X.words, r->Y.words, r->Z.words, a->X.words, a->Y.words, a->Z.words);
}

void p384_mul(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k) {
  uint64_t in[18], out[18];
  OPENSSL_memcpy(in, p->X.words, 48);
  OPENSSL_memcpy(in + 6, p->Y.words, 48);
  OPENSSL_memcpy(in + 12, p->Z.words, 48);
  if (ec_use_mulx()) {
    p384_montjscalarmul(out, k->words, in);
  } else {
    p384_montjscalarmul_alt(out, k->words, in);
  }
  OPENSSL_memset(r, 0, sizeof(*r));
  OPENSSL_memcpy(r->X.words, out, 48);
  OPENSSL_memcpy(r->Y.words, out + 6, 48);
  OPENSSL_memcpy(r->Z.words, out + 12, 48);
  OPENSSL_cleanse(out, sizeof(out));
}

void p384_mul_base(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *k) {
  OPENSSL_memset(r, 0, sizeof(*r));
  ec_nistp_scalar_mul_base(p384_ops(), r->X.words, r->Y.words, r->Z.words, k);
}

void p384_mul_public(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar) {
  OPENSSL_memset(r, 0, sizeof(*r));
  ec_nistp_scalar_mul_public(p384_ops(), r->X.words, r->Y.words, r->Z.words, g_scalar, p->X.words, p->Y.words,
                             p->Z.words, p_scalar);
}

void p384_felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  bignum_montmul_p384_selector(r->words, a->words, b->words);
}
void p384_felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_montsqr_p384_selector(r->words, a->words);
}
void p384_felem_inv(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_montinv_p384(r->words, a->words);
}

void p384_mont_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  const size_t len = field_bytes(g);
  uint64_t plain[6];
  bignum_deamont_p384_selector(plain, in->words);
  bn_words_to_big_endian(out, len, plain, 6);
  *out_len = len;
  OPENSSL_cleanse(plain, sizeof(plain));
}

int p384_mont_felem_from_bytes(const EC_GROUP *g, EC_FELEM *out, const uint8_t *in, size_t len) {
  EC_FELEM plain;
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
uint64_t p521_felem_nz(const uint64_t *a) {
  uint64_t acc = 0;
  for (size_t i = 0; i < 9; i++) acc |= a[i];
  return acc;
}

void bignum_mul_p521_selector(uint64_t *out, const uint64_t *a, const uint64_t *b) {
  if (ec_use_mulx()) {
    bignum_mul_p521(out, a, b);
  } else {
    bignum_mul_p521_alt(out, a, b);
  }
}
void bignum_sqr_p521_selector(uint64_t *out, const uint64_t *a) {
  if (ec_use_mulx()) {
    bignum_sqr_p521(out, a);
  } else {
    bignum_sqr_p521_alt(out, a);
  }
}

void p521_point_double(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                       const uint64_t *z1) {
  uint64_t in[27], out[27];
  OPENSSL_memcpy(in, x1, 72);
  OPENSSL_memcpy(in + 9, y1, 72);
  OPENSSL_memcpy(in + 18, z1, 72);
  if (ec_use_mulx()) {
    p521_jdouble(out, in);
  } else {
    p521_jdouble_alt(out, in);
  }
  OPENSSL_memcpy(x3, out, 72);
  OPENSSL_memcpy(y3, out + 9, 72);
  OPENSSL_memcpy(z3, out + 18, 72);
}

ec_nistp_methods p521_methods;
CRYPTO_once_t p521_methods_once = CRYPTO_ONCE_INIT;

void p521_point_add(uint64_t *x3, uint64_t *y3, uint64_t *z3, const uint64_t *x1, const uint64_t *y1,
                    const uint64_t *z1, int mixed, const uint64_t *x2, const uint64_t *y2,
                    const uint64_t *z2);

void p521_methods_init() {
  p521_methods.word_count = 9;
  p521_methods.field_bits = 521;
  p521_methods.field_add = p521_felem_add_wrapper;
  p521_methods.field_sub = p521_felem_sub_wrapper;
  p521_methods.field_mul = bignum_mul_p521_selector;
  p521_methods.field_sqr = bignum_sqr_p521_selector;
  p521_methods.field_neg = p521_felem_neg_wrapper;
  p521_methods.field_nonzero = p521_felem_nz;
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

int p521_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  BN_ULONG inf = is_infinity_mask(g, p);
  bn_declassify(&inf, sizeof(inf));
  if (inf) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  uint64_t z[9], u[9], t[9];
  OPENSSL_memcpy(z, p->Z.words, 72);
  bignum_inv_p521(u, z);
  bignum_sqr_p521_selector(u, u);  // Z^-2
  if (x != nullptr) bignum_mul_p521_selector(x->words, p->X.words, u);
  if (y != nullptr) {
    bignum_sqr_p521_selector(u, u);  // Z^-4
    bignum_mul_p521_selector(t, p->Y.words, z);
    bignum_mul_p521_selector(y->words, t, u);
  }
  return 1;
}

void p521_add(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  const EC_JACOBIAN bb = *b;
  *r = *a;
  ec_nistp_point_add(p521_ops(), r->X.words, r->Y.words, r->Z.words, r->X.words, r->Y.words, r->Z.words, 0,
                     bb.X.words, bb.Y.words, bb.Z.words);
}

void p521_dbl(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  p521_point_double(r->X.words, r->Y.words, r->Z.words, a->X.words, a->Y.words, a->Z.words);
}

void p521_mul(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k) {
  uint64_t in[27], out[27];
  OPENSSL_memcpy(in, p->X.words, 72);
  OPENSSL_memcpy(in + 9, p->Y.words, 72);
  OPENSSL_memcpy(in + 18, p->Z.words, 72);
  if (ec_use_mulx()) {
    p521_jscalarmul(out, k->words, in);
  } else {
    p521_jscalarmul_alt(out, k->words, in);
  }
  OPENSSL_memcpy(r->X.words, out, 72);
  OPENSSL_memcpy(r->Y.words, out + 9, 72);
  OPENSSL_memcpy(r->Z.words, out + 18, 72);
  OPENSSL_cleanse(out, sizeof(out));
}

void p521_mul_base(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *k) {
  OPENSSL_memset(r, 0, sizeof(*r));
  ec_nistp_scalar_mul_base(p521_ops(), r->X.words, r->Y.words, r->Z.words, k);
}

void p521_mul_public(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar) {
  OPENSSL_memset(r, 0, sizeof(*r));
  ec_nistp_scalar_mul_public(p521_ops(), r->X.words, r->Y.words, r->Z.words, g_scalar, p->X.words, p->Y.words,
                             p->Z.words, p_scalar);
}

void p521_felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  bignum_mul_p521_selector(r->words, a->words, b->words);
}
void p521_felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_sqr_p521_selector(r->words, a->words);
}
void p521_felem_inv(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) { bignum_inv_p521(r->words, a->words); }

const EC_METHOD kNistp384Method = {
    .point_get_affine_coordinates = p384_get_affine,
    .jacobian_to_affine_batch = mont_jacobian_to_affine_batch,
    .add = p384_add,
    .dbl = p384_dbl,
    .mul = p384_mul,
    .mul_base = p384_mul_base,
    .mul_batch = mont_mul_batch,
    .mul_public = p384_mul_public,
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

const EC_METHOD kNistp521Method = {
    .point_get_affine_coordinates = p521_get_affine,
    .jacobian_to_affine_batch = nullptr,
    .add = p521_add,
    .dbl = p521_dbl,
    .mul = p521_mul,
    .mul_base = p521_mul_base,
    .mul_batch = nullptr,
    .mul_public = p521_mul_public,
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

const EC_METHOD *nistp384_method() { return &kNistp384Method; }
const EC_METHOD *nistp521_method() { return &kNistp521Method; }

// The framework records, for tests of the framework itself.
const ec_nistp_methods *nistp384_framework() { return p384_ops(); }
const ec_nistp_methods *nistp521_framework() { return p521_ops(); }

}  // namespace klt_lc::ec
