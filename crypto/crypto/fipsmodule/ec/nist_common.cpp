// The NIST-curve routines that exist in one form: addition, subtraction, negation, the zero test,
// the byte conversions and the inversions.

#include <x86intrin.h>

#include "../../internal.h"
#include "internal.h"

namespace {
// Binds the shared field templates to a plain carry chain and 128-bit products, and exposes the
// results as C functions. Ops has no kMontMul6Adx member, so these instantiations never take the
// assembly products. The field inversions first bring their input below the modulus, then
// ec_use_mulx picks which form runs the exponentiation.
struct Ops {
  static inline uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
    unsigned long long r;
    c = _addcarry_u64(c, a, b, &r);
    *out = r;
    return c;
  }
  static inline void mac(uint64_t &acc, uint64_t &carry, uint64_t x, uint64_t y) {
    // The sum cannot overflow: (2^64-1)^2 + 2(2^64-1) is exactly 2^128-1.
    const unsigned __int128 t = static_cast<unsigned __int128>(x) * y + acc + carry;
    acc = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
};
}  // namespace

#include "nist_kernels.h"

namespace {
using F384 = nist::Field<Ops, nist::P384>;
using F521 = nist::Field<Ops, nist::P521>;
}  // namespace

extern "C" {

int ec_use_mulx(void) {
  return CRYPTO_is_BMI2_capable(OPENSSL_ia32cap_P) && CRYPTO_is_ADX_capable(OPENSSL_ia32cap_P);
}

// Both inputs must be below p, since at most one p is subtracted.
void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) { F384::add(z, x, y); }
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) { F384::sub(z, x, y); }
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]) { F384::neg(z, x); }
// The mask is all ones or zero, so the result is 1 or 0.
uint64_t bignum_nonzero_6(const uint64_t x[6]) { return nist::mask_nonzero(nist::or_n<6>(x)) & 1; }
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]) {
  for (int i = 0; i < 6; i++) {
    const uint64_t w = x[i];
    z[i] = w;
  }
}
void bignum_fromlebytes_6(uint64_t z[6], const uint8_t x[48]) {
  uint64_t w[6];
  // Going through w allows z to be x and x to be unaligned; x86 words are already little-endian.
  memcpy(w, x, sizeof(w));
  memcpy(z, w, sizeof(w));
}
void bignum_tolebytes_6(uint8_t z[48], const uint64_t x[6]) {
  uint64_t w[6];
  memcpy(w, x, sizeof(w));
  memcpy(z, w, sizeof(w));
}

void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t x[66]) {
  uint64_t w[9] = {};
  memcpy(w, x, 64);
  // All 16 bits are kept, so the value can reach 2^528 - 1 and is not reduced here.
  w[8] = static_cast<uint64_t>(x[64]) | (static_cast<uint64_t>(x[65]) << 8);
  memcpy(z, w, sizeof(w));
}
void bignum_tolebytes_p521(uint8_t z[66], const uint64_t x[9]) {
  uint64_t w[9];
  memcpy(w, x, sizeof(w));
  memcpy(z, w, 64);
  // Only the low 16 bits of the top word are written; higher bits are dropped.
  z[64] = static_cast<uint8_t>(w[8]);
  z[65] = static_cast<uint8_t>(w[8] >> 8);
}
void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { F521::add(z, x, y); }
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { F521::sub(z, x, y); }
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]) { F521::neg(z, x); }

// A fixed addition chain over the shared P-256 field kernels.
void bignum_montinv_p256(uint64_t z[4], const uint64_t x[4]) { p256_montinv(z, x); }
void bignum_montinv_p384(uint64_t z[6], const uint64_t x[6]) {
  uint64_t r[6];
  // Any six-word x is below 2p, so one subtraction suffices; x = p becomes 0 and inverts to 0.
  F384::reduce_once(r, x, 0);
  if (ec_use_mulx()) {
    p384_field_inv_mont(z, r);
  } else {
    p384_field_inv_mont_alt(z, r);
  }
}
void bignum_inv_p521(uint64_t z[9], const uint64_t x[9]) {
  // Fold 2^521 = 1 (x < 2^576), then reduce once.
  uint64_t lo[9], hi[9] = {}, s[9];
  memcpy(lo, x, sizeof(lo));
  lo[8] &= 0x1ff;
  hi[0] = x[8] >> 9;
  nist::add_n<Ops, 9>(s, lo, hi);
  // hi is below 2^55, so s stays below 2p and the addition has no carry out. For x = 2^521, x[8]
  // is 0x200, lo is 0, hi is 1 and s is 1.
  F521::reduce_once(s, s, 0);
  if (ec_use_mulx()) {
    p521_field_inv(z, s);
  } else {
    p521_field_inv_alt(z, s);
  }
}

}  // extern "C"

namespace klt_lc::ec {

// x^(n-2) in the Montgomery domain of the order: constant time in x, the exponent is public.
void p384_order_inv0_mont(uint64_t z[6], const uint64_t x[6]) {
  // x is not reduced first, unlike in bignum_montinv_p384, so it must already be below the order.
  if (ec_use_mulx()) {
    p384_order_inv_mont(z, x);
  } else {
    p384_order_inv_mont_alt(z, x);
  }
}

}  // namespace klt_lc::ec
