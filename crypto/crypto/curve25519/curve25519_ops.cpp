// The curve routines of X25519 and Ed25519. Every routine is written once as a template over the
// multiplication form (field.h) and exported twice: the MULX form and its _alt twin.
//
// Secret data never decides a branch or an address: table entries are picked by reading the whole
// block and keeping the wanted entry with masks, signs act through masks, and the only loops are
// over public counters.

#include <string.h>

// Pairing the words of a field element into vector stores only adds transfers between register
// files: every consumer reads the words one by one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

#include "curve25519_tables.h"
#include "field.h"
#include "internal.h"

namespace klt_lc::f25519 {
namespace {

// 1 for x == y, else 0, without a branch.
inline uint64_t eq_mask(uint64_t x, uint64_t y) { return constant_time_eq_w(x, y); }

const fe kOne = {1, 0, 0, 0};
// d = -121665/121666 and 2d of edwards25519, sqrt(-1) = 2^((p-1)/4), all mod p.
const fe kD = {0x75eb4dca135978a3, 0x00700a4d4141d8ab, 0x8cc740797779e898, 0x52036cee2b6ffe73};
const fe k2D = {0xebd69b9426b2f159, 0x00e0149a8283b156, 0x198e80f2eef3d130, 0x2406d9dc56dffce7};
const fe kSqrtM1 = {0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478, 0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b};

// ---- X25519 ladder -------------------------------------------------------------------------------

template <class F>
void x25519_ladder(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) {
  // RFC 7748 scalar decoding on a copy: bits 0..2 cleared, bit 255 cleared, bit 254 set.
  uint64_t k[4] = {scalar[0] & ~uint64_t(7), scalar[1], scalar[2],
                   (scalar[3] & kMask63) | (uint64_t(1) << 62)};
  fe x1 = {point[0], point[1], point[2], point[3] & kMask63};
  fe x2 = {1, 0, 0, 0}, z2 = {0, 0, 0, 0}, x3, z3 = {1, 0, 0, 0};
  fe_copy(x3, x1);
  uint64_t swap = 0;
  fe a, aa, b, bb, e, c, d, da, cb;
  for (int i = 254; i >= 0; i--) {
    const uint64_t bit = (k[i >> 6] >> (i & 63)) & 1;
    const uint64_t mask = uint64_t(0) - (swap ^ bit);
    fe_cswap(x2, x3, mask);
    fe_cswap(z2, z3, mask);
    swap = bit;
    fe_add(a, x2, z2);
    F::sqr(aa, a);
    fe_sub(b, x2, z2);
    F::sqr(bb, b);
    fe_sub(e, aa, bb);
    fe_add(c, x3, z3);
    fe_sub(d, x3, z3);
    F::mul(da, d, a);
    F::mul(cb, c, b);
    fe_add(x3, da, cb);
    F::sqr(x3, x3);
    fe_sub(z3, da, cb);
    F::sqr(z3, z3);
    F::mul(z3, z3, x1);
    F::mul(x2, aa, bb);
    // z2 = E * (BB + 121666 * E), which equals E * (AA + 121665 * E).
    fe_mul_small_add(z2, e, 121666, bb);
    F::mul(z2, z2, e);
  }
  const uint64_t mask = uint64_t(0) - swap;
  fe_cswap(x2, x3, mask);
  fe_cswap(z2, z3, mask);
  fe zi;
  fe_invert<F>(zi, z2);
  fe_mul_reduced<F>(res, x2, zi);
  OPENSSL_cleanse(k, sizeof(k));
}

// ---- Edwards points ------------------------------------------------------------------------------

struct Ext {
  fe x, y, z, t;
};
struct Pre {  // (y - x, y + x, 2d*x*y)
  fe ymx, ypx, xy2d;
};

inline void pre_load(Pre *p, const uint64_t e[12]) {
  memcpy(p->ymx, e, 32);
  memcpy(p->ypx, e + 4, 32);
  memcpy(p->xy2d, e + 8, 32);
}

// Mixed addition: acc += q, q in addition form (complete on edwards25519).
template <class F>
void add_precomputed(Ext *out, const Ext *p, const Pre *q) {
  fe zz, ymx, ypx, cc, aa, bb, ff, gg, ee, hh;
  fe_add(zz, p->z, p->z);
  fe_sub(ymx, p->y, p->x);
  fe_add(ypx, p->y, p->x);
  F::mul(cc, p->t, q->xy2d);
  F::mul(aa, ymx, q->ymx);
  F::mul(bb, ypx, q->ypx);
  fe_sub(ff, zz, cc);
  fe_add(gg, zz, cc);
  fe_sub(ee, bb, aa);
  fe_add(hh, bb, aa);
  F::mul(out->z, gg, ff);
  F::mul(out->x, ff, ee);
  F::mul(out->y, hh, gg);
  F::mul(out->t, hh, ee);
}

template <class F>
void add_extended(Ext *out, const Ext *p, const Ext *q) {
  fe cc, ymx1, ymx2, ypx1, ypx2, zz, aa, bb, dd, ee, hh, ff, gg;
  F::mul(cc, p->t, q->t);
  fe_sub(ymx1, p->y, p->x);
  fe_sub(ymx2, q->y, q->x);
  fe_add(ypx1, p->y, p->x);
  fe_add(ypx2, q->y, q->x);
  fe_add(zz, q->z, q->z);
  F::mul(aa, ymx2, ymx1);
  F::mul(bb, ypx2, ypx1);
  F::mul(cc, cc, k2D);
  F::mul(dd, zz, p->z);
  fe_sub(ee, bb, aa);
  fe_add(hh, bb, aa);
  fe_sub(ff, dd, cc);
  fe_add(gg, dd, cc);
  F::mul(out->t, hh, ee);
  F::mul(out->x, ff, ee);
  F::mul(out->y, hh, gg);
  F::mul(out->z, gg, ff);
}

// Doubling from (X : Y : Z); with_t also writes T (the projective form leaves it as it was).
template <class F, bool with_t>
void double_point(Ext *out, const Ext *p) {
  fe ss, zz, xx, yy, uu, vv, ww, qq;
  fe_add(ss, p->x, p->y);
  F::sqr(zz, p->z);
  F::sqr(xx, p->x);
  F::sqr(yy, p->y);
  fe_add(zz, zz, zz);
  F::sqr(ss, ss);
  fe_add(uu, xx, yy);
  fe_sub(vv, xx, yy);
  fe_add(ww, zz, vv);
  fe_sub(qq, uu, ss);
  F::mul(out->y, vv, uu);
  F::mul(out->z, vv, ww);
  if (with_t) F::mul(out->t, uu, qq);
  F::mul(out->x, ww, qq);
}

// Picks entry m (1..8) of a block of eight addition-form entries, the neutral (1, 1, 0) for m = 0,
// reading every entry; neg (all ones or 0) negates the result.
inline void select_block(Pre *out, const uint64_t block[8][12], uint64_t m, uint64_t neg) {
  uint64_t e[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (uint64_t j = 1; j <= 8; j++) {
    const uint64_t mask = eq_mask(m, j);
    for (int w = 0; w < 12; w++) e[w] ^= mask & (e[w] ^ block[j - 1][w]);
  }
  pre_load(out, e);
  fe_cswap(out->ymx, out->ypx, neg);
  fe_cneg2p(out->xy2d, out->xy2d, neg);
}

// Signed 4-bit recoding of one window: digit = w - 16 * carry_out, |digit| = m.
inline void recode_window(uint64_t w, uint64_t *m, uint64_t *neg, uint64_t *carry) {
  const uint64_t is_neg = (w + 7) >> 4;  // w >= 9, for w in 0..16
  const uint64_t mask = uint64_t(0) - is_neg;
  *m = w ^ (mask & (w ^ (16 - w)));
  *neg = mask;
  *carry = is_neg;
}

// Adds one window of the scalar per block, starting from an affine start entry: the shared core of
// the two fixed-base multiplications. first_block is the block of the window at bit first_bit.
template <class F>
void fixed_base_windows(Ext *acc, const uint64_t s[4], int first_bit, int first_block) {
  uint64_t carry = 0;
  for (int i = first_bit, k = first_block; i < first_bit + 252; i += 4, k++) {
    const uint64_t w = ((s[i >> 6] >> (i & 63)) & 15) + carry;
    uint64_t m, neg;
    recode_window(w, &m, &neg, &carry);
    Pre q;
    select_block(&q, kBaseBlocks[k], m, neg);
    add_precomputed<F>(acc, acc, &q);
  }
}

inline void start_from(Ext *acc, const uint64_t entries[2][12], uint64_t bit) {
  const uint64_t mask = uint64_t(0) - bit;
  uint64_t e[12];
  for (int w = 0; w < 12; w++) e[w] = entries[0][w] ^ (mask & (entries[0][w] ^ entries[1][w]));
  memcpy(acc->x, e, 32);
  memcpy(acc->y, e + 4, 32);
  fe_set(acc->z, 1);
  memcpy(acc->t, e + 8, 32);
}

template <class F>
void x25519_base(uint64_t res[4], const uint64_t scalar[4]) {
  uint64_t s[4] = {scalar[0], scalar[1], scalar[2], scalar[3] & 0x3fffffffffffffffULL};
  Ext acc;
  // Bit 254 counts as set and bits 0..2 as clear: the start entry covers bit 254 and bit 3.
  start_from(&acc, kX25519BaseStart, (s[0] >> 3) & 1);
  fixed_base_windows<F>(&acc, s, 4, 1);
  // u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y); Z != Y since the multiple is never neutral.
  fe num, den;
  fe_add(num, acc.z, acc.y);
  fe_sub(den, acc.z, acc.y);
  fe_invert<F>(den, den);
  fe_mul_reduced<F>(res, num, den);
  OPENSSL_cleanse(s, sizeof(s));
}

// L = 2^252 + c0.
constexpr uint64_t kC0Lo = 0x5812631a5cf5d3edULL, kC0Hi = 0x14def9dea2f79cd6ULL;

template <class F>
void ed_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) {
  // n' = n - h*L with h = bits 252..255; a negative n' is negated and the point negated at the end.
  uint64_t n[4] = {scalar[0], scalar[1], scalar[2], scalar[3]};
  const uint64_t h = n[3] >> 60;
  n[3] &= 0x0fffffffffffffffULL;
  u128 t = u128(h) * kC0Lo;
  const uint64_t hc0 = uint64_t(t);
  t = u128(h) * kC0Hi + uint64_t(t >> 64);
  const uint64_t hc1 = uint64_t(t), hc2 = uint64_t(t >> 64);
  unsigned long long r0, r1, r2, r3;
  uint8_t b = _subborrow_u64(0, n[0], hc0, &r0);
  b = _subborrow_u64(b, n[1], hc1, &r1);
  b = _subborrow_u64(b, n[2], hc2, &r2);
  b = _subborrow_u64(b, n[3], 0, &r3);
  const uint64_t negmask = uint64_t(0) - b;
  // Two's-complement negation under the mask.
  uint8_t c = _addcarry_u64(0, r0 ^ negmask, negmask & 1, &r0);
  c = _addcarry_u64(c, r1 ^ negmask, 0, &r1);
  c = _addcarry_u64(c, r2 ^ negmask, 0, &r2);
  _addcarry_u64(c, r3 ^ negmask, 0, &r3);
  uint64_t s[4] = {r0, r1, r2, r3};
  Ext acc;
  start_from(&acc, kEdBaseStart, (s[3] >> 59) & 1);
  s[3] &= ~(uint64_t(1) << 59);
  fixed_base_windows<F>(&acc, s, 0, 0);
  fe_cneg2p(acc.x, acc.x, negmask);
  fe zi;
  fe_invert<F>(zi, acc.z);
  fe x, y;
  fe_mul_reduced<F>(x, acc.x, zi);
  fe_mul_reduced<F>(y, acc.y, zi);
  memcpy(res, x, 32);
  memcpy(res + 4, y, 32);
  OPENSSL_cleanse(n, sizeof(n));
  OPENSSL_cleanse(s, sizeof(s));
}

// ---- double-scalar multiplication ----------------------------------------------------------------

// r = s + K1, or s + K2 = s - 8L + K1 when s >= 2^255 + 2^192, so that the digits c_i - 8 (i < 63)
// and c_63 sum to s or s - 8L.
inline void recode_double(uint64_t r[4], const uint64_t s[4]) {
  static const uint64_t kK1[4] = {0x8888888888888888ULL, 0x8888888888888888ULL, 0x8888888888888888ULL,
                                  0x0888888888888888ULL};
  static const uint64_t kK2[4] = {0xc7f56fb5a0d9e920ULL, 0xe190b99370cba1d5ULL, 0x8888888888888887ULL,
                                  0x8888888888888888ULL};
  const uint64_t big = constant_time_lt_w(uint64_t(1) << 63, s[3]);
  uint64_t k[4];
  for (int i = 0; i < 4; i++) k[i] = constant_time_select_w(big, kK2[i], kK1[i]);
  unsigned long long w0, w1, w2, w3;
  uint8_t c = _addcarry_u64(0, s[0], k[0], &w0);
  c = _addcarry_u64(c, s[1], k[1], &w1);
  c = _addcarry_u64(c, s[2], k[2], &w2);
  _addcarry_u64(c, s[3], k[3], &w3);
  r[0] = w0;
  r[1] = w1;
  r[2] = w2;
  r[3] = w3;
}

// Digit index i (0..63) of a recoded scalar: magnitude and sign mask.
inline void digit_of(const uint64_t r[4], int i, uint64_t *mag, uint64_t *neg) {
  const uint64_t c = (r[i >> 4] >> (4 * (i & 15))) & 15;
  if (i == 63) {
    *mag = c;
    *neg = 0;
    return;
  }
  const uint64_t mask = uint64_t(0) - ((c >> 3) ^ 1);  // c < 8: digit c - 8 is negative
  *mag = (mask & (8 - c)) | (~mask & (c - 8));
  *neg = mask;
}

inline void select_point(Ext *out, const Ext table[8], uint64_t m, uint64_t neg) {
  uint64_t e[16] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (uint64_t j = 1; j <= 8; j++) {
    const uint64_t mask = eq_mask(m, j);
    const uint64_t *src = &table[j - 1].x[0];
    for (int w = 0; w < 16; w++) e[w] ^= mask & (e[w] ^ src[w]);
  }
  memcpy(out->x, e, 32);
  memcpy(out->y, e + 4, 32);
  memcpy(out->z, e + 8, 32);
  memcpy(out->t, e + 12, 32);
  fe_cneg2p(out->x, out->x, neg);
  fe_cneg2p(out->t, out->t, neg);
}

// x below 2p: subtract 2p once when x >= 2p (x + 38 carries out of 2^256 exactly then).
inline void below_2p(fe z, const uint64_t x[4]) {
  unsigned long long t0, t1, t2, t3;
  uint8_t c = _addcarry_u64(0, x[0], 38, &t0);
  c = _addcarry_u64(c, x[1], 0, &t1);
  c = _addcarry_u64(c, x[2], 0, &t2);
  c = _addcarry_u64(c, x[3], 0, &t3);
  const uint64_t mask = uint64_t(0) - c;
  const uint64_t t[4] = {t0, t1, t2, t3};
  for (int i = 0; i < 4; i++) z[i] = constant_time_select_w(mask, t[i], x[i]);
}

template <class F>
void ed_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                        const uint64_t base_scalar[4]) {
  uint64_t rn[4], rm[4];
  recode_double(rn, scalar);
  recode_double(rm, base_scalar);
  Ext table[8];
  below_2p(table[0].x, point);
  below_2p(table[0].y, point + 4);
  fe_set(table[0].z, 1);
  F::mul(table[0].t, table[0].x, table[0].y);
  double_point<F, true>(&table[1], &table[0]);
  add_extended<F>(&table[2], &table[0], &table[1]);
  double_point<F, true>(&table[3], &table[1]);
  add_extended<F>(&table[4], &table[0], &table[3]);
  double_point<F, true>(&table[5], &table[2]);
  add_extended<F>(&table[6], &table[0], &table[5]);
  double_point<F, true>(&table[7], &table[3]);

  Ext acc, w;
  Pre e;
  uint64_t mag, neg;
  digit_of(rn, 63, &mag, &neg);
  select_point(&w, table, mag, neg);
  digit_of(rm, 63, &mag, &neg);
  select_block(&e, kBaseBlocks[0], mag, neg);
  add_precomputed<F>(&acc, &w, &e);
  for (int i = 62; i >= 0; i--) {
    double_point<F, false>(&acc, &acc);
    digit_of(rm, i, &mag, &neg);
    select_block(&e, kBaseBlocks[0], mag, neg);
    digit_of(rn, i, &mag, &neg);
    select_point(&w, table, mag, neg);
    double_point<F, false>(&acc, &acc);
    add_precomputed<F>(&w, &w, &e);
    double_point<F, false>(&acc, &acc);
    double_point<F, true>(&acc, &acc);
    add_extended<F>(&acc, &acc, &w);
  }
  fe zi, x, y;
  fe_invert<F>(zi, acc.z);
  fe_mul_reduced<F>(x, acc.x, zi);
  fe_mul_reduced<F>(y, acc.y, zi);
  memcpy(res, x, 32);
  memcpy(res + 4, y, 32);
}

// ---- point decoding ------------------------------------------------------------------------------

template <class F>
uint64_t ed_decode(uint64_t z[8], const uint8_t c[32]) {
  fe y;
  memcpy(y, c, 32);
  const uint64_t sign = y[3] >> 63;
  y[3] &= kMask63;
  // y >= p exactly when y + 19 reaches 2^255.
  u128 t = u128(y[0]) + 19;
  t = u128(y[1]) + uint64_t(t >> 64);
  t = u128(y[2]) + uint64_t(t >> 64);
  const uint64_t noncanonical = (y[3] + uint64_t(t >> 64)) >> 63;

  fe y2, u, v, w, e, tt, r, ri, x;
  F::sqr(y2, y);
  fe_reduce(y2, y2);
  fe_sub(u, y2, kOne);
  F::mul(v, kD, y2);
  fe_add(v, v, kOne);
  F::mul(w, u, v);
  fe_pow_p58<F>(e, w);
  // t = w^((p-1)/4) and r = u * w^((p-5)/8), so r^2 = t * u / v.
  F::sqr(tt, e);
  F::mul(tt, tt, w);
  fe_reduce(tt, tt);
  F::mul(r, u, e);
  F::mul(ri, r, kSqrtM1);
  const uint64_t hi_zero = constant_time_is_zero_w(tt[1] | tt[2] | tt[3]);
  const uint64_t t_zero = hi_zero & constant_time_is_zero_w(tt[0]);
  const uint64_t t_one = hi_zero & eq_mask(tt[0], 1);
  const uint64_t t_minus_one = eq_mask(tt[0], 0xffffffffffffffecULL) & eq_mask(tt[1], ~uint64_t(0)) &
                               eq_mask(tt[2], ~uint64_t(0)) & eq_mask(tt[3], kMask63);
  const uint64_t use_r = t_zero | t_one;
  fe_copy(x, ri);
  fe_cmov(x, r, use_r);
  fe_reduce(x, x);
  const uint64_t no_root = ~(use_r | t_minus_one) & 1;
  const uint64_t x_zero = constant_time_is_zero_w(x[0] | x[1] | x[2] | x[3]) & 1;
  const uint64_t fail = noncanonical | no_root | (x_zero & sign);
  // Negate x when its low bit differs from the sign (not for x = 0).
  const uint64_t flip = uint64_t(0) - (((x[0] & 1) ^ sign) & (x_zero ^ 1));
  fe nx;
  bignum_neg_p25519(nx, x);
  fe_cmov(x, nx, flip);
  memcpy(z, x, 32);
  memcpy(z + 4, y, 32);
  return fail;
}

// ---- scalars modulo L ----------------------------------------------------------------------------

// One reduction step: t = v mod L for a five-word v whose top word is below 2^61 (or, for the first
// step, zero), given t < L or any four words on the first step. h = v >> 252 fits in 65 bits.
inline void mod_l_step(uint64_t t[4], uint64_t v4, uint64_t v3, uint64_t v2, uint64_t v1, uint64_t v0) {
  const uint64_t h_lo = (v4 << 4) | (v3 >> 60);
  const uint64_t h_hi = uint64_t(0) - (v4 >> 60);  // mask: bit 64 of h
  u128 p = u128(h_lo) * kC0Lo;
  uint64_t q0 = uint64_t(p);
  p = u128(h_lo) * kC0Hi + uint64_t(p >> 64);
  uint64_t q1 = uint64_t(p), q2 = uint64_t(p >> 64), q3 = 0;
  unsigned long long s0, s1, s2, s3;
  uint8_t c = _addcarry_u64(0, q1, h_hi & kC0Lo, &s1);
  c = _addcarry_u64(c, q2, h_hi & kC0Hi, &s2);
  q3 = c;
  q1 = s1;
  q2 = s2;
  uint8_t b = _subborrow_u64(0, v0, q0, &s0);
  b = _subborrow_u64(b, v1, q1, &s1);
  b = _subborrow_u64(b, v2, q2, &s2);
  b = _subborrow_u64(b, v3 & 0x0fffffffffffffffULL, q3, &s3);
  const uint64_t m = uint64_t(0) - b;
  c = _addcarry_u64(0, s0, m & kC0Lo, &s0);
  c = _addcarry_u64(c, s1, m & kC0Hi, &s1);
  c = _addcarry_u64(c, s2, 0, &s2);
  _addcarry_u64(c, s3, m & (uint64_t(1) << 60), &s3);
  t[0] = s0;
  t[1] = s1;
  t[2] = s2;
  t[3] = s3;
}

inline void mod_l(uint64_t z[4], uint64_t k, const uint64_t *x) {
  if (k < 4) {
    uint64_t t[4] = {0, 0, 0, 0};
    for (uint64_t i = 0; i < k; i++) t[i] = x[i];
    memcpy(z, t, sizeof(t));
    return;
  }
  uint64_t t[4];
  mod_l_step(t, 0, x[k - 1], x[k - 2], x[k - 3], x[k - 4]);
  for (uint64_t i = k - 4; i-- > 0;) mod_l_step(t, t[3], t[2], t[1], t[0], x[i]);
  memcpy(z, t, sizeof(t));
}

template <class F>
void madd_l(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], const uint64_t c[4]) {
  uint64_t p[8];
  F::mul_wide(p, x, y);
  unsigned long long s;
  uint8_t carry = 0;
  for (int i = 0; i < 8; i++) {
    carry = _addcarry_u64(carry, p[i], i < 4 ? c[i] : 0, &s);
    p[i] = s;
  }
  mod_l(z, 8, p);
  OPENSSL_cleanse(p, sizeof(p));
}

}  // namespace
}  // namespace klt_lc::f25519

using namespace klt_lc::f25519;

extern "C" {

void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) noexcept {
  // The same decoding as the template ladder, then the hand-written ladder and the same inversion.
  uint64_t k[4] = {scalar[0] & ~uint64_t(7), scalar[1], scalar[2],
                   (scalar[3] & kMask63) | (uint64_t(1) << 62)};
  const fe x1 = {point[0], point[1], point[2], point[3] & kMask63};
  uint64_t xz[8];
  x25519_ladder_mulx(xz, k, x1);
  fe zi;
  fe_invert<MulxForm>(zi, xz + 4);
  fe_mul_reduced<MulxForm>(res, xz, zi);
  OPENSSL_cleanse(k, sizeof(k));
  OPENSSL_cleanse(xz, sizeof(xz));
  OPENSSL_cleanse(zi, sizeof(zi));
}
void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) noexcept {
  x25519_ladder<AltForm>(res, scalar, point);
}
// The byte forms are the same memory on this little-endian processor.
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]) noexcept {
  uint64_t r[4], s[4], p[4];
  memcpy(s, scalar, 32);
  memcpy(p, point, 32);
  curve25519_x25519(r, s, p);
  memcpy(res, r, 32);
  OPENSSL_cleanse(s, sizeof(s));
}
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]) noexcept {
  uint64_t r[4], s[4], p[4];
  memcpy(s, scalar, 32);
  memcpy(p, point, 32);
  curve25519_x25519_alt(r, s, p);
  memcpy(res, r, 32);
  OPENSSL_cleanse(s, sizeof(s));
}

void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4]) noexcept {
  x25519_base<MulxForm>(res, scalar);
}
void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4]) noexcept {
  x25519_base<AltForm>(res, scalar);
}
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32]) noexcept {
  uint64_t r[4], s[4];
  memcpy(s, scalar, 32);
  curve25519_x25519base(r, s);
  memcpy(res, r, 32);
  OPENSSL_cleanse(s, sizeof(s));
}
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32]) noexcept {
  uint64_t r[4], s[4];
  memcpy(s, scalar, 32);
  curve25519_x25519base_alt(r, s);
  memcpy(res, r, 32);
  OPENSSL_cleanse(s, sizeof(s));
}

void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t *x) noexcept { mod_l(z, k, x); }
void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                        const uint64_t c[4]) noexcept {
  madd_l<MulxForm>(z, x, y, c);
}
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]) noexcept {
  madd_l<AltForm>(z, x, y, c);
}

uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) noexcept {
  return ed_decode<MulxForm>(z, c);
}
uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) noexcept {
  return ed_decode<AltForm>(z, c);
}

void edwards25519_encode(uint8_t z[32], const uint64_t point[8]) noexcept {
  uint64_t y[4] = {point[4], point[5], point[6], (point[7] & kMask63) | (point[0] << 63)};
  memcpy(z, y, 32);
}

void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) noexcept {
  const uint64_t mask = nonzero_mask(x[0] | x[1] | x[2] | x[3]);
  unsigned long long r0, r1, r2, r3;
  uint8_t b = _subborrow_u64(0, mask & 0xffffffffffffffedULL, x[0], &r0);
  b = _subborrow_u64(b, mask, x[1], &r1);
  b = _subborrow_u64(b, mask, x[2], &r2);
  _subborrow_u64(b, mask, x[3], &r3);
  z[0] = r0;
  z[1] = r1;
  z[2] = r2;
  z[3] = r3 & kMask63;
}

void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) noexcept {
  ed_scalarmulbase<MulxForm>(res, scalar);
}
void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]) noexcept {
  ed_scalarmulbase<AltForm>(res, scalar);
}

void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                  const uint64_t base_scalar[4]) noexcept {
  ed_scalarmuldouble<MulxForm>(res, scalar, point, base_scalar);
}
void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                      const uint64_t base_scalar[4]) noexcept {
  ed_scalarmuldouble<AltForm>(res, scalar, point, base_scalar);
}

}  // extern "C"
