// The curve-independent point framework of the P-384 and P-521 methods.

#include "nistp.h"

#include <klt_lc/mem.h>

#include <cstring>

namespace klt_lc::ec {

namespace {

using Felem = uint64_t[NISTP_MAX_WORDS];

void copy(const ec_nistp_methods *ops, uint64_t *out, const uint64_t *in) {
  OPENSSL_memcpy(out, in, ops->word_count * sizeof(uint64_t));
}

// out = mask ? a : b, word by word.
void select(const ec_nistp_methods *ops, uint64_t *out, uint64_t mask, const uint64_t *a, const uint64_t *b) {
  for (size_t i = 0; i < ops->word_count; i++) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

}  // namespace

void ec_nistp_point_double(const ec_nistp_methods *ops, uint64_t *x3, uint64_t *y3, uint64_t *z3,
                           const uint64_t *x1, const uint64_t *y1, const uint64_t *z1) {
  Felem delta, gamma, beta, t1, t2, alpha, four_beta, x_out, y_out, z_out, g;
  ops->field_sqr(delta, z1);
  ops->field_sqr(gamma, y1);
  ops->field_mul(beta, x1, gamma);
  // alpha = 3 (x1 - delta)(x1 + delta).
  ops->field_sub(t1, x1, delta);
  ops->field_add(t2, x1, delta);
  ops->field_add(alpha, t2, t2);
  ops->field_add(t2, t2, alpha);
  ops->field_mul(alpha, t1, t2);
  // x3 = alpha^2 - 8 beta.
  ops->field_sqr(x_out, alpha);
  ops->field_add(four_beta, beta, beta);
  ops->field_add(four_beta, four_beta, four_beta);
  ops->field_add(t1, four_beta, four_beta);
  ops->field_sub(x_out, x_out, t1);
  // z3 = (y1 + z1)^2 - gamma - delta.
  ops->field_add(t1, y1, z1);
  ops->field_sqr(z_out, t1);
  ops->field_sub(z_out, z_out, gamma);
  ops->field_sub(z_out, z_out, delta);
  // y3 = alpha (4 beta - x3) - 8 gamma^2.
  ops->field_sub(y_out, four_beta, x_out);
  ops->field_add(g, gamma, gamma);
  ops->field_sqr(g, g);
  ops->field_add(g, g, g);
  ops->field_mul(y_out, alpha, y_out);
  ops->field_sub(y_out, y_out, g);
  copy(ops, x3, x_out);
  copy(ops, y3, y_out);
  copy(ops, z3, z_out);
}

void ec_nistp_point_add(const ec_nistp_methods *ops, uint64_t *x3, uint64_t *y3, uint64_t *z3,
                        const uint64_t *x1, const uint64_t *y1, const uint64_t *z1, int mixed,
                        const uint64_t *x2, const uint64_t *y2, const uint64_t *z2) {
  Felem z1z1, z2z2, u1, s1, two_z1z2, u2, h, z_out, s2, r, t, i, j, v, x_out, y_out;
  const uint64_t z1nz = ops->field_nonzero(z1), z2nz = ops->field_nonzero(z2);
  ops->field_sqr(z1z1, z1);
  if (mixed) {
    copy(ops, u1, x1);
    copy(ops, s1, y1);
    ops->field_add(two_z1z2, z1, z1);
  } else {
    ops->field_sqr(z2z2, z2);
    ops->field_mul(u1, x1, z2z2);
    ops->field_add(two_z1z2, z1, z2);
    ops->field_sqr(two_z1z2, two_z1z2);
    ops->field_sub(two_z1z2, two_z1z2, z1z1);
    ops->field_sub(two_z1z2, two_z1z2, z2z2);
    ops->field_mul(s1, z2, z2z2);
    ops->field_mul(s1, s1, y1);
  }
  ops->field_mul(u2, x2, z1z1);
  ops->field_sub(h, u2, u1);
  const uint64_t xneq = ops->field_nonzero(h);
  ops->field_mul(z_out, h, two_z1z2);
  ops->field_mul(t, z1, z1z1);
  ops->field_mul(s2, y2, t);
  ops->field_sub(r, s2, s1);
  ops->field_add(r, r, r);
  const uint64_t yneq = ops->field_nonzero(r);
  const uint64_t zero1 = constant_time_is_zero_w(z1nz), zero2 = constant_time_is_zero_w(z2nz);
  // The same finite point on both sides: the addition formula degenerates, so double instead. This
  // is the only branch on the inputs; constant-time multiplications never reach it.
  uint64_t same = constant_time_is_zero_w(xneq | yneq) & ~zero1 & ~zero2;
  bn_declassify(&same, sizeof(same));
  if (same) {
    ec_nistp_point_double(ops, x3, y3, z3, x1, y1, z1);
    return;
  }
  // i = (2h)^2, j = h i, v = u1 i.
  ops->field_add(i, h, h);
  ops->field_sqr(i, i);
  ops->field_mul(j, h, i);
  ops->field_mul(v, u1, i);
  // x_out = r^2 - j - 2v.
  ops->field_sqr(x_out, r);
  ops->field_sub(x_out, x_out, j);
  ops->field_sub(x_out, x_out, v);
  ops->field_sub(x_out, x_out, v);
  // y_out = r (v - x_out) - 2 s1 j.
  ops->field_sub(y_out, v, x_out);
  ops->field_mul(y_out, y_out, r);
  ops->field_mul(s1, s1, j);
  ops->field_sub(y_out, y_out, s1);
  ops->field_sub(y_out, y_out, s1);
  // Infinity on either side yields the other point.
  select(ops, x_out, zero1, x2, x_out);
  select(ops, y_out, zero1, y2, y_out);
  select(ops, z_out, zero1, z2, z_out);
  select(ops, x3, zero2, x1, x_out);
  select(ops, y3, zero2, y1, y_out);
  select(ops, z3, zero2, z1, z_out);
}

namespace {

constexpr size_t kWindow = 5;
constexpr size_t kTableSize = 16;   // odd multiples 1 .. 31
constexpr size_t kMaxDigits = 105;  // ceil(521 / 5)

// Entry i of the table is (2i + 1) P, each coordinate word_count words, X Y Z contiguous.
void generate_table(const ec_nistp_methods *ops, uint64_t *table, const uint64_t *x, const uint64_t *y,
                    const uint64_t *z) {
  const size_t n = ops->word_count;
  Felem x2, y2, z2;
  copy(ops, table, x);
  copy(ops, table + n, y);
  copy(ops, table + 2 * n, z);
  ops->point_dbl(x2, y2, z2, x, y, z);
  for (size_t i = 1; i < kTableSize; i++) {
    const uint64_t *prev = table + 3 * n * (i - 1);
    uint64_t *cur = table + 3 * n * i;
    ops->point_add(cur, cur + n, cur + 2 * n, prev, prev + n, prev + 2 * n, 0, x2, y2, z2);
  }
}

unsigned scalar_bit(const EC_SCALAR *k, size_t i) { return (k->words[i / 64] >> (i % 64)) & 1; }

}  // namespace

void scalar_rwnaf(int16_t *digits, const EC_SCALAR *k, size_t bits) {
  const size_t windows = (bits + kWindow - 1) / kWindow;
  // Bits 0 .. 5 with bit 0 forced: the recoding works on odd scalars, the caller corrects the parity.
  int16_t window = static_cast<int16_t>((k->words[0] & 0x3f) | 1);
  for (size_t i = 0; i + 1 < windows; i++) {
    const int16_t d = static_cast<int16_t>((window & 0x3f) - 32);
    digits[i] = d;
    window = static_cast<int16_t>((window - d) >> kWindow);
    for (size_t j = 1; j <= kWindow; j++) {
      const size_t pos = kWindow * (i + 1) + j;
      if (pos < bits) window = static_cast<int16_t>(window | (scalar_bit(k, pos) << j));
    }
  }
  digits[windows - 1] = window;
}

void ec_nistp_scalar_mul_base(const ec_nistp_methods *ops, uint64_t *x_out, uint64_t *y_out, uint64_t *z_out,
                              const EC_SCALAR *k) {
  const size_t n = ops->word_count, windows = (ops->field_bits + kWindow - 1) / kWindow;
  int16_t digits[kMaxDigits];
  scalar_rwnaf(digits, k, ops->field_bits);
  Felem res_x = {}, res_y = {}, res_z = {};
  uint64_t tmp[2 * NISTP_MAX_WORDS] = {};
  Felem ny;
  // Digit j weighs 2^(20 (j / 4)) from its subtable and 2^(5 (j % 4)) from the doublings of the
  // groups after it: four groups, fifteen doublings in all.
  for (size_t i = 4; i-- > 0;) {
    if (i != 3) {
      for (size_t d = 0; d < kWindow; d++) ops->point_dbl(res_x, res_y, res_z, res_x, res_y, res_z);
    }
    size_t j = i;
    while (j + 4 < windows) j += 4;
    for (;; j -= 4) {
      const int16_t d = digits[j];
      const uint16_t negative = static_cast<uint16_t>(d) >> 15;
      const uint16_t magnitude =
          static_cast<uint16_t>((static_cast<uint16_t>(d) ^ (0u - negative)) + negative);
      const uint64_t idx = magnitude >> 1;
      const uint64_t *subtable = ops->base_table + 2 * n * kTableSize * (j / 4);
      for (size_t e = 0; e < kTableSize; e++) {
        const uint64_t mask = constant_time_eq_w(e, idx);
        for (size_t w = 0; w < 2 * n; w++) tmp[w] = (subtable[2 * n * e + w] & mask) | (tmp[w] & ~mask);
      }
      ops->field_neg(ny, tmp + n);
      select(ops, tmp + n, 0u - uint64_t(negative), ny, tmp + n);
      ops->point_add(res_x, res_y, res_z, res_x, res_y, res_z, 1, tmp, tmp + n, ops->field_one);
      if (j < 4) break;
    }
  }
  // The recoding added one to an even scalar: subtract G then, chosen by mask.
  const uint64_t *g = ops->base_table;
  Felem gx, gy, gz;
  ops->field_neg(ny, g + n);
  ops->point_add(gx, gy, gz, res_x, res_y, res_z, 1, g, ny, ops->field_one);
  const uint64_t odd = 0u - (k->words[0] & 1);
  select(ops, x_out, odd, res_x, gx);
  select(ops, y_out, odd, res_y, gy);
  select(ops, z_out, odd, res_z, gz);
  OPENSSL_cleanse(digits, sizeof(digits));
  OPENSSL_cleanse(tmp, sizeof(tmp));
  OPENSSL_cleanse(res_x, sizeof(res_x));
  OPENSSL_cleanse(res_y, sizeof(res_y));
  OPENSSL_cleanse(res_z, sizeof(res_z));
}

void ec_nistp_scalar_mul_public(const ec_nistp_methods *ops, uint64_t *x_out, uint64_t *y_out,
                                uint64_t *z_out, const EC_SCALAR *g_scalar, const uint64_t *x_p,
                                const uint64_t *y_p, const uint64_t *z_p, const EC_SCALAR *p_scalar) {
  const size_t n = ops->word_count, bits = ops->field_bits;
  uint64_t p_table[3 * NISTP_MAX_WORDS * kTableSize];
  generate_table(ops, p_table, x_p, y_p, z_p);
  int8_t p_wnaf[522] = {}, g_wnaf[522] = {};
  ec_compute_wNAF(p_wnaf, p_scalar, bits, kWindow);
  ec_compute_wNAF(g_wnaf, g_scalar, bits, kWindow);
  Felem ny;
  bool skip = true;
  // Adds the table entry of digit d (odd multiple (|d| - 1) / 2, stored x, y then z unless the entry
  // is affine) with the sign of d; the first one is copied.
  auto add_digit = [&](int d, const uint64_t *table, size_t stride, bool affine) {
    if (d == 0) return;
    const uint64_t *e = table + stride * (size_t((d < 0 ? -d : d) - 1) / 2);
    const uint64_t *z = affine ? ops->field_one : e + 2 * n;
    if (skip) {
      copy(ops, x_out, e);
      copy(ops, y_out, e + n);
      copy(ops, z_out, z);
      skip = false;
      return;
    }
    const uint64_t *y = e + n;
    if (d < 0) {
      ops->field_neg(ny, y);
      y = ny;
    }
    ops->point_add(x_out, y_out, z_out, x_out, y_out, z_out, affine, e, y, z);
  };
  for (size_t i = bits + 1; i-- > 0;) {
    if (!skip) ops->point_dbl(x_out, y_out, z_out, x_out, y_out, z_out);
    add_digit(p_wnaf[i], p_table, 3 * n, false);
    add_digit(g_wnaf[i], ops->base_table, 2 * n, true);
  }
}

}  // namespace klt_lc::ec
