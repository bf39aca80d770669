// AVX-512 AES-GCM written once over a small backend of the instructions that differ between
// processors. An including file first includes gcm_avx512.h, defines GCM512_TARGET (the target
// attribute of its backend) and includes this file inside an unnamed namespace of its own, so that
// each backend gets its own internal copy of every routine.
//
// The backend V supplies, on four 128-bit lanes of a 512-bit value:
//   V::aesenc(x, k), V::aesenclast(x, k)   one AES round per lane
//   V::template clmul<imm>(a, b)           carry-less 64 x 64 product per lane, selector as PCLMULQDQ
// Everything else uses AVX-512 F, BW, VL and DQ directly.
//
// Forms: a block is held byte-reversed inside 128-bit lanes (its big-endian value as a little-endian
// word, the "working form"); hash-key powers are held in key form, the working form of H^k * x^-1,
// so that one product with POLY2 reduction gives the working form of the field product.

#if !defined(GCM512_TARGET)
#error "define GCM512_TARGET before including gcm_avx512_body.h"
#endif

// The helpers are forced inline so that each group's loops unroll with their sizes known.
#define GCM512_INLINE inline __attribute__((always_inline))

// Byte reversal within each 128-bit lane.
alignas(64) constexpr uint8_t SHUF_MASK[64] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                               15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                               15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                               15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
// Reduction multipliers: high half 0xC200000000000000, low half 0x00000001C2000000, in every lane.
alignas(64) constexpr uint64_t POLY2[8] = {0x00000001C2000000u, 0xC200000000000000u, 0x00000001C2000000u,
                                           0xC200000000000000u, 0x00000001C2000000u, 0xC200000000000000u,
                                           0x00000001C2000000u, 0xC200000000000000u};
// SHIFT_MASK, then ALL_F, then ZERO: the 16 bytes at offset m shuffle bytes m..15 of a block down to
// 0..15-m and clear the rest.
alignas(64) constexpr uint8_t SHIFT_MASK[48] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
// The block 00 .. 00 01: the last word of J0 for a 12-byte IV.
alignas(16) constexpr uint8_t ONEf[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
// Counter increments on the byte-reversed counter block (32-bit word 0 is the block counter).
alignas(64) constexpr uint32_t ddq_add_1234[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
alignas(64) constexpr uint32_t ddq_add_4444[16] = {4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0};

constexpr uint64_t byte_mask(size_t m) { return m >= 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1; }

// Clears the upper halves of the vector registers, so that following legacy-encoded code pays no
// transition penalty.
GCM512_TARGET GCM512_INLINE void clear_upper() { _mm256_zeroupper(); }

struct Sums {
  __m512i hi, lo, mid;
};

// ---- GHASH arithmetic ---------------------------------------------------------------------------

GCM512_TARGET GCM512_INLINE __m512i reflect(__m512i x) {
  return _mm512_shuffle_epi8(x, _mm512_load_si512(SHUF_MASK));
}

GCM512_TARGET GCM512_INLINE __m512i load_block(const uint8_t *p) { return _mm512_maskz_loadu_epi64(0x3, p); }
GCM512_TARGET GCM512_INLINE void store_block(uint8_t *p, __m512i x) { _mm512_mask_storeu_epi64(p, 0x3, x); }

template <class V>
GCM512_TARGET GCM512_INLINE void mul_acc(Sums &s, __m512i a, __m512i b) {
  s.hi = _mm512_xor_si512(s.hi, V::template clmul<0x11>(a, b));
  s.lo = _mm512_xor_si512(s.lo, V::template clmul<0x00>(a, b));
  s.mid =
      _mm512_ternarylogic_epi64(s.mid, V::template clmul<0x01>(a, b), V::template clmul<0x10>(a, b), 0x96);
}

// Reduces the 256-bit product hi:lo of each lane to 128 bits.
template <class V>
GCM512_TARGET GCM512_INLINE __m512i reduce(__m512i hi, __m512i lo) {
  const __m512i poly = _mm512_load_si512(POLY2);
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(V::template clmul<0x01>(poly, lo), 8));
  const __m512i v = _mm512_bsrli_epi128(V::template clmul<0x00>(poly, lo), 4);
  const __m512i w = _mm512_bslli_epi128(V::template clmul<0x10>(poly, lo), 4);
  return _mm512_ternarylogic_epi64(hi, v, w, 0x96);
}

GCM512_TARGET GCM512_INLINE Sums fold_middle(Sums s) {
  s.hi = _mm512_xor_si512(s.hi, _mm512_bsrli_epi128(s.mid, 8));
  s.lo = _mm512_xor_si512(s.lo, _mm512_bslli_epi128(s.mid, 8));
  return s;
}

// Lane by lane product of working or key forms, each lane fully reduced.
template <class V>
GCM512_TARGET GCM512_INLINE __m512i mul_lanes(__m512i a, __m512i b) {
  Sums s{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
  mul_acc<V>(s, a, b);
  s = fold_middle(s);
  return reduce<V>(s.hi, s.lo);
}

GCM512_TARGET GCM512_INLINE __m512i xor_lanes(__m512i x) {
  x = _mm512_xor_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0x4E));
  x = _mm512_xor_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0xB1));
  return _mm512_maskz_mov_epi64(0x3, x);
}

// Lane 0 in every lane.
GCM512_TARGET GCM512_INLINE __m512i spread0(__m512i x) { return _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0); }

// One reduction for a whole batch of unreduced products; the result stands in lane 0.
template <class V>
GCM512_TARGET GCM512_INLINE __m512i fold_reduce(Sums s) {
  s = fold_middle(s);
  return reduce<V>(xor_lanes(s.hi), xor_lanes(s.lo));
}

GCM512_TARGET GCM512_INLINE Sums zero_sums() {
  return Sums{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
}

// Adds the products of up to four quarters of reflected blocks with the powers from pow on (key
// forms, highest first); only the first nm blocks are multiplied and no power past them is read.
template <class V>
GCM512_TARGET GCM512_INLINE void hash_quarters(Sums &s, const __m512i (&blk)[4], const uint8_t *pow,
                                               unsigned nm) {
#pragma GCC unroll 16
  for (unsigned q = 0; q < 4; q++) {
    if (4 * q >= nm) break;
    const unsigned lanes = nm - 4 * q >= 4 ? 4 : nm - 4 * q;
    const __mmask8 k = __mmask8((1u << (2 * lanes)) - 1);
    mul_acc<V>(s, blk[q], _mm512_maskz_loadu_epi64(k, pow + 64 * q));
  }
}

// Power area: 48 key forms, entry e holds H^(48-e); entries 32..47 are the key's table.
constexpr size_t kPowerArea = 48 * 16;

// Fills entries 48-top .. 31 (top is 32 or 48) from the copied table, four powers at a time by H^8.
template <class V>
GCM512_TARGET GCM512_INLINE void extend_powers(uint8_t *area, const uint8_t Htable[16][16], unsigned top) {
  for (int i = 0; i < 4; i++) {
    _mm512_store_si512(area + 512 + 64 * i, _mm512_loadu_si512(Htable[4 * i]));
  }
  const __m512i h8 =
      _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(Htable[8])));
  // Quarter q (entries 4q..4q+3) is quarter q+2 times H^8.
  for (int q = 7; q >= int(12 - top / 4); q--) {
    _mm512_store_si512(area + 64 * q, mul_lanes<V>(_mm512_load_si512(area + 64 * (q + 2)), h8));
  }
}

// Hashes len bytes (the last block zero-padded) into y with the powers ending at pow_end (H^1 is
// the 16 bytes before it). At most 48 blocks, and pow_end must hold that many powers.
template <class V>
GCM512_TARGET GCM512_INLINE __m512i hash_run(__m512i y, const uint8_t *in, size_t len,
                                             const uint8_t *pow_end) {
  const unsigned n = unsigned((len + 15) / 16);
  const uint8_t *pow = pow_end - 16 * n;
  Sums s = zero_sums();
  for (unsigned g = 0; 256 * g < len; g++) {
    __m512i blk[4];
    const size_t left = len - 256 * g;
#pragma GCC unroll 16
    for (unsigned q = 0; q < 4; q++) {
      if (64 * q < left) {
        const uint64_t m = byte_mask(left - 64 * q);
        blk[q] = reflect(_mm512_maskz_loadu_epi8(m, in + 256 * g + 64 * q));
      } else {
        blk[q] = _mm512_setzero_si512();
      }
    }
    if (g == 0) blk[0] = _mm512_xor_si512(blk[0], y);
    hash_quarters<V>(s, blk, pow + 256 * g, n - 16 * g >= 16 ? 16 : n - 16 * g);
  }
  return fold_reduce<V>(s);
}

// GHASH of any length: passes of 48 blocks while 768 bytes remain, then one of 32 or 16, then the
// rest; powers beyond H^16 are made on the stack only for the long passes and wiped.
template <class V>
GCM512_TARGET GCM512_INLINE __m512i hash_bytes(__m512i y, const uint8_t Htable[16][16], const uint8_t *in,
                                               size_t len) {
  if (len == 0) return y;
  const uint8_t *table_end = Htable[0] + 256;
  alignas(64) uint8_t area[kPowerArea];
  unsigned filled = 16;
  size_t r = len;
  for (; r >= 768; r -= 768, in += 768) {
    if (filled < 48) extend_powers<V>(area, Htable, filled = 48);
    y = hash_run<V>(y, in, 768, area + kPowerArea);
  }
  if (r >= 512) {
    if (filled < 32) extend_powers<V>(area, Htable, filled = 32);
    y = hash_run<V>(y, in, 512, area + kPowerArea);
    r -= 512, in += 512;
  } else if (r >= 256) {
    y = hash_run<V>(y, in, 256, table_end);
    r -= 256, in += 256;
  }
  if (r) y = hash_run<V>(y, in, r, table_end);
  if (len > 256) OPENSSL_cleanse(area, sizeof(area));
  return y;
}

// ---- AES ----------------------------------------------------------------------------------------

GCM512_TARGET GCM512_INLINE __m512i round_key(const AES_KEY *key, unsigned i) {
  return _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i *>(key->round_keys) + i));
}

// R is the stored round count (9, 11 or 13): whitening, R full rounds, one last round.
template <class V, unsigned R, unsigned NQ>
GCM512_TARGET GCM512_INLINE void aes_quarters(__m512i (&s)[NQ], const AES_KEY *key) {
  __m512i k = round_key(key, 0);
#pragma GCC unroll 16
  for (unsigned q = 0; q < NQ; q++) s[q] = _mm512_xor_si512(s[q], k);
  for (unsigned i = 1; i <= R; i++) {
    k = round_key(key, i);
#pragma GCC unroll 16
    for (unsigned q = 0; q < NQ; q++) s[q] = V::aesenc(s[q], k);
  }
  k = round_key(key, R + 1);
#pragma GCC unroll 16
  for (unsigned q = 0; q < NQ; q++) s[q] = V::aesenclast(s[q], k);
}

// ---- whole-message encryption and decryption ----------------------------------------------------

// What a group of up to 16 blocks leaves for hashing: the reflected ciphertext (zero past the
// data) and the output quarters before masking (keystream XOR the zero-padded input).
struct Group {
  __m512i ct[4];
  __m512i out[4];
};

// Counter mode over nbytes (1..256) that follow the counter ctr (byte-reversed, in every lane);
// advances ctr by the blocks used. Every quarter is loaded before it is stored, so in may equal out.
template <class V, bool Enc, unsigned R>
GCM512_TARGET GCM512_INLINE void crypt_group(Group &g, const AES_KEY *key, __m512i &ctr, const uint8_t *in,
                                             uint8_t *out, size_t nbytes) {
  __m512i s[4];
  __m512i c = _mm512_add_epi32(ctr, _mm512_load_si512(ddq_add_1234));
  const __m512i four = _mm512_load_si512(ddq_add_4444);
#pragma GCC unroll 16
  for (unsigned q = 0; q < 4; q++) {
    s[q] = reflect(c);
    c = _mm512_add_epi32(c, four);
  }
  aes_quarters<V, R>(s, key);
#pragma GCC unroll 16
  for (unsigned q = 0; q < 4; q++) {
    if (64 * q >= nbytes) {
      g.ct[q] = g.out[q] = _mm512_setzero_si512();
      continue;
    }
    const uint64_t m = byte_mask(nbytes - 64 * q);
    const __m512i x = _mm512_maskz_loadu_epi8(m, in + 64 * q);
    const __m512i o = _mm512_xor_si512(s[q], x);
    _mm512_mask_storeu_epi8(out + 64 * q, m, o);
    g.out[q] = o;
    g.ct[q] = reflect(Enc ? _mm512_maskz_mov_epi8(m, o) : x);
  }
  const unsigned blocks = unsigned((nbytes + 15) / 16);
  ctr = _mm512_add_epi32(ctr, _mm512_maskz_set1_epi32(0x1111, int(blocks)));
}

GCM512_TARGET GCM512_INLINE __m512i lane_of(__m512i x, unsigned lane) {
  const __m512i idx = _mm512_add_epi64(_mm512_set1_epi64(2 * lane), _mm512_set_epi64(1, 0, 1, 0, 1, 0, 1, 0));
  return _mm512_maskz_permutexvar_epi64(0x3, idx, x);
}

struct State {
  const AES_KEY *key;
  GCM_CTX *ctx;
  uint32_t *partial;
  __m512i y;    // accumulator, working form, lane 0
  __m512i ctr;  // last counter block used, byte-reversed, every lane
};

// Last 1..767 bytes of a call: counter mode over all of them and one reduction over every block
// that is complete, the last block of the call excepted when it is partial (or when the short
// path ends on exactly 256 bytes): that one is added unmultiplied and owed to the next call or to
// the tag, and its keystream is kept.
template <class V, bool Enc, unsigned R>
GCM512_TARGET GCM512_INLINE void finish(State &st, const uint8_t *in, uint8_t *out, size_t r,
                                        const uint8_t *pow_end, bool short_path) {
  const unsigned n = unsigned((r + 15) / 16);
  const unsigned last = unsigned(r - 16 * (n - 1));
  const bool deferred = last != 16 || (short_path && n == 16);
  const unsigned nmul = deferred ? n - 1 : n;
  const uint8_t *pow = pow_end - 16 * nmul;
  Sums s = zero_sums();
  Group g;
  for (unsigned i = 0; 256 * i < r; i++) {
    const size_t nbytes = r - 256 * i >= 256 ? 256 : r - 256 * i;
    crypt_group<V, Enc, R>(g, st.key, st.ctr, in + 256 * i, out + 256 * i, nbytes);
    if (i == 0) g.ct[0] = _mm512_xor_si512(g.ct[0], st.y);
    if (nmul > 16 * i) hash_quarters<V>(s, g.ct, pow + 256 * i, nmul - 16 * i >= 16 ? 16 : nmul - 16 * i);
  }
  // g holds the last group; its last block is block (n - 1) mod 16.
  st.y = fold_reduce<V>(s);
  if (deferred) {
    const unsigned b = (n - 1) % 16;
    st.y = _mm512_xor_si512(st.y, lane_of(g.ct[b / 4], b % 4));
    store_block(st.ctx->partial_keystream, lane_of(g.out[b / 4], b % 4));
    *st.partial = last;
  } else {
    *st.partial = 0;
  }
}

// Continues a block begun by an earlier call; returns the bytes consumed.
template <class V, bool Enc>
GCM512_TARGET GCM512_INLINE size_t continue_block(State &st, const uint8_t *in, uint8_t *out, size_t len) {
  const unsigned m = *st.partial;
  const __m512i h1 = load_block(st.ctx->gcm_key->h_table[15]);
  if (m >= 16) {  // a whole block whose multiplication is still owed
    st.y = mul_lanes<V>(st.y, h1);
    *st.partial = 0;
    return 0;
  }
  const size_t k = len < 16 - m ? len : 16 - m;
  const __mmask64 km = __mmask64(byte_mask(k));
  const __m512i shift =
      _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(SHIFT_MASK + m)));
  const __m512i ks = _mm512_shuffle_epi8(load_block(st.ctx->partial_keystream), shift);
  const __m512i x = _mm512_maskz_loadu_epi8(km, in);
  const __m512i o_k = _mm512_maskz_mov_epi8(km, _mm512_xor_si512(ks, x));
  _mm512_mask_storeu_epi8(out, km, o_k);
  // Byte i of the new ciphertext goes to byte m + i of the block.
  st.y = _mm512_xor_si512(st.y, _mm512_shuffle_epi8(reflect(Enc ? o_k : x), shift));
  if (m + len >= 16) {
    st.y = mul_lanes<V>(st.y, h1);
    *st.partial = 0;
  } else {
    *st.partial = unsigned(m + len);
  }
  return k;
}

template <class V, bool Enc, unsigned R>
GCM512_TARGET GCM512_INLINE void crypt_body(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,
                                            const uint8_t *in, size_t len, uint8_t *out) {
  State st{key, ctx, partial, reflect(load_block(ctx->ghash_acc)), _mm512_setzero_si512()};
  size_t d = *partial ? continue_block<V, Enc>(st, in, out, len) : 0;
  size_t r = len - d;
  if (r > 0) {
    st.ctr = _mm512_maskz_broadcast_i32x4(0xFFFF,
                                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(ctx->counter)));
    const uint8_t(*table)[16] = ctx->gcm_key->h_table;
    if (r <= 256) {
      finish<V, Enc, R>(st, in + d, out + d, r, table[0] + 256, true);
    } else {
      alignas(64) uint8_t area[kPowerArea];
      extend_powers<V>(area, table, r >= 512 ? 48 : 32);
      for (; r >= 768; r -= 768, d += 768) {
        // 48 blocks, one reduction.
        Sums s = zero_sums();
        Group g;
#pragma GCC unroll 16
        for (unsigned i = 0; i < 3; i++) {
          crypt_group<V, Enc, R>(g, key, st.ctr, in + d + 256 * i, out + d + 256 * i, 256);
          if (i == 0) g.ct[0] = _mm512_xor_si512(g.ct[0], st.y);
          hash_quarters<V>(s, g.ct, area + 256 * i, 16);
        }
        st.y = fold_reduce<V>(s);
      }
      if (r > 0) finish<V, Enc, R>(st, in + d, out + d, r, area + kPowerArea, false);
      OPENSSL_cleanse(area, sizeof(area));
    }
    store_block(ctx->counter, st.ctr);
  }
  store_block(ctx->ghash_acc, reflect(st.y));
}

template <class V, bool Enc>
GCM512_TARGET inline void aes_gcm_crypt(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,
                                        const uint8_t *in, size_t len, uint8_t *out) {
  if (len == 0) return;
  switch (key->round_count) {
    case 9:
      crypt_body<V, Enc, 9>(key, ctx, partial, in, len, out);
      break;
    case 11:
      crypt_body<V, Enc, 11>(key, ctx, partial, in, len, out);
      break;
    case 13:
      crypt_body<V, Enc, 13>(key, ctx, partial, in, len, out);
      break;
    default:
      return;
  }
  clear_upper();
}

// ---- key table, multiply, hash, IV --------------------------------------------------------------

template <class V>
GCM512_TARGET inline void init_table(uint8_t Htable[16][16], const uint64_t H[2]) {
  // Key form of H: its working form shifted left by one, POLY folded in when a bit falls out.
  const uint64_t carry = 0 - (H[0] >> 63);
  const uint64_t hi = ((H[0] << 1) | (H[1] >> 63)) ^ (carry & 0xC200000000000000u);
  const uint64_t lo = (H[1] << 1) ^ (carry & 1);
  const __m512i k1 = _mm512_set_epi64(0, 0, 0, 0, 0, 0, int64_t(hi), int64_t(lo));
  store_block(Htable[15], k1);
  const __m512i k2 = mul_lanes<V>(k1, k1);
  store_block(Htable[14], k2);
  // (K2, K1) * (K2, K2) = (K4, K3).
  const __m512i k43 = mul_lanes<V>(_mm512_mask_shuffle_i64x2(k2, 0x0C, k1, k1, 0), spread0(k2));
  _mm512_mask_storeu_epi64(Htable[12], 0xF, k43);
  const __m512i k4321 = _mm512_loadu_si512(Htable[12]);
  const __m512i k4 = spread0(k43);
  const __m512i k8765 = mul_lanes<V>(k4321, k4);
  _mm512_storeu_si512(Htable[8], k8765);
  const __m512i k8 = spread0(k8765);
  _mm512_storeu_si512(Htable[4], mul_lanes<V>(k4321, k8));
  _mm512_storeu_si512(Htable[0], mul_lanes<V>(k8765, k8));
  clear_upper();
}

template <class V>
GCM512_TARGET inline void gmult(uint8_t Xi[16], const uint8_t Htable[16][16]) {
  store_block(Xi, reflect(mul_lanes<V>(reflect(load_block(Xi)), load_block(Htable[15]))));
  clear_upper();
}

template <class V>
GCM512_TARGET inline void ghash(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in, size_t len) {
  if (len == 0) return;
  store_block(Xi, reflect(hash_bytes<V>(reflect(load_block(Xi)), Htable, in, len)));
  clear_upper();
}

template <class V, unsigned R>
GCM512_TARGET GCM512_INLINE void setiv_body(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv,
                                            size_t iv_len) {
  __m512i j0;  // natural order, lane 0
  if (iv_len == 12) {
    j0 = _mm512_zextsi128_si512(
        _mm_mask_loadu_epi8(_mm_load_si128(reinterpret_cast<const __m128i *>(ONEf)), 0x0FFF, iv));
  } else {
    const uint8_t(*table)[16] = ctx->gcm_key->h_table;
    __m512i a = hash_bytes<V>(_mm512_setzero_si512(), table, iv, iv_len);
    a = _mm512_xor_si512(a, _mm512_maskz_set1_epi64(0x1, int64_t(uint64_t(iv_len) * 8)));
    j0 = reflect(mul_lanes<V>(a, load_block(table[15])));
  }
  __m512i e[1] = {j0};
  aes_quarters<V, R>(e, key);
  store_block(ctx->encrypted_j0, e[0]);
  store_block(ctx->counter, reflect(j0));
}

template <class V>
GCM512_TARGET inline void setiv(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv, size_t iv_len) {
  switch (key->round_count) {
    case 9:
      setiv_body<V, 9>(key, ctx, iv, iv_len);
      break;
    case 11:
      setiv_body<V, 11>(key, ctx, iv, iv_len);
      break;
    case 13:
      setiv_body<V, 13>(key, ctx, iv, iv_len);
      break;
    default:
      return;
  }
  clear_upper();
}
#undef GCM512_INLINE
