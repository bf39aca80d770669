// ML-KEM polynomial layer: signed 16-bit coefficients modulo 3329, NTT-domain arithmetic with a
// multiplication cache, the byte encodings, compression and the samplers. Internal to the library;
// tests call these directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace klt_lc::mlkem {

constexpr int Q = 3329;
constexpr int N = 256;

struct alignas(32) mlk_poly {
  int16_t coeffs[N];
};
struct alignas(32) mlk_poly_mulcache {
  int16_t coeffs[N / 2];
};

constexpr int mlk_bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
// 17^BitRev7(i) * 2^16 mod q, centred.
constexpr int16_t mlk_zeta_value(int i) {
  int v = 1;
  for (int e = 0; e < mlk_bitrev7(i); e++) v = v * 17 % Q;
  v = v * 65536 % Q;
  return static_cast<int16_t>(v > Q / 2 ? v - Q : v);
}

// Twiddles zeta^BitRev7(i) * 2^16 mod q, centred (entry 0 is stored but unused).
extern const int16_t mlk_zetas[128];

// ---- scalar arithmetic --------------------------------------------------------------------------

inline int16_t mlk_montgomery_reduce(int32_t a) {
  const int16_t t = static_cast<int16_t>(static_cast<uint32_t>(a) * 62209u);
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * Q) >> 16);
}
inline int16_t mlk_barrett_reduce(int16_t a) {
  const int32_t t = (static_cast<int32_t>(a) * 20159 + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * Q);
}
inline int16_t mlk_montgomery_mul(int16_t a, int16_t c) {
  return mlk_montgomery_reduce(static_cast<int32_t>(a) * c);
}

// ---- portable polynomial arithmetic -------------------------------------------------------------

void poly_ntt_portable(mlk_poly *p);
void poly_invntt_tomont_portable(mlk_poly *p);
void poly_reduce_portable(mlk_poly *p);
void poly_tomont_portable(mlk_poly *p);
void poly_mulcache_compute_portable(mlk_poly_mulcache *x, const mlk_poly *a);
// r = sum over i < k of a[i] o b[i], times 2^-16, with one reduction per coefficient.
void polyvec_basemul_acc_cached_portable(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                         const mlk_poly_mulcache *b_cache, int k);

// ---- dispatching operations ---------------------------------------------------------------------
// Each takes the AVX2 routine when the capability vector's AVX2 bit is set, read afresh at every
// call (and before every polynomial of a vector), else the portable code. The bit is fixed once the
// library has loaded, so NTT-domain values, whose order differs between the two, never cross.

bool mlkem_avx2_selected();

// Clears the capability vector's AVX2 bit while it lives, when asked to, and restores it: how tests,
// the constant-time check and the benchmarks run the portable path in a process that has AVX2.
class MlkemPortableScope {
 public:
  explicit MlkemPortableScope(bool portable);
  ~MlkemPortableScope();
  MlkemPortableScope(const MlkemPortableScope &) = delete;
  MlkemPortableScope &operator=(const MlkemPortableScope &) = delete;

 private:
  uint32_t saved_;
};
void mlkem_poly_ntt(mlk_poly *p);
void mlkem_poly_invntt_tomont(mlk_poly *p);
void mlkem_poly_tomont(mlk_poly *p);
void mlkem_poly_reduce(mlk_poly *p);

#define KLT_LC_MLKEM_POLYVEC_DECLARE(n, k)                                                        \
  void mlkem##n##_polyvec_reduce(mlk_poly v[k]);                                                  \
  void mlkem##n##_polyvec_mulcache_compute(mlk_poly_mulcache x[k], const mlk_poly a[k]);          \
  void mlkem##n##_polyvec_basemul_acc_montgomery_cached(                                          \
      mlk_poly *r, const mlk_poly a[k], const mlk_poly b[k], const mlk_poly_mulcache b_cache[k]); \
  void mlkem##n##_polyvec_tobytes(uint8_t r[384 * (k)], const mlk_poly a[k]);                     \
  void mlkem##n##_polyvec_frombytes(mlk_poly r[k], const uint8_t a[384 * (k)]);
KLT_LC_MLKEM_POLYVEC_DECLARE(512, 2)
KLT_LC_MLKEM_POLYVEC_DECLARE(768, 3)
KLT_LC_MLKEM_POLYVEC_DECLARE(1024, 4)
#undef KLT_LC_MLKEM_POLYVEC_DECLARE

// ---- encodings ----------------------------------------------------------------------------------

void poly_tobytes(uint8_t r[384], const mlk_poly *a);    // a canonical
void poly_frombytes(mlk_poly *r, const uint8_t a[384]);  // 0..4095, not reduced
void poly_compress_d4(uint8_t r[128], const mlk_poly *a);
void poly_compress_d5(uint8_t r[160], const mlk_poly *a);
// The 10- and 11-bit forms (u of the ciphertext) take the AVX2 routines when selected; the
// _portable forms always run the portable code.
void poly_compress_d10(uint8_t r[320], const mlk_poly *a);
void poly_compress_d11(uint8_t r[352], const mlk_poly *a);
void poly_compress_d10_portable(uint8_t r[320], const mlk_poly *a);
void poly_compress_d11_portable(uint8_t r[352], const mlk_poly *a);
void poly_decompress_d4(mlk_poly *r, const uint8_t a[128]);
void poly_decompress_d5(mlk_poly *r, const uint8_t a[160]);
void poly_decompress_d10(mlk_poly *r, const uint8_t a[320]);
void poly_decompress_d11(mlk_poly *r, const uint8_t a[352]);
void poly_decompress_d10_portable(mlk_poly *r, const uint8_t a[320]);
void poly_decompress_d11_portable(mlk_poly *r, const uint8_t a[352]);
void poly_frommsg(mlk_poly *r, const uint8_t msg[32]);
void poly_tomsg(uint8_t msg[32], const mlk_poly *a);  // a canonical
void poly_cbd2(mlk_poly *r, const uint8_t buf[128]);  // AVX2 when selected
void poly_cbd2_portable(mlk_poly *r, const uint8_t buf[128]);
void poly_cbd3(mlk_poly *r, const uint8_t buf[192]);

// Rejection sampling of 12-bit candidates below q, continuing at r[offset]; returns the count.
// From count 0 with a length that is a multiple of 12 it takes the vector sampler where the
// processor has one, which reads 4 bytes past buflen: such buffers must have them.
unsigned mlk_rej_uniform(int16_t *r, unsigned offset, const uint8_t *buf, unsigned buflen);
unsigned mlk_rej_uniform_portable(int16_t *r, unsigned offset, const uint8_t *buf, unsigned buflen);

// Copies x over r (32 bytes) exactly when b is zero, without a branch on b.
void mlk_ct_cmov_zero(uint8_t *r, const uint8_t *x, uint8_t b);
// 0 when equal, 0xFF otherwise, in time independent of the contents.
uint8_t mlk_ct_memcmp(const uint8_t *a, const uint8_t *b, size_t len);

}  // namespace klt_lc::mlkem
