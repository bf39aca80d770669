// ML-KEM key generation, encapsulation and decapsulation over a choice of arithmetic backend.
// The exported entry points (klt_lc/mlkem.h) pick the backend from the capability vector once per
// operation; tests reach a given backend through these internal forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "poly.h"

namespace klt_lc::mlkem {

// The routines a backend supplies. Every NTT-domain value stays inside one backend for the whole
// operation, so a backend may keep its own coefficient order between ntt and the encodings.
struct Backend {
  const char *name;
  void (*ntt)(mlk_poly *p);
  void (*invntt_tomont)(mlk_poly *p);
  void (*reduce)(mlk_poly *p);
  void (*tomont)(mlk_poly *p);
  void (*mulcache_compute)(mlk_poly_mulcache *x, const mlk_poly *a);
  void (*basemul_acc_cached)(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                             const mlk_poly_mulcache *b_cache, int k);
  // 12-bit encoding of NTT-domain polynomials (keys) and its inverse.
  void (*ntt_tobytes)(uint8_t r[384], const mlk_poly *a);
  void (*ntt_frombytes)(mlk_poly *r, const uint8_t a[384]);
  // Matrix entry from its first three squeezed blocks (504 bytes plus 8 readable bytes); the
  // result must be the portable mlk_rej_uniform count from offset 0.
  unsigned (*rej_uniform_504)(int16_t *r, const uint8_t *buf);
  // Centred binomial noise with eta 2 from 128 bytes.
  void (*cbd2)(mlk_poly *r, const uint8_t buf[128]);
  // Four SHAKE streams side by side (four zeroed 25-lane states).
  void (*absorb_once_x4)(uint64_t A4[100], const uint8_t *in0, const uint8_t *in1, const uint8_t *in2,
                         const uint8_t *in3, size_t inlen, size_t r, uint8_t pad);
  void (*squeezeblocks_x4)(uint64_t A4[100], uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                           size_t nblocks, size_t r);
};

const Backend &backend_portable();
// Null when the processor (or the capability vector) lacks what the vector routines need.
const Backend *backend_avx2(const uint32_t cap[4]);
const Backend &backend_for(const uint32_t cap[4]);

// Parameter-set sizes by k (2, 3, 4).
constexpr size_t ek_bytes(int k) { return 384 * static_cast<size_t>(k) + 32; }
constexpr size_t dk_bytes(int k) { return 768 * static_cast<size_t>(k) + 96; }
constexpr size_t ct_bytes(int k) { return k == 4 ? 1568 : 32 * 10 * static_cast<size_t>(k) + 128; }

// Operations for k = 2, 3, 4 on a given backend (the exported functions add the selection).
void keypair_derand(const Backend &be, int k, uint8_t *ek, uint8_t *dk, const uint8_t seed[64]);
int enc_derand(const Backend &be, int k, uint8_t *ct, uint8_t ss[32], const uint8_t *ek, const uint8_t m[32]);
int decapsulate(const Backend &be, int k, uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *dk);
// Whether dk's embedded hash matches its embedded encapsulation key (the check decapsulate makes on
// every call). A key object makes it once, when the key is made or parsed, and then decapsulates with
// decapsulate_checked_key, which skips hashing the encapsulation key again.
bool decapsulation_key_valid(int k, const uint8_t *dk);
int decapsulate_checked_key(const Backend &be, int k, uint8_t *ss, size_t *ss_len, const uint8_t *ct,
                            const uint8_t *dk);

// The K-PKE pieces the round-3 KEM shares.
void indcpa_keypair(const Backend &be, int k, uint8_t *ek, uint8_t *sk, const uint8_t rho_sigma[64]);
void indcpa_enc(const Backend &be, int k, uint8_t *ct, const uint8_t m[32], const uint8_t *ek,
                const uint8_t coins[32]);
void indcpa_dec(const Backend &be, int k, uint8_t m[32], const uint8_t *ct, const uint8_t *sk);

// Matrix expansion into k*k polynomials (row-major), exposed for tests.
void gen_matrix(const Backend &be, int k, mlk_poly *a, const uint8_t rho[32], bool transposed);

// Marks bytes derived from secrets as public from here on (the matrix seed of key generation). A
// no-op in the library; the constant-time check replaces it.
void mlkem_declassify(const void *p, size_t n);

// One-shot hashes on the core's sponge; each context is wiped after use.
void hash_h(uint8_t out[32], const uint8_t *in, size_t len);
void hash_g(uint8_t out[64], const uint8_t *in, size_t len);
void hash_j(uint8_t *out, size_t out_len, const uint8_t *in, size_t len);

}  // namespace klt_lc::mlkem
