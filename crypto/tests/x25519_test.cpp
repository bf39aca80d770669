// X25519: the RFC 7748 vectors, the Wycheproof file, both forms of the ladder and of the base-point
// multiplication, and comparisons with three other libraries in both directions.

#include <klt_lc/curve25519.h>
#include <klt_lc/err.h>

#include "cipher_test_util.h"
#include "curve25519/field.h"
#include "curve25519_oracle.h"
#include "curve25519_test_util.h"

namespace {

using c25519_test::Form;
using c25519_test::Words4;
using lc_oracle25519::Lib;
using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// Runs X25519 through the public calls and through the byte routines, which x25519_form and
// x25519_base_form reach for a chosen Form. Tests on X25519FormTest repeat for kMulx and kAlt and
// are skipped where the form cannot run. Points, scalars and results are 32-byte little-endian
// strings, often compared as hex so that a failure is readable. Random inputs come from generators
// seeded with constants, and the last test checks field inversion alone.
const char kP[] = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";  // little-endian

// Reads 32 bytes from both inputs without checking their size, and does not ask whether the
// processor can run the form: callers settle that first.
Bytes x25519_form(Form f, const Bytes &scalar, const Bytes &u) {
  Bytes out(32);
  if (f == Form::kMulx) {
    curve25519_x25519_byte(out.data(), scalar.data(), u.data());
  } else {
    curve25519_x25519_byte_alt(out.data(), scalar.data(), u.data());
  }
  return out;
}

// Fixed-base counterpart of x25519_form with the same preconditions; it must equal the ladder at u
// = 9.
Bytes x25519_base_form(Form f, const Bytes &scalar) {
  Bytes out(32);
  if (f == Form::kMulx) {
    curve25519_x25519base_byte(out.data(), scalar.data());
  } else {
    curve25519_x25519base_byte_alt(out.data(), scalar.data());
  }
  return out;
}

// Puts v in the low eight bytes, least significant first, and leaves the other 24 zero: 9 becomes
// 09 followed by 31 zero bytes.
Bytes u_of(uint64_t v) {
  Bytes b(32, 0);
  for (int i = 0; i < 8; i++) b[i] = uint8_t(v >> (8 * i));
  return b;
}

// Little-endian value + small constant (for p + k).
Bytes add_small(const Bytes &le, unsigned k) {
  Bytes r = le;
  // carry first holds k, then what is left above each byte. For p + 19 the low byte gives 0xed +
  // 0x13 = 0x100, so it becomes 0 and a 1 ripples up to turn 0x7f into 0x80. A carry out of the
  // last byte is dropped.
  unsigned carry = k;
  for (auto &b : r) {
    carry += b;
    b = uint8_t(carry);
    carry >>= 8;
  }
  return r;
}

TEST(X25519Rfc, Section5Vectors) {
  struct Case {
    const char *scalar, *u, *out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case &c : cases) {
    const Bytes k = from_hex(c.scalar), u = from_hex(c.u);
    Bytes out(32);
    ASSERT_EQ(1, X25519(out.data(), k.data(), u.data()));
    EXPECT_EQ(c.out, to_hex(out));
    // The routines decode the scalar themselves: an unclamped scalar gives the same result.
    for (Form f : {Form::kMulx, Form::kAlt}) {
      if (!c25519_test::form_runs_here(f)) continue;
      EXPECT_EQ(c.out, to_hex(x25519_form(f, k, u)));
    }
  }
}

TEST(X25519Rfc, Section5Iterated) {
  Bytes k = u_of(9), u = u_of(9);
  for (int i = 1; i <= 1000; i++) {
    Bytes out(32);
    ASSERT_EQ(1, X25519(out.data(), k.data(), u.data()));
    // The old scalar becomes the next point and the result the next scalar, so u must take k
    // before k is overwritten. An error in one round feeds into the rounds after it.
    u = k;
    k = out;
    if (i == 1) {
      EXPECT_EQ("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079", to_hex(k));
    }
  }
  EXPECT_EQ("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51", to_hex(k));
}

TEST(X25519Rfc, Section6DiffieHellman) {
  const Bytes a = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes b = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Bytes pa(32), pb(32), s1(32), s2(32);
  X25519_public_from_private(pa.data(), a.data());
  X25519_public_from_private(pb.data(), b.data());
  EXPECT_EQ("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a", to_hex(pa));
  EXPECT_EQ("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", to_hex(pb));
  ASSERT_EQ(1, X25519(s1.data(), a.data(), pb.data()));
  ASSERT_EQ(1, X25519(s2.data(), b.data(), pa.data()));
  EXPECT_EQ("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742", to_hex(s1));
  EXPECT_EQ(s1, s2);
}

TEST(X25519Wycheproof, SharedSecrets) {
  auto j = cipher_test::wycheproof("x25519_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    for (const auto &t : g["tests"]) {
      const Bytes pub = from_hex(t["public"].get<std::string>());
      const Bytes priv = from_hex(t["private"].get<std::string>());
      const std::string shared = t["shared"].get<std::string>();
      const std::string result = t["result"].get<std::string>();
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>());
      ASSERT_EQ(32u, pub.size());
      // The fill differs from zero, so an all-zero expected result passes only if the call really
      // wrote it, even when it returns 0.
      Bytes out(32, 0xaa);
      const int ok = X25519(out.data(), priv.data(), pub.data());
      // Every vector of the file is a computation (public values are never refused as such); the
      // all-zero results are the ones X25519 reports as a failure.
      EXPECT_NE(result, "invalid");
      EXPECT_EQ(shared, to_hex(out));
      // 64 hex digits are 32 zero bytes. Only the return value differs for them; the output was
      // already compared above.
      const bool zero = shared == std::string(64, '0');
      EXPECT_EQ(zero ? 0 : 1, ok);
      n++;
    }
  }
  // Without this, a file with no groups or tests would pass with nothing checked.
  EXPECT_GT(n, 0);
}

class X25519FormTest : public testing::TestWithParam<Form> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the TEST_P bodies call the
  // routines with no check of their own.
  void SetUp() override { C25519_SKIP_UNLESS_FORM_RUNS(GetParam()); }
};

TEST_P(X25519FormTest, LadderMatchesOraclesOnRandomInputs) {
  lc_test::Rng rng(0x25519);
  for (int i = 0; i < 64; i++) {
    const Bytes k = rng.bytes(32), u = rng.bytes(32);
    const Bytes ours = x25519_form(GetParam(), k, u);
    EXPECT_EQ(to_hex(lc_oracle25519::x25519(Lib::kBotan, k, u)), to_hex(ours));
    EXPECT_EQ(to_hex(lc_oracle25519::x25519(Lib::kNettle, k, u)), to_hex(ours));
    const Bytes sodium = lc_oracle25519::x25519(Lib::kSodium, k, u);
    // An empty vector means this oracle gave no result, and the round then rests on the other two.
    if (!sodium.empty()) {
      EXPECT_EQ(to_hex(sodium), to_hex(ours));
    }
  }
}

TEST_P(X25519FormTest, BaseMatchesLadderAndOracles) {
  lc_test::Rng rng(9);
  // The extremes of scalar decoding: all zeros become 2^254, and all ones become 2^255 - 8, the
  // largest decoded value.
  std::vector<Bytes> scalars = {Bytes(32, 0), Bytes(32, 0xff)};
  for (int i = 0; i < 48; i++) scalars.push_back(rng.bytes(32));
  for (const Bytes &k : scalars) {
    const Bytes base = x25519_base_form(GetParam(), k);
    EXPECT_EQ(to_hex(x25519_form(GetParam(), k, u_of(9))), to_hex(base));
    EXPECT_EQ(to_hex(lc_oracle25519::x25519_base(Lib::kSodium, k)), to_hex(base));
  }
  // The all-zero scalar decodes to 2^254.
  Bytes two254(32, 0);
  // Bit 6 of byte 31 is bit 31 * 8 + 6 = 254. The value is already in decoded form, so decoding
  // leaves it unchanged.
  two254[31] = 0x40;
  EXPECT_EQ(to_hex(lc_oracle25519::x25519_base(Lib::kBotan, two254)),
            to_hex(x25519_base_form(GetParam(), Bytes(32, 0))));
}

TEST_P(X25519FormTest, ScalarAndPointDecoding) {
  lc_test::Rng rng(7);
  for (int i = 0; i < 8; i++) {
    Bytes k = rng.bytes(32), u = rng.bytes(32);
    // Bit 255 starts clear so that setting it in u2 below is a real change.
    u[31] &= 0x7f;
    const Bytes ref = x25519_form(GetParam(), k, u);
    const Bytes ref_base = x25519_base_form(GetParam(), k);
    // Bits 0..2, 254 and 255 of the scalar are never used.
    for (int bit : {0, 1, 2, 254, 255}) {
      Bytes k2 = k;
      k2[bit / 8] ^= uint8_t(1 << (bit % 8));
      EXPECT_EQ(ref, x25519_form(GetParam(), k2, u)) << "scalar bit " << bit;
      EXPECT_EQ(ref_base, x25519_base_form(GetParam(), k2)) << "scalar bit " << bit;
    }
    // Bit 255 of the point is ignored.
    Bytes u2 = u;
    u2[31] |= 0x80;
    EXPECT_EQ(ref, x25519_form(GetParam(), k, u2));
  }
  // Values from p up are taken modulo p: p + 5 acts as 5, p + 9 as 9.
  const Bytes k = rng.bytes(32);
  // p = 2^255 - 19, so p + 5 and p + 9 still fit below 2^255 and test the reduction itself, not
  // the dropping of bit 255.
  const Bytes p = from_hex(kP);
  EXPECT_EQ(x25519_form(GetParam(), k, u_of(5)), x25519_form(GetParam(), k, add_small(p, 5)));
  EXPECT_EQ(x25519_form(GetParam(), k, u_of(9)), x25519_form(GetParam(), k, add_small(p, 9)));
  EXPECT_EQ(x25519_base_form(GetParam(), k), x25519_form(GetParam(), k, add_small(p, 9)));
}

TEST_P(X25519FormTest, SmallOrderPointsGiveZero) {
  // u = 0, 1, the two points of order 8, and p - 1, p, p + 1 (the same classes written from p up).
  const Bytes p = from_hex(kP);
  Bytes pm1 = p;
  pm1[0] -= 1;
  const std::vector<Bytes> points = {
      u_of(0),
      u_of(1),
      from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
      from_hex("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"),
      pm1,
      p,
      add_small(p, 1),
  };
  lc_test::Rng rng(11);
  // Any scalar will do: decoding clears its low three bits, which makes it a multiple of 8, and
  // that takes each of these points to the identity, written as u = 0.
  const Bytes k = rng.bytes(32);
  for (size_t i = 0; i < points.size(); i++) {
    EXPECT_EQ(std::string(64, '0'), to_hex(x25519_form(GetParam(), k, points[i]))) << i;
  }
}

TEST_P(X25519FormTest, OutputMayAliasAnInput) {
  lc_test::Rng rng(3);
  const Bytes k = rng.bytes(32), u = rng.bytes(32);
  const Bytes ref = x25519_form(GetParam(), k, u), ref_base = x25519_base_form(GetParam(), k);
  const bool mulx = GetParam() == Form::kMulx;
  // The references came from separate buffers. Each call below gets a fresh copy, because the
  // output overwrites the input it shares.
  Bytes a = k;
  (mulx ? curve25519_x25519_byte : curve25519_x25519_byte_alt)(a.data(), a.data(), u.data());
  EXPECT_EQ(ref, a);
  Bytes b = u;
  (mulx ? curve25519_x25519_byte : curve25519_x25519_byte_alt)(b.data(), k.data(), b.data());
  EXPECT_EQ(ref, b);
  Bytes c = k;
  (mulx ? curve25519_x25519base_byte : curve25519_x25519base_byte_alt)(c.data(), c.data());
  EXPECT_EQ(ref_base, c);
}

TEST_P(X25519FormTest, ResultsAreFullyReduced) {
  // Results are below p; the edge multiples where a coordinate is p - 1 or 0 included.
  lc_test::Rng rng(5);
  const Bytes p = from_hex(kP);
  // The bytes are little-endian, so the comparison starts at byte 31 and the first difference
  // decides. Equality gives false, since p itself is an unreduced zero.
  auto below_p = [&](const Bytes &v) {
    for (int i = 31; i >= 0; i--) {
      if (v[i] != p[i]) return v[i] < p[i];
    }
    return false;
  };
  for (int i = 0; i < 32; i++) {
    const Bytes k = rng.bytes(32), u = rng.bytes(32);
    EXPECT_TRUE(below_p(x25519_form(GetParam(), k, u)));
    EXPECT_TRUE(below_p(x25519_base_form(GetParam(), k)));
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, X25519FormTest, testing::Values(Form::kMulx, Form::kAlt),
                         c25519_test::form_name);

TEST(X25519Forms, AgreeWordForWord) {
  C25519_SKIP_UNLESS_FORM_RUNS(Form::kMulx);
  lc_test::Rng rng(0xf0f0);
  for (int i = 0; i < 200; i++) {
    Bytes k = rng.bytes(32), u = rng.bytes(32);
    // Some inputs near the edges of the word ranges.
    if (i % 4 == 1) std::fill(u.begin(), u.end(), 0xff);
    // Clears the two low 64-bit words of the scalar. The all-ones u of the line above acts as
    // 2^255 - 1 = p + 18 once bit 255 is dropped; the other rounds keep both inputs random.
    if (i % 4 == 2) std::fill(k.begin(), k.begin() + 16, 0);
    EXPECT_EQ(x25519_form(Form::kMulx, k, u), x25519_form(Form::kAlt, k, u));
    EXPECT_EQ(x25519_base_form(Form::kMulx, k), x25519_base_form(Form::kAlt, k));
  }
}

TEST(X25519Functions, AllZeroResultIsRefused) {
  lc_test::Rng rng(13);
  const Bytes k = rng.bytes(32);
  for (uint64_t u : {0, 1}) {
    // A nonzero fill shows that the refused call still writes its zeros.
    Bytes out(32, 0x55);
    const Bytes peer = u_of(u);
    EXPECT_EQ(0, X25519(out.data(), k.data(), peer.data()));
    EXPECT_EQ(Bytes(32, 0), out);
  }
  // The refusal shows only in the return value and queues no error.
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST(X25519Functions, KeypairPatternAndAgreement) {
  Bytes pub1(32), priv1(32), pub2(32), priv2(32);
  X25519_keypair(pub1.data(), priv1.data());
  X25519_keypair(pub2.data(), priv2.data());
  EXPECT_NE(priv1, priv2);
  for (const Bytes *priv : {&priv1, &priv2}) {
    // Clamping clears bits 0 to 2, sets bit 254 and clears bit 255; a stored key has each of these
    // the other way round. A top byte of 0x80 is therefore used as 0x40.
    EXPECT_EQ(0x07, (*priv)[0] & 0x07);
    EXPECT_EQ(0x80, (*priv)[31] & 0xc0);
  }
  Bytes again(32);
  X25519_public_from_private(again.data(), priv1.data());
  EXPECT_EQ(pub1, again);
  Bytes s1(32), s2(32);
  ASSERT_EQ(1, X25519(s1.data(), priv1.data(), pub2.data()));
  ASSERT_EQ(1, X25519(s2.data(), priv2.data(), pub1.data()));
  EXPECT_EQ(s1, s2);
  // The oracles agree on the stored (anti-clamped) key.
  EXPECT_EQ(pub1, lc_oracle25519::x25519_base(Lib::kSodium, priv1));
}

TEST(X25519Oracles, AgreementBothWays) {
  lc_test::Rng rng(0xd1ffe);
  for (Lib lib : {Lib::kSodium, Lib::kBotan, Lib::kNettle}) {
    SCOPED_TRACE(lc_oracle25519::lib_name(lib));
    for (int i = 0; i < 16; i++) {
      const Bytes ours = rng.bytes(32), theirs = rng.bytes(32);
      Bytes our_pub(32);
      X25519_public_from_private(our_pub.data(), ours.data());
      const Bytes their_pub = lc_oracle25519::x25519_base(lib, theirs);
      EXPECT_EQ(to_hex(lc_oracle25519::x25519_base(lib, ours)), to_hex(our_pub));
      Bytes shared(32);
      ASSERT_EQ(1, X25519(shared.data(), ours.data(), their_pub.data()));
      // The other library computes the secret from its private key and our public key, the reverse
      // of the call above.
      EXPECT_EQ(to_hex(lc_oracle25519::x25519(lib, theirs, our_pub)), to_hex(shared));
    }
  }
}

// The divstep inversion against the Fermat chain x^(p - 2): edges, values from p up and random ones.
TEST(X25519Field, InversionMatchesFermat) {
  using namespace klt_lc::f25519;
  const uint64_t kAll = ~uint64_t(0);
  // Words run from least to most significant. The last two also lie above p: 2^256 - 1 = 2p + 37
  // and 2^255 = p + 19, so they must invert as 37 and 19.
  std::vector<Words4> inputs = {
      {{0, 0, 0, 0}},
      {{1, 0, 0, 0}},
      {{2, 0, 0, 0}},
      {{0xffffffffffffffecULL, kAll, kAll, 0x7fffffffffffffffULL}},  // p - 1
      {{0xffffffffffffffedULL, kAll, kAll, 0x7fffffffffffffffULL}},  // p, which is 0
      {{0xffffffffffffffeeULL, kAll, kAll, 0x7fffffffffffffffULL}},  // p + 1
      {{kAll, kAll, kAll, kAll}},
      {{0, 0, 0, uint64_t(1) << 63}},
  };
  lc_test::Rng rng(0x1a7);
  for (int i = 0; i < 2000; i++) inputs.push_back(c25519_test::words_of(rng.bytes(32)));
  for (const Words4 &x : inputs) {
    fe a, b;
    fe_invert<AltForm>(a, x.w);
    fe_invert_fermat<AltForm>(b, x.w);
    // Comparing memory asks for the same 32 bytes, not just values equal modulo p. For 0 and p the
    // power x^(p - 2) is 0, so the divstep routine has to give 0 as well.
    ASSERT_EQ(0, memcmp(a, b, 32)) << lc_test::to_hex(c25519_test::bytes_of_words(x.w, 4));
  }
}

}  // namespace
