// The MULX/ADX form of the NIST-curve routines. Only called when the capability vector has both
// BMI2 and ADX. The target switch comes after every shared header so that no inline function outside
// the kernel template is compiled for these instructions.

#include <x86intrin.h>

#include "internal.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi2,adx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi2,adx")
#endif

namespace {
struct Ops {
  static constexpr bool kMontMul6Adx = true;
  static inline uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
    unsigned long long r;
    c = _addcarryx_u64(c, a, b, &r);
    *out = r;
    return c;
  }
  // acc = low word of acc + x*y + carry, carry = its high word. Under this unit's target the
  // compiler forms the product with MULX and keeps the flags free for the additions.
  static inline void mac(uint64_t &acc, uint64_t &carry, uint64_t x, uint64_t y) {
    const unsigned __int128 t = static_cast<unsigned __int128>(x) * y + acc + carry;
    acc = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
};
}  // namespace

#define EC_FORM_SUFFIX
#include "nist_forms.h"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
