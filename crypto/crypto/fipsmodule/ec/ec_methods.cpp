// Point arithmetic over any curve through its field slots, and the method records of the generic
// Montgomery curve (secp256k1), P-256 and P-224. P-256 routes its field products, inversions and
// scalar multiplications to the dedicated kernels, P-224 to its own method; P-384 and P-521 have
// theirs in p384_p521.cpp.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "ec_internal.h"
#include "internal.h"
#include "p224_internal.h"
#include "packed_point.h"

namespace klt_lc::ec {

// ---- field representations ----------------------------------------------------------------------

void mont_felem_mul(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  // Elements are held as aR. The product (aR)(bR)R^-1 = (ab)R is in the same form, so results can
  // be fed straight back in. Callers here pass r equal to a or b.
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, field_words(g), &g->field);
}

void mont_felem_sqr(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a) {
  bn_mod_mul_montgomery_small(r->words, a->words, a->words, field_words(g), &g->field);
}

void simple_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  // The output always has the full field length, leading zeros included; P-521 gives 66 bytes from
  // 9 words.
  const size_t len = field_bytes(g);
  bn_words_to_big_endian(out, len, in->words, field_words(g));
  *out_len = len;
}

int simple_felem_from_bytes(const EC_GROUP *g, EC_FELEM *out, const uint8_t *in, size_t len) {
  const size_t w = field_words(g);
  // Only the exact field length is accepted, so a shortened encoding without its leading zeros
  // fails.
  if (len != field_bytes(g)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  LC_ASSERT(len <= w * sizeof(BN_ULONG));
  OPENSSL_memset(out, 0, sizeof(*out));
  bn_big_endian_to_words(out->words, w, in, len);
  // Rejects values from p upwards, which gives each element a single encoding. On this failure out
  // already holds the unreduced value and must not be used.
  if (bn_cmp_words_consttime(out->words, w, g->field.N.d, w) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

void mont_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  const size_t w = field_words(g);
  LC_ASSERT(w <= EC_MAX_WORDS);
  // The reduction takes a double-width input. The element fills the low w words and the zeros
  // above it make the value exactly aR, which reduces to a.
  BN_ULONG tmp[2 * EC_MAX_WORDS] = {};
  EC_FELEM plain = {};
  OPENSSL_memcpy(tmp, in->words, w * sizeof(BN_ULONG));
  LC_ASSERT(bn_from_montgomery_in_place(plain.words, w, tmp, 2 * w, &g->field));
  OPENSSL_cleanse(tmp, sizeof(tmp));
  simple_felem_to_bytes(g, out, out_len, &plain);
  OPENSSL_cleanse(&plain, sizeof(plain));
}

int mont_felem_from_bytes(const EC_GROUP *g, EC_FELEM *out, const uint8_t *in, size_t len) {
  if (!simple_felem_from_bytes(g, out, in, len)) return 0;
  // The range check has to come first, on the plain integer; after this step the words hold aR and
  // no longer compare meaningfully with the encoding.
  bn_to_montgomery_small(out->words, out->words, field_words(g), &g->field);
  return 1;
}

void mont_felem_inv(const EC_GROUP *g, EC_FELEM *r, const EC_FELEM *a) {
  // Fermat, a^(p-2); the exponent is public.
  const size_t w = field_words(g);
  BN_ULONG e[EC_MAX_WORDS];
  OPENSSL_memcpy(e, g->field.N.d, w * sizeof(BN_ULONG));
  // Subtracts 2 across words. If the low word were 1, it would wrap to 2^64 - 1 and the borrow
  // would take 1 from the next word, moving on while the words it meets are zero.
  BN_ULONG borrow = e[0] < 2;
  e[0] -= 2;
  for (size_t i = 1; i < w && borrow; i++) borrow = e[i]-- == 0;
  // Zero has no inverse and comes out as zero, so callers test for infinity before relying on the
  // result.
  bn_mod_exp_mont_small(r->words, a->words, w, e, w, &g->field);
}

// ---- generic point arithmetic -------------------------------------------------------------------

int generic_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  BN_ULONG inf = is_infinity_mask(g, p);
  // Whether the point is infinite decides the return value, so the mask is marked public before
  // the branch.
  bn_declassify(&inf, sizeof(inf));
  if (inf) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  const EC_METHOD *m = g->meth;
  EC_FELEM zinv, zinv2;
  // Affine x is X / Z^2 and y is Y / Z^3. One inversion serves both; with Z = 2 the divisors are 4
  // and 8.
  m->felem_inv(g, &zinv, &p->Z);
  m->felem_sqr(g, &zinv2, &zinv);
  if (x != nullptr) m->felem_mul(g, x, &p->X, &zinv2);
  if (y != nullptr) {
    // zinv2 becomes Z^-3 here, so x has to be computed before this line.
    m->felem_mul(g, &zinv2, &zinv2, &zinv);
    m->felem_mul(g, y, &p->Y, &zinv2);
  }
  return 1;
}

void generic_dbl(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  const EC_METHOD *m = g->meth;
  EC_FELEM delta, gamma, beta, alpha, t, u;
  m->felem_sqr(g, &delta, &a->Z);
  m->felem_sqr(g, &gamma, &a->Y);
  m->felem_mul(g, &beta, &a->X, &gamma);
  if (g->a_is_minus3) {
    // alpha = 3 (X - Z^2)(X + Z^2).
    felem_sub(g, &t, &a->X, &delta);
    felem_add(g, &u, &a->X, &delta);
    m->felem_mul(g, &alpha, &t, &u);
    // Triples by two additions: t = 2 alpha, then alpha + t.
    felem_add(g, &t, &alpha, &alpha);
    felem_add(g, &alpha, &alpha, &t);
  } else {
    // alpha = 3 X^2 + a Z^4.
    m->felem_sqr(g, &t, &a->X);
    felem_add(g, &alpha, &t, &t);
    felem_add(g, &alpha, &alpha, &t);
    m->felem_sqr(g, &t, &delta);
    m->felem_mul(g, &t, &t, &g->a);
    felem_add(g, &alpha, &alpha, &t);
  }
  // Z3 = (Y + Z)^2 - gamma - delta.
  felem_add(g, &t, &a->Y, &a->Z);
  // (Y + Z)^2 - Y^2 - Z^2 = 2YZ, a squaring in place of a multiplication. With Z = 0 the result is
  // 0, so doubling infinity gives infinity without a branch.
  m->felem_sqr(g, &t, &t);
  felem_sub(g, &t, &t, &gamma);
  // The input a is not read from here on. That lets r and a be the same point, as in the
  // accumulator doublings of generic_mul; writing r earlier would break it.
  felem_sub(g, &r->Z, &t, &delta);
  // X3 = alpha^2 - 8 beta.
  felem_add(g, &beta, &beta, &beta);
  felem_add(g, &beta, &beta, &beta);  // 4 beta
  m->felem_sqr(g, &t, &alpha);
  felem_add(g, &u, &beta, &beta);
  felem_sub(g, &r->X, &t, &u);
  // Y3 = alpha (4 beta - X3) - 8 gamma^2.
  felem_sub(g, &t, &beta, &r->X);
  m->felem_mul(g, &t, &alpha, &t);
  m->felem_sqr(g, &u, &gamma);
  // Three doublings turn gamma^2 into 8 gamma^2.
  felem_add(g, &u, &u, &u);
  felem_add(g, &u, &u, &u);
  felem_add(g, &u, &u, &u);
  felem_sub(g, &r->Y, &t, &u);
}

void generic_add(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  const EC_METHOD *m = g->meth;
  EC_FELEM z1z1, z2z2, u1, u2, s1, s2, h, rr, t, i, j, v;
  // Cross-multiplying by the other point's Z powers brings both onto a common denominator: u1 and
  // u2 are equal exactly when the affine x of two finite points agree, and s1 and s2 do the same
  // for y.
  m->felem_sqr(g, &z1z1, &a->Z);
  m->felem_sqr(g, &z2z2, &b->Z);
  m->felem_mul(g, &u1, &a->X, &z2z2);
  m->felem_mul(g, &u2, &b->X, &z1z1);
  m->felem_mul(g, &s1, &a->Y, &b->Z);
  m->felem_mul(g, &s1, &s1, &z2z2);
  m->felem_mul(g, &s2, &b->Y, &a->Z);
  m->felem_mul(g, &s2, &s2, &z1z1);
  felem_sub(g, &h, &u2, &u1);
  felem_sub(g, &rr, &s2, &s1);
  const BN_ULONG a_inf = is_infinity_mask(g, a), b_inf = is_infinity_mask(g, b);
  // The infinity terms are needed: with a all zero, u1, u2, s1 and s2 are all 0, so h and rr
  // vanish and the doubling of a would return infinity in place of b.
  BN_ULONG same = ~felem_non_zero_mask(g, &h) & ~felem_non_zero_mask(g, &rr) & ~a_inf & ~b_inf;
  // Equal finite inputs take the doubling. A constant-time multiplication never gets here with equal
  // inputs (its scalars are reduced), so only public computations branch.
  bn_declassify(&same, sizeof(same));
  if (same) {
    generic_dbl(g, r, a);
    return;
  }
  // The result is built aside because r may be a or b, and both are read again by the selections
  // at the end.
  EC_JACOBIAN out;
  // I = (2h)^2, J = h I, r = 2 (s2 - s1), V = u1 I.
  felem_add(g, &t, &h, &h);
  m->felem_sqr(g, &i, &t);
  m->felem_mul(g, &j, &h, &i);
  felem_add(g, &rr, &rr, &rr);
  m->felem_mul(g, &v, &u1, &i);
  // X3 = r^2 - J - 2V.
  m->felem_sqr(g, &t, &rr);
  felem_sub(g, &t, &t, &j);
  felem_sub(g, &t, &t, &v);
  felem_sub(g, &out.X, &t, &v);
  // Y3 = r (V - X3) - 2 s1 J.
  felem_sub(g, &t, &v, &out.X);
  m->felem_mul(g, &t, &rr, &t);
  m->felem_mul(g, &s1, &s1, &j);
  felem_add(g, &s1, &s1, &s1);
  felem_sub(g, &out.Y, &t, &s1);
  // Z3 = 2 Z1 Z2 h.
  m->felem_mul(g, &t, &a->Z, &b->Z);
  felem_add(g, &t, &t, &t);
  // For b = -a, h is 0 while rr is not, so Z3 becomes 0 and the sum is infinity without a special
  // case.
  m->felem_mul(g, &out.Z, &t, &h);
  // An infinite operand yields the other one.
  felem_select(g, &out.X, a_inf, &b->X, &out.X);
  felem_select(g, &out.Y, a_inf, &b->Y, &out.Y);
  felem_select(g, &out.Z, a_inf, &b->Z, &out.Z);
  // When both operands are infinite this second round picks a, whose Z is zero, so the sum is
  // still infinity.
  felem_select(g, &out.X, b_inf, &a->X, &out.X);
  felem_select(g, &out.Y, b_inf, &a->Y, &out.Y);
  felem_select(g, &out.Z, b_inf, &a->Z, &out.Z);
  *r = out;
}

void select_point(const EC_GROUP *g, EC_JACOBIAN *out, const EC_JACOBIAN *table, size_t n, size_t idx) {
  // If idx is not below n, no mask matches and the zeroed output remains, which is the point at
  // infinity.
  OPENSSL_memset(out, 0, sizeof(*out));
  for (size_t j = 0; j < n; j++) {
    // The mask is all ones for the wanted entry and zero for the others, so each entry is read and
    // merged alike and idx shows neither in branches nor in addresses.
    const BN_ULONG mask = constant_time_eq_w(j, idx);
    felem_select(g, &out->X, mask, &table[j].X, &out->X);
    felem_select(g, &out->Y, mask, &table[j].Y, &out->Y);
    felem_select(g, &out->Z, mask, &table[j].Z, &out->Z);
  }
}

namespace {

constexpr unsigned kWindow = 5;
constexpr unsigned kTableSize = 1u << kWindow;

// Reads bits pos to pos + 4 one at a time, so a window may cross a word: pos 60 takes four bits
// from word 0 and one from word 1.
unsigned scalar_window(const EC_GROUP *g, const EC_SCALAR *k, unsigned pos) {
  const unsigned bits = static_cast<unsigned>(order_words(g)) * 64;
  unsigned v = 0;
  for (unsigned b = 0; b < kWindow; b++) {
    const unsigned bit = pos + b;
    // The top window can reach past the scalar, and the missing bits count as zero. For four words
    // and pos 255 only bit 255 is read. The test depends on the position, not on the scalar.
    if (bit < bits) v |= static_cast<unsigned>((k->words[bit / 64] >> (bit % 64)) & 1) << b;
  }
  return v;
}

}  // namespace

void generic_mul(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k) {
  // Fixed 5-bit windows, every table entry read on each lookup: time and addresses are independent of
  // k and p.
  EC_JACOBIAN table[kTableSize];
  // Entry 0 is infinity, so a zero window is added like any other digit.
  OPENSSL_memset(&table[0], 0, sizeof(table[0]));
  table[1] = *p;
  for (unsigned i = 2; i < kTableSize; i++) {
    // Entry i holds i times p. Even entries double and odd ones add p to the entry before: 6p =
    // 2(3p), then 7p = 6p + p. No addition here meets equal operands for a p of large prime order.
    if (i % 2 == 0) {
      g->meth->dbl(g, &table[i], &table[i / 2]);
    } else {
      g->meth->add(g, &table[i], &table[i - 1], p);
    }
  }
  const unsigned bits = static_cast<unsigned>(BN_num_bits(&g->order.N));
  // The count is rounded up and comes from the order, not from k, so short scalars take as many
  // steps as long ones. A 256-bit order gives 52 windows.
  const unsigned windows = (bits + kWindow - 1) / kWindow;
  EC_JACOBIAN acc, t;
  OPENSSL_memset(&acc, 0, sizeof(acc));
  // Works from the top window down; five doublings multiply the sum so far by 32 before the next
  // digit is added. For k = 70 the last two digits are 2 and 6: 32 * 2 + 6 = 70. The leading
  // rounds double infinity, which stays infinity.
  for (unsigned w = windows; w-- > 0;) {
    for (unsigned d = 0; d < kWindow; d++) g->meth->dbl(g, &acc, &acc);
    select_point(g, &t, table, kTableSize, scalar_window(g, k, w * kWindow));
    g->meth->add(g, &acc, &acc, &t);
  }
  *r = acc;
  OPENSSL_cleanse(table, sizeof(table));
  // The last selected entry depends on the lowest window of k, so it is wiped together with the
  // table.
  OPENSSL_cleanse(&t, sizeof(t));
}

void generic_mul_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k) {
  // Goes through the method slot, so the generator gets the same treatment as any other point and
  // no precomputed table is needed.
  g->meth->mul(g, r, &g->generator.raw, k);
}

// 1 when p is finite and (affine x of p) mod n = r, without an inversion: r Z^2 = X, or (r + n) Z^2 = X
// when r + n < p. Public inputs.
int projective_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  if (is_infinity_mask(g, p)) return 0;
  const EC_METHOD *m = g->meth;
  const size_t w = field_words(g), len = field_bytes(g);
  // r and n are read below with the field's word count, which needs both sizes to agree.
  LC_ASSERT(order_words(g) == w);
  EC_FELEM zz;
  m->felem_sqr(g, &zz, &p->Z);
  BN_ULONG candidate[EC_MAX_WORDS] = {};
  OPENSSL_memcpy(candidate, r->words, w * sizeof(BN_ULONG));
  for (int round = 0; round < 2; round++) {
    if (round == 1) {
      // Reduction mod n loses whether x was r or r + n, so the second candidate is tried if it is
      // still a field element. With p = 17 and n = 13, r = 3 also allows 16, while r = 4 would
      // give 17 and stops here. The carry test catches a sum that overflows the words.
      if (bn_add_words(candidate, r->words, g->order.N.d, w) != 0 ||
          bn_cmp_words_consttime(candidate, w, g->field.N.d, w) >= 0) {
        return 0;
      }
    }
    uint8_t bytes[EC_MAX_BYTES];
    // Going through bytes puts the candidate into the field's internal representation, whichever
    // the method uses.
    bn_words_to_big_endian(bytes, len, candidate, w);
    EC_FELEM c, t;
    if (!m->felem_from_bytes(g, &c, bytes, len)) return 0;
    m->felem_mul(g, &t, &c, &zz);
    felem_sub(g, &t, &t, &p->X);
    if (felem_non_zero_mask(g, &t) == 0) return 1;
  }
  return 0;
}

// in^-1 * R modulo n by the binary extended Euclidean algorithm. Public inputs, variable time.
int vartime_scalar_to_montgomery_inv(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in) {
  // Zero has no inverse; out is left untouched.
  if (scalar_is_zero_vartime(g, in)) return 0;
  const size_t w = order_words(g);
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *a = BN_new(), *inv = BN_new();
  int no_inverse = 0;
  // Each step runs only if those before it succeeded, so the inversion never sees a null object.
  int ok = ctx != nullptr && a != nullptr && inv != nullptr && bn_set_words(a, in->words, w) &&
           BN_mod_inverse_odd(inv, &no_inverse, a, &g->order.N, ctx);
  EC_SCALAR plain;
  ok = ok && bn_copy_words(plain.words, w, inv);
  BN_free(a);
  BN_free(inv);
  BN_CTX_free(ctx);
  if (!ok) {
    // Only allocation can fail here (n is prime); fall back to the method's own inversion.
    ERR_clear_error();
    return simple_scalar_to_montgomery_inv_vartime(g, out, in);
  }
  // The Euclidean result is the plain inverse, and this multiplies it by R.
  scalar_to_montgomery(g, out, &plain);
  return 1;
}

// ---- dedicated routines -------------------------------------------------------------------------

namespace {

// The field layer is shared with the dedicated P-256 kernels.
void p256_felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  // These kernels take no group argument because the prime is fixed. They keep the same aR form as
  // the generic code, so the Montgomery byte conversions can serve this curve too.
  ecp_nistz256_mul_mont(r->words, a->words, b->words);
}
void p256_felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  ecp_nistz256_sqr_mont(r->words, a->words);
}
void p256_felem_inv(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  bignum_montinv_p256(r->words, a->words);
}
constexpr auto p256_mul = packed_scalar_mul<4, p256_montjscalarmul, p256_montjscalarmul_alt>;

// Null slots mark operations without a routine here, so a slot that can be null has to be tested
// before it is called. The field slots must agree on one representation: multiplication, inversion
// and both byte conversions use the Montgomery form.
const EC_METHOD kMontMethod = {
    .point_get_affine_coordinates = generic_get_affine,
    .jacobian_to_affine_batch = mont_jacobian_to_affine_batch,
    .add = generic_add,
    .dbl = generic_dbl,
    .mul = generic_mul,
    .mul_base = generic_mul_base,
    .mul_batch = mont_mul_batch,
    .mul_public = nullptr,
    .mul_public_batch = mont_mul_public_batch,
    .init_precomp = mont_init_precomp,
    .mul_precomp = mont_mul_precomp,
    .felem_mul = mont_felem_mul,
    .felem_sqr = mont_felem_sqr,
    .felem_to_bytes = mont_felem_to_bytes,
    .felem_from_bytes = mont_felem_from_bytes,
    .felem_inv = mont_felem_inv,
    .scalar_inv0_montgomery = simple_scalar_inv0_montgomery,
    .scalar_to_montgomery_inv_vartime = simple_scalar_to_montgomery_inv_vartime,
    .cmp_x_coordinate = projective_cmp_x_coordinate,
};

const EC_METHOD kNistz256Method = {
    .point_get_affine_coordinates = nistz256_get_affine,
    .jacobian_to_affine_batch = nullptr,
    .add = nistz256_add,
    .dbl = nistz256_dbl,
    .mul = p256_mul,
    .mul_base = nistz256_point_mul_base,
    .mul_batch = nullptr,
    .mul_public = nistz256_points_mul_public,
    .mul_public_batch = nullptr,
    .init_precomp = nullptr,
    .mul_precomp = nullptr,
    .felem_mul = p256_felem_mul,
    .felem_sqr = p256_felem_sqr,
    .felem_to_bytes = mont_felem_to_bytes,
    .felem_from_bytes = mont_felem_from_bytes,
    .felem_inv = p256_felem_inv,
    .scalar_inv0_montgomery = nistz256_inv0_mod_ord,
    .scalar_to_montgomery_inv_vartime = nistz256_scalar_to_montgomery_inv_vartime,
    .cmp_x_coordinate = nistz256_cmp_x_coordinate,
};

// The byte conversions are the simple ones, which copy the words unchanged, so the field routines
// of this table have to work on plain values and not on the Montgomery form. Exchanging a single
// field slot with another table would mix the two.
const EC_METHOD kNistp224Method = {
    .point_get_affine_coordinates = p224::get_affine,
    .jacobian_to_affine_batch = nullptr,
    .add = p224::add,
    .dbl = p224::dbl,
    .mul = p224::point_mul,
    .mul_base = p224::point_mul_base,
    .mul_batch = nullptr,
    .mul_public = p224::point_mul_public,
    .mul_public_batch = nullptr,
    .init_precomp = nullptr,
    .mul_precomp = nullptr,
    .felem_mul = p224::felem_mul,
    .felem_sqr = p224::felem_sqr,
    .felem_to_bytes = simple_felem_to_bytes,
    .felem_from_bytes = simple_felem_from_bytes,
    .felem_inv = p224::felem_inv,
    .scalar_inv0_montgomery = simple_scalar_inv0_montgomery,
    .scalar_to_montgomery_inv_vartime = simple_scalar_to_montgomery_inv_vartime,
    .cmp_x_coordinate = simple_cmp_x_coordinate,
};

}  // namespace

// The tables are constants with static storage: the pointers stay valid for the whole run and are
// not freed.
const EC_METHOD *mont_method() { return &kMontMethod; }
const EC_METHOD *nistz256_method() { return &kNistz256Method; }
const EC_METHOD *nistp224_method() { return &kNistp224Method; }

}  // namespace klt_lc::ec
