// The method slots beyond single multiplications: batch affine conversion, multi-scalar
// multiplication (constant-time, comb and public), the digit recodings, and the P-384 and P-521
// point framework's edges.

#include <gtest/gtest.h>
#include <klt_lc/err.h>
#include <klt_lc/rand.h>

#include <cstring>
#include <vector>

#include "ec_test_util.h"
#include "evp_test_util.h"
#include "fipsmodule/ec/ec_internal.h"
#include "fipsmodule/ec/nistp.h"
#include "internal.h"

namespace klt_lc::ec {
// These hand out the operation tables under the P-384 and P-521 methods, so that NistpFramework
// can call the shared point formulas directly.
const ec_nistp_methods *nistp384_framework();
const ec_nistp_methods *nistp521_framework();
}  // namespace klt_lc::ec

namespace {

namespace ec = klt_lc::ec;
using ec_test::BnPtr;
using evp_test::last_error_is;

EC_SCALAR random_scalar(const EC_GROUP *g) {
  EC_SCALAR k;
  uint8_t extra[32] = {};
  EXPECT_TRUE(ec::random_nonzero_scalar(g, &k, extra));
  return k;
}

// Word 0 is the least significant one, so the rest of the scalar stays zero.
EC_SCALAR small_scalar(uint64_t v) {
  EC_SCALAR k = {};
  k.words[0] = v;
  return k;
}

EC_SCALAR order_minus(const EC_GROUP *g, uint64_t v) {
  // With v = 1 this is the largest valid scalar, n - 1, which multiplies a point to its negative.
  EC_SCALAR k = {};
  OPENSSL_memcpy(k.words, g->order.N.d, ec::order_words(g) * sizeof(BN_ULONG));
  k.words[0] -= v;  // no borrow: no built-in order ends in a word below 3
  return k;
}

// The reference: k p through the method's own single multiplication.
EC_JACOBIAN times(const EC_GROUP *g, const EC_JACOBIAN &p, const EC_SCALAR &k) {
  EC_JACOBIAN r;
  g->meth->mul(g, &r, &p, &k);
  return r;
}

EC_JACOBIAN sum(const EC_GROUP *g, std::initializer_list<EC_JACOBIAN> terms) {
  // The zero-filled accumulator has Z = 0, the point at infinity, so it is the neutral start of
  // the sum. add is called with its output also as its first input.
  EC_JACOBIAN acc = {};
  for (const EC_JACOBIAN &t : terms) g->meth->add(g, &acc, &acc, &t);
  return acc;
}

bool same_felem(const EC_GROUP *g, const EC_FELEM &a, const EC_FELEM &b) {
  // Compares only the words that the field uses; those above them are not part of the value.
  return std::memcmp(a.words, b.words, ec::field_words(g) * sizeof(BN_ULONG)) == 0;
}

// The groups whose method has the multi-point slots: the generic one and P-384, which borrows them.
const EC_GROUP *batch_group(int i) { return i == 0 ? EC_group_secp256k1() : EC_group_p384(); }

// Runs every test on both groups of batch_group. Each point is a fresh random multiple of the
// generator; the seed only alters the scalar's low word, so points differ from run to run.
class EcBatch : public ::testing::TestWithParam<int> {
 protected:
  const EC_GROUP *g = batch_group(GetParam());
  EC_JACOBIAN point(uint64_t seed) {
    EC_SCALAR k = random_scalar(g);
    k.words[0] ^= seed;
    EC_JACOBIAN p;
    g->meth->mul_base(g, &p, &k);
    return p;
  }
  void expect_equal(const EC_JACOBIAN &a, const EC_JACOBIAN &b, const char *what) {
    // Different routes to one point end with different Z values, so the comparison is of points
    // and not of their stored coordinates.
    EXPECT_TRUE(ec::points_equal(g, &a, &b)) << what;
  }
};

TEST_P(EcBatch, ConstantTimeAndCombMultiplicationsMatchSingleOnes) {
  const EC_JACOBIAN p0 = point(1), p1 = point(2), p2 = point(3);
  const EC_SCALAR zero = small_scalar(0);
  // Mixes random scalars with the edges: 1, n - 1, 0 and 31, whose five low bits are all set.
  const std::vector<EC_SCALAR> scalars = {random_scalar(g), small_scalar(1), order_minus(g, 1), zero,
                                          small_scalar(31), random_scalar(g)};
  EC_PRECOMP t0, t1, t2;
  ASSERT_TRUE(g->meth->init_precomp(g, &t0, &p0));
  ASSERT_TRUE(g->meth->init_precomp(g, &t1, &p1));
  ASSERT_TRUE(g->meth->init_precomp(g, &t2, &p2));
  for (size_t i = 0; i < scalars.size(); i++) {
    // Walks through the list as a ring, so each scalar takes each of the three places once. Round
    // 2 pairs n - 1 with 0 and 31; round 5 wraps round to indices 5, 0 and 1.
    const EC_SCALAR &k0 = scalars[i], &k1 = scalars[(i + 1) % scalars.size()],
                    &k2 = scalars[(i + 2) % scalars.size()];
    SCOPED_TRACE(i);
    EC_JACOBIAN r;
    // Null for the last point and scalar drops that term, which is how two points are multiplied.
    g->meth->mul_batch(g, &r, &p0, &k0, &p1, &k1, nullptr, nullptr);
    expect_equal(r, sum(g, {times(g, p0, k0), times(g, p1, k1)}), "two points");
    g->meth->mul_batch(g, &r, &p0, &k0, &p1, &k1, &p2, &k2);
    const EC_JACOBIAN three = sum(g, {times(g, p0, k0), times(g, p1, k1), times(g, p2, k2)});
    expect_equal(r, three, "three points");
    // Each table stands in for its point, so one, two or three combs are chosen by which of the
    // pairs are null.
    g->meth->mul_precomp(g, &r, &t0, &k0, nullptr, nullptr, nullptr, nullptr);
    expect_equal(r, times(g, p0, k0), "one comb");
    g->meth->mul_precomp(g, &r, &t0, &k0, &t1, &k1, &t2, &k2);
    expect_equal(r, three, "three combs");
  }
  EC_JACOBIAN r;
  // With every scalar zero no term adds anything, and the result has to be infinity.
  g->meth->mul_batch(g, &r, &p0, &zero, &p1, &zero, &p2, &zero);
  EXPECT_TRUE(ec::is_infinity_mask(g, &r));
  g->meth->mul_precomp(g, &r, &t0, &zero, &t1, &zero, nullptr, nullptr);
  EXPECT_TRUE(ec::is_infinity_mask(g, &r));
  // The same point twice with opposite scalars cancels.
  const EC_SCALAR k = scalars[0];
  EC_SCALAR neg_k;
  // n - k stands for -k modulo the order. No borrow can occur because k is below n.
  BN_ULONG borrow = bn_sub_words(neg_k.words, g->order.N.d, k.words, ec::order_words(g));
  EXPECT_EQ(borrow, 0u);
  // k p0 + (n - k) p0 = n p0, the point at infinity, reached here from two nonzero scalars.
  g->meth->mul_batch(g, &r, &p0, &k, &p0, &neg_k, nullptr, nullptr);
  EXPECT_TRUE(ec::is_infinity_mask(g, &r));
}

TEST_P(EcBatch, PublicMultiScalarMultiplicationOnStackAndHeap) {
  const EC_SCALAR gk = random_scalar(g);
  std::vector<EC_JACOBIAN> points;
  std::vector<EC_SCALAR> scalars;
  for (uint64_t i = 0; i < 5; i++) {
    points.push_back(point(i + 10));
    // Puts n - 1 at index 2, so the runs with three or more points include a term that equals
    // minus its point.
    scalars.push_back(i == 2 ? order_minus(g, 1) : random_scalar(g));
  }
  EC_JACOBIAN r = {};
  r.X.words[0] = 7;
  // No generator scalar and no points make an empty sum, which is infinity and still a success.
  ASSERT_TRUE(g->meth->mul_public_batch(g, &r, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(ec::is_infinity_mask(g, &r));
  for (size_t num : {size_t{1}, size_t{3}, size_t{4}, size_t{5}}) {
    SCOPED_TRACE(num);
    EC_JACOBIAN want = times(g, g->generator.raw, gk);
    // Builds the expected sum one term at a time. For three points it is gk G + k0 P0 + k1 P1 -
    // P2, as the third scalar is n - 1.
    for (size_t i = 0; i < num; i++) want = sum(g, {want, times(g, points[i], scalars[i])});
    ASSERT_TRUE(g->meth->mul_public_batch(g, &r, &gk, points.data(), scalars.data(), num));
    expect_equal(r, want, "with the generator");
    ASSERT_TRUE(g->meth->mul_public_batch(g, &r, nullptr, points.data(), scalars.data(), num));
    // Adds the generator's part afterwards, so both variants can be checked against the same
    // expected point.
    const EC_JACOBIAN gpart = times(g, g->generator.raw, gk);
    g->meth->add(g, &r, &r, &gpart);
    expect_equal(r, want, "without the generator");
  }
  // From four points the digit arrays and tables come from the heap; a failed allocation leaves r.
  EC_JACOBIAN untouched = point(99);
  r = untouched;
  CRYPTO_fail_malloc_after_for_testing(1);
  EXPECT_FALSE(g->meth->mul_public_batch(g, &r, &gk, points.data(), scalars.data(), 4));
  // Ends the forced failures before anything else allocates memory.
  CRYPTO_fail_malloc_after_for_testing(0);
  // Compares raw memory, which is stricter than comparing points: a failed call must not have
  // written a single byte of r.
  EXPECT_EQ(std::memcmp(&r, &untouched, sizeof(r)), 0);
  ERR_clear_error();
}

TEST_P(EcBatch, AffineBatchConversion) {
  std::vector<EC_JACOBIAN> in;
  for (uint64_t i = 0; i < 5; i++) {
    EC_JACOBIAN p = point(i + 20);
    // A doubling leaves Z away from one, so the conversion has work to do.
    g->meth->dbl(g, &p, &p);
    in.push_back(p);
  }
  std::vector<EC_AFFINE> out(in.size());
  ASSERT_TRUE(g->meth->jacobian_to_affine_batch(g, out.data(), in.data(), in.size()));
  for (size_t i = 0; i < in.size(); i++) {
    EC_FELEM x, y;
    // The single conversion is the reference. Affine coordinates are unique, so here the field
    // elements themselves can be compared.
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &in[i], &x, &y));
    EXPECT_TRUE(same_felem(g, x, out[i].X)) << i;
    EXPECT_TRUE(same_felem(g, y, out[i].Y)) << i;
  }
  // An empty batch succeeds, and null pointers are fine for it.
  EXPECT_TRUE(g->meth->jacobian_to_affine_batch(g, nullptr, nullptr, 0));
  // A zero Z makes one point of the five infinite. It has no affine form, and the whole batch is
  // refused for it.
  in[3].Z = {};
  EXPECT_FALSE(g->meth->jacobian_to_affine_batch(g, out.data(), in.data(), in.size()));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_POINT_AT_INFINITY));
  // The comb needs the batch conversion of the method.
  EC_METHOD without = *g->meth;
  without.jacobian_to_affine_batch = nullptr;
  EC_GROUP copy;
  std::memcpy(&copy, g, sizeof(copy));
  copy.meth = &without;
  EC_PRECOMP t;
  EXPECT_FALSE(without.init_precomp(&copy, &t, &in[0]));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_OPERATION_NOT_SUPPORTED));
}

INSTANTIATE_TEST_SUITE_P(Groups, EcBatch, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                           return std::string(p.param == 0 ? "secp256k1" : "P384");
                         });

// sum out[j] 2^j as a number.
BnPtr from_digits(const int8_t *d, size_t n, size_t step) {
  // Works from the top digit down: shift by step bits, then add the digit. The digits -1, 0, 0, 0,
  // 0, 1 with step 1 give 32 - 1 = 31. With step 5, digit j weighs 2^(5j).
  BnPtr acc(BN_new()), term(BN_new());
  for (size_t j = n; j-- > 0;) {
    EXPECT_TRUE(BN_lshift(acc.get(), acc.get(), int(step)));
    // BN_set_word takes only unsigned values, so the size goes in first and the sign is set after
    // it.
    EXPECT_TRUE(BN_set_word(term.get(), BN_ULONG(d[j] < 0 ? -d[j] : d[j])));
    if (d[j] < 0) BN_set_negative(term.get(), 1);
    EXPECT_TRUE(BN_add(acc.get(), acc.get(), term.get()));
  }
  return acc;
}

BnPtr scalar_bn(const EC_SCALAR &k) {
  BnPtr b(BN_new());
  // Reads all EC_MAX_WORDS words, so any words above the order's length have to be zero.
  EXPECT_TRUE(bn_set_words(b.get(), k.words, EC_MAX_WORDS));
  return b;
}

TEST(EcRecoding, WnafDigitsRebuildTheScalar) {
  struct Known {
    size_t bits;
    std::vector<int8_t> digits;
  };
  // Two recodings of 31 with w = 4. With plenty of bits it is 32 - 1, digits -1 and, five places
  // up, 1. With only 5 bits the top stays within the scalar: 15 + 16, and the extra digit at the
  // end remains 0.
  for (const Known &c : {Known{256, {-1, 0, 0, 0, 0, 1}}, Known{5, {15, 0, 0, 0, 1, 0}}}) {
    // Filled with 99, which is no valid digit here, so every place has to be written, zeros
    // included.
    std::vector<int8_t> out(c.bits + 1, 99);
    const EC_SCALAR k = small_scalar(31);
    ec::ec_compute_wNAF(out.data(), &k, c.bits, 4);
    std::vector<int8_t> want = c.digits;
    want.resize(c.bits + 1, 0);
    EXPECT_EQ(out, want) << c.bits;
  }
  const EC_GROUP *g = EC_group_secp256k1();
  const size_t bits = BN_num_bits(&g->order.N);
  for (int w : {4, 5}) {
    for (const EC_SCALAR &k : {order_minus(g, 1), random_scalar(g), random_scalar(g), small_scalar(1)}) {
      std::vector<int8_t> out(bits + 1);
      ec::ec_compute_wNAF(out.data(), &k, bits, w);
      for (int8_t d : out) {
        // Nonzero digits are odd and below 2^w in size, for w = 4 at most 15, so a table of odd
        // multiples is enough to serve them.
        EXPECT_TRUE(d == 0 || (d % 2 != 0 && d < (1 << w) && d > -(1 << w))) << int(d);
      }
      EXPECT_EQ(BN_cmp(from_digits(out.data(), out.size(), 1).get(), scalar_bn(k).get()), 0) << w;
    }
  }
}

TEST(EcRecoding, RegularDigitsRebuildTheScalarOrItsSuccessor) {
  for (const EC_GROUP *g : {EC_group_p384(), EC_group_p521()}) {
    // One digit for each five bits, rounded up: 77 for P-384 and 105 for P-521. The second is the
    // size of the digits array below.
    const size_t bits = BN_num_bits(&g->field.N), windows = (bits + 4) / 5;
    SCOPED_TRACE(bits);
    EC_SCALAR even = random_scalar(g), odd = random_scalar(g);
    // Fixes the lowest bit of each, so that both parities are covered in every run whatever the
    // random values are.
    even.words[0] &= ~BN_ULONG(1);
    odd.words[0] |= 1;
    for (const EC_SCALAR &k :
         {small_scalar(0), small_scalar(1), small_scalar(2), even, odd, order_minus(g, 1)}) {
      int16_t digits[105];
      ec::scalar_rwnaf(digits, &k, bits);
      std::vector<int8_t> as8(windows);
      for (size_t i = 0; i < windows; i++) {
        // No digit may be zero or even; that regular pattern is what sets this recoding apart from
        // wNAF.
        EXPECT_NE(digits[i] % 2, 0) << i;
        EXPECT_LE(digits[i], 31);
        EXPECT_GE(digits[i], -31);
        as8[i] = int8_t(digits[i]);
      }
      // The top window holds what is left above the full ones: 384 - 380 = 4 bits, hence at most
      // 15, and 521 - 520 = 1 bit, hence at most 1.
      EXPECT_GT(digits[windows - 1], 0);
      EXPECT_LE(digits[windows - 1], bits == 521 ? 1 : 15);
      BnPtr want = scalar_bn(k);
      // All digits are odd, so their weighted sum is odd too, and an even scalar comes out as its
      // successor. For 0 on P-384 the digits add up to 1: the top one is 1 and the 76 below are
      // -31, as 32^76 - (32^76 - 1) = 1.
      if (!BN_is_odd(want.get())) {
        ASSERT_TRUE(BN_add_word(want.get(), 1));
      }
      EXPECT_EQ(BN_cmp(from_digits(as8.data(), windows, 5).get(), want.get()), 0);
    }
  }
}

// g and ops are picked by the same parameter and have to stay matched, because the framework works
// on raw field words and cannot tell the curves apart.
class NistpFramework : public ::testing::TestWithParam<int> {
 protected:
  const EC_GROUP *g = GetParam() == 0 ? EC_group_p384() : EC_group_p521();
  const ec_nistp_methods *ops = GetParam() == 0 ? ec::nistp384_framework() : ec::nistp521_framework();
};

TEST_P(NistpFramework, EdgesOfTheMethodSlots) {
  EC_JACOBIAN r;
  const EC_SCALAR zero = small_scalar(0), k = random_scalar(g);
  g->meth->mul_base(g, &r, &zero);
  EXPECT_TRUE(ec::is_infinity_mask(g, &r));
  // Zero scalars leave the zero-filled outputs; a point at infinity leaves g G.
  g->meth->mul_public(g, &r, &zero, &g->generator.raw, &zero);
  const EC_JACOBIAN all_zero = {};
  // Stricter than the infinity check: X and Y must be zero as well, not just Z.
  EXPECT_EQ(std::memcmp(&r, &all_zero, sizeof(r)), 0);
  // k times infinity adds nothing, so k G alone remains and can be checked against mul_base.
  g->meth->mul_public(g, &r, &k, &all_zero, &k);
  EC_JACOBIAN want;
  g->meth->mul_base(g, &want, &k);
  EXPECT_TRUE(ec::points_equal(g, &r, &want));
  // The framework's addition is the method's; doubling through it equals the assembly doubling.
  EC_JACOBIAN twice_fw = want, twice_asm;
  ec::ec_nistp_point_double(ops, twice_fw.X.words, twice_fw.Y.words, twice_fw.Z.words, want.X.words,
                            want.Y.words, want.Z.words);
  g->meth->dbl(g, &twice_asm, &want);
  EXPECT_TRUE(ec::points_equal(g, &twice_fw, &twice_asm));
  // Affine coordinates: infinity refused; y alone leaves x untouched.
  EC_FELEM x, y, marker;
  std::memset(&marker, 0x5a, sizeof(marker));
  x = marker;
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &all_zero, &x, &y));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_POINT_AT_INFINITY));
  EXPECT_TRUE(g->meth->point_get_affine_coordinates(g, &twice_asm, nullptr, &y));
  // x was passed to the refused call and still holds the marker, so that call wrote nothing to it;
  // the call for y alone got null in its place.
  EXPECT_EQ(std::memcmp(&x, &marker, sizeof(x)), 0);
  EC_FELEM ax, ay;
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &twice_asm, &ax, &ay));
  EXPECT_TRUE(same_felem(g, y, ay));
}

TEST_P(NistpFramework, FieldElementForms) {
  const size_t len = ec::field_bytes(g);
  uint8_t bytes[EC_MAX_BYTES];
  size_t out_len = 0;
  g->meth->felem_to_bytes(g, bytes, &out_len, ec::felem_one(g));
  ASSERT_EQ(out_len, len);
  // Big-endian output, so one is all zeros up to the last byte, whatever form the field element
  // has internally.
  for (size_t i = 0; i + 1 < len; i++) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[len - 1], 1);
  // Encodes the prime p itself, the smallest value that is not a reduced field element. Its length
  // is right, so only its value can cause the refusal.
  bn_words_to_big_endian(bytes, len, g->field.N.d, ec::field_words(g));
  EC_FELEM f;
  EXPECT_FALSE(g->meth->felem_from_bytes(g, &f, bytes, len));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_DECODE_ERROR));
  if (GetParam() == 1) {
    // P-521 elements never reach past their 66 bytes.
    EC_FELEM a = g->generator.raw.X, b = g->generator.raw.Y, p, s;
    g->meth->felem_mul(g, &p, &a, &b);
    g->meth->felem_sqr(g, &s, &a);
    // 66 bytes are 528 bits. Eight 64-bit words hold 512 of them, which leaves 16 for word 8, so
    // everything above its low 16 bits has to be zero.
    EXPECT_EQ(p.words[8] >> 16, 0u);
    EXPECT_EQ(s.words[8] >> 16, 0u);
  }
}

// The name generator gives the curves readable test names in place of the indices 0 and 1.
INSTANTIATE_TEST_SUITE_P(Curves, NistpFramework, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                           return std::string(p.param == 0 ? "P384" : "P521");
                         });

}  // namespace
