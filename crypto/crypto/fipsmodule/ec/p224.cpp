// The dedicated P-224 method: field arithmetic in four 56-bit limbs with 128-bit products (portable
// integer code, no dispatch), Jacobian doubling and addition, a signed-window multiplication of any
// point, a comb multiplication of the generator from a constant table and a variable-time double
// multiplication for verification. p = 2^224 - 2^96 + 1, a = -3; values leave in plain form.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "ec_internal.h"
#include "p224_internal.h"
#include "p224_table.h"

namespace klt_lc::ec::p224 {

namespace {

using wide = unsigned __int128;
using wide_elem = wide[7];

// Four limbs of 56 bits cover exactly 224 bits, so the weight 2^224 falls on a limb boundary; the
// folding in reduce depends on that.
constexpr uint64_t kMask56 = (uint64_t{1} << 56) - 1;

// ---- conversions --------------------------------------------------------------------------------

void from_words(elem out, const BN_ULONG w[4]) {
  // Limb j starts at bit 56j. Limb 1, for instance, takes the top 8 bits of w[0] and the low 48
  // bits of w[1]. The last mask keeps the low 32 bits of w[3], so bits at or above 2^224 are
  // dropped and the input must be below that bound.
  out[0] = w[0] & kMask56;
  out[1] = ((w[0] >> 56) | (w[1] << 8)) & kMask56;
  out[2] = ((w[1] >> 48) | (w[2] << 16)) & kMask56;
  out[3] = ((w[2] >> 40) | (w[3] << 24)) & kMask56;
}

// ---- linear operations (no carries) -------------------------------------------------------------

void sum(elem out, const elem in) {
  // Limbs grow instead of carrying: two outputs of reduce add up to limbs of at most 2^57 + 2^17,
  // still under the 2^60 that mul_wide accepts.
  for (int i = 0; i < 4; i++) out[i] += in[i];
}

// Multiplies in place without an overflow check, so the caller must know that limb times s fits in
// 64 bits. The callers below pass 2, 3, 4 and 8 on limbs under 2^58.
void scalar(elem out, uint64_t s) {
  for (int i = 0; i < 4; i++) out[i] *= s;
}

// out -= in, in limbs below 2^57. The added vector is a multiple of p.
void diff(elem out, const elem in) {
  // The four constants, weighted by their limb positions, telescope to 2^226 - 2^98 + 4 = 4p, so
  // the residue is unchanged. Every constant exceeds 2^57, which keeps each limb subtraction from
  // wrapping. The price is growth: a limb of out rises by up to 2^58 + 4 and must be reduced
  // before many more operations.
  constexpr uint64_t two58p2 = (uint64_t{1} << 58) + (uint64_t{1} << 2);
  constexpr uint64_t two58m2 = (uint64_t{1} << 58) - (uint64_t{1} << 2);
  constexpr uint64_t two58m42m2 = (uint64_t{1} << 58) - (uint64_t{1} << 42) - (uint64_t{1} << 2);
  out[0] += two58p2;
  out[1] += two58m42m2;
  out[2] += two58m2;
  out[3] += two58m2;
  for (int i = 0; i < 4; i++) out[i] -= in[i];
}

// out -= in on wide limbs, in limbs below 2^119.
void wide_diff(wide_elem out, const wide_elem in) {
  // The seven constants sum to 2^456 - 2^328 + 2^232 = 2^232 p. Each one stays above 2^119, the
  // bound on the limbs of in, so no column goes negative.
  constexpr wide two120 = wide{1} << 120;
  constexpr wide two120m64 = two120 - (wide{1} << 64);
  constexpr wide two120m104m64 = two120 - (wide{1} << 104) - (wide{1} << 64);
  out[0] += two120;
  out[1] += two120m64;
  out[2] += two120m64;
  out[3] += two120;
  out[4] += two120m104m64;
  out[5] += two120m64;
  out[6] += two120m64;
  for (int i = 0; i < 7; i++) out[i] -= in[i];
}

// out -= in, wide out, narrow in with limbs below 2^63.
void wide_minus_narrow(wide_elem out, const elem in) {
  // Here the constants sum to 2^232 - 2^104 + 2^8 = 256p. Just the low four columns change,
  // because in has no higher limbs.
  constexpr wide two64p8 = (wide{1} << 64) + (wide{1} << 8);
  constexpr wide two64m8 = (wide{1} << 64) - (wide{1} << 8);
  constexpr wide two64m48m8 = (wide{1} << 64) - (wide{1} << 48) - (wide{1} << 8);
  out[0] += two64p8;
  out[1] += two64m48m8;
  out[2] += two64m8;
  out[3] += two64m8;
  for (int i = 0; i < 4; i++) out[i] -= in[i];
}

// ---- products and reduction ---------------------------------------------------------------------

// Input limbs below 2^60, so every output limb is below 2^122.
void mul_wide(wide_elem out, const elem a, const elem b) {
  // Column k collects the products with i + j = k. Column 3 has the most, four products below
  // 2^120 each, which gives the 2^122 bound and leaves room for the multiple of p that the wide
  // subtractions add.
  for (int k = 0; k < 7; k++) out[k] = 0;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) out[i + j] += wide{a[i]} * b[j];
  }
}

// Same columns as mul_wide(a, a), with each cross product computed once from a doubled limb:
// column 3 is 2 a0 a3 + 2 a1 a2. The doubling happens in 64 bits, so the limbs must be below 2^63
// before it.
void sqr_wide(wide_elem out, const elem a) {
  const uint64_t d0 = a[0] * 2, d1 = a[1] * 2, d2 = a[2] * 2;
  out[0] = wide{a[0]} * a[0];
  out[1] = wide{a[0]} * d1;
  out[2] = wide{a[0]} * d2 + wide{a[1]} * a[1];
  out[3] = wide{a[3]} * d0 + wide{a[1]} * d2;
  out[4] = wide{a[3]} * d1 + wide{a[2]} * a[2];
  out[5] = wide{a[3]} * d2;
  out[6] = wide{a[3]} * a[3];
}

// Wide limbs below 2^126 -> limbs a0..a2 < 2^56, a3 <= 2^56 + 2^16, value below 2p. Uses
// 2^224 = 2^96 - 1 (mod p).
void reduce(elem out, const wide_elem in) {
  // The constants added to limbs 0 to 2 sum to 2^239 - 2^111 + 2^15 = 2^15 p. They keep o0, o1 and
  // o2 positive through the subtractions of in[5], in[6] and o4 below, each of which is under
  // 2^127.
  constexpr wide two127 = wide{1} << 127;
  constexpr wide two127p15 = two127 + (wide{1} << 15);
  constexpr wide two127m71 = two127 - (wide{1} << 71);
  constexpr wide two127m71m55 = two127 - (wide{1} << 71) - (wide{1} << 55);
  wide o0 = in[0] + two127p15, o1 = in[1] + two127m71m55, o2 = in[2] + two127m71, o3 = in[3], o4 = in[4];
  // Fold the two top limbs, then limb 4.
  o4 += in[6] >> 16;
  // Limb 6 has weight 2^336 = 2^224 * 2^112, which becomes 2^208 - 2^112. Since 2^208 is 2^40
  // times the weight of limb 3, the low 16 bits go to limb 3 shifted by 40 and the rest to limb 4;
  // the minus term goes to limb 2. Limb 5 folds the same way one place lower.
  o3 += (in[6] & 0xffff) << 40;
  o2 -= in[6];
  o3 += in[5] >> 16;
  o2 += (in[5] & 0xffff) << 40;
  o1 -= in[5];
  // Limb 4 must be folded after limb 6 has added to it, otherwise that part would be lost.
  o2 += o4 >> 16;
  o1 += (o4 & 0xffff) << 40;
  o0 -= o4;
  // Carry o2 into o3, then fold what o3 holds above 56 bits.
  o3 += o2 >> 56;
  o2 &= kMask56;
  // The second fold is small, as o3 is below 2^127 and o4 is thus below 2^71. It has to come
  // before the final carry run, which starts at limb 0 and leaves limb 3 unmasked; hence the
  // slightly larger bound on a3.
  o4 = o3 >> 56;
  o3 &= kMask56;
  o2 += o4 >> 16;
  o1 += (o4 & 0xffff) << 40;
  o0 -= o4;
  o1 += o0 >> 56;
  o0 &= kMask56;
  o2 += o1 >> 56;
  o1 &= kMask56;
  o3 += o2 >> 56;
  o2 &= kMask56;
  out[0] = static_cast<uint64_t>(o0);
  out[1] = static_cast<uint64_t>(o1);
  out[2] = static_cast<uint64_t>(o2);
  out[3] = static_cast<uint64_t>(o3);
}

// The wide temporary takes the whole product before out is written, so out may be a or b.
void mul(elem out, const elem a, const elem b) {
  wide_elem t;
  mul_wide(t, a, b);
  reduce(out, t);
}

// As in mul, out may be the input; the repeated squarings in inv rely on it.
void sqr(elem out, const elem a) {
  wide_elem t;
  sqr_wide(t, a);
  reduce(out, t);
}

// Value (limbs below 2^64 each, value below 3p) -> four words of the unique residue, branch-free.
void to_words(BN_ULONG w[4], const elem in) {
  // Packs limbs at bits 0, 56, 112 and 168 into 64-bit words through a running accumulator. After
  // the first shift by 64, limb 2 sits at 112 - 64 = 48, and after the second, limb 3 sits at 168
  // - 128 = 40. Oversized limbs carry into the next word by themselves.
  wide acc = in[0];
  acc += wide{in[1]} << 56;
  w[0] = static_cast<uint64_t>(acc);
  acc >>= 64;
  acc += wide{in[2]} << 48;
  w[1] = static_cast<uint64_t>(acc);
  acc >>= 64;
  acc += wide{in[3]} << 40;
  w[2] = static_cast<uint64_t>(acc);
  w[3] = static_cast<uint64_t>(acc >> 64);
  static constexpr uint64_t kP[4] = {1, 0xffffffff00000000, 0xffffffffffffffff, 0xffffffff};
  // Two conditional subtractions suffice for a value below 3p: 2p + 5 becomes p + 5, then 5. A
  // value already below p borrows in both rounds and is kept.
  for (int round = 0; round < 2; round++) {
    uint64_t t[4], borrow = 0;
    for (int i = 0; i < 4; i++) {
      // A negative difference wraps in 128 bits, so bit 64 is set exactly when this word borrowed.
      const wide d = wide{w[i]} - kP[i] - borrow;
      t[i] = static_cast<uint64_t>(d);
      borrow = static_cast<uint64_t>(d >> 64) & 1;
    }
    // Keep the difference when it did not borrow.
    const uint64_t keep = borrow - 1;
    for (int i = 0; i < 4; i++) w[i] = (t[i] & keep) | (w[i] & ~keep);
  }
}

// The trip through words gives the unique representation, with value below p and every limb below
// 2^56.
void contract(elem out, const elem in) {
  BN_ULONG w[4];
  to_words(w, in);
  from_words(out, w);
}

// All ones when a reduced element (value below 2^225) is 0 mod p: its limbs are those of 0, p or 2p.
uint64_t is_zero(const elem in) {
  // The comparison is limb by limb, so the element must come from reduce or from_words. The same
  // value with uncarried limbs, as sum or diff leave it, could be missed.
  const uint64_t zero = in[0] | in[1] | in[2] | in[3];
  // p has bit 0 and bits 96 to 223 set. Bits 96 to 111 are bits 40 to 55 of limb 1, which is why
  // limb 1 is 2^56 - 2^40 and limbs 2 and 3 are all ones.
  const uint64_t p =
      (in[0] ^ 1) | (in[1] ^ (kMask56 - ((uint64_t{1} << 40) - 1))) | (in[2] ^ kMask56) | (in[3] ^ kMask56);
  const uint64_t two_p = (in[0] ^ 2) | (in[1] ^ (kMask56 - ((uint64_t{1} << 41) - 1))) | (in[2] ^ kMask56) |
                         (in[3] ^ ((uint64_t{1} << 57) - 1));
  // x - 1 borrows into the sign bit exactly when x is 0 (all values here are below 2^63).
  return (0 - ((zero - 1) >> 63)) | (0 - ((p - 1) >> 63)) | (0 - ((two_p - 1) >> 63));
}

// Computes 256p - in and reduces it. Zero may come back as another multiple of p, which is_zero
// still recognises. The input is read before out is written, so negation in place works.
void neg(elem out, const elem in) {
  wide_elem t = {};
  wide_minus_narrow(t, in);
  reduce(out, t);
}

// The mask must be all ones to take in or zero to keep out; both cases do the same work.
void copy_masked(elem out, const elem in, uint64_t mask) {
  for (int i = 0; i < 4; i++) out[i] = (in[i] & mask) | (out[i] & ~mask);
}

// z^(p - 2), p - 2 = 2^224 - 2^96 - 1, by runs of ones: z^(2^(m+l) - 1) = (z^(2^m - 1))^(2^l) *
// z^(2^l - 1). The sequence of operations is fixed.
void inv(elem out, const elem z) {
  // Raises from to 2^squarings and multiplies by times, which shifts the exponent left and fills
  // the new low bits. At least one squaring is performed.
  auto run = [](elem r, const elem from, int squarings, const elem times) {
    elem t;
    sqr(t, from);
    for (int i = 1; i < squarings; i++) sqr(t, t);
    mul(r, t, times);
  };
  // The number in each name is the length of the run of ones in the exponent, so e6 = z^63.
  elem e1, e2, e3, e6, e12, e24, e48, e96, e120, e126, e127;
  std::memcpy(e1, z, sizeof(e1));
  run(e2, e1, 1, e1);
  run(e3, e2, 1, e1);
  run(e6, e3, 3, e3);
  run(e12, e6, 6, e6);
  run(e24, e12, 12, e12);
  run(e48, e24, 24, e24);
  run(e96, e48, 48, e48);
  run(e120, e96, 24, e24);
  run(e126, e120, 6, e6);
  run(e127, e126, 1, e1);
  // The exponent is (2^127 - 1) * 2^97 + 2^96 - 1 = 2^224 - 2^96 - 1, which is p - 2; the extra
  // squaring past 96 makes its single zero bit. An input of zero gives zero, not a failure.
  run(out, e127, 97, e96);
}

}  // namespace

// ---- points -------------------------------------------------------------------------------------

void point_double(elem x3, elem y3, elem z3, const elem x1, const elem y1, const elem z1) {
  // In the steps below, the input coordinates are read for the last time before the first output
  // is written, so doubling in place is allowed. Infinity needs no special case: z3 equals 2 y1
  // z1, which is 0 mod p when z1 is.
  elem delta, gamma, beta, alpha, t, t2;
  wide_elem w, w2;
  sqr(delta, z1);
  sqr(gamma, y1);
  mul(beta, x1, gamma);
  // alpha = 3 (x1 - delta)(x1 + delta).
  std::memcpy(t, x1, sizeof(t));
  sum(t, delta);
  std::memcpy(t2, x1, sizeof(t2));
  diff(t2, delta);
  // The limbs of t stay under 2^59 and those of t2 just over 2^58, so both fit mul without a
  // reduction between.
  scalar(t, 3);
  mul(alpha, t, t2);
  // x3 = alpha^2 - 8 beta.
  elem beta8;
  std::memcpy(beta8, beta, sizeof(beta8));
  scalar(beta8, 8);
  sqr_wide(w, alpha);
  wide_minus_narrow(w, beta8);
  elem x_out;
  reduce(x_out, w);
  // z3 = (y1 + z1)^2 - (gamma + delta).
  std::memcpy(t, y1, sizeof(t));
  sum(t, z1);
  sqr_wide(w, t);
  // From here delta holds delta + gamma; gamma itself is still needed for y3.
  sum(delta, gamma);
  wide_minus_narrow(w, delta);
  reduce(z3, w);
  // y3 = alpha (4 beta - x3) - 8 gamma^2.
  scalar(beta, 4);
  // 4 beta plus the 4p added by diff stays below 2^60, the input limit of mul_wide.
  diff(beta, x_out);
  mul_wide(w, alpha, beta);
  sqr_wide(w2, gamma);
  // A column of gamma^2 is about 2^114 at most, so eight times it is still under the 2^119 that
  // wide_diff requires.
  for (int i = 0; i < 7; i++) w2[i] *= 8;
  wide_diff(w, w2);
  reduce(y3, w);
  std::memcpy(x3, x_out, sizeof(x_out));
}

void point_add(elem x3, elem y3, elem z3, const elem x1, const elem y1, const elem z1, int mixed,
               const elem x2, const elem y2, const elem z2) {
  elem u1, s1, z1z1, z1z1z1, r, h, t;
  wide_elem w, w2;
  if (!mixed) {
    elem z2z2, z2z2z2;
    sqr(z2z2, z2);
    mul(u1, x1, z2z2);
    mul(z2z2z2, z2z2, z2);
    mul(s1, z2z2z2, y1);
  } else {
    // With z2 = 1 the scaling by z2^2 and z2^3 is the identity. With z2 = 0 the computed result is
    // wrong but gets replaced by the first point at the end.
    std::memcpy(u1, x1, sizeof(u1));
    std::memcpy(s1, y1, sizeof(s1));
  }
  sqr(z1z1, z1);
  mul(z1z1z1, z1z1, z1);
  // r = z1^3 y2 - s1, h = z1^2 x2 - u1.
  mul_wide(w, z1z1z1, y2);
  wide_minus_narrow(w, s1);
  reduce(r, w);
  mul_wide(w, z1z1, x2);
  wide_minus_narrow(w, u1);
  reduce(h, w);
  // For equal points h and r are both zero and the formulas below would give z = 0, so that case
  // must be caught. For P and -P just h is zero, and z3 = 0 is then the correct infinity.
  const uint64_t x_equal = is_zero(h), y_equal = is_zero(r);
  const uint64_t z1_zero = is_zero(z1), z2_zero = is_zero(z2);
  uint64_t same = x_equal & y_equal & ~z1_zero & ~z2_zero;
  // Equal finite inputs take the doubling. A constant-time multiplication adds distinct multiples,
  // so only public computations branch here.
  bn_declassify(&same, sizeof(same));
  if (same) {
    point_double(x3, y3, z3, x1, y1, z1);
    return;
  }
  // Results are built in locals, since the outputs may be the first point's arrays and x1, y1 and
  // z1 are still needed by the masked copies at the end.
  elem z_out, x_out, y_out;
  if (!mixed) {
    mul(t, z1, z2);
    mul(z_out, h, t);
  } else {
    mul(z_out, h, z1);
  }
  // x3 = r^2 - h^3 - 2 u1 h^2.
  elem hh, hhh, u1hh;
  sqr(hh, h);
  mul(hhh, hh, h);
  mul(u1hh, u1, hh);
  std::memcpy(t, u1hh, sizeof(t));
  scalar(t, 2);
  sum(t, hhh);
  sqr_wide(w, r);
  wide_minus_narrow(w, t);
  reduce(x_out, w);
  // y3 = r (u1 h^2 - x3) - s1 h^3.
  diff(u1hh, x_out);
  mul_wide(w, r, u1hh);
  mul_wide(w2, s1, hhh);
  wide_diff(w, w2);
  reduce(y_out, w);
  // An infinite operand yields the other one.
  copy_masked(x_out, x2, z1_zero);
  copy_masked(y_out, y2, z1_zero);
  copy_masked(z_out, z2, z1_zero);
  // These copies come last, so if both operands are infinite the first one is returned, again with
  // Z = 0.
  copy_masked(x_out, x1, z2_zero);
  copy_masked(y_out, y1, z2_zero);
  copy_masked(z_out, z1, z2_zero);
  std::memcpy(x3, x_out, sizeof(x_out));
  std::memcpy(y3, y_out, sizeof(y_out));
  std::memcpy(z3, z_out, sizeof(z_out));
}

void select_point(uint64_t index, size_t size, const elem (*table)[3], elem out[3]) {
  std::memset(out, 0, 3 * sizeof(elem));
  for (size_t i = 0; i < size; i++) {
    // All ones exactly when i = index.
    uint64_t mask = i ^ index;
    // A zero mask minus one has its top bit set, giving all ones; a small non-zero value gives
    // zero. An index at or past size matches nothing and leaves the all-zero point, which is
    // infinity.
    mask = 0 - ((mask - 1) >> 63);
    for (int c = 0; c < 3; c++) {
      for (int l = 0; l < 4; l++) out[c][l] |= table[i][c][l] & mask;
    }
  }
}

// Entry 0 is all zero, so Z = 0 makes it infinity and a zero digit needs no branch. Even entries
// double entry j / 2 and odd ones add P to entry j - 1: 7P is P + 6P, and 6P is twice 3P. The
// order of the loop guarantees that both sources exist.
void make_precomp(elem out[17][3], const EC_JACOBIAN *p) {
  std::memset(out[0], 0, sizeof(out[0]));
  from_words(out[1][0], p->X.words);
  from_words(out[1][1], p->Y.words);
  from_words(out[1][2], p->Z.words);
  for (int j = 2; j <= 16; j++) {
    if (j % 2 == 0) {
      point_double(out[j][0], out[j][1], out[j][2], out[j / 2][0], out[j / 2][1], out[j / 2][2]);
    } else {
      point_add(out[j][0], out[j][1], out[j][2], out[1][0], out[1][1], out[1][2], 0, out[j - 1][0],
                out[j - 1][1], out[j - 1][2]);
    }
  }
}

namespace {

// Positions outside 0 to 223 read as zero, so windows may overhang the scalar at both ends.
uint64_t bit(const EC_SCALAR *k, int i) {
  if (i < 0 || i >= 224) return 0;
  return (k->words[i >> 6] >> (i & 63)) & 1;
}

// Signed 5-bit window at position i: a sign (0 or 1) and a digit 0..16.
void recode(const EC_SCALAR *k, int i, uint64_t *sign, uint64_t *digit) {
  uint64_t v = 0;
  // v holds bits i + 4 down to i - 1. The top bit counts as -16 and the lowest is the carry from
  // the window below. For v = 101101 the sign is 1, t = 63 - 45 = 18 and the digit is 9, so the
  // window is worth -9 = -16 + 4 + 2 + 1.
  for (int b = 4; b >= -1; b--) v = (v << 1) | bit(k, i + b);
  *sign = v >> 5;
  const uint64_t t = v ^ (63 * *sign);
  *digit = t - (t >> 1);
}

// Gathers four scalar bits spaced 56 apart into an index of 0 to 15, with t choosing the lower or
// upper 28 positions of each 56-bit block. Over i = 0 to 27 and both values of t, each of the 224
// bits is used once.
uint64_t comb_index(const EC_SCALAR *k, int i, int t) {
  const int o = 28 * t;
  return bit(k, i + 168 + o) << 3 | bit(k, i + 112 + o) << 2 | bit(k, i + 56 + o) << 1 | bit(k, i + o);
}

const elem (*comb_table(int t))[3] { return reinterpret_cast<const elem(*)[3]>(kP224CombTable[t]); }

// The clear covers whatever to_words does not write, as it fills four words per coordinate.
void to_jacobian(EC_JACOBIAN *r, const elem p[3]) {
  std::memset(r, 0, sizeof(*r));
  to_words(r->X.words, p[0]);
  to_words(r->Y.words, p[1]);
  to_words(r->Z.words, p[2]);
}

void load(elem out[3], const EC_JACOBIAN *p) {
  from_words(out[0], p->X.words);
  from_words(out[1], p->Y.words);
  from_words(out[2], p->Z.words);
}

}  // namespace

int get_affine(const EC_GROUP *g, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  BN_ULONG inf = is_infinity_mask(g, p);
  bn_declassify(&inf, sizeof(inf));
  if (inf) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  elem X, Y, Z, z1, z2, t;
  from_words(X, p->X.words);
  from_words(Y, p->Y.words);
  from_words(Z, p->Z.words);
  // z2 is Z^-1 and z1 is Z^-2, giving x = X / Z^2. For y, z1 is multiplied once more to Z^-3.
  // Infinity had to be refused above because inv would turn Z = 0 into 0.
  inv(z2, Z);
  sqr(z1, z2);
  if (x != nullptr) {
    mul(t, X, z1);
    std::memset(x, 0, sizeof(*x));
    to_words(x->words, t);
  }
  if (y != nullptr) {
    mul(z1, z1, z2);
    mul(t, Y, z1);
    std::memset(y, 0, sizeof(*y));
    to_words(y->words, t);
  }
  return 1;
}

void add(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  elem pa[3], pb[3];
  load(pa, a);
  load(pb, b);
  // The first operand's arrays double as the output, which point_add permits.
  point_add(pa[0], pa[1], pa[2], pa[0], pa[1], pa[2], 0, pb[0], pb[1], pb[2]);
  to_jacobian(r, pa);
}

void dbl(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  elem pa[3];
  load(pa, a);
  point_double(pa[0], pa[1], pa[2], pa[0], pa[1], pa[2]);
  to_jacobian(r, pa);
}

void point_mul(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *k) {
  elem table[17][3], acc[3] = {}, tmp[3], ny;
  make_precomp(table, p);
  bool skip = true;
  // One doubling per bit and one addition at every fifth position, 45 windows in total. The first
  // window, at 220, is copied into acc because there is nothing to double or add to yet. Its top
  // bit lies past the scalar, so that digit is not negative.
  for (int i = 220; i >= 0; i--) {
    if (!skip) point_double(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2]);
    if (i % 5 != 0) continue;
    uint64_t sign, digit;
    recode(k, i, &sign, &digit);
    select_point(digit, 17, table, tmp);
    // The negation is computed for both signs and then selected by mask, so the sign does not
    // steer a branch.
    neg(ny, tmp[1]);
    copy_masked(tmp[1], ny, 0 - sign);
    if (skip) {
      std::memcpy(acc, tmp, sizeof(acc));
      skip = false;
    } else {
      point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 0, tmp[0], tmp[1], tmp[2]);
    }
  }
  to_jacobian(r, acc);
  OPENSSL_cleanse(table, sizeof(table));
  OPENSSL_cleanse(acc, sizeof(acc));
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

void point_mul_base(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *k) {
  elem acc[3] = {}, tmp[3];
  bool skip = true;
  // Both combs share the 27 doublings: a bit pair handled at step i is doubled i more times. The
  // very first entry is copied, and the other 55 are mixed additions, valid because the flag
  // promises entries with Z of 1 or 0.
  for (int i = 27; i >= 0; i--) {
    if (!skip) point_double(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2]);
    select_point(comb_index(k, i, 1), 16, comb_table(1), tmp);
    if (skip) {
      std::memcpy(acc, tmp, sizeof(acc));
      skip = false;
    } else {
      point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 1, tmp[0], tmp[1], tmp[2]);
    }
    select_point(comb_index(k, i, 0), 16, comb_table(0), tmp);
    point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 1, tmp[0], tmp[1], tmp[2]);
  }
  to_jacobian(r, acc);
  OPENSSL_cleanse(acc, sizeof(acc));
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

void point_mul_public(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                      const EC_SCALAR *p_scalar) {
  elem table[17][3], acc[3] = {}, tmp[3];
  make_precomp(table, p);
  bool skip = true;
  for (int i = 220; i >= 0; i--) {
    if (!skip) point_double(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2]);
    // The generator's comb joins for the last 28 doublings of the window loop, so its entries
    // receive the same i doublings as in point_mul_base. The window at 220 has already filled acc
    // by then.
    if (i <= 27) {
      LC_ASSERT(!skip);
      for (int t = 1; t >= 0; t--) {
        const elem *e = comb_table(t)[comb_index(g_scalar, i, t)];
        point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 1, e[0], e[1], e[2]);
      }
    }
    if (i % 5 != 0) continue;
    uint64_t sign, digit;
    recode(p_scalar, i, &sign, &digit);
    // The scalars are public here, so the table is indexed directly and the sign may branch.
    std::memcpy(tmp, table[digit], sizeof(tmp));
    if (sign) neg(tmp[1], tmp[1]);
    if (skip) {
      std::memcpy(acc, tmp, sizeof(acc));
      skip = false;
    } else {
      point_add(acc[0], acc[1], acc[2], acc[0], acc[1], acc[2], 0, tmp[0], tmp[1], tmp[2]);
    }
  }
  to_jacobian(r, acc);
}

void felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  elem x, y, z;
  from_words(x, a->words);
  from_words(y, b->words);
  // The product is below 2p and to_words brings it to the unique residue.
  mul(z, x, y);
  to_words(r->words, z);
}

void felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  elem x, z;
  from_words(x, a->words);
  sqr(z, x);
  to_words(r->words, z);
}

void felem_inv(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  elem x, z;
  from_words(x, a->words);
  // Zero maps to zero here; no error is reported.
  inv(z, x);
  to_words(r->words, z);
}

void contract_for_testing(elem out, const elem in) { contract(out, in); }
uint64_t is_zero_for_testing(const elem in) { return is_zero(in); }
void reduce_product_for_testing(elem out, const elem a, const elem b) { mul(out, a, b); }

}  // namespace klt_lc::ec::p224
