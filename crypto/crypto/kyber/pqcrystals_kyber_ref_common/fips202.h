// SHA-3 and SHAKE of the round-3 Kyber code (its own Keccak, not the library's general SHA-3).
// Every output is that of FIPS 202 for the same input; one-shot functions read all input before
// writing, so output and input may overlap.
#pragma once

#include <klt_lc/base.h>
#include <stddef.h>
#include <stdint.h>

// 25 lanes (lane (x, y) at x + 5y, bytes little-endian) and the count of bytes of the current output
// block already delivered; absorbing sets it to the rate.
struct r3_keccak_state {
  uint64_t s[25];
  unsigned int pos;
};

extern "C" {
void pqcrystals_kyber_fips202_ref_shake128_absorb_once(r3_keccak_state *state, const uint8_t *in,
                                                       size_t inlen) noexcept;
void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t *out, size_t nblocks,
                                                         r3_keccak_state *state) noexcept;
void pqcrystals_kyber_fips202_ref_shake256_absorb_once(r3_keccak_state *state, const uint8_t *in,
                                                       size_t inlen) noexcept;
void pqcrystals_kyber_fips202_ref_shake256(uint8_t *out, size_t outlen, const uint8_t *in,
                                           size_t inlen) noexcept;
void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t h[32], const uint8_t *in, size_t inlen) noexcept;
void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t h[64], const uint8_t *in, size_t inlen) noexcept;
}
