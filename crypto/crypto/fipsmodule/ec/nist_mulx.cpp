// The MULX/ADX form of the NIST-curve routines. Only called when the capability vector has both
// BMI2 and ADX. The target switch comes after every shared header so that no inline function outside
// the kernel template is compiled for these instructions.

#include <x86intrin.h>

#include "internal.h"

#pragma GCC push_options
#pragma GCC target("bmi2,adx")

namespace {
struct Ops {
  static inline uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
    unsigned long long r;
    c = _addcarryx_u64(c, a, b, &r);
    *out = r;
    return c;
  }
  // acc = low word of acc + x*y + carry, carry = its high word.
  static inline void mac(uint64_t &acc, uint64_t &carry, uint64_t x, uint64_t y) {
    unsigned long long hi, r1, r2;
    const uint64_t lo = _mulx_u64(x, y, &hi);
    const uint8_t c1 = _addcarryx_u64(0, lo, acc, &r1);
    const uint8_t c2 = _addcarryx_u64(0, r1, carry, &r2);
    acc = r2;
    carry = hi + c1 + c2;
  }
};
}  // namespace

#define EC_FORM_SUFFIX
#include "nist_forms.h"

#pragma GCC pop_options
