// Montgomery contexts, conversions and products, the kernel dispatcher and the word-table kernels.

#include <x86intrin.h>

#include "internal.h"

extern "C" {

// ---- kernels -------------------------------------------------------------------------------------

void bn_mul_mont_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                      const BN_ULONG *n0, size_t num) noexcept {
  // Just n0[0] goes to the kernel: with 64-bit words the reduction needs one word of the negated
  // inverse of N.
  bn_mont_mul_portable(rp, ap, bp, np, n0[0], num);
}

void bn_mul4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                   const BN_ULONG *n0, size_t num) noexcept {
  LC_ASSERT(num >= 8 && num % 4 == 0);
  bn_mont_mul_portable(rp, ap, bp, np, n0[0], num);
}

void bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                    const BN_ULONG *n0, size_t num) noexcept {
  LC_ASSERT(num >= 8 && num % 4 == 0);
  bn_mont_mul_adx(rp, ap, bp, np, n0[0], num);
}

// mulx is a flag and no operand: nonzero selects the ADX squaring. The caller must have checked
// the CPU first, because nothing is tested here.
void bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx, const BN_ULONG *np, const BN_ULONG *n0,
                   size_t num) noexcept {
  LC_ASSERT(num >= 8 && num % 8 == 0);
  if (mulx) {
    bn_mont_sqr_adx(rp, ap, np, n0[0], num);
  } else {
    bn_mont_sqr_portable(rp, ap, np, n0[0], num);
  }
}

int bn_mul_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
                size_t num) noexcept {
  // Squaring is recognised by pointer, not by value, so equal numbers in two arrays take the
  // multiplication path. With ap == bp, 16 words go to bn_sqr8x_mont, while 12 words fail the
  // multiple-of-eight test and are multiplied as two operands. Widths such as 6 or 10 end in
  // bn_mul_mont_nohw.
  if (ap == bp && num >= 8 && num % 8 == 0) {
    bn_sqr8x_mont(rp, ap, bn_mulx_adx_capable() ? 1 : 0, np, n0, num);
  } else if (num < 8 || num % 4 != 0) {
    bn_mul_mont_nohw(rp, ap, bp, np, n0, num);
  } else if (bn_mulx_adx_capable()) {
    bn_mulx4x_mont(rp, ap, bp, np, n0, num);
  } else {
    bn_mul4x_mont(rp, ap, bp, np, n0, num);
  }
  return 1;
}

// Word-table layout: word i of entry k is table word 32 * i + k.
void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t power) noexcept {
  // Interleaving the entries puts the same word of all 32 powers side by side, which lets
  // bn_gather5 scan one row per output word. Word 2 of entry 3 lands at index 32 * 2 + 3 = 67.
  // power must be below 32, or the write spills into the next row.
  for (size_t i = 0; i < num; i++) table[32 * i + power] = inp[i];
}

void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power) noexcept {
  // Every word of every row is read; the index only shapes the masks.
  crypto_word_t masks[32];
  // Exactly one mask is all ones when power is 0 to 31, and the others are zero. A power outside
  // that range matches no entry and gives an all-zero result.
  for (size_t k = 0; k < 32; k++) masks[k] = constant_time_eq_w(k, power);
  for (size_t i = 0; i < num; i++) {
    const BN_ULONG *row = table + 32 * i;
    BN_ULONG acc = 0;
    // value_barrier_w keeps the compiler from learning that a mask is either zero or all ones and
    // turning the AND into a branch or a selective load.
    for (size_t k = 0; k < 32; k++) acc |= row[k] & value_barrier_w(masks[k]);
    out[i] = acc;
  }
}

void bn_mul_mont_gather5_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                              const BN_ULONG *n0, int num, int power) noexcept {
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  bn_gather5(b, size_t(num), table, size_t(power));
  bn_mont_mul_portable(rp, ap, b, np, n0[0], size_t(num));
  // b holds the table entry that was picked, which would reveal power, so it is wiped before the
  // stack frame goes.
  OPENSSL_cleanse(b, size_t(num) * sizeof(BN_ULONG));
}

void bn_mul4x_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                           const BN_ULONG *n0, int num, int power) noexcept {
  LC_ASSERT(num % 8 == 0);
  bn_mul_mont_gather5_nohw(rp, ap, table, np, n0, num, power);
}

void bn_mulx4x_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                            const BN_ULONG *n0, int num, int power) noexcept {
  LC_ASSERT(num % 8 == 0);
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  bn_gather5(b, size_t(num), table, size_t(power));
  bn_mont_mul_adx(rp, ap, b, np, n0[0], size_t(num));
  OPENSSL_cleanse(b, size_t(num) * sizeof(BN_ULONG));
}

void bn_mul_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                         const BN_ULONG *n0, int num, int power) noexcept {
  // Just the multiple-of-eight widths have a choice of kernel here. The functions called in this
  // branch assert that width themselves.
  if (num % 8 == 0) {
    if (bn_bmi1_bmi2_adx_capable()) {
      bn_mulx4x_mont_gather5(rp, ap, table, np, n0, num, power);
    } else {
      bn_mul4x_mont_gather5(rp, ap, table, np, n0, num, power);
    }
    return;
  }
  bn_mul_mont_gather5_nohw(rp, ap, table, np, n0, num, power);
}

void bn_power5_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                    const BN_ULONG *n0, int num, int power) noexcept {
  LC_ASSERT(num % 8 == 0);
  const size_t n = size_t(num);
  bn_mont_sqr_portable(rp, ap, np, n0[0], n);
  // With the squaring above this makes five, so rp holds ap^32 in Montgomery form before the table
  // entry is multiplied in: one step of a 5-bit window exponentiation. Squaring in place works
  // because the kernel writes its result only after it has read the whole input.
  for (int i = 0; i < 4; i++) bn_mont_sqr_portable(rp, rp, np, n0[0], n);
  bn_mul4x_mont_gather5(rp, rp, table, np, n0, num, power);
}

void bn_powerx5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                const BN_ULONG *n0, int num, int power) noexcept {
  LC_ASSERT(num % 8 == 0);
  const size_t n = size_t(num);
  bn_mont_sqr_adx(rp, ap, np, n0[0], n);
  for (int i = 0; i < 4; i++) bn_mont_sqr_adx(rp, rp, np, n0[0], n);
  bn_mulx4x_mont_gather5(rp, rp, table, np, n0, num, power);
}

void bn_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
               const BN_ULONG *n0, int num, int power) noexcept {
  if (bn_bmi1_bmi2_adx_capable()) {
    bn_powerx5(rp, ap, table, np, n0, num, power);
  } else {
    bn_power5_nohw(rp, ap, table, np, n0, num, power);
  }
}

// ---- contexts ------------------------------------------------------------------------------------

static BN_MONT_CTX *BN_MONT_CTX_new(void) {
  // The zeroed struct makes RR and N empty numbers, so BN_MONT_CTX_free can be called on a context
  // whose setup stopped halfway.
  BN_MONT_CTX *ret = static_cast<BN_MONT_CTX *>(OPENSSL_zalloc(sizeof(BN_MONT_CTX)));
  return ret;
}

void BN_MONT_CTX_free(BN_MONT_CTX *mont) noexcept {
  if (mont == nullptr) return;
  BN_free(&mont->RR);
  BN_free(&mont->N);
  OPENSSL_free(mont);
}

BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from) noexcept {
  if (to == from) return to;
  // The fields are copied one after another, so after a nullptr return the target may hold the new
  // RR beside its old N and n0 and must not be used for arithmetic.
  if (!BN_copy(&to->RR, &from->RR) || !BN_copy(&to->N, &from->N)) return nullptr;
  to->n0[0] = from->n0[0];
  to->n0[1] = from->n0[1];
  return to;
}

// Halves u 64 times and adds n first whenever u is odd, while v records the same steps scaled by
// 2^63. After the last step 1 = u * 2^64 - v * n, hence v * n = -1 modulo 2^64. For n = 3 the
// result is 0x5555555555555555, since three times that is 2^64 - 1. n must be odd, otherwise no
// inverse exists and the final assertion fails.
uint64_t bn_neg_inv_mod_r_u64(uint64_t n) noexcept {
  // Invariant at step i: 2^(64 - i) = u * 2 * alpha - v * beta; no branch on beta.
  const uint64_t alpha = uint64_t(1) << 63;
  const uint64_t beta = n;
  uint64_t u = 1, v = 0;
  for (int i = 0; i < 64; i++) {
    const uint64_t m = 0u - (u & 1);
    const uint64_t um = u & m;
    // This is (u + beta) / 2 for odd u without the 65-bit sum: the XOR holds the sum without
    // carries and the AND holds the carries. With u = 1 and beta = 3 it gives 1 + 1 = 2.
    u = ((u ^ (beta & m)) >> 1) + (um & beta);
    v = (v >> 1) + (alpha & m);
  }
  uint64_t check = v * beta + 1;  // v = -beta^-1 mod 2^64
  bn_declassify(&check, sizeof(check));
  LC_ASSERT(check == 0);
  return v;
}

// The lowest word is enough, because the reduction clears one 64-bit word at a time. n must be
// nonzero so that d[0] exists.
BN_ULONG bn_mont_n0(const BIGNUM *n) noexcept { return bn_neg_inv_mod_r_u64(n->d[0]); }

int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX *mont, const BIGNUM *mod) noexcept {
  // Zero is tested before parity so that it gets its own error. Oddness is what makes the inverse
  // in bn_mont_n0 exist, and the width limit matches the stack buffers of the kernels.
  if (BN_is_zero(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  if (!BN_is_odd(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(mod)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(mod, BN_MONTGOMERY_MAX_WORDS)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (!BN_copy(&mont->N, mod)) {
    OPENSSL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The trimmed width fixes R as 2^(64 * width) for this context. Leading zero words would change
  // R, so the trim has to come before RR is computed.
  bn_set_minimal_width(&mont->N);
  mont->n0[0] = bn_mont_n0(&mont->N);
  mont->n0[1] = 0;
  return 1;
}

int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx) noexcept {
  if (!bn_mont_ctx_set_N_and_n0(mont, mod)) return 0;
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) return 0;
    ctx = new_ctx;
  }
  const unsigned lgBigR = unsigned(mont->N.width) * BN_BITS2;
  BN_zero(&mont->RR);
  // Sets RR to R^2 mod N by dividing a single bit: for a two-word modulus lgBigR is 128 and bit
  // 256 is set. The result is padded to the width of N because BN_mod_mul_montgomery takes its
  // direct kernel path just for operands of exactly that width.
  const int ok = BN_set_bit(&mont->RR, int(lgBigR * 2)) &&
                 BN_div(nullptr, &mont->RR, &mont->RR, &mont->N, ctx) &&
                 bn_resize_words(&mont->RR, size_t(mont->N.width));
  // new_ctx is null when the caller supplied a context, so the caller's own context is never freed
  // here.
  BN_CTX_free(new_ctx);
  return ok;
}

int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  LC_ASSERT(!BN_is_zero(&mont->N));
  LC_ASSERT(!BN_is_negative(&mont->N));
  LC_ASSERT(BN_is_odd(&mont->N));
  LC_ASSERT(bn_minimal_width(&mont->N) == mont->N.width);
  const unsigned n_bits = BN_num_bits(&mont->N);
  const int w = mont->N.width;
  // N is 1, so every residue is zero. The general path below relies on 2^(n_bits - 1) being
  // strictly below N, which fails for this value.
  if (n_bits == 1) {
    BN_zero(&mont->RR);
    return bn_resize_words(&mont->RR, size_t(w));
  }
  const unsigned lgBigR = unsigned(w) * BN_BITS2;
  // 2^(n_bits - 1) < N; shifting up to 2^(lgBigR + w) mod N is the Montgomery form of 2^w; six
  // squarings then reach 2^(64 w) = R in Montgomery form, R^2 mod N.
  BN_zero(&mont->RR);
  if (!BN_set_bit(&mont->RR, int(n_bits - 1)) ||
      !bn_mod_lshift_consttime(&mont->RR, &mont->RR, int(unsigned(w) + lgBigR - (n_bits - 1)), &mont->N,
                               ctx)) {
    return 0;
  }
  // Each Montgomery squaring doubles the exponent beyond lgBigR. For a 2048-bit N, w is 32 and the
  // exponent starts at 2080, then runs 2112, 2176, 2304, 2560, 3072 and 4096, which is R^2. The
  // count of six is tied to 64-bit words. The products need N and n0, which must therefore be set
  // before this function is called.
  for (int i = 0; i < 6; i++) {
    if (!BN_mod_mul_montgomery(&mont->RR, &mont->RR, &mont->RR, mont, ctx)) return 0;
  }
  return bn_resize_words(&mont->RR, size_t(w));
}

BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx) noexcept {
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  if (mont == nullptr || !BN_MONT_CTX_set(mont, mod, ctx)) {
    // A failed allocation and a failed setup share this cleanup, since BN_MONT_CTX_free ignores
    // null.
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx) noexcept {
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  if (mont == nullptr || !bn_mont_ctx_set_N_and_n0(mont, mod) || !bn_mont_ctx_set_RR_consttime(mont, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

int BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_MUTEX *lock, const BIGNUM *mod,
                           BN_CTX *bn_ctx) noexcept {
  CRYPTO_MUTEX_lock_read(lock);
  BN_MONT_CTX *ctx = *pmont;
  CRYPTO_MUTEX_unlock_read(lock);
  if (ctx) return 1;
  CRYPTO_MUTEX_lock_write(lock);
  // The pointer is tested again under the write lock, because another thread may have stored a
  // context after the read lock was released. On failure *pmont stays null and a later call tries
  // again. Once a context is stored, mod is ignored.
  if (*pmont == nullptr) *pmont = BN_MONT_CTX_new_for_modulus(mod, bn_ctx);
  const int ok = *pmont != nullptr;
  CRYPTO_MUTEX_unlock_write(lock);
  return ok;
}

// ---- conversions and products --------------------------------------------------------------------

int bn_from_montgomery_in_place(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                                const BN_MONT_CTX *mont) noexcept {
  const BN_ULONG *n = mont->N.d;
  const size_t num_n = size_t(mont->N.width);
  if (num_r != num_n || num_a != 2 * num_n) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  const BN_ULONG n0 = mont->n0[0];
  BN_ULONG carry = 0;
  // Each round adds the multiple of N that turns a[i] into zero, and the word carried out is added
  // num_n places higher. With one word, N = 3 and a = 2, n0 is 0x5555555555555555, the multiplier
  // is 0xAAAAAAAAAAAAAAAA and the sum is exactly 2 * 2^64, so a[0] becomes 0 and the result is 2.
  // The input array is overwritten.
  for (size_t i = 0; i < num_n; i++) {
    const BN_ULONG v = bn_mul_add_words(a + i, n, num_n, a[i] * n0);
    unsigned long long sum;
    carry = _addcarry_u64(uint8_t(carry), a[i + num_n], v, &sum);
    a[i + num_n] = sum;
  }
  a += num_n;
  LC_ASSERT(r != a);
  // For an input below N * R the high half plus carry is below 2N, so one conditional subtraction
  // is enough.
  bn_reduce_once(r, a, carry, n, num_n);
  return 1;
}

int BN_from_montgomery_word(BIGNUM *r, BIGNUM *t, const BN_MONT_CTX *mont) noexcept {
  if (t->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const BIGNUM *n = &mont->N;
  if (n->width == 0) {
    BN_zero(r);
    return 1;
  }
  const size_t max = 2 * size_t(n->width);
  // t is used as the work area: it is padded to twice the width of N and its contents are
  // destroyed. Callers that need the value must pass a copy, as BN_from_montgomery does.
  if (!bn_resize_words(t, max) || !bn_wexpand(r, size_t(n->width))) return 0;
  r->width = n->width;
  r->neg = 0;
  return bn_from_montgomery_in_place(r->d, size_t(r->width), t->d, size_t(t->width), mont);
}

int BN_from_montgomery(BIGNUM *r, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  if (t == nullptr || !BN_copy(t, a)) return 0;
  return BN_from_montgomery_word(r, t, mont);
}

int BN_to_montgomery(BIGNUM *ret, const BIGNUM *a, const BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  // RR is R^2 mod N and the product divides by R once, which leaves a * R mod N.
  return BN_mod_mul_montgomery(ret, a, &mont->RR, mont, ctx);
}

int bn_one_to_montgomery(BIGNUM *r, const BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  const BIGNUM *n = &mont->N;
  // With the top bit of N set, R / 2 < N < R, so R mod N is simply R - N. That is the two's
  // complement of N: negate the low word and invert the rest. No carry leaves the low word because
  // N is odd and d[0] is nonzero. For the single word 0xFFFFFFFFFFFFFFC5 the result is 59.
  if (n->width > 0 && (n->d[n->width - 1] >> (BN_BITS2 - 1)) != 0) {
    if (!bn_wexpand(r, size_t(n->width))) return 0;
    r->d[0] = 0 - n->d[0];
    for (int i = 1; i < n->width; i++) r->d[i] = ~n->d[i];
    r->width = n->width;
    r->neg = 0;
    return 1;
  }
  return BN_from_montgomery(r, &mont->RR, mont, ctx);
}

int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BN_MONT_CTX *mont,
                          BN_CTX *ctx) noexcept {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int num = mont->N.width;
  // The kernels take two full-width operands, so a shorter or longer a or b, or a one-word
  // modulus, goes through the full product and separate reduction below. Both paths allow r to be
  // a or b: the kernel writes its result last, and the other path multiplies into tmp.
  if (num >= 2 && a->width == num && b->width == num) {
    if (!bn_wexpand(r, size_t(num))) return 0;
    LC_ASSERT(num <= BN_MONTGOMERY_MAX_WORDS);
    const int ok = bn_mul_mont(r->d, a->d, b->d, mont->N.d, mont->n0, size_t(num));
    LC_ASSERT(ok == 1);
    r->neg = 0;
    r->width = num;
    return 1;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) return 0;
  if (a == b) {
    if (!bn_sqr_consttime(tmp, a, ctx)) return 0;
  } else {
    if (!bn_mul_impl(tmp, a, b, ctx)) return 0;
  }
  return BN_from_montgomery_word(r, tmp, mont);
}

void bn_mod_mul_montgomery_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                                 const BN_MONT_CTX *mont) noexcept {
  LC_ASSERT(num == size_t(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  // A one-word modulus is handled below by forming the two-word product and reducing it, the same
  // split that BN_mod_mul_montgomery makes.
  if (num >= 2) {
    const int ok = bn_mul_mont(r, a, b, mont->N.d, mont->n0, num);
    LC_ASSERT(ok == 1);
    return;
  }
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
  if (a == b) {
    BN_ULONG scratch[2 * BN_SMALL_MAX_WORDS];
    bn_sqr_normal(tmp, a, num, scratch);
    OPENSSL_cleanse(scratch, sizeof(scratch));
  } else {
    bn_mul_normal(tmp, a, num, b, num);
  }
  const int ok = bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont);
  LC_ASSERT(ok);
  OPENSSL_cleanse(tmp, 2 * num * sizeof(BN_ULONG));
}

void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_MONT_CTX *mont) noexcept {
  // RR must already hold num words. Both functions that compute it pad it to the width of N.
  bn_mod_mul_montgomery_small(r, a, mont->RR.d, num, mont);
}

void bn_from_montgomery_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                              const BN_MONT_CTX *mont) noexcept {
  LC_ASSERT(num_r == size_t(mont->N.width) && num_r <= BN_SMALL_MAX_WORDS && num_a == num_r);
  // The upper half has to be zero, since the reduction reads twice the modulus width and a fills
  // just the lower half.
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS] = {0};
  OPENSSL_memcpy(tmp, a, num_a * sizeof(BN_ULONG));
  const int ok = bn_from_montgomery_in_place(r, num_r, tmp, 2 * num_r, mont);
  LC_ASSERT(ok);
  OPENSSL_cleanse(tmp, 2 * num_r * sizeof(BN_ULONG));
}

}  // extern "C"
