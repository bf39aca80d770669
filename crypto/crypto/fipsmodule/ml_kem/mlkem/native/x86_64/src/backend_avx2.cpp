// Vector backend of the ML-KEM arithmetic for x86-64 with AVX2: four Keccak sponges in one set of
// 256-bit registers, the wide transform layers, reductions and the cached inner product on 16
// coefficients at a time. Coefficients stay in the portable order, and every routine gives the same
// values as its portable counterpart bit for bit, so keys, ciphertexts and secrets are identical.
//
// Selected only when the capability vector reports AVX2 together with BMI2 and POPCNT, the set the
// vector sampler family is built for; anything less takes the portable routines.

#include <immintrin.h>
#include <klt_lc/sha3.h>
#include <string.h>

#include "../../../../../../internal.h"
#include "../../../kem.h"

#define AVX2_FN __attribute__((target("avx2,bmi2,popcnt")))

namespace klt_lc::mlkem {

namespace {

// ---- four-way Keccak-f[1600] ----------------------------------------------------------------------

struct RhoPi {
  int rot[25];
  int dest[25];
};

constexpr RhoPi make_rho_pi() {
  RhoPi t{};
  // rho offsets along the (x, y) -> (y, 2x + 3y) walk; pi sends lane (x, y) to (y, 2x + 3y).
  int x = 1, y = 0;
  for (int i = 0; i < 24; i++) {
    t.rot[x + 5 * y] = ((i + 1) * (i + 2) / 2) % 64;
    const int nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  for (int xx = 0; xx < 5; xx++)
    for (int yy = 0; yy < 5; yy++) t.dest[xx + 5 * yy] = yy + 5 * ((2 * xx + 3 * yy) % 5);
  return t;
}
constexpr RhoPi kRhoPi = make_rho_pi();

AVX2_FN inline __m256i rol(__m256i v, int n) {
  if (n == 0) return v;
  return _mm256_or_si256(_mm256_sll_epi64(v, _mm_cvtsi32_si128(n)),
                         _mm256_srl_epi64(v, _mm_cvtsi32_si128(64 - n)));
}

AVX2_FN void keccak_x4(uint64_t A4[100]) {
  __m256i A[25];
  for (int i = 0; i < 25; i++)
    A[i] = _mm256_set_epi64x(static_cast<long long>(A4[75 + i]), static_cast<long long>(A4[50 + i]),
                             static_cast<long long>(A4[25 + i]), static_cast<long long>(A4[i]));
  for (int round = 0; round < 24; round++) {
    __m256i C[5], D[5], B[25];
    // Fully unrolled, every lane index is a constant and the 25 lanes stay in registers.
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++)
      C[x] = _mm256_xor_si256(_mm256_xor_si256(A[x], A[x + 5]),
                              _mm256_xor_si256(_mm256_xor_si256(A[x + 10], A[x + 15]), A[x + 20]));
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) D[x] = _mm256_xor_si256(C[(x + 4) % 5], rol(C[(x + 1) % 5], 1));
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) B[kRhoPi.dest[i]] = rol(_mm256_xor_si256(A[i], D[i % 5]), kRhoPi.rot[i]);
#pragma GCC unroll 5
    for (int y = 0; y < 5; y++)
#pragma GCC unroll 5
      for (int x = 0; x < 5; x++)
        A[x + 5 * y] = _mm256_xor_si256(B[x + 5 * y],
                                        _mm256_andnot_si256(B[(x + 1) % 5 + 5 * y], B[(x + 2) % 5 + 5 * y]));
    A[0] = _mm256_xor_si256(A[0], _mm256_set1_epi64x(static_cast<long long>(KLTLC_keccak_iotas[round])));
  }
  alignas(32) uint64_t lanes[4];
  for (int i = 0; i < 25; i++) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), A[i]);
    for (int s = 0; s < 4; s++) A4[25 * s + i] = lanes[s];
  }
}

AVX2_FN void squeezeblocks_x4_avx2(uint64_t A4[100], uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                   uint8_t *out3, size_t nblocks, size_t r) {
  uint8_t *out[4] = {out0, out1, out2, out3};
  for (; nblocks > 0; nblocks--) {
    keccak_x4(A4);
    for (int s = 0; s < 4; s++) {
      KeccakF1600_ExtractBytes(A4 + 25 * s, out[s], r);
      out[s] += r;
    }
  }
}

void absorb_once_x4_avx2(uint64_t A4[100], const uint8_t *in0, const uint8_t *in1, const uint8_t *in2,
                         const uint8_t *in3, size_t inlen, size_t r, uint8_t pad) {
  if (inlen < r) {
    // The samplers' inputs (33 or 34 bytes) fit in one block: no permutation while absorbing.
    Keccak1600_Absorb_once_x4(A4, in0, in1, in2, in3, inlen, r, pad);
    return;
  }
  const uint8_t *in[4] = {in0, in1, in2, in3};
  while (inlen >= r) {
    for (int s = 0; s < 4; s++) {
      KeccakF1600_XORBytes(A4 + 25 * s, in[s], r);
      in[s] += r;
    }
    keccak_x4(A4);
    inlen -= r;
  }
  Keccak1600_Absorb_once_x4(A4, in[0], in[1], in[2], in[3], inlen, r, pad);
}

// ---- arithmetic -------------------------------------------------------------------------------------

AVX2_FN inline __m256i fqmul(__m256i a, __m256i b) {
  const __m256i q = _mm256_set1_epi16(Q), qinv = _mm256_set1_epi16(-3327);
  const __m256i lo = _mm256_mullo_epi16(a, b), hi = _mm256_mulhi_epi16(a, b);
  const __m256i t = _mm256_mullo_epi16(lo, qinv);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, q));
}

AVX2_FN inline __m256i barrett(__m256i a) {
  const __m256i t = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_mulhi_epi16(a, _mm256_set1_epi16(20159)), _mm256_set1_epi16(512)), 10);
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(Q)));
}

AVX2_FN inline __m256i load(const int16_t *p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}
AVX2_FN inline void store(int16_t *p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }

AVX2_FN void ntt_avx2(mlk_poly *p) {
  int16_t *r = p->coeffs;
  int k = 1;
  for (int len = 128; len >= 16; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const __m256i z = _mm256_set1_epi16(mlk_zetas[k++]);
      for (int j = start; j < start + len; j += 16) {
        const __m256i a = load(r + j), t = fqmul(load(r + j + len), z);
        store(r + j + len, _mm256_sub_epi16(a, t));
        store(r + j, _mm256_add_epi16(a, t));
      }
    }
  }
  // The last three layers work inside one vector of 16 coefficients: blocks of 16, 8 and 4 with
  // one twiddle each, the two halves of every butterfly split out by shuffles and merged by blends.
  for (int j = 0; j < N; j += 16) {
    __m256i v = load(r + j);
    {  // len 8: twiddle 16 + j / 16
      const __m256i z = _mm256_set1_epi16(mlk_zetas[16 + j / 16]);
      const __m256i lo = _mm256_permute2x128_si256(v, v, 0x00), hi = _mm256_permute2x128_si256(v, v, 0x11);
      const __m256i t = fqmul(hi, z);
      v = _mm256_permute2x128_si256(_mm256_add_epi16(lo, t), _mm256_sub_epi16(lo, t), 0x20);
    }
    {  // len 4: twiddles 32 + j / 8 and the next one
      const int16_t z0 = mlk_zetas[32 + j / 8], z1 = mlk_zetas[33 + j / 8];
      const __m256i z = _mm256_setr_epi16(z0, z0, z0, z0, z0, z0, z0, z0, z1, z1, z1, z1, z1, z1, z1, z1);
      const __m256i lo = _mm256_shuffle_epi32(v, 0x44), hi = _mm256_shuffle_epi32(v, 0xEE);
      const __m256i t = fqmul(hi, z);
      v = _mm256_blend_epi32(_mm256_add_epi16(lo, t), _mm256_sub_epi16(lo, t), 0xCC);
    }
    {  // len 2: twiddles 64 + j / 4 and the next three
      const int16_t *zs = mlk_zetas + 64 + j / 4;
      const __m256i z = _mm256_setr_epi16(zs[0], zs[0], zs[0], zs[0], zs[1], zs[1], zs[1], zs[1], zs[2],
                                          zs[2], zs[2], zs[2], zs[3], zs[3], zs[3], zs[3]);
      const __m256i lo = _mm256_shuffle_epi32(v, 0xA0), hi = _mm256_shuffle_epi32(v, 0xF5);
      const __m256i t = fqmul(hi, z);
      v = _mm256_blend_epi32(_mm256_add_epi16(lo, t), _mm256_sub_epi16(lo, t), 0xAA);
    }
    store(r + j, v);
  }
}

AVX2_FN void invntt_avx2(mlk_poly *p) {
  int16_t *r = p->coeffs;
  const __m256i f = _mm256_set1_epi16(1441);
  for (int j = 0; j < N; j += 16) store(r + j, fqmul(load(r + j), f));
  // The first three layers inside one vector, mirroring the forward transform.
  for (int j = 0; j < N; j += 16) {
    __m256i v = load(r + j);
    {  // len 2: twiddles 127 - j / 4 down to the next three
      const int16_t *zs = mlk_zetas + 127 - j / 4;
      const __m256i z = _mm256_setr_epi16(zs[0], zs[0], zs[0], zs[0], zs[-1], zs[-1], zs[-1], zs[-1], zs[-2],
                                          zs[-2], zs[-2], zs[-2], zs[-3], zs[-3], zs[-3], zs[-3]);
      const __m256i lo = _mm256_shuffle_epi32(v, 0xA0), hi = _mm256_shuffle_epi32(v, 0xF5);
      v = _mm256_blend_epi32(barrett(_mm256_add_epi16(lo, hi)), fqmul(_mm256_sub_epi16(hi, lo), z), 0xAA);
    }
    {  // len 4: twiddles 63 - j / 8 and the one below
      const int16_t z0 = mlk_zetas[63 - j / 8], z1 = mlk_zetas[62 - j / 8];
      const __m256i z = _mm256_setr_epi16(z0, z0, z0, z0, z0, z0, z0, z0, z1, z1, z1, z1, z1, z1, z1, z1);
      const __m256i lo = _mm256_shuffle_epi32(v, 0x44), hi = _mm256_shuffle_epi32(v, 0xEE);
      v = _mm256_blend_epi32(barrett(_mm256_add_epi16(lo, hi)), fqmul(_mm256_sub_epi16(hi, lo), z), 0xCC);
    }
    {  // len 8: twiddle 31 - j / 16
      const __m256i z = _mm256_set1_epi16(mlk_zetas[31 - j / 16]);
      const __m256i lo = _mm256_permute2x128_si256(v, v, 0x00), hi = _mm256_permute2x128_si256(v, v, 0x11);
      v = _mm256_permute2x128_si256(barrett(_mm256_add_epi16(lo, hi)), fqmul(_mm256_sub_epi16(hi, lo), z),
                                    0x20);
    }
    store(r + j, v);
  }
  int k = 15;
  for (int len = 16; len <= 128; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const __m256i z = _mm256_set1_epi16(mlk_zetas[k--]);
      for (int j = start; j < start + len; j += 16) {
        const __m256i a = load(r + j), b = load(r + j + len);
        store(r + j, barrett(_mm256_add_epi16(a, b)));
        store(r + j + len, fqmul(_mm256_sub_epi16(b, a), z));
      }
    }
  }
}

AVX2_FN void reduce_avx2(mlk_poly *p) {
  const __m256i q = _mm256_set1_epi16(Q);
  for (int j = 0; j < N; j += 16) {
    const __m256i r = barrett(load(p->coeffs + j));
    store(p->coeffs + j, _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), q)));
  }
}

AVX2_FN void tomont_avx2(mlk_poly *p) {
  const __m256i f = _mm256_set1_epi16(1353);
  for (int j = 0; j < N; j += 16) store(p->coeffs + j, fqmul(load(p->coeffs + j), f));
}

// Montgomery reduction of eight 32-bit sums, the result in the low 16 bits of each lane.
AVX2_FN inline __m256i montgomery_reduce32(__m256i a) {
  __m256i t = _mm256_mullo_epi32(a, _mm256_set1_epi32(62209));
  t = _mm256_srai_epi32(_mm256_slli_epi32(t, 16), 16);
  return _mm256_srai_epi32(_mm256_sub_epi32(a, _mm256_mullo_epi32(t, _mm256_set1_epi32(Q))), 16);
}

AVX2_FN void basemul_acc_cached_avx2(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                     const mlk_poly_mulcache *b_cache, int k) {
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  for (int j = 0; j < N; j += 16) {
    __m256i t0 = _mm256_setzero_si256(), t1 = _mm256_setzero_si256();
    for (int v = 0; v < k; v++) {
      const __m256i av = load(a[v].coeffs + j), bv = load(b[v].coeffs + j);
      const __m256i c = _mm256_slli_epi32(
          _mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(b_cache[v].coeffs + j / 2))),
          16);
      // (b0, cache) pairs give a0 b0 + a1 cache; swapped (b1, b0) pairs give a0 b1 + a1 b0.
      t0 = _mm256_add_epi32(t0, _mm256_madd_epi16(av, _mm256_or_si256(_mm256_and_si256(bv, low), c)));
      const __m256i swapped = _mm256_shufflelo_epi16(_mm256_shufflehi_epi16(bv, 0xB1), 0xB1);
      t1 = _mm256_add_epi32(t1, _mm256_madd_epi16(av, swapped));
    }
    const __m256i r0 = montgomery_reduce32(t0), r1 = montgomery_reduce32(t1);
    store(r->coeffs + j, _mm256_or_si256(_mm256_and_si256(r0, low), _mm256_slli_epi32(r1, 16)));
  }
}

// The odd coefficients of each pair times its zeta, alternately positive and negative: 32
// coefficients give 16 cache entries.
AVX2_FN void mulcache_compute_avx2(mlk_poly_mulcache *x, const mlk_poly *a) {
  for (int j = 0; j < N; j += 32) {
    const __m256i odd0 = _mm256_srai_epi32(load(a->coeffs + j), 16);
    const __m256i odd1 = _mm256_srai_epi32(load(a->coeffs + j + 16), 16);
    // The pack interleaves the 128-bit lanes of its two inputs; the permutation restores the order.
    const __m256i odd = _mm256_permute4x64_epi64(_mm256_packs_epi32(odd0, odd1), 0xD8);
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mlk_zetas + 64 + j / 4));
    const __m128i nz = _mm_sub_epi16(_mm_setzero_si128(), z);
    const __m256i zz = _mm256_set_m128i(_mm_unpackhi_epi16(z, nz), _mm_unpacklo_epi16(z, nz));
    store(x->coeffs + j / 2, fqmul(odd, zz));
  }
}

// ---- samplers -----------------------------------------------------------------------------------------

// Centred binomial noise, 16 input bytes (32 coefficients) at a time: per nibble a - b + 3 from the
// pair counts, then split into bytes, interleaved back into coefficient order and widened.
AVX2_FN void cbd2_avx2(mlk_poly *r, const uint8_t buf[128]) {
  const __m128i m55 = _mm_set1_epi8(0x55), m33 = _mm_set1_epi8(0x33), m0f = _mm_set1_epi8(0x0F);
  const __m128i three = _mm_set1_epi8(3);
  for (int i = 0; i < 8; i++) {
    __m128i f0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + 16 * i));
    __m128i f1 = _mm_and_si128(_mm_srli_epi16(f0, 1), m55);
    f0 = _mm_add_epi8(_mm_and_si128(f0, m55), f1);
    f1 = _mm_and_si128(_mm_srli_epi16(f0, 2), m33);
    f0 = _mm_sub_epi8(_mm_add_epi8(_mm_and_si128(f0, m33), m33), f1);
    const __m128i lo = _mm_sub_epi8(_mm_and_si128(f0, m0f), three);
    const __m128i hi = _mm_sub_epi8(_mm_and_si128(_mm_srli_epi16(f0, 4), m0f), three);
    store(r->coeffs + 32 * i, _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(lo, hi)));
    store(r->coeffs + 32 * i + 16, _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(lo, hi)));
  }
}

// For each 8-bit acceptance mask, the byte indices that pack the accepted 16-bit lanes to the front.
struct RejTable {
  alignas(16) uint8_t idx[256][16];
};
constexpr RejTable make_rej_table() {
  RejTable t{};
  for (int m = 0; m < 256; m++) {
    int n = 0;
    for (int i = 0; i < 8; i++)
      if ((m >> i) & 1) {
        t.idx[m][2 * n] = static_cast<uint8_t>(2 * i);
        t.idx[m][2 * n + 1] = static_cast<uint8_t>(2 * i + 1);
        n++;
      }
    for (; n < 8; n++) t.idx[m][2 * n] = t.idx[m][2 * n + 1] = 0xFF;
  }
  return t;
}
constexpr RejTable kRejTable = make_rej_table();

// The first 504 bytes of a matrix stream: 16 candidates from every 24 bytes, accepted ones packed
// with PEXT, POPCNT and a shuffle; the last stretch (or anything that could pass 256) is left to
// the portable sampler, so the result is the portable one exactly.
AVX2_FN unsigned rej_uniform_504_avx2(int16_t *r, const uint8_t *buf) {
  alignas(32) int16_t stage[N + 16];
  const __m256i idx = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 4, 5, 5, 6, 7, 8, 8,
                                       9, 10, 11, 11, 12, 13, 14, 14, 15);
  const __m256i q = _mm256_set1_epi16(Q), low12 = _mm256_set1_epi16(0x0FFF);
  unsigned ctr = 0, pos = 0;
  // Each step reads 32 bytes (the buffer has 8 readable bytes past 504).
  while (ctr <= N - 16 && pos + 24 <= 504) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(buf + pos));
    v = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0x94), idx);
    v = _mm256_blend_epi16(_mm256_and_si256(v, low12), _mm256_srli_epi16(v, 4), 0xAA);
    const unsigned good =
        _pext_u32(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(q, v))), 0x55555555u);
    const unsigned m0 = good & 0xFF, m1 = good >> 8;
    const __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(stage + ctr),
        _mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i *>(kRejTable.idx[m0]))));
    ctr += static_cast<unsigned>(_mm_popcnt_u32(m0));
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(stage + ctr),
        _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i *>(kRejTable.idx[m1]))));
    ctr += static_cast<unsigned>(_mm_popcnt_u32(m1));
    pos += 24;
  }
  memcpy(r, stage, ctr * sizeof(int16_t));
  return mlk_rej_uniform(r, ctr, buf + pos, 504 - pos);
}

// The same arithmetic wrapped so that the table holds plain function pointers.
void ntt_entry(mlk_poly *p) { ntt_avx2(p); }
void invntt_entry(mlk_poly *p) { invntt_avx2(p); }
void reduce_entry(mlk_poly *p) { reduce_avx2(p); }
void tomont_entry(mlk_poly *p) { tomont_avx2(p); }
void mulcache_entry(mlk_poly_mulcache *x, const mlk_poly *a) { mulcache_compute_avx2(x, a); }
void basemul_entry(mlk_poly *r, const mlk_poly *a, const mlk_poly *b, const mlk_poly_mulcache *c, int k) {
  basemul_acc_cached_avx2(r, a, b, c, k);
}
void squeeze_entry(uint64_t A4[100], uint8_t *o0, uint8_t *o1, uint8_t *o2, uint8_t *o3, size_t n, size_t r) {
  squeezeblocks_x4_avx2(A4, o0, o1, o2, o3, n, r);
}
unsigned rej_uniform_504(int16_t *r, const uint8_t *buf) { return rej_uniform_504_avx2(r, buf); }
void cbd2_entry(mlk_poly *r, const uint8_t buf[128]) { cbd2_avx2(r, buf); }

const Backend kAvx2 = {
    .name = "avx2",
    .ntt = ntt_entry,
    .invntt_tomont = invntt_entry,
    .reduce = reduce_entry,
    .tomont = tomont_entry,
    .mulcache_compute = mulcache_entry,
    .basemul_acc_cached = basemul_entry,
    .ntt_tobytes = poly_tobytes,
    .ntt_frombytes = poly_frombytes,
    .rej_uniform_504 = rej_uniform_504,
    .cbd2 = cbd2_entry,
    .absorb_once_x4 = absorb_once_x4_avx2,
    .squeezeblocks_x4 = squeeze_entry,
};

}  // namespace

const Backend *backend_avx2(const uint32_t cap[4]) {
  const bool popcnt = CRYPTO_cap_bit(cap, 1, 23);
  if (!CRYPTO_is_AVX2_capable(cap) || !CRYPTO_is_BMI2_capable(cap) || !popcnt) return nullptr;
  return &kAvx2;
}

}  // namespace klt_lc::mlkem
