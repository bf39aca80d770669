// Poly1305 over p = 2^130 - 5 with two 64-bit limbs and a small top limb; 128-bit products keep
// every step constant time.

#include <klt_lc/poly1305.h>

#include "../internal.h"

namespace {

typedef unsigned __int128 u128;

struct Poly1305 {
  uint64_t r0, r1, s1;  // s1 = 5 * r1 / 4 (r1 is a multiple of 4 after clamping)
  uint64_t h0, h1, h2;
  uint64_t pad0, pad1;  // s
  uint8_t buf[16];
  uint64_t buf_used;
};
static_assert(sizeof(Poly1305) + 63 <= sizeof(POLY1305_STATE), "state too large");

Poly1305 *aligned(POLY1305_STATE *state) {
  uintptr_t p = reinterpret_cast<uintptr_t>(*state);
  return reinterpret_cast<Poly1305 *>((p + 63) & ~uintptr_t(63));
}

// h = (h + block) * r mod p, partially reduced; hibit is 1 for a whole 16-byte block.
void blocks(Poly1305 *st, const uint8_t *in, size_t len, uint64_t hibit) {
  const uint64_t r0 = st->r0, r1 = st->r1, s1 = st->s1;
  uint64_t h0 = st->h0, h1 = st->h1, h2 = st->h2;
  for (; len >= 16; len -= 16, in += 16) {
    u128 t = u128(h0) + CRYPTO_load_u64_le(in);
    h0 = uint64_t(t);
    t = u128(h1) + CRYPTO_load_u64_le(in + 8) + uint64_t(t >> 64);
    h1 = uint64_t(t);
    h2 += uint64_t(t >> 64) + hibit;

    u128 d0 = u128(h0) * r0 + u128(h1) * s1;
    u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s1;
    uint64_t d2 = h2 * r0;
    d1 += uint64_t(d0 >> 64);
    d2 += uint64_t(d1 >> 64);
    h0 = uint64_t(d0);
    h1 = uint64_t(d1);
    // Fold everything above 2^130 back in as 5 * (d2 >> 2).
    uint64_t c = (d2 >> 2) * 5;
    h2 = d2 & 3;
    t = u128(h0) + c;
    h0 = uint64_t(t);
    t = u128(h1) + uint64_t(t >> 64);
    h1 = uint64_t(t);
    h2 += uint64_t(t >> 64);
  }
  st->h0 = h0, st->h1 = h1, st->h2 = h2;
}

}  // namespace

extern "C" void CRYPTO_poly1305_init(POLY1305_STATE *state, const uint8_t key[32]) noexcept {
  Poly1305 *st = aligned(state);
  st->r0 = CRYPTO_load_u64_le(key) & 0x0ffffffc0fffffffu;
  st->r1 = CRYPTO_load_u64_le(key + 8) & 0x0ffffffc0ffffffcu;
  st->s1 = st->r1 + (st->r1 >> 2);
  st->h0 = st->h1 = st->h2 = 0;
  st->pad0 = CRYPTO_load_u64_le(key + 16);
  st->pad1 = CRYPTO_load_u64_le(key + 24);
  st->buf_used = 0;
}

extern "C" void CRYPTO_poly1305_update(POLY1305_STATE *state, const uint8_t *in, size_t in_len) noexcept {
  if (in_len == 0) return;
  Poly1305 *st = aligned(state);
  if (st->buf_used) {
    size_t n = 16 - st->buf_used;
    if (n > in_len) n = in_len;
    memcpy(st->buf + st->buf_used, in, n);
    st->buf_used += n;
    in += n, in_len -= n;
    if (st->buf_used < 16) return;
    blocks(st, st->buf, 16, 1);
    st->buf_used = 0;
  }
  size_t whole = in_len & ~size_t(15);
  if (whole) {
    blocks(st, in, whole, 1);
    in += whole, in_len -= whole;
  }
  if (in_len) {
    memcpy(st->buf, in, in_len);
    st->buf_used = in_len;
  }
}

extern "C" void CRYPTO_poly1305_finish(POLY1305_STATE *state, uint8_t mac[16]) noexcept {
  Poly1305 *st = aligned(state);
  if (st->buf_used) {
    uint8_t last[16] = {0};
    memcpy(last, st->buf, st->buf_used);
    last[st->buf_used] = 1;
    blocks(st, last, 16, 0);
    OPENSSL_cleanse(last, sizeof(last));
  }
  uint64_t h0 = st->h0, h1 = st->h1, h2 = st->h2;
  // Fold once more so that h < 2^130, then subtract p when h >= p, by mask.
  for (int i = 0; i < 2; i++) {
    uint64_t c = (h2 >> 2) * 5;
    h2 &= 3;
    u128 t = u128(h0) + c;
    h0 = uint64_t(t);
    t = u128(h1) + uint64_t(t >> 64);
    h1 = uint64_t(t);
    h2 += uint64_t(t >> 64);
  }
  u128 t = u128(h0) + 5;
  uint64_t g0 = uint64_t(t);
  t = u128(h1) + uint64_t(t >> 64);
  uint64_t g1 = uint64_t(t);
  uint64_t g2 = h2 + uint64_t(t >> 64);
  uint64_t use_g = 0 - (g2 >> 2);  // all ones when h + 5 >= 2^130
  h0 = (h0 & ~use_g) | (g0 & use_g);
  h1 = (h1 & ~use_g) | (g1 & use_g);
  t = u128(h0) + st->pad0;
  h0 = uint64_t(t);
  h1 = h1 + st->pad1 + uint64_t(t >> 64);
  CRYPTO_store_u64_le(mac, h0);
  CRYPTO_store_u64_le(mac + 8, h1);
  OPENSSL_cleanse(*state, sizeof(POLY1305_STATE));
}
