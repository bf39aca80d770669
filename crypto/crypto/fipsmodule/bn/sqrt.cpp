// Square roots modulo a prime (Tonelli and Shanks, with the shortcuts for p = 3 mod 4 and
// p = 5 mod 8). Variable time: p is public and the callers pass public values.

#include <klt_lc/bn.h>
#include <klt_lc/err.h>

#include "internal.h"

namespace {

// a^e mod p for a public exponent.
int mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *e, const BIGNUM *p, BN_CTX *ctx) {
  return BN_mod_exp_mont(r, a, e, p, ctx, nullptr);
}

// The Tonelli-Shanks core: writes a root of A (already reduced) into ret. Returns 1 on success, 0
// with an error queued, and 2 when the root is zero and needs no final check.
int tonelli_shanks(BIGNUM *ret, const BIGNUM *A, const BIGNUM *p, int e, BN_CTX *ctx) {
  BIGNUM *b = BN_CTX_get(ctx), *s = BN_CTX_get(ctx), *t = BN_CTX_get(ctx), *x = BN_CTX_get(ctx),
         *y = BN_CTX_get(ctx);
  if (y == nullptr || BN_copy(s, p) == nullptr) return 0;
  s->neg = 0;
  // A quadratic non-residue: the small integers first, then random candidates.
  int found = 0;
  for (int i = 2; i <= 81 && !found; i++) {
    if (i < 22) {
      if (!BN_set_word(y, static_cast<BN_ULONG>(i))) return 0;
    } else {
      if (!BN_rand(y, static_cast<int>(BN_num_bits(p)), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) return 0;
      if (BN_ucmp(y, p) >= 0 && !BN_usub(y, y, s)) return 0;
      if (BN_is_zero(y) && !BN_set_word(y, static_cast<BN_ULONG>(i))) return 0;
    }
    const int r = bn_jacobi(y, s, ctx);
    if (r < -1) return 0;
    if (r == 0) {
      OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
      return 0;
    }
    found = r == -1;
  }
  if (!found) {
    OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
    return 0;
  }
  // s = the odd part of p - 1; y becomes a generator of the 2-Sylow subgroup.
  if (!BN_rshift(s, s, e) || !mod_exp(y, y, s, p, ctx)) return 0;
  if (BN_is_one(y)) {
    OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    return 0;
  }
  if (!BN_rshift1(t, s)) return 0;
  if (BN_is_zero(t)) {
    if (!BN_nnmod(t, A, p, ctx)) return 0;
    if (BN_is_zero(t)) {
      BN_zero(ret);
      return 2;
    }
    if (!BN_one(x)) return 0;
  } else {
    if (!mod_exp(x, A, t, p, ctx)) return 0;
    if (BN_is_zero(x)) {
      BN_zero(ret);
      return 2;
    }
  }
  // b = A * x^2 = A^s, x = A^((s+1)/2): then x^2 = A * b and b has order dividing 2^e.
  if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) || !BN_mod_mul(x, x, A, p, ctx)) return 0;
  for (;;) {
    if (BN_is_one(b)) return BN_copy(ret, x) != nullptr;
    int i = 1;
    if (!BN_mod_sqr(t, b, p, ctx)) return 0;
    while (!BN_is_one(t)) {
      i++;
      if (i >= e) {
        OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
        return 0;
      }
      if (!BN_mod_mul(t, t, t, p, ctx)) return 0;
    }
    if (i >= e) {
      OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
      return 0;
    }
    if (BN_copy(t, y) == nullptr) return 0;
    for (int j = e - i - 1; j > 0; j--) {
      if (!BN_mod_sqr(t, t, p, ctx)) return 0;
    }
    if (!BN_mod_sqr(y, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) || !BN_mod_mul(b, b, y, p, ctx)) return 0;
    e = i;
  }
}

}  // namespace

extern "C" BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx) noexcept {
  BIGNUM *ret = in;
  if (p->width == 0 || (!BN_is_odd(p) || (BN_is_odd(p) && p->width == 1 && p->d[0] == 1))) {
    if (p->width != 0 && p->width == 1 && p->d[0] == 2) {
      if (ret == nullptr) ret = BN_new();
      if (ret == nullptr) return nullptr;
      if (!BN_set_word(ret, BN_is_bit_set(a, 0))) {
        if (ret != in) BN_free(ret);
        return nullptr;
      }
      return ret;
    }
    OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
    return nullptr;
  }
  if (!BN_is_negative(a) && (BN_is_zero(a) || BN_is_one(a))) {
    if (ret == nullptr) ret = BN_new();
    if (ret == nullptr) return nullptr;
    if (BN_copy(ret, a) == nullptr) {
      if (ret != in) BN_free(ret);
      return nullptr;
    }
    return ret;
  }

  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *A = BN_CTX_get(ctx), *b = BN_CTX_get(ctx), *s = BN_CTX_get(ctx), *t = BN_CTX_get(ctx),
         *x = BN_CTX_get(ctx), *y = BN_CTX_get(ctx);
  if (y == nullptr) return nullptr;
  if (ret == nullptr) ret = BN_new();
  if (ret == nullptr) return nullptr;
  auto fail = [&]() -> BIGNUM * {
    if (ret != in) BN_clear_free(ret);
    return nullptr;
  };
  if (!BN_nnmod(A, a, p, ctx)) return fail();

  int e = 1;
  while (!BN_is_bit_set(p, e)) e++;

  int ok;
  if (e == 1) {
    // (p + 1) / 4.
    if (!BN_rshift(s, p, 2)) return fail();
    s->neg = 0;
    if (!BN_add_word(s, 1)) return fail();
    ok = mod_exp(ret, A, s, p, ctx);
  } else if (e == 2) {
    // Atkin: with t = 2A, b = t^((p-5)/8), i = t*b^2: root = A*b*(i - 1).
    ok = bn_mod_add_consttime(t, A, A, p, ctx) && BN_rshift(s, p, 3);
    if (ok) {
      s->neg = 0;
      ok = mod_exp(b, t, s, p, ctx) && BN_mod_sqr(y, b, p, ctx) && BN_mod_mul(t, t, y, p, ctx) &&
           BN_sub_word(t, 1) && BN_mod_mul(x, A, b, p, ctx) && BN_mod_mul(x, x, t, p, ctx) &&
           BN_copy(ret, x) != nullptr;
    }
  } else {
    ok = tonelli_shanks(ret, A, p, e, ctx);
    if (ok == 2) return ret;
  }
  if (!ok) return fail();

  // A wrong root means a was no square (or p no prime).
  if (!BN_mod_sqr(x, ret, p, ctx)) return fail();
  if (BN_cmp(x, A) != 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
    return fail();
  }
  return ret;
}
