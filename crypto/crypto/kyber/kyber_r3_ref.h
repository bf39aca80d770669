// The round-3 Kyber KEM, written once for the three parameter sets: arithmetic (signed 16-bit
// coefficients, never brought into 0..q-1 here), compression and encodings, IND-CPA encryption and
// the KEM with implicit rejection. Each set's unit (kyber512r3_ref.cpp, ...) instantiates it with
// its k and its own twiddle table and exports the pqcrystals_kyber<n>_ref_ names declared below.
// Its hashing is the round-3 code's own Keccak (pqcrystals_kyber_ref_common/fips202.h).
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/mem.h>
#include <stddef.h>
#include <stdint.h>

#include "pqcrystals_kyber_ref_common/fips202.h"

namespace klt_lc::kyber_r3 {

// Implements the KEM as templates on K over polynomials of 256 signed coefficients, with the
// twiddle table passed down as a parameter. keypair_derand, enc_derand and dec do the hashing and
// call the IND-CPA layer, which samples noise and matrix, multiplies in the NTT domain and packs
// the results. Two things must be tracked through that path: the magnitude of the coefficients,
// since additions do not reduce, and the factor 2^-16 that a product leaves until invntt or
// poly_tomont cancels it. Decapsulation runs the encryption again and compares. The macros at the
// end declare and define the exported names.
constexpr int KYBER_N = 256;
// q - 1 = 3328 = 256 * 13, so there are 256th roots of unity modulo q (17 is one) but no 512th
// roots. That is why the transform stops at pairs modulo X^2 - zeta instead of single values.
constexpr int KYBER_Q = 3329;

// Holds either ordinary coefficients or, after ntt, 128 pairs. The type records neither the domain
// nor a pending factor of 2^-16, so the caller has to know both.
struct poly {
  int16_t coeffs[KYBER_N];
};
template <int K>
struct polyvec {
  // Used as a vector of K polynomials and, in arrays of K, as the rows of the matrix.
  poly vec[K];
};

// ---- arithmetic ---------------------------------------------------------------------------------

// Entry i of each copy's twiddle table: 2^16 17^BitRev7(i) mod q, centred.
constexpr int16_t zeta(int i) {
  // Reverses the seven bits of i, so i = 1 gives the exponent 64 and i = 64 gives 1.
  int rev = 0;
  for (int b = 0; b < 7; b++) rev |= ((i >> b) & 1) << (6 - b);
  int v = 1;
  for (int e = 0; e < rev; e++) v = v * 17 % KYBER_Q;
  // v is below 3329 here, so the product is at most 3328 * 65536 = 218103808 and fits an int. For
  // i = 0 it leaves 65536 mod 3329 = 2285, which the next line centres to -1044.
  v = v * 65536 % KYBER_Q;
  return static_cast<int16_t>(v > KYBER_Q / 2 ? v - KYBER_Q : v);
}
// Pins sample entries at compile time. Entry 0 is not used by the transforms, which run over
// 1..127; entry 64 is the first one the pair products use.
static_assert(zeta(0) == -1044 && zeta(1) == -758 && zeta(7) == 202 && zeta(64) == -1103 &&
              zeta(127) == 1628);

// a 2^-16 mod q in -3328..3328, for |a| < q 2^15.
inline int16_t montgomery_reduce(int32_t a) {
  // -3327 is the inverse of q modulo 2^16, because 3327 * 3329 = 169 * 2^16 - 1. The unsigned
  // product wraps without undefined behaviour, and the cast keeps the low 16 bits as a signed
  // value.
  const int16_t t = static_cast<int16_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(-3327));
  // t * q agrees with a in the low 16 bits, so the shift is exact. For a = 3329, t is 1 and the
  // result 0; for a = 65536, t is 0 and the result 1.
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * KYBER_Q) >> 16);
}

// The centred representative, -1664..1664, for every 16-bit a.
inline int16_t barrett_reduce(int16_t a) {
  // 20159 is 2^26 / q rounded, and adding 2^25 rounds the quotient to the nearest integer. For a =
  // 3000, t is 1 and the result is -329; for a = -2000, t is -1 and the result is 1329.
  const int32_t t = (20159 * static_cast<int32_t>(a) + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * KYBER_Q);
}

// Gives a * b * 2^-16. Twiddles are stored times 2^16, so a product with one of them carries no
// leftover factor. If one operand is at most 3328 in magnitude, the other may be any 16-bit value
// without leaving the range montgomery_reduce accepts.
inline int16_t fqmul(int16_t a, int16_t b) { return montgomery_reduce(static_cast<int32_t>(a) * b); }

// Forward transform in place, no reduction (inputs of magnitude up to 3328 stay below 8 q).
inline void ntt(int16_t r[KYBER_N], const int16_t zetas[128]) {
  // Starts at 1: the seven layers use 1 + 2 + 4 + ... + 64 = 127 twiddles, one per block, which
  // are the entries 1..127 in order.
  unsigned k = 1;
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < KYBER_N; start += 2 * len) {
      const int16_t zeta = zetas[k++];
      for (unsigned j = start; j < start + len; j++) {
        // t stays below q in magnitude, so a layer adds at most 3328 to a coefficient. From 3328,
        // seven layers reach at most 8 * 3328 = 26624, which still fits 16 bits.
        const int16_t t = fqmul(zeta, r[j + len]);
        // The upper half is written first because it needs the old r[j], which the next line
        // overwrites.
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
}

// Inverse transform in place, times 2^16: the table walked backwards with upper-minus-lower
// differences, sums Barrett-reduced, and 1441 = 2^32 / 128 at the end.
inline void invntt(int16_t r[KYBER_N], const int16_t zetas[128]) {
  // Undoes the layers of ntt in the opposite order, so the twiddles are taken from entry 127 down
  // to entry 1.
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < KYBER_N; start += 2 * len) {
      const int16_t zeta = zetas[k--];
      for (unsigned j = start; j < start + len; j++) {
        // Saves the lower value, since the difference below still needs it after the sum has
        // replaced it.
        const int16_t t = r[j];
        // Without this reduction the sums would double from layer to layer and overflow 16 bits.
        // The differences need none, as fqmul already returns less than q in magnitude.
        r[j] = barrett_reduce(static_cast<int16_t>(t + r[j + len]));
        r[j + len] = fqmul(zeta, static_cast<int16_t>(r[j + len] - t));
      }
    }
  }
  // The seven layers leave a factor of 128. Multiplying by 1441 and 2^-16 divides it out and
  // leaves 2^16, which cancels the 2^-16 of a preceding basemul. It also brings the results below
  // q in magnitude.
  for (unsigned j = 0; j < KYBER_N; j++) r[j] = fqmul(r[j], 1441);
}

// One pair modulo X^2 - zeta.
inline void basemul(int16_t r[2], const int16_t a[2], const int16_t b[2], int16_t zeta) {
  // The product is (a0 b0 + a1 b1 zeta) + (a0 b1 + a1 b0) X. The extra fqmul by zeta cancels the
  // table's 2^16, so both terms of r[0] carry the same 2^-16. r[0] is written before a[0] is read
  // again, hence the ban on shared storage.
  r[0] = fqmul(fqmul(a[1], b[1]), zeta);
  r[0] = static_cast<int16_t>(r[0] + fqmul(a[0], b[0]));
  r[1] = fqmul(a[0], b[1]);
  r[1] = static_cast<int16_t>(r[1] + fqmul(a[1], b[0]));
}

// NTT-domain product times 2^-16; r must not share storage with a or b.
inline void poly_basemul_montgomery(poly *r, const poly *a, const poly *b, const int16_t zetas[128]) {
  // Four coefficients per step make two pairs, whose moduli are X^2 - zeta and X^2 + zeta. One
  // table entry therefore serves both, and 64 steps use up entries 64..127.
  for (unsigned i = 0; i < KYBER_N / 4; i++) {
    basemul(&r->coeffs[4 * i], &a->coeffs[4 * i], &b->coeffs[4 * i], zetas[64 + i]);
    basemul(&r->coeffs[4 * i + 2], &a->coeffs[4 * i + 2], &b->coeffs[4 * i + 2],
            static_cast<int16_t>(-zetas[64 + i]));
  }
}

// Centres the coefficients in -1664..1664. Packing and compression depend on this, because
// to_unsigned adds q at most once.
inline void poly_reduce(poly *r) {
  for (int16_t &c : r->coeffs) c = barrett_reduce(c);
}
// 1353 is 2^32 mod q, so the reduction leaves a factor of 2^16. Key generation uses it to cancel
// the 2^-16 of a product that stays in the NTT domain and so does not pass through invntt.
inline void poly_tomont(poly *r) {
  for (int16_t &c : r->coeffs) c = montgomery_reduce(static_cast<int32_t>(c) * 1353);
}
// Does not reduce, so the caller must keep the sum within 16 bits. In encryption v is at most 3328
// + 2 + 1665 = 4995 in magnitude before poly_reduce. r may be the same object as a or b.
inline void poly_add(poly *r, const poly *a, const poly *b) {
  for (int i = 0; i < KYBER_N; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] + b->coeffs[i]);
}
// Also unreduced, and r may be one of the operands, as in decryption.
inline void poly_sub(poly *r, const poly *a, const poly *b) {
  for (int i = 0; i < KYBER_N; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] - b->coeffs[i]);
}

// The reduction after ntt brings values of up to eight times q back to -1664..1664, as the
// products and polyvec_tobytes expect.
template <int K>
void polyvec_ntt(polyvec<K> *r, const int16_t zetas[128]) {
  for (int i = 0; i < K; i++) {
    ntt(r->vec[i].coeffs, zetas);
    poly_reduce(&r->vec[i]);
  }
}

// Inner product times 2^-16, reduced; r must not share storage with a or b.
template <int K>
void polyvec_basemul_acc_montgomery(poly *r, const polyvec<K> *a, const polyvec<K> *b,
                                    const int16_t zetas[128]) {
  poly t;
  // The first product goes straight into r, which therefore needs no clearing beforehand.
  poly_basemul_montgomery(r, &a->vec[0], &b->vec[0], zetas);
  for (int i = 1; i < K; i++) {
    poly_basemul_montgomery(&t, &a->vec[i], &b->vec[i], zetas);
    // A product coefficient is the sum of two fqmul results, at most 6656 in magnitude. Four of
    // them reach 26624, so for K up to 4 a single reduction after the loop is enough.
    poly_add(r, r, &t);
  }
  poly_reduce(r);
}

// Has to follow polyvec_add before the vector is packed or compressed.
template <int K>
void polyvec_reduce(polyvec<K> *r) {
  for (int i = 0; i < K; i++) poly_reduce(&r->vec[i]);
}
// Adds in place when r is also a, which is how key generation and encryption add their noise.
template <int K>
void polyvec_add(polyvec<K> *r, const polyvec<K> *a, const polyvec<K> *b) {
  for (int i = 0; i < K; i++) poly_add(&r->vec[i], &a->vec[i], &b->vec[i]);
}

// ---- compression and encodings ------------------------------------------------------------------

// a + q for negative a, from the sign alone.
inline uint16_t to_unsigned(int16_t a) { return static_cast<uint16_t>(a + ((a >> 15) & KYBER_Q)); }

// round(2^d u / q) mod 2^d by multiply and shift (d = 4, 5: the 32-bit wrap does the mod).
inline uint32_t compress4(int16_t a) {
  // 80635 is about 2^28 / q, and 1665 supplies the rounding. For a = 1665 the quotient is 8. For a
  // = -1, taken as 3328, the product passes 2^32 and wraps, which gives 0 instead of 16.
  return ((static_cast<uint32_t>(to_unsigned(a)) << 4) + 1665) * 80635 >> 28;
}
inline uint32_t compress5(int16_t a) {
  // 40318 is about 2^27 / q, so the top five bits of the 32-bit product are the answer: a = 1000
  // gives 33664 * 40318 >> 27 = 10, the rounding of 9.61.
  return ((static_cast<uint32_t>(to_unsigned(a)) << 5) + 1664) * 40318 >> 27;
}
inline uint32_t compress10(int16_t a) {
  // Ten bits need a 64-bit product, so nothing wraps and the mask does the mod: a = -1 gives 1024,
  // masked to 0.
  return static_cast<uint32_t>((((static_cast<uint64_t>(to_unsigned(a)) << 10) + 1665) * 1290167) >> 32) &
         0x3FF;
}
inline uint32_t compress11(int16_t a) {
  // The same with 645084, about 2^31 / q; the mask folds 2048 to 0.
  return static_cast<uint32_t>((((static_cast<uint64_t>(to_unsigned(a)) << 11) + 1664) * 645084) >> 31) &
         0x7FF;
}
inline int16_t decompress(uint32_t t, int d) {
  // Computes q t / 2^d, rounded. For t = 8 and d = 4 this is 26640 >> 4 = 1665. The result lies in
  // 0..q-1, not centred.
  return static_cast<int16_t>((t * KYBER_Q + (1u << (d - 1))) >> d);
}

// dv = 4 (k 2, 3) or 5 (k 4).
template <int K>
void poly_compress(uint8_t *r, const poly *a) {
  // Eight 5-bit values fill five bytes, 160 bytes in all for K = 4; otherwise two 4-bit values
  // share a byte, 128 in all.
  if constexpr (K == 4) {
    for (int i = 0; i < KYBER_N / 8; i++) {
      uint32_t t[8];
      for (int j = 0; j < 8; j++) t[j] = compress5(a->coeffs[8 * i + j]);
      r[0] = static_cast<uint8_t>(t[0] | (t[1] << 5));
      // The fields run from the low bits up. t[1] gives its upper two bits here, t[2] fits whole
      // and t[3] gives its lowest bit; the cast drops the rest, which the next byte picks up.
      r[1] = static_cast<uint8_t>((t[1] >> 3) | (t[2] << 2) | (t[3] << 7));
      r[2] = static_cast<uint8_t>((t[3] >> 1) | (t[4] << 4));
      r[3] = static_cast<uint8_t>((t[4] >> 4) | (t[5] << 1) | (t[6] << 6));
      r[4] = static_cast<uint8_t>((t[6] >> 2) | (t[7] << 3));
      r += 5;
    }
  } else {
    // The coefficient with the even index goes into the low nibble.
    for (int i = 0; i < KYBER_N / 2; i++)
      r[i] = static_cast<uint8_t>(compress4(a->coeffs[2 * i]) | (compress4(a->coeffs[2 * i + 1]) << 4));
  }
}

template <int K>
void poly_decompress(poly *r, const uint8_t *a) {
  if constexpr (K == 4) {
    for (int i = 0; i < KYBER_N / 8; i++) {
      const uint8_t *b = a + 5 * i;
      // Reverses the packing of poly_compress. A value that crosses a byte boundary is joined from
      // both bytes, and the mask removes its neighbours' bits: t[1] takes three bits from b[0] and
      // two from b[1].
      const uint32_t t[8] = {
          b[0] & 31u,
          static_cast<uint32_t>((b[0] >> 5) | (b[1] << 3)) & 31u,
          (b[1] >> 2) & 31u,
          static_cast<uint32_t>((b[1] >> 7) | (b[2] << 1)) & 31u,
          static_cast<uint32_t>((b[2] >> 4) | (b[3] << 4)) & 31u,
          (b[3] >> 1) & 31u,
          static_cast<uint32_t>((b[3] >> 6) | (b[4] << 2)) & 31u,
          static_cast<uint32_t>(b[4] >> 3) & 31u,
      };
      for (int j = 0; j < 8; j++) r->coeffs[8 * i + j] = decompress(t[j], 5);
    }
  } else {
    for (int i = 0; i < KYBER_N / 2; i++) {
      r->coeffs[2 * i] = decompress(a[i] & 15u, 4);
      r->coeffs[2 * i + 1] = decompress(static_cast<uint32_t>(a[i] >> 4), 4);
    }
  }
}

// du = 10 (k 2, 3) or 11 (k 4).
template <int K>
void polyvec_compress(uint8_t *r, const polyvec<K> *a) {
  for (int p = 0; p < K; p++) {
    // r is not reset between polynomials, so they follow one another without gaps, 352 bytes apart
    // for K = 4 and 320 otherwise.
    const int16_t *c = a->vec[p].coeffs;
    if constexpr (K == 4) {
      for (int i = 0; i < KYBER_N / 8; i++) {
        uint32_t t[8];
        // Eight 11-bit values make 88 bits, exactly eleven bytes, so a group starts on a byte
        // boundary.
        for (int j = 0; j < 8; j++) t[j] = compress11(c[8 * i + j]);
        r[0] = static_cast<uint8_t>(t[0]);
        r[1] = static_cast<uint8_t>((t[0] >> 8) | (t[1] << 3));
        // t[2] spreads over three bytes: its low two bits go here, the next eight into r[3] and
        // the last one into r[4]. t[5] is split the same way, as 1, 8 and 2 bits.
        r[2] = static_cast<uint8_t>((t[1] >> 5) | (t[2] << 6));
        r[3] = static_cast<uint8_t>(t[2] >> 2);
        r[4] = static_cast<uint8_t>((t[2] >> 10) | (t[3] << 1));
        r[5] = static_cast<uint8_t>((t[3] >> 7) | (t[4] << 4));
        r[6] = static_cast<uint8_t>((t[4] >> 4) | (t[5] << 7));
        r[7] = static_cast<uint8_t>(t[5] >> 1);
        r[8] = static_cast<uint8_t>((t[5] >> 9) | (t[6] << 2));
        r[9] = static_cast<uint8_t>((t[6] >> 6) | (t[7] << 5));
        r[10] = static_cast<uint8_t>(t[7] >> 3);
        r += 11;
      }
    } else {
      // Four 10-bit values make 40 bits, exactly five bytes.
      for (int i = 0; i < KYBER_N / 4; i++) {
        uint32_t t[4];
        for (int j = 0; j < 4; j++) t[j] = compress10(c[4 * i + j]);
        r[0] = static_cast<uint8_t>(t[0]);
        r[1] = static_cast<uint8_t>((t[0] >> 8) | (t[1] << 2));
        r[2] = static_cast<uint8_t>((t[1] >> 6) | (t[2] << 4));
        r[3] = static_cast<uint8_t>((t[2] >> 4) | (t[3] << 6));
        r[4] = static_cast<uint8_t>(t[3] >> 2);
        r += 5;
      }
    }
  }
}

template <int K>
void polyvec_decompress(polyvec<K> *r, const uint8_t *a) {
  // a moves on through the whole vector in step with polyvec_compress, so both must keep the same
  // group sizes and bit order.
  for (int p = 0; p < K; p++) {
    int16_t *c = r->vec[p].coeffs;
    if constexpr (K == 4) {
      for (int i = 0; i < KYBER_N / 8; i++) {
        const uint8_t *b = a;
        // The casts widen before the shifts that build the upper bits; the mask then cuts off what
        // belongs to the next value.
        const uint32_t t[8] = {
            (b[0] | static_cast<uint32_t>(b[1]) << 8) & 0x7FF,
            (b[1] >> 3 | static_cast<uint32_t>(b[2]) << 5) & 0x7FF,
            (b[2] >> 6 | static_cast<uint32_t>(b[3]) << 2 | static_cast<uint32_t>(b[4]) << 10) & 0x7FF,
            (b[4] >> 1 | static_cast<uint32_t>(b[5]) << 7) & 0x7FF,
            (b[5] >> 4 | static_cast<uint32_t>(b[6]) << 4) & 0x7FF,
            (b[6] >> 7 | static_cast<uint32_t>(b[7]) << 1 | static_cast<uint32_t>(b[8]) << 9) & 0x7FF,
            (b[8] >> 2 | static_cast<uint32_t>(b[9]) << 6) & 0x7FF,
            (b[9] >> 5 | static_cast<uint32_t>(b[10]) << 3) & 0x7FF,
        };
        for (int j = 0; j < 8; j++) c[8 * i + j] = decompress(t[j], 11);
        a += 11;
      }
    } else {
      for (int i = 0; i < KYBER_N / 4; i++) {
        const uint8_t *b = a;
        const uint32_t t[4] = {
            (b[0] | static_cast<uint32_t>(b[1]) << 8) & 0x3FF,
            (b[1] >> 2 | static_cast<uint32_t>(b[2]) << 6) & 0x3FF,
            (b[2] >> 4 | static_cast<uint32_t>(b[3]) << 4) & 0x3FF,
            (b[3] >> 6 | static_cast<uint32_t>(b[4]) << 2) & 0x3FF,
        };
        // The results are ordinary coefficients in 0..q-1, so decryption has to transform them
        // before it multiplies.
        for (int j = 0; j < 4; j++) c[4 * i + j] = decompress(t[j], 10);
        a += 5;
      }
    }
  }
}

template <int K>
void polyvec_tobytes(uint8_t *r, const polyvec<K> *a) {
  for (int p = 0; p < K; p++)
    for (int i = 0; i < KYBER_N / 2; i++) {
      // Needs coefficients in -q..q-1, where one conditional addition of q gives 0..q-1. The
      // callers pass vectors that have just been reduced.
      const uint16_t t0 = to_unsigned(a->vec[p].coeffs[2 * i]), t1 = to_unsigned(a->vec[p].coeffs[2 * i + 1]);
      uint8_t *o = r + 384 * p + 3 * i;
      // Two 12-bit values go into three bytes, low bits first: 0xABC and 0x123 become BC 3A 12.
      o[0] = static_cast<uint8_t>(t0);
      o[1] = static_cast<uint8_t>((t0 >> 8) | (t1 << 4));
      o[2] = static_cast<uint8_t>(t1 >> 4);
    }
}

// 0..4095, values from q up kept as they are.
template <int K>
void polyvec_frombytes(polyvec<K> *r, const uint8_t *a) {
  for (int p = 0; p < K; p++)
    for (int i = 0; i < KYBER_N / 2; i++) {
      // 256 coefficients of 12 bits take 384 bytes per polynomial. Values of q or more are
      // harmless to the products: 4095 * 1664 is far below the limit of montgomery_reduce.
      const uint8_t *b = a + 384 * p + 3 * i;
      r->vec[p].coeffs[2 * i] = static_cast<int16_t>((b[0] | (b[1] << 8)) & 0xFFF);
      r->vec[p].coeffs[2 * i + 1] = static_cast<int16_t>(((b[1] >> 4) | (b[2] << 4)) & 0xFFF);
    }
}

// ---- messages and noise -------------------------------------------------------------------------

// Bit 8i + j of msg becomes 1665 or 0, by a mask from the bit.
inline void poly_frommsg(poly *r, const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++)
    for (int j = 0; j < 8; j++) {
      // Negating the bit gives all ones or zero, so the message bits, which are secret, steer no
      // branch.
      const int16_t mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      // (q + 1) / 2 = 1665 puts a 1 as far from 0 as possible modulo q, which leaves the largest
      // margin for noise in both directions.
      r->coeffs[8 * i + j] = static_cast<int16_t>(mask & ((KYBER_Q + 1) / 2));
    }
}

// round(2c / q) mod 2 by multiply and shift: (2c + 1665) (2^28 / q) >> 28.
inline void poly_tomsg(uint8_t msg[32], const poly *a) {
  for (int i = 0; i < 32; i++) {
    msg[i] = 0;
    for (int j = 0; j < 8; j++) {
      // Negative coefficients wrap to large unsigned values, and the mask below copes with that as
      // long as the input is centred.
      uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(a->coeffs[8 * i + j]));
      // 161270 is about 2^29 / q, and 134257275 is 1665 * 80635. Coefficients from -832 to 832
      // give 0. 833 gives quotient 1, and -833 wraps to quotient 15, whose low bit is 1 as well.
      t = ((t * 161270u + 134257275u) >> 28) & 1;
      msg[i] = static_cast<uint8_t>(msg[i] | (t << j));
    }
  }
}

// A coefficient is the sum of two bits minus the sum of two others, so four bits of input give a
// value in -2..2.
inline void cbd2(poly *r, const uint8_t buf[128]) {
  for (int i = 0; i < KYBER_N / 8; i++) {
    const uint32_t t = buf[4 * i] | static_cast<uint32_t>(buf[4 * i + 1]) << 8 |
                       static_cast<uint32_t>(buf[4 * i + 2]) << 16 |
                       static_cast<uint32_t>(buf[4 * i + 3]) << 24;
    // Adds neighbouring bits in sixteen 2-bit fields at once; a field holds at most 2 and cannot
    // carry. The low nibble 0111 gives the sums 2 and 1, hence the coefficient 1.
    const uint32_t d = (t & 0x55555555) + ((t >> 1) & 0x55555555);
    for (int j = 0; j < 8; j++)
      r->coeffs[8 * i + j] = static_cast<int16_t>(static_cast<int>((d >> (4 * j)) & 3) -
                                                  static_cast<int>((d >> (4 * j + 2)) & 3));
  }
}

// The same with three bits on either side, so six bits give a value in -3..3 and three bytes give
// four coefficients.
inline void cbd3(poly *r, const uint8_t buf[192]) {
  for (int i = 0; i < KYBER_N / 4; i++) {
    const uint32_t t =
        buf[3 * i] | static_cast<uint32_t>(buf[3 * i + 1]) << 8 | static_cast<uint32_t>(buf[3 * i + 2]) << 16;
    // The mask selects every third bit, so the three additions count the ones in eight 3-bit
    // fields. A count is at most 3 and stays inside its field.
    const uint32_t d = (t & 0x00249249) + ((t >> 1) & 0x00249249) + ((t >> 2) & 0x00249249);
    for (int j = 0; j < 4; j++)
      r->coeffs[4 * i + j] = static_cast<int16_t>(static_cast<int>((d >> (6 * j)) & 7) -
                                                  static_cast<int>((d >> (6 * j + 3)) & 7));
  }
}

// Noise polynomial with eta from PRF(key, nonce) = SHAKE-256(key || nonce), 64 eta bytes.
inline void getnoise(poly *r, const uint8_t key[32], uint8_t nonce, int eta) {
  // buf holds the larger case, eta = 3 with 64 * 3 = 192 bytes; eta = 2 fills only the first 128.
  uint8_t in[33], buf[192];
  for (int i = 0; i < 32; i++) in[i] = key[i];
  in[32] = nonce;
  pqcrystals_kyber_fips202_ref_shake256(buf, 64 * static_cast<size_t>(eta), in, sizeof(in));
  // An eta other than 3 is sampled as 2, so the callers must pass one of these two.
  if (eta == 3) {
    cbd3(r, buf);
  } else {
    cbd2(r, buf);
  }
}

// Rejection sampling of 12-bit candidates below q into r[ctr..len); returns the new count.
inline unsigned rej_uniform(int16_t *r, unsigned ctr, unsigned len, const uint8_t *buf, unsigned buflen) {
  unsigned pos = 0;
  while (ctr < len && pos + 3 <= buflen) {
    // Three bytes give two candidates. The bytes 00 0D with a zero low nibble after them make
    // 0xD00 = 3328, which is kept; 01 0D make 0xD01 = 3329, which is dropped.
    const uint16_t d1 = static_cast<uint16_t>((buf[pos] | (buf[pos + 1] << 8)) & 0xFFF);
    const uint16_t d2 = static_cast<uint16_t>(((buf[pos + 1] >> 4) | (buf[pos + 2] << 4)) & 0xFFF);
    pos += 3;
    if (d1 < KYBER_Q) r[ctr++] = static_cast<int16_t>(d1);
    // ctr is tested again because the first candidate may have filled the last slot.
    if (ctr < len && d2 < KYBER_Q) r[ctr++] = static_cast<int16_t>(d2);
  }
  // A count below len means the buffer ran out, leaving at most two bytes unread.
  return ctr;
}

// Entry (i, j) from SHAKE-128(seed || j || i), or of the transpose: three blocks, then one block at
// a time behind the unconsumed tail.
template <int K>
void gen_matrix(polyvec<K> *a, const uint8_t seed[32], int transposed) {
  // 168 bytes is the SHAKE-128 rate. Three blocks hold 336 candidates, of which about 273 are
  // expected to be below q, so 256 are usually reached without another squeeze.
  constexpr unsigned BLOCK = 168, BLOCKS = 3;
  uint8_t buf[BLOCKS * BLOCK + 2];
  uint8_t extseed[34];
  for (int i = 0; i < 32; i++) extseed[i] = seed[i];
  for (int i = 0; i < K; i++)
    for (int j = 0; j < K; j++) {
      // Swapping the two index bytes yields the transpose directly. Key generation and encryption
      // must call with opposite flags, or decryption will not recover the message.
      extseed[32] = static_cast<uint8_t>(transposed ? i : j);
      extseed[33] = static_cast<uint8_t>(transposed ? j : i);
      // A fresh state per entry; it has to live through the loop below so that further squeezes
      // continue the same stream.
      r3_keccak_state state;
      pqcrystals_kyber_fips202_ref_shake128_absorb_once(&state, extseed, sizeof(extseed));
      pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(buf, BLOCKS, &state);
      unsigned buflen = BLOCKS * BLOCK;
      // The samples are used as NTT-domain values as they stand, so the matrix is not passed
      // through ntt.
      unsigned ctr = rej_uniform(a[i].vec[j].coeffs, 0, KYBER_N, buf, buflen);
      while (ctr < KYBER_N) {
        // Carries over the bytes too few for a pair of candidates. With 504 and 168 both divisible
        // by 3, off is 0 at these block sizes.
        const unsigned off = buflen % 3;
        for (unsigned k = 0; k < off; k++) buf[k] = buf[buflen - off + k];
        pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(buf + off, 1, &state);
        buflen = off + BLOCK;
        ctr = rej_uniform(a[i].vec[j].coeffs, ctr, KYBER_N, buf, buflen);
      }
    }
}

// ---- IND-CPA encryption and the KEM -------------------------------------------------------------

template <int K>
struct Params {
  // The smallest set uses wider noise for the secret and for the key generation error.
  static constexpr int ETA1 = K == 2 ? 3 : 2;
  static constexpr int ETA2 = 2;
  static constexpr size_t POLYVEC_BYTES = 384 * K;
  // K = 4 keeps 11 bits per coefficient, 352 bytes per polynomial; the others keep 10 bits, 320
  // bytes.
  static constexpr size_t POLYVEC_COMPRESSED = K == 4 ? 352 * K : 320 * K;
  static constexpr size_t POLY_COMPRESSED = K == 4 ? 160 : 128;
  static constexpr size_t PK = POLYVEC_BYTES + 32;
  // Two vectors plus 96 bytes: the public seed, the public key hash and z, 32 bytes apiece. For K
  // = 3 this is 2 * 1152 + 96 = 2400.
  static constexpr size_t SK = 2 * POLYVEC_BYTES + 96;
  // Gives 768, 1088 and 1568 bytes for K = 2, 3 and 4. dec relies on these being multiples of 16.
  static constexpr size_t CT = POLYVEC_COMPRESSED + POLY_COMPRESSED;
};

template <int K>
void indcpa_keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t coins[32], const int16_t zetas[128]) {
  uint8_t buf[64];
  pqcrystals_kyber_fips202_ref_sha3_512(buf, coins, 32);
  // The first half of the hash is published with the key and the second half seeds the noise, so
  // they must not be swapped.
  const uint8_t *publicseed = buf, *noiseseed = buf + 32;
  polyvec<K> a[K], e, pkpv, skpv;
  gen_matrix<K>(a, publicseed, 0);
  // The nonce separates the noise polynomials drawn from one seed: the secret gets 0..K-1 and the
  // error K..2K-1. Changing the order changes the keys that a given seed produces.
  uint8_t nonce = 0;
  for (int i = 0; i < K; i++) getnoise(&skpv.vec[i], noiseseed, nonce++, Params<K>::ETA1);
  for (int i = 0; i < K; i++) getnoise(&e.vec[i], noiseseed, nonce++, Params<K>::ETA1);
  polyvec_ntt(&skpv, zetas);
  polyvec_ntt(&e, zetas);
  for (int i = 0; i < K; i++) {
    // Computes t = A s + e without leaving the NTT domain, row by row.
    polyvec_basemul_acc_montgomery(&pkpv.vec[i], &a[i], &skpv, zetas);
    // Must come before the error is added, since the error carries no factor of 2^-16.
    poly_tomont(&pkpv.vec[i]);
  }
  polyvec_add(&pkpv, &pkpv, &e);
  polyvec_reduce(&pkpv);
  polyvec_tobytes(sk, &skpv);
  polyvec_tobytes(pk, &pkpv);
  // The public key is the packed vector followed by the matrix seed, from which encryption
  // rebuilds A.
  for (int i = 0; i < 32; i++) pk[Params<K>::POLYVEC_BYTES + i] = publicseed[i];
  // Nothing requires it, but the secrets do not outlive the call.
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&skpv, sizeof(skpv));
  OPENSSL_cleanse(&e, sizeof(e));
}

template <int K>
void indcpa_enc(uint8_t *c, const uint8_t m[32], const uint8_t *pk, const uint8_t coins[32],
                const int16_t zetas[128]) {
  polyvec<K> pkpv, at[K], sp, ep, b;
  poly v, k, epp;
  uint8_t seed[32];
  // The public key was packed in the NTT domain, so the vector is ready to be multiplied.
  polyvec_frombytes(&pkpv, pk);
  for (int i = 0; i < 32; i++) seed[i] = pk[Params<K>::POLYVEC_BYTES + i];
  poly_frommsg(&k, m);
  gen_matrix<K>(at, seed, 1);
  uint8_t nonce = 0;
  for (int i = 0; i < K; i++) getnoise(&sp.vec[i], coins, nonce++, Params<K>::ETA1);
  for (int i = 0; i < K; i++) getnoise(&ep.vec[i], coins, nonce++, Params<K>::ETA2);
  // Here nonce is 2K, the next one after both vectors.
  getnoise(&epp, coins, nonce, Params<K>::ETA2);
  polyvec_ntt(&sp, zetas);
  // b becomes the transposed matrix times sp, and v the product of the public vector with sp; both
  // stay in the NTT domain until the inverse transforms.
  for (int i = 0; i < K; i++) polyvec_basemul_acc_montgomery(&b.vec[i], &at[i], &sp, zetas);
  polyvec_basemul_acc_montgomery(&v, &pkpv, &sp, zetas);
  for (int i = 0; i < K; i++) invntt(b.vec[i].coeffs, zetas);
  invntt(v.coeffs, zetas);
  // The noise and the message are ordinary coefficients, so they can only be added after invntt.
  polyvec_add(&b, &b, &ep);
  poly_add(&v, &v, &epp);
  poly_add(&v, &v, &k);
  // Compression accepts only what one addition of q can bring into 0..q-1, so the sums are centred
  // first.
  polyvec_reduce(&b);
  poly_reduce(&v);
  polyvec_compress(c, &b);
  poly_compress<K>(c + Params<K>::POLYVEC_COMPRESSED, &v);
  OPENSSL_cleanse(&sp, sizeof(sp));
  OPENSSL_cleanse(&ep, sizeof(ep));
  OPENSSL_cleanse(&epp, sizeof(epp));
  OPENSSL_cleanse(&k, sizeof(k));
  OPENSSL_cleanse(&v, sizeof(v));
  OPENSSL_cleanse(&b, sizeof(b));
}

template <int K>
void indcpa_dec(uint8_t m[32], const uint8_t *c, const uint8_t *sk, const int16_t zetas[128]) {
  polyvec<K> b, skpv;
  poly v, mp;
  // The ciphertext carries the compressed vector first and the compressed polynomial at
  // POLYVEC_COMPRESSED.
  polyvec_decompress(&b, c);
  poly_decompress<K>(&v, c + Params<K>::POLYVEC_COMPRESSED);
  polyvec_frombytes(&skpv, sk);
  // Only b needs the transform; the secret vector was stored in the NTT domain by key generation.
  polyvec_ntt(&b, zetas);
  polyvec_basemul_acc_montgomery(&mp, &skpv, &b, zetas);
  invntt(mp.coeffs, zetas);
  // v minus the product of secret and b leaves the message plus small noise and rounding errors,
  // which poly_tomsg rounds away when they are small enough.
  poly_sub(&mp, &v, &mp);
  poly_reduce(&mp);
  poly_tomsg(m, &mp);
  OPENSSL_cleanse(&skpv, sizeof(skpv));
  OPENSSL_cleanse(&mp, sizeof(mp));
}

template <int K>
int keypair_derand(uint8_t *pk, uint8_t *sk, const uint8_t coins[64], const int16_t zetas[128]) {
  using P = Params<K>;
  // Uses only coins[0..32); the second half is kept unhashed as z.
  indcpa_keypair_derand<K>(pk, sk, coins, zetas);
  for (size_t i = 0; i < P::PK; i++) sk[P::POLYVEC_BYTES + i] = pk[i];
  // The last 64 bytes of the secret key are the public key hash and then z, at 2336 and 2368 for K
  // = 3. dec reads them at the same offsets.
  pqcrystals_kyber_fips202_ref_sha3_256(sk + P::SK - 64, pk, P::PK);
  for (int i = 0; i < 32; i++) sk[P::SK - 32 + i] = coins[32 + i];
  return 0;
}

template <int K>
int enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk, const uint8_t coins[32],
               const int16_t zetas[128]) {
  using P = Params<K>;
  uint8_t buf[64], kr[64];
  // The message is the hash of the coins, not the coins themselves, and it is followed in buf by
  // the public key hash.
  pqcrystals_kyber_fips202_ref_sha3_256(buf, coins, 32);
  pqcrystals_kyber_fips202_ref_sha3_256(buf + 32, pk, P::PK);
  pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, sizeof(buf));
  // kr holds the pre-key and then the encryption randomness. That second half is replaced by the
  // ciphertext hash just below, so the order of these calls is fixed.
  indcpa_enc<K>(ct, buf, pk, kr + 32, zetas);
  pqcrystals_kyber_fips202_ref_sha3_256(kr + 32, ct, P::CT);
  pqcrystals_kyber_fips202_ref_shake256(ss, 32, kr, sizeof(kr));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(kr, sizeof(kr));
  return 0;
}

// Barrier against the compiler turning the accumulated difference into a branch.
inline uint64_t value_barrier_u64(uint64_t v) {
  // The empty assembly claims to read and change v, so the compiler can assume nothing about its
  // value afterwards.
  __asm__("" : "+r"(v));
  return v;
}

template <int K>
int dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk, const int16_t zetas[128]) {
  using P = Params<K>;
  uint8_t buf[64], kr[64], cmp[P::CT];
  const uint8_t *pk = sk + P::POLYVEC_BYTES;
  indcpa_dec<K>(buf, ct, sk, zetas);
  // Rebuilds the input the sender hashed, from the decrypted message and the stored public key
  // hash.
  for (int i = 0; i < 32; i++) buf[32 + i] = sk[P::SK - 64 + i];
  pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, sizeof(buf));
  // A ciphertext made by enc_derand for this key and decrypted correctly comes out byte for byte
  // the same.
  indcpa_enc<K>(cmp, buf, pk, kr + 32, zetas);
  // Every byte of both ciphertexts, 16 at a time, no early exit.
  uint64_t acc[2] = {0, 0};
  for (size_t i = 0; i < P::CT; i += 16)
    for (size_t w = 0; w < 2; w++) {
      uint64_t x = 0, y = 0;
      for (size_t b = 0; b < 8; b++) {
        x |= static_cast<uint64_t>(ct[i + 8 * w + b]) << (8 * b);
        y |= static_cast<uint64_t>(cmp[i + 8 * w + b]) << (8 * b);
      }
      // A differing bit stays set in the accumulator, so acc is zero at the end only if all bytes
      // agree.
      acc[w] |= x ^ y;
    }
  const uint64_t diff = value_barrier_u64(acc[0] | acc[1]);
  pqcrystals_kyber_fips202_ref_sha3_256(kr + 32, ct, P::CT);
  // 0xFF when the ciphertexts agree, 0 otherwise: bit 63 of (diff - 1) & ~diff is set exactly for 0.
  const uint8_t keep = static_cast<uint8_t>(0u - (((diff - 1) & ~diff) >> 63));
  const uint8_t *z = sk + P::SK - 32;
  // Takes the pre-key where keep is 0xFF and z where it is 0, touching both in either case.
  for (int i = 0; i < 32; i++)
    kr[i] = static_cast<uint8_t>((kr[i] & keep) | (z[i] & static_cast<uint8_t>(~keep)));
  pqcrystals_kyber_fips202_ref_shake256(ss, 32, kr, sizeof(kr));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(kr, sizeof(kr));
  OPENSSL_cleanse(cmp, sizeof(cmp));
  // Rejection is not reported: the caller gets 0 and a secret derived from z, which will not match
  // the sender's.
  return 0;
}

}  // namespace klt_lc::kyber_r3

// The names each set's unit exports (n = 512, 768, 1024; k = 2, 3, 4), declared here and defined by
// KLT_LC_KYBER_R3_DEFINE in the unit.
#define KLT_LC_KYBER_R3_DECLARE(n, k)                                                                   \
  extern "C" {                                                                                          \
  extern const int16_t pqcrystals_kyber##n##_ref_zetas[128];                                            \
  void pqcrystals_kyber##n##_ref_indcpa_keypair_derand(uint8_t *pk, uint8_t *sk,                        \
                                                       const uint8_t *coins) noexcept;                  \
  void pqcrystals_kyber##n##_ref_indcpa_enc(uint8_t *c, const uint8_t *m, const uint8_t *pk,            \
                                            const uint8_t *coins) noexcept;                             \
  void pqcrystals_kyber##n##_ref_indcpa_dec(uint8_t *m, const uint8_t *c, const uint8_t *sk) noexcept;  \
  void pqcrystals_kyber##n##_ref_gen_matrix(klt_lc::kyber_r3::polyvec<k> *a, const uint8_t *seed,       \
                                            int transposed) noexcept;                                   \
  void pqcrystals_kyber##n##_ref_poly_frommsg(klt_lc::kyber_r3::poly *r, const uint8_t *msg) noexcept;  \
  void pqcrystals_kyber##n##_ref_poly_tomsg(uint8_t *msg, const klt_lc::kyber_r3::poly *a) noexcept;    \
  void pqcrystals_kyber##n##_ref_ntt(int16_t *r) noexcept;                                              \
  void pqcrystals_kyber##n##_ref_invntt(int16_t *r) noexcept;                                           \
  void pqcrystals_kyber##n##_ref_poly_basemul_montgomery(klt_lc::kyber_r3::poly *r,                     \
                                                         const klt_lc::kyber_r3::poly *a,               \
                                                         const klt_lc::kyber_r3::poly *b) noexcept;     \
  void pqcrystals_kyber##n##_ref_polyvec_ntt(klt_lc::kyber_r3::polyvec<k> *r) noexcept;                 \
  void pqcrystals_kyber##n##_ref_polyvec_basemul_acc_montgomery(                                        \
      klt_lc::kyber_r3::poly *r, const klt_lc::kyber_r3::polyvec<k> *a,                                 \
      const klt_lc::kyber_r3::polyvec<k> *b) noexcept;                                                  \
  void pqcrystals_kyber##n##_ref_poly_compress(uint8_t *r, const klt_lc::kyber_r3::poly *a) noexcept;   \
  void pqcrystals_kyber##n##_ref_poly_decompress(klt_lc::kyber_r3::poly *r, const uint8_t *a) noexcept; \
  void pqcrystals_kyber##n##_ref_polyvec_compress(uint8_t *r,                                           \
                                                  const klt_lc::kyber_r3::polyvec<k> *a) noexcept;      \
  void pqcrystals_kyber##n##_ref_polyvec_decompress(klt_lc::kyber_r3::polyvec<k> *r,                    \
                                                    const uint8_t *a) noexcept;                         \
  void pqcrystals_kyber##n##_ref_polyvec_tobytes(uint8_t *r,                                            \
                                                 const klt_lc::kyber_r3::polyvec<k> *a) noexcept;       \
  void pqcrystals_kyber##n##_ref_polyvec_frombytes(klt_lc::kyber_r3::polyvec<k> *r,                     \
                                                   const uint8_t *a) noexcept;                          \
  }
// A unit sees the declarations of all three sets, so its definitions are checked against them.
// KLT_LC_KYBER_R3_DEFINE can be expanded only once per unit, as it defines kZetas and vec_t at
// file scope, and it calls RAND_bytes, so the unit has to include klt_lc/rand.h itself.
KLT_LC_KYBER_R3_DECLARE(512, 2)
KLT_LC_KYBER_R3_DECLARE(768, 3)
KLT_LC_KYBER_R3_DECLARE(1024, 4)

#define KLT_LC_KYBER_R3_Z8(i)                                                                      \
  klt_lc::kyber_r3::zeta(i), klt_lc::kyber_r3::zeta(i + 1), klt_lc::kyber_r3::zeta(i + 2),         \
      klt_lc::kyber_r3::zeta(i + 3), klt_lc::kyber_r3::zeta(i + 4), klt_lc::kyber_r3::zeta(i + 5), \
      klt_lc::kyber_r3::zeta(i + 6), klt_lc::kyber_r3::zeta(i + 7)

#define KLT_LC_KYBER_R3_DEFINE(n, k)                                                                         \
  extern "C" const int16_t pqcrystals_kyber##n##_ref_zetas[128] = {                                          \
      KLT_LC_KYBER_R3_Z8(0),  KLT_LC_KYBER_R3_Z8(8),   KLT_LC_KYBER_R3_Z8(16),  KLT_LC_KYBER_R3_Z8(24),      \
      KLT_LC_KYBER_R3_Z8(32), KLT_LC_KYBER_R3_Z8(40),  KLT_LC_KYBER_R3_Z8(48),  KLT_LC_KYBER_R3_Z8(56),      \
      KLT_LC_KYBER_R3_Z8(64), KLT_LC_KYBER_R3_Z8(72),  KLT_LC_KYBER_R3_Z8(80),  KLT_LC_KYBER_R3_Z8(88),      \
      KLT_LC_KYBER_R3_Z8(96), KLT_LC_KYBER_R3_Z8(104), KLT_LC_KYBER_R3_Z8(112), KLT_LC_KYBER_R3_Z8(120),     \
  };                                                                                                         \
  namespace {                                                                                                \
  namespace r3 = klt_lc::kyber_r3;                                                                           \
  using poly_t = r3::poly;                                                                                   \
  using vec_t = r3::polyvec<k>;                                                                              \
  const int16_t *const kZetas = pqcrystals_kyber##n##_ref_zetas;                                             \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_ntt(int16_t *r) noexcept { r3::ntt(r, kZetas); }                 \
  extern "C" void pqcrystals_kyber##n##_ref_invntt(int16_t *r) noexcept { r3::invntt(r, kZetas); }           \
  extern "C" void pqcrystals_kyber##n##_ref_poly_basemul_montgomery(poly_t *r, const poly_t *a,              \
                                                                    const poly_t *b) noexcept {              \
    r3::poly_basemul_montgomery(r, a, b, kZetas);                                                            \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_polyvec_ntt(vec_t *r) noexcept { r3::polyvec_ntt(r, kZetas); }   \
  extern "C" void pqcrystals_kyber##n##_ref_polyvec_basemul_acc_montgomery(poly_t *r, const vec_t *a,        \
                                                                           const vec_t *b) noexcept {        \
    r3::polyvec_basemul_acc_montgomery(r, a, b, kZetas);                                                     \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_poly_compress(uint8_t *r, const poly_t *a) noexcept {            \
    r3::poly_compress<k>(r, a);                                                                              \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_poly_decompress(poly_t *r, const uint8_t *a) noexcept {          \
    r3::poly_decompress<k>(r, a);                                                                            \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_polyvec_compress(uint8_t *r, const vec_t *a) noexcept {          \
    r3::polyvec_compress(r, a);                                                                              \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_polyvec_decompress(vec_t *r, const uint8_t *a) noexcept {        \
    r3::polyvec_decompress(r, a);                                                                            \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_polyvec_tobytes(uint8_t *r, const vec_t *a) noexcept {           \
    r3::polyvec_tobytes(r, a);                                                                               \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_polyvec_frombytes(vec_t *r, const uint8_t *a) noexcept {         \
    r3::polyvec_frombytes(r, a);                                                                             \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_poly_frommsg(poly_t *r, const uint8_t *msg) noexcept {           \
    r3::poly_frommsg(r, msg);                                                                                \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_poly_tomsg(uint8_t *msg, const poly_t *a) noexcept {             \
    r3::poly_tomsg(msg, a);                                                                                  \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_gen_matrix(vec_t *a, const uint8_t *seed,                        \
                                                       int transposed) noexcept {                            \
    r3::gen_matrix<k>(a, seed, transposed);                                                                  \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_indcpa_keypair_derand(uint8_t *pk, uint8_t *sk,                  \
                                                                  const uint8_t *coins) noexcept {           \
    r3::indcpa_keypair_derand<k>(pk, sk, coins, kZetas);                                                     \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_indcpa_enc(uint8_t *c, const uint8_t *m, const uint8_t *pk,      \
                                                       const uint8_t *coins) noexcept {                      \
    r3::indcpa_enc<k>(c, m, pk, coins, kZetas);                                                              \
  }                                                                                                          \
  extern "C" void pqcrystals_kyber##n##_ref_indcpa_dec(uint8_t *m, const uint8_t *c,                         \
                                                       const uint8_t *sk) noexcept {                         \
    r3::indcpa_dec<k>(m, c, sk, kZetas);                                                                     \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_keypair_derand(uint8_t *pk, uint8_t *sk,                          \
                                                          const uint8_t *coins) noexcept {                   \
    return r3::keypair_derand<k>(pk, sk, coins, kZetas);                                                     \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_keypair(uint8_t *pk, uint8_t *sk) noexcept {                      \
    uint8_t coins[64];                                                                                       \
    RAND_bytes(coins, 32);                                                                                   \
    RAND_bytes(coins + 32, 32);                                                                              \
    const int r = pqcrystals_kyber##n##_ref_keypair_derand(pk, sk, coins);                                   \
    OPENSSL_cleanse(coins, sizeof(coins));                                                                   \
    return r;                                                                                                \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk,           \
                                                      const uint8_t *coins) noexcept {                       \
    return r3::enc_derand<k>(ct, ss, pk, coins, kZetas);                                                     \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) noexcept {       \
    uint8_t coins[32];                                                                                       \
    RAND_bytes(coins, sizeof(coins));                                                                        \
    const int r = pqcrystals_kyber##n##_ref_enc_derand(ct, ss, pk, coins);                                   \
    OPENSSL_cleanse(coins, sizeof(coins));                                                                   \
    return r;                                                                                                \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk) noexcept { \
    return r3::dec<k>(ss, ct, sk, kZetas);                                                                   \
  }
