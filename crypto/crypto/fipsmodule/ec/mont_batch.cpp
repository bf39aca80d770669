// The generic method's multi-point operations: batch affine conversion, constant-time multi-scalar
// multiplication with signed windows, comb tables and their multiplication, wNAF recoding and the
// variable-time multi-scalar multiplication for public inputs.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "ec_internal.h"

namespace klt_lc::ec {

int mont_jacobian_to_affine_batch(const EC_GROUP *g, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num) {
  if (num == 0) return 1;
  const EC_METHOD *m = g->meth;
  // Montgomery's simultaneous inversion: the prefix products of the Z coordinates live in out[i].X
  // until each is replaced, so one inversion serves every point.
  out[0].X = in[0].Z;
  for (size_t i = 1; i < num; i++) m->felem_mul(g, &out[i].X, &out[i - 1].X, &in[i].Z);
  // Only whether some point is at infinity leaks.
  BN_ULONG any_infinity = ~felem_non_zero_mask(g, &out[num - 1].X);
  bn_declassify(&any_infinity, sizeof(any_infinity));
  if (any_infinity) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FELEM zinvprod;
  m->felem_inv(g, &zinvprod, &out[num - 1].X);
  for (size_t i = num; i-- > 0;) {
    EC_FELEM zinv, zinv2;
    if (i > 0) {
      m->felem_mul(g, &zinv, &zinvprod, &out[i - 1].X);
      m->felem_mul(g, &zinvprod, &zinvprod, &in[i].Z);
    } else {
      zinv = zinvprod;
    }
    m->felem_sqr(g, &zinv2, &zinv);
    m->felem_mul(g, &out[i].X, &in[i].X, &zinv2);
    m->felem_mul(g, &out[i].Y, &in[i].Y, &zinv2);
    m->felem_mul(g, &out[i].Y, &out[i].Y, &zinv);
  }
  OPENSSL_cleanse(&zinvprod, sizeof(zinvprod));
  return 1;
}

namespace {

size_t order_bits(const EC_GROUP *g) { return BN_num_bits(&g->order.N); }

unsigned scalar_bit(const EC_GROUP *g, const EC_SCALAR *k, size_t i) {
  return static_cast<unsigned>(bn_is_bit_set_words(k->words, order_words(g), i));
}

// ---- constant-time multi-scalar multiplication ---------------------------------------------------

constexpr size_t kBatchTable = 17;

// T[j] = j * p for j = 0 .. 16 (T[0] = infinity).
void batch_precomp(const EC_GROUP *g, EC_JACOBIAN out[kBatchTable], const EC_JACOBIAN *p) {
  OPENSSL_memset(&out[0], 0, sizeof(out[0]));
  out[1] = *p;
  for (size_t j = 0; j < 7; j++) {
    generic_dbl(g, &out[2 * j + 2], &out[j + 1]);
    generic_add(g, &out[2 * j + 3], &out[1], &out[2 * j + 2]);
  }
  generic_dbl(g, &out[16], &out[8]);
}

// The signed window of k at bit i: bits i-1 .. i+4 recoded to a sign and a magnitude in 0 .. 16, and
// the matching multiple of p read from the table with every entry visited.
void batch_get_window(const EC_GROUP *g, EC_JACOBIAN *out, const EC_JACOBIAN table[kBatchTable],
                      const EC_SCALAR *k, size_t i) {
  unsigned v = scalar_bit(g, k, i + 4) << 5;
  v |= scalar_bit(g, k, i + 3) << 4;
  v |= scalar_bit(g, k, i + 2) << 3;
  v |= scalar_bit(g, k, i + 1) << 2;
  v |= scalar_bit(g, k, i) << 1;
  if (i > 0) v |= scalar_bit(g, k, i - 1);
  const unsigned sign = v >> 5;
  const unsigned d = static_cast<unsigned>(constant_time_select_w(0u - BN_ULONG(sign), 63 - v, v));
  const unsigned magnitude = d - (d >> 1);
  select_point(g, out, table, kBatchTable, magnitude);
  EC_FELEM neg_y;
  felem_neg(g, &neg_y, &out->Y);
  felem_select(g, &out->Y, 0u - BN_ULONG(sign), &neg_y, &out->Y);
}

}  // namespace

void mont_mul_batch(const EC_GROUP *g, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *k0,
                    const EC_JACOBIAN *p1, const EC_SCALAR *k1, const EC_JACOBIAN *p2, const EC_SCALAR *k2) {
  EC_JACOBIAN precomp[3][kBatchTable];
  batch_precomp(g, precomp[0], p0);
  batch_precomp(g, precomp[1], p1);
  if (p2 != nullptr) batch_precomp(g, precomp[2], p2);
  const EC_JACOBIAN *tables[3] = {precomp[0], precomp[1], precomp[2]};
  const EC_SCALAR *scalars[3] = {k0, k1, k2};
  const size_t points = p2 != nullptr ? 3 : 2;
  const size_t bits = order_bits(g);
  EC_JACOBIAN acc, tmp;
  bool acc_set = false;
  // One position above the scalar length: the top window carries the last sign.
  for (size_t i = bits + 1; i-- > 0;) {
    if (acc_set) generic_dbl(g, &acc, &acc);
    if (i % 5 != 0) continue;
    for (size_t j = 0; j < points; j++) {
      batch_get_window(g, &tmp, tables[j], scalars[j], i);
      if (acc_set) {
        generic_add(g, &acc, &acc, &tmp);
      } else {
        acc = tmp;
        acc_set = true;
      }
    }
  }
  if (!acc_set) OPENSSL_memset(&acc, 0, sizeof(acc));
  *r = acc;
  OPENSSL_cleanse(precomp, sizeof(precomp));
  OPENSSL_cleanse(&tmp, sizeof(tmp));
  OPENSSL_cleanse(&acc, sizeof(acc));
}

// ---- comb tables -----------------------------------------------------------------------------------

namespace {

constexpr size_t kCombEntries = (1u << EC_MONT_PRECOMP_COMB_SIZE) - 1;

size_t comb_stride(const EC_GROUP *g) {
  return (BN_num_bits(&g->field.N) + EC_MONT_PRECOMP_COMB_SIZE - 1) / EC_MONT_PRECOMP_COMB_SIZE;
}

// The comb window of k at bit i: bits i, i+s, .., i+4s as an index 0 .. 31, the matching affine
// entry read with every entry visited, and Z = one unless the index is 0 (infinity).
void comb_window(const EC_GROUP *g, EC_JACOBIAN *out, const EC_PRECOMP *p, const EC_SCALAR *k, size_t i) {
  const size_t s = comb_stride(g);
  unsigned window = 0;
  for (unsigned t = 0; t < EC_MONT_PRECOMP_COMB_SIZE; t++) window |= scalar_bit(g, k, i + t * s) << t;
  OPENSSL_memset(out, 0, sizeof(*out));
  for (size_t j = 0; j < kCombEntries; j++) {
    const BN_ULONG mask = constant_time_eq_w(j + 1, window);
    felem_select(g, &out->X, mask, &p->comb[j].X, &out->X);
    felem_select(g, &out->Y, mask, &p->comb[j].Y, &out->Y);
  }
  const BN_ULONG present = ~constant_time_is_zero_w(window);
  felem_select(g, &out->Z, present, felem_one(g), &out->Z);
}

}  // namespace

int mont_init_precomp(const EC_GROUP *g, EC_PRECOMP *out, const EC_JACOBIAN *p) {
  if (g->meth->jacobian_to_affine_batch == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_OPERATION_NOT_SUPPORTED);
    return 0;
  }
  // comb[2^t + j - 1] = comb[2^t - 1] + comb[j - 1], the teeth 2^(t s) p doubled into place.
  const size_t s = comb_stride(g);
  EC_JACOBIAN comb[kCombEntries];
  comb[0] = *p;
  for (unsigned t = 1; t < EC_MONT_PRECOMP_COMB_SIZE; t++) {
    const size_t tooth = (size_t{1} << t) - 1, prev = (size_t{1} << (t - 1)) - 1;
    generic_dbl(g, &comb[tooth], &comb[prev]);
    for (size_t d = 1; d < s; d++) generic_dbl(g, &comb[tooth], &comb[tooth]);
    for (size_t j = 1; j <= tooth; j++) generic_add(g, &comb[tooth + j], &comb[tooth], &comb[j - 1]);
  }
  const int ok = g->meth->jacobian_to_affine_batch(g, out->comb, comb, kCombEntries);
  OPENSSL_cleanse(comb, sizeof(comb));
  return ok;
}

void mont_mul_precomp(const EC_GROUP *g, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *k0,
                      const EC_PRECOMP *p1, const EC_SCALAR *k1, const EC_PRECOMP *p2, const EC_SCALAR *k2) {
  const size_t s = comb_stride(g);
  EC_JACOBIAN acc, tmp;
  OPENSSL_memset(&acc, 0, sizeof(acc));
  for (size_t i = s; i-- > 0;) {
    if (i != s - 1) generic_dbl(g, &acc, &acc);
    comb_window(g, &tmp, p0, k0, i);
    if (i == s - 1) {
      acc = tmp;
    } else {
      generic_add(g, &acc, &acc, &tmp);
    }
    if (p1 != nullptr) {
      comb_window(g, &tmp, p1, k1, i);
      generic_add(g, &acc, &acc, &tmp);
    }
    if (p2 != nullptr) {
      comb_window(g, &tmp, p2, k2, i);
      generic_add(g, &acc, &acc, &tmp);
    }
  }
  *r = acc;
  OPENSSL_cleanse(&tmp, sizeof(tmp));
  OPENSSL_cleanse(&acc, sizeof(acc));
}

// ---- wNAF and the public multi-scalar multiplication ---------------------------------------------

void ec_compute_wNAF(int8_t *out, const EC_SCALAR *scalar, size_t bits, int w) {
  LC_ASSERT(0 < w && w <= 7);
  LC_ASSERT(bits != 0);
  const int bit = 1 << w, next_bit = bit << 1, mask = next_bit - 1;
  int window_val = static_cast<int>(scalar->words[0] & static_cast<BN_ULONG>(mask));
  for (size_t j = 0; j < bits + 1; j++) {
    LC_ASSERT(0 <= window_val && window_val <= next_bit);
    int digit = 0;
    if (window_val & 1) {
      LC_ASSERT(0 < window_val && window_val < next_bit);
      if (window_val & bit) {
        digit = window_val - next_bit;
        // The top digits stay positive, so no digit is needed past the scalar's length.
        if (j + static_cast<size_t>(w) + 1 >= bits) digit = window_val & (mask >> 1);
      } else {
        digit = window_val;
      }
      window_val -= digit;
      LC_ASSERT(window_val == 0 || window_val == bit || window_val == next_bit);
      LC_ASSERT(-bit < digit && digit < bit);
      LC_ASSERT(digit & 1);
    }
    out[j] = static_cast<int8_t>(digit);
    window_val >>= 1;
    // A scalar below 2^bits has nothing further up.
    const size_t next = j + static_cast<size_t>(w) + 1;
    if (next < bits) window_val += bit * bn_is_bit_set_words(scalar->words, EC_MAX_WORDS, next);
    LC_ASSERT(window_val <= next_bit);
  }
  LC_ASSERT(window_val == 0);
}

namespace {

constexpr size_t kWnafWidth = 4;
constexpr size_t kWnafTable = 1u << (kWnafWidth - 1);
constexpr size_t kMaxDigits = EC_MAX_BYTES * 8 + 1;

// T[j] = (2j + 1) p.
void wnaf_precomp(const EC_GROUP *g, EC_JACOBIAN out[kWnafTable], const EC_JACOBIAN *p) {
  EC_JACOBIAN twice;
  out[0] = *p;
  generic_dbl(g, &twice, p);
  for (size_t j = 1; j < kWnafTable; j++) generic_add(g, &out[j], &out[j - 1], &twice);
}

void wnaf_lookup(const EC_GROUP *g, EC_JACOBIAN *out, const EC_JACOBIAN table[kWnafTable], int8_t digit) {
  if (digit < 0) {
    *out = table[-digit >> 1];
    felem_neg(g, &out->Y, &out->Y);
  } else {
    *out = table[digit >> 1];
  }
}

}  // namespace

int mont_mul_public_batch(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                          const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num) {
  const size_t bits = order_bits(g), digits = bits + 1;
  LC_ASSERT(digits <= kMaxDigits);
  int8_t g_wnaf[kMaxDigits];
  EC_JACOBIAN g_precomp[kWnafTable];
  int8_t wnaf_stack[3][kMaxDigits];
  EC_JACOBIAN precomp_stack[3][kWnafTable];
  int8_t(*wnaf)[kMaxDigits] = wnaf_stack;
  EC_JACOBIAN(*precomp)[kWnafTable] = precomp_stack;
  // Up to three points fit on the stack; more take the heap.
  int8_t(*wnaf_alloc)[kMaxDigits] = nullptr;
  EC_JACOBIAN(*precomp_alloc)[kWnafTable] = nullptr;
  if (num > 3) {
    wnaf_alloc = static_cast<int8_t(*)[kMaxDigits]>(OPENSSL_calloc(num, sizeof(wnaf_alloc[0])));
    precomp_alloc = static_cast<EC_JACOBIAN(*)[kWnafTable]>(OPENSSL_calloc(num, sizeof(precomp_alloc[0])));
    if (wnaf_alloc == nullptr || precomp_alloc == nullptr) {
      OPENSSL_free(wnaf_alloc);
      OPENSSL_free(precomp_alloc);
      return 0;
    }
    wnaf = wnaf_alloc;
    precomp = precomp_alloc;
  }
  if (g_scalar != nullptr) {
    ec_compute_wNAF(g_wnaf, g_scalar, bits, kWnafWidth);
    wnaf_precomp(g, g_precomp, &g->generator.raw);
  }
  for (size_t i = 0; i < num; i++) {
    ec_compute_wNAF(wnaf[i], &scalars[i], bits, kWnafWidth);
    wnaf_precomp(g, precomp[i], &points[i]);
  }
  EC_JACOBIAN acc, tmp;
  bool acc_set = false;
  auto add_digit = [&](const EC_JACOBIAN table[kWnafTable], int8_t digit) {
    if (digit == 0) return;
    wnaf_lookup(g, &tmp, table, digit);
    if (acc_set) {
      generic_add(g, &acc, &acc, &tmp);
    } else {
      acc = tmp;
      acc_set = true;
    }
  };
  for (size_t k = digits; k-- > 0;) {
    if (acc_set) generic_dbl(g, &acc, &acc);
    if (g_scalar != nullptr) add_digit(g_precomp, g_wnaf[k]);
    for (size_t i = 0; i < num; i++) add_digit(precomp[i], wnaf[i][k]);
  }
  if (!acc_set) OPENSSL_memset(&acc, 0, sizeof(acc));
  *r = acc;
  OPENSSL_free(wnaf_alloc);
  OPENSSL_free(precomp_alloc);
  return 1;
}

}  // namespace klt_lc::ec
