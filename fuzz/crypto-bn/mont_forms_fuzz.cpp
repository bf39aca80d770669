// Differential fuzzing of the Montgomery kernels: the assembly product and square against their
// C++ twins and the portable code, on any odd modulus with its top bit set and operands below it,
// at every width the assembly takes (multiples of four words). The assembly half runs only where
// the processor has BMI2 and ADX.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fipsmodule/bn/internal.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kMax = 64;
  if (size < 1) return 0;
  const size_t num = 4 * (1 + data[0] % (kMax / 4));
  if (size < 1 + 3 * 8 * num) return 0;
  uint64_t n[kMax], a[kMax], b[kMax], r1[kMax], r2[kMax], r3[kMax];
  memcpy(n, data + 1, 8 * num);
  memcpy(a, data + 1 + 8 * num, 8 * num);
  memcpy(b, data + 1 + 16 * num, 8 * num);
  n[0] |= 1;
  n[num - 1] |= uint64_t{1} << 63;
  // Operands below n: their top words below n's.
  a[num - 1] %= n[num - 1];
  b[num - 1] %= n[num - 1];
  uint64_t inv = n[0];  // n^-1 mod 2^64 by Newton's iteration
  for (int i = 0; i < 6; i++) inv *= 2 - n[0] * inv;
  const uint64_t n0 = 0 - inv;

  bn_mont_mul_portable(r1, a, b, n, n0, num);
  bn_mont_sqr_portable(r3, a, n, n0, num);
  if (bn_mulx_adx_capable()) {
    bn_mont_mul_mulx(r2, a, b, n, n0, num);
    check(memcmp(r1, r2, 8 * num) == 0);
    bn_mont_mul_adx(r2, a, b, n, n0, num);
    check(memcmp(r1, r2, 8 * num) == 0);
    bn_mont_sqr_mulx(r2, a, n, n0, num);
    check(memcmp(r3, r2, 8 * num) == 0);
    bn_mont_sqr_adx(r2, a, n, n0, num);
    check(memcmp(r3, r2, 8 * num) == 0);
  }
  return 0;
}
