// Poly1305 (RFC 8439) in two representations. Once a message passes 32 bytes, two 64-bit vector
// lanes of five 26-bit limbs absorb 64 bytes a step with the powers r^2 and r^4 (lane 0 takes the
// even-numbered blocks, lane 1 the odd ones). Messages of up to 32 bytes, and the last fewer than 32
// bytes of longer ones, go through three 44/44/42-bit limbs with 128-bit products. Both are
// constant time; the vector arithmetic is SSE2, which every x86-64 processor has.

#include <emmintrin.h>
#include <klt_lc/poly1305.h>

#include "../internal.h"

namespace {

// Every helper is forced inline: limbs and lanes then stay in registers, where a call would pass
// them through memory and its narrower reloads would wait on the wider stores.
#define POLY_INLINE inline __attribute__((always_inline))

typedef unsigned __int128 u128;

constexpr uint64_t M26 = 0x3ffffff;
constexpr uint64_t M44 = 0xfffffffffff;
constexpr uint64_t M42 = 0x3ffffffffff;

// The record at the first 64-byte boundary of the caller's state. A vector item is two 64-bit lanes;
// a limb sits in the low 32 bits of a lane. The high halves of entry 1's items 0 to 4, which the
// 32 x 32 -> 64-bit lane products never read, hold the scalar key: r0, r1, r2 (radix 2^44) and s.
struct Record {
  alignas(16) uint64_t r_powers[2][9][2];  // entry 0: r^4, entry 1: r^2; items 5..8 are 5 x limbs 1..4
  uint64_t h_lanes[5][2];
  uint64_t lanes_started;
  uint64_t pending_len;
  uint8_t pending[64];
};
static_assert(sizeof(Record) == 448, "record layout");
static_assert(sizeof(Record) + 63 <= sizeof(POLY1305_STATE), "record must fit at any alignment");

enum Spare { kR0 = 0, kR1 = 1, kR2 = 2, kS0 = 3, kS1 = 4 };

// Clears N bytes (a multiple of 16, 16-byte aligned) with vector stores the compiler may not drop;
// its own string store would take longer to start than these take to finish.
template <size_t N>
POLY_INLINE void wipe(void *p) {
  static_assert(N % 16 == 0, "whole vectors");
  __m128i *v = static_cast<__m128i *>(p);
#pragma GCC unroll 32
  for (size_t i = 0; i < N / 16; i++) _mm_store_si128(v + i, _mm_setzero_si128());
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

POLY_INLINE Record *aligned(POLY1305_STATE *state) {
  uintptr_t p = reinterpret_cast<uintptr_t>(*state);
  return reinterpret_cast<Record *>((p + 63) & ~uintptr_t(63));
}

// A 64-bit value in the spare halves of entry 1's item: its low half above lane 0's limb, its high
// half above lane 1's. Items are only ever read and written whole, as vectors: a narrower load of
// part of a recent vector store would wait for the store to reach the cache.
POLY_INLINE __m128i *item_at(Record *st, int entry, int item) {
  return reinterpret_cast<__m128i *>(st->r_powers[entry][item]);
}
POLY_INLINE const __m128i *item_at(const Record *st, int entry, int item) {
  return reinterpret_cast<const __m128i *>(st->r_powers[entry][item]);
}
POLY_INLINE uint64_t get_spare(const Record *st, Spare item) {
  // 32-bit words 1 and 3 of the item, as one 64-bit value.
  return uint64_t(_mm_cvtsi128_si64(_mm_shuffle_epi32(_mm_load_si128(item_at(st, 1, item)), 0xFD)));
}

// Writes limbs l[0..4] and 5 x limbs 1..4 into the low halves of the chosen lanes of an entry,
// keeping the high halves.
POLY_INLINE void put_limbs(Record *st, int entry, const uint64_t l[5], bool lane0, bool lane1) {
  const uint64_t v[9] = {l[0], l[1], l[2], l[3], l[4], 5 * l[1], 5 * l[2], 5 * l[3], 5 * l[4]};
  const __m128i keep =
      _mm_set_epi64x(lane1 ? int64_t(0xffffffff00000000) : -1, lane0 ? int64_t(0xffffffff00000000) : -1);
  for (int i = 0; i < 9; i++) {
    const __m128i limb = _mm_set_epi64x(lane1 ? int64_t(v[i]) : 0, lane0 ? int64_t(v[i]) : 0);
    __m128i *p = item_at(st, entry, i);
    _mm_store_si128(p, _mm_or_si128(_mm_and_si128(_mm_load_si128(p), keep), limb));
  }
}

// ---- radix 2^44 ----------------------------------------------------------------------------------

struct Limbs44 {
  uint64_t h0, h1, h2;
};

// Carries d0 -> d1 -> d2 at 44, 44 and 42 bits, folds the top as 5 per unit into limb 0, and
// carries limb 0 once more.
POLY_INLINE Limbs44 carry44(u128 d0, u128 d1, u128 d2) {
  d1 += uint64_t(d0 >> 44);
  d2 += uint64_t(d1 >> 44);
  uint64_t h0 = uint64_t(d0) & M44, h1 = uint64_t(d1) & M44, h2 = uint64_t(d2) & M42;
  h0 += uint64_t(d2 >> 42) * 5;
  h1 += h0 >> 44;
  h0 &= M44;
  return {h0, h1, h2};
}

// x^2 mod p, partially reduced; 2^132 is 20 mod p.
POLY_INLINE Limbs44 square44(Limbs44 x) {
  const uint64_t s2 = 20 * x.h2;
  const u128 d0 = u128(x.h0) * x.h0 + u128(2 * x.h1) * s2;
  const u128 d1 = u128(2 * x.h0) * x.h1 + u128(x.h2) * s2;
  const u128 d2 = u128(x.h1) * x.h1 + u128(2 * x.h0) * x.h2;
  return carry44(d0, d1, d2);
}

// h * r mod p, partially reduced.
POLY_INLINE Limbs44 mul44(Limbs44 h, uint64_t r0, uint64_t r1, uint64_t r2) {
  const uint64_t s1 = 20 * r1, s2 = 20 * r2;
  const u128 d0 = u128(h.h0) * r0 + u128(h.h1) * s2 + u128(h.h2) * s1;
  const u128 d1 = u128(h.h0) * r1 + u128(h.h1) * r0 + u128(h.h2) * s2;
  const u128 d2 = u128(h.h0) * r2 + u128(h.h1) * r1 + u128(h.h2) * r0;
  return carry44(d0, d1, d2);
}

// The same value as five 26-bit limbs (limb 4 takes what lies above bit 104).
POLY_INLINE void split26(Limbs44 x, uint64_t l[5]) {
  u128 v = x.h0 + (u128(x.h1) << 44);
  l[0] = uint64_t(v) & M26;
  v >>= 26;
  l[1] = uint64_t(v) & M26;
  v >>= 26;
  v += u128(x.h2) << 36;
  l[2] = uint64_t(v) & M26;
  v >>= 26;
  l[3] = uint64_t(v) & M26;
  l[4] = uint64_t(v >> 26);
}

// ---- two 26-bit lanes ----------------------------------------------------------------------------

struct Lanes {
  __m128i l[5];
};

POLY_INLINE __m128i load_item(const uint64_t item[2]) {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(item));
}
POLY_INLINE void store_item(uint64_t item[2], __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i *>(item), v);
}

// Two blocks, one per lane (a in lane 0, b in lane 1), in 26-bit form with 2^128 as 2^24 in limb 4.
POLY_INLINE Lanes load_pair(const uint8_t *a, const uint8_t *b) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
  const __m128i t0 = _mm_unpacklo_epi64(x, y), t1 = _mm_unpackhi_epi64(x, y);
  const __m128i m = _mm_set1_epi64x(M26);
  const __m128i u = _mm_or_si128(_mm_srli_epi64(t0, 52), _mm_slli_epi64(t1, 12));
  Lanes r;
  r.l[0] = _mm_and_si128(t0, m);
  r.l[1] = _mm_and_si128(_mm_srli_epi64(t0, 26), m);
  r.l[2] = _mm_and_si128(u, m);
  r.l[3] = _mm_and_si128(_mm_srli_epi64(u, 26), m);
  r.l[4] = _mm_or_si128(_mm_srli_epi64(t1, 40), _mm_set1_epi64x(uint64_t(1) << 24));
  return r;
}

// Limb k of a x e: sum over i + j = k of a_i e_j, plus over i + j = k + 5 of a_i (5 e_j), the
// latter from items 5..8. Row by row (one limb of a at a time), so that only the five sums, one limb
// and one product are live: the power items stay memory operands.
POLY_INLINE void mul_add(__m128i t[5], const Lanes &a, const uint64_t e[9][2]) {
  const __m128i *r = reinterpret_cast<const __m128i *>(e);
#pragma GCC unroll 5
  for (int i = 0; i < 5; i++) {
#pragma GCC unroll 5
    for (int k = 0; k < 5; k++) {
      const int j = k >= i ? k - i : k - i + 9;  // 5 e_j for j = k - i + 5 sits at item k - i + 9
      t[k] = _mm_add_epi64(t[k], _mm_mul_epu32(a.l[i], _mm_load_si128(r + j)));
    }
    // Left alone, the compiler forms all 25 products before the first sum and spills most of them.
    __asm__("" : "+x"(t[0]), "+x"(t[1]), "+x"(t[2]), "+x"(t[3]), "+x"(t[4]));
  }
}

// Moves bits 26 and up of each limb into the next (limb 4's into limb 0, times 5), interleaved so
// that two chains run at once. Limbs 0, 2 and 3 end below 2^26, limbs 1 and 4 barely above.
POLY_INLINE Lanes partial_carry(const __m128i t[5]) {
  const __m128i m = _mm_set1_epi64x(M26);
  __m128i h0 = t[0], h1 = t[1], h2 = t[2], h3 = t[3], h4 = t[4];
  __m128i c0 = _mm_srli_epi64(h0, 26), c3 = _mm_srli_epi64(h3, 26);
  h0 = _mm_and_si128(h0, m);
  h3 = _mm_and_si128(h3, m);
  h1 = _mm_add_epi64(h1, c0);
  h4 = _mm_add_epi64(h4, c3);
  __m128i c1 = _mm_srli_epi64(h1, 26), c4 = _mm_srli_epi64(h4, 26);
  h1 = _mm_and_si128(h1, m);
  h4 = _mm_and_si128(h4, m);
  h2 = _mm_add_epi64(h2, c1);
  h0 = _mm_add_epi64(h0, _mm_add_epi64(c4, _mm_slli_epi64(c4, 2)));
  __m128i c2 = _mm_srli_epi64(h2, 26);
  c0 = _mm_srli_epi64(h0, 26);
  h2 = _mm_and_si128(h2, m);
  h0 = _mm_and_si128(h0, m);
  h3 = _mm_add_epi64(h3, c2);
  h1 = _mm_add_epi64(h1, c0);
  c3 = _mm_srli_epi64(h3, 26);
  h3 = _mm_and_si128(h3, m);
  h4 = _mm_add_epi64(h4, c3);
  return Lanes{{h0, h1, h2, h3, h4}};
}

POLY_INLINE Lanes load_h(const Record *st) {
  Lanes h;
  for (int i = 0; i < 5; i++) h.l[i] = load_item(st->h_lanes[i]);
  return h;
}
POLY_INLINE void store_h(Record *st, const Lanes &h) {
  for (int i = 0; i < 5; i++) store_item(st->h_lanes[i], h.l[i]);
}

// Fills r_powers from the scalar key and loads the first two blocks into h_lanes.
void poly1305_first_block(Record *st, const uint8_t in[32]) {
  const Limbs44 r{get_spare(st, kR0), get_spare(st, kR1), get_spare(st, kR2)};
  const Limbs44 r2 = square44(r);
  const Limbs44 r4 = square44(r2);
  uint64_t l[5];
  // put_limbs keeps the high halves, where the scalar key lives.
  split26(r2, l);
  put_limbs(st, 1, l, true, true);
  split26(r4, l);
  put_limbs(st, 0, l, true, true);
  store_h(st, load_pair(in, in + 16));
}

// H = H r^4 + M_a r^2 + M_b for each 64 bytes (lane 0: the blocks at 0 and 32, lane 1: at 16 and 48).
void poly1305_blocks(Record *st, const uint8_t *in, size_t len) {
  if (len < 64) return;
  Lanes h = load_h(st);
  for (; len >= 64; len -= 64, in += 64) {
    const Lanes ma = load_pair(in, in + 16);
    Lanes mb = load_pair(in + 32, in + 48);
    mul_add(mb.l, h, st->r_powers[0]);
    mul_add(mb.l, ma, st->r_powers[1]);
    h = partial_carry(mb.l);
  }
  store_h(st, h);
}

// The lanes combined into one value: lane 0 times r^2 plus lane 1 times r (after an optional last
// pair of blocks with r^2), fully carried and repacked in radix 2^44.
Limbs44 combine_lanes(Record *st, const uint8_t *pair) {
  Lanes h = load_h(st);
  __m128i t[5];
  if (pair != nullptr) {
    Lanes m = load_pair(pair, pair + 16);
    for (int i = 0; i < 5; i++) t[i] = m.l[i];
    mul_add(t, h, st->r_powers[1]);
    h = partial_carry(t);
  }
  uint64_t l[5];
  split26(Limbs44{get_spare(st, kR0), get_spare(st, kR1), get_spare(st, kR2)}, l);
  put_limbs(st, 1, l, false, true);
  for (int i = 0; i < 5; i++) t[i] = _mm_setzero_si128();
  mul_add(t, h, st->r_powers[1]);
  h = partial_carry(t);
  uint64_t v[5];
  for (int i = 0; i < 5; i++)
    v[i] = uint64_t(_mm_cvtsi128_si64(_mm_add_epi64(h.l[i], _mm_unpackhi_epi64(h.l[i], h.l[i]))));
  for (int i = 0; i < 4; i++) {
    v[i + 1] += v[i] >> 26;
    v[i] &= M26;
  }
  v[0] += (v[4] >> 26) * 5;
  v[4] &= M26;
  v[1] += v[0] >> 26;
  v[0] &= M26;
  // Limb 1 may now be exactly 2^26: the exact sums carry it on.
  u128 acc = v[0] + (u128(v[1]) << 26) + (u128(v[2]) << 52);
  const uint64_t h0 = uint64_t(acc) & M44;
  acc >>= 44;
  acc += (u128(v[3]) << 34) + (u128(v[4]) << 60);
  const uint64_t h1 = uint64_t(acc) & M44;
  return {h0, h1, uint64_t(acc >> 44)};
}

// Adds one 16-byte block in radix 2^44 (with 2^128 for a whole block) and multiplies by r.
POLY_INLINE Limbs44 scalar_block(Limbs44 h, const uint8_t *b, uint64_t hibit, uint64_t r0, uint64_t r1,
                                 uint64_t r2) {
  const uint64_t t0 = CRYPTO_load_u64_le(b), t1 = CRYPTO_load_u64_le(b + 8);
  h.h0 += t0 & M44;
  h.h1 += ((t0 >> 44) | (t1 << 20)) & M44;
  h.h2 += (t1 >> 24) + (hibit << 40);
  return mul44(h, r0, r1, r2);
}

}  // namespace

extern "C" void CRYPTO_poly1305_init(POLY1305_STATE *state, const uint8_t key[32]) noexcept {
  Record *st = aligned(state);
  const uint64_t t0 = CRYPTO_load_u64_le(key), t1 = CRYPTO_load_u64_le(key + 8);
  // The clamp of r folded into the limb masks.
  const uint64_t spare[5] = {t0 & 0xffc0fffffff, ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffff,
                             (t1 >> 24) & 0xffffffc0f, CRYPTO_load_u64_le(key + 16),
                             CRYPTO_load_u64_le(key + 24)};
  for (int i = 0; i < 5; i++) {
    _mm_store_si128(item_at(st, 1, i),
                    _mm_set_epi64x(int64_t(spare[i] & 0xffffffff00000000), int64_t(spare[i] << 32)));
  }
  st->lanes_started = 0;
  st->pending_len = 0;
}

extern "C" void CRYPTO_poly1305_update(POLY1305_STATE *state, const uint8_t *in, size_t in_len) noexcept {
  if (in_len == 0) return;
  Record *st = aligned(state);
  if (!st->lanes_started) {
    // Up to 32 bytes wait here: a message that ends there never needs the powers.
    if (st->pending_len == 0 && in_len > 32) {
      poly1305_first_block(st, in);
      in += 32, in_len -= 32;
    } else {
      const size_t n = in_len < 32 - st->pending_len ? in_len : 32 - st->pending_len;
      memcpy(st->pending + st->pending_len, in, n);
      st->pending_len += n;
      in += n, in_len -= n;
      if (in_len == 0 || st->pending_len < 32) return;
      poly1305_first_block(st, st->pending);
      st->pending_len = 0;
    }
    st->lanes_started = 1;
  }
  if (st->pending_len != 0) {
    const size_t n = in_len < 64 - st->pending_len ? in_len : 64 - st->pending_len;
    memcpy(st->pending + st->pending_len, in, n);
    st->pending_len += n;
    in += n, in_len -= n;
    if (st->pending_len < 64) return;
    poly1305_blocks(st, st->pending, 64);
    st->pending_len = 0;
  }
  const size_t whole = in_len & ~size_t(63);
  poly1305_blocks(st, in, whole);
  in += whole, in_len -= whole;
  if (in_len != 0) {
    memcpy(st->pending + st->pending_len, in, in_len);
    st->pending_len += in_len;
  }
}

extern "C" void CRYPTO_poly1305_finish(POLY1305_STATE *state, uint8_t mac[16]) noexcept {
  Record *st = aligned(state);
  const uint64_t r0 = get_spare(st, kR0), r1 = get_spare(st, kR1), r2 = get_spare(st, kR2);
  Limbs44 h{0, 0, 0};
  const uint8_t *rest = st->pending;
  size_t left = st->pending_len;
  if (st->lanes_started) {
    const bool pair = left >= 32;
    h = combine_lanes(st, pair ? st->pending : nullptr);
    if (pair) rest += 32, left -= 32;
  }
  for (; left >= 16; left -= 16, rest += 16) h = scalar_block(h, rest, 1, r0, r1, r2);
  if (left != 0) {
    alignas(16) uint8_t last[16] = {0};
    memcpy(last, rest, left);
    last[left] = 1;
    h = scalar_block(h, last, 0, r0, r1, r2);
    wipe<sizeof(last)>(last);
  }
  // Carried once (limb 0 may end a little above 2^44, which the sums below carry on), then
  // h - p where h >= p, chosen by mask.
  h.h1 += h.h0 >> 44;
  h.h0 &= M44;
  h.h2 += h.h1 >> 44;
  h.h1 &= M44;
  h.h0 += (h.h2 >> 42) * 5;
  h.h2 &= M42;
  uint64_t g0 = h.h0 + 5;
  uint64_t g1 = h.h1 + (g0 >> 44);
  g0 &= M44;
  const uint64_t g2 = h.h2 + (g1 >> 44) - (uint64_t(1) << 42);
  g1 &= M44;
  const uint64_t use_g = (g2 >> 63) - 1;  // all ones when h + 5 reached 2^130
  h.h0 = (h.h0 & ~use_g) | (g0 & use_g);
  h.h1 = (h.h1 & ~use_g) | (g1 & use_g);
  h.h2 = (h.h2 & ~use_g) | (g2 & use_g);
  const uint64_t s0 = get_spare(st, kS0), s1 = get_spare(st, kS1);
  h.h0 += s0 & M44;
  h.h1 += (((s0 >> 44) | (s1 << 20)) & M44) + (h.h0 >> 44);
  h.h0 &= M44;
  h.h2 += (s1 >> 24) + (h.h1 >> 44);
  h.h1 &= M44;
  CRYPTO_store_u64_le(mac, h.h0 | (h.h1 << 44));
  CRYPTO_store_u64_le(mac + 8, (h.h1 >> 20) | (h.h2 << 24));
  // Only what was written holds key or message material: the whole record once the lanes ran,
  // the scalar key and the buffer before.
  if (st->lanes_started) {
    wipe<sizeof(*st)>(st);
  } else {
    wipe<5 * sizeof(st->r_powers[1][0])>(st->r_powers[1]);
    wipe<sizeof(st->pending)>(st->pending);
  }
}
