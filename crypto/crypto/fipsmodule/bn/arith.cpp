// Word-array primitives, addition, comparison, shifts and multiplication of big numbers.

#include <x86intrin.h>

#include "internal.h"

namespace {

using u128 = unsigned __int128;

}  // namespace

extern "C" {

// Ripples a carry from word 0 upwards and returns what leaves the top, 0 or 1. Both input words
// are read before the result word is stored, so r may be the same array as a or b, which the
// Karatsuba code and the in-place doubling in bn_sqr_normal depend on. With n = 0 nothing is
// written and 0 is returned.
BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) noexcept {
  BN_ULONG carry = 0;
  for (size_t i = 0; i < n; i++) r[i] = CRYPTO_addc_u64(a[i], b[i], carry, &carry);
  return carry;
}

// The borrow counterpart of bn_add_words: a return of 1 means a < b, and r then holds the
// difference modulo 2^(64n). Callers negate that borrow to get a full-width selection mask.
BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) noexcept {
  BN_ULONG borrow = 0;
  for (size_t i = 0; i < n; i++) r[i] = CRYPTO_subc_u64(a[i], b[i], borrow, &borrow);
  return borrow;
}

// mask must be all ones, which picks a, or zero, which picks b; a plain 1 would mix the bits of
// the two. Every word of both inputs is read whichever is chosen, and r may be either input.
void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b, size_t n) noexcept {
  for (size_t i = 0; i < n; i++) r[i] = constant_time_select_w(mask, a[i], b[i]);
}

// Returns -1, 0 or 1. Words are scanned from the least significant up, and each unequal pair
// overrides the verdict so far, so the highest difference wins without an early exit. For {5, 1}
// against {9, 0}, word 0 gives -1 and word 1 replaces it with 1.
int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b, size_t b_len) noexcept {
  int ret = 0;
  const size_t min = a_len < b_len ? a_len : b_len;
  for (size_t i = 0; i < min; i++) {
    const crypto_word_t eq = constant_time_eq_w(a[i], b[i]);
    const crypto_word_t lt = constant_time_lt_w(a[i], b[i]);
    ret =
        int(constant_time_select_w(eq, crypto_word_t(ret), constant_time_select_w(lt, crypto_word_t(-1), 1)));
  }
  // Surplus high words of the longer operand decide only if one of them is nonzero; leading zero
  // words leave the verdict of the common part standing. The branch depends on the widths, not on
  // the values.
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
  // Makes a the wider operand, so that the common part is added first and only a's words remain to
  // absorb the carry.
  if (a->width < b->width) {
    const BIGNUM *tmp = a;
    a = b;
    b = tmp;
  }
  // Both widths are saved before r->width changes, because r may be a or b.
  const int max = a->width, min = b->width;
  if (!bn_wexpand(r, size_t(max) + 1)) return 0;
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->d, a->d, b->d, size_t(min));
  for (int i = min; i < max; i++) r->d[i] = CRYPTO_addc_u64(a->d[i], 0, carry, &carry);
  // The top word is stored even when it is zero, so the result width follows from the input widths
  // alone. BN_uadd is the variant that trims it.
  r->d[max] = carry;
  r->neg = 0;
  return 1;
}

int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  if (!bn_uadd_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// Computes |a| - |b| and fails if that would be negative. The result keeps a's full width,
// including leading zero words.
int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  int b_width = b->width;
  if (b_width > a->width) {
    // A wider b is acceptable as long as its words beyond a's width are zero; it is then treated
    // as having a's width.
    if (!bn_fits_in_words(b, size_t(a->width))) {
      OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_wexpand(r, size_t(a->width))) return 0;
  BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, size_t(b_width));
  for (int i = b_width; i < a->width; i++) r->d[i] = CRYPTO_subc_u64(a->d[i], 0, borrow, &borrow);
  // A final borrow means |a| < |b|. By this point the words of r have been overwritten, while its
  // width and sign are still the old ones.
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

// Signed addition reduced to magnitudes: equal signs add, and opposite signs subtract the smaller
// magnitude from the larger and take the sign of the larger. For 3 + (-5), pos is 3 and negv is
// -5, so 5 - 3 = 2 is stored and marked negative.
int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) noexcept {
  if (a->neg == b->neg) {
    // The sign is copied first because r may be a, and BN_uadd resets r->neg to 0.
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

// With different signs a - b has magnitude |a| + |b| and the sign of a. With equal signs the
// magnitudes are subtracted, and the sign flips when |b| is the larger: -3 - (-5) computes 5 - 3
// and comes out as +2.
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
  // For negative a, -|a| + w equals -(|a| - w), so the magnitude goes through BN_sub_word and the
  // sign is flipped afterwards. From -3 with w = 5, the subtraction leaves -2 and the flip gives
  // 2. Zero is left non-negative.
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_sub_word(a, w);
    if (!BN_is_zero(a)) a->neg = !a->neg;
    return ret;
  }
  int i;
  // From the second pass on, w is just the carry. The sum wrapped exactly when it is smaller than
  // the addend, and the loop ends as soon as there is no carry left.
  for (i = 0; w != 0 && i < a->width; i++) {
    const BN_ULONG l = a->d[i] + w;
    a->d[i] = l;
    w = (w > l) ? 1 : 0;
  }
  // A carry out of the top word needs one more word. The number is widened before the store, since
  // bn_wexpand may move a->d.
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
  // -|a| - w is -(|a| + w), so the magnitude is added to with the sign cleared and the sign is
  // then restored.
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_add_word(a, w);
    a->neg = 1;
    return ret;
  }
  // The one case where a positive a falls below zero: a single significant word smaller than w.
  // Handling it here guarantees that the borrow loop below finds a word to stop at.
  if (bn_minimal_width(a) == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->width = 1;
    a->neg = 1;
    return 1;
  }
  int i = 0;
  for (;;) {
    // The first word large enough ends the loop. A smaller one wraps around and passes a borrow of
    // 1 upwards, so {0, 1} minus 1 becomes {2^64 - 1, 0}, and the emptied top word is dropped
    // after the loop.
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

// Signed comparison in which a null pointer sorts after every number, and two nulls are equal. For
// two negative numbers the magnitude result is negated.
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
  // Wraps the caller's word as a BIGNUM on the stack without allocating. Zero gets width 0, and
  // the flag marks the word storage as borrowed, so b_bn must not outlive this call.
  b_bn.d = &word;
  b_bn.width = b > 0;
  b_bn.dmax = 1;
  b_bn.neg = 0;
  b_bn.flags = BN_FLAG_BORROWED_WORDS;
  return BN_cmp(a, &b_bn);
}

// Collects every difference into one mask: nonzero words beyond the shorter width, differing
// common words and differing signs. Numbers that differ only in leading zero words are equal, and
// no step stops early.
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
  // Splits the shift into whole words and leftover bits: n = 70 gives nw = 1, lb = 6 and rb = 58.
  const int nw = n / BN_BITS2;
  const int lb = n % BN_BITS2;
  const int rb = BN_BITS2 - lb;
  if (!bn_wexpand(r, size_t(a->width) + size_t(nw) + 1)) return 0;
  r->neg = a->neg;
  BN_ULONG *t = r->d;
  const BN_ULONG *f = a->d;
  // The extra top word is cleared first because the loop below ORs the bits leaving each word into
  // the word above.
  t[a->width + nw] = 0;
  // A separate path is needed because rb would be 64 here, and shifting a 64-bit word by 64 is
  // undefined. Both loops run from the top down, so that r may be a without overwriting words not
  // yet read.
  if (lb == 0) {
    for (int i = a->width - 1; i >= 0; i--) t[nw + i] = f[i];
  } else {
    for (int i = a->width - 1; i >= 0; i--) {
      const BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> rb;
      t[nw + i] = l << lb;
    }
  }
  // Clears the vacated low words, which has to follow the move because in a shift in place they
  // still held source words.
  OPENSSL_memset(t, 0, size_t(nw) * sizeof(t[0]));
  r->width = a->width + nw + 1;
  bn_set_minimal_width(r);
  return 1;
}

// Doubles by carrying each top bit into the next word, and grows by one word only if the last
// carry is set. Each word is read before it is stored, so r may be a.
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

// Writes exactly num words, filling the vacated top with zeros. Moving upwards through the array
// lets r equal a, since each write lands at or below the words still to be read.
void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num) noexcept {
  const size_t shift_words = shift / BN_BITS2;
  const unsigned shift_bits = shift % BN_BITS2;
  // Everything is shifted out. This also covers num = 0 and keeps num - 1 and num - shift_words
  // below from wrapping around.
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

// Reduces |a| modulo 2^n in place. For n = 70, w = 1 and b = 6, so two words are kept and the
// upper one is cut to its low 6 bits. A number that already ends below word w is left as it is.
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
    // The sum cannot overflow 128 bits: (2^64 - 1)^2 plus a carry of 2^64 - 1 is below 2^128.
    // bn_mul_add_words adds one more word and reaches exactly 2^128 - 1 at most.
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

}  // extern "C"

namespace {

// The column accumulator of the Comba kernels: three words, (c2:c1:c0) += a * b.
inline void mul_add_c(BN_ULONG a, BN_ULONG b, BN_ULONG &c0, BN_ULONG &c1, BN_ULONG &c2) {
  const u128 t = u128(a) * b;
  BN_ULONG carry;
  c0 = CRYPTO_addc_u64(c0, BN_ULONG(t), 0, &carry);
  c1 = CRYPTO_addc_u64(c1, BN_ULONG(t >> 64), carry, &carry);
  c2 += carry;
}

// (c2:c1:c0) += 2 * a * b, the off-diagonal products of a square.
inline void mul_add_c2(BN_ULONG a, BN_ULONG b, BN_ULONG &c0, BN_ULONG &c1, BN_ULONG &c2) {
  mul_add_c(a, b, c0, c1, c2);
  mul_add_c(a, b, c0, c1, c2);
}

// r[0..2N) = a * b column by column; fixed bounds, so the loops unroll into straight-line code.
template <int N>
inline void comba_mul(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * N - 1; k++) {
    // Column k takes the products whose indices add up to k, with both indices inside [0, N). For
    // N = 8 and k = 10, i runs from 3 to 7. Since r[k] is stored while later columns still read
    // the inputs, r must not overlap a or b.
    const int lo = k < N ? 0 : k - N + 1, hi = k < N ? k : N - 1;
#pragma GCC unroll 8
    for (int i = lo; i <= hi; i++) mul_add_c(a[i], b[k - i], c0, c1, c2);
    r[k] = c0;
    // Moves the accumulator down one word for the next column, whose weight is 2^64 times greater.
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[2 * N - 1] = c0;
}

// Squares by columns, counting each mixed product once and doubling it. For N = 4, column 4 adds
// a[1]*a[3] twice and a[2]^2 once; odd columns have no square term.
template <int N>
inline void comba_sqr(BN_ULONG *r, const BN_ULONG *a) {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * N - 1; k++) {
    const int lo = k < N ? 0 : k - N + 1;
#pragma GCC unroll 8
    for (int i = lo; 2 * i < k; i++) mul_add_c2(a[i], a[k - i], c0, c1, c2);
    if (k % 2 == 0) mul_add_c(a[k / 2], a[k / 2], c0, c1, c2);
    r[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[2 * N - 1] = c0;
}

bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// Adds `carry` (a small count, not just a bit) into r[0..n) and returns what leaves the top.
BN_ULONG propagate_carry(BN_ULONG *r, size_t n, BN_ULONG carry) {
  for (size_t i = 0; i < n; i++) {
    const BN_ULONG v = r[i] + carry;
    // An addition that wraps leaves a value below what was added, so this is 1 on overflow and 0
    // otherwise. After the first word the carry is therefore at most 1.
    carry = constant_time_lt_w(v, carry) & 1;
    r[i] = v;
  }
  return carry;
}

// Karatsuba's middle term a0*b1 + a1*b0 = (a0*b0 + a1*b1) + (a0 - a1)(b1 - b0), added into
// r[n..n + 2n) and carried through r[3n..4n); lo_hi holds a0*b0 then a1*b1 (2n words each), diff the
// magnitude of the product of differences, neg its sign as a mask. t has 2n words of scratch.
void karatsuba_middle(BN_ULONG *r, size_t n, const BN_ULONG *lo_hi, BN_ULONG *diff, BN_ULONG neg,
                      BN_ULONG *sum, BN_ULONG *t) {
  const size_t n2 = 2 * n;
  // The sum is taken before r is touched because the callers pass r itself as lo_hi, and the
  // update of r[n..3n) below overwrites parts of both products.
  BN_ULONG c1 = bn_add_words(sum, lo_hi, lo_hi + n2, n2);
  // Both candidates, then a masked choice: the sign is secret.
  const BN_ULONG c2 = bn_sub_words(t, sum, diff, n2);
  const BN_ULONG c3 = bn_add_words(diff, sum, diff, n2);
  bn_select_words(diff, neg, t, diff, n2);
  // Combines the carry of the sum with the borrow or carry of the chosen candidate. The middle
  // term is never negative, so this does not go below zero.
  c1 = constant_time_select_w(neg, c1 - c2, c1 + c3);
  c1 += bn_add_words(r + n, r + n, diff, n2);
  BN_ULONG top = propagate_carry(r + n + n2, n, c1);
  bn_declassify(&top, sizeof(top));
  // The full product fits in 4n words, so a carry out of the top would mean a broken intermediate
  // result.
  LC_ASSERT(top == 0);
}

// |a0 - a1| into t[0..n) and |b1 - b0| into t[n..2n) for the halves a0, b0 (n words) and a1, b1
// (a1_len, b1_len words): both differences of each pair, chosen by the borrow. Returns the sign of
// their product as a mask. scratch has n words.
BN_ULONG karatsuba_differences(BN_ULONG *t, const BN_ULONG *a, const BN_ULONG *b, int n, int a1_len,
                               int b1_len, BN_ULONG *scratch) {
  // A borrow means a0 < a1, which turns into an all-ones mask selecting the reversed difference.
  // The last argument is positive where the first operand is the longer one and negative where the
  // second is, hence the swapped signs between the calls.
  const BN_ULONG neg_a = 0 - bn_sub_part_words(t, a, &a[n], a1_len, n - a1_len);
  bn_sub_part_words(scratch, &a[n], a, a1_len, a1_len - n);
  bn_select_words(t, neg_a, scratch, t, size_t(n));
  const BN_ULONG neg_b = 0 - bn_sub_part_words(&t[n], &b[n], b, b1_len, b1_len - n);
  bn_sub_part_words(scratch, b, &b[n], b1_len, n - b1_len);
  bn_select_words(&t[n], neg_b, scratch, &t[n], size_t(n));
  return neg_a ^ neg_b;
}

}  // namespace

extern "C" {

void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) noexcept {
  comba_mul<8>(r, a, b);
}

void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) noexcept { comba_sqr<8>(r, a); }

void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) noexcept { comba_sqr<4>(r, a); }

// Schoolbook multiplication into na + nb words, one row per word of the shorter operand. r must
// not overlap the inputs.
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
  // The first row stores rather than adds, so r needs no clearing beforehand. Each later row adds
  // at its own offset and puts its carry in the next word, which no earlier row has written.
  r[na] = bn_mul_words(r, a, na, b[0]);
  for (size_t i = 1; i < nb; i++) r[na + i] = bn_mul_add_words(r + i, a, na, b[i]);
}

// Sums the products a[i]*a[j] with i < j once, doubles the total, then adds the squares of the
// single words. tmp needs 2n words, and r must not overlap a.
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
  // Doubling by adding r to itself loses no carry: twice the mixed products is at most the square,
  // which fits in 2n words.
  bn_add_words(r, r, r, max);
  for (size_t i = 0; i < n; i++) {
    const u128 sq = u128(a[i]) * a[i];
    tmp[2 * i] = BN_ULONG(sq);
    tmp[2 * i + 1] = BN_ULONG(sq >> 64);
  }
  bn_add_words(r, r, tmp, max);
}

// Subtracts operands of different lengths: cl words are common, then |dl| more exist in a alone if
// dl > 0 or in b alone if dl < 0, the missing words counting as zero. r receives cl + |dl| words.
BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl, int dl) noexcept {
  LC_ASSERT(cl >= 0);
  BN_ULONG borrow = bn_sub_words(r, a, b, size_t(cl));
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    for (int i = 0; i < -dl; i++) r[i] = CRYPTO_subc_u64(0, b[i], borrow, &borrow);
  } else {
    for (int i = 0; i < dl; i++) r[i] = CRYPTO_subc_u64(a[i], 0, borrow, &borrow);
  }
  return borrow;
}

// Karatsuba on operands of n2 + dna and n2 + dnb words, where dna and dnb are zero or negative. It
// fills all 2 * n2 words of r. t[0..n2) holds the two differences, t[n2..2*n2) their product, and
// deeper levels work from t[2*n2]; halving at each level keeps the total within 4 * n2 words.
void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n2, int dna, int dnb,
                      BN_ULONG *t) noexcept {
  LC_ASSERT(is_power_of_two(n2));
  // The shortfall is bounded so that the upper halves, n + dna and n + dnb words, never get a
  // negative length at any level that splits.
  LC_ASSERT(-BN_MUL_RECURSIVE_SIZE_NORMAL / 2 <= dna && dna <= 0);
  LC_ASSERT(-BN_MUL_RECURSIVE_SIZE_NORMAL / 2 <= dnb && dnb <= 0);
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < BN_MUL_RECURSIVE_SIZE_NORMAL) {
    bn_mul_normal(r, a, size_t(n2 + dna), b, size_t(n2 + dnb));
    // Shorter operands leave the top of r unwritten, yet the caller's middle step reads it. With
    // n2 = 8 and both operands one word short, the product has 14 words and r[14] and r[15] are
    // cleared.
    if (dna + dnb < 0) OPENSSL_memset(&r[2 * n2 + dna + dnb], 0, sizeof(BN_ULONG) * size_t(-(dna + dnb)));
    return;
  }
  const int n = n2 / 2;
  const int tna = n + dna, tnb = n + dnb;
  const BN_ULONG neg = karatsuba_differences(t, a, b, n, tna, tnb, &t[n2]);

  BN_ULONG *p = &t[n2 * 2];
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(&r[n2], &a[n], &b[n]);
  } else {
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    // Only the upper halves are short, so the shortfall is passed on here alone; the other two
    // products have full halves.
    bn_mul_recursive(&r[n2], &a[n], &b[n], n, dna, dnb, p);
  }
  karatsuba_middle(r, size_t(n), r, &t[n2], neg, t, p);
}

// Karatsuba for widths just above a power of two: the low halves have n words and the upper parts
// tna and tnb, each below n and at most one apart. r must have room for 4n words, all of which are
// written, and bn_mul_impl supplies 8n words of scratch.
void bn_mul_part_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna, int tnb,
                           BN_ULONG *t) noexcept {
  LC_ASSERT(is_power_of_two(n));
  LC_ASSERT(0 <= tna && tna < n && 0 <= tnb && tnb < n);
  LC_ASSERT(-1 <= tna - tnb && tna - tnb <= 1);
  const int n2 = n * 2;
  if (n < 8) {
    bn_mul_normal(r, a, size_t(n + tna), b, size_t(n + tnb));
    OPENSSL_memset(r + n2 + tna + tnb, 0, sizeof(BN_ULONG) * size_t(n2 - tna - tnb));
    return;
  }
  const BN_ULONG neg = karatsuba_differences(t, a, b, n, tna, tnb, &t[n2]);

  if (n == 8) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_normal(&r[n2], &a[n], size_t(tna), &b[n], size_t(tnb));
    OPENSSL_memset(&r[n2 + tna + tnb], 0, sizeof(BN_ULONG) * size_t(n2 - tna - tnb));
  } else {
    BN_ULONG *p = &t[n2 * 2];
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    // The product of the upper parts may cover only some of these words, and the middle step adds
    // all of them. With n = 64 and both remainders 32, it fills 64 of the 128.
    OPENSSL_memset(&r[n2], 0, sizeof(BN_ULONG) * size_t(n2));
    if (tna < BN_MUL_RECURSIVE_SIZE_NORMAL && tnb < BN_MUL_RECURSIVE_SIZE_NORMAL) {
      bn_mul_normal(&r[n2], &a[n], size_t(tna), &b[n], size_t(tnb));
    } else {
      int i = n;
      for (;;) {
        i /= 2;
        // The larger remainder decides: a power of two it exceeds recurses again on the part.
        if (i < tna || i < tnb) {
          bn_mul_part_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
          break;
        }
        // Reached when neither remainder exceeds i, so tna - i and tnb - i are 0 or -1, as
        // bn_mul_recursive expects.
        if (i == tna || i == tnb) {
          bn_mul_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
          break;
        }
      }
    }
  }
  karatsuba_middle(r, size_t(n), r, &t[n2], neg, t, &t[n2 * 2]);
}

// Karatsuba squaring of n2 words into 2 * n2, using three half-size squares. The scratch layout
// matches bn_mul_recursive, with 4 * n2 words in total. The sign of a0 - a1 disappears on
// squaring, so the mask serves only to obtain the magnitude.
void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t) noexcept {
  LC_ASSERT(is_power_of_two(n2));
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < BN_SQR_RECURSIVE_SIZE_NORMAL) {
    bn_sqr_normal(r, a, size_t(n2), t);
    return;
  }
  const int n = n2 / 2;
  const size_t nw = size_t(n);
  // |a0 - a1| into t[0..n).
  const BN_ULONG neg = 0 - bn_sub_words(t, a, &a[n], nw);
  bn_sub_words(&t[n], &a[n], a, nw);
  bn_select_words(t, neg, &t[n], t, nw);

  BN_ULONG *p = &t[n2 * 2];
  bn_sqr_recursive(&t[n2], t, n, p);
  bn_sqr_recursive(r, a, n, p);
  bn_sqr_recursive(&r[n2], &a[n], n, p);

  // The middle term a0^2 + a1^2 - (a0 - a1)^2 = 2 a0 a1 is never negative.
  BN_ULONG c1 = bn_add_words(t, r, &r[n2], size_t(n2));
  // Subtracting the squared difference may borrow, which cancels against the carry of the sum
  // above; what remains in c1 is the nonnegative overflow of 2*a0*a1.
  c1 -= bn_sub_words(&t[n2], t, &t[n2], size_t(n2));
  c1 += bn_add_words(&r[n], &r[n], &t[n2], size_t(n2));
  BN_ULONG top = propagate_carry(&r[n + n2], nw, c1);
  bn_declassify(&top, sizeof(top));
  LC_ASSERT(top == 0);
}

// Picks the multiplication kernel from the operand widths alone and leaves the result untrimmed,
// at al + bl words unless an operand has width 0.
int bn_mul_impl(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  const int al = a->width, bl = b->width;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *rr = r;
  // The kernels write r while still reading the inputs, so an aliased result is built in a
  // temporary from ctx and copied at the end.
  if (r == a || r == b) {
    rr = BN_CTX_get(ctx);
    if (rr == nullptr) return 0;
  }
  rr->neg = a->neg ^ b->neg;
  if (al == 8 && bl == 8) {
    if (!bn_wexpand(rr, 16)) return 0;
    rr->width = 16;
    bn_mul_comba8(rr->d, a->d, b->d);
  } else if (al >= BN_MULL_SIZE_NORMAL && bl >= BN_MULL_SIZE_NORMAL && al - bl <= 1 && bl - al <= 1) {
    // Finds the largest power of two not above the larger width. If that width is 41, j is 32 and
    // the remainders past 32 go to the partial version; widths 32 and 31 give j = 32 with a
    // shortfall of 0 and -1 and take the plain recursion.
    int j = 1;
    while (2 * j <= (al > bl ? al : bl)) j *= 2;
    LC_ASSERT(al >= j || bl >= j);
    BIGNUM *t = BN_CTX_get(ctx);
    if (t == nullptr) return 0;
    if (al > j || bl > j) {
      LC_ASSERT(al >= j && bl >= j);
      // The partial version clears and uses 4j result words even though the product has only al +
      // bl, so the allocation is larger than the final width.
      if (!bn_wexpand(t, size_t(j) * 8) || !bn_wexpand(rr, size_t(j) * 4)) return 0;
      bn_mul_part_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    } else {
      if (!bn_wexpand(t, size_t(j) * 4) || !bn_wexpand(rr, size_t(j) * 2)) return 0;
      bn_mul_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    }
    rr->width = al + bl;
  } else {
    if (!bn_wexpand(rr, size_t(al) + size_t(bl))) return 0;
    rr->width = al + bl;
    bn_mul_normal(rr->d, a->d, size_t(al), b->d, size_t(bl));
  }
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

// Trims leading zero words, which makes the width depend on the product's value; bn_mul_consttime
// leaves them in place.
int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  if (!bn_mul_impl(r, a, b, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// Gives a result of exactly 2 * al words whatever the value. The recursive kernel is used only for
// power-of-two widths, since it halves down to its base case without handling remainders.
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
  if (!bn_wexpand(rr, max)) return 0;
  if (al == 4) {
    bn_sqr_comba4(rr->d, a->d);
  } else if (al == 8) {
    bn_sqr_comba8(rr->d, a->d);
  } else if (al >= BN_SQR_RECURSIVE_SIZE_NORMAL) {
    if (is_power_of_two(al)) {
      if (!bn_wexpand(tmp, max * 2)) return 0;
      bn_sqr_recursive(rr->d, a->d, al, tmp->d);
    } else {
      if (!bn_wexpand(tmp, max)) return 0;
      bn_sqr_normal(rr->d, a->d, size_t(al), tmp->d);
    }
  } else {
    // Narrow squares need no allocation: the scratch of 2 * al words fits on the stack.
    BN_ULONG t[BN_SQR_RECURSIVE_SIZE_NORMAL * 2];
    bn_sqr_normal(rr->d, a->d, size_t(al), t);
    // The scratch held the squares of the input's words, so it is wiped before the stack frame is
    // released.
    OPENSSL_cleanse(t, sizeof(t));
  }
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

// Multiplies the magnitude in place and keeps the sign. A word is appended only if the final carry
// is nonzero; should that allocation fail, the low words have already been multiplied.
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

// Stores | |a| - |b| | at the wider operand's width, ignoring both signs. r may be a or b: a - b
// goes to tmp first, and each step that writes r has already read the words it needs at that
// index.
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
    tmp->d[i] = CRYPTO_subc_u64(ai, bi, borrow_ab, &borrow_ab);
    r->d[i] = CRYPTO_subc_u64(bi, ai, borrow_ba, &borrow_ba);
  }
  // A borrow from a - b means |a| < |b|, so the mask becomes all ones and keeps b - a, already in
  // r. Otherwise tmp is copied in. For 3 and 5 the borrow is 1 and r keeps 2.
  bn_select_words(r->d, 0u - borrow_ab, r->d, tmp->d, size_t(r_len));
  r->width = r_len;
  r->neg = 0;
  return 1;
}

}  // extern "C"
