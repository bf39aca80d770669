// The dedicated P-256 method: kernel selection by processor capability, the table selections, the
// variable-time inversion modulo an odd number, and the method's routines (comb multiplication of the
// generator, the public double multiplication of verification, affine conversion, the order
// inversions and the x-coordinate comparison).

#include <immintrin.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "../../internal.h"
#include "base_tables.h"
#include "ec_internal.h"
#include "internal.h"

namespace {

using Point = uint64_t[12];
using Affine = uint64_t[8];

constexpr uint64_t kP[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};
constexpr uint64_t kN[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
// This is 2^256 mod p, the number one in Montgomery form, used as the Z of points taken from the
// affine table.
constexpr uint64_t kOne[4] = {0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};

// Checked at every selection, since the AVX2 code must not run on a processor without it.
bool use_avx2() { return CRYPTO_is_AVX2_capable(OPENSSL_ia32cap_P); }

template <size_t kEntries, size_t kWords>
void select_plain(uint64_t *out, const uint64_t *table, uint64_t index) {
  // Index 1 names the first entry. Index 0 matches no entry and yields all zeros, which callers
  // use as the digit-zero result. Every entry is read whatever the index is.
  uint64_t acc[kWords] = {};
  for (size_t j = 0; j < kEntries; j++) {
    const uint64_t m = constant_time_eq_w(index, j + 1);
    for (size_t w = 0; w < kWords; w++) acc[w] |= table[j * kWords + w] & m;
  }
  memcpy(out, acc, sizeof(acc));
}

template <size_t kEntries, size_t kWords>
__attribute__((target("avx2"))) void select_avx2(uint64_t *out, const uint64_t *table, uint64_t index) {
  // The entries are processed as whole 256-bit vectors, hence the multiple of four words. The
  // target attribute lets this function use AVX2 while the rest of the file is built without
  // requiring it.
  static_assert(kWords % 4 == 0);
  constexpr size_t kVecs = kWords / 4;
  __m256i acc[kVecs];
  for (size_t v = 0; v < kVecs; v++) acc[v] = _mm256_setzero_si256();
  const __m256i idx = _mm256_set1_epi64x(static_cast<long long>(index));
  // The counter starts at 1 to match the numbering in select_plain, so both versions return zeros
  // for index 0.
  __m256i counter = _mm256_set1_epi64x(1);
  const __m256i step = _mm256_set1_epi64x(1);
  for (size_t j = 0; j < kEntries; j++) {
    const __m256i m = _mm256_cmpeq_epi64(counter, idx);
    for (size_t v = 0; v < kVecs; v++) {
      const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + j * kWords + 4 * v));
      acc[v] = _mm256_or_si256(acc[v], _mm256_and_si256(e, m));
    }
    counter = _mm256_add_epi64(counter, step);
  }
  for (size_t v = 0; v < kVecs; v++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * v), acc[v]);
}

// ---- Booth recoding and scalar windows ----------------------------------------------------------

// Signed digit of a window of W + 1 bits whose low bit is the previous window's top bit: a
// magnitude in [0, 2^(W-1)] and a sign mask, without branches.
template <unsigned W>
void booth(uint64_t v, uint64_t *magnitude, uint64_t *sign_mask) {
  // The top bit of the window carries negative weight. With W = 7, v = 0x80 gives t = 127 and
  // magnitude 64, so the digit is -64; v = 0x03 gives magnitude 2, one from its own bit and one
  // from the carry; v = 0xff gives 0 with the sign mask set, so a zero digit can have either sign.
  const uint64_t sign = (v >> W) & 1;
  const uint64_t smask = 0 - sign;
  uint64_t t = (((uint64_t{1} << (W + 1)) - 1 - v) & smask) | (v & ~smask);
  *magnitude = t - (t >> 1);
  *sign_mask = smask;
}

// The scalar as 33 bytes, so a 16-bit read at any offset up to 31 is defined.
struct ScalarBytes {
  // The spare byte stays zero and supplies the bits above 255 that the top windows ask for. Byte 0
  // is the least significant, as x86 stores words in little-endian order.
  uint8_t b[33];
  explicit ScalarBytes(const EC_SCALAR *k) {
    memcpy(b, k->words, 32);
    b[32] = 0;
  }
  // The copy can hold a secret scalar, so it is wiped when the object goes out of scope.
  ~ScalarBytes() { OPENSSL_cleanse(b, sizeof(b)); }
  uint64_t read16(size_t off) const { return uint64_t{b[off]} | (uint64_t{b[off + 1]} << 8); }
};

void to_point(Point out, const EC_JACOBIAN *p) {
  memcpy(out, p->X.words, 32);
  memcpy(out + 4, p->Y.words, 32);
  memcpy(out + 8, p->Z.words, 32);
}
void from_point(EC_JACOBIAN *r, const Point in) {
  memset(r, 0, sizeof(*r));
  memcpy(r->X.words, in, 32);
  memcpy(r->Y.words, in + 4, 32);
  memcpy(r->Z.words, in + 8, 32);
}

// Computes -y in both cases and picks by mask. The mask must be all ones or zero, as booth
// delivers it.
void cond_neg_y(uint64_t *y, uint64_t mask) {
  uint64_t ny[4];
  ecp_nistz256_neg(ny, y);
  for (int i = 0; i < 4; i++) y[i] = (ny[i] & mask) | (y[i] & ~mask);
}

// The magnitude must be at least 1: zero would wrap the subtraction and index outside the table,
// so callers skip zero digits first.
const uint64_t *base_entry(size_t window, uint64_t magnitude) {
  return kP256BaseTable[window][magnitude - 1];
}

// ---- the method routines ------------------------------------------------------------------------

void assert_widths(const EC_GROUP *g) { LC_ASSERT(g->field.N.width == 4 && g->order.N.width == 4); }

}  // namespace

extern "C" {

// ---- kernel selection -----------------------------------------------------------------------------

void ecp_nistz256_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  // The choice is made anew on each call, here and in the wrappers that follow, so the point and
  // scalar code below can name one routine for either kernel.
  ec_use_mulx() ? ecp_nistz256_mul_montx(res, a, b) : ecp_nistz256_mul_montq(res, a, b);
}
void ecp_nistz256_sqr_mont(uint64_t res[4], const uint64_t a[4]) {
  ec_use_mulx() ? ecp_nistz256_sqr_montx(res, a) : ecp_nistz256_sqr_montq(res, a);
}
void ecp_nistz256_ord_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  ec_use_mulx() ? ecp_nistz256_ord_mul_montx(res, a, b) : ecp_nistz256_ord_mul_montq(res, a, b);
}
void ecp_nistz256_ord_sqr_mont(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  ec_use_mulx() ? ecp_nistz256_ord_sqr_montx(res, a, rep) : ecp_nistz256_ord_sqr_montq(res, a, rep);
}
void ecp_nistz256_point_double(uint64_t r[12], const uint64_t a[12]) {
  ec_use_mulx() ? ecp_nistz256_point_doublex(r, a) : ecp_nistz256_point_doubleq(r, a);
}
void ecp_nistz256_point_add(uint64_t r[12], const uint64_t a[12], const uint64_t b[12]) {
  ec_use_mulx() ? ecp_nistz256_point_addx(r, a, b) : ecp_nistz256_point_addq(r, a, b);
}
void ecp_nistz256_point_add_affine(uint64_t r[12], const uint64_t a[12], const uint64_t b[8]) {
  ec_use_mulx() ? ecp_nistz256_point_add_affinex(r, a, b) : ecp_nistz256_point_add_affineq(r, a, b);
}
void p256_montinv(uint64_t z[4], const uint64_t x[4]) {
  ec_use_mulx() ? p256_montinvx(z, x) : p256_montinvq(z, x);
}

void ecp_nistz256_neg(uint64_t res[4], const uint64_t a[4]) {
  unsigned long long d[4];
  // Computes 0 - a, then adds p back if that borrowed. For a = 1 the result is p - 1; for a = 0
  // nothing is added and the result is 0 rather than p, which keeps it reduced. The difference is
  // complete before res is written, so res may be a.
  uint8_t b = _subborrow_u64(0, 0, a[0], &d[0]);
  b = _subborrow_u64(b, 0, a[1], &d[1]);
  b = _subborrow_u64(b, 0, a[2], &d[2]);
  b = _subborrow_u64(b, 0, a[3], &d[3]);
  const uint64_t m = constant_time_is_zero_w(b) ^ ~uint64_t{0};  // borrow: a was non-zero
  uint8_t c = 0;
  for (int i = 0; i < 4; i++) {
    unsigned long long s;
    c = _addcarry_u64(c, d[i], kP[i] & m, &s);
    res[i] = s;
  }
}

void ecp_nistz256_select_w5_nohw(uint64_t out[12], const uint64_t table[16 * 12], int index) {
  select_plain<16, 12>(out, table, static_cast<uint64_t>(index));
}
void ecp_nistz256_select_w7_nohw(uint64_t out[8], const uint64_t table[64 * 8], int index) {
  select_plain<64, 8>(out, table, static_cast<uint64_t>(index));
}
void ecp_nistz256_avx2_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index) {
  select_avx2<16, 12>(out, table, static_cast<uint64_t>(index));
}
void ecp_nistz256_avx2_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index) {
  select_avx2<64, 8>(out, table, static_cast<uint64_t>(index));
}
void ecp_nistz256_select_w5(uint64_t out[12], const uint64_t table[16 * 12], int index) {
  use_avx2() ? ecp_nistz256_avx2_select_w5(out, table, index)
             : ecp_nistz256_select_w5_nohw(out, table, index);
}
void ecp_nistz256_select_w7(uint64_t out[8], const uint64_t table[64 * 8], int index) {
  use_avx2() ? ecp_nistz256_avx2_select_w7(out, table, index)
             : ecp_nistz256_select_w7_nohw(out, table, index);
}

// Binary extended Euclid over 4-word values with 5-word cofactors; variable time, public inputs.
int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4], const uint64_t n[4]) {
  // Two relations hold throughout, modulo n: B = X a and A = -Y a. Keeping the minus sign in the
  // second lets the cofactors be added and never subtracted. Example with a = 3, n = 7: the loop
  // ends with A = 1 and Y = 2, and 7 - 2 = 5 is the inverse, as 3 * 5 = 15 = 1 mod 7.
  uint64_t B[4], A[4], X[5] = {1}, Y[5] = {};
  memcpy(B, a, 32);
  memcpy(A, n, 32);
  const uint64_t n5[5] = {n[0], n[1], n[2], n[3], 0};
  auto is_zero4 = [](const uint64_t *v) { return (v[0] | v[1] | v[2] | v[3]) == 0; };
  auto shr4 = [](uint64_t *v, unsigned s) {
    // A shift by zero would make the other shift 64 bits wide, which is undefined in C++.
    if (s == 0) return;
    for (int i = 0; i < 3; i++) v[i] = (v[i] >> s) | (v[i + 1] << (64 - s));
    v[3] >>= s;
  };
  // v = v / 2 mod n for a 5-word cofactor.
  auto halve = [&](uint64_t *v) {
    // Adding n to an odd v makes it even without changing its residue, because n is odd. An even
    // modulus would break this step. The fifth word takes the carry out of 256 bits.
    if (v[0] & 1) {
      unsigned char c = 0;
      for (int i = 0; i < 5; i++) {
        unsigned long long s;
        c = _addcarry_u64(c, v[i], n5[i], &s);
        v[i] = s;
      }
    }
    for (int i = 0; i < 4; i++) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[4] >>= 1;
  };
  auto add5 = [](uint64_t *r, const uint64_t *x) {
    unsigned char c = 0;
    for (int i = 0; i < 5; i++) {
      unsigned long long s;
      c = _addcarry_u64(c, r[i], x[i], &s);
      r[i] = s;
    }
  };
  auto sub4 = [](uint64_t *r, const uint64_t *x) {
    unsigned char b = 0;
    for (int i = 0; i < 4; i++) {
      unsigned long long d;
      b = _subborrow_u64(b, r[i], x[i], &d);
      r[i] = d;
    }
  };
  auto ge4 = [](const uint64_t *x, const uint64_t *y) {
    for (int i = 3; i >= 0; i--) {
      if (x[i] != y[i]) return x[i] > y[i];
    }
    // Equality has to count as greater or equal. It makes B reach zero and ends the loop; if A
    // became zero instead, the loop would go on subtracting zero from B.
    return true;
  };
  while (!is_zero4(B)) {
    unsigned zeros = 0;
    // The cap keeps the shift inside one word. A longer run of zeros is removed in part, which
    // does no harm, as the relations hold for even values too.
    while (zeros < 27 && ((B[0] >> zeros) & 1) == 0) {
      halve(X);
      zeros++;
    }
    shr4(B, zeros);
    zeros = 0;
    while (zeros < 27 && ((A[0] >> zeros) & 1) == 0) {
      halve(Y);
      zeros++;
    }
    shr4(A, zeros);
    // The larger value loses the smaller one and its cofactor takes on the other's, which
    // preserves both relations: B - A = (X + Y) a.
    if (ge4(B, A)) {
      sub4(B, A);
      add5(X, Y);
    } else {
      sub4(A, B);
      add5(Y, X);
    }
  }
  // A now holds the greatest common divisor of a and n. Anything but 1 means that no inverse
  // exists; a = 0 ends here as well, with A still equal to n. The output is not written on
  // failure.
  if (!(A[0] == 1 && A[1] == 0 && A[2] == 0 && A[3] == 0)) return 0;
  // Y a = -1 (mod n): reduce Y, then out = n - Y.
  for (;;) {
    uint64_t t[5];
    memcpy(t, Y, sizeof(t));
    // Subtracts n until the subtraction borrows, which leaves Y below n. Its fifth word is then
    // zero, so the four-word subtraction that follows is enough.
    unsigned char b = 0;
    for (int i = 0; i < 5; i++) {
      unsigned long long d;
      b = _subborrow_u64(b, t[i], n5[i], &d);
      t[i] = d;
    }
    if (b) break;
    memcpy(Y, t, sizeof(t));
  }
  uint64_t r[4];
  memcpy(r, n, 32);
  sub4(r, Y);
  memcpy(out, r, 32);
  return 1;
}

}  // extern "C"

namespace klt_lc::ec {

int nistz256_get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  assert_widths(g);
  BN_ULONG inf = is_infinity_mask(g, p);
  bn_declassify(&inf, sizeof(inf));
  if (inf) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  uint64_t t[4], z2inv[4];
  // One inversion gives Z^-2, which is all that x needs.
  ecp_nistz256_sqr_mont(t, p->Z.words);
  bignum_montinv_p256(z2inv, t);
  if (x != nullptr) ecp_nistz256_mul_mont(x->words, z2inv, p->X.words);
  if (y != nullptr) {
    // Squares Z^-2 into Z^-4 and multiplies by Y Z, which yields Y / Z^3 without computing Z^-1
    // itself. This must follow the computation of x, since z2inv is overwritten. The results
    // remain in Montgomery form.
    ecp_nistz256_sqr_mont(z2inv, z2inv);
    ecp_nistz256_mul_mont(t, p->Y.words, p->Z.words);
    ecp_nistz256_mul_mont(y->words, t, z2inv);
  }
  return 1;
}

void nistz256_add(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  Point pa, pb, out;
  to_point(pa, a);
  to_point(pb, b);
  ecp_nistz256_point_add(out, pa, pb);
  from_point(r, out);
}

void nistz256_dbl(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  Point pa;
  to_point(pa, a);
  ecp_nistz256_point_double(pa, pa);
  from_point(r, pa);
}

// k * G: 37 windows of 7 bits, one full table scan and one mixed addition each, no doubling.
void nistz256_point_mul_base(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *k) {
  assert_widths(g);
  const ScalarBytes s(k);
  alignas(32) Point acc;
  alignas(32) Affine e;
  uint64_t magnitude, sign;
  // Each window's 4 KiB of entries starts on a page of its own: the aligned loads of the select
  // rely on it.
  LC_ASSERT((reinterpret_cast<uintptr_t>(kP256BaseTable) & 4095) == 0);
  // Window 0 has no lower neighbour, so its carry bit is a zero shifted in from the right.
  booth<7>((uint64_t{s.b[0]} << 1) & 0xff, &magnitude, &sign);
  ecp_nistz256_select_w7(e, &kP256BaseTable[0][0][0], static_cast<int>(magnitude));
  cond_neg_y(e + 4, sign);
  memcpy(acc, e, 64);
  // A zero first digit selects zero coordinates; masking Z to zero as well makes acc the point at
  // infinity instead of an invalid finite point.
  const uint64_t present = ~constant_time_is_zero_w(magnitude);
  for (int i = 0; i < 4; i++) acc[8 + i] = kOne[i] & present;
  for (size_t i = 1; i < 37; i++) {
    // Window i takes the 8 bits from position 7i - 1. For i = 36 that is bit 251, read at byte 31
    // with a shift of 3; bits 256 to 258 come from the spare byte, so the last digit is not
    // negative and no carry is left over. Since acc is not doubled, the entries of table row i
    // must already carry the factor 2^(7i).
    const size_t off = (7 * i - 1) / 8;
    const uint64_t v = (s.read16(off) >> ((7 * i - 1) % 8)) & 0xff;
    booth<7>(v, &magnitude, &sign);
    ecp_nistz256_select_w7(e, &kP256BaseTable[i][0][0], static_cast<int>(magnitude));
    cond_neg_y(e + 4, sign);
    ecp_nistz256_point_add_affine(acc, acc, e);
  }
  from_point(r, acc);
  OPENSSL_cleanse(acc, sizeof(acc));
  OPENSSL_cleanse(e, sizeof(e));
}

namespace {

// k * P with 5-bit signed windows over a table of 1P .. 16P, selections reading every entry.
void windowed_mul(Point r, const EC_SCALAR *k, const Point p) {
  alignas(64) uint64_t table[16][12];
  auto T = [&](int m) { return table[m - 1]; };
  memcpy(T(1), p, 96);
  // The order matters, as each entry is made from earlier ones: 7P from 6P, then 14P from 7P, then
  // 15P from 14P. The additions combine P with a larger multiple, and the equal-operand cases go
  // through the doubling.
  ecp_nistz256_point_double(T(2), T(1));
  ecp_nistz256_point_add(T(3), T(2), T(1));
  ecp_nistz256_point_double(T(4), T(2));
  ecp_nistz256_point_double(T(6), T(3));
  ecp_nistz256_point_double(T(8), T(4));
  ecp_nistz256_point_double(T(12), T(6));
  ecp_nistz256_point_add(T(5), T(4), T(1));
  ecp_nistz256_point_add(T(7), T(6), T(1));
  ecp_nistz256_point_add(T(9), T(8), T(1));
  ecp_nistz256_point_add(T(13), T(12), T(1));
  ecp_nistz256_point_double(T(14), T(7));
  ecp_nistz256_point_double(T(10), T(5));
  ecp_nistz256_point_add(T(15), T(14), T(1));
  ecp_nistz256_point_add(T(11), T(10), T(1));
  ecp_nistz256_point_double(T(16), T(8));

  const ScalarBytes s(k);
  alignas(32) Point acc, tmp;
  // The top window sees bits 254 and 255 and zeros above them, so its digit is non-negative: 0, 1,
  // 1 or 2 for top = 0 to 3. A full Booth step with a sign is therefore not needed.
  const uint64_t top = s.b[31] >> 6;
  ecp_nistz256_select_w5(acc, &table[0][0], static_cast<int>(top - (top >> 1)));
  for (int d = 0; d < 5; d++) ecp_nistz256_point_double(acc, acc);
  uint64_t magnitude, sign;
  for (int index = 250; index >= 0; index -= 5) {
    // Bits index - 1 to index + 4 form the window; at index 250 that is byte 31 shifted by 1. At
    // index 0 the missing lower bit is a shifted-in zero.
    const uint64_t v =
        index == 0 ? (uint64_t{s.b[0]} << 1) & 0x3f : (s.read16((index - 1) / 8) >> ((index - 1) % 8)) & 0x3f;
    booth<5>(v, &magnitude, &sign);
    ecp_nistz256_select_w5(tmp, &table[0][0], static_cast<int>(magnitude));
    cond_neg_y(tmp + 4, sign);
    ecp_nistz256_point_add(acc, acc, tmp);
    // The last window has weight 1, so no doublings follow it.
    if (index != 0) {
      for (int d = 0; d < 5; d++) ecp_nistz256_point_double(acc, acc);
    }
  }
  memcpy(r, acc, sizeof(acc));
}

}  // namespace

// g_scalar * G + p_scalar * P for public inputs (signature verification).
void nistz256_points_mul_public(const EC_GROUP *g, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                                const EC_JACOBIAN *p, const EC_SCALAR *p_scalar) {
  assert_widths(g);
  // Generator part: the comb's windows, zero digits skipped, entries read directly.
  const ScalarBytes s(g_scalar);
  Point acc = {};
  uint64_t magnitude, sign;
  booth<7>((uint64_t{s.b[0]} << 1) & 0xff, &magnitude, &sign);
  // A zero digit leaves acc all zero, and Z = 0 stands for infinity. Branching on digits is
  // acceptable here because the scalars are public.
  if (magnitude != 0) {
    memcpy(acc, base_entry(0, magnitude), 64);
    memcpy(acc + 8, kOne, 32);
    if (sign) ecp_nistz256_neg(acc + 4, acc + 4);
  }
  for (size_t i = 1; i < 37; i++) {
    const uint64_t v = (s.read16((7 * i - 1) / 8) >> ((7 * i - 1) % 8)) & 0xff;
    booth<7>(v, &magnitude, &sign);
    if (magnitude == 0) continue;
    Affine e;
    memcpy(e, base_entry(i, magnitude), 64);
    if (sign) ecp_nistz256_neg(e + 4, e + 4);
    ecp_nistz256_point_add_affine(acc, acc, e);
  }
  Point pp, part;
  to_point(pp, p);
  // The two products are computed separately and joined by one full addition, so the doublings for
  // P do not touch the generator part.
  windowed_mul(part, p_scalar, pp);
  ecp_nistz256_point_add(acc, acc, part);
  from_point(r, acc);
}

void nistz256_inv0_mod_ord(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in) {
  // Raises the input to n - 2, the inverse modulo the prime n; zero stays zero. Each pair is a
  // number of squarings and a table index. {6, 9} shifts the exponent by six bits and adds 47,
  // which appends 101111. The same steps run for any input value.
  static const uint8_t kChain[27][2] = {{32, 13}, {6, 9}, {5, 4}, {4, 2}, {5, 6}, {5, 7}, {4, 3},
                                        {3, 3},   {3, 3}, {5, 4}, {9, 9}, {6, 6}, {2, 0}, {5, 0},
                                        {6, 6},   {5, 4}, {4, 4}, {5, 4}, {5, 3}, {3, 2}, {10, 9},
                                        {2, 2},   {5, 2}, {5, 2}, {3, 0}, {7, 7}, {6, 6}};
  uint64_t table[14][4], t[4];
  const uint64_t *a = in->words;
  memcpy(table[0], a, 32);
  ecp_nistz256_ord_sqr_mont(table[1], a, 1);                 // a^2
  ecp_nistz256_ord_mul_mont(table[2], table[1], a);          // a^3
  ecp_nistz256_ord_mul_mont(table[3], table[2], table[1]);   // a^5
  ecp_nistz256_ord_mul_mont(table[4], table[3], table[1]);   // a^7
  ecp_nistz256_ord_sqr_mont(table[5], table[3], 1);          // a^10
  ecp_nistz256_ord_mul_mont(table[6], table[5], table[3]);   // a^15
  ecp_nistz256_ord_sqr_mont(t, table[5], 1);                 // a^20
  ecp_nistz256_ord_mul_mont(table[7], t, a);                 // a^21
  ecp_nistz256_ord_sqr_mont(table[8], table[7], 1);          // a^42
  ecp_nistz256_ord_mul_mont(table[9], table[8], table[3]);   // a^47
  ecp_nistz256_ord_mul_mont(table[10], table[8], table[7]);  // a^63
  ecp_nistz256_ord_sqr_mont(t, table[10], 2);                // a^252
  ecp_nistz256_ord_mul_mont(table[11], t, table[2]);         // a^0xff
  ecp_nistz256_ord_sqr_mont(t, table[11], 8);
  ecp_nistz256_ord_mul_mont(table[12], t, table[11]);  // a^0xffff
  ecp_nistz256_ord_sqr_mont(t, table[12], 16);
  ecp_nistz256_ord_mul_mont(table[13], t, table[12]);  // a^0xffffffff
  uint64_t acc[4];
  // The exponent becomes 0xffffffff00000000ffffffff, the top 96 bits of n - 2. The chain's first
  // pair appends another 32 ones, and the remaining 26 pairs supply the low 128 bits.
  ecp_nistz256_ord_sqr_mont(acc, table[13], 64);
  ecp_nistz256_ord_mul_mont(acc, acc, table[13]);
  for (const auto &step : kChain) {
    ecp_nistz256_ord_sqr_mont(acc, acc, step[0]);
    ecp_nistz256_ord_mul_mont(acc, acc, table[step[1]]);
  }
  // The input was last read while the table was built, so out may be the same object as in.
  memset(out, 0, sizeof(*out));
  memcpy(out->words, acc, 32);
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(acc, sizeof(acc));
  OPENSSL_cleanse(t, sizeof(t));
}

int nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP *g, EC_SCALAR *out, const EC_SCALAR *in) {
  // Without AVX the generic routine does the work under the same contract.
  if (!CRYPTO_is_AVX_capable(OPENSSL_ia32cap_P)) return simple_scalar_to_montgomery_inv_vartime(g, out, in);
  assert_widths(g);
  uint64_t inv[4];
  // Fails for a zero scalar and leaves out untouched. The inverse comes back in plain form and is
  // converted to Montgomery form just below.
  if (!beeu_mod_inverse_vartime(inv, in->words, kN)) return 0;
  memset(out, 0, sizeof(*out));
  bn_to_montgomery_small(out->words, inv, 4, &g->order);
  return 1;
}

int nistz256_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  // Infinity has no x-coordinate, so it matches no r.
  if (is_infinity_mask(g, p)) return 0;
  assert_widths(g);
  static const uint64_t kPlainOne[4] = {1, 0, 0, 0};
  uint64_t z2[4], rz[4], xp[4];
  // x = X / Z^2, so x = r exactly when r * Z^2 = X; compared outside the Montgomery domain.
  ecp_nistz256_mul_mont(z2, p->Z.words, p->Z.words);
  // r is in plain form and z2 carries one Montgomery factor, which this multiplication cancels;
  // multiplying X by a plain 1 removes its factor too. Both sides are then plain residues that can
  // be compared as bytes. No inversion is needed.
  ecp_nistz256_mul_mont(rz, r->words, z2);
  ecp_nistz256_mul_mont(xp, p->X.words, kPlainOne);
  if (memcmp(rz, xp, 32) == 0) return 1;
  // p > n, so x may also be r + n when that is still below p.
  uint64_t t[4];
  unsigned char c = 0;
  for (int i = 0; i < 4; i++) {
    unsigned long long s;
    c = _addcarry_u64(c, r->words[i], kN[i], &s);
    t[i] = s;
  }
  // A carry means r + n is at least 2^256 and hence above p, so the second candidate does not
  // exist.
  if (c) return 0;
  // The highest differing word decides. If no word differs, the sum equals p and the flag stays
  // false, which is right because x is below p. Since p - n is less than 2^127, larger values of r
  // stop here.
  bool below_p = false;
  for (int i = 3; i >= 0; i--) {
    if (t[i] != kP[i]) {
      below_p = t[i] < kP[i];
      break;
    }
  }
  if (!below_p) return 0;
  ecp_nistz256_mul_mont(rz, t, z2);
  return memcmp(rz, xp, 32) == 0;
}

}  // namespace klt_lc::ec
