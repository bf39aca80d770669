// The MULX/ADX instantiation of the Montgomery kernels. Only called when the capability vector has
// both BMI2 and ADX. The target switch comes after every shared header so that no inline function
// outside the kernel template is compiled for these instructions.

#include <x86intrin.h>

#include "internal.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi2,adx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi2,adx")
#endif

#include "mont_kernels.h"

namespace {

// Runs Montgomery multiplication and squaring on MULX and ADX instructions. MulxOps supplies the
// word operations that the shared column template is instantiated with, and the _mulx entry points
// run that template. The _adx entry points accept widths that are a multiple of four, let a row
// routine build the double-width sum in t and finish with reduce_once; other widths fall back to
// the _mulx functions. The entry points trap on a width outside 1 to BN_MONTGOMERY_MAX_WORDS
// before using their stack buffer, and the words used are wiped before return.
struct MulxOps {
  static inline uint64_t mul(uint64_t a, uint64_t b, uint64_t *hi) {
    unsigned long long h;
    const uint64_t lo = _mulx_u64(a, b, &h);
    *hi = h;
    return lo;
  }
  static inline uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
    unsigned long long r;
    c = _addcarryx_u64(c, a, b, &r);
    *out = r;
    return c;
  }
  static inline void add3(uint64_t &c0, uint64_t &c1, uint64_t &c2, uint64_t lo, uint64_t hi) {
    unsigned long long r0, r1, r2;
    uint8_t c = _addcarryx_u64(0, c0, lo, &r0);
    c = _addcarryx_u64(c, c1, hi, &r1);
    // The carry out of c2 is dropped. c2 just counts overflows of the two lower words, and a
    // column adds far fewer than 2^64 products.
    _addcarryx_u64(c, c2, 0, &r2);
    c0 = r0;
    c1 = r1;
    c2 = r2;
  }
  static inline void muladd3(uint64_t &c0, uint64_t &c1, uint64_t &c2, uint64_t x, uint64_t y) {
    unsigned long long hi;
    const uint64_t lo = _mulx_u64(x, y, &hi);
    add3(c0, c1, c2, lo, hi);
  }
};

}  // namespace

extern "C" {

void bn_mont_mul_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, BN_ULONG n0,
                      size_t num) noexcept {
  uint64_t t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  if (num < 1 || num > BN_MONTGOMERY_MAX_WORDS) __builtin_trap();
  mont_kernels::mont_mul<MulxOps>(rp, ap, bp, np, n0, num, t);
  // The stores go through a volatile pointer so that the compiler can't remove them as dead writes
  // to a buffer about to go out of scope.
  volatile uint64_t *vt = t;
  for (size_t i = 0; i < 2 * num + 1; i++) vt[i] = 0;
}

void bn_mont_sqr_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                      size_t num) noexcept {
  uint64_t t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  if (num < 1 || num > BN_MONTGOMERY_MAX_WORDS) __builtin_trap();
  mont_kernels::mont_sqr<MulxOps>(rp, ap, np, n0, num, t);
  volatile uint64_t *vt = t;
  for (size_t i = 0; i < 2 * num + 1; i++) vt[i] = 0;
}

void bn_mont_mul_adx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, BN_ULONG n0,
                     size_t num) noexcept {
  uint64_t t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  if (num < 1 || num > BN_MONTGOMERY_MAX_WORDS) __builtin_trap();
  // The assembly takes four words a step; other widths use its twin.
  if (num % 4 != 0) return bn_mont_mul_mulx(rp, ap, bp, np, n0, num);
  bn_mont_rows_adx(t, ap, bp, np, n0, num);
  // The high half of t, with t[2 * num] as its carry word, is the unreduced result. rp is first
  // written here, after the inputs have been read, so it may be the same array as ap or bp.
  mont_kernels::reduce_once<MulxOps>(rp, t + num, t[2 * num], np, num);
  OPENSSL_cleanse(t, (2 * num + 2) * sizeof(t[0]));
}

void bn_mont_sqr_adx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0, size_t num) noexcept {
  uint64_t t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  if (num < 1 || num > BN_MONTGOMERY_MAX_WORDS) __builtin_trap();
  if (num % 4 != 0) return bn_mont_sqr_mulx(rp, ap, np, n0, num);
  bn_mont_sqr_rows_adx(t, ap, np, n0, num);
  mont_kernels::reduce_once<MulxOps>(rp, t + num, t[2 * num], np, num);
  OPENSSL_cleanse(t, (2 * num + 2) * sizeof(t[0]));
}

}  // extern "C"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
