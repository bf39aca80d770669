// Modular exponentiation: sliding windows for public exponents, fixed 5-bit windows over a masked
// power table for secret ones.

#include <klt_lc/mem.h>

#include <memory>

#include "internal.h"

namespace {

// Picks the window width from the exponent's bit length b. Longer windows save multiplications but
// need 2^(w-1) table entries, so the largest answer, 6, matches the 32 slots of val in
// BN_mod_exp_mont.
int window_bits_for_exponent_size(size_t b) {
  if (b > 671) return 6;
  if (b > 239) return 5;
  if (b > 79) return 4;
  if (b >= 24) return 3;
  return 1;
}

// Checks shared by both entry points, in their order.
int check_mod_exp_args(const BIGNUM *a, const BIGNUM *m) {
  // Oddness comes first: Montgomery reduction needs an odd modulus, and modulus_is_one later
  // relies on m having a lowest word.
  if (!BN_is_odd(m)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  // The outcome of the range check is public; the comparison itself runs in constant time.
  int cmp = BN_ucmp(a, m);
  bn_declassify(&cmp, sizeof(cmp));
  if (a->neg || cmp >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  return 1;
}

// m = 1 tested without looking at the value beyond its words.
bool modulus_is_one(const BIGNUM *m) {
  // Bit 0 is masked off, so a zero m would pass as well; callers must have established that m is
  // odd.
  BN_ULONG acc = m->d[0] & ~BN_ULONG(1);
  for (int i = 1; i < m->width; i++) acc |= m->d[i];
  return acc == 0;
}

// a^0 is 1, except that everything is 0 modulo 1.
int set_zero_exponent_result(BIGNUM *rr, const BIGNUM *m) {
  if (modulus_is_one(m)) {
    BN_zero(rr);
    return 1;
  }
  return BN_one(rr);
}

}  // namespace

extern "C" {

// Left-to-right sliding window over a table of odd powers. The pattern of squarings and lookups
// follows the bits of p, so p must be public. a must lie in [0, m). A null mont is replaced by a
// context that lives for this call.
int BN_mod_exp_mont(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                    const BN_MONT_CTX *mont) noexcept {
  if (!check_mod_exp_args(a, m)) return 0;
  const unsigned bits = BN_num_bits(p);
  if (bits == 0) return set_zero_exponent_result(rr, m);

  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *r = BN_CTX_get(ctx);
  BIGNUM *val[32];
  val[0] = BN_CTX_get(ctx);
  if (val[0] == nullptr) return 0;
  std::unique_ptr<BN_MONT_CTX, klt_lc::BnFree> new_mont;
  if (mont == nullptr) {
    new_mont.reset(BN_MONT_CTX_new_consttime(m, ctx));
    if (!new_mont) return 0;
    mont = new_mont.get();
  }
  const int window = window_bits_for_exponent_size(bits);
  if (!BN_to_montgomery(val[0], a, mont, ctx)) return 0;
  if (window > 1) {
    BIGNUM *d = BN_CTX_get(ctx);
    if (d == nullptr || !BN_mod_mul_montgomery(d, val[0], val[0], mont, ctx)) return 0;
    // val[i] holds a^(2i+1) in Montgomery form, each entry being the previous one times d = a^2.
    // Even powers are not needed because a window ends on a set bit.
    for (int i = 1; i < 1 << (window - 1); i++) {
      val[i] = BN_CTX_get(ctx);
      if (val[i] == nullptr || !BN_mod_mul_montgomery(val[i], val[i - 1], d, mont, ctx)) return 0;
    }
  }
  if (r == nullptr) return 0;

  // While r_is_one holds, r has no value yet, so squarings are skipped and the first window is
  // copied in.
  bool r_is_one = true;
  int wstart = int(bits) - 1;
  for (;;) {
    if (!BN_is_bit_set(p, wstart)) {
      if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) return 0;
      if (wstart == 0) break;
      wstart--;
      continue;
    }
    // The window starting at wstart ends on its lowest set bit.
    int wvalue = 1, wsize = 0;
    // wsize is the offset of the last set bit seen. With window 3 and bits 101, wvalue becomes 5
    // and wsize 2; with bits 100, they stay 1 and 0, and the two zeros are left to the outer loop.
    for (int i = 1; i < window && i <= wstart; i++) {
      if (BN_is_bit_set(p, wstart - i)) {
        wvalue <<= (i - wsize);
        wvalue |= 1;
        wsize = i;
      }
    }
    LC_ASSERT((wvalue & 1) && wvalue < (1 << window));
    if (r_is_one) {
      if (!BN_copy(r, val[wvalue >> 1])) return 0;
    } else {
      // Squares once for each bit the window covers, then multiplies by a^wvalue, stored at wvalue
      // >> 1: a^5 is val[2].
      for (int i = 0; i < wsize + 1; i++) {
        if (!BN_mod_mul_montgomery(r, r, r, mont, ctx)) return 0;
      }
      if (!BN_mod_mul_montgomery(r, r, val[wvalue >> 1], mont, ctx)) return 0;
    }
    r_is_one = false;
    // The window ended on bit 0, so no exponent bits remain. Stepping on would make wstart
    // negative.
    if (wstart == wsize) break;
    wstart -= wsize + 1;
  }
  LC_ASSERT(!r_is_one);
  return BN_from_montgomery(rr, r, mont, ctx);
}

// Accepts any a, reducing it first where needed. Odd moduli go to BN_mod_exp_mont, and even ones,
// which Montgomery arithmetic cannot handle, to the loop below.
int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx) noexcept {
  if (BN_is_odd(m)) {
    klt_lc::BnCtxFrame frame(ctx);
    const BIGNUM *base = a;
    if (a->neg || BN_ucmp(a, m) >= 0) {
      BIGNUM *t = BN_CTX_get(ctx);
      if (t == nullptr || !BN_nnmod(t, a, m, ctx)) return 0;
      base = t;
    }
    return BN_mod_exp_mont(r, base, p, m, ctx, nullptr);
  }
  // Even moduli: plain square-and-multiply, public values only.
  if (BN_is_zero(m)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *acc = BN_CTX_get(ctx);
  BIGNUM *base = BN_CTX_get(ctx);
  // Starting from 1 mod m also answers a zero exponent, for which the loop does not run.
  if (base == nullptr || !BN_nnmod(base, a, m, ctx) || !BN_one(acc) || !BN_nnmod(acc, acc, m, ctx)) return 0;
  for (int i = int(BN_num_bits(p)) - 1; i >= 0; i--) {
    if (!BN_mod_mul(acc, acc, acc, m, ctx)) return 0;
    if (BN_is_bit_set(p, i) && !BN_mod_mul(acc, acc, base, m, ctx)) return 0;
  }
  // The result is built in acc, because r may be one of the inputs still read by the loop.
  return BN_copy(r, acc) != nullptr;
}

// ---- constant time -------------------------------------------------------------------------------

static void copy_to_prebuf(const BIGNUM *b, int top, BN_ULONG *table, int idx) {
  const int ok = bn_copy_words(table + idx * top, size_t(top), b);
  LC_ASSERT(ok);
}

// Reads all 32 entries and keeps one by mask, so the memory access pattern does not depend on idx.
// The barrier stops the compiler from turning the mask into a branch.
static int copy_from_prebuf(BIGNUM *b, int top, const BN_ULONG *table, int idx) {
  if (!bn_wexpand(b, size_t(top))) return 0;
  OPENSSL_memset(b->d, 0, sizeof(BN_ULONG) * size_t(top));
  for (int i = 0; i < 32; i++) {
    const crypto_word_t mask = constant_time_eq_w(crypto_word_t(i), crypto_word_t(idx));
    for (int j = 0; j < top; j++) b->d[j] |= table[i * top + j] & value_barrier_w(mask);
  }
  b->width = top;
  return 1;
}

// Reads the exponent window of bits [low, low + 5) without branching on the bits' values.
static int exponent_window(const BIGNUM *p, int low) {
  int w = 0;
  for (int i = 4; i >= 0; i--) {
    const int bit = low + i;
    const size_t word = size_t(bit) / BN_BITS2;
    BN_ULONG v = 0;
    // The branch depends on the position alone. A window may cross words: low = 62 takes two bits
    // from one word and three from the next.
    if (word < size_t(p->width)) v = (p->d[word] >> (unsigned(bit) % BN_BITS2)) & 1;
    w = (w << 1) | int(v);
  }
  return w;
}

#define MOD_EXP_CTIME_STORAGE_LEN 5568

// Fixed 5-bit windows over a table of a^0 to a^31: each window costs five squarings and one
// multiplication, even when its bits are zero. Needs an odd positive m and a in [0, m). The width
// of p is public, while its value is not.
int BN_mod_exp_mont_consttime(BIGNUM *rr, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                              const BN_MONT_CTX *mont) noexcept {
  if (!check_mod_exp_args(a, m)) return 0;
  if (p->width == 0) return set_zero_exponent_result(rr, m);
  // The count comes from the width of p rather than its bit length, so leading zero bits are
  // processed like the others.
  const int max_bits = p->width * BN_BITS2;

  std::unique_ptr<BN_MONT_CTX, klt_lc::BnFree> new_mont;
  if (mont == nullptr) {
    new_mont.reset(BN_MONT_CTX_new_consttime(m, ctx));
    if (!new_mont) return 0;
    mont = new_mont.get();
  }
  const int top = mont->N.width;
  LC_ASSERT(top <= BN_MONTGOMERY_MAX_WORDS);

  alignas(64) uint8_t storage[MOD_EXP_CTIME_STORAGE_LEN];
  // 1024-bit halves of RSA-2048 keys take the AVX2 kernel where the MULX word-table path is missing.
  if (a->width == 16 && p->width == 16 && BN_num_bits(m) == 1024 &&
      CRYPTO_is_AVX2_capable(OPENSSL_ia32cap_P) &&
      !(CRYPTO_is_BMI1_capable(OPENSSL_ia32cap_P) && CRYPTO_is_BMI2_capable(OPENSSL_ia32cap_P) &&
        CRYPTO_is_ADX_capable(OPENSSL_ia32cap_P))) {
    // RR may occupy fewer words than the kernel reads, so it is copied into a zero-filled block of
    // 16.
    BN_ULONG rr_words[16] = {};
    OPENSSL_memcpy(rr_words, mont->RR.d, sizeof(BN_ULONG) * size_t(mont->RR.width));
    if (!bn_wexpand(rr, 16)) return 0;
    RSAZ_1024_mod_exp_avx2(rr->d, a->d, p->d, m->d, rr_words, mont->n0[0], storage);
    // The width stays that of the modulus, as on the other route: minimising would branch on the
    // secret result.
    rr->width = 16;
    rr->neg = 0;
    return 1;
  }
  // 32 table entries plus one slot each for the accumulator, the base and a copy of the modulus.
  // At 280 bytes per modulus word, up to 19 words fit in storage: 16 words need 4480 bytes, while
  // 32 need 8960 and go to the heap.
  const size_t powerbuf_len = sizeof(BN_ULONG) * size_t(top) * 35;
  uint8_t *heap = nullptr;
  BN_ULONG *powerbuf;
  if (powerbuf_len <= sizeof(storage)) {
    powerbuf = reinterpret_cast<BN_ULONG *>(storage);
  } else {
    heap = static_cast<uint8_t *>(OPENSSL_malloc(powerbuf_len + 64));
    if (heap == nullptr) return 0;
    // Rounds up to a 64-byte boundary within the 64 spare bytes. An address ending in 16 modulo 64
    // moves by 48, and an aligned one stays put.
    powerbuf = reinterpret_cast<BN_ULONG *>(heap + ((64 - (uintptr_t(heap) & 63)) & 63));
  }
  OPENSSL_memset(powerbuf, 0, powerbuf_len);

  // The accumulator and the Montgomery base live in the table block.
  BIGNUM tmp, am;
  // tmp and am point into powerbuf, with room for exactly top words each, so they must not outlive
  // it or be released on their own.
  tmp.d = powerbuf + top * 32;
  tmp.width = 0;
  tmp.dmax = top;
  tmp.neg = 0;
  tmp.flags = BN_FLAG_BORROWED_WORDS;
  am.d = powerbuf + top * 33;
  am.width = 0;
  am.dmax = top;
  am.neg = 0;
  am.flags = BN_FLAG_BORROWED_WORDS;

  int ret = 0;
  // Both values are padded to top words, since the word routines below take raw pointers and read
  // that many.
  if (!bn_one_to_montgomery(&tmp, mont, ctx) || !bn_resize_words(&tmp, size_t(top)) ||
      !BN_to_montgomery(&am, a, mont, ctx) || !bn_resize_words(&am, size_t(top))) {
    goto err;
  }

  if (top >= 2) {
    BN_ULONG *np = powerbuf + top * 34;
    const BN_ULONG *n0 = mont->n0;
    OPENSSL_memcpy(np, mont->N.d, sizeof(BN_ULONG) * size_t(top));
    const size_t t = size_t(top);
    bn_scatter5(tmp.d, t, powerbuf, 0);
    // Table entry k holds a^k in Montgomery form. Entry 0 is the Montgomery form of 1, so a zero
    // window still performs a real multiplication.
    bn_scatter5(am.d, t, powerbuf, 1);
    bn_mul_mont(tmp.d, am.d, am.d, np, n0, t);
    bn_scatter5(tmp.d, t, powerbuf, 2);
    // Repeated squaring fills entries 4, 8 and 16.
    for (int i = 4; i < 32; i *= 2) {
      bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, t);
      bn_scatter5(tmp.d, t, powerbuf, size_t(i));
    }
    // Each odd power is a times the even entry before it, which an earlier pass has filled.
    // Doubling then fills the rest: i = 3 writes 3, 6, 12 and 24.
    for (int i = 3; i < 32; i += 2) {
      bn_mul_mont_gather5(tmp.d, am.d, powerbuf, np, n0, top, i - 1);
      bn_scatter5(tmp.d, t, powerbuf, size_t(i));
      for (int j = 2 * i; j < 32; j *= 2) {
        bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, t);
        bn_scatter5(tmp.d, t, powerbuf, size_t(j));
      }
    }
    int bits = max_bits - 1;
    {
      // The first window takes (bits mod 5) + 1 bits so that the rest is whole 5-bit windows.
      const int first = bits % 5 + 1;
      int wvalue = 0;
      // For a 1024-bit width, bits starts at 1023, so the first window takes 4 bits and leaves
      // 1020, or 204 whole windows.
      for (int i = 0; i < first; i++) wvalue = (wvalue << 1) | BN_is_bit_set(p, bits - i);
      bits -= first;
      bn_gather5(tmp.d, t, powerbuf, size_t(wvalue));
    }
    LC_ASSERT(bits == -1 || bits % 5 == 4);
    // Both branches compute tmp^32 * a^wvalue for each window. For widths that are a multiple of
    // eight words, bn_power5 does the squarings and the masked multiplication in one call.
    if (top % 8 != 0) {
      while (bits >= 0) {
        for (int i = 0; i < 5; i++) bn_mul_mont(tmp.d, tmp.d, tmp.d, np, n0, t);
        const int wvalue = exponent_window(p, bits - 4);
        bits -= 5;
        bn_mul_mont_gather5(tmp.d, tmp.d, powerbuf, np, n0, top, wvalue);
      }
    } else {
      const uint8_t *p_bytes = reinterpret_cast<const uint8_t *>(p->d);
      LC_ASSERT(bits < max_bits && max_bits >= 64);
      while (bits >= 0) {
        const int low = bits - 4;
        int wvalue;
        // Reading two bytes here would run past the end of p. The window lies wholly in the last
        // byte, because low + 4 is still below max_bits.
        if (low >= max_bits - 8) {
          wvalue = (p_bytes[p->width * 8 - 1] >> (low % 8)) & 31;
        } else {
          // Five bits starting at low % 8 end at bit 12 at the latest, so two bytes hold them. For
          // low = 1015, bytes 126 and 127 are joined and shifted by 7.
          const uint16_t two = uint16_t(p_bytes[low / 8] | (p_bytes[low / 8 + 1] << 8));
          wvalue = (two >> (low % 8)) & 31;
        }
        bits -= 5;
        bn_power5(tmp.d, tmp.d, powerbuf, np, n0, top, wvalue);
      }
    }
  } else {
    copy_to_prebuf(&tmp, top, powerbuf, 0);
    copy_to_prebuf(&am, top, powerbuf, 1);
    if (!BN_mod_mul_montgomery(&tmp, &am, &am, mont, ctx)) goto err;
    copy_to_prebuf(&tmp, top, powerbuf, 2);
    // A one-word modulus builds its table in sequence, one multiplication by a for each entry.
    for (int i = 3; i < 32; i++) {
      if (!BN_mod_mul_montgomery(&tmp, &am, &tmp, mont, ctx)) goto err;
      copy_to_prebuf(&tmp, top, powerbuf, i);
    }
    int bits = max_bits - 1;
    int wvalue = 0;
    const int first = bits % 5 + 1;
    for (int i = 0; i < first; i++) wvalue = (wvalue << 1) | BN_is_bit_set(p, bits - i);
    bits -= first;
    if (!copy_from_prebuf(&tmp, top, powerbuf, wvalue)) goto err;
    while (bits >= 0) {
      wvalue = 0;
      for (int i = 0; i < 5; i++, bits--) {
        if (!BN_mod_mul_montgomery(&tmp, &tmp, &tmp, mont, ctx)) goto err;
        wvalue = (wvalue << 1) | BN_is_bit_set(p, bits);
      }
      // am is reused for the looked-up entry. The base is no longer needed once the table is
      // complete.
      if (!copy_from_prebuf(&am, top, powerbuf, wvalue) ||
          !BN_mod_mul_montgomery(&tmp, &tmp, &am, mont, ctx)) {
        goto err;
      }
    }
  }
  // The word routines write through tmp.d and leave the width alone, so the full width is set
  // before the conversion out of Montgomery form.
  tmp.width = top;
  if (!BN_from_montgomery(rr, &tmp, mont, ctx)) goto err;
  ret = 1;

err:
  // heap is set only when the table outgrew storage. It is heap that must be freed, since powerbuf
  // may point up to 63 bytes further on.
  if (heap != nullptr) {
    OPENSSL_free(heap);
  } else {
    OPENSSL_cleanse(powerbuf, powerbuf_len);
  }
  return ret;
}

// All required capability bits must be present, and both operations must share one size: 16, 24 or
// 32 words, with each modulus using its full 1024, 1536 or 2048 bits.
int bn_mod_exp_x2_kernel_eligible(const uint32_t cap[4], const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
                                  const BIGNUM *a2, const BIGNUM *p2, const BIGNUM *m2) noexcept {
  if ((cap[2] & BN_MOD_EXP_X2_IFMA_CAPS) != BN_MOD_EXP_X2_IFMA_CAPS) return 0;
  const int w = a1->width;
  if ((w != 16 && w != 24 && w != 32) || p1->width != w || a2->width != w || p2->width != w) return 0;
  return BN_num_bits(m1) == unsigned(64 * w) && BN_num_bits(m2) == unsigned(64 * w);
}

// Computes two independent exponentiations. When the pair is eligible, both Montgomery contexts
// must be supplied; otherwise a null one is created on demand.
int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
                                 const BN_MONT_CTX *in_mont1, BIGNUM *rr2, const BIGNUM *a2, const BIGNUM *p2,
                                 const BIGNUM *m2, const BN_MONT_CTX *in_mont2, BN_CTX *ctx) noexcept {
  if (!bn_mod_exp_x2_kernel_eligible(OPENSSL_ia32cap_P, a1, p1, m1, a2, p2, m2)) {
    // Both always run, so that neither failure hides the other.
    int ret = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1);
    ret &= BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2);
    return ret;
  }
  const size_t w = size_t(a1->width);
  if (!bn_wexpand(rr1, w) || !bn_wexpand(rr2, w)) return 0;
  if (in_mont1 == nullptr || in_mont2 == nullptr) return 0;
  if (!BN_is_odd(m1) || !BN_is_odd(m2)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m1->neg || m2->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  // Which check failed is public; the comparisons themselves run in constant time.
  int cmp[2] = {BN_ucmp(a1, m1), BN_ucmp(a2, m2)};
  bn_declassify(cmp, sizeof(cmp));
  if (a1->neg || a2->neg || cmp[0] >= 0 || cmp[1] >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // The interleaved radix-2^52 kernel is not built; the word-table route computes the same values.
  if (!BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1) ||
      !BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2) || !bn_resize_words(rr1, w) ||
      !bn_resize_words(rr2, w)) {
    return 0;
  }
  rr1->neg = 0;
  rr2->neg = 0;
  return 1;
}

// Computes a1^p1 * a2^p2 mod m with public exponents. rr is written before a2, p2 and m are last
// read, so it must not be any of them.
int BN_mod_exp2_mont(BIGNUM *rr, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2, const BIGNUM *p2,
                     const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont) noexcept {
  std::unique_ptr<BN_MONT_CTX, klt_lc::BnFree> new_mont;
  if (mont == nullptr) {
    new_mont.reset(BN_MONT_CTX_new_for_modulus(m, ctx));
    if (!new_mont) return 0;
    mont = new_mont.get();
  }
  BIGNUM tmp;
  BN_init(&tmp);
  // Only rr is put in Montgomery form: (rr * R) * tmp / R is the plain product, so no conversion
  // back is needed.
  const int ok = BN_mod_exp_mont(rr, a1, p1, m, ctx, mont) && BN_mod_exp_mont(&tmp, a2, p2, m, ctx, mont) &&
                 BN_to_montgomery(rr, rr, mont, ctx) && BN_mod_mul_montgomery(rr, rr, &tmp, mont, ctx);
  BN_free(&tmp);
  return ok;
}

// Sliding window on raw words. a and r are in Montgomery form with num words, and p is public. a
// is copied into the table before r is written.
void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p, size_t num_p,
                           const BN_MONT_CTX *mont) noexcept {
  // Keeps 64 * num_p, and so the bit count below, within size_t.
  LC_ASSERT(num_p < (size_t(1) << 58));
  LC_ASSERT(num == size_t(mont->N.width) && num <= SMALL_EXP_MAX_WORDS);
  LC_ASSERT(BN_is_odd(&mont->N));
  while (num_p != 0 && p[num_p - 1] == 0) num_p--;
  if (num_p == 0) {
    // R mod N, by reducing a zero-padded copy of RR.
    BN_ULONG tmp[2 * SMALL_EXP_MAX_WORDS] = {0};
    OPENSSL_memcpy(tmp, mont->RR.d, num * sizeof(BN_ULONG));
    // One Montgomery reduction of R^2 gives R mod N, the Montgomery form of 1, which is the answer
    // for a zero exponent.
    const int ok = bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont);
    LC_ASSERT(ok);
    OPENSSL_cleanse(tmp, sizeof(tmp));
    return;
  }
  unsigned top_bits = 0;
  for (BN_ULONG w = p[num_p - 1]; w != 0; w >>= 1) top_bits++;
  const size_t bits = BN_BITS2 * (num_p - 1) + top_bits;
  int window = window_bits_for_exponent_size(bits);
  // val has 16 slots, and a window of 5 uses exactly 2^4 of them.
  if (window > 5) window = 5;
  BN_ULONG val[16][SMALL_EXP_MAX_WORDS];
  OPENSSL_memcpy(val[0], a, num * sizeof(BN_ULONG));
  if (window > 1) {
    BN_ULONG d[SMALL_EXP_MAX_WORDS];
    bn_mod_mul_montgomery_small(d, val[0], val[0], num, mont);
    for (int i = 1; i < 1 << (window - 1); i++) bn_mod_mul_montgomery_small(val[i], val[i - 1], d, num, mont);
  }
  bool r_is_one = true;
  size_t wstart = bits - 1;
  for (;;) {
    if (!bn_is_bit_set_words(p, num_p, wstart)) {
      if (!r_is_one) bn_mod_mul_montgomery_small(r, r, r, num, mont);
      if (wstart == 0) break;
      wstart--;
      continue;
    }
    unsigned wvalue = 1, wsize = 0;
    for (size_t i = 1; i < size_t(window) && i <= wstart; i++) {
      if (bn_is_bit_set_words(p, num_p, wstart - i)) {
        wvalue <<= (i - wsize);
        wvalue |= 1;
        wsize = unsigned(i);
      }
    }
    LC_ASSERT((wvalue & 1) && wvalue < (1u << window));
    if (r_is_one) {
      OPENSSL_memcpy(r, val[wvalue >> 1], num * sizeof(BN_ULONG));
    } else {
      for (unsigned i = 0; i < wsize + 1; i++) bn_mod_mul_montgomery_small(r, r, r, num, mont);
      bn_mod_mul_montgomery_small(r, r, val[wvalue >> 1], num, mont);
    }
    r_is_one = false;
    // wsize cannot exceed wstart, so equality means that bit 0 has been consumed; the unsigned
    // subtraction after it would wrap.
    if (wstart == wsize) break;
    wstart -= wsize + 1;
  }
  LC_ASSERT(!r_is_one);
  OPENSSL_cleanse(val, sizeof(val));
}

}  // extern "C"
