// ChaCha20-Poly1305 over a whole message in one pass. Scalar Poly1305 steps are placed between the
// vector ChaCha20 rounds so that the integer and vector units work at once, and each ciphertext
// block is hashed while it is still in cache.
//
// Two paths with the same bytes: 128-bit rows (SSSE3/SSE4.1), one block in four registers and up to
// four blocks side by side; and 256-bit rows (AVX2, with BMI2 for the multiplications), a pair of
// consecutive blocks in four registers and up to four pairs side by side. The last partial block,
// the extra ciphertext of seal, the length block and the tag are shared by both.
//
// Preconditions (the AEAD method checks them): in_len < 64 * (2^32 - 1), so the counter never
// wraps; out == in or no overlap. Nothing outside in, out, ad and the extra ciphertext is ever read
// or written: partial blocks are gathered and written byte by byte.

#include <immintrin.h>

#include "internal.h"

static_assert(sizeof(CHACHA20_POLY1305_SEAL_DATA) == 64, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, counter) == 32, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, nonce) == 36, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, extra_in_ciphertext) == 48, "layout");
static_assert(offsetof(CHACHA20_POLY1305_SEAL_DATA, extra_in_ciphertext_len) == 56, "layout");
static_assert(sizeof(CHACHA20_POLY1305_OPEN_DATA) == 48, "layout");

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

// h = (h + t + 2^128) * r, partially reduced: h may stay slightly above 2^130.
CP_INLINE void poly_step(Poly &p, uint64_t t0, uint64_t t1) {
  u128 t = u128(p.h0) + t0;
  const uint64_t h0 = uint64_t(t);
  t = u128(p.h1) + t1 + uint64_t(t >> 64);
  const uint64_t h1 = uint64_t(t);
  const uint64_t h2 = p.h2 + uint64_t(t >> 64) + 1;
  const u128 d0 = u128(h0) * p.r0 + u128(h1) * p.s1;
  u128 d1 = u128(h0) * p.r1 + u128(h1) * p.r0 + u128(h2 * p.s1);
  uint64_t d2 = h2 * p.r0;
  d1 += uint64_t(d0 >> 64);
  d2 += uint64_t(d1 >> 64);
  // Split at bit 130; the part above, c, comes back as 4c + c.
  const uint64_t c4 = d2 & ~uint64_t(3);
  t = u128(uint64_t(d0)) + c4 + (c4 >> 2);
  p.h0 = uint64_t(t);
  t = u128(uint64_t(d1)) + uint64_t(t >> 64);
  p.h1 = uint64_t(t);
  p.h2 = (d2 & 3) + uint64_t(t >> 64);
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

// Per-call scratch, wiped before return.
struct alignas(32) Frame {
  Poly p{};
  alignas(32) uint8_t rs[32];   // clamped r, then s
  alignas(32) uint8_t ks[512];  // keystream of the last blocks, for the final stages
  size_t ks_used = 0;
};

void wipe(Frame &f) {
  OPENSSL_cleanse(&f.p, sizeof(f.p));
  OPENSSL_cleanse(f.rs, sizeof(f.rs));
  OPENSSL_cleanse(f.ks, f.ks_used);
}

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

// ---- 128-bit path ------------------------------------------------------------------------------

CP_SSE41 CP_INLINE __m128i load128(const void *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
CP_SSE41 CP_INLINE void store128(void *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Block rows: constants, key words 0-3, key words 4-7, counter and nonce.
struct Rows128 {
  __m128i a, b, c, d;
};

template <int N>
struct Blocks128 {
  __m128i a[N], b[N], c[N], d[N];
};

CP_SSE41 CP_INLINE Rows128 rows128(const uint8_t *data) {
  return {load128(chacha20_poly1305_constants.sigma), load128(data), load128(data + 16), load128(data + 32)};
}

template <int N>
CP_SSE41 CP_INLINE Blocks128<N> start128(const Rows128 &r) {
  const __m128i inc = load128(chacha20_poly1305_constants.inc1);
  Blocks128<N> x;
  __m128i d = r.d;
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.a[i] = r.a, x.b[i] = r.b, x.c[i] = r.c, x.d[i] = d;
    d = _mm_add_epi32(d, inc);
  }
  return x;
}

template <int N>
CP_SSE41 CP_INLINE void quarter128(Blocks128<N> &x) {
  const __m128i r16 = load128(chacha20_poly1305_constants.rol16);
  const __m128i r8 = load128(chacha20_poly1305_constants.rol8);
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.a[i] = _mm_add_epi32(x.a[i], x.b[i]);
    x.d[i] = _mm_shuffle_epi8(_mm_xor_si128(x.d[i], x.a[i]), r16);
    x.c[i] = _mm_add_epi32(x.c[i], x.d[i]);
    x.b[i] = _mm_xor_si128(x.b[i], x.c[i]);
    x.b[i] = _mm_or_si128(_mm_slli_epi32(x.b[i], 12), _mm_srli_epi32(x.b[i], 20));
    x.a[i] = _mm_add_epi32(x.a[i], x.b[i]);
    x.d[i] = _mm_shuffle_epi8(_mm_xor_si128(x.d[i], x.a[i]), r8);
    x.c[i] = _mm_add_epi32(x.c[i], x.d[i]);
    x.b[i] = _mm_xor_si128(x.b[i], x.c[i]);
    x.b[i] = _mm_or_si128(_mm_slli_epi32(x.b[i], 7), _mm_srli_epi32(x.b[i], 25));
  }
}

// Rotates rows b, c, d so that the diagonals line up as columns (and back with the inverse).
template <int N, int B, int C, int D>
CP_SSE41 CP_INLINE void shuffle128(Blocks128<N> &x) {
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.b[i] = _mm_shuffle_epi32(x.b[i], B);
    x.c[i] = _mm_shuffle_epi32(x.c[i], C);
    x.d[i] = _mm_shuffle_epi32(x.d[i], D);
  }
}

// Ten double rounds, hashing pending ciphertext between them: at most max_per blocks in each
// double round, spread towards the last ones; what does not fit is left in q.
template <int N>
CP_SSE41 CP_INLINE void rounds128(Blocks128<N> &x, Poly &p, Pending &q, size_t max_per) {
  const size_t t = q.blocks < 10 * max_per ? q.blocks : 10 * max_per;
  const size_t per = t / 10, extra = t % 10;
  for (size_t i = 0; i < 10; i++) {
    const size_t k = per + (i >= 10 - extra);
    hash_pending(p, q, (k + 1) / 2);
    quarter128(x);
    shuffle128<N, 0x39, 0x4e, 0x93>(x);
    hash_pending(p, q, k / 2);
    quarter128(x);
    shuffle128<N, 0x93, 0x4e, 0x39>(x);
  }
}

// Adds the input rows back (block i has counter + i).
template <int N>
CP_SSE41 CP_INLINE void feed_forward128(Blocks128<N> &x, const Rows128 &r) {
  const __m128i inc = load128(chacha20_poly1305_constants.inc1);
  __m128i d = r.d;
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.a[i] = _mm_add_epi32(x.a[i], r.a);
    x.b[i] = _mm_add_epi32(x.b[i], r.b);
    x.c[i] = _mm_add_epi32(x.c[i], r.c);
    x.d[i] = _mm_add_epi32(x.d[i], d);
    d = _mm_add_epi32(d, inc);
  }
}

template <int N>
CP_SSE41 CP_INLINE Blocks128<N> blocks128(Rows128 &r, Poly &p, Pending &q, size_t max_per) {
  Blocks128<N> x = start128<N>(r);
  rounds128(x, p, q, max_per);
  feed_forward128(x, r);
  const __m128i inc = load128(chacha20_poly1305_constants.inc1);
  for (int i = 0; i < N; i++) r.d = _mm_add_epi32(r.d, inc);
  return x;
}

template <int N>
CP_SSE41 CP_INLINE void xor_block128(uint8_t *out, const uint8_t *in, const Blocks128<N> &x, int i) {
  store128(out, _mm_xor_si128(load128(in), x.a[i]));
  store128(out + 16, _mm_xor_si128(load128(in + 16), x.b[i]));
  store128(out + 32, _mm_xor_si128(load128(in + 32), x.c[i]));
  store128(out + 48, _mm_xor_si128(load128(in + 48), x.d[i]));
}

template <int N>
CP_SSE41 CP_INLINE void store_block128(Frame &f, size_t at, const Blocks128<N> &x, int i) {
  store128(f.ks + at, x.a[i]);
  store128(f.ks + at + 16, x.b[i]);
  store128(f.ks + at + 32, x.c[i]);
  store128(f.ks + at + 48, x.d[i]);
  if (f.ks_used < at + 64) f.ks_used = at + 64;
}

// The one-time key from block 0 (its first two rows).
template <int N>
CP_SSE41 CP_INLINE void key128(Frame &f, const Blocks128<N> &x) {
  store128(f.rs, _mm_and_si128(x.a[0], load128(chacha20_poly1305_constants.clamp)));
  store128(f.rs + 16, x.b[0]);
  poly_init(f.p, f.rs);
}

// Blocks i..N-1 of x as keystream in f.ks, from offset 0.
template <int N>
CP_SSE41 CP_INLINE void keep128(Frame &f, const Blocks128<N> &x, int from) {
  for (int i = from; i < N; i++) store_block128(f, size_t(64 * (i - from)), x, i);
}

// Open remainder of 1-255 bytes in N blocks.
template <int N>
CP_SSE41 void open_rest128(Frame &f, Rows128 &r, uint8_t *out, const uint8_t *in, size_t len) {
  Pending q{in, len / 16};
  Blocks128<N> x = blocks128<N>(r, f.p, q, 1);
  hash_pending(f.p, q, q.blocks);
  keep128(f, x, 0);
  open_final(f.p, out, in, len, f.ks, true);
}

// Seal remainder of 1-192 bytes in N blocks; the rounds hash everything pending.
template <int N>
CP_SSE41 void seal_rest128(Frame &f, Rows128 &r, uint8_t *out, const uint8_t *in, size_t len, Pending &q,
                           CHACHA20_POLY1305_SEAL_DATA *data) {
  Blocks128<N> x = blocks128<N>(r, f.p, q, 2);
  hash_pending(f.p, q, q.blocks);
  for (int i = 0; i < N - 1; i++) {
    xor_block128(out + 64 * i, in + 64 * i, x, i);
    poly_blocks(f.p, out + 64 * i, 4);
  }
  store_block128(f, 0, x, N - 1);
  seal_final(f.p, out + 64 * (N - 1), in + 64 * (N - 1), len - 64 * (N - 1), f.ks, data);
}

}  // namespace

extern "C" CP_SSE41 void chacha20_poly1305_open_sse41(uint8_t *out, const uint8_t *in, size_t in_len,
                                                      const uint8_t *ad, size_t ad_len,
                                                      CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  Frame f;
  Rows128 r = rows128(reinterpret_cast<const uint8_t *>(data));
  Pending none{nullptr, 0};
  if (in_len <= 128) {
    // Key and up to 128 bytes of keystream from one set of rounds.
    Blocks128<3> x = blocks128<3>(r, f.p, none, 0);
    key128(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    keep128(f, x, 1);
    open_final(f.p, out, in, in_len, f.ks, false);
  } else {
    Blocks128<1> k = blocks128<1>(r, f.p, none, 0);
    key128(f, k);
    poly_hash_ad_internal(f.p, ad, ad_len);
    size_t rest = in_len;
    // Each 256-byte chunk is hashed during its own rounds, before it is overwritten.
    for (; rest >= 256; rest -= 256, in += 256, out += 256) {
      Pending q{in, 16};
      Blocks128<4> x = blocks128<4>(r, f.p, q, 2);
      for (int i = 0; i < 4; i++) xor_block128(out + 64 * i, in + 64 * i, x, i);
    }
    if (rest > 192) {
      open_rest128<4>(f, r, out, in, rest);
    } else if (rest > 128) {
      open_rest128<3>(f, r, out, in, rest);
    } else if (rest > 64) {
      open_rest128<2>(f, r, out, in, rest);
    } else if (rest > 0) {
      open_rest128<1>(f, r, out, in, rest);
    }
  }
  poly_finish(f.p, ad_len, in_len, data->key);
  wipe(f);
}

extern "C" CP_SSE41 void chacha20_poly1305_seal_sse41(uint8_t *out, const uint8_t *in, size_t in_len,
                                                      const uint8_t *ad, size_t ad_len,
                                                      CHACHA20_POLY1305_SEAL_DATA *data) noexcept {
  const uint64_t ct_len = in_len + data->extra_in_ciphertext_len;
  Frame f;
  Rows128 r = rows128(reinterpret_cast<const uint8_t *>(data));
  Pending none{nullptr, 0};
  if (in_len <= 128) {
    Blocks128<3> x = blocks128<3>(r, f.p, none, 0);
    key128(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    keep128(f, x, 1);
    seal_final(f.p, out, in, in_len, f.ks, data);
  } else {
    Blocks128<4> x = blocks128<4>(r, f.p, none, 0);
    key128(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    xor_block128(out, in, x, 1);
    xor_block128(out + 64, in + 64, x, 2);
    if (in_len <= 192) {
      poly_blocks(f.p, out, 8);
      store_block128(f, 0, x, 3);
      seal_final(f.p, out + 128, in + 128, in_len - 128, f.ks, data);
    } else {
      // Ciphertext is hashed one step behind: during the rounds of the next blocks.
      xor_block128(out + 128, in + 128, x, 3);
      Pending q{out, 12};
      size_t rest = in_len - 192;
      in += 192, out += 192;
      bool done = false;
      while (rest > 192) {
        Blocks128<4> y = blocks128<4>(r, f.p, q, 2);
        hash_pending(f.p, q, q.blocks);
        if (rest <= 256) {
          for (int i = 0; i < 3; i++) xor_block128(out + 64 * i, in + 64 * i, y, i);
          poly_blocks(f.p, out, 12);
          store_block128(f, 0, y, 3);
          seal_final(f.p, out + 192, in + 192, rest - 192, f.ks, data);
          done = true;
          break;
        }
        for (int i = 0; i < 4; i++) xor_block128(out + 64 * i, in + 64 * i, y, i);
        q = Pending{out, 16};
        rest -= 256, in += 256, out += 256;
      }
      if (!done) {
        if (rest > 128) {
          seal_rest128<3>(f, r, out, in, rest, q, data);
        } else if (rest > 64) {
          seal_rest128<2>(f, r, out, in, rest, q, data);
        } else {
          seal_rest128<1>(f, r, out, in, rest, q, data);
        }
      }
    }
  }
  poly_finish(f.p, ad_len, ct_len, data->key);
  wipe(f);
}

namespace {

// ---- 256-bit path ------------------------------------------------------------------------------

CP_AVX2 CP_INLINE __m256i load256(const void *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
CP_AVX2 CP_INLINE void store256(void *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// Rows of a block pair: block counter + i in the lower half, counter + i + 1 in the upper half.
struct Rows256 {
  __m256i a, b, c, d;
};

template <int N>
struct Pairs256 {
  __m256i a[N], b[N], c[N], d[N];
};

CP_AVX2 CP_INLINE Rows256 rows256(const uint8_t *data) {
  return {load256(chacha20_poly1305_constants.sigma), _mm256_broadcastsi128_si256(load128(data)),
          _mm256_broadcastsi128_si256(load128(data + 16)),
          _mm256_add_epi32(_mm256_broadcastsi128_si256(load128(data + 32)),
                           load256(chacha20_poly1305_constants.pair_start))};
}

template <int N>
CP_AVX2 CP_INLINE Pairs256<N> start256(const Rows256 &r) {
  const __m256i inc = load256(chacha20_poly1305_constants.inc2);
  Pairs256<N> x;
  __m256i d = r.d;
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.a[i] = r.a, x.b[i] = r.b, x.c[i] = r.c, x.d[i] = d;
    d = _mm256_add_epi32(d, inc);
  }
  return x;
}

template <int N>
CP_AVX2 CP_INLINE void quarter256(Pairs256<N> &x) {
  const __m256i r16 = load256(chacha20_poly1305_constants.rol16);
  const __m256i r8 = load256(chacha20_poly1305_constants.rol8);
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.a[i] = _mm256_add_epi32(x.a[i], x.b[i]);
    x.d[i] = _mm256_shuffle_epi8(_mm256_xor_si256(x.d[i], x.a[i]), r16);
    x.c[i] = _mm256_add_epi32(x.c[i], x.d[i]);
    x.b[i] = _mm256_xor_si256(x.b[i], x.c[i]);
    x.b[i] = _mm256_or_si256(_mm256_slli_epi32(x.b[i], 12), _mm256_srli_epi32(x.b[i], 20));
    x.a[i] = _mm256_add_epi32(x.a[i], x.b[i]);
    x.d[i] = _mm256_shuffle_epi8(_mm256_xor_si256(x.d[i], x.a[i]), r8);
    x.c[i] = _mm256_add_epi32(x.c[i], x.d[i]);
    x.b[i] = _mm256_xor_si256(x.b[i], x.c[i]);
    x.b[i] = _mm256_or_si256(_mm256_slli_epi32(x.b[i], 7), _mm256_srli_epi32(x.b[i], 25));
  }
}

template <int N, int B, int C, int D>
CP_AVX2 CP_INLINE void shuffle256(Pairs256<N> &x) {
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.b[i] = _mm256_shuffle_epi32(x.b[i], B);
    x.c[i] = _mm256_shuffle_epi32(x.c[i], C);
    x.d[i] = _mm256_shuffle_epi32(x.d[i], D);
  }
}

template <int N>
CP_AVX2 CP_INLINE void rounds256(Pairs256<N> &x, Poly &p, Pending &q) {
  const size_t t = q.blocks < 30 ? q.blocks : 30;
  const size_t per = t / 10, extra = t % 10;
  for (size_t i = 0; i < 10; i++) {
    const size_t k = per + (i >= 10 - extra);
    hash_pending(p, q, (k + 1) / 2);
    quarter256(x);
    shuffle256<N, 0x39, 0x4e, 0x93>(x);
    hash_pending(p, q, k / 2);
    quarter256(x);
    shuffle256<N, 0x93, 0x4e, 0x39>(x);
  }
}

template <int N>
CP_AVX2 CP_INLINE void feed_forward256(Pairs256<N> &x, const Rows256 &r) {
  const __m256i inc = load256(chacha20_poly1305_constants.inc2);
  __m256i d = r.d;
#pragma GCC unroll 4
  for (int i = 0; i < N; i++) {
    x.a[i] = _mm256_add_epi32(x.a[i], r.a);
    x.b[i] = _mm256_add_epi32(x.b[i], r.b);
    x.c[i] = _mm256_add_epi32(x.c[i], r.c);
    x.d[i] = _mm256_add_epi32(x.d[i], d);
    d = _mm256_add_epi32(d, inc);
  }
}

// Ten double rounds for N pairs (at most three pending blocks hashed per double round), then the
// feed-forward; advances the counter rows past the pairs.
template <int N>
CP_AVX2 CP_INLINE Pairs256<N> pairs256(Rows256 &r, Poly &p, Pending &q) {
  Pairs256<N> x = start256<N>(r);
  rounds256(x, p, q);
  feed_forward256(x, r);
  const __m256i inc = load256(chacha20_poly1305_constants.inc2);
  for (int i = 0; i < N; i++) r.d = _mm256_add_epi32(r.d, inc);
  return x;
}

// A pair regrouped as keystream: lower block bytes 0-31 and 32-63, then the upper block's.
struct Pair {
  __m256i lo0, lo1, hi0, hi1;
};

template <int N>
CP_AVX2 CP_INLINE Pair pair256(const Pairs256<N> &x, int i) {
  return {_mm256_permute2x128_si256(x.a[i], x.b[i], 0x20), _mm256_permute2x128_si256(x.c[i], x.d[i], 0x20),
          _mm256_permute2x128_si256(x.a[i], x.b[i], 0x31), _mm256_permute2x128_si256(x.c[i], x.d[i], 0x31)};
}

CP_AVX2 CP_INLINE void xor32(uint8_t *out, const uint8_t *in, __m256i ks) {
  store256(out, _mm256_xor_si256(load256(in), ks));
}

template <int N>
CP_AVX2 CP_INLINE void xor_pair256(uint8_t *out, const uint8_t *in, const Pairs256<N> &x, int i) {
  const Pair k = pair256(x, i);
  xor32(out, in, k.lo0);
  xor32(out + 32, in + 32, k.lo1);
  xor32(out + 64, in + 64, k.hi0);
  xor32(out + 96, in + 96, k.hi1);
}

CP_AVX2 CP_INLINE void keep_half(Frame &f, size_t at, __m256i v0, __m256i v1) {
  store256(f.ks + at, v0);
  store256(f.ks + at + 32, v1);
  if (f.ks_used < at + 64) f.ks_used = at + 64;
}

// Keystream from block `from` (0 or 1 of pair 0) to the end of the pairs, into f.ks.
template <int N>
CP_AVX2 CP_INLINE void keep256(Frame &f, const Pairs256<N> &x, int from_block) {
  size_t at = 0;
  for (int i = 0; i < N; i++) {
    const Pair k = pair256(x, i);
    if (2 * i >= from_block) keep_half(f, at, k.lo0, k.lo1), at += 64;
    keep_half(f, at, k.hi0, k.hi1), at += 64;
  }
}

template <int N>
CP_AVX2 CP_INLINE void key256(Frame &f, const Pairs256<N> &x) {
  const Pair k = pair256(x, 0);
  store256(f.rs, _mm256_and_si256(k.lo0, load256(chacha20_poly1305_constants.clamp)));
  poly_init(f.p, f.rs);
}

// Open remainder of 1-511 bytes in N pairs.
template <int N>
CP_AVX2 void open_rest256(Frame &f, Rows256 &r, uint8_t *out, const uint8_t *in, size_t len) {
  Pending q{in, len / 16};
  Pairs256<N> x = pairs256<N>(r, f.p, q);
  hash_pending(f.p, q, q.blocks);
  keep256(f, x, 0);
  open_final(f.p, out, in, len, f.ks, true);
}

// Seal remainder of 1-512 bytes in N pairs; the rounds hash what is pending.
template <int N>
CP_AVX2 void seal_rest256(Frame &f, Rows256 &r, uint8_t *out, const uint8_t *in, size_t len, Pending &q,
                          CHACHA20_POLY1305_SEAL_DATA *data) {
  Pairs256<N> x = pairs256<N>(r, f.p, q);
  hash_pending(f.p, q, q.blocks);
  for (int i = 0; i < N - 1; i++) {
    xor_pair256(out + 128 * i, in + 128 * i, x, i);
    poly_blocks(f.p, out + 128 * i, 8);
  }
  const Pair k = pair256(x, N - 1);
  keep_half(f, 0, k.lo0, k.lo1);
  keep_half(f, 64, k.hi0, k.hi1);
  seal_final(f.p, out + 128 * (N - 1), in + 128 * (N - 1), len - 128 * (N - 1), f.ks, data);
}

}  // namespace

extern "C" CP_AVX2 void chacha20_poly1305_open_avx2(uint8_t *out, const uint8_t *in, size_t in_len,
                                                    const uint8_t *ad, size_t ad_len,
                                                    CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  Frame f;
  Rows256 r = rows256(reinterpret_cast<const uint8_t *>(data));
  Pending none{nullptr, 0};
  if (in_len <= 192) {
    Pairs256<2> x = pairs256<2>(r, f.p, none);
    key256(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    keep256(f, x, 1);
    open_final(f.p, out, in, in_len, f.ks, false);
  } else if (in_len <= 320) {
    Pairs256<3> x = pairs256<3>(r, f.p, none);
    key256(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    keep256(f, x, 1);
    open_final(f.p, out, in, in_len, f.ks, false);
  } else {
    Pairs256<1> k = pairs256<1>(r, f.p, none);
    key256(f, k);
    poly_hash_ad_internal(f.p, ad, ad_len);
    const Pair b1 = pair256(k, 0);
    poly_blocks(f.p, in, 4);
    xor32(out, in, b1.hi0);
    xor32(out + 32, in + 32, b1.hi1);
    size_t rest = in_len - 64;
    in += 64, out += 64;
    // Each 512-byte chunk is hashed during its own rounds, before it is overwritten.
    for (; rest >= 512; rest -= 512, in += 512, out += 512) {
      Pending q{in, 32};
      Pairs256<4> x = pairs256<4>(r, f.p, q);
      hash_pending(f.p, q, q.blocks);
      for (int i = 0; i < 4; i++) xor_pair256(out + 128 * i, in + 128 * i, x, i);
    }
    if (rest > 384) {
      open_rest256<4>(f, r, out, in, rest);
    } else if (rest > 256) {
      open_rest256<3>(f, r, out, in, rest);
    } else if (rest > 128) {
      open_rest256<2>(f, r, out, in, rest);
    } else if (rest > 0) {
      open_rest256<1>(f, r, out, in, rest);
    }
  }
  _mm256_zeroall();
  poly_finish(f.p, ad_len, in_len, data->key);
  wipe(f);
}

extern "C" CP_AVX2 void chacha20_poly1305_seal_avx2(uint8_t *out, const uint8_t *in, size_t in_len,
                                                    const uint8_t *ad, size_t ad_len,
                                                    CHACHA20_POLY1305_SEAL_DATA *data) noexcept {
  const uint64_t ct_len = in_len + data->extra_in_ciphertext_len;
  Frame f;
  Rows256 r = rows256(reinterpret_cast<const uint8_t *>(data));
  Pending none{nullptr, 0};
  if (in_len <= 192) {
    Pairs256<2> x = pairs256<2>(r, f.p, none);
    key256(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    keep256(f, x, 1);
    seal_final(f.p, out, in, in_len, f.ks, data);
  } else if (in_len <= 320) {
    Pairs256<3> x = pairs256<3>(r, f.p, none);
    key256(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    keep256(f, x, 1);
    seal_final(f.p, out, in, in_len, f.ks, data);
  } else {
    Pairs256<4> x = pairs256<4>(r, f.p, none);
    key256(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    // Blocks 1 to 5: 320 bytes.
    const Pair p0 = pair256(x, 0);
    xor32(out, in, p0.hi0);
    xor32(out + 32, in + 32, p0.hi1);
    xor_pair256(out + 64, in + 64, x, 1);
    xor_pair256(out + 192, in + 192, x, 2);
    if (in_len - 320 <= 128) {
      poly_blocks(f.p, out, 20);
      const Pair p3 = pair256(x, 3);
      keep_half(f, 0, p3.lo0, p3.lo1);
      keep_half(f, 64, p3.hi0, p3.hi1);
      seal_final(f.p, out + 320, in + 320, in_len - 320, f.ks, data);
    } else {
      // Ciphertext is hashed one step behind: during the rounds of the next pairs.
      xor_pair256(out + 320, in + 320, x, 3);
      Pending q{out, 28};
      size_t rest = in_len - 448;
      in += 448, out += 448;
      for (; rest > 512; rest -= 512, in += 512, out += 512) {
        Pairs256<4> y = pairs256<4>(r, f.p, q);
        hash_pending(f.p, q, q.blocks);
        for (int i = 0; i < 4; i++) xor_pair256(out + 128 * i, in + 128 * i, y, i);
        q = Pending{out, 32};
      }
      if (rest > 384) {
        seal_rest256<4>(f, r, out, in, rest, q, data);
      } else if (rest > 256) {
        seal_rest256<3>(f, r, out, in, rest, q, data);
      } else if (rest > 128) {
        seal_rest256<2>(f, r, out, in, rest, q, data);
      } else {
        seal_rest256<1>(f, r, out, in, rest, q, data);
      }
    }
  }
  _mm256_zeroall();
  poly_finish(f.p, ad_len, ct_len, data->key);
  wipe(f);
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
