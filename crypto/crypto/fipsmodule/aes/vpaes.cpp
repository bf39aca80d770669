// Vector-permute AES for processors with SSSE3 but no AES-NI: every byte map is a pair of 16-entry
// byte shuffles on the nibbles of a tower-field representation, so no load address and no branch
// depends on key or data. Schedules are stored in this family's own transformed form.
//
// ShiftRows is never applied between rounds. The state drifts by one row shift per round, the
// column patterns of each round and the permuted round keys follow the drift, and the last round
// puts the bytes back.

#include <immintrin.h>

#include "internal.h"
#include "vpaes_tables.h"

#define VPAES_TARGET __attribute__((target("ssse3")))

namespace {

using klt_lc::vpaes::CONSTS;
namespace rows = klt_lc::vpaes;

VPAES_TARGET inline __m128i row(size_t r) {
  return _mm_load_si128(reinterpret_cast<const __m128i *>(CONSTS.rows[r].data()));
}

VPAES_TARGET inline __m128i slot(const AES_KEY *key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i);
}

VPAES_TARGET inline void store_slot(AES_KEY *key, unsigned i, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(key->round_keys) + i, v);
}

// The rows every core uses on every round, loaded once per exported call.
struct Preheated {
  __m128i inv, inva, mask, sb1_lo, sb1_hi, sb2_lo, sb2_hi;
};

VPAES_TARGET inline Preheated vpaes_preheat() {
  return {row(rows::ROW_INV),     row(rows::ROW_INVA), row(rows::ROW_MASK),   row(rows::ROW_SB1),
          row(rows::ROW_SB1 + 1), row(rows::ROW_SB2),  row(rows::ROW_SB2 + 1)};
}

VPAES_TARGET inline __m128i lo_nibbles(__m128i x, const Preheated &c) { return _mm_and_si128(x, c.mask); }

VPAES_TARGET inline __m128i hi_nibbles(__m128i x, const Preheated &c) {
  return _mm_and_si128(_mm_srli_epi32(x, 4), c.mask);
}

VPAES_TARGET inline __m128i nibble_transform(__m128i x, __m128i lo, __m128i hi, const Preheated &c) {
  return _mm_xor_si128(_mm_shuffle_epi8(lo, lo_nibbles(x, c)), _mm_shuffle_epi8(hi, hi_nibbles(x, c)));
}

VPAES_TARGET inline __m128i vpaes_schedule_transform(__m128i x, size_t pair, const Preheated &c) {
  return nibble_transform(x, row(pair), row(pair + 1), c);
}

// The two GF(16) halves that index the output pairs.
struct Inverted {
  __m128i io, jo;
};

VPAES_TARGET inline Inverted invert(__m128i x, const Preheated &c) {
  const __m128i i = hi_nibbles(x, c), k = lo_nibbles(x, c);
  const __m128i a = _mm_shuffle_epi8(c.inva, k);
  const __m128i j = _mm_xor_si128(i, k);
  const __m128i ia = _mm_xor_si128(_mm_shuffle_epi8(c.inv, i), a);
  const __m128i ja = _mm_xor_si128(_mm_shuffle_epi8(c.inv, j), a);
  return {_mm_xor_si128(_mm_shuffle_epi8(c.inv, ia), j), _mm_xor_si128(_mm_shuffle_epi8(c.inv, ja), i)};
}

VPAES_TARGET inline __m128i output(const Inverted &v, __m128i lo, __m128i hi) {
  return _mm_xor_si128(_mm_shuffle_epi8(lo, v.io), _mm_shuffle_epi8(hi, v.jo));
}

VPAES_TARGET inline __m128i output(const Inverted &v, size_t pair) {
  return output(v, row(pair), row(pair + 1));
}

// N blocks through the encryption rounds side by side with one key.
template <int N>
VPAES_TARGET inline void encrypt_blocks(__m128i *x, const AES_KEY *key, const Preheated &c) {
  const unsigned n = key->round_count;
  const __m128i t_lo = row(rows::ROW_T), t_hi = row(rows::ROW_T + 1);
  __m128i k = slot(key, 0);
  for (int b = 0; b < N; b++) x[b] = _mm_xor_si128(nibble_transform(x[b], t_lo, t_hi, c), k);
  for (unsigned i = 1; i <= n; i++) {
    k = slot(key, i);
    const __m128i f = row(rows::ROW_FWD + i % 4), bwd = row(rows::ROW_BWD + i % 4);
    for (int b = 0; b < N; b++) {
      const Inverted v = invert(x[b], c);
      const __m128i a = _mm_xor_si128(output(v, c.sb1_lo, c.sb1_hi), k);
      const __m128i e = output(v, c.sb2_lo, c.sb2_hi);
      const __m128i u = _mm_xor_si128(_mm_shuffle_epi8(a, f), e);
      const __m128i w = _mm_xor_si128(_mm_shuffle_epi8(a, bwd), u);
      x[b] = _mm_xor_si128(_mm_shuffle_epi8(u, f), w);
    }
  }
  k = slot(key, n + 1);
  const __m128i sbo_lo = row(rows::ROW_SBO), sbo_hi = row(rows::ROW_SBO + 1);
  const __m128i sr = row(rows::ROW_SR + (n + 1) % 4);
  for (int b = 0; b < N; b++) {
    const __m128i out = _mm_xor_si128(output(invert(x[b], c), sbo_lo, sbo_hi), k);
    x[b] = _mm_shuffle_epi8(out, sr);
  }
}

VPAES_TARGET inline __m128i vpaes_encrypt_core(__m128i x, const AES_KEY *key, const Preheated &c) {
  encrypt_blocks<1>(&x, key, c);
  return x;
}

VPAES_TARGET inline void vpaes_encrypt_core_2x(__m128i *x, const AES_KEY *key, const Preheated &c) {
  encrypt_blocks<2>(x, key, c);
}

VPAES_TARGET inline __m128i vpaes_decrypt_core(__m128i x, const AES_KEY *key, const Preheated &c) {
  const unsigned n = key->round_count;
  x = _mm_xor_si128(vpaes_schedule_transform(x, rows::ROW_D, c), slot(key, 0));
  __m128i g = row(rows::ROW_FWD + 3);
  for (unsigned j = 1; j <= n; j++) {
    const Inverted v = invert(x, c);
    x = _mm_xor_si128(slot(key, j), output(v, rows::ROW_DSB));
    x = _mm_xor_si128(_mm_shuffle_epi8(x, g), output(v, rows::ROW_DSB + 2));
    x = _mm_xor_si128(_mm_shuffle_epi8(x, g), output(v, rows::ROW_DSB + 4));
    x = _mm_xor_si128(_mm_shuffle_epi8(x, g), output(v, rows::ROW_DSB + 6));
    g = _mm_alignr_epi8(g, g, 12);
  }
  const __m128i out = _mm_xor_si128(output(invert(x, c), rows::ROW_DSBO), slot(key, n + 1));
  return _mm_shuffle_epi8(out, row(rows::ROW_SR + ((n ^ 3) & 3)));
}

// ---- key schedule --------------------------------------------------------------------------------

struct Schedule {
  AES_KEY *key;
  unsigned pos;  // slot written last
  unsigned p;    // ShiftRows power of the next stored slot
  bool decrypt;
  __m128i kw, rc;
  Preheated c;
};

// The next round key, in the internal basis: the prefix XOR of k plus SubWord of w, which holds
// the same (already rotated) word in every lane. The two 0x63 terms cancel.
VPAES_TARGET inline __m128i vpaes_schedule_low_round(__m128i w, __m128i k, const Preheated &c) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 8));
  k = _mm_xor_si128(k, row(rows::ROW_T63));
  return _mm_xor_si128(output(invert(w, c), c.sb1_lo, c.sb1_hi), k);
}

VPAES_TARGET inline void vpaes_schedule_round(Schedule &s, __m128i v) {
  s.kw = _mm_xor_si128(s.kw, _mm_alignr_epi8(_mm_setzero_si128(), s.rc, 15));
  s.rc = _mm_alignr_epi8(s.rc, s.rc, 15);
  __m128i w = _mm_shuffle_epi32(v, 0xFF);
  w = _mm_alignr_epi8(w, w, 1);
  s.kw = vpaes_schedule_low_round(w, s.kw, s.c);
}

VPAES_TARGET inline void vpaes_schedule_mangle(Schedule &s, __m128i v) {
  const __m128i f0 = row(rows::ROW_FWD);
  __m128i u;
  if (!s.decrypt) {
    s.pos++;
    const __m128i z = _mm_xor_si128(v, row(rows::ROW_T63));
    __m128i r = _mm_shuffle_epi8(z, f0);
    u = r;
    r = _mm_shuffle_epi8(r, f0);
    u = _mm_xor_si128(u, r);
    r = _mm_shuffle_epi8(r, f0);
    u = _mm_xor_si128(u, r);
  } else {
    u = vpaes_schedule_transform(v, rows::ROW_DKS, s.c);
    for (size_t p = 1; p < 4; p++) {
      u = _mm_xor_si128(_mm_shuffle_epi8(u, f0), vpaes_schedule_transform(v, rows::ROW_DKS + 2 * p, s.c));
    }
    s.pos--;
  }
  store_slot(s.key, s.pos, _mm_shuffle_epi8(u, row(rows::ROW_SR + s.p)));
  s.p = (s.p + 3) & 3;
}

// (k2, k3, t2 ^ k3, t3 ^ t2 ^ k3) from the tail (0, 0, t2, t3) and the key (k0, k1, k2, k3): the
// next six schedule words after the last two of the tail; the new tail is its upper half.
VPAES_TARGET inline __m128i vpaes_schedule_192_smear(__m128i &tail, __m128i kw) {
  const __m128i x = _mm_xor_si128(_mm_xor_si128(tail, _mm_slli_si128(tail, 4)), _mm_shuffle_epi32(kw, 0xFE));
  tail = _mm_unpackhi_epi64(_mm_setzero_si128(), x);
  return x;
}

VPAES_TARGET void vpaes_schedule_core(const uint8_t *user_key, unsigned bits, AES_KEY *key, bool decrypt,
                                      unsigned p) {
  const unsigned nr = bits / 32 + 6;
  Schedule s{key, decrypt ? nr : 0, p, decrypt, {}, row(rows::ROW_RCON), vpaes_preheat()};
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(user_key));
  s.kw = vpaes_schedule_transform(raw, rows::ROW_T, s.c);
  if (!decrypt) {
    store_slot(key, 0, s.kw);
  } else {
    store_slot(key, nr, _mm_shuffle_epi8(raw, row(rows::ROW_SR + s.p)));
    s.p ^= 3;
  }

  if (bits > 192) {
    __m128i x = vpaes_schedule_transform(_mm_loadu_si128(reinterpret_cast<const __m128i *>(user_key + 16)),
                                         rows::ROW_T, s.c);
    for (int pass = 1;; pass++) {
      vpaes_schedule_mangle(s, x);
      const __m128i h = x;
      vpaes_schedule_round(s, x);
      if (pass == 7) break;
      vpaes_schedule_mangle(s, s.kw);
      // Odd round keys take SubWord of the newest word alone: no rotation, no round constant.
      x = vpaes_schedule_low_round(_mm_shuffle_epi32(s.kw, 0xFF), h, s.c);
    }
  } else if (bits == 192) {
    __m128i t = vpaes_schedule_transform(_mm_loadu_si128(reinterpret_cast<const __m128i *>(user_key + 8)),
                                         rows::ROW_T, s.c);
    t = _mm_unpackhi_epi64(_mm_setzero_si128(), t);
    for (int pass = 1;; pass++) {
      vpaes_schedule_round(s, t);
      vpaes_schedule_mangle(s, _mm_alignr_epi8(s.kw, t, 8));
      const __m128i x = vpaes_schedule_192_smear(t, s.kw);
      vpaes_schedule_mangle(s, x);
      vpaes_schedule_round(s, x);
      if (pass == 4) break;
      vpaes_schedule_mangle(s, s.kw);
      vpaes_schedule_192_smear(t, s.kw);
    }
  } else {
    for (int r = 1;; r++) {
      vpaes_schedule_round(s, s.kw);
      if (r == 10) break;
      vpaes_schedule_mangle(s, s.kw);
    }
  }

  const __m128i t63 = row(rows::ROW_T63);
  if (!decrypt) {
    const __m128i last = _mm_xor_si128(_mm_shuffle_epi8(s.kw, row(rows::ROW_SR + s.p)), t63);
    store_slot(key, nr, vpaes_schedule_transform(last, rows::ROW_TINV, s.c));
  } else {
    store_slot(key, 0, vpaes_schedule_transform(_mm_xor_si128(s.kw, t63), rows::ROW_DESKEW, s.c));
  }
  // Registers cannot be cleared from here; the working copy of the key on the stack can.
  OPENSSL_cleanse(&s, sizeof(s));
}

}  // namespace

extern "C" VPAES_TARGET int vpaes_set_encrypt_key(const uint8_t *user_key, unsigned bits,
                                                  AES_KEY *key) noexcept {
  key->round_count = bits / 32 + 5;
  vpaes_schedule_core(user_key, bits, key, false, 3);
  return 0;
}

extern "C" VPAES_TARGET int vpaes_set_decrypt_key(const uint8_t *user_key, unsigned bits,
                                                  AES_KEY *key) noexcept {
  key->round_count = bits / 32 + 5;
  // Start so that the last slot, round key 0, comes out shifted by SR^(Nr mod 4).
  vpaes_schedule_core(user_key, bits, key, true, ((bits / 2) & 32) ? 0 : 2);
  return 0;
}

extern "C" VPAES_TARGET void vpaes_encrypt(const uint8_t in[16], uint8_t out[16],
                                           const AES_KEY *key) noexcept {
  const Preheated c = vpaes_preheat();
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), vpaes_encrypt_core(x, key, c));
}

extern "C" VPAES_TARGET void vpaes_decrypt(const uint8_t in[16], uint8_t out[16],
                                           const AES_KEY *key) noexcept {
  const Preheated c = vpaes_preheat();
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), vpaes_decrypt_core(x, key, c));
}

extern "C" VPAES_TARGET void vpaes_cbc_encrypt(const uint8_t *in, uint8_t *out, uint64_t length,
                                               const AES_KEY *key, uint8_t ivec[16], int enc) noexcept {
  if (length < 16) return;
  const Preheated c = vpaes_preheat();
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec));
  for (uint64_t b = 0; b < length / 16; b++) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * b));
    if (enc) {
      chain = vpaes_encrypt_core(_mm_xor_si128(x, chain), key, c);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b), chain);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * b),
                       _mm_xor_si128(vpaes_decrypt_core(x, key, c), chain));
      chain = x;
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(ivec), chain);
}

extern "C" VPAES_TARGET void vpaes_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, uint64_t blocks,
                                                        const AES_KEY *key,
                                                        const uint8_t counter_block[16]) noexcept {
  if (blocks == 0) return;
  const Preheated c = vpaes_preheat();
  const __m128i rev = row(rows::ROW_REV_CTR), inc2 = row(rows::ROW_INC2);
  const __m128i start = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counter_block));
  // The counter as a little-endian number in the last lane, so a lane add steps it modulo 2^32
  // and never carries into the first twelve bytes.
  __m128i ctr0 = _mm_shuffle_epi8(start, rev);
  if (blocks & 1) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_xor_si128(x, vpaes_encrypt_core(start, key, c)));
    ctr0 = _mm_add_epi32(ctr0, row(rows::ROW_INC1));
    in += 16, out += 16, blocks--;
  }
  __m128i ctr1 = _mm_add_epi32(ctr0, row(rows::ROW_INC1));
  for (; blocks != 0; blocks -= 2, in += 32, out += 32) {
    __m128i x[2] = {_mm_shuffle_epi8(ctr0, rev), _mm_shuffle_epi8(ctr1, rev)};
    vpaes_encrypt_core_2x(x, key, c);
    for (int b = 0; b < 2; b++) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in) + b);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out) + b, _mm_xor_si128(d, x[b]));
    }
    ctr0 = _mm_add_epi32(ctr0, inc2);
    ctr1 = _mm_add_epi32(ctr1, inc2);
  }
}
