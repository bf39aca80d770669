// The dedicated P-224 method: its 56-bit-limb field arithmetic against Botan's big integers, and its
// point routines against the generic Jacobian code run over the same field (points compared in
// affine form). Botan agreement of whole operations on this curve is in ec_test.cpp.

#include <gtest/gtest.h>
#include <klt_lc/err.h>
#include <string.h>

#include <random>

#include "ec_oracle.h"
#include "fipsmodule/ec/ec_internal.h"
#include "fipsmodule/ec/p224_internal.h"

namespace {

using ec_oracle::Words;
namespace p224 = klt_lc::ec::p224;

// The field prime 2^224 - 2^96 + 1, with the group order n on the next line. Since n is below p,
// sub_mod(kN, v, kP) yields n - v itself, which the scalar lists below depend on.
const Words kP = ec_oracle::from_hex("ffffffffffffffffffffffffffffffff000000000000000000000001", 4);
const Words kN = ec_oracle::from_hex("ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d", 4);

// Reads exactly four words, so w must have at least that many; the remaining words of the element
// stay zero.
EC_FELEM felem(const Words &w) {
  EC_FELEM f = {};
  for (size_t i = 0; i < 4; i++) f.words[i] = w[i];
  return f;
}
Words words(const EC_FELEM &f) { return Words(f.words, f.words + 4); }

Words small(uint64_t v) { return Words{v, 0, 0, 0}; }
// a is reduced before the subtraction, so minus(kP, 1) is 0 - 1 mod p, that is p - 1.
Words minus(const Words &a, uint64_t v) { return ec_oracle::sub_mod(a, small(v), kP); }

// Limbs of a value below 2^256 whose top limb takes everything above bit 168.
void limbs(p224::elem out, const Words &w) {
  // Limb i holds bits 56i to 56i + 55, so limbs 1 and 2 are each pieced together from two
  // neighbouring words.
  out[0] = w[0] & ((uint64_t{1} << 56) - 1);
  out[1] = ((w[0] >> 56) | (w[1] << 8)) & ((uint64_t{1} << 56) - 1);
  out[2] = ((w[1] >> 48) | (w[2] << 16)) & ((uint64_t{1} << 56) - 1);
  // The top limb is not masked and may exceed 56 bits: 2^224 has w[3] = 2^32, which gives 2^56
  // here. The contraction test needs such unreduced input.
  out[3] = (w[2] >> 40) | (w[3] << 24);
}

// Nine edge values (the last two are 2^223 and 2^223 - 1) followed by 24 random residues. The seed
// comes from the caller and braced lists evaluate left to right, so each run sees the same values.
std::vector<Words> field_inputs(std::mt19937_64 &rng) {
  std::vector<Words> v = {small(0), small(1), small(2), minus(kP, 1), minus(kP, 2),
                          // 2^96 - 1 and 2^96 sit on the fold of 2^224 = 2^96 - 1.
                          Words{~uint64_t{0}, 0xffffffff, 0, 0}, Words{0, 0x100000000, 0, 0},
                          Words{0, 0, 0, 0x80000000},
                          Words{~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, 0x7fffffff}};
  for (int i = 0; i < 24; i++) {
    Words r{rng(), rng(), rng(), rng()};
    v.push_back(ec_oracle::mod(r, kP));
  }
  return v;
}

TEST(P224Field, ProductsSquaresAndInversionsMatchBotan) {
  const EC_GROUP *g = EC_group_p224();
  std::mt19937_64 rng(224);
  const std::vector<Words> in = field_inputs(rng);
  for (const Words &a : in) {
    // Every ordered pair is multiplied, 33 * 33 products, so each edge value meets each other one
    // in both positions.
    for (const Words &b : in) {
      EC_FELEM r, fa = felem(a), fb = felem(b);
      p224::felem_mul(g, &r, &fa, &fb);
      ASSERT_EQ(words(r), ec_oracle::mul_mod(a, b, kP));
      // Output aliasing an input.
      p224::felem_mul(g, &fa, &fa, &fb);
      // r was computed into separate storage, so a method that wrote its output before it had
      // finished reading fa would differ here.
      ASSERT_EQ(words(fa), words(r));
    }
    EC_FELEM r, fa = felem(a);
    p224::felem_sqr(g, &r, &fa);
    EXPECT_EQ(words(r), ec_oracle::mul_mod(a, a, kP));
    p224::felem_inv(g, &r, &fa);
    // The list includes 0, for which both sides must give 0.
    EXPECT_EQ(words(r), ec_oracle::inv_mod(a, kP));
  }
}

TEST(P224Field, ContractionAndZeroTestOnEveryEdge) {
  const Words two_p = ec_oracle::from_hex("1fffffffffffffffffffffffffffffffe000000000000000000000002", 4);
  struct Case {
    Words value;  // below 3p
    Words residue;
  };
  // The values sit on both sides of 0, p and 2p. 2p - 1 has to lose p once to become p - 1, while
  // 2p has to lose it twice to become 0.
  const Case cases[] = {
      {small(0), small(0)},
      {kP, small(0)},
      {two_p, small(0)},
      {minus(kP, 1), minus(kP, 1)},
      {Words{2, 0xffffffff00000000, ~uint64_t{0}, 0xffffffff}, small(1)},  // p + 1
      {Words{0, 0xffffffff00000000, ~uint64_t{0}, 0xffffffff}, minus(kP, 1)},
      {Words{0, 0, 0, 0x100000000}, Words{~uint64_t{0}, 0xffffffff, 0, 0}},     // 2^224
      {Words{1, 0xfffffffe00000000, ~uint64_t{0}, 0x1ffffffff}, minus(kP, 1)},  // 2p - 1
  };
  for (const Case &c : cases) {
    p224::elem in, out, expect;
    limbs(in, c.value);
    limbs(expect, c.residue);
    p224::contract_for_testing(out, in);
    // contract must produce the unique form with 56-bit limbs below p, so the limbs are compared
    // byte for byte and not merely modulo p.
    EXPECT_EQ(memcmp(out, expect, sizeof(out)), 0) << c.value[3] << " " << c.value[0];
    const bool zero = c.residue == small(0);
    // The zero test gets the uncontracted limbs and has to recognise p and 2p as zero too; it
    // answers with a full mask, not with 1.
    EXPECT_EQ(p224::is_zero_for_testing(in), zero ? ~uint64_t{0} : 0);
  }
  // Limbs outside the 56-bit form still give the right residue: 2^56 in limb 0 is 1 in limb 1.
  p224::elem in = {uint64_t{1} << 56, 0, 0, 0}, out;
  p224::contract_for_testing(out, in);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 1u);
}

// ---- points -------------------------------------------------------------------------------------

// The P-224 group run through the generic point code over the same field: the reference.
struct GenericP224 {
  // group.meth points at this member, so a copied GenericP224 would still refer to the object it
  // was copied from. Use it in place.
  EC_METHOD meth;
  EC_GROUP group;
  GenericP224() {
    const EC_GROUP *g = EC_group_p224();
    // Starting from the real method keeps its field functions; only the point routines are
    // replaced, so both sides work on the same representation.
    meth = *g->meth;
    meth.point_get_affine_coordinates = klt_lc::ec::generic_get_affine;
    meth.add = klt_lc::ec::generic_add;
    meth.dbl = klt_lc::ec::generic_dbl;
    meth.mul = klt_lc::ec::generic_mul;
    meth.mul_base = klt_lc::ec::generic_mul_base;
    // With mul_public null, the batch function set on the next line is the one left for the public
    // double multiplication.
    meth.mul_public = nullptr;
    meth.mul_public_batch = klt_lc::ec::mont_mul_public_batch;
    memcpy(&group, g, sizeof(group));
    group.meth = &meth;
  }
};

// The loop follows w.size(), so w must not have more words than EC_SCALAR; the lists here use
// four.
EC_SCALAR scalar(const Words &w) {
  EC_SCALAR s = {};
  for (size_t i = 0; i < w.size(); i++) s.words[i] = w[i];
  return s;
}

// The positions matter: entry 11 is 2^223, used by the cancellation check, and the last entry is
// random and becomes the discrete logarithm of Q.
std::vector<Words> scalars(std::mt19937_64 &rng) {
  std::vector<Words> v = {small(0), small(1), small(2), small(15), small(16), small(17), small(31), small(32),
                          ec_oracle::sub_mod(kN, small(1), kP), ec_oracle::sub_mod(kN, small(2), kP),
                          // Every window digit at its extreme, and the comb's top bits.
                          Words{0x7bdef7bdef7bdef7, 0xdef7bdef7bdef7bd, 0xf7bdef7bdef7bdef, 0xbdef7bde},
                          Words{0, 0, 0, 0x80000000},
                          Words{0x10000000, 0x1000000000000000, 0x100000000, 0x10}};
  for (int i = 0; i < 12; i++) v.push_back(ec_oracle::mod(Words{rng(), rng(), rng(), rng()}, kN));
  return v;
}

// The same point with its coordinates scaled by a random z: (z^2 X, z^3 Y, z Z).
EC_JACOBIAN scaled(const EC_GROUP *g, const EC_JACOBIAN &p, std::mt19937_64 &rng) {
  EC_FELEM z = felem(ec_oracle::mod(Words{rng(), rng(), rng(), rng() >> 32}, kP)), zz, zzz;
  // A zero z would turn every point into infinity, so it is replaced by 1.
  if (words(z) == small(0)) z.words[0] = 1;
  p224::felem_sqr(g, &zz, &z);
  p224::felem_mul(g, &zzz, &zz, &z);
  EC_JACOBIAN r = {};
  p224::felem_mul(g, &r.X, &p.X, &zz);
  p224::felem_mul(g, &r.Y, &p.Y, &zzz);
  p224::felem_mul(g, &r.Z, &p.Z, &z);
  return r;
}

void expect_same_point(const EC_GROUP *g, const EC_JACOBIAN &a, const EC_JACOBIAN &b, const char *what) {
  EXPECT_TRUE(klt_lc::ec::points_equal(g, &a, &b)) << what;
  // Equality alone would accept two results that are wrong in the same way, so a finite point must
  // also satisfy the curve equation.
  if (!klt_lc::ec::is_infinity_mask(g, &a)) {
    EXPECT_TRUE(klt_lc::ec::is_on_curve(g, &a)) << what;
  }
}

TEST(P224Points, MultiplicationsMatchTheGenericCode) {
  const EC_GROUP *g = EC_group_p224();
  const GenericP224 ref;
  std::mt19937_64 rng(22);
  const std::vector<Words> ks = scalars(rng);
  EC_JACOBIAN q = {};
  const EC_SCALAR qk = scalar(ks.back());
  p224::point_mul_base(g, &q, &qk);
  // Rescaling gives Q a Z other than 1 in all but a negligible share of cases, so the
  // multiplications cannot lean on an affine input.
  q = scaled(g, q, rng);
  for (const Words &kw : ks) {
    SCOPED_TRACE(kw[0]);
    // k2 is drawn from the same list, so edge scalars also meet each other in the double
    // multiplication.
    const EC_SCALAR k = scalar(kw), k2 = scalar(ks[rng() % ks.size()]);
    EC_JACOBIAN ours, theirs;
    p224::point_mul_base(g, &ours, &k);
    ref.meth.mul(&ref.group, &theirs, &g->generator.raw, &k);
    expect_same_point(g, ours, theirs, "k * G");
    p224::point_mul(g, &ours, &q, &k);
    ref.meth.mul(&ref.group, &theirs, &q, &k);
    expect_same_point(g, ours, theirs, "k * Q");
    p224::point_mul_public(g, &ours, &k, &q, &k2);
    ASSERT_TRUE(klt_lc::ec::point_mul_public(&ref.group, &theirs, &k, &q, &k2));
    expect_same_point(g, ours, theirs, "k * G + k2 * Q");
  }
  // k = 0 gives the all-zero point, k = 1 the generator's own words.
  EC_JACOBIAN r;
  const EC_SCALAR zero = scalar(small(0)), one = scalar(small(1));
  p224::point_mul_base(g, &r, &zero);
  EXPECT_EQ(words(r.X), small(0));
  EXPECT_EQ(words(r.Y), small(0));
  EXPECT_EQ(words(r.Z), small(0));
  p224::point_mul(g, &r, &q, &zero);
  EXPECT_EQ(words(r.Z), small(0));
  p224::point_mul_base(g, &r, &one);
  // Comparing all bytes, not just the point, demands that 1 * G comes back with the generator's
  // own X, Y and Z.
  EXPECT_EQ(memcmp(&r, &g->generator.raw, sizeof(r)), 0);
  // Infinity in, infinity out; 1 * P keeps P.
  EC_JACOBIAN inf = {};
  p224::point_mul(g, &r, &inf, &one);
  EXPECT_EQ(words(r.Z), small(0));
  p224::point_mul(g, &r, &q, &one);
  expect_same_point(g, r, q, "1 * Q");
  // u1 * G + u2 * Q where the two halves cancel: Q = G, u2 = n - u1.
  const EC_SCALAR u1 = scalar(ks[11]), u2 = scalar(ec_oracle::sub_mod(kN, ks[11], kP));
  p224::point_mul_public(g, &r, &u1, &g->generator.raw, &u2);
  EXPECT_EQ(words(r.Z), small(0));
}

TEST(P224Points, AdditionAndDoublingCases) {
  const EC_GROUP *g = EC_group_p224();
  const GenericP224 ref;
  std::mt19937_64 rng(7);
  const EC_SCALAR k = scalar(small(12345));
  EC_JACOBIAN a, b, inf = {}, ours, theirs;
  p224::point_mul_base(g, &a, &k);
  a = scaled(g, a, rng);
  b = scaled(g, g->generator.raw, rng);
  EC_JACOBIAN neg_a = a;
  // Negating Y alone negates the point, because X and Z are shared; a and neg_a then differ only
  // in the sign of y.
  klt_lc::ec::felem_neg(g, &neg_a.Y, &a.Y);
  struct Case {
    const char *name;
    const EC_JACOBIAN *x, *y;
  };
  const Case cases[] = {{"a + b", &a, &b},   {"a + a", &a, &a},   {"a + (-a)", &a, &neg_a},
                        {"O + b", &inf, &b}, {"a + O", &a, &inf}, {"O + O", &inf, &inf}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    p224::add(g, &ours, c.x, c.y);
    // Equal inputs, opposite inputs and infinity are the cases where the plain addition formula
    // breaks down, so each must be recognised separately.
    ref.meth.add(&ref.group, &theirs, c.x, c.y);
    EXPECT_TRUE(klt_lc::ec::points_equal(g, &ours, &theirs));
  }
  p224::dbl(g, &ours, &a);
  ref.meth.dbl(&ref.group, &theirs, &a);
  EXPECT_TRUE(klt_lc::ec::points_equal(g, &ours, &theirs));
  p224::dbl(g, &ours, &inf);
  EXPECT_EQ(words(ours.Z), small(0));
  // The mixed form takes a Z = 1 (or Z = 0) second point and the outputs may alias the first.
  p224::elem x1, y1, z1, x2, y2, z2;
  limbs(x1, words(a.X));
  limbs(y1, words(a.Y));
  limbs(z1, words(a.Z));
  limbs(x2, words(g->generator.raw.X));
  limbs(y2, words(g->generator.raw.Y));
  limbs(z2, small(1));
  // The argument 1 selects the mixed form, which is why z2 was set to 1 above; x1, y1 and z1 are
  // overwritten with the sum.
  p224::point_add(x1, y1, z1, x1, y1, z1, 1, x2, y2, z2);
  // Back to words: the limbs of a contracted value are its 56-bit digits.
  auto to_felem = [](EC_FELEM *to, const p224::elem from) {
    // Contraction has to come first: the ORs below join neighbouring digits without carries, so a
    // limb of 57 bits would spill into the next one.
    p224::elem t;
    p224::contract_for_testing(t, from);
    *to = EC_FELEM{};
    // The low 8 bits of digit 1 fill the top of word 0, and its other 48 bits start word 1. This
    // undoes the split made by limbs().
    to->words[0] = t[0] | t[1] << 56;
    to->words[1] = t[1] >> 8 | t[2] << 48;
    to->words[2] = t[2] >> 16 | t[3] << 40;
    to->words[3] = t[3] >> 24;
  };
  EC_JACOBIAN mixed;
  to_felem(&mixed.X, x1);
  to_felem(&mixed.Y, y1);
  to_felem(&mixed.Z, z1);
  ref.meth.add(&ref.group, &theirs, &a, &g->generator.raw);
  EXPECT_TRUE(klt_lc::ec::points_equal(g, &mixed, &theirs));
}

TEST(P224Points, AffineCoordinates) {
  const EC_GROUP *g = EC_group_p224();
  std::mt19937_64 rng(3);
  const EC_JACOBIAN p = scaled(g, g->generator.raw, rng);
  EC_FELEM x, y;
  // Either output may be null, so x and y are asked for one at a time; dividing out the random Z
  // must restore the generator's coordinates exactly.
  ASSERT_TRUE(p224::get_affine(g, &p, &x, nullptr));
  EXPECT_EQ(memcmp(&x, &g->generator.raw.X, sizeof(x)), 0);
  ASSERT_TRUE(p224::get_affine(g, &p, nullptr, &y));
  EXPECT_EQ(memcmp(&y, &g->generator.raw.Y, sizeof(y)), 0);
  EC_JACOBIAN inf = {};
  ERR_clear_error();
  // The pattern reveals a write: after the failed call for infinity, x must still hold the 0x5a
  // bytes.
  memset(&x, 0x5a, sizeof(x));
  EXPECT_FALSE(p224::get_affine(g, &inf, &x, &y));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_POINT_AT_INFINITY);
  EXPECT_EQ(x.words[0], 0x5a5a5a5a5a5a5a5au);
  ERR_clear_error();
}

}  // namespace
