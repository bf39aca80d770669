// Wide-vector AES-GCM written once over two small layers: the vector width (512 bits on AVX-512,
// 256 bits on AVX2) and a backend of the instructions that differ between processors. An including
// file first includes gcm_avx512.h, defines GCM_WIDE_TARGET (the target attribute of its backend)
// and, for the 256-bit width, GCM_WIDE_BITS 256, then includes this file inside an unnamed
// namespace of its own, so that each backend gets its own internal copy of every routine.
//
// The backend V supplies, on every 128-bit lane of a Vec:
//   V::aesenc(x, k), V::aesenclast(x, k)   one AES round per lane
//   V::template clmul<imm>(a, b)           carry-less 64 x 64 product per lane, selector as PCLMULQDQ
// Everything else goes through W, the width's own operations.
//
// Forms: a block is held byte-reversed inside 128-bit lanes (its big-endian value as a little-endian
// word, the "working form"); hash-key powers are held in key form, the working form of H^k * x^-1,
// so that one product with POLY2 reduction gives the working form of the field product.

#if !defined(GCM_WIDE_TARGET)
#error "define GCM_WIDE_TARGET before including gcm_avx512_body.h"
#endif
#if !defined(GCM_WIDE_BITS)
#define GCM_WIDE_BITS 512
#endif

// The helpers are forced inline so that each group's loops unroll with their sizes known.
#define GCM_WIDE_INLINE inline __attribute__((always_inline))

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
// Counter increments on the byte-reversed counter block (32-bit word 0 is the block counter): lane
// i of the first vector adds i + 1.
alignas(64) constexpr uint32_t ddq_add_1234[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};

#if GCM_WIDE_BITS == 512

using Vec = __m512i;

constexpr uint64_t byte_mask(size_t m) { return m >= 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1; }

struct W {
  static constexpr unsigned kLanes = 4;
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec zero() { return _mm512_setzero_si512(); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec xor2(Vec a, Vec b) { return _mm512_xor_si512(a, b); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec xor3(Vec a, Vec b, Vec c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec shuffle8(Vec x, Vec m) { return _mm512_shuffle_epi8(x, m); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec add32(Vec a, Vec b) { return _mm512_add_epi32(a, b); }
  template <int N>
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec shl_lanes(Vec x) {
    return _mm512_bslli_epi128(x, N);
  }
  template <int N>
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec shr_lanes(Vec x) {
    return _mm512_bsrli_epi128(x, N);
  }
  // The two 64-bit halves of every lane exchanged.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec swap64(Vec x) {
    return _mm512_maskz_shuffle_epi32(0xFFFF, x, _MM_PERM_BADC);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load_const(const void *p) { return _mm512_load_si512(p); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load(const void *p) { return _mm512_loadu_si512(p); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE void store(void *p, Vec x) { _mm512_storeu_si512(p, x); }
  // The first n blocks (1..kLanes), the lanes above them zero.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load_lanes(const void *p, unsigned n) {
    return _mm512_maskz_loadu_epi64(__mmask8((1u << (2 * n)) - 1), p);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE void store_lanes(void *p, Vec x, unsigned n) {
    _mm512_mask_storeu_epi64(p, __mmask8((1u << (2 * n)) - 1), x);
  }
  // The first n bytes (any n; all of them from 64 on), the bytes above them zero.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load_bytes(const uint8_t *p, size_t n) {
    return _mm512_maskz_loadu_epi8(byte_mask(n), p);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE void store_bytes(uint8_t *p, Vec x, size_t n) {
    _mm512_mask_storeu_epi8(p, byte_mask(n), x);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec keep_bytes(Vec x, size_t n) {
    return _mm512_maskz_mov_epi8(byte_mask(n), x);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec from128(__m128i x) { return _mm512_zextsi128_si512(x); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec broadcast(__m128i x) {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, x);
  }
  // Lane 0 in every lane.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec spread0(Vec x) {
    return _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0);
  }
  // The sum of all lanes in lane 0, the others zero.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec xor_lanes(Vec x) {
    x = _mm512_xor_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0x4E));
    x = _mm512_xor_si512(x, _mm512_maskz_shuffle_i64x2(0xFF, x, x, 0xB1));
    return _mm512_maskz_mov_epi64(0x3, x);
  }
  // Lane `lane` in lane 0, the others zero.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec lane_of(Vec x, unsigned lane) {
    const __m512i idx =
        _mm512_add_epi64(_mm512_set1_epi64(2 * lane), _mm512_set_epi64(1, 0, 1, 0, 1, 0, 1, 0));
    return _mm512_maskz_permutexvar_epi64(0x3, idx, x);
  }
  // n added to the block counter of every lane.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec add_to_counters(Vec ctr, unsigned n) {
    return _mm512_add_epi32(ctr, _mm512_maskz_set1_epi32(0x1111, int(n)));
  }
};

#elif GCM_WIDE_BITS == 256

using Vec = __m256i;

struct W {
  static constexpr unsigned kLanes = 2;
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec zero() { return _mm256_setzero_si256(); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec xor2(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec xor3(Vec a, Vec b, Vec c) {
    return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec shuffle8(Vec x, Vec m) { return _mm256_shuffle_epi8(x, m); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec add32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
  template <int N>
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec shl_lanes(Vec x) {
    return _mm256_bslli_epi128(x, N);
  }
  template <int N>
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec shr_lanes(Vec x) {
    return _mm256_bsrli_epi128(x, N);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec swap64(Vec x) { return _mm256_shuffle_epi32(x, 0x4E); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load_const(const void *p) {
    return _mm256_load_si256(static_cast<const __m256i *>(p));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE void store(void *p, Vec x) {
    _mm256_storeu_si256(static_cast<__m256i *>(p), x);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load_lanes(const void *p, unsigned n) {
    if (n >= 2) return load(p);
    return _mm256_zextsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(p)));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE void store_lanes(void *p, Vec x, unsigned n) {
    if (n >= 2) return store(p, x);
    _mm_storeu_si128(static_cast<__m128i *>(p), _mm256_castsi256_si128(x));
  }
  // AVX2 has no byte-masked load or store: a short run goes through a buffer on the stack, so
  // nothing outside the n bytes is touched.
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec load_bytes(const uint8_t *p, size_t n) {
    if (n >= 32) return load(p);
    if (n == 16) return load_lanes(p, 1);
    alignas(32) uint8_t buf[32] = {0};
    memcpy(buf, p, n);
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(buf));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE void store_bytes(uint8_t *p, Vec x, size_t n) {
    if (n >= 32) return store(p, x);
    if (n == 16) return store_lanes(p, x, 1);
    alignas(32) uint8_t buf[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(buf), x);
    memcpy(p, buf, n);
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec keep_bytes(Vec x, size_t n) {
    if (n >= 32) return x;
    const Vec index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                       20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm256_and_si256(x, _mm256_cmpgt_epi8(_mm256_set1_epi8(char(n)), index));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec from128(__m128i x) { return _mm256_zextsi128_si256(x); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec broadcast(__m128i x) { return _mm256_broadcastsi128_si256(x); }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec spread0(Vec x) {
    return _mm256_broadcastsi128_si256(_mm256_castsi256_si128(x));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec xor_lanes(Vec x) {
    return from128(_mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec lane_of(Vec x, unsigned lane) {
    return from128(lane == 0 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1));
  }
  GCM_WIDE_TARGET static GCM_WIDE_INLINE Vec add_to_counters(Vec ctr, unsigned n) {
    return _mm256_add_epi32(ctr, _mm256_set_epi32(0, 0, 0, int(n), 0, 0, 0, int(n)));
  }
};

#else
#error "GCM_WIDE_BITS must be 512 or 256"
#endif

// Vectors in a group of 16 blocks, and bytes in one vector.
constexpr unsigned kVecs = 16 / W::kLanes;
constexpr unsigned kVecBytes = 16 * W::kLanes;

// Clears the upper halves of the vector registers, so that following legacy-encoded code pays no
// transition penalty.
GCM_WIDE_TARGET GCM_WIDE_INLINE void clear_upper() { _mm256_zeroupper(); }

struct Sums {
  Vec hi, lo, mid;
};

// ---- GHASH arithmetic ---------------------------------------------------------------------------

GCM_WIDE_TARGET GCM_WIDE_INLINE Vec reflect(Vec x) { return W::shuffle8(x, W::load_const(SHUF_MASK)); }

GCM_WIDE_TARGET GCM_WIDE_INLINE Vec load_block(const uint8_t *p) { return W::load_lanes(p, 1); }
GCM_WIDE_TARGET GCM_WIDE_INLINE void store_block(uint8_t *p, Vec x) { W::store_lanes(p, x, 1); }
GCM_WIDE_TARGET GCM_WIDE_INLINE Vec broadcast_block(const uint8_t *p) {
  return W::broadcast(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE void mul_acc(Sums &s, Vec a, Vec b) {
  s.hi = W::xor2(s.hi, V::template clmul<0x11>(a, b));
  s.lo = W::xor2(s.lo, V::template clmul<0x00>(a, b));
  s.mid = W::xor3(s.mid, V::template clmul<0x01>(a, b), V::template clmul<0x10>(a, b));
}

// Reduces the 256-bit product hi:lo of each lane to 128 bits: the low half folded in two 64-bit
// steps, each one product with POLY2's high word (the same value as folding with all of POLY2).
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE Vec reduce(Vec hi, Vec lo) {
  const Vec poly = W::load_const(POLY2);
  lo = W::xor2(W::swap64(lo), V::template clmul<0x10>(lo, poly));
  lo = W::xor2(W::swap64(lo), V::template clmul<0x10>(lo, poly));
  return W::xor2(hi, lo);
}

GCM_WIDE_TARGET GCM_WIDE_INLINE Sums fold_middle(Sums s) {
  s.hi = W::xor2(s.hi, W::shr_lanes<8>(s.mid));
  s.lo = W::xor2(s.lo, W::shl_lanes<8>(s.mid));
  return s;
}

GCM_WIDE_TARGET GCM_WIDE_INLINE Sums zero_sums() { return Sums{W::zero(), W::zero(), W::zero()}; }

// Lane by lane product of working or key forms, each lane fully reduced. The middle product comes
// from one multiplication of the half sums, which these single products (key powers, the IV and
// the tag) can afford to form.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE Vec mul_lanes(Vec a, Vec b) {
  const Vec hi = V::template clmul<0x11>(a, b), lo = V::template clmul<0x00>(a, b);
  const Vec mid =
      W::xor3(V::template clmul<0x00>(W::xor2(a, W::swap64(a)), W::xor2(b, W::swap64(b))), hi, lo);
  Sums s = fold_middle(Sums{hi, lo, mid});
  return reduce<V>(s.hi, s.lo);
}

// One reduction for a whole batch of unreduced products; the result stands in lane 0.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE Vec fold_reduce(Sums s) {
  s = fold_middle(s);
  return reduce<V>(W::xor_lanes(s.hi), W::xor_lanes(s.lo));
}

// Adds the products of up to 16 reflected blocks, a vector at a time, with the powers from pow on
// (key forms, highest first); only the first nm blocks are multiplied and no power past them is read.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE void hash_vectors(Sums &s, const Vec (&blk)[kVecs], const uint8_t *pow,
                                                  unsigned nm) {
#pragma GCC unroll 16
  for (unsigned q = 0; q < kVecs; q++) {
    if (W::kLanes * q >= nm) break;
    const unsigned lanes = nm - W::kLanes * q >= W::kLanes ? W::kLanes : nm - W::kLanes * q;
    mul_acc<V>(s, blk[q], W::load_lanes(pow + kVecBytes * q, lanes));
  }
}

// Power area: 48 key forms, entry e holds H^(48-e); entries 32..47 are the key's table.
constexpr size_t kPowerArea = 48 * 16;

// Fills entries 48-top .. 31 (top from 32 to 48, a multiple of the lanes) from the copied table:
// H^17..H^32 are the table's powers times H^16 and H^33..H^top those times H^16 again, so each
// batch of products is independent and the extension is two products deep.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE void extend_powers(uint8_t *area, const uint8_t Htable[16][16],
                                                   unsigned top) {
  const Vec h16 = broadcast_block(Htable[0]);
  Vec p[kVecs];
#pragma GCC unroll 16
  for (unsigned i = 0; i < kVecs; i++) {
    const Vec t = W::load(Htable[0] + kVecBytes * i);
    W::store(area + 512 + kVecBytes * i, t);
    p[i] = mul_lanes<V>(t, h16);
    W::store(area + 256 + kVecBytes * i, p[i]);
  }
#pragma GCC unroll 16
  for (unsigned i = 0; i < kVecs; i++) {
    if (kVecBytes * (i + 1) > 16 * (48 - top)) W::store(area + kVecBytes * i, mul_lanes<V>(p[i], h16));
  }
}

// Hashes len bytes (the last block zero-padded) into y with the powers ending at pow_end (H^1 is
// the 16 bytes before it). At most 48 blocks, and pow_end must hold that many powers.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE Vec hash_run(Vec y, const uint8_t *in, size_t len, const uint8_t *pow_end) {
  const unsigned n = unsigned((len + 15) / 16);
  const uint8_t *pow = pow_end - 16 * n;
  Sums s = zero_sums();
  for (unsigned g = 0; 256 * g < len; g++) {
    Vec blk[kVecs];
    const size_t left = len - 256 * g;
#pragma GCC unroll 16
    for (unsigned q = 0; q < kVecs; q++) {
      if (kVecBytes * q < left) {
        blk[q] = reflect(W::load_bytes(in + 256 * g + kVecBytes * q, left - kVecBytes * q));
      } else {
        blk[q] = W::zero();
      }
    }
    if (g == 0) blk[0] = W::xor2(blk[0], y);
    hash_vectors<V>(s, blk, pow + 256 * g, n - 16 * g >= 16 ? 16 : n - 16 * g);
  }
  return fold_reduce<V>(s);
}

// GHASH of any length: passes of 48 blocks while 768 bytes remain, then one of 32 or 16, then the
// rest; powers beyond H^16 are made on the stack only for the long passes and wiped.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE Vec hash_bytes(Vec y, const uint8_t Htable[16][16], const uint8_t *in,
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

GCM_WIDE_TARGET GCM_WIDE_INLINE Vec round_key(const AES_KEY *key, unsigned i) {
  return broadcast_block(reinterpret_cast<const uint8_t *>(key->round_keys) + 16 * i);
}

// R is the stored round count (9, 11 or 13): whitening, R full rounds, one last round.
template <class V, unsigned R, unsigned NQ>
GCM_WIDE_TARGET GCM_WIDE_INLINE void aes_vectors(Vec (&s)[NQ], const AES_KEY *key) {
  Vec k = round_key(key, 0);
#pragma GCC unroll 16
  for (unsigned q = 0; q < NQ; q++) s[q] = W::xor2(s[q], k);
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
// data) and the output vectors before masking (keystream XOR the zero-padded input).
struct Group {
  Vec ct[kVecs];
  Vec out[kVecs];
};

// Counter mode over nbytes (1..256, at most NV vectors) that follow the counter ctr (byte-reversed,
// in every lane); advances ctr by the blocks used. Every vector is loaded before it is stored, so in
// may equal out.
template <class V, bool Enc, unsigned R, unsigned NV = kVecs>
GCM_WIDE_TARGET GCM_WIDE_INLINE void crypt_group(Group &g, const AES_KEY *key, Vec &ctr, const uint8_t *in,
                                                 uint8_t *out, size_t nbytes) {
  Vec s[NV];
  Vec c = W::add32(ctr, W::load_const(ddq_add_1234));
#pragma GCC unroll 16
  for (unsigned q = 0; q < NV; q++) {
    s[q] = reflect(c);
    c = W::add_to_counters(c, W::kLanes);
  }
  aes_vectors<V, R>(s, key);
#pragma GCC unroll 16
  for (unsigned q = 0; q < kVecs; q++) {
    if (q >= NV || kVecBytes * q >= nbytes) {
      g.ct[q] = g.out[q] = W::zero();
      continue;
    }
    const size_t m = nbytes - kVecBytes * q;
    const Vec x = W::load_bytes(in + kVecBytes * q, m);
    const Vec o = W::xor2(s[q], x);
    W::store_bytes(out + kVecBytes * q, o, m);
    g.out[q] = o;
    g.ct[q] = reflect(Enc ? W::keep_bytes(o, m) : x);
  }
  const unsigned blocks = unsigned((nbytes + 15) / 16);
  ctr = W::add_to_counters(ctr, blocks);
}

// A last, short group: counter mode over only the vectors it fills, so a short message does not pay
// for sixteen blocks of AES.
template <class V, bool Enc, unsigned R>
GCM_WIDE_TARGET GCM_WIDE_INLINE void crypt_short_group(Group &g, const AES_KEY *key, Vec &ctr,
                                                       const uint8_t *in, uint8_t *out, size_t nbytes) {
  const size_t nv = (nbytes + kVecBytes - 1) / kVecBytes;
  if (nv <= 1) {
    crypt_group<V, Enc, R, 1>(g, key, ctr, in, out, nbytes);
  } else if (nv <= 2) {
    crypt_group<V, Enc, R, 2>(g, key, ctr, in, out, nbytes);
  } else if (nv <= 4 || kVecs == 4) {
    crypt_group<V, Enc, R, 4>(g, key, ctr, in, out, nbytes);
  } else {
    crypt_group<V, Enc, R>(g, key, ctr, in, out, nbytes);
  }
}

struct State {
  const AES_KEY *key;
  GCM_CTX *ctx;
  uint32_t *partial;
  Vec y;    // accumulator, working form, lane 0
  Vec ctr;  // last counter block used, byte-reversed, every lane
};

// A pending slot: the 16 reflected ciphertext blocks of a group whose hashing is deferred, kept as
// vectors in the caller's frame.
struct alignas(64) Slot {
  Vec v[kVecs];
};

GCM_WIDE_TARGET GCM_WIDE_INLINE void park(Slot &slot, const Group &g) {
#pragma GCC unroll 16
  for (unsigned q = 0; q < kVecs; q++) slot.v[q] = g.ct[q];
}

// Adds the products of a pending slot's 16 blocks with the 16 powers from pow on (highest first),
// with y added into its first block.
template <class V>
GCM_WIDE_TARGET GCM_WIDE_INLINE void hash_slot(Sums &s, const Slot &slot, const uint8_t *pow, Vec y) {
  Vec blk[kVecs];
#pragma GCC unroll 16
  for (unsigned q = 0; q < kVecs; q++) blk[q] = slot.v[q];
  blk[0] = W::xor2(blk[0], y);
  hash_vectors<V>(s, blk, pow, 16);
}

// Whole final blocks that a final-blocks step over r bytes multiplies: a partial last block is left
// for later, and so is a 16th block on the short path.
constexpr unsigned multiplied_blocks(size_t r, bool short_path) {
  const unsigned n = unsigned((r + 15) / 16);
  if (n == 0) return 0;
  const unsigned last = unsigned(r - 16 * (n - 1));
  return last != 16 || (short_path && n == 16) ? n - 1 : n;
}

// How the last step of a call treats what came before it.
enum class Before {
  kNothing,  // the short path: the accumulator enters with the first final block
  kOwed,     // the short path with a whole block owed: y H^(f + 1) joins the reduction
  kPending,  // the bulk path: the accumulator enters with the first pending block, all in one reduction
  kClosing,  // the bulk path: the pending slots close the sums of a 48-block fold, reduced on their own
};

// The final-blocks step: counter mode over the last r bytes (0..256), and the GHASH of every pending
// block and every final block but a partial last one (and, on the short path, a 256th byte ending
// its block: the table holds 16 powers). The f whole final blocks take H^f..H^1 from the key's
// table. Pending slot k of np (oldest first) takes the 16 powers above those of the slots after it:
// block j has H^(16 (np - k) + f - j), read from the power area, whose entry e holds H^(48 - e);
// when closing, the slots take H^(16 (np - k))..H^(16 (np - k - 1) + 1) instead and are reduced
// with s before the final blocks are hashed. A partial last block is added unmultiplied and its
// keystream kept: the next call or the tag completes it.
// One copy per key size and direction, shared by every road: inlined at each, the body's code would
// outgrow the instruction cache.
template <class V, bool Enc, unsigned R>
GCM_WIDE_TARGET __attribute__((noinline)) void final_step(State &st, const uint8_t *in, uint8_t *out,
                                                          size_t r, Sums s, const Slot *const *slots,
                                                          unsigned np, const uint8_t *area, Before before) {
  const bool short_path = before == Before::kNothing || before == Before::kOwed;
  const unsigned n = unsigned((r + 15) / 16);
  const unsigned last = n == 0 ? 16 : unsigned(r - 16 * (n - 1));
  const unsigned f = multiplied_blocks(r, short_path);
  const bool deferred = f != n;
  Group g;
  if (n > 0) {
    if (r == 256) {
      crypt_group<V, Enc, R>(g, st.key, st.ctr, in, out, r);
    } else {
      crypt_short_group<V, Enc, R>(g, st.key, st.ctr, in, out, r);
    }
  }
  // The pending blocks, overlapping the rounds above. y is zero once it has entered the sums.
  Vec y = st.y;
  bool multiplied = false;
  if (before == Before::kClosing) {
    for (unsigned k = 0; k < np; k++) hash_slot<V>(s, *slots[k], area + 256 * (3 - np + k), W::zero());
    y = fold_reduce<V>(s);
    s = zero_sums();
  } else if (np > 0) {
    const uint8_t *pow = area + 16 * (48 - 16 * np - f);
    for (unsigned k = 0; k < np; k++) hash_slot<V>(s, *slots[k], pow + 256 * k, k == 0 ? y : W::zero());
    y = W::zero();
    multiplied = true;
  }
  const uint8_t *table_end = st.ctx->gcm_key->h_table[0] + 256;
  if (before == Before::kOwed) {
    mul_acc<V>(s, y, load_block(table_end - 16 * (f + 1)));
    y = W::zero();
    multiplied = true;
  }
  if (n > 0) {
    g.ct[0] = W::xor2(g.ct[0], y);
    y = W::zero();
    if (f > 0) {
      hash_vectors<V>(s, g.ct, table_end - 16 * f, f);
      multiplied = true;
    }
  }
  if (multiplied) y = W::xor2(y, fold_reduce<V>(s));
  if (deferred) {
    const unsigned b = n - 1;
    y = W::xor2(y, W::lane_of(g.ct[b / W::kLanes], b % W::kLanes));
    store_block(st.ctx->partial_keystream, W::lane_of(g.out[b / W::kLanes], b % W::kLanes));
    *st.partial = last;
  } else if (n > 0) {
    *st.partial = 0;
  }
  st.y = y;
}

// Continues a block begun by an earlier call; returns the bytes consumed.
template <class V, bool Enc>
GCM_WIDE_TARGET GCM_WIDE_INLINE size_t continue_block(State &st, const uint8_t *in, uint8_t *out,
                                                      size_t len) {
  const unsigned m = *st.partial;
  const Vec h1 = load_block(st.ctx->gcm_key->h_table[15]);
  if (m >= 16) {  // a whole block whose multiplication is still owed
    st.y = mul_lanes<V>(st.y, h1);
    *st.partial = 0;
    return 0;
  }
  const size_t k = len < 16 - m ? len : 16 - m;
  const Vec shift = W::from128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(SHIFT_MASK + m)));
  const Vec ks = W::shuffle8(load_block(st.ctx->partial_keystream), shift);
  const Vec x = W::load_bytes(in, k);
  const Vec o_k = W::keep_bytes(W::xor2(ks, x), k);
  W::store_bytes(out, o_k, k);
  // Byte i of the new ciphertext goes to byte m + i of the block.
  st.y = W::xor2(st.y, W::shuffle8(reflect(Enc ? o_k : x), shift));
  if (m + len >= 16) {
    st.y = mul_lanes<V>(st.y, h1);
    *st.partial = 0;
  } else {
    *st.partial = unsigned(m + len);
  }
  return k;
}

// Where the bulk road begins. With four lanes a call past 256 bytes takes it. With two, the 32 extra
// powers that it makes per call cost 80 vector carry-less products, more than the reductions they
// save below a few kilobytes, so shorter calls reduce once per 16 blocks instead.
#if GCM_WIDE_BITS == 512
constexpr size_t kBulkFrom = 257;
#else
constexpr size_t kBulkFrom = 4096;
#endif

// One group of a bulk-path step: 16 new blocks through AES while the products of a pending slot are
// formed, the new ciphertext parked in `into`.
template <class V, bool Enc, unsigned R>
GCM_WIDE_TARGET GCM_WIDE_INLINE void bulk_group(State &st, Sums &s, const uint8_t *in, uint8_t *out,
                                                const Slot &hashed, const uint8_t *pow, Vec y, Slot &into) {
  Group g;
  crypt_group<V, Enc, R>(g, st.key, st.ctr, in, out, 256);
  hash_slot<V>(s, hashed, pow, y);
  park(into, g);
}

// Calls with more than 256 bytes after a carried partial block. The first two groups are only
// decrypted and parked; every step of the loop then runs 16 new blocks through AES while it hashes
// a group parked two groups before, so the products never wait for the rounds, and 48 blocks share
// one reduction with H^48..H^1 made once per call. Slot 1 and slot 2 hold the older and the newer
// pending group between steps; slot 3 takes the first group of an iteration until its last step.
template <class V, bool Enc, unsigned R>
GCM_WIDE_TARGET GCM_WIDE_INLINE void bulk(State &st, const uint8_t *in, uint8_t *out, size_t r) {
  const uint8_t(*table)[16] = st.ctx->gcm_key->h_table;
  alignas(64) uint8_t area[kPowerArea];
  Slot slot1, slot2, slot3;
  const Slot *pending[2] = {&slot1, &slot2};
  // The powers come first: their products have no inputs in common with the first groups' AES
  // rounds, so the two run side by side. Only a call that ends within 256 bytes of its first two
  // groups needs fewer than 48: H^(32 + f) for its f last blocks.
  unsigned top = 48;
  if (r < 512) {
    top = 32;
  } else if (r - 512 < 256) {
    top = 32 + (multiplied_blocks(r - 512, false) + W::kLanes - 1) / W::kLanes * W::kLanes;
  }
  extend_powers<V>(area, table, top);
  Group g;
  crypt_group<V, Enc, R>(g, st.key, st.ctr, in, out, 256);
  park(slot1, g);
  if (r < 512) {
    // Medium calls: the rest with the first group under one reduction.
    final_step<V, Enc, R>(st, in + 256, out + 256, r - 256, zero_sums(), pending, 1, area, Before::kPending);
  } else {
    crypt_group<V, Enc, R>(g, st.key, st.ctr, in + 256, out + 256, 256);
    park(slot2, g);
    size_t d = 512;
    r -= 512;
    for (; r >= 768; r -= 768, d += 768) {
      Sums s = zero_sums();
      bulk_group<V, Enc, R>(st, s, in + d, out + d, slot1, area, st.y, slot3);
      bulk_group<V, Enc, R>(st, s, in + d + 256, out + d + 256, slot2, area + 256, W::zero(), slot1);
      bulk_group<V, Enc, R>(st, s, in + d + 512, out + d + 512, slot3, area + 512, W::zero(), slot2);
      st.y = fold_reduce<V>(s);
    }
    if (r < 256) {
      // Both pending groups and the last blocks under one reduction.
      final_step<V, Enc, R>(st, in + d, out + d, r, zero_sums(), pending, 2, area, Before::kPending);
    } else if (r < 512) {
      // One more group; the 48-block fold closes during the last blocks' rounds, which then
      // reduce on their own.
      Sums s = zero_sums();
      Group h;
      crypt_group<V, Enc, R>(h, st.key, st.ctr, in + d, out + d, 256);
      hash_slot<V>(s, slot1, area, st.y);
      hash_slot<V>(s, slot2, area + 256, W::zero());
      park(slot3, h);
      const Slot *closing[1] = {&slot3};
      final_step<V, Enc, R>(st, in + d + 256, out + d + 256, r - 256, s, closing, 1, area, Before::kClosing);
    } else {
      // Two more groups and the fold without new rounds; the newest group then goes with the last
      // blocks.
      Sums s = zero_sums();
      bulk_group<V, Enc, R>(st, s, in + d, out + d, slot1, area, st.y, slot3);
      bulk_group<V, Enc, R>(st, s, in + d + 256, out + d + 256, slot2, area + 256, W::zero(), slot1);
      hash_slot<V>(s, slot3, area + 512, W::zero());
      st.y = fold_reduce<V>(s);
      final_step<V, Enc, R>(st, in + d + 512, out + d + 512, r - 512, zero_sums(), pending, 1, area,
                            Before::kPending);
    }
  }
  // The powers derive from the hash key; the slots hold only ciphertext.
  OPENSSL_cleanse(area, sizeof(area));
}

template <class V, bool Enc, unsigned R>
GCM_WIDE_TARGET GCM_WIDE_INLINE void crypt_body(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,
                                                const uint8_t *in, size_t len, uint8_t *out) {
  State st{key, ctx, partial, reflect(load_block(ctx->ghash_acc)), W::zero()};
  size_t d = 0;
  bool owed = false;
  if (*partial >= 16 && len <= 240) {
    // Fifteen blocks or fewer follow: the owed multiplication joins their reduction.
    owed = true;
    *partial = 0;
  } else if (*partial) {
    d = continue_block<V, Enc>(st, in, out, len);
  }
  size_t r = len - d;
  if (r > 0) {
    st.ctr = broadcast_block(ctx->counter);
    if (r >= kBulkFrom) {
      bulk<V, Enc, R>(st, in + d, out + d, r);
    } else {
      // One reduction per 16 blocks with the key's own powers, then the last 256 bytes or fewer.
      for (; r > 256; r -= 256, d += 256) {
        Sums s = zero_sums();
        Group g;
        crypt_group<V, Enc, R>(g, key, st.ctr, in + d, out + d, 256);
        g.ct[0] = W::xor2(g.ct[0], st.y);
        hash_vectors<V>(s, g.ct, ctx->gcm_key->h_table[0], 16);
        st.y = fold_reduce<V>(s);
      }
      final_step<V, Enc, R>(st, in + d, out + d, r, zero_sums(), nullptr, 0, nullptr,
                            owed ? Before::kOwed : Before::kNothing);
    }
    store_block(ctx->counter, st.ctr);
  }
  store_block(ctx->ghash_acc, reflect(st.y));
}

template <class V, bool Enc>
GCM_WIDE_TARGET inline void aes_gcm_crypt(const AES_KEY *key, GCM_CTX *ctx, uint32_t *partial,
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

// ---- whole short messages -----------------------------------------------------------------------

// A whole message with a 96-bit IV whose AD, message and length block take at most 16 blocks: J0
// runs through the same AES pass as the message's counter blocks (NV vectors of them), every block
// of the GHASH meets its power of H under one reduction, and E(J0) turns the result into the tag.
// in may equal out.
template <class V, bool Enc, unsigned R, unsigned NV>
GCM_WIDE_TARGET GCM_WIDE_INLINE void short_message_body(const AES_KEY *key, const uint8_t Htable[16][16],
                                                        const uint8_t iv[12], const uint8_t *ad,
                                                        size_t ad_len, const uint8_t *in, size_t len,
                                                        uint8_t *out, uint8_t tag[16]) {
  alignas(16) uint8_t j0_block[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  memcpy(j0_block, iv, 12);
  const Vec j0 = W::from128(_mm_load_si128(reinterpret_cast<const __m128i *>(j0_block)));
  Vec ks[NV + 1];
  Vec c = W::add32(reflect(W::spread0(j0)), W::load_const(ddq_add_1234));
#pragma GCC unroll 16
  for (unsigned q = 0; q < NV; q++) {
    ks[q] = reflect(c);
    c = W::add_to_counters(c, W::kLanes);
  }
  ks[NV] = j0;
  aes_vectors<V, R>(ks, key);
  Vec ct[kVecs];
#pragma GCC unroll 16
  for (unsigned q = 0; q < kVecs; q++) {
    if (q >= NV || kVecBytes * q >= len) {
      ct[q] = W::zero();
      continue;
    }
    const size_t m = len - kVecBytes * q;
    const Vec x = W::load_bytes(in + kVecBytes * q, m);
    const Vec o = W::xor2(ks[q], x);
    W::store_bytes(out + kVecBytes * q, o, m);
    ct[q] = reflect(Enc ? W::keep_bytes(o, m) : x);
  }
  const unsigned a = unsigned((ad_len + 15) / 16), n = unsigned((len + 15) / 16);
  const uint8_t *table_end = Htable[0] + 256;
  Sums s = zero_sums();
  if (a > 0) {
    Vec blk[kVecs];
#pragma GCC unroll 16
    for (unsigned q = 0; q < kVecs; q++) {
      blk[q] = kVecBytes * q < ad_len ? reflect(W::load_bytes(ad + kVecBytes * q, ad_len - kVecBytes * q))
                                      : W::zero();
    }
    hash_vectors<V>(s, blk, table_end - 16 * (a + n + 1), a);
  }
  if (n > 0) hash_vectors<V>(s, ct, table_end - 16 * (n + 1), n);
  const Vec lens = W::from128(_mm_set_epi64x(int64_t(uint64_t(ad_len) * 8), int64_t(uint64_t(len) * 8)));
  mul_acc<V>(s, lens, load_block(Htable[15]));
  store_block(tag, W::xor2(reflect(fold_reduce<V>(s)), ks[NV]));
}

// Whether a message fits short_message: AD, message and length block within the table's 16 powers.
constexpr bool short_message_fits(size_t ad_len, size_t len) {
  return ad_len <= 240 && len <= 240 && (ad_len + 15) / 16 + (len + 15) / 16 <= 15;
}

template <class V, bool Enc, unsigned R>
GCM_WIDE_TARGET GCM_WIDE_INLINE void short_message_rounds(const AES_KEY *key, const uint8_t Htable[16][16],
                                                          const uint8_t iv[12], const uint8_t *ad,
                                                          size_t ad_len, const uint8_t *in, size_t len,
                                                          uint8_t *out, uint8_t tag[16]) {
  const size_t nv = (len + kVecBytes - 1) / kVecBytes;
  if (nv == 0) {
    short_message_body<V, Enc, R, 0>(key, Htable, iv, ad, ad_len, in, len, out, tag);
  } else if (nv == 1) {
    short_message_body<V, Enc, R, 1>(key, Htable, iv, ad, ad_len, in, len, out, tag);
  } else if (nv == 2) {
    short_message_body<V, Enc, R, 2>(key, Htable, iv, ad, ad_len, in, len, out, tag);
  } else if (nv <= 4 || kVecs == 4) {
    short_message_body<V, Enc, R, 4>(key, Htable, iv, ad, ad_len, in, len, out, tag);
  } else {
    short_message_body<V, Enc, R, kVecs>(key, Htable, iv, ad, ad_len, in, len, out, tag);
  }
}

// 1 when done; 0, with nothing written, for a message that does not fit or an AES-NI key schedule.
template <class V, bool Enc>
GCM_WIDE_TARGET inline int short_message(const AES_KEY *key, const uint8_t Htable[16][16],
                                         const uint8_t iv[12], const uint8_t *ad, size_t ad_len,
                                         const uint8_t *in, size_t len, uint8_t *out, uint8_t tag[16]) {
  if (!short_message_fits(ad_len, len)) return 0;
  switch (key->round_count) {
    case 9:
      short_message_rounds<V, Enc, 9>(key, Htable, iv, ad, ad_len, in, len, out, tag);
      break;
    case 11:
      short_message_rounds<V, Enc, 11>(key, Htable, iv, ad, ad_len, in, len, out, tag);
      break;
    case 13:
      short_message_rounds<V, Enc, 13>(key, Htable, iv, ad, ad_len, in, len, out, tag);
      break;
    default:
      return 0;
  }
  clear_upper();
  return 1;
}

// ---- key table, multiply, hash, IV --------------------------------------------------------------

template <class V>
GCM_WIDE_TARGET inline void init_table(uint8_t Htable[16][16], const uint64_t H[2]) {
  // Key form of H: its working form shifted left by one, POLY folded in when a bit falls out.
  const uint64_t carry = 0 - (H[0] >> 63);
  const uint64_t hi = ((H[0] << 1) | (H[1] >> 63)) ^ (carry & 0xC200000000000000u);
  const uint64_t lo = (H[1] << 1) ^ (carry & 1);
  const Vec k1 = W::from128(_mm_set_epi64x(int64_t(hi), int64_t(lo)));
  store_block(Htable[15], k1);
  store_block(Htable[14], mul_lanes<V>(k1, k1));
  // (K2, K1) * (K2, K2) = (K4, K3).
  W::store_lanes(Htable[12], mul_lanes<V>(W::load_lanes(Htable[14], 2), broadcast_block(Htable[14])), 2);
  // Then a vector at a time downwards: entry e is entry e + 4 times K4.
  const Vec k4 = broadcast_block(Htable[12]);
  for (int e = 12 - int(W::kLanes); e >= 0; e -= int(W::kLanes)) {
    W::store(Htable[e], mul_lanes<V>(W::load(Htable[e + 4]), k4));
  }
  clear_upper();
}

template <class V>
GCM_WIDE_TARGET inline void gmult(uint8_t Xi[16], const uint8_t Htable[16][16]) {
  store_block(Xi, reflect(mul_lanes<V>(reflect(load_block(Xi)), load_block(Htable[15]))));
  clear_upper();
}

template <class V>
GCM_WIDE_TARGET inline void ghash(uint8_t Xi[16], const uint8_t Htable[16][16], const uint8_t *in,
                                  size_t len) {
  if (len == 0) return;
  store_block(Xi, reflect(hash_bytes<V>(reflect(load_block(Xi)), Htable, in, len)));
  clear_upper();
}

template <class V, unsigned R>
GCM_WIDE_TARGET GCM_WIDE_INLINE void setiv_body(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv,
                                                size_t iv_len) {
  Vec j0;  // natural order, lane 0
  if (iv_len == 12) {
    alignas(16) uint8_t b[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    memcpy(b, iv, 12);
    j0 = W::from128(_mm_load_si128(reinterpret_cast<const __m128i *>(b)));
  } else {
    const uint8_t(*table)[16] = ctx->gcm_key->h_table;
    Vec a = hash_bytes<V>(W::zero(), table, iv, iv_len);
    a = W::xor2(a, W::from128(_mm_set_epi64x(0, int64_t(uint64_t(iv_len) * 8))));
    j0 = reflect(mul_lanes<V>(a, load_block(table[15])));
  }
  Vec e[1] = {j0};
  aes_vectors<V, R>(e, key);
  store_block(ctx->encrypted_j0, e[0]);
  store_block(ctx->counter, reflect(j0));
}

template <class V>
GCM_WIDE_TARGET inline void setiv(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv, size_t iv_len) {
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
// The tag into ghash_acc: an owed or partial block settled, the lengths block added and multiplied,
// E(J0) added. With a block owed, (y H + L) H = y H^2 + L H takes one reduction instead of two.
template <class V>
GCM_WIDE_TARGET inline void tag(GCM_CTX *ctx) {
  const uint8_t(*table)[16] = ctx->gcm_key->h_table;
  const Vec y = reflect(load_block(ctx->ghash_acc));
  const Vec lens = W::from128(_mm_set_epi64x(int64_t(ctx->aad_len * 8), int64_t(ctx->msg_len * 8)));
  Vec t;
  if (ctx->msg_partial || ctx->aad_partial) {
    Sums s = zero_sums();
    mul_acc<V>(s, y, load_block(table[14]));
    mul_acc<V>(s, lens, load_block(table[15]));
    s = fold_middle(s);
    t = reduce<V>(s.hi, s.lo);
  } else {
    t = mul_lanes<V>(W::xor2(y, lens), load_block(table[15]));
  }
  store_block(ctx->ghash_acc, W::xor2(reflect(t), load_block(ctx->encrypted_j0)));
  clear_upper();
}
#undef GCM_WIDE_INLINE
#undef GCM_WIDE_BITS
