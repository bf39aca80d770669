// GHASH implementations. Table entries hold the shifted form sh(V) = int(V * x^-1), so a reduced
// carry-less product of int(X) and sh(H) is int(X * H) with no correction step.

#include <immintrin.h>
#include <string.h>

#include "internal.h"
#include "clmul_inl.h"

namespace {

using namespace ghash_clmul;

typedef unsigned __int128 u128;

inline uint64_t load_be64(const uint8_t *p) { return CRYPTO_load_u64_be(p); }
inline void store_be64(uint8_t *p, uint64_t v) { CRYPTO_store_u64_be(p, v); }

// Two-phase reduction of the 256-bit product r3:r2:r1:r0.
inline void reduce(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3, uint64_t *hi,
                   uint64_t *lo) {
  r1 ^= (r0 << 63) ^ (r0 << 62) ^ (r0 << 57);
  u128 t = (u128(r1) << 64) | r0;
  u128 u = (u128(r3) << 64) | r2;
  u128 res = u ^ t ^ (t >> 1) ^ (t >> 2) ^ (t >> 7);
  *hi = uint64_t(res >> 64);
  *lo = uint64_t(res);
}

inline void mul_nohw(uint64_t xh, uint64_t xl, uint64_t hh, uint64_t hl, uint64_t *out_h,
                     uint64_t *out_l) {
  uint64_t lo_l, lo_h, hi_l, hi_h, mid_l, mid_h;
  gcm_mul64_nohw(&lo_l, &lo_h, xl, hl);
  gcm_mul64_nohw(&hi_l, &hi_h, xh, hh);
  gcm_mul64_nohw(&mid_l, &mid_h, xh ^ xl, hh ^ hl);
  mid_l ^= lo_l ^ hi_l;
  mid_h ^= lo_h ^ hi_h;
  reduce(lo_l, lo_h ^ mid_l, hi_l ^ mid_h, hi_h, out_h, out_l);
}

inline void read_nohw_entry(const uint8_t Htable[16][16], uint64_t *hh, uint64_t *hl) {
  memcpy(hh, Htable[0], 8);
  memcpy(hl, Htable[0] + 8, 8);
}

// sh(H) from the two halves of int(H).
inline void shifted(const uint64_t H[2], uint64_t *hh, uint64_t *hl) {
  uint64_t carry = 0 - (H[0] >> 63);
  *hh = (H[0] << 1) | (H[1] >> 63);
  *hl = H[1] << 1;
  *hh ^= carry & 0xC200000000000000u;
  *hl ^= carry & 1;
}

CLMUL_TARGET void init_powers(uint8_t Htable[16][16], const uint64_t H[2], int count) {
  uint64_t hh, hl;
  shifted(H, &hh, &hl);
  __m128i h = _mm_set_epi64x(int64_t(hh), int64_t(hl));
  __m128i p = h;
  for (int i = 0; i < count; i++) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(Htable[i]), p);
    Acc a{};
    mul_acc(a, p, h, true);
    p = reduce_acc(a);
  }
}

CLMUL_TARGET void gmult_clmul_impl(uint8_t Xi[16], const uint8_t Htable[16][16]) {
  __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Xi)));
  Acc a{};
  mul_acc(a, x, entry(Htable, 0), true);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Xi), bswap128(reduce_acc(a)));
}

// N blocks per reduction: X <- (X ^ B0) H^N ^ B1 H^(N-1) ^ ... ^ B(N-1) H.
template <int N>
CLMUL_TARGET void ghash_clmul_impl(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                   size_t len) {
  __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(Xi)));
  while (len >= 16 * size_t(N)) {
    Acc a{};
    for (int j = 0; j < N; j++) {
      __m128i b = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * j)));
      if (j == 0) b = _mm_xor_si128(b, x);
      mul_acc(a, b, entry(Htable, N - 1 - j), j == 0);
    }
    x = reduce_acc(a);
    in += 16 * N;
    len -= 16 * N;
  }
  while (len >= 16) {
    __m128i b = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    Acc a{};
    mul_acc(a, _mm_xor_si128(x, b), entry(Htable, 0), true);
    x = reduce_acc(a);
    in += 16;
    len -= 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(Xi), bswap128(x));
}

}  // namespace

extern "C" void gcm_mul64_nohw(uint64_t *out_lo, uint64_t *out_hi, uint64_t a, uint64_t b) noexcept {
  // Interleaved masks leave room for carries: with the bottom four bits of a set aside, at most
  // 15 products meet in one bit position of a class.
  const uint64_t m = 0x1111111111111111u;
  uint64_t a_parts[4], b_parts[4];
  for (int i = 0; i < 4; i++) {
    a_parts[i] = a & ((0x1111111111111110u) << i);
    b_parts[i] = b & (m << i);
  }
  u128 c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) c[(i + j) % 4] ^= u128(a_parts[i]) * b_parts[j];
  }
  const u128 m128 = (u128(m) << 64) | m;
  u128 r = (c[0] & m128) | (c[1] & (m128 << 1)) | (c[2] & (m128 << 2)) | (c[3] & (m128 << 3));
  for (int i = 0; i < 4; i++) {
    u128 mask = u128(0) - u128((a >> i) & 1);
    r ^= (u128(b) << i) & mask;
  }
  *out_lo = uint64_t(r);
  *out_hi = uint64_t(r >> 64);
}

extern "C" void gcm_gmult_nohw(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  uint64_t hh, hl, rh, rl;
  read_nohw_entry(Htable, &hh, &hl);
  mul_nohw(load_be64(Xi), load_be64(Xi + 8), hh, hl, &rh, &rl);
  store_be64(Xi, rh);
  store_be64(Xi + 8, rl);
}

extern "C" void gcm_ghash_nohw(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                               size_t len) noexcept {
  uint64_t hh, hl;
  read_nohw_entry(Htable, &hh, &hl);
  uint64_t xh = load_be64(Xi), xl = load_be64(Xi + 8);
  for (; len >= 16; len -= 16, in += 16) {
    mul_nohw(xh ^ load_be64(in), xl ^ load_be64(in + 8), hh, hl, &xh, &xl);
  }
  store_be64(Xi, xh);
  store_be64(Xi + 8, xl);
}

extern "C" void gcm_init_clmul(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {
  init_powers(Htable, H, 4);
}
extern "C" void gcm_gmult_clmul(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  gmult_clmul_impl(Xi, Htable);
}
extern "C" void gcm_ghash_clmul(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                size_t len) noexcept {
  ghash_clmul_impl<4>(Xi, Htable, in, len);
}

extern "C" void gcm_init_avx(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {
  init_powers(Htable, H, 8);
}
extern "C" void gcm_gmult_avx(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  gmult_clmul_impl(Xi, Htable);
}
extern "C" void gcm_ghash_avx(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                              size_t len) noexcept {
  ghash_clmul_impl<8>(Xi, Htable, in, len);
}

extern "C" enum ghash_impl ghash_select_impl(const uint32_t cap[4]) noexcept {
  if (gcm_avx512_selected(cap)) return GHASH_IMPL_AVX512;
  if (CRYPTO_is_FXSR_capable(cap) && CRYPTO_is_PCLMUL_capable(cap)) {
    return (cap[1] & 0x10400000u) == 0x10400000u ? GHASH_IMPL_AVX : GHASH_IMPL_CLMUL;
  }
  if (CRYPTO_is_SSSE3_capable(cap)) return GHASH_IMPL_SSSE3;
  return GHASH_IMPL_NOHW;
}

extern "C" int gcm_avx512_selected(const uint32_t cap[4]) noexcept {
  return CRYPTO_is_VAES_capable(cap) && CRYPTO_is_VPCLMULQDQ_capable(cap) &&
         (cap[2] & 0xC0030000u) == 0xC0030000u;
}

extern "C" void CRYPTO_ghash_init_impl(enum ghash_impl impl, gmult_func *out_mult,
                                       ghash_func *out_hash, uint8_t Htable[16][16],
                                       int *out_is_avx, const uint8_t H[16]) noexcept {
  *out_is_avx = 0;
  const uint64_t h[2] = {load_be64(H), load_be64(H + 8)};
  switch (impl) {
    case GHASH_IMPL_AVX512:  // AVX-512 GHASH is not built; the AVX form serves its slot.
    case GHASH_IMPL_AVX:
      gcm_init_avx(Htable, h);
      *out_mult = gcm_gmult_avx;
      *out_hash = gcm_ghash_avx;
      *out_is_avx = 1;
      return;
    case GHASH_IMPL_CLMUL:
      gcm_init_clmul(Htable, h);
      *out_mult = gcm_gmult_clmul;
      *out_hash = gcm_ghash_clmul;
      return;
    case GHASH_IMPL_SSSE3:  // no SSSE3 table form yet: the portable routines give the same bytes
    case GHASH_IMPL_NOHW:
      break;
  }
  uint64_t hh, hl;
  shifted(h, &hh, &hl);
  memcpy(Htable[0], &hh, 8);
  memcpy(Htable[0] + 8, &hl, 8);
  *out_mult = gcm_gmult_nohw;
  *out_hash = gcm_ghash_nohw;
}

extern "C" void CRYPTO_ghash_init(gmult_func *out_mult, ghash_func *out_hash,
                                  uint8_t Htable[16][16], int *out_is_avx,
                                  const uint8_t H[16]) noexcept {
  CRYPTO_ghash_init_impl(ghash_select_impl(OPENSSL_ia32cap_P), out_mult, out_hash, Htable,
                         out_is_avx, H);
}
