// ML-DSA internals: the parameter record, polynomial arithmetic modulo 8380417, the samplers and
// byte encodings, and the scheme's internal functions (0 for success). Tests call these directly;
// the exported per-set entry points are in klt_lc/mldsa.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace klt_lc::mldsa {

constexpr int32_t Q = 8380417;
constexpr int N = 256;
constexpr int D = 13;

struct ml_dsa_params {
  uint8_t k;
  uint8_t l;
  size_t eta;
  size_t tau;
  size_t beta;
  size_t gamma1;
  int32_t gamma2;
  size_t omega;
  size_t ctilde_len;
  size_t hint_len;
  size_t z_poly_len;
  size_t w1_poly_len;
  size_t eta_poly_len;
  size_t pk_len;
  size_t sk_len;
  size_t sig_len;
};

// The record of ML-DSA-44, -65 or -87 (set = 44, 65, 87).
void ml_dsa_params_init(ml_dsa_params *p, int set);

struct ml_dsa_poly {
  int32_t coeffs[N];
};
struct ml_dsa_polyvecl {
  ml_dsa_poly vec[7];
};
struct ml_dsa_polyveck {
  ml_dsa_poly vec[8];
};
struct ml_dsa_matrix {
  ml_dsa_polyvecl rows[8];
};

extern const int32_t ml_dsa_zetas[N];

// ---- arithmetic and rounding --------------------------------------------------------------------

int32_t ml_dsa_montgomery_reduce(int64_t a);
int32_t ml_dsa_reduce32(int32_t a);
int32_t ml_dsa_caddq(int32_t a);
void ml_dsa_ntt(ml_dsa_poly *a);
void ml_dsa_invntt_tomont(ml_dsa_poly *a);
void ml_dsa_poly_pointwise_montgomery(ml_dsa_poly *c, const ml_dsa_poly *a, const ml_dsa_poly *b);
void ml_dsa_polyvec_matrix_pointwise_montgomery(const ml_dsa_params *params, ml_dsa_polyveck *t,
                                                const ml_dsa_matrix *A, const ml_dsa_polyvecl *v);
int32_t ml_dsa_power2round(int32_t *a0, int32_t a);
int32_t ml_dsa_decompose(const ml_dsa_params *params, int32_t *a0, int32_t a);
int32_t ml_dsa_make_hint(const ml_dsa_params *params, int32_t a0, int32_t a1);
int32_t ml_dsa_use_hint(const ml_dsa_params *params, int32_t a, int32_t hint);
// 1 if B is above (q - 1) / 8 or some coefficient has magnitude >= B.
int ml_dsa_poly_chknorm(const ml_dsa_poly *a, int32_t B);

// ---- samplers -------------------------------------------------------------------------------------

void ml_dsa_poly_uniform(ml_dsa_poly *a, const uint8_t rho[32], uint16_t nonce);
void ml_dsa_poly_uniform_eta(const ml_dsa_params *params, ml_dsa_poly *a, const uint8_t rhoprime[64],
                             uint16_t nonce);
void ml_dsa_poly_uniform_gamma1(const ml_dsa_params *params, ml_dsa_poly *a, const uint8_t rhoprime[64],
                                uint16_t nonce);
void ml_dsa_poly_challenge(const ml_dsa_params *params, ml_dsa_poly *c, const uint8_t *ctilde);
unsigned ml_dsa_rej_eta(size_t eta, int32_t *a, unsigned len, const uint8_t *buf, unsigned buflen);

// ---- encodings ------------------------------------------------------------------------------------

void ml_dsa_pack_pk(const ml_dsa_params *params, uint8_t *pk, const uint8_t rho[32],
                    const ml_dsa_polyveck *t1);
void ml_dsa_unpack_pk(const ml_dsa_params *params, uint8_t rho[32], ml_dsa_polyveck *t1, const uint8_t *pk);
void ml_dsa_pack_sk(const ml_dsa_params *params, uint8_t *sk, const uint8_t rho[32], const uint8_t tr[64],
                    const uint8_t key[32], const ml_dsa_polyveck *t0, const ml_dsa_polyvecl *s1,
                    const ml_dsa_polyveck *s2);
void ml_dsa_unpack_sk(const ml_dsa_params *params, uint8_t rho[32], uint8_t tr[64], uint8_t key[32],
                      ml_dsa_polyveck *t0, ml_dsa_polyvecl *s1, ml_dsa_polyveck *s2, const uint8_t *sk);
void ml_dsa_pack_sig(const ml_dsa_params *params, uint8_t *sig, const ml_dsa_polyvecl *z,
                     const ml_dsa_polyveck *h);
// 0 for a well-formed signature, 1 for a malformed hint section.
int ml_dsa_unpack_sig(const ml_dsa_params *params, uint8_t *ctilde, ml_dsa_polyvecl *z, ml_dsa_polyveck *h,
                      const uint8_t *sig);
void ml_dsa_polyz_unpack(const ml_dsa_params *params, ml_dsa_poly *r, const uint8_t *a);
void ml_dsa_polyw1_pack(const ml_dsa_params *params, uint8_t *r, const ml_dsa_poly *a);

// Marks secret-derived bytes as public from here on (the commitment hash, rejection verdicts, the
// hints of an accepted signature). A no-op in the library; the constant-time check replaces it.
void ml_dsa_declassify(const void *p, size_t n);

// ---- scheme ---------------------------------------------------------------------------------------

int ml_dsa_keypair_internal(const ml_dsa_params *params, uint8_t *pk, uint8_t *sk, const uint8_t seed[32]);
// With external_mu, m is the 64-byte representative and the prefix is unused.
int ml_dsa_sign_internal(const ml_dsa_params *params, uint8_t *sig, size_t *sig_len, const uint8_t *m,
                         size_t m_len, const uint8_t *pre, size_t pre_len, const uint8_t rnd[32],
                         const uint8_t *sk, int external_mu);
int ml_dsa_verify_internal(const ml_dsa_params *params, const uint8_t *sig, size_t sig_len, const uint8_t *m,
                           size_t m_len, const uint8_t *pre, size_t pre_len, const uint8_t *pk,
                           int external_mu);
int ml_dsa_pack_pk_from_sk(const ml_dsa_params *params, uint8_t *pk, const uint8_t *sk);

}  // namespace klt_lc::mldsa
