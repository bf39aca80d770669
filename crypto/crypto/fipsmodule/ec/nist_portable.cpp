// The base-instruction form of the NIST-curve routines (the _alt names): 128-bit products and one
// carry chain, for processors without BMI2 or ADX.

#include <x86intrin.h>

#include "internal.h"

namespace {
struct Ops {
  static inline uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
    unsigned long long r;
    c = _addcarry_u64(c, a, b, &r);
    *out = r;
    return c;
  }
  static inline void mac(uint64_t &acc, uint64_t &carry, uint64_t x, uint64_t y) {
    const unsigned __int128 t = static_cast<unsigned __int128>(x) * y + acc + carry;
    acc = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
};
}  // namespace

#define EC_FORM_SUFFIX _alt
#include "nist_forms.h"
