// Modular inversion, greatest common divisor, least common multiple and the Jacobi symbol.

#include <memory>

#include "internal.h"

namespace {

// a = a >> 1 where mask is all ones.
void maybe_rshift1_words(BN_ULONG *a, BN_ULONG mask, BN_ULONG *tmp, size_t num) {
  // The shifted copy is made whatever the mask says, so the work done is the same for both
  // outcomes. tmp needs num words.
  bn_rshift_words(tmp, a, 1, num);
  bn_select_words(a, mask, tmp, a, num);
}

// Shifts a value one bit wider than its num words, as an addition leaves it: carry becomes the new
// top bit. Masking the carry leaves a untouched when no shift is wanted.
void maybe_rshift1_words_carry(BN_ULONG *a, BN_ULONG carry, BN_ULONG mask, BN_ULONG *tmp, size_t num) {
  maybe_rshift1_words(a, mask, tmp, num);
  if (num != 0) {
    carry &= mask;
    a[num - 1] |= carry << (BN_BITS2 - 1);
  }
}

// Adds b where mask is all ones, and reports the carry only in that case, ready for
// maybe_rshift1_words_carry.
BN_ULONG maybe_add_words(BN_ULONG *a, BN_ULONG mask, const BN_ULONG *b, BN_ULONG *tmp, size_t num) {
  const BN_ULONG carry = bn_add_words(tmp, a, b, num);
  bn_select_words(a, mask, tmp, a, num);
  return carry & mask;
}

// Turns the low bit into a full mask: 5 gives all ones, 4 gives zero.
BN_ULONG word_is_odd_mask(BN_ULONG w) { return 0u - (w & 1); }

}  // namespace

extern "C" {

// Binary extended Euclid, with branches on the values. Modulo n it keeps B = X * a and A = -Y * a,
// so when B reaches 0, A is the gcd and -Y is the inverse if A is 1. n must be odd and a in [0,
// n). out_no_inverse is set just for a gcd other than 1, not for other errors.
int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                       BN_CTX *ctx) noexcept {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(a) || BN_is_negative(n) || BN_cmp(a, n) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  BIGNUM *X = BN_CTX_get(ctx);
  BIGNUM *Y = BN_CTX_get(ctx);
  if (Y == nullptr) return 0;
  BN_zero(Y);
  if (!BN_one(X) || BN_copy(B, a) == nullptr || BN_copy(A, n) == nullptr) return 0;
  A->neg = 0;
  while (!BN_is_zero(B)) {
    int shift = 0;
    while (!BN_is_bit_set(B, shift)) {
      shift++;
      // Halving B must halve X modulo n as well. An odd X first gains n, which is odd, so the sum
      // is even and the division exact.
      if (BN_is_odd(X) && !BN_uadd(X, X, n)) return 0;
      if (!BN_rshift1(X, X)) return 0;
    }
    if (shift > 0 && !BN_rshift(B, B, shift)) return 0;
    shift = 0;
    while (!BN_is_bit_set(A, shift)) {
      shift++;
      if (BN_is_odd(Y) && !BN_uadd(Y, Y, n)) return 0;
      if (!BN_rshift1(Y, Y)) return 0;
    }
    if (shift > 0 && !BN_rshift(A, A, shift)) return 0;
    // Both are odd here, so the difference is even and the next pass can halve it. For a = 3 and n
    // = 7, Y ends at 2 and the result is 7 - 2 = 5; indeed 3 * 5 = 15 = 1 mod 7.
    if (BN_ucmp(B, A) >= 0) {
      if (!BN_uadd(X, X, Y) || !BN_usub(B, B, A)) return 0;
    } else {
      if (!BN_uadd(Y, Y, X) || !BN_usub(A, A, B)) return 0;
    }
  }
  if (!BN_is_one(A)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  if (!BN_sub(Y, n, Y)) return 0;
  // Y is not kept reduced in the loop, so the general reduction handles what falls outside [0, n).
  // With n = 1 and a = 0, n - Y is 1 and must become 0.
  if (!BN_is_negative(Y) && BN_ucmp(Y, n) < 0) {
    return BN_copy(out, Y) != nullptr;
  }
  return BN_nnmod(out, Y, n, ctx);
}

// Binary extended Euclid with a fixed number of passes and masked updates. Works when a or n is
// odd, and keeps u = A * a - B * n and -v = C * a - D * n. Widths are public, as are the verdicts
// on range, zero, parity and existence of an inverse.
int bn_mod_inverse_consttime(BIGNUM *r, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                             BN_CTX *ctx) noexcept {
  *out_no_inverse = 0;
  // Only the verdicts of the argument checks leave the constant-time code.
  int cmp = BN_ucmp(a, n);
  bn_declassify(&cmp, sizeof(cmp));
  if (BN_is_negative(a) || cmp >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  int a_is_zero = BN_is_zero(a);
  bn_declassify(&a_is_zero, sizeof(a_is_zero));
  // Zero has an inverse only modulo 1, where the single residue 0 is its own inverse.
  if (a_is_zero) {
    int n_is_one = BN_is_one(n);
    bn_declassify(&n_is_one, sizeof(n_is_one));
    if (n_is_one) {
      BN_zero(r);
      return 1;
    }
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  // A common factor of 2 rules out an inverse, and the loop needs at least one odd input to keep
  // its coefficients integral.
  int both_even = ~(BN_is_odd(a) | BN_is_odd(n)) & 1;
  bn_declassify(&both_even, sizeof(both_even));
  if (both_even) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  const size_t n_width = size_t(n->width);
  size_t a_width = size_t(a->width);
  if (a_width > n_width) a_width = n_width;

  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *u = BN_CTX_get(ctx);
  BIGNUM *v = BN_CTX_get(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  BIGNUM *C = BN_CTX_get(ctx);
  BIGNUM *D = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *tmp2 = BN_CTX_get(ctx);
  if (u == nullptr || v == nullptr || A == nullptr || B == nullptr || C == nullptr || D == nullptr ||
      tmp == nullptr || tmp2 == nullptr || !BN_copy(u, a) || !BN_copy(v, n) || !BN_one(A) || !BN_one(D) ||
      !bn_resize_words(u, n_width) || !bn_resize_words(v, n_width) || !bn_resize_words(A, n_width) ||
      !bn_resize_words(C, n_width) || !bn_resize_words(D, a_width) || !bn_resize_words(B, a_width) ||
      !bn_resize_words(tmp, n_width) || !bn_resize_words(tmp2, n_width)) {
    return 0;
  }
  // B and D run over a's words; a is read at a_width words as well.
  BIGNUM *a_words = BN_CTX_get(ctx);
  // a may be wider than n even though its value is smaller, so a copy cut to a_width matches B and
  // D.
  if (a_words == nullptr || !BN_copy(a_words, a) || !bn_resize_words(a_words, a_width)) return 0;

  const size_t a_bits = a_width * BN_BITS2;
  if (a_width + n_width < a_width) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  // Each pass halves u or v, so the total bit capacity of both is enough passes to bring v to
  // zero.
  const size_t num_iters = a_bits + n_width * BN_BITS2;
  for (size_t i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = word_is_odd_mask(u->d[0]) & word_is_odd_mask(v->d[0]);
    // When both are odd, the smaller is subtracted from the larger. A tie changes v, so v is the
    // one that reaches zero and u keeps the gcd.
    const BN_ULONG v_less_than_u = 0u - bn_sub_words(tmp->d, v->d, u->d, n_width);
    bn_select_words(v->d, both_odd & ~v_less_than_u, tmp->d, v->d, n_width);
    bn_sub_words(tmp->d, u->d, v->d, n_width);
    bn_select_words(u->d, both_odd & v_less_than_u, tmp->d, u->d, n_width);

    // The coefficient that goes with the changed value becomes the sum A + C, reduced once modulo
    // n.
    BN_ULONG carry = bn_add_words(tmp->d, A->d, C->d, n_width);
    carry -= bn_sub_words(tmp2->d, tmp->d, n->d, n_width);
    bn_select_words(tmp->d, carry, tmp->d, tmp2->d, n_width);
    bn_select_words(A->d, both_odd & v_less_than_u, tmp->d, A->d, n_width);
    bn_select_words(C->d, both_odd & ~v_less_than_u, tmp->d, C->d, n_width);

    bn_add_words(tmp->d, B->d, D->d, a_width);
    bn_sub_words(tmp2->d, tmp->d, a_words->d, a_width);
    // B + D follows the decision made for A + C instead of its own comparison. Taking n from one
    // and a from the other cancels out in A * a - B * n, so both must happen together.
    bn_select_words(tmp->d, carry, tmp->d, tmp2->d, a_width);
    bn_select_words(B->d, both_odd & v_less_than_u, tmp->d, B->d, a_width);
    bn_select_words(D->d, both_odd & ~v_less_than_u, tmp->d, D->d, a_width);

    const BN_ULONG u_is_even = ~word_is_odd_mask(u->d[0]);
    const BN_ULONG v_is_even = ~word_is_odd_mask(v->d[0]);
    {
      // Exactly one of u and v is even at this point, since both even was excluded at the start
      // and two odd values have just been subtracted.
      BN_ULONG check = u_is_even ^ v_is_even;
      bn_declassify(&check, sizeof(check));
      LC_ASSERT(check == BN_MASK2);
    }
    maybe_rshift1_words(u->d, u_is_even, tmp->d, n_width);
    // Before u is halved, A and B must both be even. If either is odd, adding n to A and a to B
    // leaves A * a - B * n unchanged and makes both even. The carries are kept because the sums
    // can exceed the width by one bit.
    BN_ULONG A_or_B_is_odd = word_is_odd_mask(A->d[0]) | word_is_odd_mask(B->d[0]);
    BN_ULONG A_carry = maybe_add_words(A->d, A_or_B_is_odd & u_is_even, n->d, tmp->d, n_width);
    BN_ULONG B_carry = maybe_add_words(B->d, A_or_B_is_odd & u_is_even, a_words->d, tmp->d, a_width);
    maybe_rshift1_words_carry(A->d, A_carry, u_is_even, tmp->d, n_width);
    maybe_rshift1_words_carry(B->d, B_carry, u_is_even, tmp->d, a_width);

    maybe_rshift1_words(v->d, v_is_even, tmp->d, n_width);
    BN_ULONG C_or_D_is_odd = word_is_odd_mask(C->d[0]) | word_is_odd_mask(D->d[0]);
    BN_ULONG C_carry = maybe_add_words(C->d, C_or_D_is_odd & v_is_even, n->d, tmp->d, n_width);
    BN_ULONG D_carry = maybe_add_words(D->d, C_or_D_is_odd & v_is_even, a_words->d, tmp->d, a_width);
    maybe_rshift1_words_carry(C->d, C_carry, v_is_even, tmp->d, n_width);
    maybe_rshift1_words_carry(D->d, D_carry, v_is_even, tmp->d, a_width);
  }
  {
    int v_zero = BN_is_zero(v);
    bn_declassify(&v_zero, sizeof(v_zero));
    LC_ASSERT(v_zero);
  }
  int u_one = BN_is_one(u);
  bn_declassify(&u_one, sizeof(u_one));
  if (!u_one) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  // With u = 1, the relation reads 1 = A * a - B * n, so A is the inverse, already below n.
  return BN_copy(r, A) != nullptr;
}

// Returns out, or a new number owned by the caller when out is null. A failure returns null and
// frees what was allocated here. Odd moduli take the variable-time route, even ones the
// constant-time one.
BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx) noexcept {
  std::unique_ptr<BIGNUM, klt_lc::BnFree> new_out;
  if (out == nullptr) {
    new_out.reset(BN_new());
    if (!new_out) return nullptr;
    out = new_out.get();
  }
  klt_lc::BnCtxFrame frame(ctx);
  std::unique_ptr<BIGNUM, klt_lc::BnFree> a_reduced;
  // Both inversion routines demand 0 <= a < n, so other inputs are reduced in a private copy and
  // the caller's a stays unchanged.
  if (a->neg || BN_ucmp(a, n) >= 0) {
    a_reduced.reset(BN_dup(a));
    if (!a_reduced) return nullptr;
    BIGNUM *n_abs = BN_CTX_get(ctx);
    if (n_abs == nullptr || !BN_copy(n_abs, n)) return nullptr;
    n_abs->neg = 0;
    if (!BN_nnmod(a_reduced.get(), a_reduced.get(), n_abs, ctx)) return nullptr;
    a = a_reduced.get();
  }
  int no_inverse;
  const int ok = BN_is_odd(n) ? BN_mod_inverse_odd(out, &no_inverse, a, n, ctx)
                              : bn_mod_inverse_consttime(out, &no_inverse, a, n, ctx);
  if (!ok) return nullptr;
  // Ownership passes to the caller only after success; until then new_out frees the number on each
  // early return.
  new_out.release();
  return out;
}

// Multiplies a by a random factor so that the variable-time inversion works on a blinded value. a
// must be in [0, N).
int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BN_MONT_CTX *mont,
                           BN_CTX *ctx) noexcept {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || BN_cmp(a, &mont->N) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  BIGNUM blinding_factor;
  BN_init(&blinding_factor);
  static const uint8_t kDefaultAdditionalData[32] = {0};
  int ret = 0;
  if (bn_wexpand(&blinding_factor, size_t(mont->N.width)) &&
      bn_rand_range_words(blinding_factor.d, 1, mont->N.d, size_t(mont->N.width), kDefaultAdditionalData)) {
    blinding_factor.width = mont->N.width;
    // With b the factor, the first product is b * a / R, its inverse is R / (b * a), and
    // multiplying by b with another division by R leaves 1 / a. The R factors cancel, so no
    // conversion is needed.
    ret = BN_mod_mul_montgomery(out, &blinding_factor, a, mont, ctx) &&
          BN_mod_inverse_odd(out, out_no_inverse, out, &mont->N, ctx) &&
          BN_mod_mul_montgomery(out, &blinding_factor, out, mont, ctx);
  }
  BN_free(&blinding_factor);
  return ret;
}

// Fermat's little theorem: a^(p-2) is the inverse modulo a prime p. For p = 7, 3^5 = 243 = 5 mod
// 7. Primality is not tested here, and a = 0 gives 0 rather than an error for an odd prime. p is
// the exponent of a variable-time routine, so it must be public.
int bn_mod_inverse_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                         const BN_MONT_CTX *mont_p) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *p_minus_2 = BN_CTX_get(ctx);
  return p_minus_2 != nullptr && BN_copy(p_minus_2, p) && BN_sub_word(p_minus_2, 2) &&
         BN_mod_exp_mont(out, a, p_minus_2, p, ctx, mont_p);
}

// The same formula for a secret p, using the exponentiation whose running time depends on the
// exponent's width alone.
int bn_mod_inverse_secret_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                const BN_MONT_CTX *mont_p) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *p_minus_2 = BN_CTX_get(ctx);
  return p_minus_2 != nullptr && BN_copy(p_minus_2, p) && BN_sub_word(p_minus_2, 2) &&
         BN_mod_exp_mont_consttime(out, a, p_minus_2, p, ctx, mont_p);
}

// ---- GCD -----------------------------------------------------------------------------------------

int bn_gcd_consttime(BIGNUM *r, unsigned *out_shift, const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx) noexcept {
  // The result is split in two: r gets the odd part of the gcd and out_shift its power of two, so
  // that no secret-dependent shift is done here. For 12 and 18, r is 3 and the shift is 1.
  const size_t width = size_t(x->width > y->width ? x->width : y->width);
  if (width == 0) {
    *out_shift = 0;
    BN_zero(r);
    return 1;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *u = BN_CTX_get(ctx);
  BIGNUM *v = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (u == nullptr || v == nullptr || tmp == nullptr || !BN_copy(u, x) || !BN_copy(v, y) ||
      !bn_resize_words(u, width) || !bn_resize_words(v, width) || !bn_resize_words(tmp, width)) {
    return 0;
  }
  u->neg = v->neg = 0;
  const unsigned x_bits = unsigned(x->width) * BN_BITS2, y_bits = unsigned(y->width) * BN_BITS2;
  const unsigned num_iters = x_bits + y_bits;
  // Two widths whose bit counts add up past the range of unsigned would wrap to too few passes.
  if (num_iters < x_bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  unsigned shift = 0;
  for (unsigned i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = word_is_odd_mask(u->d[0]) & word_is_odd_mask(v->d[0]);
    // Two odd values are replaced by the smaller and their difference, and a tie sends u to zero.
    // From 12 and 18 the pairs are (6, 9), (3, 9), (3, 3) and (0, 3).
    const BN_ULONG u_less_than_v = 0u - bn_sub_words(tmp->d, u->d, v->d, width);
    bn_select_words(u->d, both_odd & ~u_less_than_v, tmp->d, u->d, width);
    bn_sub_words(tmp->d, v->d, u->d, width);
    bn_select_words(v->d, both_odd & u_less_than_v, tmp->d, v->d, width);
    const BN_ULONG u_is_odd = word_is_odd_mask(u->d[0]);
    const BN_ULONG v_is_odd = word_is_odd_mask(v->d[0]);
    {
      BN_ULONG check = u_is_odd & v_is_odd;
      bn_declassify(&check, sizeof(check));
      LC_ASSERT(check == 0);
    }
    // A factor of two counts toward the gcd only when both values are even in the same pass.
    shift += 1 & ~(u_is_odd | v_is_odd);
    maybe_rshift1_words(u->d, ~u_is_odd, tmp->d, width);
    maybe_rshift1_words(v->d, ~v_is_odd, tmp->d, width);
  }
  {
    int one_zero = BN_is_zero(u) | BN_is_zero(v);
    bn_declassify(&one_zero, sizeof(one_zero));
    LC_ASSERT(one_zero);
  }
  // One of the two is zero, so OR yields the other without revealing which it was.
  for (size_t i = 0; i < width; i++) v->d[i] |= u->d[i];
  *out_shift = shift;
  return bn_set_words(r, v->d, width);
}

// Puts the power of two back: 3 << 1 = 6 for 12 and 18.
int BN_gcd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  unsigned shift;
  return bn_gcd_consttime(r, &shift, a, b, ctx) && BN_lshift(r, r, int(shift));
}

int bn_is_relatively_prime(int *out_relatively_prime, const BIGNUM *x, const BIGNUM *y,
                           BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  unsigned shift;
  BIGNUM *gcd = BN_CTX_get(ctx);
  if (gcd == nullptr || !bn_gcd_consttime(gcd, &shift, x, y, ctx)) return 0;
  // Zero width arises when both inputs have no words; their gcd is 0, which does not count as
  // coprime.
  if (gcd->width == 0) {
    *out_relatively_prime = 0;
  } else {
    // The gcd is 1 exactly when the shift is 0, the lowest word is 1 and the other words are 0.
    // All deviations are gathered in one mask instead of stopping at the first.
    BN_ULONG mask = shift | (gcd->d[0] ^ 1);
    for (int i = 1; i < gcd->width; i++) mask |= gcd->d[i];
    *out_relatively_prime = mask == 0;
  }
  return 1;
}

// Shifts by each power of two in turn and keeps the result where n has that bit: n = 5 keeps the
// shifts by 1 and 4. The number of rounds depends on the width alone. Two words give 8 rounds,
// covering n up to 255.
int bn_rshift_secret_shift(BIGNUM *r, const BIGNUM *a, unsigned n, BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !BN_copy(r, a) || !bn_wexpand(tmp, size_t(r->width))) return 0;
  const size_t w = size_t(r->width);
  for (unsigned i = 0; (size_t(BN_BITS2) * w >> i) != 0; i++) {
    bn_rshift_words(tmp->d, r->d, 1u << i, w);
    const BN_ULONG mask = 0u - BN_ULONG((n >> i) & 1);
    bn_select_words(r->d, mask, tmp->d, r->d, w);
  }
  return 1;
}

int bn_lcm_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  if (BN_is_negative(a) || BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  klt_lc::BnCtxFrame frame(ctx);
  unsigned shift;
  BIGNUM *gcd = BN_CTX_get(ctx);
  // Divides the product by the odd part of the gcd, then shifts out the power of two: 12 * 18 =
  // 216, 216 / 3 = 72, 72 >> 1 = 36. r is written before a and b are read for the gcd, so it must
  // be neither. If both are zero, the division fails.
  return gcd != nullptr && bn_mul_consttime(r, a, b, ctx) && bn_gcd_consttime(gcd, &shift, a, b, ctx) &&
         bn_div_consttime(r, nullptr, r, gcd, 0, ctx) && bn_rshift_secret_shift(r, r, shift, ctx);
}

// ---- Jacobi symbol -------------------------------------------------------------------------------

int bn_jacobi(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept {
  // The symbol of 2 over an odd b, indexed by b mod 8: 1 for 1 and 7, -1 for 3 and 5.
  static const int kTable[8] = {0, 1, 0, -1, 0, -1, 0, 1};
  if (!BN_is_odd(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return -2;
  }
  if (BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return -2;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  if (B == nullptr || !BN_copy(A, a) || !BN_copy(B, b)) return -2;
  int ret = 1;
  for (;;) {
    // B now holds the gcd of the inputs, so the symbol is 0 unless that is 1. Errors return -2,
    // outside the range of valid answers.
    if (BN_is_zero(A)) return BN_is_one(B) ? ret : 0;
    int i = 0;
    while (!BN_is_bit_set(A, i)) i++;
    if (!BN_rshift(A, A, i)) return -2;
    // Factors of two cancel in pairs, so the sign can change only for an odd count.
    if (i & 1) ret = ret * kTable[B->d[0] & 7];
    const BN_ULONG la = A->width == 0 ? 0 : (A->neg ? ~A->d[0] : A->d[0]);
    // Quadratic reciprocity: the sign flips when both odd values are 3 mod 4, which bit 1 shows.
    // For a negative odd A, the complement has the same bit 1 as the two's complement. For 3 over
    // 7 this gives -1.
    if (la & B->d[0] & 2) ret = -ret;
    if (!BN_nnmod(B, B, A, ctx)) return -2;
    // Swaps the roles so that the next pass works on (B mod |A|, |A|). Clearing the sign keeps B
    // positive, and it stays odd because the twos were shifted out of A.
    BIGNUM *t = A;
    A = B;
    B = t;
    t->neg = 0;
  }
}

// Accepts what bn_jacobi accepts, so an even or negative b returns -2.
int BN_kronecker(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) noexcept { return bn_jacobi(a, b, ctx); }

}  // extern "C"
