// GHASH implementations. Table entries hold the shifted form sh(V) = int(V * x^-1), so a reduced
// carry-less product of int(X) and sh(H) is int(X * H) with no correction step.

#include <immintrin.h>
#include <string.h>

#include "clmul_inl.h"
#include "gcm_avx512.h"
#include "internal.h"

namespace {

using namespace ghash_clmul;

typedef unsigned __int128 u128;

inline uint64_t load_be64(const uint8_t *p) { return CRYPTO_load_u64_be(p); }
inline void store_be64(uint8_t *p, uint64_t v) { CRYPTO_store_u64_be(p, v); }

// Two-phase reduction of the 256-bit product r3:r2:r1:r0.
inline void reduce(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3, uint64_t *hi, uint64_t *lo) {
  // Folds the lowest word in before the wide shifts below, putting the bits they would push out of
  // r0 at the top of r1. With r0 = 1, r1 gains 0xC200000000000000.
  r1 ^= (r0 << 63) ^ (r0 << 62) ^ (r0 << 57);
  // Built from the updated r1. The shifts by 1, 2 and 7 must run over all 128 bits so that bits
  // leaving the upper word enter the lower one.
  u128 t = (u128(r1) << 64) | r0;
  u128 u = (u128(r3) << 64) | r2;
  u128 res = u ^ t ^ (t >> 1) ^ (t >> 2) ^ (t >> 7);
  *hi = uint64_t(res >> 64);
  *lo = uint64_t(res);
}

// Karatsuba: three 64-bit products instead of four. XORing the low and high products out of the
// middle one leaves xh*hl ^ xl*hh, which straddles the two centre words handed to reduce. The
// hh:hl operand must already be in shifted form.
inline void mul_nohw(uint64_t xh, uint64_t xl, uint64_t hh, uint64_t hl, uint64_t *out_h, uint64_t *out_l) {
  uint64_t lo_l, lo_h, hi_l, hi_h, mid_l, mid_h;
  gcm_mul64_nohw(&lo_l, &lo_h, xl, hl);
  gcm_mul64_nohw(&hi_l, &hi_h, xh, hh);
  gcm_mul64_nohw(&mid_l, &mid_h, xh ^ xl, hh ^ hl);
  mid_l ^= lo_l ^ hi_l;
  mid_h ^= lo_h ^ hi_h;
  reduce(lo_l, lo_h ^ mid_l, hi_l ^ mid_h, hi_h, out_h, out_l);
}

// The halves are in native byte order, high half first, as the portable branch of
// CRYPTO_ghash_init_impl writes them; the other implementations' tables can't be read this way.
inline void read_nohw_entry(const uint8_t Htable[16][16], uint64_t *hh, uint64_t *hl) {
  memcpy(hh, Htable[0], 8);
  memcpy(hl, Htable[0] + 8, 8);
}

// sh(H) from the two halves of int(H).
inline void shifted(const uint64_t H[2], uint64_t *hh, uint64_t *hl) {
  // All ones when the top bit of H is set, otherwise zero, so the fold needs no branch on the key.
  // For H[0] = 0x8000000000000000 and H[1] = 0 the shift leaves nothing, and the result is hh =
  // 0xC200000000000000, hl = 1.
  uint64_t carry = 0 - (H[0] >> 63);
  *hh = (H[0] << 1) | (H[1] >> 63);
  *hl = H[1] << 1;
  *hh ^= carry & 0xC200000000000000u;
  *hl ^= carry & 1;
}

// sh(H^1) .. sh(H^count) with a Karatsuba entry after each pair (count is 4 or 8).
CLMUL_TARGET void init_powers(uint8_t Htable[16][16], const uint64_t H[2], int count) {
  uint64_t hh, hl;
  shifted(H, &hh, &hl);
  const __m128i h = _mm_set_epi64x(int64_t(hh), int64_t(hl));
  __m128i p = h;
  for (int k = 1; k <= count; k += 2) {
    Acc a;
    // Multiplying two shifted values and reducing gives another shifted value, since sh(H^k) times
    // sh(H) is sh(H^(k+1)). That is why shifted() is needed just once, for H itself.
    mul_acc(a, p, h, true);
    const __m128i p2 = reduce_acc(a);
    // Shuffle 0x4e swaps the 64-bit halves, so both lanes of s1 hold high ^ low and either unpack
    // order can pick it up.
    const __m128i s1 = _mm_xor_si128(p, _mm_shuffle_epi32(p, 0x4e));
    const __m128i s2 = _mm_xor_si128(p2, _mm_shuffle_epi32(p2, 0x4e));
    const int at = power_index(k);
    store(Htable[at], p);
    store(Htable[at + 1], p2);
    // The last pair's entry is read the other way round by the 8-block hash.
    store(Htable[at + 2], k == 7 ? _mm_unpacklo_epi64(s2, s1) : _mm_unpacklo_epi64(s1, s2));
    mul_acc(a, p2, h, true);
    p = reduce_acc(a);
  }
}

// Serves both the CLMUL and the AVX variant, because init_powers lays out the first entries
// identically for counts 4 and 8. Xi is kept in byte-string order and swapped to integer form for
// the multiply.
CLMUL_TARGET void gmult_clmul_impl(uint8_t Xi[16], const uint8_t Htable[16][16]) {
  __m128i x = bswap128(load(Xi));
  Acc a;
  mul_acc<1>(a, x, Htable, true);
  store(Xi, bswap128(reduce_acc(a)));
}

// Four blocks per reduction, then pairs, then a single block.
CLMUL_TARGET void ghash_clmul_impl(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                   size_t len) {
  __m128i x = bswap128(load(Xi));
  // For len = 112 this runs once on 64 bytes, then once on 32 and once on 16. Trailing bytes short
  // of a whole block are ignored, so callers must pad.
  for (; len >= 64; len -= 64, in += 64) x = hash_blocks<4>(x, in, Htable);
  for (; len >= 32; len -= 32, in += 32) x = hash_blocks<2>(x, in, Htable);
  if (len >= 16) x = hash_blocks<1>(x, in, Htable);
  store(Xi, bswap128(x));
}

#define AVX_TARGET __attribute__((target("pclmul,avx")))

// Eight blocks per reduction, then the remaining one to seven in one step.
AVX_TARGET void ghash_avx_impl(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in, size_t len) {
  // Clears the upper register halves on entry, and again before returning, so that mixing legacy
  // SSE and AVX instructions costs no transition penalty.
  _mm256_zeroupper();
  __m128i x = bswap128(load(Xi));
  for (; len >= 128; len -= 128, in += 128) x = hash_blocks<8>(x, in, Htable);
  // Fewer than 128 bytes remain, so the quotient is 0 to 7. The block count is a template
  // argument, hence one case per value: 240 bytes take one eight-block pass and then case 7.
  switch (len / 16) {
    case 7:
      x = hash_blocks<7>(x, in, Htable);
      break;
    case 6:
      x = hash_blocks<6>(x, in, Htable);
      break;
    case 5:
      x = hash_blocks<5>(x, in, Htable);
      break;
    case 4:
      x = hash_blocks<4>(x, in, Htable);
      break;
    case 3:
      x = hash_blocks<3>(x, in, Htable);
      break;
    case 2:
      x = hash_blocks<2>(x, in, Htable);
      break;
    case 1:
      x = hash_blocks<1>(x, in, Htable);
      break;
    default:
      break;
  }
  store(Xi, bswap128(x));
  _mm256_zeroupper();
}

}  // namespace

// Carry-less 64x64 multiply built from ordinary integer multiplies, without table lookups or
// branches on the operands.
extern "C" void gcm_mul64_nohw(uint64_t *out_lo, uint64_t *out_hi, uint64_t a, uint64_t b) noexcept {
  // Interleaved masks leave room for carries: with the bottom four bits of a set aside, at most
  // 15 products meet in one bit position of a class.
  const uint64_t m = 0x1111111111111111u;
  uint64_t a_parts[4], b_parts[4];
  for (int i = 0; i < 4; i++) {
    // Each part keeps every fourth bit, and a's parts also omit bits 0 to 3, which leaves at most
    // 15 set bits. A sum of 15 still fits in the four-bit gap; 16 would carry into the next wanted
    // bit.
    a_parts[i] = a & ((0x1111111111111110u) << i);
    b_parts[i] = b & (m << i);
  }
  u128 c[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    // Bits of classes i and j multiply into positions of class (i + j) % 4, for example 3 and 2
    // into class 1. The lowest bit of each four-bit sum is its parity, which is the XOR wanted.
    for (int j = 0; j < 4; j++) c[(i + j) % 4] ^= u128(a_parts[i]) * b_parts[j];
  }
  const u128 m128 = (u128(m) << 64) | m;
  u128 r = (c[0] & m128) | (c[1] & (m128 << 1)) | (c[2] & (m128 << 2)) | (c[3] & (m128 << 3));
  // Adds the products of a's four set-aside bits, widening b first so that shifted-out bits reach
  // the high word. For a = b = 3 the parts of a are zero and this loop alone gives 3 ^ 6 = 5.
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
    // The inputs are passed by value, so xh and xl can be overwritten with the new state. It stays
    // in integer form between blocks and returns to Xi after the loop.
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
  ghash_clmul_impl(Xi, Htable, in, len);
}

// Eight powers fill entries 0 to 11, against 0 to 5 for gcm_init_clmul; ghash_avx_impl needs the
// longer table.
extern "C" void gcm_init_avx(uint8_t Htable[16][16], const uint64_t H[2]) noexcept {
  init_powers(Htable, H, 8);
}
extern "C" void gcm_gmult_avx(uint8_t Xi[16], const uint8_t Htable[16][16]) noexcept {
  gmult_clmul_impl(Xi, Htable);
}
extern "C" void gcm_ghash_avx(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                              size_t len) noexcept {
  ghash_avx_impl(Xi, Htable, in, len);
}

extern "C" enum ghash_impl ghash_select_impl(const uint32_t cap[4]) noexcept {
  if (gcm_avx512_selected(cap)) return GHASH_IMPL_AVX512;
  if (gcm_vaes_avx2_selected(cap)) return GHASH_IMPL_VAES_AVX2;
  if (CRYPTO_is_FXSR_capable(cap) && CRYPTO_is_PCLMUL_capable(cap)) {
    // Both bits of the mask must be set to get AVX; either one alone falls back to CLMUL.
    return (cap[1] & 0x10400000u) == 0x10400000u ? GHASH_IMPL_AVX : GHASH_IMPL_CLMUL;
  }
  if (CRYPTO_is_SSSE3_capable(cap)) return GHASH_IMPL_SSSE3;
  return GHASH_IMPL_NOHW;
}

extern "C" int gcm_avx512_selected(const uint32_t cap[4]) noexcept {
  return CRYPTO_is_VAES_capable(cap) && CRYPTO_is_VPCLMULQDQ_capable(cap) &&
         (cap[2] & 0xC0030000u) == 0xC0030000u;
}

// Excluding the AVX-512 case here keeps the two selectors mutually exclusive even when called
// separately.
extern "C" int gcm_vaes_avx2_selected(const uint32_t cap[4]) noexcept {
  return CRYPTO_is_VAES_capable(cap) && CRYPTO_is_VPCLMULQDQ_capable(cap) && CRYPTO_is_AVX2_capable(cap) &&
         !gcm_avx512_selected(cap);
}

extern "C" void CRYPTO_ghash_init_impl(enum ghash_impl impl, gmult_func *out_mult, ghash_func *out_hash,
                                       uint8_t Htable[16][16], int *out_is_avx,
                                       const uint8_t H[16]) noexcept {
  *out_is_avx = 0;
  // Big-endian halves: h[0] is the high one, with H[0] as its top byte. The init routines and
  // shifted() rely on this order.
  const uint64_t h[2] = {load_be64(H), load_be64(H + 8)};
  // impl is not checked against the processor, so the caller must pass one it supports. Table
  // layouts differ between implementations, so the table and both function pointers must be used
  // as a set.
  switch (impl) {
    case GHASH_IMPL_AVX512:
      gcm_init_avx512(Htable, h);
      *out_mult = gcm_gmult_avx512;
      *out_hash = gcm_ghash_avx512;
      *out_is_avx = 1;
      return;
    case GHASH_IMPL_VAES_AVX2:
      gcm_init_vaes_avx2(Htable, h);
      *out_mult = gcm_gmult_vaes_avx2;
      *out_hash = gcm_ghash_vaes_avx2;
      *out_is_avx = 1;
      return;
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
    case GHASH_IMPL_SSSE3:
      gcm_init_ssse3(Htable, h);
      *out_mult = gcm_gmult_ssse3;
      *out_hash = gcm_ghash_ssse3;
      return;
    // Leaves the switch for the portable setup below, which fills just Htable[0] and leaves
    // *out_is_avx at 0.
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

extern "C" void CRYPTO_ghash_init(gmult_func *out_mult, ghash_func *out_hash, uint8_t Htable[16][16],
                                  int *out_is_avx, const uint8_t H[16]) noexcept {
  CRYPTO_ghash_init_impl(ghash_select_impl(OPENSSL_ia32cap_P), out_mult, out_hash, Htable, out_is_avx, H);
}
