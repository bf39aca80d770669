// ML-KEM key generation, encapsulation and decapsulation for k = 2, 3, 4. The polynomial layer
// picks its backend at every call from the capability vector (poly.h); tests run both backends in
// one process by switching the vector's AVX2 bit between operations.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "poly.h"

namespace klt_lc::mlkem {

// Parameter-set sizes by k (2, 3, 4).
constexpr size_t ek_bytes(int k) { return 384 * static_cast<size_t>(k) + 32; }
constexpr size_t dk_bytes(int k) { return 768 * static_cast<size_t>(k) + 96; }
constexpr size_t ct_bytes(int k) { return k == 4 ? 1568 : 32 * 10 * static_cast<size_t>(k) + 128; }

// Operations for k = 2, 3, 4.
void keypair_derand(int k, uint8_t *ek, uint8_t *dk, const uint8_t seed[64]);
int enc_derand(int k, uint8_t *ct, uint8_t ss[32], const uint8_t *ek, const uint8_t m[32]);
int decapsulate(int k, uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *dk);
// Whether dk's embedded hash matches its embedded encapsulation key (the check decapsulate makes on
// every call). A key object makes it once, when the key is made or parsed, and then decapsulates with
// decapsulate_checked_key, which skips hashing the encapsulation key again.
bool decapsulation_key_valid(int k, const uint8_t *dk);
int decapsulate_checked_key(int k, uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *dk);

// Matrix expansion into k*k polynomials (row-major), exposed for tests.
void gen_matrix(int k, mlk_poly *a, const uint8_t rho[32], bool transposed);

// Marks bytes derived from secrets as public from here on (the matrix seed of key generation). A
// no-op in the library; the constant-time check replaces it.
void mlkem_declassify(const void *p, size_t n);

// One-shot hashes on the core's sponge; each context is wiped after use.
void hash_h(uint8_t out[32], const uint8_t *in, size_t len);
void hash_g(uint8_t out[64], const uint8_t *in, size_t len);
void hash_j(uint8_t *out, size_t out_len, const uint8_t *in, size_t len);

}  // namespace klt_lc::mlkem
