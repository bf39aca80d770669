// ChaCha20-Poly1305 over a whole message in one pass. Scalar Poly1305 steps are placed between the
// vector ChaCha20 rounds so that the integer and vector units work at once, and each ciphertext
// block is hashed while it is still in cache.
//
// Two paths with the same bytes: 128-bit rows (SSSE3/SSE4.1), one block in four registers and up to
// four blocks side by side; and 256-bit rows (AVX2, with BMI2 for the multiplications), a pair of
// consecutive blocks in four registers and up to four pairs side by side. Both run the passes of
// chacha20_poly1305_body.h over a backend of their width; the last partial block, the extra
// ciphertext of seal, the length block and the tag are shared code here. The 256-bit path hands
// its passes of eight blocks (and the head of seal and the rest of open) to the assembly kernel of
// chacha20_poly1305_pass_avx2.S, which holds the eight blocks word by word in sixteen registers;
// its C++ twin below runs the same passes on the 256-bit rows.
//
// Preconditions (the AEAD method checks them): in_len < 64 * (2^32 - 1), so the counter never
// wraps; out == in or no overlap. Nothing outside in, out, ad and the extra ciphertext is ever read
// or written: partial blocks are gathered and written byte by byte.

#include <immintrin.h>

#include <utility>

#include "internal.h"

static_assert(sizeof(CHACHA20_POLY1305_SEAL_DATA) == 64, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, counter) == 32, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, nonce) == 36, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, extra_in_ciphertext) == 48, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, extra_in_ciphertext_len) == 56, "layout");
static_assert(sizeof(CHACHA20_POLY1305_OPEN_DATA) == 48, "layout");
static_assert(offsetof(CHACHA20_POLY1305_PASS_STATE, h) == 48, "layout");
static_assert(offsetof(CHACHA20_POLY1305_PASS_STATE, r0) == 72, "layout");
static_assert(offsetof(CHACHA20_POLY1305_PASS_STATE, s1) == 88, "layout");
static_assert(sizeof(CHACHA20_POLY1305_PASS_STATE) == 96, "layout");

namespace {

typedef unsigned __int128 u128;

#define CP_INLINE inline __attribute__((always_inline))
#define CP_SSE41 __attribute__((target("ssse3,sse4.1")))
// The compiler chooses the form of the 64 x 64 -> 128 multiplications; BMI2 lets it use the
// flag-preserving one between the carry chains.
#define CP_AVX2 __attribute__((target("avx2,bmi2")))

// Read-only constants. Rows the 256-bit path uses in both halves are stored twice.
struct alignas(32) Constants {
  uint32_t sigma[8];       // "expand 32-byte k"
  uint8_t rol8[32];        // rotate each 32-bit word left by 8
  uint8_t rol16[32];       // ... and by 16
  uint32_t pair_start[8];  // counter offsets of the first block pair: 0 and 1
  uint32_t inc1[4];        // 128-bit counter step
  uint32_t inc2[8];        // 256-bit counter step: 2 in each half
  uint8_t clamp[32];       // r clamp, then 16 bytes kept whole so r and s mask together
  uint8_t mask[17][16];    // mask[k]: first k bytes 0xff
};

constexpr Constants make_constants() {
  Constants k{};
  const uint32_t sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  const uint8_t rol8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
  const uint8_t rol16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
  const uint8_t clamp[16] = {0xff, 0xff, 0xff, 0x0f, 0xfc, 0xff, 0xff, 0x0f,
                             0xfc, 0xff, 0xff, 0x0f, 0xfc, 0xff, 0xff, 0x0f};
  for (int i = 0; i < 8; i++) k.sigma[i] = sigma[i % 4];
  for (int i = 0; i < 32; i++) k.rol8[i] = rol8[i % 16], k.rol16[i] = rol16[i % 16];
  k.pair_start[4] = 1;
  k.inc1[0] = 1;
  k.inc2[0] = k.inc2[4] = 2;
  for (int i = 0; i < 32; i++) k.clamp[i] = i < 16 ? clamp[i] : 0xff;
  for (int m = 0; m <= 16; m++)
    for (int i = 0; i < 16; i++) k.mask[m][i] = i < m ? 0xff : 0;
  return k;
}

constexpr Constants chacha20_poly1305_constants = make_constants();

// ---- Poly1305, scalar: h in two full 64-bit words and a small top word -------------------------

struct Poly {
  uint64_t r0, r1, s1;  // s1 = 5 * r1 / 4 (r1 is a multiple of 4 after clamping)
  uint64_t h0, h1, h2;
  uint64_t s_lo, s_hi;
};

// rs: the clamped r, then s.
CP_INLINE void poly_init(Poly &p, const uint8_t rs[32]) {
  p.r0 = CRYPTO_load_u64_le(rs);
  p.r1 = CRYPTO_load_u64_le(rs + 8);
  p.s1 = p.r1 + (p.r1 >> 2);
  p.h0 = p.h1 = p.h2 = 0;
  p.s_lo = CRYPTO_load_u64_le(rs + 16);
  p.s_hi = CRYPTO_load_u64_le(rs + 24);
}

// x += y; returns the carry.
CP_INLINE uint64_t add_carry(uint64_t &x, uint64_t y) { return __builtin_add_overflow(x, y, &x); }

// h = (h + t + 2^128) * r, partially reduced: h may stay slightly above 2^130. Only products are
// summed in 128 bits; every other sum is a 64-bit add with its carry, which the compiler keeps in
// registers between the vector rounds.
CP_INLINE void poly_step(Poly &p, uint64_t t0, uint64_t t1) {
  uint64_t h0 = p.h0, h1 = p.h1;
  const uint64_t c0 = add_carry(h0, t0);
  uint64_t c1 = add_carry(h1, t1);
  c1 += add_carry(h1, c0);
  const uint64_t h2 = p.h2 + c1 + 1;
  // d0 = h0 r0 + h1 s1; d1 = h0 r1 + h1 r0 + h2 s1 + carry; d2 = h2 r0 + carry.
  const u128 d0 = u128(h0) * p.r0 + u128(h1) * p.s1;
  const u128 d1 = u128(h0) * p.r1 + u128(h1) * p.r0;
  uint64_t lo0 = uint64_t(d0), lo1 = uint64_t(d1), hi1 = uint64_t(d1 >> 64);
  hi1 += add_carry(lo1, h2 * p.s1);
  hi1 += add_carry(lo1, uint64_t(d0 >> 64));
  const uint64_t d2 = h2 * p.r0 + hi1;
  // Split at bit 130; the part above, c, comes back as 4c + c.
  const uint64_t c4 = d2 & ~uint64_t(3);
  const uint64_t c2 = add_carry(lo0, c4 + (c4 >> 2));
  const uint64_t c3 = add_carry(lo1, c2);
  p.h0 = lo0;
  p.h1 = lo1;
  p.h2 = (d2 & 3) + c3;
}

CP_INLINE void poly_block(Poly &p, const uint8_t *m) {
  poly_step(p, CRYPTO_load_u64_le(m), CRYPTO_load_u64_le(m + 8));
}

CP_INLINE void poly_blocks(Poly &p, const uint8_t *m, size_t blocks) {
  for (size_t i = 0; i < blocks; i++) poly_block(p, m + 16 * i);
}

// 1 to 15 bytes, zero-padded to a block.
CP_INLINE void poly_partial(Poly &p, const uint8_t *m, size_t n) {
  alignas(16) uint8_t blk[16] = {0};
  for (size_t i = 0; i < n; i++) blk[i] = m[i];
  poly_block(p, blk);
}

void poly_hash_ad_internal(Poly &p, const uint8_t *ad, size_t ad_len) {
  if (ad_len == 13) {
    // The TLS 1.2 record header: bytes 0-7, and bytes 5-12 shifted down past the overlap.
    poly_step(p, CRYPTO_load_u64_le(ad), CRYPTO_load_u64_le(ad + 5) >> 24);
    return;
  }
  poly_blocks(p, ad, ad_len / 16);
  if (ad_len % 16) poly_partial(p, ad + (ad_len & ~size_t(15)), ad_len % 16);
}

// Length block, full reduction, tag = (h + s) mod 2^128.
void poly_finish(Poly &p, uint64_t ad_len, uint64_t ct_len, uint8_t tag[16]) {
  poly_step(p, ad_len, ct_len);
  // h < 5 * 2^128 here, so one conditional subtraction of p reduces it fully.
  u128 t = u128(p.h0) + 5;
  const uint64_t g0 = uint64_t(t);
  t = u128(p.h1) + uint64_t(t >> 64);
  const uint64_t g1 = uint64_t(t);
  const uint64_t g2 = p.h2 + uint64_t(t >> 64);
  const uint64_t use_g = 0 - (g2 >> 2);  // all ones when h + 5 >= 2^130, that is h >= p
  const uint64_t h0 = (p.h0 & ~use_g) | (g0 & use_g);
  const uint64_t h1 = (p.h1 & ~use_g) | (g1 & use_g);
  t = u128(h0) + p.s_lo;
  CRYPTO_store_u64_le(tag, uint64_t(t));
  CRYPTO_store_u64_le(tag + 8, h1 + p.s_hi + uint64_t(t >> 64));
}

// Ciphertext written (seal) or received (open) but not yet hashed.
struct Pending {
  const uint8_t *at;
  size_t blocks;
};

CP_INLINE void hash_pending(Poly &p, Pending &q, size_t n) {
  if (n > q.blocks) n = q.blocks;
  poly_blocks(p, q.at, n);
  q.at += 16 * n;
  q.blocks -= n;
}

// Per-call scratch, wiped before return. The keystream of the last blocks, for the final stages,
// starts one block into buf, so that the units of a short message can be stored whole with the key
// block in front.
struct alignas(32) Frame {
  static constexpr size_t kKeyBlock = 64;
  Poly p{};
  CHACHA20_POLY1305_PASS_STATE pass{};  // main passes of the 256-bit rows
  alignas(32) uint8_t rs[32];           // clamped r, then s
  alignas(32) uint8_t buf[kKeyBlock + 512];
  size_t ks_used = 0;  // bytes of buf written
  uint8_t *ks() { return buf + kKeyBlock; }
};

// The members before buf (declared first, so laid out first) and what was written of buf, in
// one clear.
void wipe(Frame &f) { OPENSSL_cleanse(&f, offsetof(Frame, buf) + f.ks_used); }

// ---- Final stages, shared by both paths --------------------------------------------------------

CP_SSE41 CP_INLINE void xor16(uint8_t *out, const uint8_t *in, const uint8_t *ks) {
  const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(ks)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
}

// Open: each whole ciphertext block is hashed (unless that happened during the rounds) before it
// is deciphered, so out may equal in; then the last 1-15 bytes.
CP_SSE41 void open_final(Poly &p, uint8_t *out, const uint8_t *in, size_t len, const uint8_t *ks,
                         bool hashed) {
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    if (!hashed) poly_block(p, in + i);
    xor16(out + i, in + i, ks + i);
  }
  const size_t n = len - i;
  if (n == 0) return;
  alignas(16) uint8_t blk[16] = {0};
  for (size_t j = 0; j < n; j++) blk[j] = in[i + j];
  poly_block(p, blk);
  for (size_t j = 0; j < n; j++) out[i + j] = blk[j] ^ ks[i + j];
}

// The extra ciphertext that follows the message and its last partial block: hashed only.
void process_extra_in_trailer(Poly &p, const uint8_t *extra, size_t len) {
  poly_blocks(p, extra, len / 16);
  if (len % 16) poly_partial(p, extra + (len & ~size_t(15)), len % 16);
}

// Seal: each whole block is enciphered, written and hashed; then the last 1-15 bytes, completed
// from the extra ciphertext when there is some, and the rest of the extra ciphertext.
CP_SSE41 void seal_final(Poly &p, uint8_t *out, const uint8_t *in, size_t len, const uint8_t *ks,
                         CHACHA20_POLY1305_SEAL_DATA *data) {
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    xor16(out + i, in + i, ks + i);
    poly_block(p, out + i);
  }
  const size_t n = len - i;
  if (n) {
    alignas(16) uint8_t blk[16] = {0};
    for (size_t j = 0; j < n; j++) blk[j] = in[i + j];
    __m128i c = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(blk)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(ks + i)));
    c = _mm_and_si128(
        c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(chacha20_poly1305_constants.mask[n])));
    _mm_store_si128(reinterpret_cast<__m128i *>(blk), c);
    for (size_t j = 0; j < n; j++) out[i + j] = blk[j];
    if (data->extra_in_ciphertext_len) {
      size_t k = 16 - n;
      if (k > data->extra_in_ciphertext_len) k = size_t(data->extra_in_ciphertext_len);
      for (size_t j = 0; j < k; j++) blk[n + j] = data->extra_in_ciphertext[j];
      data->extra_in_ciphertext += k;
      data->extra_in_ciphertext_len -= k;
    }
    poly_block(p, blk);
  }
  process_extra_in_trailer(p, data->extra_in_ciphertext, size_t(data->extra_in_ciphertext_len));
}

// ---- Backends ----------------------------------------------------------------------------------

template <int N>
using Seq = std::make_integer_sequence<int, N>;

// 128-bit rows: one block in four rows.
struct Rows128Backend {
  using V = __m128i;
  // Unit rows: constants, key words 0-3, key words 4-7, counter and nonce.
  struct Rows {
    V a, b, c, d;
  };
  static constexpr size_t kBytes = 64;
  static constexpr bool kShortPairs = false;
  static constexpr size_t kOpenRestPer = 1, kSealRestPer = 2;
  static constexpr bool kPasses = false;
  static void passes(uint8_t *, const uint8_t *, size_t, const uint8_t *, CHACHA20_POLY1305_PASS_STATE *,
                     int) {}
  static void keystream(uint8_t *, const uint8_t *, size_t, CHACHA20_POLY1305_PASS_STATE *) {}
  static void key_from(uint8_t *, const uint8_t *) {}
  static uint32_t counter_word(V) { return 0; }

  CP_SSE41 static CP_INLINE V load(const void *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  }
  CP_SSE41 static CP_INLINE void store(void *p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
  CP_SSE41 static CP_INLINE V add(V a, V b) { return _mm_add_epi32(a, b); }
  CP_SSE41 static CP_INLINE V xor_(V a, V b) { return _mm_xor_si128(a, b); }
  CP_SSE41 static CP_INLINE V rotl16(V v) {
    return _mm_shuffle_epi8(v, load(chacha20_poly1305_constants.rol16));
  }
  CP_SSE41 static CP_INLINE V rotl8(V v) {
    return _mm_shuffle_epi8(v, load(chacha20_poly1305_constants.rol8));
  }
  template <int B>
  CP_SSE41 static CP_INLINE V rotl(V v) {
    return _mm_or_si128(_mm_slli_epi32(v, B), _mm_srli_epi32(v, 32 - B));
  }
  template <int Imm>
  CP_SSE41 static CP_INLINE V shuffle32(V v) {
    return _mm_shuffle_epi32(v, Imm);
  }

  CP_SSE41 static CP_INLINE Rows rows(const uint8_t *data) {
    return {load(chacha20_poly1305_constants.sigma), load(data), load(data + 16), load(data + 32)};
  }
  CP_SSE41 static CP_INLINE V counter(V d, int i) { return _mm_add_epi32(d, _mm_setr_epi32(i, 0, 0, 0)); }

  CP_SSE41 static CP_INLINE void xor_unit(uint8_t *out, const uint8_t *in, const Rows &x) {
    store(out, xor_(load(in), x.a));
    store(out + 16, xor_(load(in + 16), x.b));
    store(out + 32, xor_(load(in + 32), x.c));
    store(out + 48, xor_(load(in + 48), x.d));
  }
  CP_SSE41 static CP_INLINE void keep_unit(uint8_t *dst, const Rows &x) {
    store(dst, x.a);
    store(dst + 16, x.b);
    store(dst + 32, x.c);
    store(dst + 48, x.d);
  }
  // The first two rows of block 0.
  CP_SSE41 static CP_INLINE void key(uint8_t rs[32], const Rows &x) {
    store(rs, _mm_and_si128(x.a, load(chacha20_poly1305_constants.clamp)));
    store(rs + 16, x.b);
  }
  CP_SSE41 static CP_INLINE void xor_after_key(uint8_t *, const uint8_t *, const Rows &) {}
  static CP_INLINE void end() {}
};

// 256-bit rows: block counter + i in the lower half, counter + i + 1 in the upper half.
struct Rows256Backend {
  using V = __m256i;
  // Unit rows: constants, key words 0-3, key words 4-7, counter and nonce.
  struct Rows {
    V a, b, c, d;
  };
  static constexpr size_t kBytes = 128;
  static constexpr bool kShortPairs = true;
  static constexpr size_t kOpenRestPer = 3, kSealRestPer = 3;
  // Main passes of eight blocks by the assembly kernel.
  static constexpr bool kPasses = true;
  static void passes(uint8_t *out, const uint8_t *in, size_t n, const uint8_t *hash,
                     CHACHA20_POLY1305_PASS_STATE *st, int seal) {
    chacha20_poly1305_pass_avx2_asm(out, in, n, hash, st, seal);
  }
  static void keystream(uint8_t *ks, const uint8_t *hash, size_t blocks, CHACHA20_POLY1305_PASS_STATE *st) {
    chacha20_poly1305_keystream_avx2_asm(ks, hash, blocks, st);
  }
  // Clamped r, then s, from the first 32 bytes of a stored key block.
  CP_AVX2 static CP_INLINE void key_from(uint8_t rs[32], const uint8_t *block) {
    store(rs, _mm256_and_si256(load(block), load(chacha20_poly1305_constants.clamp)));
  }
  // The block counter of the lower half.
  CP_AVX2 static CP_INLINE uint32_t counter_word(V d) {
    return uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(d)));
  }

  CP_AVX2 static CP_INLINE V load(const void *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  }
  CP_AVX2 static CP_INLINE void store(void *p, V v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
  }
  CP_AVX2 static CP_INLINE V add(V a, V b) { return _mm256_add_epi32(a, b); }
  CP_AVX2 static CP_INLINE V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
  CP_AVX2 static CP_INLINE V rotl16(V v) {
    return _mm256_shuffle_epi8(v, load(chacha20_poly1305_constants.rol16));
  }
  CP_AVX2 static CP_INLINE V rotl8(V v) {
    return _mm256_shuffle_epi8(v, load(chacha20_poly1305_constants.rol8));
  }
  template <int B>
  CP_AVX2 static CP_INLINE V rotl(V v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, B), _mm256_srli_epi32(v, 32 - B));
  }
  template <int Imm>
  CP_AVX2 static CP_INLINE V shuffle32(V v) {
    return _mm256_shuffle_epi32(v, Imm);
  }

  CP_AVX2 static CP_INLINE Rows rows(const uint8_t *data) {
    return {load(chacha20_poly1305_constants.sigma), _mm256_broadcastsi128_si256(Rows128Backend::load(data)),
            _mm256_broadcastsi128_si256(Rows128Backend::load(data + 16)),
            _mm256_add_epi32(_mm256_broadcastsi128_si256(Rows128Backend::load(data + 32)),
                             load(chacha20_poly1305_constants.pair_start))};
  }
  // i pairs on: two blocks a pair.
  CP_AVX2 static CP_INLINE V counter(V d, int i) {
    return _mm256_add_epi32(d, _mm256_setr_epi32(2 * i, 0, 0, 0, 2 * i, 0, 0, 0));
  }

  // A pair regrouped as keystream: the lower block's bytes 0-31 and 32-63, then the upper block's.
  struct Pair {
    V lo0, lo1, hi0, hi1;
  };
  CP_AVX2 static CP_INLINE Pair regroup(const Rows &x) {
    return {_mm256_permute2x128_si256(x.a, x.b, 0x20), _mm256_permute2x128_si256(x.c, x.d, 0x20),
            _mm256_permute2x128_si256(x.a, x.b, 0x31), _mm256_permute2x128_si256(x.c, x.d, 0x31)};
  }
  CP_AVX2 static CP_INLINE void xor32(uint8_t *out, const uint8_t *in, V ks) {
    store(out, xor_(load(in), ks));
  }

  CP_AVX2 static CP_INLINE void xor_unit(uint8_t *out, const uint8_t *in, const Rows &x) {
    const Pair k = regroup(x);
    xor32(out, in, k.lo0);
    xor32(out + 32, in + 32, k.lo1);
    xor32(out + 64, in + 64, k.hi0);
    xor32(out + 96, in + 96, k.hi1);
  }
  CP_AVX2 static CP_INLINE void keep_unit(uint8_t *dst, const Rows &x) {
    const Pair k = regroup(x);
    store(dst, k.lo0);
    store(dst + 32, k.lo1);
    store(dst + 64, k.hi0);
    store(dst + 96, k.hi1);
  }
  // r and s masked together by the 32-byte clamp row.
  CP_AVX2 static CP_INLINE void key(uint8_t rs[32], const Rows &x) {
    store(rs, _mm256_and_si256(regroup(x).lo0, load(chacha20_poly1305_constants.clamp)));
  }
  // Block 1, the upper half of the first pair.
  CP_AVX2 static CP_INLINE void xor_after_key(uint8_t *out, const uint8_t *in, const Rows &x) {
    const Pair k = regroup(x);
    xor32(out, in, k.hi0);
    xor32(out + 32, in + 32, k.hi1);
  }
  CP_AVX2 static CP_INLINE void end() { _mm256_zeroall(); }
};

namespace rows128 {
using W = Rows128Backend;
#define CP_TARGET CP_SSE41
#include "chacha20_poly1305_body.h"
#undef CP_TARGET
}  // namespace rows128

namespace rows256 {
using W = Rows256Backend;
#define CP_TARGET CP_AVX2
#include "chacha20_poly1305_body.h"
#undef CP_TARGET
}  // namespace rows256

}  // namespace

extern "C" CP_AVX2 void chacha20_poly1305_pass_avx2(uint8_t *out, const uint8_t *in, size_t passes,
                                                    const uint8_t *hash, CHACHA20_POLY1305_PASS_STATE *st,
                                                    int seal) noexcept {
  using namespace rows256;
  Rows r = W::rows(reinterpret_cast<const uint8_t *>(st->words));
  Poly p{st->r0, st->r1, st->s1, st->h[0], st->h[1], st->h[2], 0, 0};
  for (size_t i = 0; i < passes; i++, in += 4 * kBytes, out += 4 * kBytes, hash += 4 * kBytes) {
    if (seal) {
      Units<4> x = main_pass<28>(r, p, hash);
      xor_range<0, 4>(out, in, x);
      poly_blocks(p, hash + 28 * 16, 4);
    } else {
      Units<4> x = main_pass<32>(r, p, hash);
      xor_range<0, 4>(out, in, x);
    }
  }
  st->h[0] = p.h0, st->h[1] = p.h1, st->h[2] = p.h2;
  st->words[8] = W::counter_word(r.d);
  OPENSSL_cleanse(&p, sizeof(p));
  W::end();
}

extern "C" CP_AVX2 void chacha20_poly1305_keystream_avx2(uint8_t ks[512], const uint8_t *hash, size_t blocks,
                                                         CHACHA20_POLY1305_PASS_STATE *st) noexcept {
  using namespace rows256;
  Rows r = W::rows(reinterpret_cast<const uint8_t *>(st->words));
  Poly p{st->r0, st->r1, st->s1, st->h[0], st->h[1], st->h[2], 0, 0};
  Pending q{hash, blocks};
  Units<4> x = units<4>(r, p, q, 3);
  hash_pending(p, q, q.blocks);
  for (int i = 0; i < 4; i++) W::keep_unit(ks + kBytes * i, x.r[i]);
  st->h[0] = p.h0, st->h[1] = p.h1, st->h[2] = p.h2;
  st->words[8] = W::counter_word(r.d);
  OPENSSL_cleanse(&p, sizeof(p));
  W::end();
}

extern "C" CP_SSE41 void chacha20_poly1305_open_sse41(uint8_t *out, const uint8_t *in, size_t in_len,
                                                      const uint8_t *ad, size_t ad_len,
                                                      CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  rows128::open(out, in, in_len, ad, ad_len, data);
}

extern "C" CP_SSE41 void chacha20_poly1305_seal_sse41(uint8_t *out, const uint8_t *in, size_t in_len,
                                                      const uint8_t *ad, size_t ad_len,
                                                      CHACHA20_POLY1305_SEAL_DATA *data) noexcept {
  rows128::seal(out, in, in_len, ad, ad_len, data);
}

extern "C" CP_AVX2 void chacha20_poly1305_open_avx2(uint8_t *out, const uint8_t *in, size_t in_len,
                                                    const uint8_t *ad, size_t ad_len,
                                                    CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  rows256::open(out, in, in_len, ad, ad_len, data);
}

extern "C" CP_AVX2 void chacha20_poly1305_seal_avx2(uint8_t *out, const uint8_t *in, size_t in_len,
                                                    const uint8_t *ad, size_t ad_len,
                                                    CHACHA20_POLY1305_SEAL_DATA *data) noexcept {
  rows256::seal(out, in, in_len, ad, ad_len, data);
}

extern "C" int chacha20_poly1305_use_avx2(const uint32_t cap[4]) noexcept {
  return (cap[2] & 0x120u) == 0x120u;
}

extern "C" void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                       size_t ad_len, CHACHA20_POLY1305_SEAL_DATA *data) noexcept {
  if (chacha20_poly1305_use_avx2(OPENSSL_ia32cap_P)) {
    chacha20_poly1305_seal_avx2(out, in, in_len, ad, ad_len, data);
  } else {
    chacha20_poly1305_seal_sse41(out, in, in_len, ad, ad_len, data);
  }
}

extern "C" void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                       size_t ad_len, CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  if (chacha20_poly1305_use_avx2(OPENSSL_ia32cap_P)) {
    chacha20_poly1305_open_avx2(out, in, in_len, ad, ad_len, data);
  } else {
    chacha20_poly1305_open_sse41(out, in, in_len, ad, ad_len, data);
  }
}
