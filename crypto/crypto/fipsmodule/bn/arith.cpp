// Word-array primitives, addition, comparison, shifts and multiplication of big numbers.

#include <x86intrin.h>

#include "internal.h"

namespace {

using u128 = unsigned __int128;

// Carries are 0 or 1 by construction; they may be secret, so they are never tested.
inline BN_ULONG addc(BN_ULONG a, BN_ULONG b, BN_ULONG carry, BN_ULONG *out_carry) {
  unsigned long long r;
  *out_carry = _addcarry_u64(uint8_t(carry), a, b, &r);
  return r;
}

inline BN_ULONG subc(BN_ULONG a, BN_ULONG b, BN_ULONG borrow, BN_ULONG *out_borrow) {
  unsigned long long r;
  *out_borrow = _subborrow_u64(uint8_t(borrow), a, b, &r);
  return r;
}

}  // namespace

extern "C" {

BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) noexcept {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) r[i] = addc(a[i], b[i], carry, &carry);
  return carry;
}

BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) noexcept {
  BN_ULONG borrow = 0;
  for (size_t i = 0; i < n; i++) r[i] = subc(a[i], b[i], borrow, &borrow);
  return borrow;
}

void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b, size_t n) noexcept {
  for (size_t i = 0; i < n; i++) r[i] = constant_time_select_w(mask, a[i], b[i]);
}

int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b, size_t b_len) noexcept {
  int ret = 0;
  const size_t min = a_len < b_len ? a_len : b_len;
  for (size_t i = 0; i < min; i++) {
    const crypto_word_t eq = constant_time_eq_w(a[i], b[i]);
    const crypto_word_t lt = constant_time_lt_w(a[i], b[i]);
    ret =
        int(constant_time_select_w(eq, crypto_word_t(ret), constant_time_select_w(lt, crypto_word_t(-1), 1)));
  }
  if (a_len < b_len) {
    crypto_word_t mask = 0;
    for (size_t i = a_len; i < b_len; i++) mask |= b[i];
    ret = int(constant_time_select_w(constant_time_is_zero_w(mask), crypto_word_t(ret), crypto_word_t(-1)));
  } else if (b_len < a_len) {
    crypto_word_t mask = 0;
    for (size_t i = b_len; i < a_len; i++) mask |= a[i];
    ret = int(constant_time_select_w(constant_time_is_zero_w(mask), crypto_word_t(ret), 1));
  }
  return ret;
}

// ---- addition and subtraction --------------------------------------------------------------------

int bn_uadd_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  if (a->width < b->width) {
    const BIGNUM *tmp = a;
    a = b;
    b = tmp;
  }
  const int max = a->width, min = b->width;
  if (!bn_wexpand(r, size_t(max) + 1)) return 0;
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->d, a->d, b->d, size_t(min));
  for (int i = min; i < max; i++) r->d[i] = addc(a->d[i], 0, carry, &carry);
  r->d[max] = carry;
  r->neg = 0;
  return 1;
}

int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  if (!bn_uadd_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  int b_width = b->width;
  if (b_width > a->width) {
    if (!bn_fits_in_words(b, size_t(a->width))) {
      OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_wexpand(r, size_t(a->width))) return 0;
  BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, size_t(b_width));
  for (int i = b_width; i < a->width; i++) r->d[i] = subc(a->d[i], 0, borrow, &borrow);
  if (borrow) {
    OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
    return 0;
  }
  r->width = a->width;
  r->neg = 0;
  return 1;
}

int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  if (!bn_usub_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  if (a->neg == b->neg) {
    const int neg = a->neg;
    if (!BN_uadd(r, a, b)) return 0;
    r->neg = BN_is_zero(r) ? 0 : neg;
    return 1;
  }
  const BIGNUM *pos = a->neg ? b : a;
  const BIGNUM *negv = a->neg ? a : b;
  if (BN_ucmp(pos, negv) < 0) {
    if (!BN_usub(r, negv, pos)) return 0;
    r->neg = 1;
  } else {
    if (!BN_usub(r, pos, negv)) return 0;
    r->neg = 0;
  }
  return 1;
}

int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  const int a_neg = a->neg, b_neg = b->neg;
  if (a_neg != b_neg) {
    if (!BN_uadd(r, a, b)) return 0;
    r->neg = BN_is_zero(r) ? 0 : a_neg;
    return 1;
  }
  // Same signs: subtract the smaller magnitude from the larger.
  if (BN_ucmp(a, b) < 0) {
    if (!BN_usub(r, b, a)) return 0;
    r->neg = BN_is_zero(r) ? 0 : !a_neg;
  } else {
    if (!BN_usub(r, a, b)) return 0;
    r->neg = BN_is_zero(r) ? 0 : a_neg;
  }
  return 1;
}

int BN_add_word(BIGNUM *a, BN_ULONG w) noexcept {
  if (w == 0) return 1;
  if (BN_is_zero(a)) return BN_set_word(a, w);
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_sub_word(a, w);
    if (!BN_is_zero(a)) a->neg = !a->neg;
    return ret;
  }
  int i;
  for (i = 0; w != 0 && i < a->width; i++) {
    const BN_ULONG l = a->d[i] + w;
    a->d[i] = l;
    w = (w > l) ? 1 : 0;
  }
  if (w && i == a->width) {
    if (!bn_wexpand(a, size_t(a->width) + 1)) return 0;
    a->width++;
    a->d[i] = w;
  }
  return 1;
}

int BN_sub_word(BIGNUM *a, BN_ULONG w) noexcept {
  if (w == 0) return 1;
  if (BN_is_zero(a)) {
    if (!BN_set_word(a, w)) return 0;
    a->neg = 1;
    return 1;
  }
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_add_word(a, w);
    a->neg = 1;
    return ret;
  }
  if (bn_minimal_width(a) == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->width = 1;
    a->neg = 1;
    return 1;
  }
  int i = 0;
  for (;;) {
    if (a->d[i] >= w) {
      a->d[i] -= w;
      break;
    }
    a->d[i] -= w;
    i++;
    w = 1;
  }
  if (a->d[i] == 0 && i == a->width - 1) a->width--;
  return 1;
}

// ---- comparison ----------------------------------------------------------------------------------

int BN_ucmp(const BIGNUM *a, const BIGNUM *b) noexcept {
  return bn_cmp_words_consttime(a->d, size_t(a->width), b->d, size_t(b->width));
}

int BN_cmp(const BIGNUM *a, const BIGNUM *b) noexcept {
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    if (b != nullptr) return 1;
    return 0;
  }
  if (a->neg != b->neg) return a->neg ? -1 : 1;
  const int ret = BN_ucmp(a, b);
  return a->neg ? -ret : ret;
}

int BN_cmp_word(const BIGNUM *a, BN_ULONG b) noexcept {
  BN_ULONG word = b;
  BIGNUM b_bn;
  b_bn.d = &word;
  b_bn.width = b > 0;
  b_bn.dmax = 1;
  b_bn.neg = 0;
  b_bn.flags = BN_FLAG_BORROWED_WORDS;
  return BN_cmp(a, &b_bn);
}

int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b) noexcept {
  BN_ULONG mask = 0;
  int limbs = a->width < b->width ? a->width : b->width;
  for (int i = limbs; i < a->width; i++) mask |= a->d[i];
  for (int i = limbs; i < b->width; i++) mask |= b->d[i];
  for (int i = 0; i < limbs; i++) mask |= a->d[i] ^ b->d[i];
  mask |= BN_ULONG(a->neg ^ b->neg);
  return mask == 0;
}

// ---- shifts --------------------------------------------------------------------------------------

int BN_lshift(BIGNUM *r, const BIGNUM *a, int n) noexcept {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int nw = n / BN_BITS2;
  const int lb = n % BN_BITS2;
  const int rb = BN_BITS2 - lb;
  if (!bn_wexpand(r, size_t(a->width) + size_t(nw) + 1)) return 0;
  r->neg = a->neg;
  BN_ULONG *t = r->d;
  const BN_ULONG *f = a->d;
  t[a->width + nw] = 0;
  if (lb == 0) {
    for (int i = a->width - 1; i >= 0; i--) t[nw + i] = f[i];
  } else {
    for (int i = a->width - 1; i >= 0; i--) {
      const BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> rb;
      t[nw + i] = l << lb;
    }
  }
  OPENSSL_memset(t, 0, size_t(nw) * sizeof(t[0]));
  r->width = a->width + nw + 1;
  bn_set_minimal_width(r);
  return 1;
}

int BN_lshift1(BIGNUM *r, const BIGNUM *a) noexcept {
  if (!bn_wexpand(r, size_t(a->width) + 1)) return 0;
  const int width = a->width;
  BN_ULONG carry = 0;
  for (int i = 0; i < width; i++) {
    const BN_ULONG t = a->d[i];
    r->d[i] = (t << 1) | carry;
    carry = t >> (BN_BITS2 - 1);
  }
  r->width = width;
  r->neg = a->neg;
  if (carry) {
    r->d[width] = 1;
    r->width = width + 1;
  }
  return 1;
}

void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num) noexcept {
  const size_t shift_words = shift / BN_BITS2;
  const unsigned shift_bits = shift % BN_BITS2;
  if (shift_words >= num) {
    OPENSSL_memset(r, 0, num * sizeof(BN_ULONG));
    return;
  }
  if (shift_bits == 0) {
    OPENSSL_memmove(r, a + shift_words, (num - shift_words) * sizeof(BN_ULONG));
  } else {
    for (size_t i = shift_words; i < num - 1; i++) {
      r[i - shift_words] = (a[i] >> shift_bits) | (a[i + 1] << (BN_BITS2 - shift_bits));
    }
    r[num - 1 - shift_words] = a[num - 1] >> shift_bits;
  }
  OPENSSL_memset(r + num - shift_words, 0, shift_words * sizeof(BN_ULONG));
}

int BN_rshift(BIGNUM *r, const BIGNUM *a, int n) noexcept {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_wexpand(r, size_t(a->width))) return 0;
  bn_rshift_words(r->d, a->d, unsigned(n), size_t(a->width));
  r->neg = a->neg;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

int BN_rshift1(BIGNUM *r, const BIGNUM *a) noexcept {
  if (!bn_wexpand(r, size_t(a->width))) return 0;
  if (a->width > 0) {
    for (int i = 0; i < a->width - 1; i++) r->d[i] = (a->d[i] >> 1) | (a->d[i + 1] << (BN_BITS2 - 1));
    r->d[a->width - 1] = a->d[a->width - 1] >> 1;
  }
  r->width = a->width;
  r->neg = a->neg;
  bn_set_minimal_width(r);
  return 1;
}

int BN_mask_bits(BIGNUM *a, int n) noexcept {
  if (n < 0) return 0;
  const int w = n / BN_BITS2;
  const int b = n % BN_BITS2;
  if (w >= a->width) return 1;
  if (b == 0) {
    a->width = w;
  } else {
    a->width = w + 1;
    a->d[w] &= ~(BN_MASK2 << b);
  }
  bn_set_minimal_width(a);
  return 1;
}

// ---- multiplication ------------------------------------------------------------------------------

BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) noexcept {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    const u128 t = u128(a[i]) * w + carry;
    r[i] = BN_ULONG(t);
    carry = BN_ULONG(t >> 64);
  }
  return carry;
}

BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) noexcept {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) {
    const u128 t = u128(a[i]) * w + r[i] + carry;
    r[i] = BN_ULONG(t);
    carry = BN_ULONG(t >> 64);
  }
  return carry;
}

void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, size_t na, const BN_ULONG *b, size_t nb) noexcept {
  if (na < nb) {
    const BN_ULONG *ta = a;
    a = b;
    b = ta;
    const size_t tn = na;
    na = nb;
    nb = tn;
  }
  if (nb == 0) {
    OPENSSL_memset(r, 0, na * sizeof(BN_ULONG));
    return;
  }
  r[na] = bn_mul_words(r, a, na, b[0]);
  for (size_t i = 1; i < nb; i++) r[na + i] = bn_mul_add_words(r + i, a, na, b[i]);
}

void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG *tmp) noexcept {
  if (n == 0) return;
  const size_t max = n * 2;
  r[0] = r[max - 1] = 0;
  if (n > 1) {
    r[n] = bn_mul_words(r + 1, a + 1, n - 1, a[0]);
    for (size_t i = 1; i + 1 < n; i++) r[n + i] = bn_mul_add_words(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  } else {
    r[1] = 0;
  }
  bn_add_words(r, r, r, max);
  for (size_t i = 0; i < n; i++) {
    const u128 sq = u128(a[i]) * a[i];
    tmp[2 * i] = BN_ULONG(sq);
    tmp[2 * i + 1] = BN_ULONG(sq >> 64);
  }
  bn_add_words(r, r, tmp, max);
}

int bn_mul_impl(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  const int al = a->width, bl = b->width;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *rr = r;
  if (r == a || r == b) {
    rr = BN_CTX_get(ctx);
    if (rr == nullptr) return 0;
  }
  const int neg = a->neg ^ b->neg;
  if (!bn_wexpand(rr, size_t(al) + size_t(bl))) return 0;
  bn_mul_normal(rr->d, a->d, size_t(al), b->d, size_t(bl));
  rr->width = al + bl;
  rr->neg = neg;
  if (rr != r && !BN_copy(r, rr)) return 0;
  return 1;
}

int bn_mul_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  return bn_mul_impl(r, a, b, ctx);
}

int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  if (!bn_mul_impl(r, a, b, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int bn_sqr_consttime(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) noexcept {
  const int al = a->width;
  if (al <= 0) {
    BN_zero(r);
    return 1;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *rr = (a != r) ? r : BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (rr == nullptr || tmp == nullptr) return 0;
  const size_t max = 2 * size_t(al);
  if (!bn_wexpand(rr, max) || !bn_wexpand(tmp, max)) return 0;
  bn_sqr_normal(rr->d, a->d, size_t(al), tmp->d);
  rr->neg = 0;
  rr->width = int(max);
  if (rr != r && !BN_copy(r, rr)) return 0;
  return 1;
}

int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) noexcept {
  if (!bn_sqr_consttime(r, a, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int BN_mul_word(BIGNUM *a, BN_ULONG w) noexcept {
  if (a->width == 0) return 1;
  if (w == 0) {
    BN_zero(a);
    return 1;
  }
  const BN_ULONG ll = bn_mul_words(a->d, a->d, size_t(a->width), w);
  if (ll) {
    if (!bn_wexpand(a, size_t(a->width) + 1)) return 0;
    a->d[a->width++] = ll;
  }
  return 1;
}

int bn_abs_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  const int cl = a->width < b->width ? a->width : b->width;
  const int r_len = a->width < b->width ? b->width : a->width;
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !bn_wexpand(r, size_t(r_len)) || !bn_wexpand(tmp, size_t(r_len))) return 0;
  // Both differences over the full width; the borrow of a - b picks one.
  BN_ULONG borrow_ab = bn_sub_words(tmp->d, a->d, b->d, size_t(cl));
  BN_ULONG borrow_ba = bn_sub_words(r->d, b->d, a->d, size_t(cl));
  for (int i = cl; i < r_len; i++) {
    const BN_ULONG ai = i < a->width ? a->d[i] : 0;
    const BN_ULONG bi = i < b->width ? b->d[i] : 0;
    tmp->d[i] = subc(ai, bi, borrow_ab, &borrow_ab);
    r->d[i] = subc(bi, ai, borrow_ba, &borrow_ba);
  }
  bn_select_words(r->d, 0u - borrow_ab, r->d, tmp->d, size_t(r_len));
  r->width = r_len;
  r->neg = 0;
  return 1;
}

}  // extern "C"
