// Primality testing (blinded Miller-Rabin over secret candidates) and prime generation.

#include <memory>

#include "bn_tables.h"
#include "internal.h"
#include "prime_internal.h"

namespace {

// Tests numbers for primality with Miller-Rabin and generates random primes on top of that test.
// Candidates are first sieved against a table of small primes, then tested with random bases in
// Montgomery form; iterations_for_bits gives the default number of rounds, fewer for larger
// numbers. The generation loop draws a candidate, reports it through the optional callback and
// retries until one passes. Return values signal whether the work succeeded, while the verdict
// mostly travels through an out parameter, and a callback that returns 0 stops the work as a
// failure.
int iterations_for_bits(unsigned bits) {
  if (bits >= 3747) return 3;
  if (bits >= 1345) return 4;
  if (bits >= 476) return 5;
  if (bits >= 400) return 6;
  if (bits >= 347) return 7;
  if (bits >= 308) return 8;
  if (bits >= 55) return 27;
  return 34;
}

// More than 16 words means above 1024 bits, where a Miller-Rabin round costs enough to make a
// longer sieve worthwhile.
size_t num_trial_division_primes(const BIGNUM *n) { return n->width > 16 ? 1024 : 512; }

}  // namespace

extern "C" {

uint16_t bn_small_prime(size_t index) noexcept { return kPrimes[index]; }

const uint64_t *bn_sqrt_two_words(void) noexcept { return kSqrtTwoWords; }

const uint64_t *bn_small_factors_words(void) noexcept { return kSmallFactorsLimbs; }

BN_GENCB *BN_GENCB_new(void) noexcept { return static_cast<BN_GENCB *>(OPENSSL_zalloc(sizeof(BN_GENCB))); }

void BN_GENCB_free(BN_GENCB *callback) noexcept { OPENSSL_free(callback); }

void BN_GENCB_set(BN_GENCB *callback, int (*f)(int, int, BN_GENCB *), void *arg) noexcept {
  callback->kind = BN_GENCB_KIND_INT;
  callback->callback.int_style = f;
  callback->user_data = arg;
}

int BN_GENCB_call(BN_GENCB *callback, int event, int n) noexcept {
  // No callback counts as consent to continue. An int-style callback decides by its own return
  // value, a void-style one can't stop the work, and any other kind returns 0, which callers treat
  // as a stop.
  if (callback == nullptr) return 1;
  switch (callback->kind) {
    case BN_GENCB_KIND_INT:
      return callback->callback.int_style(event, n, callback);
    case BN_GENCB_KIND_VOID:
      callback->callback.void_style(event, n, callback);
      return 1;
    default:
      return 0;
  }
}

// Visits every word and selects by masks, so timing depends on the width alone. For the words 0
// and 8 the second one is the first nonzero word and contributes 64 + 3 = 67. Zero gives 0,
// because no word is ever selected.
int BN_count_low_zero_bits(const BIGNUM *bn) noexcept {
  crypto_word_t ret = 0, saw_nonzero = 0;
  for (int i = 0; i < bn->width; i++) {
    const crypto_word_t nonzero = ~constant_time_is_zero_w(bn->d[i]);
    const crypto_word_t first = nonzero & ~saw_nonzero;
    saw_nonzero |= nonzero;
    // Trailing zeros of one word by a fixed binary search.
    BN_ULONG w = bn->d[i];
    crypto_word_t bits = 0;
    for (unsigned s = 32; s > 0; s >>= 1) {
      const crypto_word_t low_zero = constant_time_is_zero_w(w & ((BN_ULONG(1) << s) - 1));
      bits += s & low_zero;
      w = constant_time_select_w(low_zero, w >> s, w);
    }
    ret |= first & (crypto_word_t(i) * BN_BITS2 + bits);
  }
  return int(ret);
}

int bn_trial_division(uint16_t *out, const BIGNUM *bn) noexcept {
  const size_t num = num_trial_division_primes(bn);
  // Table entry 0 is skipped. A hit also occurs when bn is itself one of the table primes, so
  // callers compare bn with *out before calling it composite. *out is written just on a hit.
  for (size_t i = 1; i < num; i++) {
    if (bn_mod_u16_consttime(bn, kPrimes[i]) == 0) {
      *out = kPrimes[i];
      return 1;
    }
  }
  return 0;
}

int bn_odd_number_is_obviously_composite(const BIGNUM *bn) noexcept {
  uint16_t prime;
  return bn_trial_division(&prime, bn) && !BN_is_word(bn, prime);
}

// Splits w - 1 into m * 2^a with m odd and prepares 1 and -1 in Montgomery form; for w = 13 that
// is m = 3 and a = 2. The numbers come from the caller's BN_CTX frame, as none is opened here, and
// stay usable only while that frame is open.
int bn_miller_rabin_init(BN_MILLER_RABIN *miller_rabin, const BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  miller_rabin->w1 = BN_CTX_get(ctx);
  miller_rabin->m = BN_CTX_get(ctx);
  miller_rabin->one_mont = BN_CTX_get(ctx);
  miller_rabin->w1_mont = BN_CTX_get(ctx);
  // Checking the last number is enough, since BN_CTX_get keeps returning null once it has failed.
  if (miller_rabin->w1_mont == nullptr) return 0;
  const BIGNUM *w = &mont->N;
  if (!bn_usub_consttime(miller_rabin->w1, w, BN_value_one())) return 0;
  miller_rabin->a = BN_count_low_zero_bits(miller_rabin->w1);
  if (!bn_rshift_secret_shift(miller_rabin->m, miller_rabin->w1, unsigned(miller_rabin->a), ctx)) return 0;
  miller_rabin->w_bits = int(BN_num_bits(w));
  if (!bn_one_to_montgomery(miller_rabin->one_mont, mont, ctx) ||
      !bn_usub_consttime(miller_rabin->w1_mont, w, miller_rabin->one_mont)) {
    return 0;
  }
  return 1;
}

int bn_miller_rabin_iteration(const BN_MILLER_RABIN *miller_rabin, int *out_is_possibly_prime,
                              const BIGNUM *b, const BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *z = BN_CTX_get(ctx);
  if (z == nullptr || !BN_mod_exp_mont_consttime(z, b, miller_rabin->m, &mont->N, ctx, mont) ||
      !BN_to_montgomery(z, z, mont, ctx)) {
    return 0;
  }
  // A base passes at once when b^m is 1 or -1. The verdict is held as an all-ones or zero mask so
  // that it can be combined without branching.
  crypto_word_t is_possibly_prime = 0u - crypto_word_t(BN_equal_consttime(z, miller_rabin->one_mont) |
                                                       BN_equal_consttime(z, miller_rabin->w1_mont));
  // The bound is the bit length of w, not a, so a passing candidate runs the full loop and its
  // timing doesn't show how many times 2 divides w - 1. A failing one stops at j == a, where the
  // useful squarings are spent.
  for (int j = 1; j < miller_rabin->w_bits; j++) {
    if (j == miller_rabin->a) {
      crypto_word_t stop = ~is_possibly_prime;
      bn_declassify(&stop, sizeof(stop));
      if (stop) break;
    }
    if (!BN_mod_mul_montgomery(z, z, z, mont, ctx)) return 0;
    const crypto_word_t z_is_w1_mont = 0u - crypto_word_t(BN_equal_consttime(z, miller_rabin->w1_mont));
    is_possibly_prime |= z_is_w1_mont;
    // Reaching 1 without passing through -1 exposes a non-trivial square root of one, so w is
    // composite. For w = 561 and b = 2, z runs 263, 166, 67, 1 and the loop ends at j = 3.
    crypto_word_t found_root =
        ~is_possibly_prime & (0u - crypto_word_t(BN_equal_consttime(z, miller_rabin->one_mont)));
    bn_declassify(&found_root, sizeof(found_root));
    if (found_root) break;
  }
  bn_declassify(&is_possibly_prime, sizeof(is_possibly_prime));
  *out_is_possibly_prime = int(is_possibly_prime & 1);
  return 1;
}

int BN_primality_test(int *out_is_probably_prime, const BIGNUM *w, int checks, BN_CTX *ctx,
                      int do_trial_division, BN_GENCB *cb) noexcept {
  *out_is_probably_prime = 0;
  if (BN_cmp(w, BN_value_one()) <= 0) return 1;
  if (!BN_is_odd(w)) {
    *out_is_probably_prime = BN_is_word(w, 2);
    return 1;
  }
  // 3 needs its own case because bases are drawn from 2 up to but excluding w - 1, a range that is
  // empty for 3.
  if (BN_is_word(w, 3)) {
    *out_is_probably_prime = 1;
    return 1;
  }
  if (do_trial_division) {
    uint16_t prime;
    if (bn_trial_division(&prime, w)) {
      *out_is_probably_prime = BN_is_word(w, prime);
      return 1;
    }
    if (!BN_GENCB_call(cb, 1, -1)) return 0;
  }
  if (checks == 0) checks = iterations_for_bits(BN_num_bits(w));

  std::unique_ptr<BN_CTX, klt_lc::BnFree> new_ctx;
  if (ctx == nullptr) {
    new_ctx.reset(BN_CTX_new());
    if (!new_ctx) return 0;
    ctx = new_ctx.get();
  }
  // The frame is declared after new_ctx so that it is destroyed first, while the context still
  // exists.
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  std::unique_ptr<BN_MONT_CTX, klt_lc::BnFree> mont(BN_MONT_CTX_new_consttime(w, ctx));
  BN_MILLER_RABIN miller_rabin;
  if (b == nullptr || !mont || !bn_miller_rabin_init(&miller_rabin, mont.get(), ctx)) return 0;

  // At least 16 draws always run, more until checks of them were uniform.
  int uniform_iterations = 0;
  // A draw that wasn't uniform is still tested but doesn't count towards checks. With checks = 5
  // and uniform draws a prime gets 16 rounds; a composite leaves at the first failing base.
  for (int i = 1; i <= 16 || uniform_iterations < checks; i++) {
    int is_uniform;
    if (!bn_rand_secret_range(b, &is_uniform, 2, miller_rabin.w1)) return 0;
    uniform_iterations += is_uniform;
    int is_possibly_prime = 0;
    if (!bn_miller_rabin_iteration(&miller_rabin, &is_possibly_prime, b, mont.get(), ctx)) return 0;
    if (!is_possibly_prime) {
      *out_is_probably_prime = 0;
      return 1;
    }
    if (!BN_GENCB_call(cb, 1, i - 1)) return 0;
  }
  LC_ASSERT(uniform_iterations >= checks);
  *out_is_probably_prime = 1;
  return 1;
}

int BN_is_prime_fasttest_ex(const BIGNUM *a, int checks, BN_CTX *ctx, int do_trial_division,
                            BN_GENCB *cb) noexcept {
  int is_probably_prime;
  // Folds error and verdict into one value: -1 for failure, 0 for composite, 1 for probably prime.
  // Testing the result for nonzero would take an error for a prime.
  if (!BN_primality_test(&is_probably_prime, a, checks, ctx, do_trial_division, cb)) return -1;
  return is_probably_prime;
}

static int probable_prime(BIGNUM *rnd, int bits) {
  do {
    // Setting the top two bits makes the product of two such primes reach its full length, because
    // 3/4 times 3/4 is still above 1/2.
    if (!BN_rand(rnd, bits, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD)) return 0;
  } while (bn_odd_number_is_obviously_composite(rnd));
  return 1;
}

static int probable_prime_dh(BIGNUM *rnd, int bits, const BIGNUM *add, const BIGNUM *rem, BN_CTX *ctx) {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *t1 = BN_CTX_get(ctx);
  // Subtracting rnd mod add and then adding rem, or 1 without rem, fixes the residue. For rnd =
  // 101, add = 24 and rem = 23 this gives 96 and then 119, which is 23 modulo 24.
  if (t1 == nullptr || !BN_rand(rnd, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
      !BN_div(nullptr, t1, rnd, add, ctx) || !BN_sub(rnd, rnd, t1)) {
    return 0;
  }
  if (rem == nullptr) {
    if (!BN_add_word(rnd, 1)) return 0;
  } else {
    if (!BN_add(rnd, rnd, rem)) return 0;
  }
  const size_t num_primes = num_trial_division_primes(rnd);
loop:
  for (size_t i = 1; i < num_primes; i++) {
    // A residue of 0 means divisible, and a residue of 1 means that rnd - 1 is divisible by the
    // table prime; both are refused. Stepping by add keeps the residue modulo add but changes the
    // others, so the sieve restarts from its first prime.
    if (bn_mod_u16_consttime(rnd, kPrimes[i]) <= 1) {
      if (!BN_add(rnd, rnd, add)) return 0;
      goto loop;
    }
  }
  return 1;
}

static int probable_prime_dh_safe(BIGNUM *p, int bits, const BIGNUM *padd, const BIGNUM *rem, BN_CTX *ctx) {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *t1 = BN_CTX_get(ctx);
  BIGNUM *q = BN_CTX_get(ctx);
  BIGNUM *qadd = BN_CTX_get(ctx);
  // Works on q = (p - 1) / 2 with half the step. With padd = 24 and rem = 23, q is made 11 modulo
  // 12, and p = 2q + 1 is then 23 modulo 24. Without rem, p becomes 3 modulo padd.
  if (qadd == nullptr || !BN_rshift1(qadd, padd) ||
      !BN_rand(q, bits - 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) || !BN_div(nullptr, t1, q, qadd, ctx) ||
      !BN_sub(q, q, t1)) {
    return 0;
  }
  if (rem == nullptr) {
    if (!BN_add_word(q, 1)) return 0;
  } else {
    if (!BN_rshift1(t1, rem) || !BN_add(q, q, t1)) return 0;
  }
  if (!BN_lshift1(p, q) || !BN_add_word(p, 1)) return 0;
  const size_t num_primes = num_trial_division_primes(p);
loop:
  for (size_t i = 1; i < num_primes; i++) {
    if (bn_mod_u16_consttime(p, kPrimes[i]) == 0 || bn_mod_u16_consttime(q, kPrimes[i]) == 0) {
      // Both numbers move together, p by padd and q by half of it, which preserves p = 2q + 1 for
      // an even padd.
      if (!BN_add(p, p, padd) || !BN_add(q, q, qadd)) return 0;
      goto loop;
    }
  }
  return 1;
}

int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                         BN_GENCB *cb) noexcept {
  const int checks = iterations_for_bits(bits < 0 ? 0 : unsigned(bits));
  // The smallest safe prime is 5, which has three bits, so a two-bit safe prime can't exist.
  if (bits < 2 || (bits == 2 && safe)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BITS_TOO_SMALL);
    return 0;
  }
  std::unique_ptr<BN_CTX, klt_lc::BnFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *t = BN_CTX_get(ctx.get());
  if (t == nullptr) return 0;
  for (int c = 0;; c++) {
    if (add == nullptr) {
      if (!probable_prime(ret, bits)) return 0;
    } else if (safe) {
      if (!probable_prime_dh_safe(ret, bits, add, rem, ctx.get())) return 0;
    } else {
      if (!probable_prime_dh(ret, bits, add, rem, ctx.get())) return 0;
    }
    if (!BN_GENCB_call(cb, BN_GENCB_GENERATED, c)) return 0;
    if (!safe) {
      const int i = BN_is_prime_fasttest_ex(ret, checks, ctx.get(), 0, cb);
      if (i == -1) return 0;
      if (i == 0) continue;
      return 1;
    }
    // ret is odd, so the shift gives exactly (ret - 1) / 2, which must be prime as well for ret to
    // be a safe prime.
    if (!BN_rshift1(t, ret)) return 0;
    bool found = true;
    // Testing ret and t in turn drops the candidate as soon as either fails, before all rounds are
    // spent on the other. Passing 1 as checks still means at least 16 draws in each call for a
    // number that passes.
    for (int i = 0; i < checks; i++) {
      int j = BN_is_prime_fasttest_ex(ret, 1, ctx.get(), 0, nullptr);
      if (j == -1) return 0;
      if (j == 0) {
        found = false;
        break;
      }
      j = BN_is_prime_fasttest_ex(t, 1, ctx.get(), 0, nullptr);
      if (j == -1) return 0;
      if (j == 0) {
        found = false;
        break;
      }
      if (!BN_GENCB_call(cb, BN_GENCB_PRIME_TEST, i)) return 0;
    }
    if (found) return 1;
  }
}

int BN_enhanced_miller_rabin_primality_test(PrimalityResult *out_result, const BIGNUM *w, int checks,
                                            BN_CTX *ctx, BN_GENCB *cb) noexcept {
  if (BN_is_negative(w) || !BN_is_odd(w) || BN_cmp_word(w, 3) <= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_INPUT);
    return 0;
  }
  if (checks == 0) checks = iterations_for_bits(BN_num_bits(w));
  std::unique_ptr<BN_CTX, klt_lc::BnFree> new_ctx;
  if (ctx == nullptr) {
    new_ctx.reset(BN_CTX_new());
    if (!new_ctx) return 0;
    ctx = new_ctx.get();
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *w1 = BN_CTX_get(ctx), *m = BN_CTX_get(ctx), *b = BN_CTX_get(ctx), *g = BN_CTX_get(ctx);
  BIGNUM *z = BN_CTX_get(ctx), *x = BN_CTX_get(ctx), *x1 = BN_CTX_get(ctx);
  if (x1 == nullptr || !BN_copy(w1, w) || !BN_sub_word(w1, 1)) return 0;
  const int a = BN_count_low_zero_bits(w1);
  if (!BN_rshift(m, w1, a)) return 0;
  std::unique_ptr<BN_MONT_CTX, klt_lc::BnFree> mont(BN_MONT_CTX_new_for_modulus(w, ctx));
  if (!mont) return 0;
  for (int i = 1; i <= checks; i++) {
    if (!BN_rand_range_ex(b, 2, w1) || !BN_gcd(g, b, w, ctx)) return 0;
    // A base sharing a factor with w proves it composite straight away.
    if (BN_cmp_word(g, 1) > 0) {
      *out_result = PRIMALITY_COMPOSITE;
      return 1;
    }
    if (!BN_mod_exp_mont(z, b, m, w, ctx, mont.get())) return 0;
    bool passed = BN_is_one(z) || BN_cmp(z, w1) == 0;
    bool saw_one = false;
    // Stops at -1, which passes the base, or at 1, which leaves in x the non-trivial root whose
    // square it was. x - 1 then shares a factor with w.
    for (int j = 1; !passed && !saw_one && j < a; j++) {
      if (!BN_copy(x, z) || !BN_mod_mul(z, x, x, w, ctx)) return 0;
      passed = BN_cmp(z, w1) == 0;
      saw_one = BN_is_one(z);
    }
    if (!passed) {
      if (!saw_one) {
        // The last squaring: z = 1 means x is a non-trivial root of one; otherwise the Fermat
        // test failed and gcd(z - 1, w) tells a prime power from other composites.
        if (!BN_copy(x, z) || !BN_mod_mul(z, x, x, w, ctx)) return 0;
        if (!BN_is_one(z) && !BN_copy(x, z)) return 0;
      }
      // For w = 9 and b = 2 the last square is 4, and gcd(3, 9) = 3 gives PRIMALITY_COMPOSITE. For
      // w = 35 and b = 2 it is 9, and gcd(8, 35) = 1 gives PRIMALITY_COMPOSITE_NOT_POWER.
      if (!BN_copy(x1, x) || !BN_sub_word(x1, 1) || !BN_gcd(g, x1, w, ctx)) return 0;
      *out_result = BN_cmp_word(g, 1) > 0 ? PRIMALITY_COMPOSITE : PRIMALITY_COMPOSITE_NOT_POWER;
      return 1;
    }
    if (!BN_GENCB_call(cb, 1, i - 1)) return 0;
  }
  *out_result = PRIMALITY_PROBABLE_PRIME;
  return 1;
}

}  // extern "C"
