// Division with remainder and modular arithmetic, variable-time and constant-time.

#include "internal.h"

namespace {
using u128 = unsigned __int128;
}

extern "C" {

// Schoolbook long division on 64-bit words: both inputs are scaled, each quotient word is
// estimated from the top words and then corrected, and the remainder is what stays in snum.
// Division truncates toward zero, so rem takes the numerator's sign: -7 / 5 gives -1 and -2.
// Either output may be null. Running time depends on the values.
int BN_div(BIGNUM *quotient, BIGNUM *rem, const BIGNUM *numerator, const BIGNUM *divisor,
           BN_CTX *ctx) noexcept {
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  // Signs are read before any output is written, since rem or quotient may be the same object as
  // an input.
  const int num_neg = numerator->neg;
  const int res_neg = numerator->neg ^ divisor->neg;
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *snum = BN_CTX_get(ctx);
  BIGNUM *sdiv = BN_CTX_get(ctx);
  // The quotient is built in a temporary: either output may alias an input.
  BIGNUM *res = BN_CTX_get(ctx);
  if (res == nullptr) return 0;

  // Normalise so that the divisor's top word has its top bit set.
  const int norm_shift = BN_BITS2 - int(BN_num_bits(divisor) % BN_BITS2);
  // norm_shift lies in 1..64: the 3-bit divisor 5 gives 61, and a 64-bit divisor gives 64, which
  // appends a whole zero word.
  if (!BN_lshift(sdiv, divisor, norm_shift)) return 0;
  bn_set_minimal_width(sdiv);
  sdiv->neg = 0;
  // The extra low word keeps wnumtop[-2] inside snum for a one-word divisor, whose last window
  // starts at d[1]. For 17 / 5, snum is 17 << 125; the last window divides 17 << 61 by 5 << 61,
  // giving 3 and leaving 2 << 61.
  if (!BN_lshift(snum, numerator, norm_shift + BN_BITS2)) return 0;
  bn_set_minimal_width(snum);
  snum->neg = 0;
  // The padding puts a zero word on top, so the first window's quotient fits in one word. At least
  // div_n + 2 words also guarantee one pass of the loop.
  if (snum->width <= sdiv->width + 1) {
    if (!bn_resize_words(snum, size_t(sdiv->width) + 2)) return 0;
  } else {
    if (!bn_resize_words(snum, size_t(snum->width) + 1)) return 0;
  }
  const int div_n = sdiv->width;
  const int num_n = snum->width;
  const int loop = num_n - div_n;
  const BN_ULONG d0 = sdiv->d[div_n - 1];
  const BN_ULONG d1 = div_n == 1 ? 0 : sdiv->d[div_n - 2];

  if (!bn_wexpand(res, size_t(loop) + 1)) return 0;
  res->width = loop - 1;
  BN_ULONG *resp = res->d + loop - 1;
  if (!bn_wexpand(tmp, size_t(div_n) + 1)) return 0;

  // wnum is the window of div_n + 1 words being divided, top word at wnumtop.
  for (int i = 0; i < loop - 1; i++) {
    BN_ULONG *wnum = snum->d + (loop - 1 - i);
    BN_ULONG *wnumtop = wnum + div_n;
    BN_ULONG q;
    const BN_ULONG n0 = wnumtop[0];
    const BN_ULONG n1 = wnumtop[-1];
    // With equal top words, nn / d0 would not fit in 64 bits, so the largest word serves as the
    // estimate.
    if (n0 == d0) {
      q = BN_MASK2;
    } else {
      const BN_ULONG n2 = wnumtop[-2];
      const u128 nn = (u128(n0) << 64) | n1;
      q = BN_ULONG(nn / d0);
      BN_ULONG rem_w = BN_ULONG(nn - u128(q) * d0);
      // Checks the estimate against the divisor's second word and lowers it while the product is
      // too large. Each step down gives d0 back to the partial remainder.
      for (;;) {
        const u128 lhs = u128(d1) * q;
        const u128 rhs = (u128(rem_w) << 64) | n2;
        if (lhs <= rhs) break;
        q--;
        const BN_ULONG prev = rem_w;
        rem_w += d0;
        if (rem_w < prev) break;  // overflowed 64 bits
      }
    }
    const BN_ULONG l0 = bn_mul_words(tmp->d, sdiv->d, size_t(div_n), q);
    tmp->d[div_n] = l0;
    // A borrow means q was still one too large. The divisor is added back once, and the carry
    // brings the wrapped top word back to zero.
    if (bn_sub_words(wnum, wnum, tmp->d, size_t(div_n) + 1)) {
      q--;
      if (bn_add_words(wnum, wnum, sdiv->d, size_t(div_n))) (*wnumtop)++;
    }
    resp--;
    *resp = q;
  }
  bn_set_minimal_width(snum);
  if (rem != nullptr) {
    // Undoes both the normalisation and the extra word: 2 << 125 becomes 2 in the 17 / 5 case.
    if (!BN_rshift(rem, snum, norm_shift + BN_BITS2)) return 0;
    if (!BN_is_zero(rem)) rem->neg = num_neg;
  }
  res->neg = res_neg;
  bn_set_minimal_width(res);
  if (quotient != nullptr && !BN_copy(quotient, res)) return 0;
  return 1;
}

// Horner's rule from the top word down, on the magnitude alone. ret stays below w, so shifting it
// by 64 fits in 128 bits. For 2^64 + 3 and w = 10, ret goes 1, then 9. A zero w yields all ones
// instead of dividing.
BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w) noexcept {
  if (w == 0) return BN_ULONG(-1);
  u128 ret = 0;
  for (int i = a->width - 1; i >= 0; i--) ret = ((ret << 64) | a->d[i]) % w;
  return BN_ULONG(ret);
}

// BN_div leaves a remainder with a's sign, so a negative one is moved up by |m|: -7 mod 5 gives
// -2, then 3. m is read again after r is written, so they must be different objects.
int BN_nnmod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) noexcept {
  if (!BN_div(nullptr, r, a, m, ctx)) return 0;
  if (!r->neg) return 1;
  return (m->neg ? BN_sub : BN_add)(r, r, m);
}

int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) noexcept {
  return BN_add(r, a, b) && BN_nnmod(r, r, m, ctx);
}

// The difference may be negative; BN_nnmod brings it back into range, as in 3 - 5 mod 7 = -2, then
// 5.
int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) noexcept {
  return BN_sub(r, a, b) && BN_nnmod(r, r, m, ctx);
}

// The product is built in t, so r is not touched until the reduction and may be a or b.
int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  // Compares addresses, not values: only the same object passed twice takes the squaring route.
  if (a == b) {
    if (!bn_sqr_consttime(t, a, ctx)) return 0;
  } else {
    if (!bn_mul_impl(t, a, b, ctx)) return 0;
  }
  bn_set_minimal_width(t);
  return BN_nnmod(r, t, m, ctx);
}

// A square is not negative, so the plain BN_div remainder needs no sign correction.
int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) noexcept {
  if (!bn_sqr_consttime(r, a, ctx)) return 0;
  bn_set_minimal_width(r);
  return BN_div(nullptr, r, r, m, ctx);
}

// ---- constant time -------------------------------------------------------------------------------

BN_ULONG bn_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                        size_t num) noexcept {
  LC_ASSERT(r != a);
  // Requires carry:a < 2m. Carry minus borrow is then 0 when m fits and all ones when it does not;
  // a result of 1 would break the precondition and trips the assertion. With m = 7, a = 10 gives r
  // = 3 and returns 0, while a = 5 keeps 5 and returns the all-ones mask.
  carry -= bn_sub_words(r, a, m, num);
  BN_ULONG check = carry + 1;
  bn_declassify(&check, sizeof(check));
  LC_ASSERT(check <= 1);
  bn_select_words(r, carry, a, r, num);
  return carry;
}

// Same contract and return mask as bn_reduce_once, but the difference goes to tmp, which needs num
// words, so that r survives for the selection.
BN_ULONG bn_reduce_once_in_place(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m, BN_ULONG *tmp,
                                 size_t num) noexcept {
  carry -= bn_sub_words(tmp, r, m, num);
  BN_ULONG check = carry + 1;
  bn_declassify(&check, sizeof(check));
  LC_ASSERT(check <= 1);
  bn_select_words(r, carry, r, tmp, num);
  return carry;
}

// Gives a view of bn with at least width words. A wide enough input comes back as the same object
// with const cast away, so callers must not write to it. Otherwise a padded copy is taken from
// ctx, which ties its life to the caller's frame.
BIGNUM *bn_resized_from_ctx(const BIGNUM *bn, size_t width, BN_CTX *ctx) noexcept {
  if (size_t(bn->width) >= width) {
    LC_ASSERT(bn_fits_in_words(bn, width));
    return const_cast<BIGNUM *>(bn);
  }
  BIGNUM *ret = BN_CTX_get(ctx);
  if (ret == nullptr || !BN_copy(ret, bn) || !bn_resize_words(ret, width)) return nullptr;
  return ret;
}

// Needs a and b below m, so that one conditional subtraction is enough.
int bn_mod_add_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  a = bn_resized_from_ctx(a, size_t(m->width), ctx);
  b = bn_resized_from_ctx(b, size_t(m->width), ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (a == nullptr || b == nullptr || tmp == nullptr || !bn_wexpand(tmp, size_t(m->width)) ||
      !bn_wexpand(r, size_t(m->width))) {
    return 0;
  }
  const BN_ULONG carry = bn_add_words(r->d, a->d, b->d, size_t(m->width));
  bn_reduce_once_in_place(r->d, carry, m->d, tmp->d, size_t(m->width));
  // The result keeps the full width of m; trimming it would expose how many leading words are
  // zero.
  r->width = m->width;
  r->neg = 0;
  return 1;
}

int bn_mod_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  a = bn_resized_from_ctx(a, size_t(m->width), ctx);
  b = bn_resized_from_ctx(b, size_t(m->width), ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (a == nullptr || b == nullptr || tmp == nullptr || !bn_wexpand(tmp, size_t(m->width)) ||
      !bn_wexpand(r, size_t(m->width))) {
    return 0;
  }
  const BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, size_t(m->width));
  // The corrected value is computed whether or not it is needed, and the borrow picks one by mask.
  // For 3 - 5 mod 7 the words wrap to -2, and adding 7 gives 5 with the carry dropped.
  bn_add_words(tmp->d, r->d, m->d, size_t(m->width));
  bn_select_words(r->d, 0u - borrow, tmp->d, r->d, size_t(m->width));
  r->width = m->width;
  r->neg = 0;
  return 1;
}

// Doubles and reduces n times, so a must be below m and n itself shows in the running time.
int bn_mod_lshift_consttime(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx) noexcept {
  if (!BN_copy(r, a) || !bn_resize_words(r, size_t(m->width))) return 0;
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !bn_wexpand(tmp, size_t(m->width))) return 0;
  for (int i = 0; i < n; i++) {
    const BN_ULONG carry = bn_add_words(r->d, r->d, r->d, size_t(m->width));
    bn_reduce_once_in_place(r->d, carry, m->d, tmp->d, size_t(m->width));
  }
  r->neg = 0;
  return 1;
}

int bn_mod_lshift1_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) noexcept {
  return bn_mod_lshift_consttime(r, a, 1, m, ctx);
}

// Bitwise long division whose loop counts depend on widths and on divisor_min_bits, not on the
// values. divisor_min_bits must be a public lower bound on the divisor's bit length; 0 is valid
// and skips nothing.
int bn_div_consttime(BIGNUM *quotient, BIGNUM *remainder, const BIGNUM *numerator, const BIGNUM *divisor,
                     unsigned divisor_min_bits, BN_CTX *ctx) noexcept {
  if (BN_is_negative(numerator) || BN_is_negative(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *q = quotient, *r = remainder;
  // Outputs that are absent or shared with an input are built in ctx temporaries, because both
  // inputs are read until the loop ends.
  if (quotient == nullptr || quotient == numerator || quotient == divisor) q = BN_CTX_get(ctx);
  if (remainder == nullptr || remainder == numerator || remainder == divisor) r = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (q == nullptr || r == nullptr || tmp == nullptr || !bn_wexpand(q, size_t(numerator->width)) ||
      !bn_wexpand(r, size_t(divisor->width)) || !bn_wexpand(tmp, size_t(divisor->width))) {
    return 0;
  }
  OPENSSL_memset(q->d, 0, size_t(numerator->width) * sizeof(BN_ULONG));
  q->width = numerator->width;
  q->neg = 0;
  OPENSSL_memset(r->d, 0, size_t(divisor->width) * sizeof(BN_ULONG));
  r->width = divisor->width;
  r->neg = 0;

  {
    unsigned bits = BN_num_bits(divisor);
    bn_declassify(&bits, sizeof(bits));
    LC_ASSERT(divisor_min_bits <= bits);
  }
  int initial_words = 0;
  // The top words that cannot reach the divisor go straight into r, with zero quotient words. A
  // minimum of 1024 bits gives 1023 / 64 = 15 words: a value below 2^960 against a divisor of at
  // least 2^1023.
  if (divisor_min_bits > 0) {
    initial_words = int((divisor_min_bits - 1) / BN_BITS2);
    if (initial_words > numerator->width) initial_words = numerator->width;
    OPENSSL_memcpy(r->d, numerator->d + numerator->width - initial_words,
                   size_t(initial_words) * sizeof(BN_ULONG));
  }
  const size_t dw = size_t(divisor->width);
  for (int i = numerator->width - initial_words - 1; i >= 0; i--) {
    for (int bit = BN_BITS2 - 1; bit >= 0; bit--) {
      // r = 2r + bit, then subtract the divisor if it fits.
      BN_ULONG carry = bn_add_words(r->d, r->d, r->d, dw);
      r->d[0] |= (numerator->d[i] >> bit) & 1;
      // r was below the divisor, so 2r + bit is below twice the divisor and one subtraction
      // suffices. A zero mask means it was subtracted and sets the quotient bit. For 7 / 3, r runs
      // 1, 0, 1 and the quotient bits are 0, 1, 0.
      const BN_ULONG subtracted = bn_reduce_once_in_place(r->d, carry, divisor->d, tmp->d, dw);
      q->d[i] |= (~subtracted & 1) << bit;
    }
  }
  if ((quotient != nullptr && !BN_copy(quotient, q)) || (remainder != nullptr && !BN_copy(remainder, r))) {
    return 0;
  }
  return 1;
}

static uint16_t shift_and_add_mod_u16(uint16_t r, uint32_t a, uint16_t d, uint32_t p, uint32_t m) {
  // (r << 16 | a) mod d, by multiplying with a precomputed reciprocal (no division on data).
  uint32_t t = (uint32_t(r) << 16) | a;
  uint32_t q = uint32_t((uint64_t(m) * t) >> 32);
  // The true multiplier is 2^32 + m, which needs 33 bits. Halving t - q before adding q gives (t +
  // q) >> p without overflow. For d = 3, p = 2 and t = 10, q is 3, then 6 >> 1 = 3, and 10 - 9
  // leaves 1.
  q = (q + ((t - q) >> 1)) >> (p - 1);
  t -= d * q;
  uint32_t check = t;
  bn_declassify(&check, sizeof(check));
  LC_ASSERT(check < d);
  return uint16_t(t);
}

// Feeds the number in as 16-bit chunks from the top, carrying the remainder along. d and the width
// are treated as public; d of 0 or 1 returns 0.
uint16_t bn_mod_u16_consttime(const BIGNUM *bn, uint16_t d) noexcept {
  if (d <= 1) return 0;
  // p = ceil(log2(d)), m = ceil(2^(32+p) / d) truncated to 32 bits.
  uint32_t p = 1;
  while ((uint32_t(1) << p) < d) p++;
  // The cast drops the 2^32 bit that shift_and_add_mod_u16 adds back. For d = 3, ceil(2^34 / 3) =
  // 5726623062 becomes 1431655766.
  const uint32_t m = uint32_t(((uint64_t(1) << (32 + p)) + d - 1) / d);
  uint16_t ret = 0;
  for (int i = bn->width - 1; i >= 0; i--) {
    for (int s = 48; s >= 0; s -= 16)
      ret = shift_and_add_mod_u16(ret, uint32_t(bn->d[i] >> s) & 0xffff, d, p, m);
  }
  return ret;
}

}  // extern "C"
