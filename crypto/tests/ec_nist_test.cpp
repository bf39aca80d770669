// The NIST-curve field, inversion and point routines against Botan's big integers and points.
// Points are compared in affine form; both forms (MULX/ADX and base instructions) run on every case
// and must agree word for word.

#include <gtest/gtest.h>
#include <klt_lc/bn.h>
#include <klt_lc/ec.h>
#include <klt_lc/err.h>
#include <string.h>

#include <random>

#include "ec_oracle.h"
#include "fipsmodule/ec/ec_internal.h"
#include "fipsmodule/ec/internal.h"
#include "internal.h"

namespace {

using ec_oracle::Affine;
using ec_oracle::Curve;
using ec_oracle::Words;

// MULX comes with BMI2 and ADCX/ADOX with ADX, so both feature bits must be set before a routine
// built on them is called; without them the CPU would raise an illegal-instruction fault. Tests
// that get false here run the base-instruction forms alone or skip.
bool have_mulx() { return CRYPTO_raw_cpu_has(2, 8) && CRYPTO_raw_cpu_has(2, 19); }

// Draws full 64-bit words, so the result may be at or above the modulus; callers that need a
// reduced value use rand_below.
Words rand_words(std::mt19937_64 &rng, size_t n) {
  Words w(n);
  for (auto &x : w) x = rng();
  return w;
}
// Reduces a random value of the same word count as m, so the result lies in 0..m-1 and zero is
// possible, if very unlikely for large m.
Words rand_below(std::mt19937_64 &rng, const Words &m) {
  return ec_oracle::mod(rand_words(rng, m.size()), m);
}
Words small(uint64_t v, size_t n) {
  Words w(n, 0);
  w[0] = v;
  return w;
}
Words all_ones(size_t n) { return Words(n, ~uint64_t{0}); }
// v doubles as the addend and the carry: after the first word it is 0 or 1. Adding 1 to an
// all-ones word gives 0, which is below 1, so the carry moves on. A carry out of the top word is
// dropped, so the sum is taken modulo 2^(64n).
Words plus(const Words &a, uint64_t v) {
  Words r = a;
  for (size_t i = 0; i < r.size() && v; i++) {
    r[i] += v;
    v = r[i] < v ? 1 : 0;
  }
  return r;
}
// The mirror of plus, with v as the borrow. Subtracting 1 from a zero word leaves all ones, and
// since 0 < 1 the borrow moves to the next word. The old word has to be saved first because the
// comparison needs the value before the subtraction.
Words minus(const Words &a, uint64_t v) {
  Words r = a;
  for (size_t i = 0; i < r.size() && v; i++) {
    const uint64_t old = r[i];
    r[i] -= v;
    v = old < v ? 1 : 0;
  }
  return r;
}
// 2^bit as n words.
Words pow2(size_t bit, size_t n) {
  // bit must be below 64 * n, as the index is not checked. For bit 383 and n = 6 the set bit is
  // bit 63 of word 5, the top bit of the number.
  Words w(n, 0);
  w[bit / 64] = uint64_t{1} << (bit % 64);
  return w;
}

// P-256 and P-384 values are held as x * R mod p, while P-521 values are plain residues. The
// conversions and the expected inverses branch on this.
bool montgomery(Curve c) { return c != Curve::P521; }
// The exponent of R for the Montgomery curves: 256 for P-256 and 384 for P-384. For P-521 it is
// 576, the width of its nine words and not the size of its field.
size_t rbits(Curve c) { return 64 * ec_oracle::words(c); }

// Field value <-> the curve's own form.
Words to_form(Curve c, const Words &x) {
  const Words p = ec_oracle::prime(c);
  // Multiplying by R mod p enters the Montgomery domain, so 1 becomes R mod p. The P-521 branch
  // hands x back as it is, without reducing it.
  return montgomery(c) ? ec_oracle::mul_mod(x, ec_oracle::pow2_mod(rbits(c), p), p) : x;
}
Words from_form(Curve c, const Words &x) {
  const Words p = ec_oracle::prime(c);
  if (!montgomery(c)) return ec_oracle::mod(x, p);
  // Multiplying by the inverse of R undoes to_form, and the result is below p even when x is not.
  return ec_oracle::mul_mod(x, ec_oracle::inv_mod(ec_oracle::pow2_mod(rbits(c), p), p), p);
}

// A Jacobian triple for an affine point with a random Z (or Z = 0 for infinity).
Words jacobian(Curve c, const Affine &a, std::mt19937_64 &rng) {
  const size_t n = ec_oracle::words(c);
  const Words p = ec_oracle::prime(c);
  Words out(3 * n, 0);
  // Infinity is the all-zero triple. The return comes before the random draw, so this case leaves
  // the generator's state alone.
  if (a.infinity) return out;
  Words z = rand_below(rng, p);
  // Z = 0 would turn a finite point into infinity, so a zero draw is replaced by 1.
  if (z == Words(n, 0)) z[0] = 1;
  const Words z2 = ec_oracle::mul_mod(z, z, p), z3 = ec_oracle::mul_mod(z2, z, p);
  // A triple (X, Y, Z) stands for x = X / Z^2 and y = Y / Z^3, so the affine coordinates are
  // scaled up by z^2 and z^3. The oracle works on plain values, and for that reason to_form comes
  // last.
  const Words x = to_form(c, ec_oracle::mul_mod(a.x, z2, p));
  const Words y = to_form(c, ec_oracle::mul_mod(a.y, z3, p));
  const Words zf = to_form(c, z);
  std::copy(x.begin(), x.end(), out.begin());
  std::copy(y.begin(), y.end(), out.begin() + n);
  std::copy(zf.begin(), zf.end(), out.begin() + 2 * n);
  return out;
}

// Inverts jacobian: leaves the curve's form, then divides X by Z^2 and Y by Z^3. Two triples of
// one point with different Z give the same result, which lets routines be compared without fixing
// their choice of Z.
Affine affine(Curve c, const Words &jac) {
  const size_t n = ec_oracle::words(c);
  const Words p = ec_oracle::prime(c);
  const Words X = from_form(c, Words(jac.begin(), jac.begin() + n));
  const Words Y = from_form(c, Words(jac.begin() + n, jac.begin() + 2 * n));
  const Words Z = from_form(c, Words(jac.begin() + 2 * n, jac.end()));
  Affine a;
  // Tested after from_form, so a Z that is a nonzero multiple of p counts as infinity too. It also
  // keeps zero away from the inversion below.
  if (Z == Words(n, 0)) {
    a.infinity = true;
    return a;
  }
  const Words zi = ec_oracle::inv_mod(Z, p), zi2 = ec_oracle::mul_mod(zi, zi, p);
  a.x = ec_oracle::mul_mod(X, zi2, p);
  a.y = ec_oracle::mul_mod(Y, ec_oracle::mul_mod(zi2, zi, p), p);
  return a;
}

// Checks that X, Y and Z are each fully reduced. affine reduces its inputs and would hide a
// coordinate left at p or above, so the point tests call both.
bool all_below(Curve c, const Words &jac) {
  const size_t n = ec_oracle::words(c);
  const Words p = ec_oracle::prime(c);
  for (size_t k = 0; k < 3; k++) {
    const Words v(jac.begin() + k * n, jac.begin() + (k + 1) * n);
    if (ec_oracle::mod(v, p) != v) return false;
  }
  return true;
}

// A multiple of the generator is on the curve by construction, so no square root is needed. The
// result is in plain affine form.
Affine random_point(Curve c, std::mt19937_64 &rng) {
  return ec_oracle::scalar_mul(c, rand_below(rng, ec_oracle::order(c)), ec_oracle::generator(c));
}

// ---- field routines ----------------------------------------------------------------------------

using Bin = void (*)(uint64_t *, const uint64_t *, const uint64_t *);
using Un = void (*)(uint64_t *, const uint64_t *);

// Calls fn with a fresh n-word output followed by the data pointers of the inputs, so the output
// never overlaps an input. Aliasing is tested by separate direct calls. Arguments passed by value,
// such as a repeat count, do not fit this helper.
template <class Fn, class... A>
Words run(size_t n, Fn fn, const A &...args) {
  Words z(n);
  fn(z.data(), args.data()...);
  return z;
}

// The field inputs that sit on the reduction edges, plus random ones.
std::vector<Words> field_inputs(Curve c, std::mt19937_64 &rng, size_t random) {
  const size_t n = ec_oracle::words(c);
  const Words p = ec_oracle::prime(c);
  // Seven fixed entries come first and the random ones start at index 7. Tests that index the list
  // directly, such as in[3] for p - 1 or in[8] for a random value, depend on this order. The last
  // fixed entry is p minus a power of two, for P-256 p - 2^191.
  std::vector<Words> v = {small(0, n),
                          small(1, n),
                          small(2, n),
                          minus(p, 1),
                          minus(p, 2),
                          to_form(c, small(1, n)),
                          ec_oracle::sub_mod(p, pow2(rbits(c) - 65, n), p)};
  for (size_t i = 0; i < random; i++) v.push_back(rand_below(rng, p));
  return v;
}

// Runs the Montgomery product, square and form changes of each available instruction form against
// the oracle, first into a separate output and then in place.
TEST(P384Field, MontgomeryProductSquareAndFormChanges) {
  std::mt19937_64 rng(384);
  const Curve c = Curve::P384;
  const Words p = ec_oracle::prime(c);
  // A Montgomery product returns x * y / R, so each expected value carries this factor, the
  // inverse of R = 2^384 modulo p.
  const Words rinv = ec_oracle::inv_mod(ec_oracle::pow2_mod(384, p), p);
  const auto in = field_inputs(c, rng, 24);
  struct Form {
    Bin mul;
    Un sqr, tomont, deamont;
  };
  std::vector<Form> forms = {
      {bignum_montmul_p384_alt, bignum_montsqr_p384_alt, bignum_tomont_p384_alt, bignum_deamont_p384_alt}};
  if (have_mulx())
    forms.push_back({bignum_montmul_p384, bignum_montsqr_p384, bignum_tomont_p384, bignum_deamont_p384});
  for (const Form &f : forms) {
    for (size_t i = 0; i < in.size(); i++) {
      // The list has 31 entries and 7 shares no factor with 31, so y passes through each entry
      // once while x walks the list: i = 0 pairs 0 with in[3] = p - 1, i = 1 pairs 1 with in[10].
      const Words &x = in[i], &y = in[(i * 7 + 3) % in.size()];
      const Words want = ec_oracle::mul_mod(ec_oracle::mul_mod(x, y, p), rinv, p);
      EXPECT_EQ(run(6, f.mul, x, y), want);
      EXPECT_EQ(run(6, f.sqr, x), ec_oracle::mul_mod(ec_oracle::mul_mod(x, x, p), rinv, p));
      Words alias = x;
      f.mul(alias.data(), alias.data(), y.data());
      EXPECT_EQ(alias, want);
      alias = x;
      f.sqr(alias.data(), alias.data());
      EXPECT_EQ(alias, run(6, f.sqr, x));
    }
    // Form changes accept every 6-word value, p and 2^384 - 1 among them.
    std::vector<Words> wide = in;
    wide.push_back(p);
    wide.push_back(all_ones(6));
    wide.push_back(plus(p, 5));
    for (const Words &x : wide) {
      // Both form changes must reduce as well as convert: p has to give 0, and p + 5 has to give
      // the same words as 5.
      EXPECT_EQ(run(6, f.tomont, x), to_form(c, ec_oracle::mod(x, p)));
      EXPECT_EQ(run(6, f.deamont, x), ec_oracle::mul_mod(ec_oracle::mod(x, p), rinv, p));
    }
  }
}

// The six-word assembly product serves the field and the group order: it runs against the oracle
// on both and on moduli whose carries run longest (all ones; only the top and bottom bits), and
// word for word against the base-instruction twin on operands up to 2^384 - 1, reduced or not. The
// field's own product must give the same words as both.
TEST(P384Field, AssemblyProductMatchesItsTwinAndTheOracle) {
  if (!have_mulx()) GTEST_SKIP() << "no BMI2 and ADX";
  std::mt19937_64 rng(6);
  Words odd = rand_words(rng, 6);
  // An odd modulus is what makes the inverse modulo 2^64 exist, and the top bit makes the modulus
  // fill all six words.
  odd[0] |= 1;
  odd[5] |= uint64_t{1} << 63;
  Words top_bottom = pow2(383, 6);
  top_bottom[0] = 1;
  const Words moduli[] = {ec_oracle::prime(Curve::P384), ec_oracle::order(Curve::P384), all_ones(6),
                          top_bottom, odd};
  for (const Words &m : moduli) {
    uint64_t inv = m[0];  // m^-1 mod 2^64 by Newton's iteration
    // An odd m[0] is its own inverse modulo 8, so the start is right to 3 bits. Each step doubles
    // that: 6, 12, 24, 48, 96. Five steps already cover 64 bits; the sixth changes nothing.
    for (int i = 0; i < 6; i++) inv *= 2 - m[0] * inv;
    // The reduction wants -m^-1 mod 2^64, the factor that clears the lowest word. For the all-ones
    // modulus m[0] is -1, its inverse is -1, and n0 is 1.
    const uint64_t n0 = 0 - inv;
    const Words rinv = ec_oracle::inv_mod(ec_oracle::pow2_mod(384, m), m);
    // all_ones(6) exceeds each modulus except the all-ones one, which it equals, so the list mixes
    // reduced operands with unreduced ones.
    std::vector<Words> in = {small(0, 6), small(1, 6),  minus(m, 1),        minus(m, 2),
                             all_ones(6), pow2(383, 6), rand_below(rng, m), rand_below(rng, m)};
    for (const Words &x : in) {
      for (const Words &y : in) {
        Words z(6);
        ec_montmul6_adx(z.data(), x.data(), y.data(), m.data(), n0);
        const Words want =
            ec_oracle::mul_mod(ec_oracle::mul_mod(ec_oracle::mod(x, m), ec_oracle::mod(y, m), m), rinv, m);
        // For operands at or above m the result is checked as a residue here; that it lies below m
        // is asked just for reduced operands, in the next check.
        EXPECT_EQ(ec_oracle::mod(z, m), want);
        if (ec_oracle::mod(x, m) == x && ec_oracle::mod(y, m) == y) {
          EXPECT_EQ(z, want) << "not reduced";
        }
        // The base-instruction twin and ec_p384_montmul_adx have the P-384 prime built in, so they
        // can be compared on the first modulus alone.
        if (m == moduli[0]) {
          EXPECT_EQ(z, run(6, bignum_montmul_p384_alt, x, y));
          // The field's own product, reduced by the prime's form, gives the same words.
          Words own(6);
          ec_p384_montmul_adx(own.data(), x.data(), y.data());
          EXPECT_EQ(own, z);
          // Here the output overlaps the second operand; the check further down overlaps it with
          // the first.
          Words own_alias = y;
          ec_p384_montmul_adx(own_alias.data(), x.data(), own_alias.data());
          EXPECT_EQ(own_alias, z);
        }
        Words alias = x;
        ec_montmul6_adx(alias.data(), alias.data(), y.data(), m.data(), n0);
        EXPECT_EQ(alias, z);
      }
    }
  }
}

// Many random words, with runs of all-zero and all-one words that make the reduction's borrows and
// carries run their longest, against the general product.
TEST(P384Field, OwnProductMatchesTheGeneralOne) {
  if (!have_mulx()) GTEST_SKIP() << "no BMI2 and ADX";
  std::mt19937_64 rng(384);
  const Words p = ec_oracle::prime(Curve::P384);
  for (int iter = 0; iter < 20000; iter++) {
    Words x = rand_words(rng, 6), y = rand_words(rng, 6);
    for (Words *v : {&x, &y}) {
      for (auto &w : *v) {
        // Each word becomes 0 with chance 1/8 and all ones with chance 1/8. The operands are not
        // reduced, so both products must agree on unreduced input too.
        const uint64_t pick = rng() % 8;
        if (pick == 0) w = 0;
        if (pick == 1) w = ~uint64_t{0};
      }
    }
    Words want(6), got(6);
    // The constant is n0 for the P-384 prime. Its low word is 2^32 - 1, and (2^32 - 1)(2^32 + 1) =
    // 2^64 - 1, which is -1 modulo 2^64.
    ec_montmul6_adx(want.data(), x.data(), y.data(), p.data(), 0x100000001);
    ec_p384_montmul_adx(got.data(), x.data(), y.data());
    // Stops at the first mismatch and prints the iteration; the fixed seed makes that iteration
    // repeatable.
    ASSERT_EQ(got, want) << iter;
  }
}

// Addition and subtraction run over all pairs of reduced inputs. These operations act the same on
// Montgomery and plain values, so no form change is needed.
TEST(P384Field, AdditionSubtractionNegationAndHelpers) {
  std::mt19937_64 rng(3840);
  const Curve c = Curve::P384;
  const Words p = ec_oracle::prime(c);
  const auto in = field_inputs(c, rng, 16);
  for (const Words &x : in) {
    for (const Words &y : in) {
      EXPECT_EQ(run(6, bignum_add_p384, x, y), ec_oracle::add_mod(x, y, p));
      EXPECT_EQ(run(6, bignum_sub_p384, x, y), ec_oracle::sub_mod(x, y, p));
    }
    EXPECT_EQ(run(6, bignum_neg_p384, x), ec_oracle::sub_mod(small(0, 6), x, p));
    Words alias = x;
    // Output and both operands are one array, so a word written too early would spoil an operand
    // that is still being read.
    bignum_add_p384(alias.data(), alias.data(), alias.data());
    EXPECT_EQ(alias, ec_oracle::add_mod(x, x, p));
  }
  // p is not a reduced input, yet its negation must come out as 0 and not as p.
  EXPECT_EQ(run(6, bignum_neg_p384, p), small(0, 6));
  EXPECT_EQ(bignum_nonzero_6(small(0, 6).data()), 0u);
  EXPECT_EQ(bignum_nonzero_6(p.data()), 1u);
  // With just the top bit set, a test that missed the highest word would report zero.
  EXPECT_EQ(bignum_nonzero_6(pow2(383, 6).data()), 1u);
  // The byte form is the little-endian memory image.
  uint8_t bytes[48];
  // in[8] is a random entry, past the seven fixed ones, so swapped words or bytes would show.
  bignum_tolebytes_6(bytes, in[8].data());
  Words back(6);
  bignum_fromlebytes_6(back.data(), bytes);
  EXPECT_EQ(back, in[8]);
  EXPECT_EQ(bytes[0], static_cast<uint8_t>(in[8][0]));
  // x86-64 is little-endian, so the conversion must leave the words as they are.
  EXPECT_EQ(run(6, bignum_littleendian_6, in[9]), in[9]);
}

// P-521 values are plain, so the expected products carry no factor of R. Nine words hold 576 bits
// for a 521-bit field, and results must still come out below p.
TEST(P521Field, ProductSquareAndLinearOperations) {
  std::mt19937_64 rng(521);
  const Curve c = Curve::P521;
  const Words p = ec_oracle::prime(c);
  auto in = field_inputs(c, rng, 24);
  in.push_back(pow2(520, 9));
  in.push_back(p);  // p is accepted by the product, square and negation
  std::vector<std::pair<Bin, Un>> forms = {{bignum_mul_p521_alt, bignum_sqr_p521_alt}};
  if (have_mulx()) forms.push_back({bignum_mul_p521, bignum_sqr_p521});
  for (const auto &f : forms) {
    for (size_t i = 0; i < in.size(); i++) {
      // The list has 33 entries and 5 shares no factor with 33, so y again takes each entry once.
      // With p as an operand the expected product is 0.
      const Words &x = in[i], &y = in[(i * 5 + 1) % in.size()];
      EXPECT_EQ(run(9, f.first, x, y), ec_oracle::mul_mod(x, y, p));
      EXPECT_EQ(run(9, f.second, x), ec_oracle::mul_mod(x, x, p));
      Words alias = x;
      // All three pointers are the same array, so the product must equal the square even when it
      // overwrites both operands.
      f.first(alias.data(), alias.data(), alias.data());
      EXPECT_EQ(alias, ec_oracle::mul_mod(x, x, p));
    }
  }
  for (const Words &x : in) {
    EXPECT_EQ(run(9, bignum_neg_p521, x), ec_oracle::sub_mod(small(0, 9), x, p));
    // Addition and subtraction are checked on reduced operands alone, so p stops after the
    // negation.
    if (x == p) continue;
    // The partners are 0, p - 1 and two random entries; 0 and p - 1 put the sums and differences
    // on both sides of the wrap at p.
    for (const Words &y : {in[0], in[3], in[10], in[20]}) {
      EXPECT_EQ(run(9, bignum_add_p521, x, y), ec_oracle::add_mod(x, y, p));
      EXPECT_EQ(run(9, bignum_sub_p521, x, y), ec_oracle::sub_mod(x, y, p));
    }
  }
  // 66-byte form: bytes 64 and 65 hold the low 16 bits of the top word.
  uint8_t bytes[66];
  // p - 1 is 2^521 - 2, whose top word is 0x1ff. That gives 0x01 in byte 65 and 0xff in byte 64,
  // while the lowest byte is 0xfe.
  bignum_tolebytes_p521(bytes, minus(p, 1).data());
  EXPECT_EQ(bytes[65], 0x01);
  EXPECT_EQ(bytes[64], 0xff);
  EXPECT_EQ(bytes[0], 0xfe);
  Words back(9);
  bignum_fromlebytes_p521(back.data(), bytes);
  EXPECT_EQ(back, minus(p, 1));
  // Loading neither reduces nor masks to 521 bits: all sixteen bits from the last two bytes arrive
  // in the top word, and its upper 48 bits are zero.
  memset(bytes, 0xff, sizeof(bytes));
  bignum_fromlebytes_p521(back.data(), bytes);
  EXPECT_EQ(back[8], 0xffffu);
}

// ---- inversions ---------------------------------------------------------------------------------

TEST(EcInversion, AllThreeFieldsIncludingNonReducedInputs) {
  std::mt19937_64 rng(1);
  struct Case {
    Curve c;
    Un inv;
  };
  for (const Case &k : {Case{Curve::P256, bignum_montinv_p256}, Case{Curve::P384, bignum_montinv_p384},
                        Case{Curve::P521, bignum_inv_p521}}) {
    const size_t n = ec_oracle::words(k.c);
    const Words p = ec_oracle::prime(k.c);
    auto in = field_inputs(k.c, rng, 8);
    in.push_back(p);
    in.push_back(all_ones(n));
    in.push_back(plus(p, 3));
    if (k.c == Curve::P521) {
      in.push_back(ec_oracle::from_hex("3" + std::string(130, 'f') + "e", 9));  // 2p
      // 2^521 is p + 1, so this value must invert like 1.
      in.push_back(pow2(521, 9));
    }
    // z * x = R^2 in Montgomery form, z * x = 1 in plain form, 0 for multiples of p.
    const Words target = montgomery(k.c) ? ec_oracle::pow2_mod(2 * rbits(k.c), p) : small(1, n);
    for (const Words &x : in) {
      const Words z = run(n, k.inv, x);
      const Words xr = ec_oracle::mod(x, p);
      // Zero has no inverse. The routines report that by returning 0 and not through a status, so
      // a caller that cares has to test for it.
      if (xr == Words(n, 0)) {
        EXPECT_EQ(z, Words(n, 0));
        continue;
      }
      EXPECT_EQ(ec_oracle::mod(z, p), z) << "not reduced";
      EXPECT_EQ(ec_oracle::mul_mod(z, xr, p), target);
      Words alias = x;
      k.inv(alias.data(), alias.data());
      EXPECT_EQ(alias, z);
    }
  }
  // The P-384 order's inversion, both forms: z * x = R^2 (mod n).
  const Words n = ec_oracle::order(Curve::P384), target = ec_oracle::pow2_mod(768, n);
  std::vector<Words> scalars = {small(1, 6), small(2, 6), minus(n, 1), minus(n, 2)};
  for (int i = 0; i < 6; i++) scalars.push_back(rand_below(rng, n));
  for (const Un inv : {p384_order_inv_mont, p384_order_inv_mont_alt}) {
    // The non-alt form may run just when BMI2 and ADX are present; the alt form is always tested.
    if (inv == p384_order_inv_mont && !have_mulx()) continue;
    for (const Words &x : scalars) {
      const Words z = run(6, inv, x);
      EXPECT_EQ(ec_oracle::mod(z, n), z) << "not reduced";
      EXPECT_EQ(ec_oracle::mul_mod(z, x, n), target);
    }
  }
  const Words two = small(2, 9), half = run(9, bignum_inv_p521, two);
  // 2 * 2^520 = 2^521 = p + 1, so the inverse of 2 is exactly 2^520.
  EXPECT_EQ(half, pow2(520, 9));
}

// ---- points -------------------------------------------------------------------------------------

struct PointForms {
  Curve c;
  // In each pair the plain name is the MULX/ADX form and the _alt name the base-instruction form.
  // The helper both takes them in the opposite order, alt first.
  Un dbl, dbl_alt;
  Bin add, add_alt;  // null where the curve exports no addition
  // The arguments are result, scalar, point. Scalar and point have the same pointer type, so the
  // compiler would not notice them swapped.
  void (*mul)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*mul_alt)(uint64_t *, const uint64_t *, const uint64_t *);
};

// P-256 must stay first, because the P-256 addition test takes kCurves[0] directly. The null
// additions of the other two curves must not be called.
const PointForms kCurves[] = {
    {Curve::P256, p256_jacobian_double_for_testing, p256_jacobian_double_alt_for_testing,
     p256_jacobian_add_for_testing, p256_jacobian_add_alt_for_testing, p256_montjscalarmul,
     p256_montjscalarmul_alt},
    {Curve::P384, p384_montjdouble, p384_montjdouble_alt, nullptr, nullptr, p384_montjscalarmul,
     p384_montjscalarmul_alt},
    {Curve::P521, p521_jdouble, p521_jdouble_alt, nullptr, nullptr, p521_jscalarmul, p521_jscalarmul_alt},
};

std::string curve_name(Curve c) { return c == Curve::P256 ? "P256" : c == Curve::P384 ? "P384" : "P521"; }
// GoogleTest finds this overload by argument-dependent lookup and prints the curve's name for a
// failing parameter in place of raw bytes.
void PrintTo(const PointForms &f, std::ostream *os) { *os << curve_name(f.c); }

// The fixture holds no state; each TEST_P body runs once for each entry of kCurves and reads it
// through GetParam.
class EcPoints : public ::testing::TestWithParam<PointForms> {};

// Runs both forms, checks that they agree word for word, returns the base-instruction result.
template <class Fn, class... A>
Words both(size_t len, Fn alt, Fn mulx, const A &...args) {
  Words r = run(len, alt, args...);
  if (have_mulx()) {
    EXPECT_EQ(run(len, mulx, args...), r) << "forms disagree";
  }
  return r;
}

TEST_P(EcPoints, DoublingMatchesOracleAndKeepsInfinity) {
  const PointForms &f = GetParam();
  // The seed depends on the curve, so each curve gets its own repeatable sequence.
  std::mt19937_64 rng(static_cast<uint64_t>(f.c) + 10);
  const size_t n = ec_oracle::words(f.c), len = 3 * n;
  for (int i = 0; i < 6; i++) {
    const Affine a = random_point(f.c, rng);
    const Words jac = jacobian(f.c, a, rng);
    const Words out = both(len, f.dbl_alt, f.dbl, jac);
    EXPECT_TRUE(all_below(f.c, out));
    // Compared in affine form because a doubling is free to choose any valid Z.
    EXPECT_EQ(affine(f.c, out), ec_oracle::add(f.c, a, a));
    Words alias = jac;
    f.dbl_alt(alias.data(), alias.data());
    EXPECT_EQ(alias, out);
  }
  // Z = 0 doubles to Z = 0 whatever X and Y hold; the all-zero triple stays all zero.
  Words inf = jacobian(f.c, random_point(f.c, rng), rng);
  // X and Y keep their random values, so it is Z alone that marks the point as infinity.
  std::fill(inf.begin() + 2 * n, inf.end(), 0);
  const Words d = both(len, f.dbl_alt, f.dbl, inf);
  EXPECT_EQ(Words(d.begin() + 2 * n, d.end()), Words(n, 0));
  EXPECT_EQ(both(len, f.dbl_alt, f.dbl, Words(len, 0)), Words(len, 0));
}

// Only P-256 exposes its addition (as a test seam); the P-384 and P-521 additions are covered
// through their scalar multiplications.
TEST(P256Points, AdditionSpecialCases) {
  const PointForms &f = kCurves[0];
  std::mt19937_64 rng(77);
  const size_t n = ec_oracle::words(f.c), len = 3 * n;
  const Words p = ec_oracle::prime(f.c);
  for (int i = 0; i < 6; i++) {
    const Affine a = random_point(f.c, rng), b = random_point(f.c, rng);
    const Words ja = jacobian(f.c, a, rng), jb = jacobian(f.c, b, rng);
    const Words sum = both(len, f.add_alt, f.add, ja, jb);
    EXPECT_TRUE(all_below(f.c, sum));
    EXPECT_EQ(affine(f.c, sum), ec_oracle::add(f.c, a, b));
    Words alias = ja;
    f.add_alt(alias.data(), alias.data(), jb.data());
    EXPECT_EQ(alias, sum);
    alias = jb;
    f.add_alt(alias.data(), ja.data(), alias.data());
    EXPECT_EQ(alias, sum);
    // Another representation of the same point: the all-zero triple, not the double.
    EXPECT_EQ(both(len, f.add_alt, f.add, ja, jacobian(f.c, a, rng)), Words(len, 0));
    // The negation: Z = 0.
    Affine na = a;
    // (x, p - y) is the negative of (x, y). The change is made on the plain affine value, and
    // jacobian then gives it a fresh Z.
    na.y = ec_oracle::sub_mod(small(0, n), a.y, p);
    const Words opp = both(len, f.add_alt, f.add, ja, jacobian(f.c, na, rng));
    EXPECT_EQ(Words(opp.begin() + 2 * n, opp.end()), Words(n, 0));
    // An operand with Z = 0 (any X, Y) returns the other operand's words.
    Words inf = jb;
    std::fill(inf.begin() + 2 * n, inf.end(), 0);
    EXPECT_EQ(both(len, f.add_alt, f.add, inf, ja), ja);
    EXPECT_EQ(both(len, f.add_alt, f.add, ja, inf), ja);
    EXPECT_EQ(both(len, f.add_alt, f.add, inf, inf), Words(len, 0));
  }
}

// Scalars on the edges of the reduction, the sign fold and the recoding.
std::vector<Words> edge_scalars(Curve c, std::mt19937_64 &rng) {
  const size_t n = ec_oracle::words(c);
  const Words ord = ec_oracle::order(c);
  // The bit at which large scalars are folded to a negated smaller one. Both sides of it are
  // tested, 2^fold - 1, 2^fold and 2^fold + 1, along with order - 2^fold and its successor. The
  // order itself and 0 must both give infinity.
  const size_t fold = c == Curve::P521 ? 520 : c == Curve::P256 ? 255 : 383;
  std::vector<Words> v = {small(0, n),
                          small(1, n),
                          small(2, n),
                          small(15, n),
                          small(16, n),
                          small(17, n),
                          ord,
                          plus(ord, 1),
                          plus(ord, 2),
                          minus(ord, 1),
                          minus(ord, 2),
                          all_ones(n),
                          minus(pow2(fold, n), 1),
                          pow2(fold, n),
                          plus(pow2(fold, n), 1),
                          ec_oracle::sub_mod(ord, pow2(fold, n), pow2(64 * n - 1, n)),
                          plus(ec_oracle::sub_mod(ord, pow2(fold, n), pow2(64 * n - 1, n)), 1)};
  if (c == Curve::P521) v.push_back(plus(ord, 0x1234));  // 576-bit scalars reduce modulo n
  // These fill all n words, so many are above the order; for P-521 they use the full 576 bits.
  for (int i = 0; i < 5; i++) v.push_back(rand_words(rng, n));
  return v;
}

TEST_P(EcPoints, ScalarMultiplicationMatchesOracle) {
  const PointForms &f = GetParam();
  std::mt19937_64 rng(static_cast<uint64_t>(f.c) + 100);
  const size_t n = ec_oracle::words(f.c), len = 3 * n;
  const Affine a = random_point(f.c, rng);
  const Words jac = jacobian(f.c, a, rng);
  for (const Words &k : edge_scalars(f.c, rng)) {
    const Words out = both(len, f.mul_alt, f.mul, k, jac);
    EXPECT_TRUE(all_below(f.c, out));
    // For scalars that are multiples of the order the oracle gives infinity, and affine then looks
    // at Z alone. The message shows the lowest scalar word, enough to find the failing edge case.
    EXPECT_EQ(affine(f.c, out), ec_oracle::scalar_mul(f.c, k, a)) << "scalar word 0 " << k[0];
  }
  // Scalar 1 returns the point's words, scalar 2 its doubling's.
  EXPECT_EQ(both(len, f.mul_alt, f.mul, small(1, n), jac), jac);
  // Compared word for word and not in affine form, so the multiplication must return the same Z as
  // the doubling routine, not just the same point.
  EXPECT_EQ(both(len, f.mul_alt, f.mul, small(2, n), jac), run(len, f.dbl_alt, jac));
  if (f.c == Curve::P256) {
    // The bit-255 fold: n - 1 negates the point's Y and keeps X and Z word for word.
    const Words neg = both(len, f.mul_alt, f.mul, minus(ec_oracle::order(f.c), 1), jac);
    Words want = jac;
    const Words y(jac.begin() + n, jac.begin() + 2 * n);
    // Y is negated in its Montgomery form, which is valid because -(y * R) = (-y) * R modulo p.
    const Words ny = ec_oracle::sub_mod(small(0, n), y, ec_oracle::prime(f.c));
    std::copy(ny.begin(), ny.end(), want.begin() + n);
    EXPECT_EQ(neg, want);
  }
  // Infinity in, infinity out; the result may be the point's own array.
  Words inf = jac;
  std::fill(inf.begin() + 2 * n, inf.end(), 0);
  const Words r = both(len, f.mul_alt, f.mul, rand_words(rng, n), inf);
  EXPECT_EQ(Words(r.begin() + 2 * n, r.end()), Words(n, 0));
  const Words k = rand_words(rng, n);
  Words alias = jac;
  // The result overwrites the point, so the routine must have finished reading the point before it
  // stores its output.
  f.mul_alt(alias.data(), k.data(), alias.data());
  EXPECT_EQ(alias, run(len, f.mul_alt, k, jac));
}

// Runs the EcPoints tests over the table and names each run after its curve. GoogleTest wants
// these suffixes unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Curves, EcPoints, ::testing::ValuesIn(kCurves), [](const ::testing::TestParamInfo<PointForms> &i) {
      return std::string(i.param.c == Curve::P256 ? "P256" : i.param.c == Curve::P384 ? "P384" : "P521");
    });

}  // namespace

// ---- the dedicated P-256 method's kernels --------------------------------------------------------

namespace {

const Words kP256 = ec_oracle::prime(Curve::P256);
const Words kN256 = ec_oracle::order(Curve::P256);

// a * b / 2^256 modulo m.
Words mont_product(const Words &a, const Words &b, const Words &m) {
  // Works for the field prime and the group order alike, as R is 2^256 for both. Multiplying by R
  // mod m returns a itself when a is below m.
  return ec_oracle::mul_mod(ec_oracle::mul_mod(a, b, m), ec_oracle::inv_mod(ec_oracle::pow2_mod(256, m), m),
                            m);
}

// A stand-alone helper because the order squaring takes its repeat count by value, while run
// passes data pointers.
Words ord_sqr(const Words &a, uint64_t rep, void (*fn)(uint64_t *, const uint64_t *, uint64_t)) {
  Words z(4);
  fn(z.data(), a.data(), rep);
  return z;
}

// Eight words, x then y, both in Montgomery form and with no Z. Infinity is all zeros, which
// cannot clash with a real point since (0, 0) is not on P-256.
Words affine_form(const Affine &a) {
  Words out(8, 0);
  if (a.infinity) return out;
  const Words x = to_form(Curve::P256, a.x), y = to_form(Curve::P256, a.y);
  std::copy(x.begin(), x.end(), out.begin());
  std::copy(y.begin(), y.end(), out.begin() + 4);
  return out;
}

}  // namespace

TEST(P256Kernels, FieldAndOrderProductsInBothForms) {
  std::mt19937_64 rng(256);
  const auto in = field_inputs(Curve::P256, rng, 8);
  for (const Words &a : in) {
    EXPECT_EQ(both(4, ecp_nistz256_sqr_montq, ecp_nistz256_sqr_montx, a), mont_product(a, a, kP256));
    for (const Words &b : in) {
      EXPECT_EQ(both(4, ecp_nistz256_mul_montq, ecp_nistz256_mul_montx, a, b), mont_product(a, b, kP256));
    }
    EXPECT_EQ(run(4, ecp_nistz256_neg, a), ec_oracle::sub_mod(small(0, 4), a, kP256));
    // to_form of 1 is R mod p, the identity of the Montgomery product, so each reduced value must
    // come back unchanged.
    EXPECT_EQ(run(4, ecp_nistz256_mul_mont, a, to_form(Curve::P256, small(1, 4))), a);
  }
  std::vector<Words> ord_in = {small(0, 4), small(1, 4), minus(kN256, 1), ec_oracle::pow2_mod(256, kN256)};
  for (int i = 0; i < 6; i++) ord_in.push_back(rand_below(rng, kN256));
  for (const Words &a : ord_in) {
    for (const Words &b : ord_in) {
      EXPECT_EQ(both(4, ecp_nistz256_ord_mul_montq, ecp_nistz256_ord_mul_montx, a, b),
                mont_product(a, b, kN256));
    }
    const Words once = mont_product(a, a, kN256);
    // Three squarings in a row: once is the first, its product with itself the second, and the
    // square of that the third. This is what a repeat count of 3 must give.
    const Words thrice =
        mont_product(mont_product(once, once, kN256), mont_product(once, once, kN256), kN256);
    EXPECT_EQ(ord_sqr(a, 1, ecp_nistz256_ord_sqr_montq), once);
    EXPECT_EQ(ord_sqr(a, 3, ecp_nistz256_ord_sqr_montq), thrice);
    if (have_mulx()) {
      EXPECT_EQ(ord_sqr(a, 3, ecp_nistz256_ord_sqr_montx), thrice);
    }
  }
  // The chain inversion in both forms (bignum_montinv_p256 is tested with the other fields).
  for (const Words &a : in) {
    EXPECT_EQ(both(4, p256_montinvq, p256_montinvx, a), run(4, bignum_montinv_p256, a));
  }
}

// Indexes are 1-based: 2 picks words 8 to 15 of the 64-entry affine table and words 12 to 23 of
// the 16-entry Jacobian table. Index 0 and indexes past the end must give all zeros, so the loop
// runs on to 66, beyond both tables.
TEST(P256Kernels, SelectionsReadEveryEntryAndKeepOne) {
  std::mt19937_64 rng(5);
  Words w5(16 * 12), w7(64 * 8);
  for (auto &v : w5) v = rng();
  for (auto &v : w7) v = rng();
  const bool avx2 = CRYPTO_raw_cpu_has(2, 5);
  for (int index = 0; index <= 66; index++) {
    SCOPED_TRACE(index);
    // The output buffers start at 1 in each word, so an all-zero result has to be written and
    // cannot be left over.
    Words want7(8, 0), got7(8, 1), want5(12, 0), got5(12, 1);
    if (index >= 1 && index <= 64)
      std::copy(w7.begin() + 8 * (index - 1), w7.begin() + 8 * index, want7.begin());
    if (index >= 1 && index <= 16)
      std::copy(w5.begin() + 12 * (index - 1), w5.begin() + 12 * index, want5.begin());
    ecp_nistz256_select_w7_nohw(got7.data(), w7.data(), index);
    EXPECT_EQ(got7, want7);
    ecp_nistz256_select_w5_nohw(got5.data(), w5.data(), index);
    EXPECT_EQ(got5, want5);
    if (avx2) {
      ecp_nistz256_avx2_select_w7(got7.data(), w7.data(), index);
      EXPECT_EQ(got7, want7);
      ecp_nistz256_avx2_select_w5(got5.data(), w5.data(), index);
      EXPECT_EQ(got5, want5);
    }
  }
}

TEST(P256Kernels, PointKernelsMatchTheOracle) {
  std::mt19937_64 rng(17);
  const Words zero12(12, 0);
  for (int i = 0; i < 6; i++) {
    const Affine a = random_point(Curve::P256, rng), b = random_point(Curve::P256, rng);
    const Words ja = jacobian(Curve::P256, a, rng), jb = jacobian(Curve::P256, b, rng);
    Affine na = a;
    na.y = ec_oracle::sub_mod(small(0, 4), a.y, kP256);
    const Affine twice = ec_oracle::add(Curve::P256, a, a);
    // Doubling, and the general addition with its special cases.
    EXPECT_EQ(affine(Curve::P256, both(12, ecp_nistz256_point_doubleq, ecp_nistz256_point_doublex, ja)),
              twice);
    const Words sum = both(12, ecp_nistz256_point_addq, ecp_nistz256_point_addx, ja, jb);
    EXPECT_TRUE(all_below(Curve::P256, sum));
    EXPECT_EQ(affine(Curve::P256, sum), ec_oracle::add(Curve::P256, a, b));
    const Words same = jacobian(Curve::P256, a, rng);
    // The same point under a different Z: the general addition must notice this and return the
    // double.
    EXPECT_EQ(affine(Curve::P256, both(12, ecp_nistz256_point_addq, ecp_nistz256_point_addx, ja, same)),
              twice);
    EXPECT_EQ(both(12, ecp_nistz256_point_addq, ecp_nistz256_point_addx, ja, jacobian(Curve::P256, na, rng)),
              zero12);
    Words inf = jb;
    std::fill(inf.begin() + 8, inf.end(), 0);
    EXPECT_EQ(both(12, ecp_nistz256_point_addq, ecp_nistz256_point_addx, inf, ja), ja);
    EXPECT_EQ(both(12, ecp_nistz256_point_addq, ecp_nistz256_point_addx, ja, inf), ja);
    const Words doubled_inf = run(12, ecp_nistz256_point_double, inf);
    EXPECT_EQ(Words(doubled_inf.begin() + 8, doubled_inf.end()), Words(4, 0));
    // The mixed addition: infinity on either side, and the same point giving the all-zero triple.
    const Words ab = affine_form(b);
    EXPECT_EQ(
        affine(Curve::P256, both(12, ecp_nistz256_point_add_affineq, ecp_nistz256_point_add_affinex, ja, ab)),
        ec_oracle::add(Curve::P256, a, b));
    EXPECT_EQ(both(12, ecp_nistz256_point_add_affineq, ecp_nistz256_point_add_affinex, ja, Words(8, 0)), ja);
    // Infinity plus an affine point must be that point with Z set to the Montgomery form of 1,
    // compared word for word. The expected triple is the eight affine words followed by R mod p.
    Words from_inf = both(12, ecp_nistz256_point_add_affineq, ecp_nistz256_point_add_affinex, inf, ab);
    Words want(ab);
    const Words one = to_form(Curve::P256, small(1, 4));
    want.insert(want.end(), one.begin(), one.end());
    EXPECT_EQ(from_inf, want);
    // Unlike the general addition, the mixed one does not double equal points; it returns the
    // all-zero triple, the same as infinity. A caller that can meet equal points has to handle
    // them itself.
    EXPECT_EQ(both(12, ecp_nistz256_point_add_affineq, ecp_nistz256_point_add_affinex,
                   jacobian(Curve::P256, b, rng), ab),
              zero12);
  }
}

// Checks the inverse for both the order and the prime as modulus. Values are plain here, with no
// factor of R on either side.
TEST(P256Kernels, BinaryEuclidInverse) {
  std::mt19937_64 rng(3);
  for (const Words &m : {kN256, kP256}) {
    std::vector<Words> in = {small(1, 4), minus(m, 1), ec_oracle::mod(pow2(200, 4), m), pow2(100, 4)};
    Words shifted = rand_below(rng, pow2(150, 4));
    // The odd low bit lands on bit 60 after the shift, so the value has exactly 60 trailing zeros.
    shifted[0] |= 1;
    Words big(4, 0);  // an odd value times 2^60: more trailing zeros than one pass clears
    // Two words are filled, so the low 68 bits of the odd value survive (68 + 60 = 128). The upper
    // two words stay zero and the value is below both moduli.
    big[0] = shifted[0] << 60;
    big[1] = (shifted[0] >> 4) | (shifted[1] << 60);
    in.push_back(big);
    for (int i = 0; i < 6; i++) in.push_back(rand_below(rng, m));
    for (const Words &a : in) {
      Words out(4);
      ASSERT_EQ(beeu_mod_inverse_vartime(out.data(), a.data(), m.data()), 1);
      EXPECT_EQ(out, ec_oracle::inv_mod(a, m));
    }
    // Zero has no inverse: the call must return 0 and leave the output as it was, which the fill
    // pattern shows.
    Words untouched(4, 0x5a5a5a5a5a5a5a5a);
    EXPECT_EQ(beeu_mod_inverse_vartime(untouched.data(), small(0, 4).data(), m.data()), 0);
    EXPECT_EQ(untouched, Words(4, 0x5a5a5a5a5a5a5a5a));
  }
}

// Calls the scalar inversions and the x-coordinate check through the group's method table, as the
// rest of the library would reach them.
TEST(P256Kernels, OrderInversionsAndXComparisonOfTheMethod) {
  const EC_GROUP *g = EC_group_p256();
  const EC_METHOD *m = g->meth;
  std::mt19937_64 rng(9);
  const Words r_mod_n = ec_oracle::pow2_mod(256, kN256);
  auto scalar = [](const Words &w) {
    // Zero initialisation keeps any words beyond the four copied ones at zero.
    EC_SCALAR s = {};
    std::copy(w.begin(), w.end(), s.words);
    return s;
  };
  auto words_of = [](const EC_SCALAR &s) { return Words(s.words, s.words + 4); };
  EC_SCALAR out;
  for (const Words &a : {small(0, 4), r_mod_n, rand_below(rng, kN256), rand_below(rng, kN256)}) {
    const EC_SCALAR in = scalar(a);
    m->scalar_inv0_montgomery(g, &out, &in);
    // The two inversions treat zero differently: scalar_inv0_montgomery maps it to 0, while
    // scalar_to_montgomery_inv_vartime returns 0 as a failure.
    if (a == small(0, 4)) {
      EXPECT_EQ(words_of(out), a);
      EXPECT_EQ(m->scalar_to_montgomery_inv_vartime(g, &out, &in), 0);
      continue;
    }
    // The input is read as u * R and the output is u^-1 * R, so their Montgomery product is R mod
    // n, the form of 1.
    EXPECT_EQ(mont_product(words_of(out), a, kN256), r_mod_n);
    ASSERT_EQ(m->scalar_to_montgomery_inv_vartime(g, &out, &in), 1);
    // out = a^-1 R: times a, out of the domain, gives 1.
    EXPECT_EQ(mont_product(words_of(out), a, kN256), small(1, 4));
  }

  // x = r, and x = r + n for an x between n and p; infinity and r + n >= p never match.
  const Affine a = random_point(Curve::P256, rng);
  const Words ja = jacobian(Curve::P256, a, rng);
  EC_JACOBIAN jp = {};
  std::copy(ja.begin(), ja.begin() + 4, jp.X.words);
  std::copy(ja.begin() + 4, ja.begin() + 8, jp.Y.words);
  std::copy(ja.begin() + 8, ja.end(), jp.Z.words);
  const EC_SCALAR rx = scalar(ec_oracle::mod(a.x, kN256));
  EXPECT_EQ(m->cmp_x_coordinate(g, &jp, &rx), 1);
  const EC_SCALAR other = scalar(plus(ec_oracle::mod(a.x, kN256), 1));
  EXPECT_EQ(m->cmp_x_coordinate(g, &jp, &other), 0);
  EC_JACOBIAN inf = jp;
  // X and Y stay those of a matching point, so the refusal must come from Z = 0.
  memset(inf.Z.words, 0, sizeof(inf.Z.words));
  EXPECT_EQ(m->cmp_x_coordinate(g, &inf, &rx), 0);
  BN_CTX *ctx = BN_CTX_new();
  EC_POINT *pt = EC_POINT_new(g);
  uint64_t i = 0;
  // Looks for a point whose x is n + i. About half of all x values belong to a point, so the
  // search ends after a few steps, with x still far below p.
  for (;; i++) {
    const Words x = plus(kN256, i);
    BIGNUM *bx = BN_new();
    // Builds the big integer from the top word down, shifting by 64 bits before each word is
    // added.
    for (int w = 3; w >= 0; w--) {
      BN_lshift(bx, bx, 64);
      BN_add_word(bx, x[w]);
    }
    const int ok = EC_POINT_set_compressed_coordinates_GFp(g, pt, bx, 0, ctx);
    BN_free(bx);
    if (ok) break;
    // A failed decompression leaves an entry in the error queue, which is cleared so that it does
    // not outlast the test.
    ERR_clear_error();
  }
  // x = n + i reduces to i modulo n, so r = i matches through r + n and not through r itself. The
  // neighbour i + 1 must not match.
  const EC_SCALAR small_r = scalar(small(i, 4)), next = scalar(small(i + 1, 4));
  EXPECT_EQ(m->cmp_x_coordinate(g, &pt->raw, &small_r), 1);
  EXPECT_EQ(m->cmp_x_coordinate(g, &pt->raw, &next), 0);
  // With r = n - 1 the second candidate would be 2n - 1, which is above p and so cannot be an
  // x-coordinate.
  const EC_SCALAR high = scalar(minus(kN256, 1));  // r + n >= p
  EXPECT_EQ(m->cmp_x_coordinate(g, &pt->raw, &high), 0);
  EC_POINT_free(pt);
  BN_CTX_free(ctx);
}
