// ML-KEM (K-PKE underneath) for k = 2, 3, 4: matrix and noise sampling, key generation,
// encryption, decryption, and the KEM with its encapsulation-key modulus check, decapsulation-key
// hash check and implicit rejection. All working storage is on the stack and every secret
// intermediate is wiped before return.

#include "kem.h"

#include <klt_lc/mem.h>
#include <klt_lc/sha3.h>

#include "../../../internal.h"
#include "native/x86_64/src/arith_native_x86_64.h"

namespace klt_lc::mlkem {

__attribute__((weak, noinline)) void mlkem_declassify(const void *p, size_t n) {
  (void)p;
  (void)n;
}

// ---- hashes -------------------------------------------------------------------------------------

void hash_h(uint8_t out[32], const uint8_t *in, size_t len) {
  SHA3_STATE ctx;
  SHA3_Init(&ctx, 256);
  FIPS202_Update(&ctx, in, len);
  SHA3_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void hash_g(uint8_t out[64], const uint8_t *in, size_t len) {
  SHA3_STATE ctx;
  SHA3_Init(&ctx, 512);
  FIPS202_Update(&ctx, in, len);
  SHA3_Final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void hash_j(uint8_t *out, size_t out_len, const uint8_t *in, size_t len) {
  SHA3_STATE ctx;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  FIPS202_Update(&ctx, in, len);
  SHAKE_Final(out, &ctx, out_len);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

namespace {

template <int K>
struct Params {
  static constexpr int ETA1 = K == 2 ? 3 : 2;
  static constexpr int DU = K == 4 ? 11 : 10;
  static constexpr int DV = K == 4 ? 5 : 4;
  static constexpr size_t POLYVEC = 384 * K;
  static constexpr size_t EK = POLYVEC + 32;
  static constexpr size_t DK = 2 * POLYVEC + 96;
  static constexpr size_t CT = 32 * (DU * K + DV);
};
static_assert(Params<2>::CT == 768 && Params<3>::CT == 1088 && Params<4>::CT == 1568);

// The vector operations of each parameter set.
template <int K>
struct Vec;
#define KLT_LC_MLKEM_VEC(n, k)                                                                           \
  template <>                                                                                            \
  struct Vec<k> {                                                                                        \
    static void reduce(mlk_poly *v) { mlkem##n##_polyvec_reduce(v); }                                    \
    static void mulcache(mlk_poly_mulcache *x, const mlk_poly *a) {                                      \
      mlkem##n##_polyvec_mulcache_compute(x, a);                                                         \
    }                                                                                                    \
    static void basemul(mlk_poly *r, const mlk_poly *a, const mlk_poly *b, const mlk_poly_mulcache *c) { \
      mlkem##n##_polyvec_basemul_acc_montgomery_cached(r, a, b, c);                                      \
    }                                                                                                    \
    static void tobytes(uint8_t *r, const mlk_poly *a) { mlkem##n##_polyvec_tobytes(r, a); }             \
    static void frombytes(mlk_poly *r, const uint8_t *a) { mlkem##n##_polyvec_frombytes(r, a); }         \
  };
KLT_LC_MLKEM_VEC(512, 2)
KLT_LC_MLKEM_VEC(768, 3)
KLT_LC_MLKEM_VEC(1024, 4)
#undef KLT_LC_MLKEM_VEC

// ---- sampling -----------------------------------------------------------------------------------

// Four SHAKE streams side by side over short inputs: on AVX2 one interleaved state permuted in
// vector registers, otherwise the core's four-way sponge.
struct Shake4 {
  alignas(32) uint64_t A[100];
  bool avx2, secret;

  Shake4(const uint8_t *const in[4], size_t inlen, size_t r, bool keyed)
      : avx2(mlkem_avx2_selected()), secret(keyed) {
    if (avx2) {
      mlkem_shake_x4_absorb_once_avx2(A, in, inlen, r, SHAKE_PAD_CHAR);
    } else {
      OPENSSL_memset(A, 0, sizeof(A));
      Keccak1600_Absorb_once_x4(A, in[0], in[1], in[2], in[3], inlen, r, SHAKE_PAD_CHAR);
    }
  }
  // Noise sponges are keyed with a secret seed; the matrix ones only see the public seed.
  ~Shake4() {
    if (secret) OPENSSL_cleanse(A, sizeof(A));
  }
  void squeezeblocks(uint8_t *const out[4], size_t nblocks, size_t r) {
    if (avx2) {
      mlkem_shake_x4_squeezeblocks_avx2(A, out, nblocks, r);
    } else {
      Keccak1600_Squeezeblocks_x4(A, out[0], out[1], out[2], out[3], nblocks, r);
    }
  }
};

// The AVX2 backend keeps NTT-domain values in its own order: sampled entries are permuted into it.
void matrix_entry_done(mlk_poly *p) {
  if (mlkem_avx2_selected()) mlkem_nttunpack_avx2(p);
}

// Four matrix entries from four 34-byte inputs (seed || two index bytes): three blocks each, then
// single blocks until all four have 256 coefficients.
void mlkem_poly_rej_uniform_x4(mlk_poly *r[4], uint8_t seeds[4][64]) {
  alignas(32) uint8_t buf[4][512];
  const uint8_t *const in[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
  uint8_t *const out[4] = {buf[0], buf[1], buf[2], buf[3]};
  Shake4 sponge(in, 34, SHAKE128_BLOCKSIZE, false);
  sponge.squeezeblocks(out, 3, SHAKE128_BLOCKSIZE);
  unsigned count[4];
  for (int s = 0; s < 4; s++) count[s] = mlk_rej_uniform(r[s]->coeffs, 0, buf[s], 3 * SHAKE128_BLOCKSIZE);
  while (count[0] < N || count[1] < N || count[2] < N || count[3] < N) {
    sponge.squeezeblocks(out, 1, SHAKE128_BLOCKSIZE);
    for (int s = 0; s < 4; s++)
      count[s] = mlk_rej_uniform(r[s]->coeffs, count[s], buf[s], SHAKE128_BLOCKSIZE);
  }
  // The streams come from the public seed: nothing to wipe.
}

// One matrix entry on a single sponge, for the entry left over after the groups of four.
void rej_uniform_single(mlk_poly *r, const uint8_t in[34]) {
  SHA3_STATE ctx;
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  FIPS202_Update(&ctx, in, 34);
  alignas(32) uint8_t buf[512];
  SHAKE_Squeeze(buf, &ctx, 3 * SHAKE128_BLOCKSIZE);
  unsigned count = mlk_rej_uniform(r->coeffs, 0, buf, 3 * SHAKE128_BLOCKSIZE);
  while (count < N) {
    SHAKE_Squeeze(buf, &ctx, SHAKE128_BLOCKSIZE);
    count = mlk_rej_uniform(r->coeffs, count, buf, SHAKE128_BLOCKSIZE);
  }
}

template <int K>
void gen_matrix_t(mlk_poly *a, const uint8_t rho[32], bool transposed) {
  alignas(32) uint8_t seeds[4][64];
  for (auto &slot : seeds) {
    OPENSSL_memset(slot, 0, sizeof(slot));
    OPENSSL_memcpy(slot, rho, 32);
  }
  auto set_index = [&](uint8_t *slot, int n) {
    const int i = n / K, j = n % K;
    slot[32] = static_cast<uint8_t>(transposed ? i : j);
    slot[33] = static_cast<uint8_t>(transposed ? j : i);
  };
  int n = 0;
  for (; n + 4 <= K * K; n += 4) {
    mlk_poly *r[4] = {&a[n], &a[n + 1], &a[n + 2], &a[n + 3]};
    for (int s = 0; s < 4; s++) set_index(seeds[s], n + s);
    mlkem_poly_rej_uniform_x4(r, seeds);
    for (int s = 0; s < 4; s++) matrix_entry_done(r[s]);
  }
  // Only K = 3 leaves entries after the groups of four; for the others g++ -O3 takes the empty tail
  // for an out-of-bounds loop.
  if constexpr (K * K % 4 != 0) {
    for (; n < K * K; n++) {
      set_index(seeds[0], n);
      rej_uniform_single(&a[n], seeds[0]);
      matrix_entry_done(&a[n]);
    }
  }
}

// PRF(sigma, nonce_s) for four nonces at once: len (128 or 192) bytes per lane.
void prf_x4(uint8_t out[4][192], const uint8_t sigma[32], const uint8_t nonce[4], size_t len) {
  alignas(32) uint8_t seeds[4][64];
  alignas(32) uint8_t buf[4][2 * SHAKE256_BLOCKSIZE];
  for (int s = 0; s < 4; s++) {
    OPENSSL_memcpy(seeds[s], sigma, 32);
    seeds[s][32] = nonce[s];
  }
  {
    // The lanes are keyed with the noise seed; the sponge wipes them when it goes.
    const uint8_t *const in[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
    uint8_t *const outs[4] = {buf[0], buf[1], buf[2], buf[3]};
    Shake4 sponge(in, 33, SHAKE256_BLOCKSIZE, true);
    sponge.squeezeblocks(outs, len > SHAKE256_BLOCKSIZE ? 2 : 1, SHAKE256_BLOCKSIZE);
  }
  for (int s = 0; s < 4; s++) OPENSSL_memcpy(out[s], buf[s], len);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(seeds, sizeof(seeds));
}

void cbd(mlk_poly *r, const uint8_t *buf, int eta) {
  if (eta == 3) {
    poly_cbd3(r, buf);
  } else {
    poly_cbd2(r, buf);
  }
}

// Four noise polynomials with nonces n[0..3] (null outputs are computed and dropped).
void noise_x4(mlk_poly *r[4], const int eta[4], const uint8_t sigma[32], const uint8_t n[4]) {
  alignas(32) uint8_t out[4][192];
  const bool wide = eta[0] == 3 || eta[1] == 3 || eta[2] == 3 || eta[3] == 3;
  prf_x4(out, sigma, n, wide ? 192 : 128);
  for (int s = 0; s < 4; s++) {
    if (r[s] != nullptr) cbd(r[s], out[s], eta[s]);
  }
  OPENSSL_cleanse(out, sizeof(out));
}

void noise_single(mlk_poly *r, const uint8_t sigma[32], uint8_t nonce) {
  uint8_t in[33];
  uint8_t out[128];
  OPENSSL_memcpy(in, sigma, 32);
  in[32] = nonce;
  hash_j(out, sizeof(out), in, sizeof(in));
  poly_cbd2(r, out);
  OPENSSL_cleanse(out, sizeof(out));
  OPENSSL_cleanse(in, sizeof(in));
}

// s (or y) and e (or e1, e2) for key generation (enc false) and encryption (enc true).
template <int K>
void sample_noise(mlk_poly *s, mlk_poly *e, mlk_poly *e2, const uint8_t sigma[32], bool enc) {
  constexpr int E1 = Params<K>::ETA1;
  if constexpr (K == 2) {
    mlk_poly *r[4] = {&s[0], &s[1], &e[0], &e[1]};
    const int eta[4] = {E1, E1, enc ? 2 : E1, enc ? 2 : E1};
    const uint8_t n[4] = {0, 1, 2, 3};
    noise_x4(r, eta, sigma, n);
    if (enc) noise_single(e2, sigma, 4);
  } else if constexpr (K == 3) {
    const int eta[4] = {2, 2, 2, 2};
    mlk_poly *r0[4] = {&s[0], &s[1], &s[2], nullptr};
    const uint8_t n0[4] = {0, 1, 2, 255};
    noise_x4(r0, eta, sigma, n0);
    mlk_poly *r1[4] = {&e[0], &e[1], &e[2], enc ? e2 : nullptr};
    const uint8_t n1[4] = {3, 4, 5, static_cast<uint8_t>(enc ? 6 : 255)};
    noise_x4(r1, eta, sigma, n1);
  } else {
    const int eta[4] = {2, 2, 2, 2};
    mlk_poly *r0[4] = {&s[0], &s[1], &s[2], &s[3]};
    const uint8_t n0[4] = {0, 1, 2, 3};
    noise_x4(r0, eta, sigma, n0);
    mlk_poly *r1[4] = {&e[0], &e[1], &e[2], &e[3]};
    const uint8_t n1[4] = {4, 5, 6, 7};
    noise_x4(r1, eta, sigma, n1);
    if (enc) noise_single(e2, sigma, 8);
  }
}

void poly_add(mlk_poly *r, const mlk_poly *b) {
  for (int i = 0; i < N; i++) r->coeffs[i] = static_cast<int16_t>(r->coeffs[i] + b->coeffs[i]);
}

// ---- K-PKE ----------------------------------------------------------------------------------------

template <int K>
void indcpa_keypair_t(uint8_t *ek, uint8_t *sk, const uint8_t rho_sigma[64]) {
  const uint8_t *rho = rho_sigma, *sigma = rho_sigma + 32;
  // rho becomes part of the public key; the matrix sampler may branch on its stream.
  mlkem_declassify(rho, 32);
  mlk_poly a[K * K], s[K], e[K], t[K];
  mlk_poly_mulcache sc[K];
  gen_matrix_t<K>(a, rho, false);
  sample_noise<K>(s, e, nullptr, sigma, false);
  for (int i = 0; i < K; i++) {
    mlkem_poly_ntt(&s[i]);
    mlkem_poly_ntt(&e[i]);
  }
  Vec<K>::mulcache(sc, s);
  for (int i = 0; i < K; i++) {
    Vec<K>::basemul(&t[i], &a[i * K], s, sc);
    mlkem_poly_tomont(&t[i]);
    poly_add(&t[i], &e[i]);
  }
  Vec<K>::reduce(t);
  Vec<K>::reduce(s);
  Vec<K>::tobytes(sk, s);
  Vec<K>::tobytes(ek, t);
  OPENSSL_memmove(ek + 384 * K, rho, 32);
  OPENSSL_cleanse(e, sizeof(e));
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(sc, sizeof(sc));
}

template <int K>
void compress_u(uint8_t *r, const mlk_poly *u) {
  if constexpr (Params<K>::DU == 11) {
    poly_compress_d11(r, u);
  } else {
    poly_compress_d10(r, u);
  }
}

template <int K>
void indcpa_enc_t(uint8_t *ct, const uint8_t m[32], const uint8_t *ek, const uint8_t coins[32]) {
  using P = Params<K>;
  mlk_poly t[K], at[K * K], y[K], e1[K], e2, u[K], v, k_poly;
  mlk_poly_mulcache yc[K];
  uint8_t rho[32];
  Vec<K>::frombytes(t, ek);
  OPENSSL_memcpy(rho, ek + 384 * K, 32);
  poly_frommsg(&k_poly, m);
  gen_matrix_t<K>(at, rho, true);
  sample_noise<K>(y, e1, &e2, coins, true);
  for (int i = 0; i < K; i++) mlkem_poly_ntt(&y[i]);
  Vec<K>::mulcache(yc, y);
  for (int i = 0; i < K; i++) Vec<K>::basemul(&u[i], &at[i * K], y, yc);
  Vec<K>::basemul(&v, t, y, yc);
  for (int i = 0; i < K; i++) mlkem_poly_invntt_tomont(&u[i]);
  mlkem_poly_invntt_tomont(&v);
  for (int i = 0; i < K; i++) poly_add(&u[i], &e1[i]);
  poly_add(&v, &e2);
  poly_add(&v, &k_poly);
  Vec<K>::reduce(u);
  mlkem_poly_reduce(&v);
  for (int i = 0; i < K; i++) compress_u<K>(ct + 32 * P::DU * i, &u[i]);
  if constexpr (P::DV == 5) {
    poly_compress_d5(ct + 32 * P::DU * K, &v);
  } else {
    poly_compress_d4(ct + 32 * P::DU * K, &v);
  }
  OPENSSL_cleanse(y, sizeof(y));
  OPENSSL_cleanse(yc, sizeof(yc));
  OPENSSL_cleanse(u, sizeof(u));
  OPENSSL_cleanse(&v, sizeof(v));
  OPENSSL_cleanse(&k_poly, sizeof(k_poly));
  OPENSSL_cleanse(e1, sizeof(e1));
  OPENSSL_cleanse(&e2, sizeof(e2));
}

template <int K>
void indcpa_dec_t(uint8_t m[32], const uint8_t *ct, const uint8_t *sk) {
  using P = Params<K>;
  mlk_poly u[K], v, s[K], w;
  mlk_poly_mulcache uc[K];
  for (int i = 0; i < K; i++) {
    if constexpr (P::DU == 11) {
      poly_decompress_d11(&u[i], ct + 32 * P::DU * i);
    } else {
      poly_decompress_d10(&u[i], ct + 32 * P::DU * i);
    }
  }
  if constexpr (P::DV == 5) {
    poly_decompress_d5(&v, ct + 32 * P::DU * K);
  } else {
    poly_decompress_d4(&v, ct + 32 * P::DU * K);
  }
  Vec<K>::frombytes(s, sk);
  for (int i = 0; i < K; i++) mlkem_poly_ntt(&u[i]);
  Vec<K>::mulcache(uc, u);
  Vec<K>::basemul(&w, s, u, uc);
  mlkem_poly_invntt_tomont(&w);
  for (int i = 0; i < N; i++) v.coeffs[i] = static_cast<int16_t>(v.coeffs[i] - w.coeffs[i]);
  mlkem_poly_reduce(&v);
  poly_tomsg(m, &v);
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(&v, sizeof(v));
  OPENSSL_cleanse(&w, sizeof(w));
}

// ---- KEM ------------------------------------------------------------------------------------------

template <int K>
void keypair_derand_t(uint8_t *ek, uint8_t *dk, const uint8_t seed[64]) {
  using P = Params<K>;
  uint8_t dk_in[33];
  uint8_t rho_sigma[64];
  OPENSSL_memcpy(dk_in, seed, 32);
  dk_in[32] = K;  // domain separation by parameter set
  hash_g(rho_sigma, dk_in, sizeof(dk_in));
  indcpa_keypair_t<K>(ek, dk, rho_sigma);
  OPENSSL_cleanse(rho_sigma, sizeof(rho_sigma));
  OPENSSL_cleanse(dk_in, sizeof(dk_in));
  OPENSSL_memcpy(dk + P::POLYVEC, ek, P::EK);
  hash_h(dk + 2 * P::POLYVEC + 32, ek, P::EK);
  OPENSSL_memcpy(dk + 2 * P::POLYVEC + 64, seed + 32, 32);
}

template <int K>
int enc_derand_t(uint8_t *ct, uint8_t ss[32], const uint8_t *ek, const uint8_t m[32]) {
  using P = Params<K>;
  // Modulus check: the key must be the canonical encoding of its own coefficients.
  {
    mlk_poly t[K];
    uint8_t again[P::POLYVEC];
    Vec<K>::frombytes(t, ek);
    Vec<K>::reduce(t);
    Vec<K>::tobytes(again, t);
    // The key is public: nothing here needs wiping.
    const uint8_t differs = mlk_ct_memcmp(again, ek, P::POLYVEC);
    if (differs != 0) return -1;
  }
  uint8_t buf[64], kr[64];
  OPENSSL_memcpy(buf, m, 32);
  hash_h(buf + 32, ek, P::EK);
  hash_g(kr, buf, sizeof(buf));
  indcpa_enc_t<K>(ct, m, ek, kr + 32);
  OPENSSL_memcpy(ss, kr, 32);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(kr, sizeof(kr));
  return 0;
}

// H(ek) and J(zc) side by side in the first two lanes of the four-way permutation when AVX2 is
// selected, else one after the other. H runs at SHA3-256's rate, J at SHAKE256's, the same 136
// bytes; for every parameter set the two inputs also span the same number of whole blocks, so the
// lanes absorb in step and finish with one permutation each.
void hash_h_and_j(uint8_t h[32], const uint8_t *ek, size_t ek_len, uint8_t j[32], const uint8_t *zc,
                  size_t zc_len) {
  constexpr size_t R = (1600 - 2 * 256) / 8;
  static_assert(R == SHAKE256_BLOCKSIZE);
  if (!mlkem_avx2_selected() || ek_len / R != zc_len / R) {
    hash_h(h, ek, ek_len);
    hash_j(j, 32, zc, zc_len);
    return;
  }
  // Lane i of sponge s at A[4i + s]; J's lane holds z, so the state is wiped.
  alignas(32) uint64_t A[100] = {};
  const size_t blocks = ek_len / R;
  for (size_t b = 0; b < blocks; b++) {
    for (size_t i = 0; i < R / 8; i++) {
      A[4 * i] ^= CRYPTO_load_u64_le(ek + R * b + 8 * i);
      A[4 * i + 1] ^= CRYPTO_load_u64_le(zc + R * b + 8 * i);
    }
    mlkem_keccak_x4_avx2(A);
  }
  uint8_t last[2][R] = {};
  OPENSSL_memcpy(last[0], ek + R * blocks, ek_len - R * blocks);
  OPENSSL_memcpy(last[1], zc + R * blocks, zc_len - R * blocks);
  last[0][ek_len - R * blocks] = SHA3_PAD_CHAR;
  last[1][zc_len - R * blocks] = SHAKE_PAD_CHAR;
  last[0][R - 1] |= 0x80;
  last[1][R - 1] |= 0x80;
  for (size_t i = 0; i < R / 8; i++) {
    A[4 * i] ^= CRYPTO_load_u64_le(last[0] + 8 * i);
    A[4 * i + 1] ^= CRYPTO_load_u64_le(last[1] + 8 * i);
  }
  mlkem_keccak_x4_avx2(A);
  for (size_t i = 0; i < 4; i++) {
    CRYPTO_store_u64_le(h + 8 * i, A[4 * i]);
    CRYPTO_store_u64_le(j + 8 * i, A[4 * i + 1]);
  }
  OPENSSL_cleanse(last, sizeof(last));
  OPENSSL_cleanse(A, sizeof(A));
}

template <int K>
bool decapsulation_key_valid_t(const uint8_t *dk) {
  using P = Params<K>;
  // Hash check of the embedded encapsulation key; both sides are public.
  uint8_t hk[32];
  hash_h(hk, dk + P::POLYVEC, P::EK);
  const bool good = memcmp(hk, dk + 2 * P::POLYVEC + 32, 32) == 0;
  OPENSSL_cleanse(hk, sizeof(hk));
  return good;
}

template <int K>
int decapsulate_t(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *dk, bool key_checked) {
  using P = Params<K>;
  if (ss == nullptr || ss_len == nullptr || *ss_len < 32) return 1;
  const uint8_t *sk = dk;
  const uint8_t *ek = dk + P::POLYVEC;
  const uint8_t *h = dk + 2 * P::POLYVEC + 32;
  const uint8_t *z = dk + 2 * P::POLYVEC + 64;
  uint8_t buf[64], kr[64], rejection[32];
  uint8_t scratch[32 + P::CT];
  // The rejection key J(z || ct) is always computed, first: beside the key's hash check when that
  // is made here. The caller's ss is only written once both are known to be usable.
  OPENSSL_memcpy(scratch, z, 32);
  OPENSSL_memcpy(scratch + 32, ct, P::CT);
  if (key_checked) {
    hash_j(rejection, 32, scratch, sizeof(scratch));
  } else {
    uint8_t hk[32];
    hash_h_and_j(hk, ek, P::EK, rejection, scratch, sizeof(scratch));
    // Both sides of the hash check are public.
    const bool good = memcmp(hk, h, 32) == 0;
    if (!good) {
      OPENSSL_cleanse(rejection, sizeof(rejection));
      OPENSSL_cleanse(scratch, sizeof(scratch));
      return -1;
    }
  }
  indcpa_dec_t<K>(buf, ct, sk);
  OPENSSL_memcpy(buf + 32, h, 32);
  hash_g(kr, buf, sizeof(buf));
  indcpa_enc_t<K>(scratch, buf, ek, kr + 32);
  // Same steps whatever the comparison says: the selection is a masked copy.
  const uint8_t fail = mlk_ct_memcmp(ct, scratch, P::CT);
  OPENSSL_memcpy(ss, rejection, 32);
  mlk_ct_cmov_zero(ss, kr, fail);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(kr, sizeof(kr));
  OPENSSL_cleanse(rejection, sizeof(rejection));
  OPENSSL_cleanse(scratch, sizeof(scratch));
  *ss_len = 32;
  return 0;
}

}  // namespace

// ---- runtime-k forms ----------------------------------------------------------------------------

#define MLKEM_BY_K(k, call) \
  switch (k) {              \
    case 2:                 \
      call(2);              \
      break;                \
    case 3:                 \
      call(3);              \
      break;                \
    default:                \
      LC_ASSERT(k == 4);    \
      call(4);              \
      break;                \
  }

void gen_matrix(int k, mlk_poly *a, const uint8_t rho[32], bool transposed) {
#define CALL(K) gen_matrix_t<K>(a, rho, transposed)
  MLKEM_BY_K(k, CALL)
#undef CALL
}

void keypair_derand(int k, uint8_t *ek, uint8_t *dk, const uint8_t seed[64]) {
#define CALL(K) keypair_derand_t<K>(ek, dk, seed)
  MLKEM_BY_K(k, CALL)
#undef CALL
}

int enc_derand(int k, uint8_t *ct, uint8_t ss[32], const uint8_t *ek, const uint8_t m[32]) {
  int r = -1;
#define CALL(K) r = enc_derand_t<K>(ct, ss, ek, m)
  MLKEM_BY_K(k, CALL)
#undef CALL
  return r;
}

int decapsulate(int k, uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *dk) {
  int r = 1;
#define CALL(K) r = decapsulate_t<K>(ss, ss_len, ct, dk, false)
  MLKEM_BY_K(k, CALL)
#undef CALL
  return r;
}

bool decapsulation_key_valid(int k, const uint8_t *dk) {
  bool r = false;
#define CALL(K) r = decapsulation_key_valid_t<K>(dk)
  MLKEM_BY_K(k, CALL)
#undef CALL
  return r;
}

int decapsulate_checked_key(int k, uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *dk) {
  int r = 1;
#define CALL(K) r = decapsulate_t<K>(ss, ss_len, ct, dk, true)
  MLKEM_BY_K(k, CALL)
#undef CALL
  return r;
}

}  // namespace klt_lc::mlkem
