// Portable ML-KEM polynomial arithmetic, encodings, compression and samplers. Reduction is lazy:
// every routine states (in poly.h) what range it needs and leaves; nothing here branches on, or
// indexes memory by, a coefficient value except the rejection sampler, which only sees public
// matrix-seed output.

#include "poly.h"

#include <klt_lc/cpu.h>

#include <array>

#include "../../../internal.h"
#include "native/x86_64/src/arith_native_x86_64.h"

namespace klt_lc::mlkem {

namespace {
// Holds twiddle constants computed at compile time and uses them to transform, multiply, pack and
// sample 256-coefficient polynomials, choosing vector or scalar code on each call. Samplers or
// decoders fill a polynomial, the forward transform takes it to the NTT domain, and a
// multiplication cache is computed for one factor before products are summed. Those products carry
// a stray factor 2^-16, which either the inverse transform or the Montgomery conversion cancels.
// Byte encoding and compression come last and need coefficients in 0..q-1, so the canonical
// reduction goes before them. Shared state is the read-only twiddle table and the processor
// capability vector, which a scope object can alter temporarily.
constexpr std::array<int16_t, 128> kZetas = [] {
  std::array<int16_t, 128> z{};
  for (int i = 0; i < 128; i++) z[i] = mlk_zeta_value(i);
  return z;
}();
// Entry 0 can be checked by hand: 65536 - 19 * 3329 = 2285, which centres to 2285 - 3329 = -1044.
static_assert(kZetas[0] == -1044 && kZetas[1] == -758 && kZetas[64] == -1103 && kZetas[127] == 1628);
}  // namespace

// The order of entries is part of the algorithm: the forward transform reads 1 to 127 upwards, the
// inverse reads 127 to 1 downwards, and the multiplication cache reads 64 to 127.
alignas(32) const int16_t mlk_zetas[128] = {
#define Z(i) kZetas[i]
    Z(0),   Z(1),   Z(2),   Z(3),   Z(4),   Z(5),   Z(6),   Z(7),   Z(8),   Z(9),   Z(10),  Z(11),  Z(12),
    Z(13),  Z(14),  Z(15),  Z(16),  Z(17),  Z(18),  Z(19),  Z(20),  Z(21),  Z(22),  Z(23),  Z(24),  Z(25),
    Z(26),  Z(27),  Z(28),  Z(29),  Z(30),  Z(31),  Z(32),  Z(33),  Z(34),  Z(35),  Z(36),  Z(37),  Z(38),
    Z(39),  Z(40),  Z(41),  Z(42),  Z(43),  Z(44),  Z(45),  Z(46),  Z(47),  Z(48),  Z(49),  Z(50),  Z(51),
    Z(52),  Z(53),  Z(54),  Z(55),  Z(56),  Z(57),  Z(58),  Z(59),  Z(60),  Z(61),  Z(62),  Z(63),  Z(64),
    Z(65),  Z(66),  Z(67),  Z(68),  Z(69),  Z(70),  Z(71),  Z(72),  Z(73),  Z(74),  Z(75),  Z(76),  Z(77),
    Z(78),  Z(79),  Z(80),  Z(81),  Z(82),  Z(83),  Z(84),  Z(85),  Z(86),  Z(87),  Z(88),  Z(89),  Z(90),
    Z(91),  Z(92),  Z(93),  Z(94),  Z(95),  Z(96),  Z(97),  Z(98),  Z(99),  Z(100), Z(101), Z(102), Z(103),
    Z(104), Z(105), Z(106), Z(107), Z(108), Z(109), Z(110), Z(111), Z(112), Z(113), Z(114), Z(115), Z(116),
    Z(117), Z(118), Z(119), Z(120), Z(121), Z(122), Z(123), Z(124), Z(125), Z(126), Z(127),
#undef Z
};

// ---- arithmetic ---------------------------------------------------------------------------------

void poly_ntt_portable(mlk_poly *p) {
  int16_t *r = p->coeffs;
  // Starts at 1 because the seven layers use 1 + 2 + 4 + ... + 64 = 127 twiddles, exactly entries
  // 1..127. k runs on across layers and is not reset.
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const int16_t z = mlk_zetas[k++];
      for (int j = start; j < start + len; j++) {
        // The product is below q in magnitude for any 16-bit input, since a centred twiddle is at
        // most 1664. Sums are left unreduced, so each layer adds less than q: inputs below q end
        // below 8q = 26632, which still fits int16_t. Larger inputs could overflow.
        const int16_t t = mlk_montgomery_mul(r[j + len], z);
        // The upper half is written first because both results need the old r[j].
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
}

// Undoes the forward layers in reverse order, from len 2 up to 128. The result carries an extra
// 2^16, which cancels the 2^-16 left by the base multiplication.
void poly_invntt_tomont_portable(mlk_poly *p) {
  int16_t *r = p->coeffs;
  // Scaling first by 2^25 mod q brings any input below q and supplies both 1/128 and the 2^16.
  for (int j = 0; j < N; j++) r[j] = mlk_montgomery_mul(r[j], 1441);
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      // Walking the twiddles backwards gives inverses up to sign, because 17^128 = -1 mod q. The
      // first block was split with entry 64, which is 17^1, and is merged with entry 127, which is
      // 17^127 = -(17^-1). The minus sign is absorbed below by subtracting t from the upper value
      // rather than the reverse.
      const int16_t z = mlk_zetas[k--];
      for (int j = start; j < start + len; j++) {
        const int16_t t = r[j];
        // Sums would double at each layer, so they are reduced here. Both operands stay below q in
        // magnitude, which keeps this sum and the difference below 2q and inside int16_t.
        r[j] = mlk_barrett_reduce(static_cast<int16_t>(t + r[j + len]));
        r[j + len] = mlk_montgomery_mul(static_cast<int16_t>(r[j + len] - t), z);
      }
    }
  }
}

// Barrett reduction gives a centred value, and q is then added to negatives only. For example 1665
// reduces to -1664 and comes back as 1665, while 3329 becomes 0.
void poly_reduce_portable(mlk_poly *p) {
  for (int16_t &c : p->coeffs) {
    const int16_t r = mlk_barrett_reduce(c);
    // All ones for a negative r, from the sign alone.
    const uint16_t m = static_cast<uint16_t>(static_cast<int32_t>(r) >> 16);
    // Selects r + Q where m is all ones and r where it is zero, without a branch.
    c = static_cast<int16_t>(r ^ ((r ^ (r + Q)) & m));
  }
}

// The multiplication itself divides by 2^16, so the constant 2^32 mod q leaves a net factor of
// 2^16. Results are below q in magnitude but may be negative.
void poly_tomont_portable(mlk_poly *p) {
  for (int16_t &c : p->coeffs) c = mlk_montgomery_mul(c, 1353);
}

// In the NTT domain each coefficient pair is a degree-one polynomial modulo X^2 - z or X^2 + z,
// alternating. The cache keeps the odd coefficient times that root, one entry per pair, so a
// product needs no further twiddle. The twiddle's 2^16 cancels in the multiplication.
void poly_mulcache_compute_portable(mlk_poly_mulcache *x, const mlk_poly *a) {
  for (int m = 0; m < 64; m++) {
    const int16_t z = mlk_zetas[64 + m];
    x->coeffs[2 * m] = mlk_montgomery_mul(a->coeffs[4 * m + 1], z);
    x->coeffs[2 * m + 1] = mlk_montgomery_mul(a->coeffs[4 * m + 3], static_cast<int16_t>(-z));
  }
}

// Multiplies pairs as (a0 + a1 X)(b0 + b1 X), with X^2 replaced by the root already folded into
// b_cache. The cache must have been computed from this same b by the portable routine, since its
// layout follows the portable coefficient order.
void polyvec_basemul_acc_cached_portable(mlk_poly *r, const mlk_poly *a, const mlk_poly *b,
                                         const mlk_poly_mulcache *b_cache, int k) {
  for (int i = 0; i < N / 2; i++) {
    int32_t t0 = 0, t1 = 0;
    for (int v = 0; v < k; v++) {
      const int32_t a0 = a[v].coeffs[2 * i], a1 = a[v].coeffs[2 * i + 1];
      const int32_t b0 = b[v].coeffs[2 * i], b1 = b[v].coeffs[2 * i + 1];
      // Both sums stay in 32 bits until all k products are in, which saves reductions but limits
      // the inputs. At k = 4 each sum has eight products: with one factor up to 4095 and the other
      // below 8q = 26632, it stays under 8.8e8, well below 2^31.
      t0 += a0 * b0 + a1 * b_cache[v].coeffs[i];
      t1 += a0 * b1 + a1 * b0;
    }
    r->coeffs[2 * i] = mlk_montgomery_reduce(t0);
    r->coeffs[2 * i + 1] = mlk_montgomery_reduce(t1);
  }
}

// ---- encodings ----------------------------------------------------------------------------------

void poly_tobytes(uint8_t r[384], const mlk_poly *a) {
  // Two 12-bit values become three bytes, low bits first: 0xABC and 0x123 give BC 3A 12. Any bit
  // above the twelfth, such as the sign of a negative coefficient, would spill into its neighbour.
  for (int i = 0; i < N / 2; i++) {
    const uint16_t t0 = static_cast<uint16_t>(a->coeffs[2 * i]);
    const uint16_t t1 = static_cast<uint16_t>(a->coeffs[2 * i + 1]);
    r[3 * i] = static_cast<uint8_t>(t0);
    r[3 * i + 1] = static_cast<uint8_t>((t0 >> 8) | (t1 << 4));
    r[3 * i + 2] = static_cast<uint8_t>(t1 >> 4);
  }
}

// Values from q to 4095 pass through unchanged, so a caller that needs canonical input must check
// or reduce.
void poly_frombytes(mlk_poly *r, const uint8_t a[384]) {
  for (int i = 0; i < N / 2; i++) {
    r->coeffs[2 * i] = static_cast<int16_t>(a[3 * i] | ((a[3 * i + 1] & 15) << 8));
    r->coeffs[2 * i + 1] = static_cast<int16_t>((a[3 * i + 1] >> 4) | (a[3 * i + 2] << 4));
  }
}

namespace {
// Computes round(16u / q) mod 16 by multiplying with about 2^32 / q, avoiding a division whose
// timing could depend on u. Wrapping at 2^32 supplies the mod 16: u = 3328 rounds to 16, the sum
// overflows, and the result is 0. Input must be in 0..q-1.
inline uint32_t compress4(int16_t u) { return (static_cast<uint32_t>(u) * 1290160u + (1u << 27)) >> 28; }
inline uint32_t compress5(int16_t u) {
  return ((static_cast<uint32_t>(u) * 1290176u + (1u << 26)) >> 27) & 31;
}
// The product needs up to 43 bits, hence the 64-bit arithmetic. Nothing wraps here, so the mask
// does the mod 1024: u = 3328 rounds to 1024 and becomes 0.
inline uint32_t compress10(int16_t u) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(u) * 2642263040ull + (1ull << 32)) >> 33) & 1023);
}
inline uint32_t compress11(int16_t u) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(u) * 5284526080ull + (1ull << 32)) >> 33) & 2047);
}
// Rounds c * q / 2^d to nearest by adding half the divisor. For c = 8 and d = 4 this is (26632 +
// 8) >> 4 = 1665. With c below 2^d and the widths used here, results stay below q.
inline int16_t decompress(uint32_t c, int d) { return static_cast<int16_t>((c * Q + (1u << (d - 1))) >> d); }
}  // namespace

void poly_compress_d4(uint8_t r[128], const mlk_poly *a) {
  for (int i = 0; i < N / 2; i++)
    r[i] = static_cast<uint8_t>(compress4(a->coeffs[2 * i]) | (compress4(a->coeffs[2 * i + 1]) << 4));
}

void poly_compress_d5(uint8_t r[160], const mlk_poly *a) {
  for (int i = 0; i < N / 8; i++) {
    uint64_t w = 0;
    // Eight 5-bit values fill exactly 40 bits, written out as five bytes with the lowest first.
    for (int j = 0; j < 8; j++) w |= static_cast<uint64_t>(compress5(a->coeffs[8 * i + j])) << (5 * j);
    for (int j = 0; j < 5; j++) r[5 * i + j] = static_cast<uint8_t>(w >> (8 * j));
  }
}

void poly_compress_d10_portable(uint8_t r[320], const mlk_poly *a) {
  for (int i = 0; i < N / 4; i++) {
    uint64_t w = 0;
    for (int j = 0; j < 4; j++) w |= static_cast<uint64_t>(compress10(a->coeffs[4 * i + j])) << (10 * j);
    for (int j = 0; j < 5; j++) r[5 * i + j] = static_cast<uint8_t>(w >> (8 * j));
  }
}

void poly_compress_d11_portable(uint8_t r[352], const mlk_poly *a) {
  for (int i = 0; i < N / 8; i++) {
    uint8_t *o = r + 11 * i;
    uint64_t lo = 0, hi = 0;  // 88 bits
    for (int j = 0; j < 8; j++) {
      const uint64_t c = compress11(a->coeffs[8 * i + j]);
      const int pos = 11 * j;
      if (pos < 64) {
        lo |= c << pos;
        // Only j = 5 straddles the words: it starts at bit 55, so nine bits go to lo and two to
        // hi. The test also avoids a shift by 64 when pos is 0, which would be undefined.
        if (pos + 11 > 64) hi |= c >> (64 - pos);
      } else {
        hi |= c << (pos - 64);
      }
    }
    for (int j = 0; j < 8; j++) o[j] = static_cast<uint8_t>(lo >> (8 * j));
    for (int j = 0; j < 3; j++) o[8 + j] = static_cast<uint8_t>(hi >> (8 * j));
  }
}

void poly_decompress_d4(mlk_poly *r, const uint8_t a[128]) {
  for (int i = 0; i < N / 2; i++) {
    r->coeffs[2 * i] = decompress(a[i] & 15, 4);
    r->coeffs[2 * i + 1] = decompress(a[i] >> 4, 4);
  }
}

void poly_decompress_d5(mlk_poly *r, const uint8_t a[160]) {
  for (int i = 0; i < N / 8; i++) {
    uint64_t w = 0;
    for (int j = 0; j < 5; j++) w |= static_cast<uint64_t>(a[5 * i + j]) << (8 * j);
    for (int j = 0; j < 8; j++) r->coeffs[8 * i + j] = decompress((w >> (5 * j)) & 31, 5);
  }
}

void poly_decompress_d10_portable(mlk_poly *r, const uint8_t a[320]) {
  for (int i = 0; i < N / 4; i++) {
    uint64_t w = 0;
    for (int j = 0; j < 5; j++) w |= static_cast<uint64_t>(a[5 * i + j]) << (8 * j);
    for (int j = 0; j < 4; j++) r->coeffs[4 * i + j] = decompress((w >> (10 * j)) & 1023, 10);
  }
}

void poly_decompress_d11_portable(mlk_poly *r, const uint8_t a[352]) {
  for (int i = 0; i < N / 8; i++) {
    const uint8_t *in = a + 11 * i;
    for (int j = 0; j < 8; j++) {
      const int bit = 11 * j;
      uint32_t w = 0;
      // A value can span three bytes, as at bit 55, where it begins seven bits into byte 6. The
      // bound of 11 stops j = 7 from reading past its group, and so past the input in the last
      // group.
      for (int b = 0; b < 3 && bit / 8 + b < 11; b++) w |= static_cast<uint32_t>(in[bit / 8 + b]) << (8 * b);
      r->coeffs[8 * i + j] = decompress((w >> (bit % 8)) & 2047, 11);
    }
  }
}

void poly_frommsg(mlk_poly *r, const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++) {
    // The barrier keeps the compiler from turning the selections into bit tests and jumps.
    const uint32_t byte = value_barrier_u32(msg[i]);
    for (int j = 0; j < 8; j++) {
      // The mask is 0 or 0xFFFF, so a message bit becomes 0 or 1665, the rounded half of q.
      const uint16_t mask = static_cast<uint16_t>(0u - ((byte >> j) & 1));
      r->coeffs[8 * i + j] = static_cast<int16_t>(1665 & mask);
    }
  }
}

void poly_tomsg(uint8_t msg[32], const mlk_poly *a) {
  for (int i = 0; i < 32; i++) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; j++) {
      const uint32_t u = static_cast<uint32_t>(a->coeffs[8 * i + j]);
      // Computes round(2u / q) mod 2, so values nearer to q/2 than to 0 or q decode as 1. That
      // range is 833..2496: at 2497 the sum passes 2^32 and wraps to 0. Input must be canonical.
      const uint32_t bit = (u * 1290168u + (1u << 30)) >> 31;
      byte = static_cast<uint8_t>(byte | (bit << j));
    }
    msg[i] = byte;
  }
}

void poly_cbd2_portable(mlk_poly *r, const uint8_t buf[128]) {
  for (int w = 0; w < 32; w++) {
    const uint32_t t = CRYPTO_load_u32_le(buf + 4 * w);
    // Adds neighbouring bits in parallel, leaving counts of 0..2 in two-bit fields that cannot
    // carry into each other. Each coefficient is one count minus the next, in -2..2: the nibble
    // 0111 gives 2 - 1 = 1.
    const uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int j = 0; j < 8; j++) {
      r->coeffs[8 * w + j] = static_cast<int16_t>(static_cast<int>((d >> (4 * j)) & 3) -
                                                  static_cast<int>((d >> (4 * j + 2)) & 3));
    }
  }
}

void poly_cbd3(mlk_poly *r, const uint8_t buf[192]) {
  for (int g = 0; g < 64; g++) {
    const uint32_t t = buf[3 * g] | (buf[3 * g + 1] << 8) | (static_cast<uint32_t>(buf[3 * g + 2]) << 16);
    // The mask keeps every third bit, so each three-bit field counts 0..3 set bits. Differences of
    // neighbouring fields give four coefficients in -3..3 from 24 bits.
    const uint32_t d = (t & 0x249249u) + ((t >> 1) & 0x249249u) + ((t >> 2) & 0x249249u);
    for (int j = 0; j < 4; j++) {
      r->coeffs[4 * g + j] = static_cast<int16_t>(static_cast<int>((d >> (6 * j)) & 7) -
                                                  static_cast<int>((d >> (6 * j + 3)) & 7));
    }
  }
}

// The returned count includes offset, so it can be passed back as the next offset until it reaches
// N. One or two trailing bytes are ignored.
unsigned mlk_rej_uniform_portable(int16_t *r, unsigned offset, const uint8_t *buf, unsigned buflen) {
  unsigned count = offset;
  if (count >= N || buflen < 3) return count;
  for (unsigned pos = 0; pos + 3 <= buflen && count < N; pos += 3) {
    const uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 15) << 8));
    const uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    if (d1 < Q) r[count++] = static_cast<int16_t>(d1);
    // The count is tested again because d1 may just have filled the last place. With bytes 01 1D
    // 00, d1 is 3329 and is rejected, while d2 is 1 and is kept.
    if (count < N && d2 < Q) r[count++] = static_cast<int16_t>(d2);
  }
  return count;
}

void mlk_ct_cmov_zero(uint8_t *r, const uint8_t *x, uint8_t b) {
  // Any nonzero b borrows through the top bits, giving 0xFF, and zero gives 0. Mask 0xFF leaves r
  // as it was; mask 0 replaces it with x.
  const uint8_t mask = static_cast<uint8_t>((0u - value_barrier_u32(b)) >> 24);
  for (int n = 0; n < 32; n++) r[n] = static_cast<uint8_t>(x[n] ^ (mask & (r[n] ^ x[n])));
}

uint8_t mlk_ct_memcmp(const uint8_t *a, const uint8_t *b, size_t len) {
  // Eight bytes a step; r collects every difference, s their running XOR.
  uint64_t r = 0, s = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t d = CRYPTO_load_u64_le(a + i) ^ CRYPTO_load_u64_le(b + i);
    r |= d;
    s ^= d;
  }
  for (; i < len; i++) {
    const uint64_t d = static_cast<uint64_t>(a[i] ^ b[i]);
    r |= d;
    s ^= d;
  }
  // For nonzero r, either r or its negation has the top bit set, so the mask is 0xFF on any
  // difference and 0 otherwise. A zero len compares equal.
  const uint8_t mask = static_cast<uint8_t>(0u - static_cast<uint32_t>((r | (0 - r)) >> 63));
  // The barrier keeps the accumulation of s, and with it the full scan, from being optimised away.
  const uint8_t t = static_cast<uint8_t>(s);
  // XORing with t twice cancels it, so the result is just the mask.
  return static_cast<uint8_t>(static_cast<uint8_t>(value_barrier_u32(static_cast<uint8_t>(mask ^ t))) ^ t);
}

// ---- dispatch -----------------------------------------------------------------------------------

bool mlkem_avx2_selected() { return CRYPTO_is_AVX2_capable(OPENSSL_ia32cap_P); }

// Changes the global capability vector, so code running on other threads is affected too.
// NTT-domain values and caches must not be carried across the scope's edges, because the two paths
// order them differently.
MlkemPortableScope::MlkemPortableScope(bool portable) : saved_(OPENSSL_ia32cap_P[2]) {
  if (portable) OPENSSL_ia32cap_P[2] &= ~(1u << 5);
}
// Restores the whole saved word, so nested scopes unwind correctly in reverse order.
MlkemPortableScope::~MlkemPortableScope() { OPENSSL_ia32cap_P[2] = saved_; }

namespace {
// The vector sampler also needs BMI2 and POPCNT; a processor with AVX2 but without them samples in
// portable code (same values), while the rest of the AVX2 backend still runs.
bool rej_uniform_vector_selected() {
  return mlkem_avx2_selected() && CRYPTO_is_BMI2_capable(OPENSSL_ia32cap_P) &&
         CRYPTO_cap_bit(OPENSSL_ia32cap_P, 1, 23);
}
}  // namespace

void mlkem_poly_ntt(mlk_poly *p) {
  if (mlkem_avx2_selected()) {
    mlkem_ntt_avx2(p, mlkem_qdata);
  } else {
    poly_ntt_portable(p);
  }
}

void mlkem_poly_invntt_tomont(mlk_poly *p) {
  if (mlkem_avx2_selected()) {
    mlkem_invntt_avx2(p, mlkem_qdata);
  } else {
    poly_invntt_tomont_portable(p);
  }
}

void mlkem_poly_tomont(mlk_poly *p) {
  if (mlkem_avx2_selected()) {
    mlkem_tomont_avx2(p, mlkem_qdata);
  } else {
    poly_tomont_portable(p);
  }
}

void mlkem_poly_reduce(mlk_poly *p) {
  if (mlkem_avx2_selected()) {
    mlkem_reduce_avx2(p, mlkem_qdata);
  } else {
    poly_reduce_portable(p);
  }
}

namespace {
void polyvec_mulcache_compute(mlk_poly_mulcache *x, const mlk_poly *a, int k) {
  for (int i = 0; i < k; i++) {
    if (mlkem_avx2_selected()) {
      mlkem_poly_mulcache_compute_avx2(&x[i], &a[i], mlkem_qdata);
    } else {
      poly_mulcache_compute_portable(&x[i], &a[i]);
    }
  }
}

// Both branches write the same standard byte order, since the vector routine undoes its own
// coefficient order. Each polynomial takes 384 bytes and must already be canonical.
void polyvec_tobytes(uint8_t *r, const mlk_poly *a, int k) {
  for (int i = 0; i < k; i++) {
    if (mlkem_avx2_selected()) {
      mlkem_ntttobytes_avx2(r + 384 * i, &a[i], mlkem_qdata);
    } else {
      poly_tobytes(r + 384 * i, &a[i]);
    }
  }
}

void polyvec_frombytes(mlk_poly *r, const uint8_t *a, int k) {
  for (int i = 0; i < k; i++) {
    if (mlkem_avx2_selected()) {
      mlkem_nttfrombytes_avx2(&r[i], a + 384 * i, mlkem_qdata);
    } else {
      poly_frombytes(&r[i], a + 384 * i);
    }
  }
}

void polyvec_reduce(mlk_poly *v, int k) {
  for (int i = 0; i < k; i++) mlkem_poly_reduce(&v[i]);
}
}  // namespace

// Here k must be a literal 2, 3 or 4, since it is pasted into the assembly routine's name as well
// as used as a count. Each instantiation gives one parameter set its functions, so 512 with 2
// encodes a vector in 768 bytes.
#define KLT_LC_MLKEM_POLYVEC_DEFINE(n, k)                                                                  \
  void mlkem##n##_polyvec_reduce(mlk_poly v[k]) { polyvec_reduce(v, k); }                                  \
  void mlkem##n##_polyvec_mulcache_compute(mlk_poly_mulcache x[k], const mlk_poly a[k]) {                  \
    polyvec_mulcache_compute(x, a, k);                                                                     \
  }                                                                                                        \
  void mlkem##n##_polyvec_basemul_acc_montgomery_cached(                                                   \
      mlk_poly *r, const mlk_poly a[k], const mlk_poly b[k], const mlk_poly_mulcache b_cache[k]) {         \
    if (mlkem_avx2_selected()) {                                                                           \
      mlkem_polyvec_basemul_acc_montgomery_cached_asm_k##k(r, a, b, b_cache, mlkem_qdata);                 \
    } else {                                                                                               \
      polyvec_basemul_acc_cached_portable(r, a, b, b_cache, k);                                            \
    }                                                                                                      \
  }                                                                                                        \
  void mlkem##n##_polyvec_tobytes(uint8_t r[384 * (k)], const mlk_poly a[k]) { polyvec_tobytes(r, a, k); } \
  void mlkem##n##_polyvec_frombytes(mlk_poly r[k], const uint8_t a[384 * (k)]) { polyvec_frombytes(r, a, k); }
KLT_LC_MLKEM_POLYVEC_DEFINE(512, 2)
KLT_LC_MLKEM_POLYVEC_DEFINE(768, 3)
KLT_LC_MLKEM_POLYVEC_DEFINE(1024, 4)
#undef KLT_LC_MLKEM_POLYVEC_DEFINE

void poly_compress_d10(uint8_t r[320], const mlk_poly *a) {
  if (mlkem_avx2_selected()) {
    mlkem_poly_compress_d10_avx2(r, a);
  } else {
    poly_compress_d10_portable(r, a);
  }
}

void poly_compress_d11(uint8_t r[352], const mlk_poly *a) {
  if (mlkem_avx2_selected()) {
    mlkem_poly_compress_d11_avx2(r, a);
  } else {
    poly_compress_d11_portable(r, a);
  }
}

void poly_decompress_d10(mlk_poly *r, const uint8_t a[320]) {
  if (mlkem_avx2_selected()) {
    mlkem_poly_decompress_d10_avx2(r, a);
  } else {
    poly_decompress_d10_portable(r, a);
  }
}

void poly_decompress_d11(mlk_poly *r, const uint8_t a[352]) {
  if (mlkem_avx2_selected()) {
    mlkem_poly_decompress_d11_avx2(r, a);
  } else {
    poly_decompress_d11_portable(r, a);
  }
}

void poly_cbd2(mlk_poly *r, const uint8_t buf[128]) {
  if (mlkem_avx2_selected()) {
    mlkem_poly_cbd2_avx2(r, buf);
  } else {
    poly_cbd2_portable(r, buf);
  }
}

unsigned mlk_rej_uniform(int16_t *r, unsigned offset, const uint8_t *buf, unsigned buflen) {
  // The vector sampler has no offset parameter and consumes 12 bytes a step, so resumed sampling
  // and odd lengths go to the portable code. A 168-byte SHAKE128 block qualifies, being 14 such
  // steps.
  if (offset == 0 && buflen > 0 && buflen % 12 == 0 && rej_uniform_vector_selected()) {
    return mlkem_rej_uniform_asm(r, buf, buflen, &mlkem_rej_uniform_table[0][0]);
  }
  return mlk_rej_uniform_portable(r, offset, buf, buflen);
}

}  // namespace klt_lc::mlkem
