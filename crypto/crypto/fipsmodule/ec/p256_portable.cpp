// The base-instruction form of the P-256 kernels (suffix q): 128-bit products and one carry chain.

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

#define P256_FORM_SUFFIX q
#include "p256_forms.h"
