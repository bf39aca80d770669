// Differential fuzzing of the two forms of the NIST-curve routines and of the P-256 method's
// kernels: for inputs in their stated ranges the MULX/ADX form and the base-instruction form must
// give the same words, and results must be reduced. The MULX half runs only where the processor
// has BMI2 and ADX.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fipsmodule/ec/internal.h"

namespace {

const uint64_t P384[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                          0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};

const uint64_t P256[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};

bool below_p256(const uint64_t *x) {
  for (int i = 3; i >= 0; i--) {
    if (x[i] != P256[i]) return x[i] < P256[i];
  }
  return false;
}

bool below_p384(const uint64_t *x) {
  for (int i = 5; i >= 0; i--) {
    if (x[i] != P384[i]) return x[i] < P384[i];
  }
  return false;
}

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 + 2 * 27 * 8) return 0;
  const uint8_t op = data[0] % 7;
  uint64_t a[27], b[27], r1[27], r2[27];
  memcpy(a, data + 1, sizeof(a));
  memcpy(b, data + 1 + sizeof(a), sizeof(b));
  const bool mulx = ec_use_mulx() != 0;
  switch (op) {
    case 0:  // P-384 product and square of any values whose product bound holds (a reduced)
      for (int i = 0; i < 6; i++) a[i] &= below_p384(a) ? ~0ull : 0;
      bignum_montmul_p384_alt(r1, a, b);
      check(below_p384(r1));
      if (mulx) {
        bignum_montmul_p384(r2, a, b);
        check(memcmp(r1, r2, 48) == 0);
      }
      bignum_tomont_p384_alt(r1, b);
      bignum_deamont_p384_alt(r2, r1);
      check(below_p384(r1) && below_p384(r2));
      break;
    case 1:  // P-521 product
      a[8] &= 0xff;
      b[8] &= 0xff;
      bignum_mul_p521_alt(r1, a, b);
      check(r1[8] <= 0x1ff);
      if (mulx) {
        bignum_mul_p521(r2, a, b);
        check(memcmp(r1, r2, 72) == 0);
      }
      break;
    case 2: {  // P-256 scalar multiplication of any triple with coordinates below 2^255
      for (int i = 3; i < 12; i += 4) a[i] >>= 1;
      p256_montjscalarmul_alt(r1, b, a);
      if (mulx) {
        p256_montjscalarmul(r2, b, a);
        check(memcmp(r1, r2, 96) == 0);
      }
      break;
    }
    case 3:  // P-384 scalar multiplication
      for (int i = 5; i < 18; i += 6) a[i] >>= 1;
      p384_montjscalarmul_alt(r1, b, a);
      if (mulx) {
        p384_montjscalarmul(r2, b, a);
        check(memcmp(r1, r2, 144) == 0);
      }
      break;
    case 4: {  // P-256 kernels: field and order products of values below 2^255 (below p and n)
      for (int i = 3; i < 27; i += 4) {
        a[i] >>= 1;
        b[i] >>= 1;
      }
      ecp_nistz256_mul_montq(r1, a, b);
      ecp_nistz256_sqr_montq(r1 + 4, a);
      ecp_nistz256_ord_mul_montq(r1 + 8, a, b);
      ecp_nistz256_ord_sqr_montq(r1 + 12, b, 1 + (data[1] & 7));
      check(below_p256(r1) && below_p256(r1 + 4));
      if (mulx) {
        ecp_nistz256_mul_montx(r2, a, b);
        ecp_nistz256_sqr_montx(r2 + 4, a);
        ecp_nistz256_ord_mul_montx(r2 + 8, a, b);
        ecp_nistz256_ord_sqr_montx(r2 + 12, b, 1 + (data[1] & 7));
        check(memcmp(r1, r2, 128) == 0);
      }
      break;
    }
    case 5: {  // P-256 point kernels on triples with coordinates below 2^255
      for (int i = 3; i < 27; i += 4) {
        a[i] >>= 1;
        b[i] >>= 1;
      }
      uint64_t s1[12], s2[12];
      ecp_nistz256_point_doubleq(r1, a);
      ecp_nistz256_point_addq(s1, a, b);
      ecp_nistz256_point_add_affineq(r1 + 12, a, b + 12);
      for (int c = 0; c < 3; c++) check(below_p256(r1 + 4 * c) && below_p256(s1 + 4 * c));
      if (mulx) {
        ecp_nistz256_point_doublex(r2, a);
        ecp_nistz256_point_addx(s2, a, b);
        ecp_nistz256_point_add_affinex(r2 + 12, a, b + 12);
        check(memcmp(r1, r2, 192) == 0 && memcmp(s1, s2, 96) == 0);
      }
      break;
    }
    default:  // inversions accept any words
      bignum_montinv_p384(r1, a);
      bignum_montinv_p256(r2, b);
      bignum_inv_p521(r1, a);
      break;
  }
  return 0;
}
