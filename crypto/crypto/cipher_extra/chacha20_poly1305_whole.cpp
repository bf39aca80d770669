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

#include <utility>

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
//
// Several blocks are kept as arrays indexed only by template constants (folds over an index
// sequence), so the compiler can hold every row in a register.

template <int N>
using Seq = std::make_integer_sequence<int, N>;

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
  Rows128 r[N];
};

CP_SSE41 CP_INLINE Rows128 rows128(const uint8_t *data) {
  return {load128(chacha20_poly1305_constants.sigma), load128(data), load128(data + 16), load128(data + 32)};
}

CP_SSE41 CP_INLINE __m128i counter128(__m128i d, int i) {
  return _mm_add_epi32(d, _mm_setr_epi32(i, 0, 0, 0));
}

CP_SSE41 CP_INLINE void quarter1(Rows128 &x) {
  const __m128i r16 = load128(chacha20_poly1305_constants.rol16);
  const __m128i r8 = load128(chacha20_poly1305_constants.rol8);
  x.a = _mm_add_epi32(x.a, x.b);
  x.d = _mm_shuffle_epi8(_mm_xor_si128(x.d, x.a), r16);
  x.c = _mm_add_epi32(x.c, x.d);
  x.b = _mm_xor_si128(x.b, x.c);
  x.b = _mm_or_si128(_mm_slli_epi32(x.b, 12), _mm_srli_epi32(x.b, 20));
  x.a = _mm_add_epi32(x.a, x.b);
  x.d = _mm_shuffle_epi8(_mm_xor_si128(x.d, x.a), r8);
  x.c = _mm_add_epi32(x.c, x.d);
  x.b = _mm_xor_si128(x.b, x.c);
  x.b = _mm_or_si128(_mm_slli_epi32(x.b, 7), _mm_srli_epi32(x.b, 25));
}

// Rotates rows b, c, d so that the diagonals line up as columns (and back with the inverse).
template <int B, int C, int D>
CP_SSE41 CP_INLINE void shuffle1(Rows128 &x) {
  x.b = _mm_shuffle_epi32(x.b, B);
  x.c = _mm_shuffle_epi32(x.c, C);
  x.d = _mm_shuffle_epi32(x.d, D);
}

template <int N, int... I>
CP_SSE41 CP_INLINE void start128(Blocks128<N> &x, const Rows128 &r, std::integer_sequence<int, I...>) {
  ((x.r[I] = Rows128{r.a, r.b, r.c, counter128(r.d, I)}), ...);
}

// The column half (a quarter round on each column, then the rows turned so that the diagonals
// line up) or the diagonal half (and the rows turned back) of a double round, on rows From.. of x.
template <int From, int N, int... I>
CP_SSE41 CP_INLINE void column_half128(Blocks128<N> &x, std::integer_sequence<int, I...>) {
  (quarter1(x.r[From + I]), ...);
  (shuffle1<0x39, 0x4e, 0x93>(x.r[From + I]), ...);
}
template <int From, int N, int... I>
CP_SSE41 CP_INLINE void diagonal_half128(Blocks128<N> &x, std::integer_sequence<int, I...>) {
  (quarter1(x.r[From + I]), ...);
  (shuffle1<0x93, 0x4e, 0x39>(x.r[From + I]), ...);
}
template <int From, int N, int... I>
CP_SSE41 CP_INLINE void double_round128(Blocks128<N> &x, std::integer_sequence<int, I...> seq) {
  column_half128<From>(x, seq);
  diagonal_half128<From>(x, seq);
}

// One double round hashing k pending blocks, on at most two blocks at a time: more rows than
// registers would go through memory.
template <int N>
CP_SSE41 CP_INLINE void double_round128(Blocks128<N> &x, Poly &p, Pending &q, size_t k) {
  hash_pending(p, q, (k + 1) / 2);
  double_round128<0>(x, Seq<(N < 2 ? N : 2)>{});
  hash_pending(p, q, k / 2);
  if constexpr (N > 2) double_round128<2>(x, Seq<N - 2>{});
}

template <int N, int... I>
CP_SSE41 CP_INLINE void feed_forward128(Blocks128<N> &x, const Rows128 &r, std::integer_sequence<int, I...>) {
  ((x.r[I].a = _mm_add_epi32(x.r[I].a, r.a), x.r[I].b = _mm_add_epi32(x.r[I].b, r.b),
    x.r[I].c = _mm_add_epi32(x.r[I].c, r.c), x.r[I].d = _mm_add_epi32(x.r[I].d, counter128(r.d, I))),
   ...);
}

// N blocks from counter row r.d on, which then advances past them. The ten double rounds hash
// pending ciphertext: at most max_per blocks in each, spread towards the last ones; what does not
// fit stays in q.
template <int N>
CP_SSE41 CP_INLINE Blocks128<N> blocks128(Rows128 &r, Poly &p, Pending &q, size_t max_per) {
  Blocks128<N> x;
  start128(x, r, Seq<N>{});
  const size_t t = q.blocks < 10 * max_per ? q.blocks : 10 * max_per;
  const size_t per = t / 10, extra = t % 10;
  for (size_t i = 0; i < 10; i++) double_round128(x, p, q, per + (i >= 10 - extra));
  feed_forward128(x, r, Seq<N>{});
  r.d = counter128(r.d, N);
  return x;
}

CP_SSE41 CP_INLINE void xor_rows128(uint8_t *out, const uint8_t *in, const Rows128 &x) {
  store128(out, _mm_xor_si128(load128(in), x.a));
  store128(out + 16, _mm_xor_si128(load128(in + 16), x.b));
  store128(out + 32, _mm_xor_si128(load128(in + 32), x.c));
  store128(out + 48, _mm_xor_si128(load128(in + 48), x.d));
}

// Blocks From..To-1 enciphered into out, in order.
template <int From, int To, int N, int... I>
CP_SSE41 CP_INLINE void xor_range128(uint8_t *out, const uint8_t *in, const Blocks128<N> &x,
                                     std::integer_sequence<int, I...>) {
  (xor_rows128(out + 64 * I, in + 64 * I, x.r[From + I]), ...);
}
template <int From, int To, int N>
CP_SSE41 CP_INLINE void xor_range128(uint8_t *out, const uint8_t *in, const Blocks128<N> &x) {
  xor_range128<From, To>(out, in, x, Seq<To - From>{});
}

CP_SSE41 CP_INLINE void keep_rows128(Frame &f, size_t at, const Rows128 &x) {
  store128(f.ks + at, x.a);
  store128(f.ks + at + 16, x.b);
  store128(f.ks + at + 32, x.c);
  store128(f.ks + at + 48, x.d);
  if (f.ks_used < at + 64) f.ks_used = at + 64;
}

// Blocks From..N-1 as keystream in f.ks, from offset 0.
template <int From, int N, int... I>
CP_SSE41 CP_INLINE void keep128(Frame &f, const Blocks128<N> &x, std::integer_sequence<int, I...>) {
  (keep_rows128(f, size_t(64 * I), x.r[From + I]), ...);
}
template <int From, int N>
CP_SSE41 CP_INLINE void keep128(Frame &f, const Blocks128<N> &x) {
  keep128<From>(f, x, Seq<N - From>{});
}

// The one-time key from block 0 (its first two rows).
template <int N>
CP_SSE41 CP_INLINE void key128(Frame &f, const Blocks128<N> &x) {
  store128(f.rs, _mm_and_si128(x.r[0].a, load128(chacha20_poly1305_constants.clamp)));
  store128(f.rs + 16, x.r[0].b);
  poly_init(f.p, f.rs);
}

// Open remainder of 1-255 bytes in N blocks.
template <int N>
CP_SSE41 void open_rest128(Frame &f, Rows128 &r, uint8_t *out, const uint8_t *in, size_t len) {
  Pending q{in, len / 16};
  Poly hot = f.p;  // a copy whose address never escapes stays in registers
  Blocks128<N> x = blocks128<N>(r, hot, q, 1);
  hash_pending(hot, q, q.blocks);
  f.p = hot;
  keep128<0>(f, x);
  open_final(f.p, out, in, len, f.ks, true);
}

// Seal remainder of 1-192 bytes in N blocks; the rounds hash everything pending.
template <int N>
CP_SSE41 void seal_rest128(Frame &f, Rows128 &r, uint8_t *out, const uint8_t *in, size_t len, Pending q,
                           CHACHA20_POLY1305_SEAL_DATA *data) {
  Poly hot = f.p;
  Blocks128<N> x = blocks128<N>(r, hot, q, 2);
  hash_pending(hot, q, q.blocks);
  xor_range128<0, N - 1>(out, in, x);
  poly_blocks(hot, out, 4 * (N - 1));
  f.p = hot;
  keep128<N - 1>(f, x);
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
    keep128<1>(f, x);
    open_final(f.p, out, in, in_len, f.ks, false);
  } else {
    Blocks128<1> k = blocks128<1>(r, f.p, none, 0);
    key128(f, k);
    poly_hash_ad_internal(f.p, ad, ad_len);
    size_t rest = in_len;
    // Each 256-byte chunk is hashed during its own rounds, before it is overwritten.
    Poly hot = f.p;
    Rows128 hr = r;
    for (; rest >= 256; rest -= 256, in += 256, out += 256) {
      Pending q{in, 16};
      Blocks128<4> x = blocks128<4>(hr, hot, q, 2);
      xor_range128<0, 4>(out, in, x);
    }
    f.p = hot;
    r = hr;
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
    keep128<1>(f, x);
    seal_final(f.p, out, in, in_len, f.ks, data);
  } else {
    Blocks128<4> x = blocks128<4>(r, f.p, none, 0);
    key128(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    xor_range128<1, 3>(out, in, x);
    if (in_len <= 192) {
      poly_blocks(f.p, out, 8);
      keep128<3>(f, x);
      seal_final(f.p, out + 128, in + 128, in_len - 128, f.ks, data);
    } else {
      // Ciphertext is hashed one step behind: during the rounds of the next blocks.
      xor_range128<3, 4>(out + 128, in + 128, x);
      Pending q{out, 12};
      size_t rest = in_len - 192;
      in += 192, out += 192;
      Poly hot = f.p;
      Rows128 hr = r;
      for (; rest > 256; rest -= 256, in += 256, out += 256) {
        Blocks128<4> y = blocks128<4>(hr, hot, q, 2);
        hash_pending(hot, q, q.blocks);
        xor_range128<0, 4>(out, in, y);
        q = Pending{out, 16};
      }
      f.p = hot;
      r = hr;
      if (rest > 192) {
        // Three blocks written whole, the fourth finishes the message.
        Blocks128<4> y = blocks128<4>(r, f.p, q, 2);
        hash_pending(f.p, q, q.blocks);
        xor_range128<0, 3>(out, in, y);
        poly_blocks(f.p, out, 12);
        keep128<3>(f, y);
        seal_final(f.p, out + 192, in + 192, rest - 192, f.ks, data);
      } else if (rest > 128) {
        seal_rest128<3>(f, r, out, in, rest, q, data);
      } else if (rest > 64) {
        seal_rest128<2>(f, r, out, in, rest, q, data);
      } else {
        seal_rest128<1>(f, r, out, in, rest, q, data);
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
  Rows256 r[N];
};

CP_AVX2 CP_INLINE Rows256 rows256(const uint8_t *data) {
  return {load256(chacha20_poly1305_constants.sigma), _mm256_broadcastsi128_si256(load128(data)),
          _mm256_broadcastsi128_si256(load128(data + 16)),
          _mm256_add_epi32(_mm256_broadcastsi128_si256(load128(data + 32)),
                           load256(chacha20_poly1305_constants.pair_start))};
}

// Counter rows of pair i: i steps of two blocks on.
CP_AVX2 CP_INLINE __m256i counter256(__m256i d, int i) {
  return _mm256_add_epi32(d, _mm256_setr_epi32(2 * i, 0, 0, 0, 2 * i, 0, 0, 0));
}

CP_AVX2 CP_INLINE void quarter2(Rows256 &x) {
  const __m256i r16 = load256(chacha20_poly1305_constants.rol16);
  const __m256i r8 = load256(chacha20_poly1305_constants.rol8);
  x.a = _mm256_add_epi32(x.a, x.b);
  x.d = _mm256_shuffle_epi8(_mm256_xor_si256(x.d, x.a), r16);
  x.c = _mm256_add_epi32(x.c, x.d);
  x.b = _mm256_xor_si256(x.b, x.c);
  x.b = _mm256_or_si256(_mm256_slli_epi32(x.b, 12), _mm256_srli_epi32(x.b, 20));
  x.a = _mm256_add_epi32(x.a, x.b);
  x.d = _mm256_shuffle_epi8(_mm256_xor_si256(x.d, x.a), r8);
  x.c = _mm256_add_epi32(x.c, x.d);
  x.b = _mm256_xor_si256(x.b, x.c);
  x.b = _mm256_or_si256(_mm256_slli_epi32(x.b, 7), _mm256_srli_epi32(x.b, 25));
}

template <int B, int C, int D>
CP_AVX2 CP_INLINE void shuffle2(Rows256 &x) {
  x.b = _mm256_shuffle_epi32(x.b, B);
  x.c = _mm256_shuffle_epi32(x.c, C);
  x.d = _mm256_shuffle_epi32(x.d, D);
}

template <int N, int... I>
CP_AVX2 CP_INLINE void start256(Pairs256<N> &x, const Rows256 &r, std::integer_sequence<int, I...>) {
  ((x.r[I] = Rows256{r.a, r.b, r.c, counter256(r.d, I)}), ...);
}

// The column half (a quarter round on each column, then the rows turned so that the diagonals
// line up) or the diagonal half (and the rows turned back) of a double round, on rows From.. of x.
template <int From, int N, int... I>
CP_AVX2 CP_INLINE void column_half256(Pairs256<N> &x, std::integer_sequence<int, I...>) {
  (quarter2(x.r[From + I]), ...);
  (shuffle2<0x39, 0x4e, 0x93>(x.r[From + I]), ...);
}
template <int From, int N, int... I>
CP_AVX2 CP_INLINE void diagonal_half256(Pairs256<N> &x, std::integer_sequence<int, I...>) {
  (quarter2(x.r[From + I]), ...);
  (shuffle2<0x93, 0x4e, 0x39>(x.r[From + I]), ...);
}
template <int From, int N, int... I>
CP_AVX2 CP_INLINE void double_round256(Pairs256<N> &x, std::integer_sequence<int, I...> seq) {
  column_half256<From>(x, seq);
  diagonal_half256<From>(x, seq);
}

// One double round hashing k pending blocks, on at most two pairs at a time: more rows than
// registers would go through memory.
template <int N>
CP_AVX2 CP_INLINE void double_round256(Pairs256<N> &x, Poly &p, Pending &q, size_t k) {
  hash_pending(p, q, (k + 1) / 2);
  double_round256<0>(x, Seq<(N < 2 ? N : 2)>{});
  hash_pending(p, q, k / 2);
  if constexpr (N > 2) double_round256<2>(x, Seq<N - 2>{});
}

template <int N, int... I>
CP_AVX2 CP_INLINE void feed_forward256(Pairs256<N> &x, const Rows256 &r, std::integer_sequence<int, I...>) {
  ((x.r[I].a = _mm256_add_epi32(x.r[I].a, r.a), x.r[I].b = _mm256_add_epi32(x.r[I].b, r.b),
    x.r[I].c = _mm256_add_epi32(x.r[I].c, r.c), x.r[I].d = _mm256_add_epi32(x.r[I].d, counter256(r.d, I))),
   ...);
}

// N pairs from counter rows r.d on, which then advance past them; ten double rounds hashing at most
// three pending blocks each, then the feed-forward.
template <int N>
CP_AVX2 CP_INLINE Pairs256<N> pairs256(Rows256 &r, Poly &p, Pending &q) {
  Pairs256<N> x;
  start256(x, r, Seq<N>{});
  const size_t t = q.blocks < 30 ? q.blocks : 30;
  const size_t per = t / 10, extra = t % 10;
  for (size_t i = 0; i < 10; i++) double_round256(x, p, q, per + (i >= 10 - extra));
  feed_forward256(x, r, Seq<N>{});
  r.d = counter256(r.d, N);
  return x;
}

// The main pass: four pairs, hashing 20 + Third blocks from h, two in each double round and a
// third in the first Third ones. Each double round runs on two pairs and then on the other two, so
// that the rows in use fit in the registers, with the hashing between the halves.
template <int Third>
CP_AVX2 CP_INLINE Pairs256<4> main_pass256(Rows256 &r, Poly &p, const uint8_t *h) {
  Pairs256<4> x;
  start256(x, r, Seq<4>{});
  for (int i = 0; i < 10; i++) {
    poly_block(p, h);
    column_half256<0>(x, Seq<2>{});
    poly_block(p, h + 16);
    h += 32;
    diagonal_half256<0>(x, Seq<2>{});
    column_half256<2>(x, Seq<2>{});
    if (i < Third) poly_block(p, h), h += 16;
    diagonal_half256<2>(x, Seq<2>{});
  }
  feed_forward256(x, r, Seq<4>{});
  r.d = counter256(r.d, 4);
  return x;
}

// A pair regrouped as keystream: the lower block's bytes 0-31 and 32-63, then the upper block's.
struct Pair {
  __m256i lo0, lo1, hi0, hi1;
};

CP_AVX2 CP_INLINE Pair regroup(const Rows256 &x) {
  return {_mm256_permute2x128_si256(x.a, x.b, 0x20), _mm256_permute2x128_si256(x.c, x.d, 0x20),
          _mm256_permute2x128_si256(x.a, x.b, 0x31), _mm256_permute2x128_si256(x.c, x.d, 0x31)};
}

CP_AVX2 CP_INLINE void xor32(uint8_t *out, const uint8_t *in, __m256i ks) {
  store256(out, _mm256_xor_si256(load256(in), ks));
}

CP_AVX2 CP_INLINE void xor_pair(uint8_t *out, const uint8_t *in, const Rows256 &x) {
  const Pair k = regroup(x);
  xor32(out, in, k.lo0);
  xor32(out + 32, in + 32, k.lo1);
  xor32(out + 64, in + 64, k.hi0);
  xor32(out + 96, in + 96, k.hi1);
}

// Pairs From..To-1 enciphered into out, in order.
template <int From, int To, int N, int... I>
CP_AVX2 CP_INLINE void xor_range256(uint8_t *out, const uint8_t *in, const Pairs256<N> &x,
                                    std::integer_sequence<int, I...>) {
  (xor_pair(out + 128 * I, in + 128 * I, x.r[From + I]), ...);
}
template <int From, int To, int N>
CP_AVX2 CP_INLINE void xor_range256(uint8_t *out, const uint8_t *in, const Pairs256<N> &x) {
  xor_range256<From, To>(out, in, x, Seq<To - From>{});
}

CP_AVX2 CP_INLINE void keep_block(Frame &f, size_t at, __m256i v0, __m256i v1) {
  store256(f.ks + at, v0);
  store256(f.ks + at + 32, v1);
  if (f.ks_used < at + 64) f.ks_used = at + 64;
}

CP_AVX2 CP_INLINE void keep_pair(Frame &f, size_t at, const Rows256 &x) {
  const Pair k = regroup(x);
  keep_block(f, at, k.lo0, k.lo1);
  keep_block(f, at + 64, k.hi0, k.hi1);
}

// Keystream from block 1 (the upper half of pair 0) to the end, into f.ks.
template <int N, int... I>
CP_AVX2 CP_INLINE void keep_after_key(Frame &f, const Pairs256<N> &x, std::integer_sequence<int, I...>) {
  const Pair k = regroup(x.r[0]);
  keep_block(f, 0, k.hi0, k.hi1);
  (keep_pair(f, size_t(64 + 128 * I), x.r[1 + I]), ...);
}

// Pairs From..N-1 as keystream in f.ks, from offset 0.
template <int From, int N, int... I>
CP_AVX2 CP_INLINE void keep256(Frame &f, const Pairs256<N> &x, std::integer_sequence<int, I...>) {
  (keep_pair(f, size_t(128 * I), x.r[From + I]), ...);
}
template <int From, int N>
CP_AVX2 CP_INLINE void keep256(Frame &f, const Pairs256<N> &x) {
  keep256<From>(f, x, Seq<N - From>{});
}

// The one-time key from block 0: r and s masked together by the 32-byte clamp row.
template <int N>
CP_AVX2 CP_INLINE void key256(Frame &f, const Pairs256<N> &x) {
  store256(f.rs, _mm256_and_si256(regroup(x.r[0]).lo0, load256(chacha20_poly1305_constants.clamp)));
  poly_init(f.p, f.rs);
}

// Messages of up to 192 or 320 bytes: key and keystream from one set of rounds.
template <int N>
CP_AVX2 CP_INLINE void short256(Frame &f, Rows256 &r, const uint8_t *ad, size_t ad_len) {
  Pending none{nullptr, 0};
  Pairs256<N> x = pairs256<N>(r, f.p, none);
  key256(f, x);
  poly_hash_ad_internal(f.p, ad, ad_len);
  keep_after_key(f, x, Seq<N - 1>{});
}

// Open remainder of 1-511 bytes in N pairs.
template <int N>
CP_AVX2 void open_rest256(Frame &f, Rows256 &r, uint8_t *out, const uint8_t *in, size_t len) {
  Pending q{in, len / 16};
  Poly hot = f.p;
  Pairs256<N> x = pairs256<N>(r, hot, q);
  hash_pending(hot, q, q.blocks);
  f.p = hot;
  keep256<0>(f, x);
  open_final(f.p, out, in, len, f.ks, true);
}

// Seal remainder of 1-512 bytes in N pairs; the rounds hash what is pending.
template <int N>
CP_AVX2 void seal_rest256(Frame &f, Rows256 &r, uint8_t *out, const uint8_t *in, size_t len, Pending q,
                          CHACHA20_POLY1305_SEAL_DATA *data) {
  Poly hot = f.p;
  Pairs256<N> x = pairs256<N>(r, hot, q);
  hash_pending(hot, q, q.blocks);
  xor_range256<0, N - 1>(out, in, x);
  poly_blocks(hot, out, 8 * (N - 1));
  f.p = hot;
  keep256<N - 1>(f, x);
  seal_final(f.p, out + 128 * (N - 1), in + 128 * (N - 1), len - 128 * (N - 1), f.ks, data);
}

}  // namespace

extern "C" CP_AVX2 void chacha20_poly1305_open_avx2(uint8_t *out, const uint8_t *in, size_t in_len,
                                                    const uint8_t *ad, size_t ad_len,
                                                    CHACHA20_POLY1305_OPEN_DATA *data) noexcept {
  Frame f;
  Rows256 r = rows256(reinterpret_cast<const uint8_t *>(data));
  if (in_len <= 192) {
    short256<2>(f, r, ad, ad_len);
    open_final(f.p, out, in, in_len, f.ks, false);
  } else if (in_len <= 320) {
    short256<3>(f, r, ad, ad_len);
    open_final(f.p, out, in, in_len, f.ks, false);
  } else {
    Pending none{nullptr, 0};
    Pairs256<1> k = pairs256<1>(r, f.p, none);
    key256(f, k);
    poly_hash_ad_internal(f.p, ad, ad_len);
    const Pair b1 = regroup(k.r[0]);
    poly_blocks(f.p, in, 4);
    xor32(out, in, b1.hi0);
    xor32(out + 32, in + 32, b1.hi1);
    size_t rest = in_len - 64;
    in += 64, out += 64;
    // Each 512-byte chunk is hashed during its own rounds, before it is overwritten.
    Poly hot = f.p;
    Rows256 hr = r;
    for (; rest >= 512; rest -= 512, in += 512, out += 512) {
      Pairs256<4> x = main_pass256<10>(hr, hot, in);
      poly_blocks(hot, in + 480, 2);
      xor_range256<0, 4>(out, in, x);
    }
    f.p = hot;
    r = hr;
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
  if (in_len <= 192) {
    short256<2>(f, r, ad, ad_len);
    seal_final(f.p, out, in, in_len, f.ks, data);
  } else if (in_len <= 320) {
    short256<3>(f, r, ad, ad_len);
    seal_final(f.p, out, in, in_len, f.ks, data);
  } else {
    Pending none{nullptr, 0};
    Pairs256<4> x = pairs256<4>(r, f.p, none);
    key256(f, x);
    poly_hash_ad_internal(f.p, ad, ad_len);
    // Blocks 1 to 5: 320 bytes.
    const Pair p0 = regroup(x.r[0]);
    xor32(out, in, p0.hi0);
    xor32(out + 32, in + 32, p0.hi1);
    xor_range256<1, 3>(out + 64, in + 64, x);
    if (in_len - 320 <= 128) {
      poly_blocks(f.p, out, 20);
      keep256<3>(f, x);
      seal_final(f.p, out + 320, in + 320, in_len - 320, f.ks, data);
    } else {
      // Ciphertext is hashed one step behind: during the rounds of the next pairs.
      xor_range256<3, 4>(out + 320, in + 320, x);
      Pending q{out, 28};
      size_t rest = in_len - 448;
      in += 448, out += 448;
      Poly hot = f.p;
      Rows256 hr = r;
      if (rest > 512) {
        // 28 blocks pending in the first pass, 32 in the later ones.
        Pairs256<4> y = main_pass256<8>(hr, hot, q.at);
        xor_range256<0, 4>(out, in, y);
        q = Pending{out, 32};
        rest -= 512, in += 512, out += 512;
      }
      for (; rest > 512; rest -= 512, in += 512, out += 512) {
        Pairs256<4> y = main_pass256<10>(hr, hot, q.at);
        poly_blocks(hot, q.at + 480, 2);
        xor_range256<0, 4>(out, in, y);
        q = Pending{out, 32};
      }
      f.p = hot;
      r = hr;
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
