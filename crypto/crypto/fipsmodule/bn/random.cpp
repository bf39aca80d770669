// Random numbers of a given length and in ranges.

#include <klt_lc/rand.h>

#include "../rand/internal.h"
#include "internal.h"

extern "C" {

// Draws random big numbers, either up to a given bit length or below a bound. The range functions
// trim the bound to its significant words, mask a draw to the bound's bit length and test it
// without branches. They differ in what follows a miss: bn_rand_range_words, on which
// BN_rand_range and BN_rand_range_ex rest, draws again up to a limit, while bn_rand_secret_range
// draws once, bends the value into range and reports whether it had to.
static const uint8_t kDefaultAdditionalData[32] = {0};

int BN_rand(BIGNUM *rnd, int bits, int top, int bottom) noexcept {
  if (rnd == nullptr) return 0;
  if (top != BN_RAND_TOP_ANY && top != BN_RAND_TOP_ONE && top != BN_RAND_TOP_TWO) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (bottom != BN_RAND_BOTTOM_ANY && bottom != BN_RAND_BOTTOM_ODD) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  // A negative size has no meaning: refused before anything is allocated.
  if (bits < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_BITS_TOO_SMALL);
    return 0;
  }
  // Zero bits give the value 0, even when a set top bit or an odd number was asked for.
  if (bits == 0) {
    BN_zero(rnd);
    return 1;
  }
  if (bits > INT32_MAX - (BN_BITS2 - 1)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  const int words = (bits + BN_BITS2 - 1) / BN_BITS2;
  const int bit = (bits - 1) % BN_BITS2;
  const BN_ULONG kOne = 1;
  const BN_ULONG kThree = 3;
  // A shift by the full word width is undefined, so 64 bits take the ready mask; 65 bits give
  // words = 2, bit = 0 and mask = 1.
  BN_ULONG mask = bit < BN_BITS2 - 1 ? (kOne << (bit + 1)) - 1 : BN_MASK2;
  if (!bn_wexpand(rnd, size_t(words))) return 0;
  RAND_bytes(reinterpret_cast<uint8_t *>(rnd->d), size_t(words) * sizeof(BN_ULONG));
  rnd->d[words - 1] &= mask;
  if (top != BN_RAND_TOP_ANY) {
    if (top == BN_RAND_TOP_TWO && bits > 1) {
      // The two top bits straddle a word boundary: for 65 bits they are bit 0 of the last word and
      // bit 63 of the one below.
      if (bit == 0) {
        rnd->d[words - 1] |= 1;
        rnd->d[words - 2] |= kOne << (BN_BITS2 - 1);
      } else {
        rnd->d[words - 1] |= kThree << (bit - 1);
      }
    } else {
      rnd->d[words - 1] |= kOne << bit;
    }
  }
  if (bottom == BN_RAND_BOTTOM_ODD) rnd->d[0] |= 1;
  rnd->neg = 0;
  rnd->width = words;
  return 1;
}

// Words of max without its zero top words, and the mask of its top word's bit length.
static int bn_range_to_mask(size_t *out_words, BN_ULONG *out_mask, size_t min_inclusive,
                            const BN_ULONG *max_exclusive, size_t len) {
  size_t words = len;
  while (words > 0 && max_exclusive[words - 1] == 0) words--;
  // A bound of two or more words exceeds every one-word minimum, so only a one-word bound is
  // compared with it.
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  // Copies the top set bit into every lower position: 0x50 becomes 0x7f. At least half of the
  // masked values then lie below the bound.
  BN_ULONG mask = max_exclusive[words - 1];
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  mask |= mask >> 32;
  *out_words = words;
  *out_mask = mask;
  return 1;
}

// All ones when min <= a < max over len words, computed without branches.
static crypto_word_t in_range_mask(const BN_ULONG *a, BN_ULONG min, const BN_ULONG *max, size_t len) {
  crypto_word_t ge_min = 0;
  {
    BN_ULONG acc = 0;
    for (size_t i = 1; i < len; i++) acc |= a[i];
    ge_min = ~constant_time_is_zero_w(acc) | ~constant_time_lt_w(a[0], min);
  }
  const int cmp = bn_cmp_words_consttime(a, len, max, len);
  const crypto_word_t lt_max = constant_time_eq_w(crypto_word_t(cmp), crypto_word_t(-1));
  return ge_min & lt_max;
}

int bn_rand_range_words(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive, size_t len,
                        const uint8_t additional_data[32]) noexcept {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive, len)) return 0;
  OPENSSL_memset(out + words, 0, (len - words) * sizeof(BN_ULONG));
  LC_ASSERT(additional_data != nullptr);
  unsigned count = 100;
  for (;;) {
    // The count drops before the draw, so 99 draws are the limit.
    if (!--count) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    // The additional input goes into every draw as prediction-resistance input.
    rand_bytes_private(reinterpret_cast<uint8_t *>(out), words * sizeof(BN_ULONG), additional_data, 1);
    out[words - 1] &= mask;
    crypto_word_t ok = in_range_mask(out, min_inclusive, max_exclusive, words);
    // Only the verdict is declassified for the branch; the drawn value stays secret.
    bn_declassify(&ok, sizeof(ok));
    if (ok) return 1;
  }
}

int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive, const BIGNUM *max_exclusive) noexcept {
  if (!bn_wexpand(r, size_t(max_exclusive->width)) ||
      !bn_rand_range_words(r->d, min_inclusive, max_exclusive->d, size_t(max_exclusive->width),
                           kDefaultAdditionalData)) {
    return 0;
  }
  r->neg = 0;
  // Keeps the bound's full width, so that the width tells nothing about the size of the value.
  r->width = max_exclusive->width;
  return 1;
}

int BN_rand_range(BIGNUM *r, const BIGNUM *range) noexcept { return BN_rand_range_ex(r, 0, range); }

int bn_rand_secret_range(BIGNUM *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM *max_exclusive) noexcept {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive->d, size_t(max_exclusive->width)) ||
      !bn_wexpand(r, words)) {
    return 0;
  }
  // The forcing step below needs min to fit under mask >> 1: min = 5 with max = 7 gives mask 7 and
  // is refused, since 5 > 3.
  if (words == 1 && min_inclusive > mask >> 1) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  RAND_bytes(reinterpret_cast<uint8_t *>(r->d), words * sizeof(BN_ULONG));
  r->d[words - 1] &= mask;
  const crypto_word_t in_range = in_range_mask(r->d, min_inclusive, max_exclusive->d, words);
  *out_is_uniform = int(in_range & 1);
  // Out of range: force the value into [min, max) without branching.
  r->d[0] |= constant_time_select_w(in_range, 0, min_inclusive);
  // The OR lifts the value to at least min, and dropping the top mask bit brings it below max.
  // With min = 3 and max = 0x50, a draw of 0x78 becomes 0x7b, then 0x3b.
  r->d[words - 1] &= constant_time_select_w(in_range, BN_MASK2, mask >> 1);
  crypto_word_t check = in_range_mask(r->d, min_inclusive, max_exclusive->d, words);
  bn_declassify(&check, sizeof(check));
  LC_ASSERT(check);
  r->neg = 0;
  r->width = int(words);
  return 1;
}

}  // extern "C"
