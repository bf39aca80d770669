// Curve groups, points and encodings, keys, ECDH and ECDSA: behaviour, invalid inputs, and
// agreement with Botan 2 and Crypto++ in both directions.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/ecdh.h>
#include <klt_lc/err.h>
#include <klt_lc/rand.h>
#include <klt_lc/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ec_test_util.h"
#include "evp_test_util.h"
#include "fipsmodule/ec/ec_internal.h"

namespace {

using ec_test::BnPtr;
using ec_test::Bytes;
using ec_test::CurveCase;
using ec_test::kCurves;
using ec_test::KeyPtr;
using ec_test::PointPtr;
using ec_test::SigPtr;
using evp_test::last_error_is;
using evp_test::no_error;
using lc_test::from_hex;
using lc_test::to_hex;

// n may be 0; the first message of the ECDSA interoperability test is empty.
Bytes random_bytes(size_t n) {
  Bytes b(n);
  RAND_bytes(b.data(), b.size());
  return b;
}

// Returns n + delta, big endian, in the byte width of the order. The width is taken from n itself
// and not from the result, so n - 1 and n - 2 line up with the other scalars of a list.
Bytes order_bytes(const EC_GROUP *g, int delta) {
  BnPtr n(BN_dup(EC_GROUP_get0_order(g)));
  if (delta >= 0) {
    BN_add_word(n.get(), BN_ULONG(delta));
  } else {
    BN_sub_word(n.get(), BN_ULONG(-delta));
  }
  Bytes out(BN_num_bytes(EC_GROUP_get0_order(g)));
  BN_bn2bin_padded(out.data(), out.size(), n.get());
  return out;
}

// The buffer starts as zeros and the last byte is the least significant one, so this is v in the
// full width of the order.
Bytes small_scalar(const EC_GROUP *g, uint8_t v) {
  Bytes out(BN_num_bytes(EC_GROUP_get0_order(g)));
  out.back() = v;
  return out;
}

// k*G through the method's base multiplication, as an uncompressed encoding (00 for infinity).
Bytes base_mul(const EC_GROUP *g, const Bytes &k) {
  EC_SCALAR s;
  BnPtr bn = ec_test::bn_from_bytes(k);
  // The conversion takes only values below the order, so k must be reduced beforehand; n itself
  // would fail here.
  EXPECT_TRUE(klt_lc::ec::bignum_to_scalar(g, &s, bn.get()));
  PointPtr p(EC_POINT_new(g));
  EXPECT_TRUE(klt_lc::ec::point_mul_scalar_base(g, &p->raw, &s));
  return ec_test::encode_point(g, p.get(), POINT_CONVERSION_UNCOMPRESSED);
}

Bytes public_of(const EC_KEY *key) {
  return ec_test::encode_point(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key),
                               POINT_CONVERSION_UNCOMPRESSED);
}

// Padding keeps leading zero bytes, so the oracle gets a scalar of fixed width even when the
// private key is numerically short.
Bytes private_of(const EC_KEY *key) {
  Bytes out(BN_num_bytes(EC_GROUP_get0_order(EC_KEY_get0_group(key))));
  BN_bn2bin_padded(out.data(), out.size(), EC_KEY_get0_private_key(key));
  return out;
}

KeyPtr generated(const EC_GROUP *g) {
  KeyPtr key(EC_KEY_new());
  // The group has to be set before generation, since it supplies the range of the private key and
  // the generator; && keeps that order and skips generation if setting the group fails.
  EXPECT_TRUE(EC_KEY_set_group(key.get(), g) && EC_KEY_generate_key(key.get()));
  return key;
}

// Picks the hash that goes with the curve's size. The Crypto++ helpers take the message and not
// the digest, so this choice must match the hash they apply, or the signatures would not verify
// across the libraries.
Bytes sha(ec_interop::Curve c, const Bytes &msg) {
  Bytes out;
  switch (c) {
    case ec_interop::Curve::P224:
      out.resize(SHA224_DIGEST_LENGTH);
      {
        // SHA-224 runs on the SHA-256 state with other starting values and a shortened output,
        // hence the type of st.
        SHA256_STATE st;
        SHA224_Init(&st);
        SHA224_Update(&st, msg.data(), msg.size());
        SHA224_Final(out.data(), &st);
      }
      break;
    case ec_interop::Curve::P384:
      out.resize(SHA384_DIGEST_LENGTH);
      SHA384(msg.data(), msg.size(), out.data());
      break;
    case ec_interop::Curve::P521:
      out.resize(SHA512_DIGEST_LENGTH);
      SHA512(msg.data(), msg.size(), out.data());
      break;
    default:
      out.resize(SHA256_DIGEST_LENGTH);
      SHA256(msg.data(), msg.size(), out.data());
  }
  return out;
}

// A DER signature varies in length with the leading bits of r and s. The buffer therefore starts
// at the upper bound from ECDSA_size and is cut to the length reported by the signer.
Bytes der_sign(const EC_KEY *key, const Bytes &digest) {
  Bytes sig(ECDSA_size(key));
  unsigned len = 0;
  EXPECT_TRUE(ECDSA_sign(0, digest.data(), digest.size(), sig.data(), &len, key));
  sig.resize(len);
  return sig;
}

// ---- groups -------------------------------------------------------------------------------------

TEST(EcGroups, BuiltInGroupsAndTheirParameters) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    // Built-in groups are shared objects: looking one up or duplicating it must return the very
    // same pointer, not an equal copy.
    EXPECT_EQ(EC_GROUP_new_by_curve_name(c.nid), g);
    EXPECT_EQ(EC_GROUP_get_curve_name(g), c.nid);
    EXPECT_EQ(EC_GROUP_dup(g), g);
    EXPECT_EQ(EC_GROUP_cmp(g, g, nullptr), 0);
    // Freeing a built-in group must have no effect, as the rest of the loop goes on reading g.
    EC_GROUP_free(EC_GROUP_new_by_curve_name(c.nid));
    EXPECT_EQ(EC_GROUP_order_bits(g), c.nid == 716 ? 521 : c.nid == 713 ? 224 : c.nid == 715 ? 384 : 256);
    BnPtr p(BN_new()), a(BN_new()), b(BN_new());
    ASSERT_TRUE(EC_GROUP_get_curve_GFp(g, p.get(), a.get(), b.get(), nullptr));
    EXPECT_EQ(BN_num_bytes(p.get()), c.field_len);
    // 714 is the one curve here with a = 0 and b = 7; on the others a is -3 modulo p.
    if (c.nid == 714) {
      EXPECT_TRUE(BN_is_zero(a.get()));
      EXPECT_TRUE(BN_is_word(b.get(), 7));
    } else {
      // a is stored as a residue, so -3 appears as p - 3, and adding 3 must give p exactly.
      BN_add_word(a.get(), 3);
      EXPECT_EQ(BN_cmp(a.get(), p.get()), 0) << "a = p - 3";
    }
    // The generator agrees with the oracle's 1 * G.
    EXPECT_EQ(ec_test::encode_point(g, EC_GROUP_get0_generator(g), POINT_CONVERSION_UNCOMPRESSED),
              ec_interop::botan_base_mul(c.oracle, {1}));
  }
  // A result of 1 means the groups differ and 0 means they are equal, the reverse of a boolean
  // test.
  EXPECT_EQ(EC_GROUP_cmp(EC_group_p256(), EC_group_p384(), nullptr), 1);
  for (int nid : {0, 814}) {
    EXPECT_EQ(EC_GROUP_new_by_curve_name(nid), nullptr);
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_UNKNOWN_GROUP));
  }
  // Representations: Montgomery one for P-256, plain one for P-521.
  EXPECT_EQ(EC_group_p521()->generator.raw.Z.words[0], 1u);
  EXPECT_EQ(EC_group_p256()->generator.raw.Z.words[0], 1u);  // 2^256 mod p = 1 - 2^32 ... low word 1
  // This is the line that tells the two forms apart. The Montgomery one is 2^256 mod p = 2^224 -
  // 2^192 - 2^96 + 1, whose word 1 is 0xffffffff00000000, whereas a plain one has 0 there.
  EXPECT_NE(EC_group_p256()->generator.raw.Z.words[1], 0u);
}

// ---- point arithmetic ---------------------------------------------------------------------------

TEST(EcPoints, BaseMultiplesMatchBotan) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    // Both ends of the valid range: the smallest multiples, the values around 32, and n - 1 and n
    // - 2, which give -G and -2G.
    std::vector<Bytes> scalars = {small_scalar(g, 1),  small_scalar(g, 2),  small_scalar(g, 3),
                                  small_scalar(g, 31), small_scalar(g, 32), order_bytes(g, -1),
                                  order_bytes(g, -2)};
    // Around the top bit of the order's width, and a scalar of all ones in every window.
    Bytes top(scalars[0].size()), ones(scalars[0].size(), 0xff);
    // The P-521 order fills 66 bytes but only one bit of the first, so its top scalar is 2^520; on
    // a 32-byte order 0x80 gives 2^255. Both stay below n.
    top[0] = c.nid == 716 ? 0x01 : 0x80;
    // One bit less than top, with everything under it set: 2^255 - 1 for 32 bytes and 2^520 - 1
    // for P-521.
    ones[0] = c.nid == 716 ? 0x00 : 0x7f;
    scalars.push_back(top);
    scalars.push_back(ones);
    // The top bit and the lowest bit together, with nothing but zero digits between them.
    top.back() = 1;
    scalars.push_back(top);
    for (int i = 0; i < 4; i++) {
      Bytes k = random_bytes(scalars[0].size());
      // Clearing the top bit keeps k below the order on the curves whose order fills its first
      // byte; P-521 has a single usable bit there, so the next line masks further.
      k[0] &= 0x7f;
      if (c.nid == 716) k[0] &= 1;
      scalars.push_back(k);
    }
    for (const Bytes &k : scalars)
      EXPECT_EQ(base_mul(g, k), ec_interop::botan_base_mul(c.oracle, k)) << to_hex(k);
  }
}

TEST(EcPoints, AdditionHandlesEveryCase) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    const EC_JACOBIAN &gen = g->generator.raw;
    EC_JACOBIAN inf = {}, two, sum, neg = gen;
    g->meth->dbl(g, &two, &gen);
    // Adding a point to itself makes the differences of both coordinates zero in the addition
    // formula, so add has to notice it and double instead.
    g->meth->add(g, &sum, &gen, &gen);
    EXPECT_TRUE(klt_lc::ec::points_equal(g, &sum, &two)) << "P + P doubles";
    klt_lc::ec::felem_neg(g, &neg.Y, &gen.Y);
    // Here x agrees and y does not, which must give infinity rather than a doubling.
    g->meth->add(g, &sum, &gen, &neg);
    EXPECT_TRUE(klt_lc::ec::is_infinity_mask(g, &sum)) << "P + (-P)";
    // Infinity is tried on either side, because the two operands are handled separately in an
    // addition; here it comes first and below it comes second.
    g->meth->add(g, &sum, &inf, &gen);
    EXPECT_TRUE(klt_lc::ec::points_equal(g, &sum, &gen));
    g->meth->add(g, &sum, &two, &inf);
    EXPECT_TRUE(klt_lc::ec::points_equal(g, &sum, &two));
    g->meth->dbl(g, &sum, &inf);
    EXPECT_TRUE(klt_lc::ec::is_infinity_mask(g, &sum));
    // Infinity counts as a point of the curve, so callers that must refuse it need a check of
    // their own.
    EXPECT_TRUE(klt_lc::ec::is_on_curve(g, &inf));
    EC_JACOBIAN off = gen;
    // Raising y by one while keeping x leaves the curve, since only y and -y belong to that x.
    klt_lc::ec::felem_add(g, &off.Y, &off.Y, klt_lc::ec::felem_one(g));
    EXPECT_FALSE(klt_lc::ec::is_on_curve(g, &off));
    EXPECT_FALSE(klt_lc::ec::points_equal(g, &gen, &inf));
    EXPECT_TRUE(klt_lc::ec::points_equal(g, &inf, &off.Z == nullptr ? &gen : &inf));
  }
}

TEST(EcPoints, PublicDoubleMultiplicationMatchesBotan) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    KeyPtr q = generated(g);
    EC_SCALAR u1, u2;
    // The temporary buffer lives until the end of the full expression, so its pointer stays valid
    // throughout the call.
    ASSERT_TRUE(klt_lc::ec::random_nonzero_scalar(g, &u1, Bytes(32).data()));
    ASSERT_TRUE(klt_lc::ec::random_nonzero_scalar(g, &u2, Bytes(32).data()));
    PointPtr r(EC_POINT_new(g));
    // With Q = dG the result must equal (u1 + u2 d)G. That turns a two-point product into a single
    // base multiple, which the oracle can compute.
    ASSERT_TRUE(klt_lc::ec::point_mul_public(g, &r->raw, &u1, &EC_KEY_get0_public_key(q.get())->raw, &u2));
    // u1 + u2 d, through the base multiplication.
    EC_SCALAR d, t, sum;
    ASSERT_TRUE(klt_lc::ec::bignum_to_scalar(g, &d, EC_KEY_get0_private_key(q.get())));
    // Only one factor is put in Montgomery form: t = u2 R, and the Montgomery product with plain d
    // is u2 R d / R = u2 d, already an ordinary scalar. Converting d as well would leave a stray
    // factor R.
    klt_lc::ec::scalar_to_montgomery(g, &t, &u2);
    klt_lc::ec::scalar_mul_montgomery(g, &t, &t, &d);
    klt_lc::ec::scalar_add(g, &sum, &t, &u1);
    Bytes k(BN_num_bytes(EC_GROUP_get0_order(g)));
    // Only the words in use by the order are written out, and k has the order's byte width, so the
    // oracle gets the sum modulo n, big endian.
    bn_words_to_big_endian(k.data(), k.size(), sum.words, g->order.N.width);
    EXPECT_EQ(ec_test::encode_point(g, r.get(), POINT_CONVERSION_UNCOMPRESSED),
              ec_interop::botan_base_mul(c.oracle, k));
  }
}

// The committed base-point tables are exactly what the generator writes.
// The x-coordinate comparison of verification, for an affine x below n and for one in [n, p) (which
// only r = x - n matches), on a point whose Z is not 1.
TEST(EcPoints, XCoordinateComparisonCoversXAboveTheOrder) {
  BN_CTX *ctx = BN_CTX_new();
  ASSERT_NE(ctx, nullptr);
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    // The order is below the prime on each of these curves, which is what makes room for an affine
    // x in [n, p).
    const BIGNUM *p = &g->field.N, *n = &g->order.N;
    // The first x = n + k (k = 0, 1, ...) that lies on the curve: y^2 = x^3 + a x + b.
    BnPtr x(BN_dup(n)), y(BN_new()), rhs(BN_new()), t(BN_new()), a(BN_new()), b(BN_new());
    ASSERT_TRUE(EC_GROUP_get_curve_GFp(g, nullptr, a.get(), b.get(), ctx));
    for (;;) {
      // The right-hand side is built as (x^2 + a) x + b, which saves computing the cube on its
      // own.
      ASSERT_TRUE(BN_mod_sqr(t.get(), x.get(), p, ctx));
      ASSERT_TRUE(BN_mod_add(t.get(), t.get(), a.get(), p, ctx));
      ASSERT_TRUE(BN_mod_mul(rhs.get(), t.get(), x.get(), p, ctx));
      ASSERT_TRUE(BN_mod_add(rhs.get(), rhs.get(), b.get(), p, ctx));
      // Roughly half of all x values have a y on the curve, so the search ends after a few steps.
      // A failed root leaves an error on the queue, which is cleared before the next x.
      if (BN_mod_sqrt(y.get(), rhs.get(), p, ctx) != nullptr) break;
      ERR_clear_error();
      ASSERT_TRUE(BN_add_word(x.get(), 1));
    }
    PointPtr pt(EC_POINT_new(g));
    ASSERT_TRUE(EC_POINT_set_affine_coordinates_GFp(g, pt.get(), x.get(), y.get(), ctx));
    // The same point as (4X, 8Y, 2Z).
    EC_JACOBIAN scaled = pt->raw, j = pt->raw, twice;
    const EC_FELEM *one = klt_lc::ec::felem_one(g);
    EC_FELEM two, four, eight;
    klt_lc::ec::felem_add(g, &two, one, one);
    klt_lc::ec::felem_add(g, &four, &two, &two);
    klt_lc::ec::felem_add(g, &eight, &four, &four);
    g->meth->felem_mul(g, &scaled.X, &scaled.X, &four);
    g->meth->felem_mul(g, &scaled.Y, &scaled.Y, &eight);
    scaled.Z = two;
    g->meth->dbl(g, &twice, &j);
    // The output is also the second input, so add has to cope with that overlap.
    g->meth->add(g, &j, &twice, &j);  // 3P, with Z not 1
    EC_FELEM x3;
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &j, &x3, nullptr));
    // x - n for the point found, and the affine x of 3P (below n for every curve here).
    BnPtr r(BN_new());
    // If the search stopped at x = n + 5, r is 5: the value a signature would carry, because ECDSA
    // reduces x modulo n.
    ASSERT_TRUE(BN_sub(r.get(), x.get(), n));
    EC_SCALAR rs, other;
    ASSERT_TRUE(klt_lc::ec::bignum_to_scalar(g, &rs, r.get()));
    // The affine x is r + n and not r, so a comparison that tried r alone would return 0. The next
    // line repeats it with Z = 2, where the candidate has to be multiplied by Z^2 first.
    EXPECT_EQ(g->meth->cmp_x_coordinate(g, &pt->raw, &rs), 1);
    EXPECT_EQ(g->meth->cmp_x_coordinate(g, &scaled, &rs), 1);
    EXPECT_EQ(g->meth->cmp_x_coordinate(g, &twice, &rs), 0);
    uint8_t bytes[EC_MAX_BYTES];
    size_t len;
    g->meth->felem_to_bytes(g, bytes, &len, &x3);
    BnPtr x3_bn(BN_bin2bn(bytes, len, nullptr));
    // This keeps the second half on the other branch: the x of 3P must itself be below n, so it
    // converts to a scalar without reduction and matches directly.
    ASSERT_LT(BN_cmp(x3_bn.get(), n), 0);
    ASSERT_TRUE(klt_lc::ec::bignum_to_scalar(g, &other, x3_bn.get()));
    EXPECT_EQ(g->meth->cmp_x_coordinate(g, &j, &other), 1);
    EXPECT_EQ(g->meth->cmp_x_coordinate(g, &j, &rs), 0);
    EC_JACOBIAN inf = {};
    // Infinity has no x-coordinate, so it must not match any scalar.
    EXPECT_EQ(g->meth->cmp_x_coordinate(g, &inf, &other), 0);
  }
  BN_CTX_free(ctx);
}

TEST(EcPoints, BaseTablesRegenerateIdentically) {
  // The directory comes from the build as a macro, and the scripts are run by python3, which must
  // therefore be on the PATH of the test run.
  const std::string dir = std::string(TORVO_SOURCE_DIR) + "/crypto/crypto/fipsmodule/ec/";
  for (auto [script, header] :
       {std::pair{"gen_tables.py", "base_tables.h"}, {"gen_p224_table.py", "p224_table.h"}}) {
    SCOPED_TRACE(header);
    // Binary mode keeps line endings as they are, since the comparison is byte for byte.
    std::ifstream f(dir + header, std::ios::binary);
    ASSERT_TRUE(f.good());
    std::stringstream committed;
    committed << f.rdbuf();
    FILE *pipe = popen(("python3 '" + dir + script + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string generated;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) generated.append(buf, n);
    // A script that fails, or a python3 that is not found, ends with a nonzero status and is
    // reported here rather than as a difference in the tables.
    ASSERT_EQ(pclose(pipe), 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both tables in full.
    EXPECT_TRUE(committed.str() == generated);
  }
}

// ---- encodings ----------------------------------------------------------------------------------

TEST(EcPointEncoding, AllFormsAgreeWithBotanBothWays) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    // Several random keys make it likely that points with an even and with an odd y both occur,
    // which the compressed and hybrid forms encode differently.
    for (int i = 0; i < 4; i++) {
      KeyPtr key = generated(g);
      const EC_POINT *pub = EC_KEY_get0_public_key(key.get());
      for (point_conversion_form_t form :
           {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID}) {
        const Bytes ours = ec_test::encode_point(g, pub, form);
        // The compressed form is a prefix byte and x; the other two add y. With 32-byte
        // coordinates that is 33 and 65 bytes.
        EXPECT_EQ(ours.size(), form == POINT_CONVERSION_COMPRESSED ? 1 + c.field_len : 1 + 2 * c.field_len);
        // Botan decodes our bytes and encodes the point again, so equality shows both that it
        // accepts them and that it would write the same ones.
        EXPECT_EQ(ours, ec_interop::botan_reencode(c.oracle, ours, form));
        // Botan's encoding of the same point decodes here to the same point.
        PointPtr back = ec_test::decode_point(g, ec_interop::botan_reencode(c.oracle, ours, form));
        ASSERT_TRUE(back);
        EXPECT_EQ(EC_POINT_cmp(g, back.get(), pub, nullptr), 0);
      }
    }
  }
}

TEST(EcPointEncoding, KnownGeneratorEncodings) {
  const EC_GROUP *g = EC_group_p256();
  const Bytes u = ec_test::encode_point(g, EC_GROUP_get0_generator(g), POINT_CONVERSION_UNCOMPRESSED);
  // The prefix 04 marks the uncompressed form, and x follows it directly.
  EXPECT_EQ(to_hex(u).substr(0, 10), "046b17d1f2");
  const Bytes comp = ec_test::encode_point(g, EC_GROUP_get0_generator(g), POINT_CONVERSION_COMPRESSED);
  EXPECT_EQ(comp.size(), 33u);
  // 03 stands for an odd y and 02 for an even one, so this also fixes the parity of the
  // generator's y.
  EXPECT_EQ(comp[0], 0x03);
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(EC_POINT_point2cbb(&cbb, EC_group_p384(), EC_GROUP_get0_generator(EC_group_p384()),
                                 POINT_CONVERSION_UNCOMPRESSED, nullptr));
  // One prefix byte and two 48-byte coordinates. The builder is never finished, so it still owns
  // its buffer and needs the cleanup below.
  EXPECT_EQ(CBB_len(&cbb), 97u);
  CBB_cleanup(&cbb);
}

TEST(EcPointEncoding, InvalidEncodingsAreRefused) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    const EC_POINT *gen = EC_GROUP_get0_generator(g);
    const Bytes u = ec_test::encode_point(g, gen, POINT_CONVERSION_UNCOMPRESSED);
    const Bytes comp = ec_test::encode_point(g, gen, POINT_CONVERSION_COMPRESSED);
    const Bytes hybrid = ec_test::encode_point(g, gen, POINT_CONVERSION_HYBRID);
    PointPtr p(EC_POINT_new(g));

    // Infinity: exactly one zero byte.
    ASSERT_TRUE(EC_POINT_oct2point(g, p.get(), Bytes{0}.data(), 1, nullptr));
    EXPECT_TRUE(klt_lc::ec::is_infinity_mask(g, &p->raw));
    // Infinity is a single zero byte whichever form is asked for.
    EXPECT_EQ(ec_test::encode_point(g, p.get(), POINT_CONVERSION_COMPRESSED), Bytes{0});
    uint8_t byte;
    // The buffer is given with length 0, so the call must return 0 and report the lack of room
    // instead of writing to byte.
    EXPECT_EQ(EC_POINT_point2oct(g, p.get(), POINT_CONVERSION_UNCOMPRESSED, &byte, 0, nullptr), 0u);
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL));

    // Wrong lengths. An empty input has its own reason, while a second byte after the infinity
    // marker, or a coordinate cut short by one byte, is an invalid encoding.
    struct {
      Bytes in;
      int reason;
      bool generator_after;
    } cases[] = {
        {Bytes{0, 0}, EC_R_INVALID_ENCODING, false},
        {Bytes{}, EC_R_BUFFER_TOO_SMALL, false},
        {Bytes(u.begin(), u.end() - 1), EC_R_INVALID_ENCODING, true},
        {Bytes(comp.begin(), comp.end() - 1), EC_R_INVALID_ENCODING, false},
    };
    for (const auto &t : cases) {
      EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), t.in.data(), t.in.size(), nullptr)) << to_hex(t.in);
      EXPECT_TRUE(last_error_is(ERR_LIB_EC, t.reason)) << to_hex(t.in);
    }
    // None of these is a prefix in use (02, 03, 04, 06 and 07 are); 05 is the uncompressed marker
    // with a parity bit set, which that form does not have.
    for (uint8_t first : {0x01, 0x05, 0x08, 0xff}) {
      Bytes bad = u;
      bad[0] = first;
      EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), bad.data(), bad.size(), nullptr));
      EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_ENCODING)) << int(first);
    }
    // A failed uncompressed decode leaves the generator, not the attacker's coordinates.
    Bytes off = u;
    // Changing the lowest bit of y keeps the length and the prefix valid, so only the curve
    // equation can refuse the point.
    off.back() ^= 1;
    EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), off.data(), off.size(), nullptr));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE));
    EXPECT_EQ(EC_POINT_cmp(g, p.get(), gen, nullptr), 0);
    // Hybrid: the parity bit must match y.
    Bytes flipped = hybrid;
    // This swaps 06 and 07 while y stays the same. The untouched encoding is accepted just below,
    // so the parity bit alone caused the refusal.
    flipped[0] ^= 1;
    EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), flipped.data(), flipped.size(), nullptr));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_ENCODING));
    EXPECT_TRUE(EC_POINT_oct2point(g, p.get(), hybrid.data(), hybrid.size(), nullptr));
    // Coordinates at or above p.
    BnPtr prime(BN_new());
    EC_GROUP_get_curve_GFp(g, prime.get(), nullptr, nullptr, nullptr);
    Bytes big = u;
    // Writes p itself as x, the smallest value out of range. Reduced modulo p it would be 0, so a
    // decoder that reduced silently would miss the error.
    BN_bn2bin_padded(big.data() + 1, c.field_len, prime.get());
    EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), big.data(), big.size(), nullptr));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_DECODE_ERROR));
    Bytes cbig(comp.size());
    // The compressed path reports an x out of range with a different reason than the uncompressed
    // path above, so callers can't expect one code for both.
    cbig[0] = 0x02;
    BN_bn2bin_padded(cbig.data() + 1, c.field_len, prime.get());
    EXPECT_FALSE(EC_POINT_oct2point(g, p.get(), cbig.data(), cbig.size(), nullptr));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_ENCODING));
    // An x without a square root: reason 107 alone, the square-root error taken off the queue.
    Bytes nosqrt = comp;
    int found = 0;
    for (int i = 0; i < 64 && !found; i++) {
      // Only the last byte of x varies. About every second x has no y on the curve, so 64 tries
      // are ample.
      nosqrt.back() = uint8_t(i);
      ERR_clear_error();
      if (!EC_POINT_oct2point(g, p.get(), nosqrt.data(), nosqrt.size(), nullptr) &&
          ERR_GET_REASON(ERR_peek_last_error()) == EC_R_INVALID_COMPRESSED_POINT) {
        found = 1;
        // The oldest and the newest queue entry being equal shows that no other error was left in
        // front of this one.
        EXPECT_EQ(ERR_peek_error(), ERR_peek_last_error()) << "nothing but reason 107";
        EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_COMPRESSED_POINT));
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(EcPointEncoding, PointsOfAnotherCurveAreRefused) {
  PointPtr p(EC_POINT_new(EC_group_p384()));
  const Bytes u = ec_test::encode_point(EC_group_p256(), EC_GROUP_get0_generator(EC_group_p256()),
                                        POINT_CONVERSION_UNCOMPRESSED);
  // The group argument and the group of the point disagree, and that has to be noticed before the
  // bytes, valid for P-256, are looked at as a result.
  EXPECT_FALSE(EC_POINT_oct2point(EC_group_p256(), p.get(), u.data(), u.size(), nullptr));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS));
  // The comparison has three outcomes: 0 for equal, 1 for different and -1 for an error, so a test
  // for nonzero would take this error for a difference.
  EXPECT_EQ(EC_POINT_cmp(EC_group_p256(), p.get(), EC_GROUP_get0_generator(EC_group_p256()), nullptr), -1);
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS));
}

TEST(EcPointEncoding, ModularSquareRoots) {
  // The moduli cover different ways of finding a root: 7 is 3 mod 4, 13 is 5 mod 8, and 17 and 41
  // are 1 mod 8. The table also fixes which of the two roots is returned: 4 has the roots 2 and 11
  // modulo 13, and 11 is expected.
  struct {
    unsigned a, p;
    int root;  // -1: no root (reason 110), -2: p refused (reason 114)
  } const cases[] = {{2, 7, 4},   {4, 13, 11}, {2, 17, 6}, {10, 41, 16}, {3, 7, -1}, {3, 17, -1}, {13, 13, 0},
                     {17, 17, 0}, {41, 41, 0}, {5, 1, -2}, {5, 18, -2},  {0, 41, 0}, {1, 41, 1},  {3, 2, 1}};
  BN_CTX *ctx = BN_CTX_new();
  for (const auto &t : cases) {
    BnPtr a(BN_new()), p(BN_new());
    BN_set_word(a.get(), t.a);
    BN_set_word(p.get(), t.p);
    ERR_clear_error();
    // A null first argument makes the function allocate the result, which the caller then frees;
    // on failure r is null and BN_free ignores it.
    BIGNUM *r = BN_mod_sqrt(nullptr, a.get(), p.get(), ctx);
    if (t.root >= 0) {
      ASSERT_NE(r, nullptr) << t.a << " mod " << t.p;
      EXPECT_TRUE(BN_is_word(r, BN_ULONG(t.root))) << t.a << " mod " << t.p;
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_TRUE(last_error_is(ERR_LIB_BN, t.root == -1 ? BN_R_NOT_A_SQUARE : BN_R_P_IS_NOT_PRIME))
          << t.a << " mod " << t.p;
    }
    BN_free(r);
  }
  // A large Tonelli-Shanks case: P-224's p - 1 has 2^96 as a factor.
  BnPtr p(BN_new()), x(BN_new()), sq(BN_new());
  EC_GROUP_get_curve_GFp(EC_group_p224(), p.get(), nullptr, nullptr, nullptr);
  for (int i = 0; i < 8; i++) {
    BN_rand_range(x.get(), p.get());
    BN_mod_sqr(sq.get(), x.get(), p.get(), ctx);
    BIGNUM *r = BN_mod_sqrt(nullptr, sq.get(), p.get(), ctx);
    ASSERT_NE(r, nullptr);
    // The root may be x or p - x, so its square is compared and not the root itself.
    BN_mod_sqr(r, r, p.get(), ctx);
    EXPECT_EQ(BN_cmp(r, sq.get()), 0);
    BN_free(r);
  }
  BN_CTX_free(ctx);
}

// ---- keys ---------------------------------------------------------------------------------------

TEST(EcKeys, SettersValidate) {
  const EC_GROUP *g = EC_group_p256();
  KeyPtr key(EC_KEY_new());
  BnPtr one(BN_new());
  BN_one(one.get());
  // Without a group there is no order to check the range against, so a private key is refused
  // until one is set.
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), one.get()));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_MISSING_PARAMETERS));
  // Setting the same group again is allowed, but a different one is refused once the key has its
  // group.
  EXPECT_TRUE(EC_KEY_set_group(key.get(), g));
  EXPECT_TRUE(EC_KEY_set_group(key.get(), g));
  EXPECT_FALSE(EC_KEY_set_group(key.get(), EC_group_p384()));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_GROUP_MISMATCH));
  EXPECT_FALSE(EC_KEY_set_public_key(key.get(), nullptr));
  EXPECT_EQ(EC_KEY_get0_public_key(key.get()), nullptr);

  BnPtr zero(BN_new()), n(BN_dup(EC_GROUP_get0_order(g))), n1(BN_dup(EC_GROUP_get0_order(g)));
  BN_sub_word(n1.get(), 1);
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), zero.get()));
  // Zero leaves a single error, whereas n, tried below, leaves two: the scalar conversion refuses
  // it first and the setter adds its own reason.
  EXPECT_EQ(ERR_peek_error(), ERR_peek_last_error());
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY));
  EXPECT_FALSE(EC_KEY_set_private_key(key.get(), n.get()));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_INVALID_SCALAR);
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY));
  // n - 1 is the largest private key allowed.
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), n1.get()));
  EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(key.get()), n1.get()), 0);

  // The generator as public key matches scalar 1 only.
  ASSERT_TRUE(EC_KEY_set_public_key(key.get(), EC_GROUP_get0_generator(g)));
  BnPtr two(BN_new());
  BN_set_word(two.get(), 2);
  // The setter checks only the range; that 2 does not belong to the public key G is found by
  // EC_KEY_check_key alone.
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), two.get()));
  EXPECT_FALSE(EC_KEY_check_key(key.get()));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY));
  ASSERT_TRUE(EC_KEY_set_private_key(key.get(), one.get()));
  EXPECT_TRUE(EC_KEY_check_key(key.get()));
}

TEST(EcKeys, CheckNamesAForeignPointForBothPointChecks) {
  // The setters refuse a point of another curve, so it is planted directly.
  KeyPtr key(EC_KEY_new());
  ASSERT_TRUE(EC_KEY_set_group(key.get(), EC_group_p256()));
  // The key takes ownership of the duplicate and releases it when it is freed.
  key->pub_key = EC_POINT_dup(EC_GROUP_get0_generator(EC_group_p384()), EC_group_p384());
  ASSERT_NE(key->pub_key, nullptr);
  // The queue keeps 15 entries: after 13 markers, three more push the first marker out, two do not.
  ERR_clear_error();
  for (int i = 1; i <= 13; i++) ERR_put_error(ERR_LIB_CRYPTO, 0, i, "marker", 0);
  EXPECT_FALSE(EC_KEY_check_key(key.get()));
  // 13 markers and three errors make 16 entries, one more than fit, so marker 1 is gone and marker
  // 2 is now the oldest.
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, 2));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_POINT_IS_NOT_ON_CURVE));
  ERR_clear_error();
  // The counterpart: 12 markers and three errors make exactly 15, so marker 1 must survive. Fewer
  // than three errors would fail the first run and more than three would fail this one.
  for (int i = 1; i <= 12; i++) ERR_put_error(ERR_LIB_CRYPTO, 0, i, "marker", 0);
  EXPECT_FALSE(EC_KEY_check_key(key.get()));
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, 1));
  ERR_clear_error();
}

TEST(EcKeys, FreeReleasesTheDataSlots) {
  // Under the leak checker, a slot list that EC_KEY_free forgets fails the run.
  EC_KEY *key = EC_KEY_new();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->ex_data.sk, nullptr);
  // The list now belongs to the key, so EC_KEY_free has to release it along with the key; nothing
  // else here does.
  key->ex_data.sk = OPENSSL_sk_new_null();
  ASSERT_NE(key->ex_data.sk, nullptr);
  EC_KEY_free(key);
}

TEST(EcKeys, GeneratedKeysCheck) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    KeyPtr key = generated(c.group());
    EXPECT_TRUE(EC_KEY_check_key(key.get()));
    EXPECT_TRUE(EC_KEY_check_fips(key.get()));
    EXPECT_FALSE(BN_is_zero(EC_KEY_get0_private_key(key.get())));
    // Together with the zero check this puts the private key in the range 1 to n - 1.
    EXPECT_LT(BN_cmp(EC_KEY_get0_private_key(key.get()), EC_GROUP_get0_order(c.group())), 0);
    // The public point is k * G by the oracle.
    EXPECT_EQ(public_of(key.get()), ec_interop::botan_base_mul(c.oracle, private_of(key.get())));
  }
}

// ---- ECDH ---------------------------------------------------------------------------------------

TEST(Ecdh, SharedSecretsAgreeWithBotanAndCryptopp) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    KeyPtr ours = generated(g);
    for (const auto &theirs :
         {ec_interop::botan_generate(c.oracle), ec_interop::cryptopp_generate(c.oracle)}) {
      PointPtr peer = ec_test::decode_point(g, theirs.pub);
      ASSERT_TRUE(peer);
      // Three bytes more than needed: len goes in as the capacity and must come back as the field
      // length.
      Bytes secret(c.field_len + 3);
      size_t len = secret.size();
      ASSERT_TRUE(ECDH_compute_shared_secret(secret.data(), &len, peer.get(), ours.get()));
      ASSERT_EQ(len, c.field_len);
      secret.resize(len);
      // The oracles compute the same secret from the other side, with their private key and our
      // public one, so the two directions of the exchange are compared.
      EXPECT_EQ(secret, ec_interop::botan_ecdh(c.oracle, theirs.priv, public_of(ours.get())));
      EXPECT_EQ(secret, ec_interop::cryptopp_ecdh(c.oracle, theirs.priv, public_of(ours.get())));
    }
  }
}

TEST(Ecdh, InvalidPeersAreRefusedOnEveryCurve) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    KeyPtr key = generated(g);
    Bytes out(EC_MAX_BYTES);
    size_t len = out.size();

    // A new point starts out as infinity, so nothing needs to be set.
    PointPtr inf(EC_POINT_new(g));
    EXPECT_FALSE(ECDH_compute_shared_secret(out.data(), &len, inf.get(), key.get()));
    // Two errors are expected: the oldest gives the cause and the newest is the general validation
    // failure added on top.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_POINT_AT_INFINITY);
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED));

    // Off the curve: a point the decoder would refuse, put together by hand.
    PointPtr off(EC_POINT_dup(EC_GROUP_get0_generator(g), g));
    klt_lc::ec::felem_add(g, &off->raw.Y, &off->raw.Y, klt_lc::ec::felem_one(g));
    EXPECT_FALSE(ECDH_compute_shared_secret(out.data(), &len, off.get(), key.get()));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED));

    // The foreign curve has to differ from the one under test, so P-384 itself is paired with
    // P-256.
    const EC_GROUP *other = g == EC_group_p384() ? EC_group_p256() : EC_group_p384();
    EXPECT_FALSE(ECDH_compute_shared_secret(out.data(), &len, EC_GROUP_get0_generator(other), key.get()));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INCOMPATIBLE_OBJECTS));

    // The peer is valid this time, which leaves the absent private key as the only ground for
    // refusal.
    KeyPtr public_only = ec_test::key_from_public(g, public_of(key.get()));
    EXPECT_FALSE(ECDH_compute_shared_secret(out.data(), &len, EC_GROUP_get0_generator(g), public_only.get()));
    EXPECT_TRUE(last_error_is(ERR_LIB_ECDH, ECDH_R_NO_PRIVATE_VALUE));
  }
}

TEST(Ecdh, OutputIsTheXCoordinateAndNeedsRoom) {
  const EC_GROUP *g = EC_group_p256();
  // With private key 1 and peer G the shared point is G itself, so the secret must be the known x
  // of the generator.
  KeyPtr key = ec_test::key_from_private(g, small_scalar(g, 1));
  uint8_t out[32];
  size_t len = sizeof(out);
  ASSERT_TRUE(ECDH_compute_shared_secret(out, &len, EC_GROUP_get0_generator(g), key.get()));
  EXPECT_EQ(to_hex(out, len), "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
  // One byte too few for P-256: the call must fail and not return a shortened secret.
  len = 31;
  EXPECT_FALSE(ECDH_compute_shared_secret(out, &len, EC_GROUP_get0_generator(g), key.get()));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_BUFFER_TOO_SMALL);
  EXPECT_TRUE(last_error_is(ERR_LIB_ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE));
}

// ---- ECDSA --------------------------------------------------------------------------------------

TEST(Ecdsa, SignaturesInteroperateWithBotanAndCryptopp) {
  for (const CurveCase &c : kCurves) {
    SCOPED_TRACE(c.name);
    const EC_GROUP *g = c.group();
    KeyPtr ours = generated(g);
    const Bytes pub = public_of(ours.get());
    for (int i = 0; i < 3; i++) {
      // Message lengths 0, 17 and 34, so the empty message is covered too.
      const Bytes msg = random_bytes(size_t(17 * i));
      const Bytes digest = sha(c.oracle, msg);
      // Ours there.
      const Bytes sig = der_sign(ours.get(), digest);
      EXPECT_LE(sig.size(), ECDSA_size(ours.get()));
      // Botan is given the digest and Crypto++ the message, which it hashes itself; the second
      // check therefore covers the choice of hash as well.
      EXPECT_TRUE(ec_interop::botan_verify(c.oracle, pub, digest, sig));
      EXPECT_TRUE(ec_interop::cryptopp_verify_message(c.oracle, pub, msg, sig));
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(), ours.get()));
      // Theirs here.
      const auto bk = ec_interop::botan_generate(c.oracle);
      KeyPtr bkey = ec_test::key_from_public(g, bk.pub);
      const Bytes bsig = ec_interop::botan_sign(c.oracle, bk.priv, digest);
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), bsig.data(), bsig.size(), bkey.get()));
      const auto ck = ec_interop::cryptopp_generate(c.oracle);
      KeyPtr ckey = ec_test::key_from_public(g, ck.pub);
      const Bytes csig = ec_interop::cryptopp_sign_message(c.oracle, ck.priv, msg);
      EXPECT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), csig.data(), csig.size(), ckey.get()));
    }
  }
}

TEST(Ecdsa, TamperedSignaturesFail) {
  const EC_GROUP *g = EC_group_p256();
  KeyPtr key = generated(g);
  const Bytes digest = random_bytes(32);
  SigPtr sig(ECDSA_do_sign(digest.data(), digest.size(), key.get()));
  ASSERT_TRUE(sig);
  SigPtr again(ECDSA_do_sign(digest.data(), digest.size(), key.get()));
  // r depends only on the nonce and not on the message, so two equal values would mean that a
  // nonce was used twice.
  EXPECT_NE(BN_cmp(sig->r, again->r), 0) << "nonces differ";
  EXPECT_TRUE(ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get()));
  // The first, a middle and the last bit of the digest: 77 is bit 5 of byte 9, so the mask there
  // is 0x20.
  for (size_t bit : {0, 77, 255}) {
    Bytes d = digest;
    d[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_FALSE(ECDSA_do_verify(d.data(), d.size(), sig.get(), key.get()));
    EXPECT_TRUE(last_error_is(ERR_LIB_ECDSA, ECDSA_R_MISMATCHED_SIGNATURE));
  }
  BN_add_word(sig->s, 1);
  EXPECT_FALSE(ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get()));
  ERR_clear_error();
  // A longer digest counts by its leading bytes only.
  Bytes longer = digest;
  // Only the leftmost 256 bits count for a 256-bit order. The added bytes are ignored, and the
  // signature made over 64 bytes also verifies for the first 32.
  longer.resize(64, 0xab);
  SigPtr sig2(ECDSA_do_sign(longer.data(), longer.size(), key.get()));
  EXPECT_TRUE(ECDSA_do_verify(digest.data(), digest.size(), sig2.get(), key.get()));
  // Out-of-range and zero components.
  BN_copy(sig2->r, EC_GROUP_get0_order(g));
  EXPECT_FALSE(ECDSA_do_verify(digest.data(), digest.size(), sig2.get(), key.get()));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), EC_R_INVALID_SCALAR);
  EXPECT_TRUE(last_error_is(ERR_LIB_ECDSA, ECDSA_R_BAD_SIGNATURE));
  // A new signature object holds r = s = 0, which is below the range.
  SigPtr empty(ECDSA_SIG_new());
  EXPECT_FALSE(ECDSA_do_verify(digest.data(), digest.size(), empty.get(), key.get()));
  EXPECT_TRUE(last_error_is(ERR_LIB_ECDSA, ECDSA_R_BAD_SIGNATURE));
}

TEST(Ecdsa, PublicKeyAtInfinityVerifiesNothing) {
  // With Q = infinity, u1 G + u2 Q = u1 G: r = x(G) and s = r with digest = r would verify.
  const EC_GROUP *g = EC_group_p256();
  KeyPtr key(EC_KEY_new());
  PointPtr inf(EC_POINT_new(g));
  ASSERT_TRUE(EC_KEY_set_group(key.get(), g) && EC_KEY_set_public_key(key.get(), inf.get()));
  BnPtr gx(BN_new());
  EC_POINT_get_affine_coordinates_GFp(g, EC_GROUP_get0_generator(g), gx.get(), nullptr, nullptr);
  SigPtr sig(ECDSA_SIG_new());
  BN_copy(sig->r, gx.get());
  // With digest = r = s, both u1 = digest / s and u2 = r / s are 1, so the sum would be G +
  // infinity = G, whose x is r. The equation holds, and only the refusal of the public key can
  // stop it.
  BN_copy(sig->s, gx.get());
  Bytes digest(32);
  BN_bn2bin_padded(digest.data(), digest.size(), gx.get());
  EXPECT_FALSE(ECDSA_do_verify(digest.data(), digest.size(), sig.get(), key.get()));
  EXPECT_TRUE(last_error_is(ERR_LIB_ECDSA, ECDSA_R_BAD_SIGNATURE));
}

TEST(Ecdsa, OnlyCanonicalDerIsAccepted) {
  SigPtr fresh(ECDSA_SIG_new());
  uint8_t *der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(ECDSA_SIG_to_bytes(&der, &der_len, fresh.get()));
  // Zero is still written as an INTEGER with one content byte: 02 01 00, twice, inside a SEQUENCE
  // of 6 bytes.
  EXPECT_EQ(to_hex(der, der_len), "3006020100020100");
  // The encoder allocated the buffer and the caller owns it.
  OPENSSL_free(der);

  const EC_GROUP *g = EC_group_p256();
  KeyPtr key = generated(g);
  const Bytes digest = random_bytes(32);
  Bytes sig;
  // A signature whose r has its top bit set, so that the leading zero byte is required.
  for (int i = 0; i < 64; i++) {
    sig = der_sign(key.get(), digest);
    // Bytes 0 to 3 are the SEQUENCE header and the tag and length of r, so sig[4] is the first
    // content byte of r. About half of all signatures begin it with a zero.
    if (sig[4] == 0x00) break;
  }
  // 33 is the zero byte and 32 bytes of r. The altered encodings below write the lengths 34 and 32
  // by hand, so they depend on this.
  ASSERT_EQ(sig[3], 33);
  ASSERT_TRUE(ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(), key.get()));
  // Both pieces keep their own tag and length: r is 2 + 33 bytes from offset 2, and s is what
  // remains.
  const Bytes r(sig.begin() + 2, sig.begin() + 2 + 2 + sig[3]);
  const Bytes s(sig.begin() + 2 + r.size(), sig.end());
  auto with = [](std::initializer_list<Bytes> parts) { return evp_test::cat(parts); };
  // Where an entry changes the size of the content, the outer length is adjusted with it, so that
  // only the named rule is broken. The extra zero makes r 34 bytes and the SEQUENCE one longer;
  // dropping the required zero makes r 32 bytes and the SEQUENCE one shorter.
  const Bytes bad[] = {
      with({sig, Bytes{0}}),                                     // byte after the SEQUENCE
      with({Bytes{0x30, uint8_t(sig[1] + 1)}, r, s, Bytes{0}}),  // byte inside it
      with({Bytes{0x30, 0x81, sig[1]}, r, s}),                   // long-form length
      with({Bytes{0x30, uint8_t(sig[1] + 1), 0x02, 34, 0}, Bytes(r.begin() + 2, r.end()), s}),  // extra zero
      with({Bytes{0x30, uint8_t(sig[1] - 1), 0x02, 32}, Bytes(r.begin() + 3, r.end()), s}),     // negative r
      with({Bytes{0x31}, Bytes(sig.begin() + 1, sig.end())}),                                   // SET
  };
  for (const Bytes &b : bad) {
    EXPECT_FALSE(ECDSA_verify(0, digest.data(), digest.size(), b.data(), b.size(), key.get())) << to_hex(b);
    ERR_clear_error();
  }
}

TEST(Ecdsa, SizesAndHooks) {
  // Upper bounds of the DER length, in the order of kCurves. For a 32-byte order, r and s take up
  // to 33 bytes each with the sign byte, so 2 * (2 + 33) + 2 = 72. For P-521 the bound is 2 * (2 +
  // 67) + 3 = 141, as a content above 127 bytes needs a longer length field.
  const size_t sizes[] = {64, 72, 104, 141, 72};
  for (size_t i = 0; i < std::size(kCurves); i++) {
    KeyPtr key(EC_KEY_new());
    // Without a group there is no order to derive a size from, and the answer is 0.
    EXPECT_EQ(ECDSA_size(key.get()), 0u);
    EC_KEY_set_group(key.get(), kCurves[i].group());
    EXPECT_EQ(ECDSA_size(key.get()), sizes[i]) << kCurves[i].name;
  }
  EXPECT_EQ(ECDSA_size(nullptr), 0u);
  KeyPtr key(EC_KEY_new());
  EC_KEY_set_group(key.get(), EC_group_p256());
  const uint8_t digest[32] = {};
  // The key has a group but no private key, so signing must return null with an error.
  EXPECT_EQ(ECDSA_do_sign(digest, sizeof(digest), key.get()), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_ECDSA, ECDSA_R_PASSED_NULL_PARAMETER));
  // The key stores only a pointer to this table, so the table is static and outlives it. The
  // lambda captures nothing and can therefore serve as a plain function pointer.
  static const EC_KEY_METHOD hooked = {
      .init = nullptr,
      .finish = nullptr,
      .sign =
          [](int, const uint8_t *, int, uint8_t *, unsigned *len, const BIGNUM *, const BIGNUM *, EC_KEY *) {
            *len = 7;
            return 5;
          },
      .sign_sig = nullptr,
      .flags = 0};
  key->meth = &hooked;
  unsigned len = 0;
  uint8_t out[72];
  // The hook's return value and length must come back unchanged: 5 is not the 1 of an ordinary
  // success, and the key has no private part with which the built-in signer could work.
  EXPECT_EQ(ECDSA_sign(0, digest, sizeof(digest), out, &len, key.get()), 5);
  EXPECT_EQ(len, 7u);
}

}  // namespace
