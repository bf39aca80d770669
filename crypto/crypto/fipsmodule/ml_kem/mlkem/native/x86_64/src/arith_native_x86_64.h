// The AVX2 backend of the ML-KEM polynomial layer. In the NTT domain it keeps its own coefficient
// order: position 128h + 16a + b (half h, vector a, lane b) holds the standard coefficient
// 128h + 8b + a, so each half is the 16 x 8 matrix of its coefficients transposed. The forward
// transform produces that order as a side effect of its interleaves; the inverse transform, the
// 12-bit conversions and the matrix sampler (through nttunpack) convert at the domain's edges, so
// keys, ciphertexts and secrets are those of the portable code. Polynomials, caches and the
// constant table must be 32-byte aligned. Every routine takes mlkem_qdata as its last argument.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../../../poly.h"

namespace klt_lc::mlkem {

// Entries of mlkem_qdata (int16 offsets). Scalars fill a whole vector; every multiplied constant c
// has its companion c * q^-1 mod 2^16 beside it.
enum : int {
  MLKEM_QDATA_Q = 0,
  MLKEM_QDATA_QINV = 16,
  MLKEM_QDATA_V = 32,        // Barrett multiplier 20159
  MLKEM_QDATA_FQ = 48,       // companion of f
  MLKEM_QDATA_F = 64,        // f = 1441, the inverse transform's scale
  MLKEM_QDATA_MONTSQQ = 80,  // companion of 1353
  MLKEM_QDATA_MONTSQ = 96,   // 1353 = 2^32 mod q
  MLKEM_QDATA_MASK12 = 112,  // 4095
  MLKEM_QDATA_REVW = 128,    // byte shuffle reversing the 16-bit lanes of each 128-bit half
  MLKEM_QDATA_REVD = 144,    // 32-bit lane permutation 7..0
  MLKEM_QDATA_ZETA1 = 160,   // companion of zeta_1 at 160, zeta_1 at 164, as 64-bit units
  MLKEM_QDATA_LEVELS = 176,  // per half: (companion, twiddle) for levels 2..6 and both level-7 vectors
  MLKEM_QDATA_HALF = 224,    // stride of the per-half level tables
  MLKEM_QDATA_CACHE = 640,   // cache twiddles: level-7 vectors of half 0 and half 1
  MLKEM_QDATA_CACHEQ = 704,  // their companions
  MLKEM_QDATA_LEN = 768,
};

extern const int16_t mlkem_qdata[MLKEM_QDATA_LEN];
// For each 8-bit acceptance mask, the byte shuffle that packs the accepted 16-bit lanes forward.
extern const uint8_t mlkem_rej_uniform_table[256][16];

// 20.108 arithmetic
void mlkem_ntt_avx2(mlk_poly *p, const int16_t *qdata);
void mlkem_invntt_avx2(mlk_poly *p, const int16_t *qdata);
void mlkem_poly_mulcache_compute_avx2(mlk_poly_mulcache *x, const mlk_poly *b, const int16_t *qdata);
void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k2(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                                        const mlk_poly_mulcache *b_cache,
                                                        const int16_t *qdata);
void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k3(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                                        const mlk_poly_mulcache *b_cache,
                                                        const int16_t *qdata);
void mlkem_polyvec_basemul_acc_montgomery_cached_asm_k4(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                                        const mlk_poly_mulcache *b_cache,
                                                        const int16_t *qdata);
void mlkem_reduce_avx2(mlk_poly *p, const int16_t *qdata);
void mlkem_tomont_avx2(mlk_poly *p, const int16_t *qdata);

// Conversions into and out of the AVX2 order.
void mlkem_ntttobytes_avx2(uint8_t r[384], const mlk_poly *a, const int16_t *qdata);
void mlkem_nttfrombytes_avx2(mlk_poly *r, const uint8_t a[384], const int16_t *qdata);
void mlkem_nttunpack_avx2(mlk_poly *p);

// Compression of normal-domain polynomials (standard order); the same bytes as the portable forms.
void mlkem_poly_compress_d10_avx2(uint8_t r[320], const mlk_poly *a);
void mlkem_poly_compress_d11_avx2(uint8_t r[352], const mlk_poly *a);
void mlkem_poly_decompress_d10_avx2(mlk_poly *r, const uint8_t a[320]);
void mlkem_poly_decompress_d11_avx2(mlk_poly *r, const uint8_t a[352]);

// Centred binomial noise with eta 2, the same values as poly_cbd2.
void mlkem_poly_cbd2_avx2(mlk_poly *r, const uint8_t buf[128]);

// Four Keccak sponges side by side, interleaved lane by lane: lane i of sponge s is A[4i + s]
// (A 32-byte aligned). The absorb takes inputs of 32 to 39 bytes (the samplers: a seed and index
// bytes) and pads them with pad.
void mlkem_keccak_x4_avx2(uint64_t A[100]);
void mlkem_shake_x4_absorb_once_avx2(uint64_t A[100], const uint8_t *const in[4], size_t inlen, size_t r,
                                     uint8_t pad);
void mlkem_shake_x4_squeezeblocks_avx2(uint64_t A[100], uint8_t *const out[4], size_t nblocks, size_t r);

}  // namespace klt_lc::mlkem

extern "C" {
// The matrix sampler (assembly; needs BMI2 and POPCNT besides AVX2): 12-bit candidates below q from
// buflen bytes (a positive multiple of 12, with 4 more readable bytes), at most 256 of them into r;
// returns their number. The same values as mlk_rej_uniform from count 0.
unsigned mlkem_rej_uniform_asm(int16_t *r, const uint8_t *buf, unsigned buflen, const uint8_t *table);
}

namespace klt_lc::mlkem {
// The assembly's twin, the same steps in C++.
unsigned mlkem_rej_uniform_avx2(int16_t *r, const uint8_t *buf, unsigned buflen, const uint8_t *table);
}  // namespace klt_lc::mlkem
