// Ed25519: the RFC 8032 vectors, the Wycheproof file, the argument checks, the curve routines in both
// forms (scalars modulo L, point decoding, fixed-base and double-scalar multiplication) and
// comparisons with three other libraries in both directions.

#include <klt_lc/curve25519.h>
#include <klt_lc/err.h>
#include <klt_lc/sha.h>
#include <stdio.h>

#include <fstream>
#include <sstream>

#include "cipher_test_util.h"
#include "curve25519_oracle.h"
#include "curve25519_test_util.h"

namespace {

using c25519_test::Form;
using lc_oracle25519::Lib;
using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// The order of the base point, 2^252 plus a 125-bit tail. The last byte 0x10 is bit 252 (byte 31,
// bit 4), so from_hex gives the bytes in the order the scalar helpers expect.
const char kL[] = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";  // little-endian
// The field prime 2^255 - 19, also little-endian: the low byte is 256 - 19 = 0xed and the top byte
// is 0x7f because bit 255 is clear.
const char kP[] = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

Bytes cat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Little-endian 256-bit helpers for building scalars.
Bytes le_add_small(const Bytes &v, int k) {
  // k enters as the first carry, so adding 1 to ff 00 gives 00 01. A carry out of the last byte is
  // dropped, which makes the sum wrap at the length of v.
  Bytes r = v;
  int carry = k;
  for (auto &b : r) {
    carry += b;
    b = uint8_t(carry & 0xff);
    carry >>= 8;
  }
  return r;
}
Bytes le_sub_one(const Bytes &v) {
  Bytes r = v;
  for (auto &b : r) {
    // The test reads the byte before the decrement: a zero byte becomes 0xff and the borrow moves
    // on, a nonzero one ends it. So 00 01 becomes ff 00, and an all-zero input wraps to all 0xff.
    if (b-- != 0) break;
  }
  return r;
}
// Returns 2^bit for bit from 0 to 255; a larger value would write past the 32 bytes. For 253 the
// byte is 31 and the mask is 1 << 5 = 0x20.
Bytes le_bit(int bit) {
  Bytes r(32, 0);
  r[bit / 8] = uint8_t(1 << (bit % 8));
  return r;
}

Bytes keypair_public(const Bytes &seed, Bytes *priv = nullptr) {
  Bytes pub(32), sk(64);
  ED25519_keypair_from_seed(pub.data(), sk.data(), seed.data());
  if (priv != nullptr) *priv = sk;
  return pub;
}

// Expands the seed to the 64-byte private key on each call. A refusal is recorded with EXPECT
// because the ASSERT macros cannot be used in a function that returns a value; the test then goes
// on with whatever sig holds.
Bytes sign(int alg, const Bytes &seed, const Bytes &msg, const Bytes &ctx) {
  Bytes sk;
  keypair_public(seed, &sk);
  Bytes sig(64);
  EXPECT_EQ(
      1, ed25519_sign_internal(alg, sig.data(), msg.data(), msg.size(), sk.data(), ctx.data(), ctx.size()));
  return sig;
}

// Passes no lengths for the signature or the key, so callers must supply 64 and 32 bytes.
int verify(int alg, const Bytes &pub, const Bytes &msg, const Bytes &sig, const Bytes &ctx) {
  return ed25519_verify_internal(alg, msg.data(), msg.size(), sig.data(), pub.data(), ctx.data(), ctx.size());
}

// ---- curve routines through a form ---------------------------------------------------------------

struct Affine {
  // Words 0 to 3 are x and words 4 to 7 are y, least significant word first. Equality compares raw
  // words, so the same point with an unreduced coordinate would count as different.
  uint64_t w[8];
  bool operator==(const Affine &o) const { return memcmp(w, o.w, sizeof(w)) == 0; }
};

// Computes n*B. The scalar is handed over unreduced, which lets the tests pass values of L and
// above.
Affine mulbase(Form f, const Bytes &n) {
  const auto s = c25519_test::words_of(n);
  Affine r{};
  (f == Form::kMulx ? edwards25519_scalarmulbase : edwards25519_scalarmulbase_alt)(r.w, s.w);
  return r;
}

// Computes n*P + m*B, with m the scalar of the fixed base point. The order of the arguments
// follows the assembly routine: scalar, point, base scalar.
Affine muldouble(Form f, const Bytes &n, const Affine &p, const Bytes &m) {
  const auto a = c25519_test::words_of(n), b = c25519_test::words_of(m);
  Affine r{};
  (f == Form::kMulx ? edwards25519_scalarmuldouble : edwards25519_scalarmuldouble_alt)(r.w, a.w, p.w, b.w);
  return r;
}

// The status is 0 for success and 1 for a refused encoding, the reverse of the 1 and 0 that verify
// returns.
uint64_t decode(Form f, Affine *out, const Bytes &enc) {
  return (f == Form::kMulx ? edwards25519_decode : edwards25519_decode_alt)(out->w, enc.data());
}

Bytes encode(const Affine &p) {
  Bytes e(32);
  edwards25519_encode(e.data(), p.w);
  return e;
}

// Computes x*y + c modulo L. The inputs may be any 256-bit values, not just reduced ones.
Bytes madd(Form f, const Bytes &x, const Bytes &y, const Bytes &c) {
  const auto a = c25519_test::words_of(x), b = c25519_test::words_of(y), d = c25519_test::words_of(c);
  uint64_t z[4];
  (f == Form::kMulx ? bignum_madd_n25519 : bignum_madd_n25519_alt)(z, a.w, b.w, d.w);
  return c25519_test::bytes_of_words(z, 4);
}

Bytes mod_l(const Bytes &x) {
  // Rounds the byte count up to whole words and adds one spare. Empty input gives one word and 72
  // bytes give 9 + 1; the zero fill pads a partial last word.
  std::vector<uint64_t> w((x.size() + 7) / 8 + 1, 0);  // never empty: a 0-word input is valid
  if (!x.empty()) memcpy(w.data(), x.data(), x.size());
  // Drops the spare word from the count but not from the allocation, so an empty input goes in as
  // zero words with storage still behind the vector.
  w.pop_back();
  uint64_t z[4];
  bignum_mod_n25519(z, w.size(), w.data());
  return c25519_test::bytes_of_words(z, 4);
}

// Copies 32 bytes from each argument, so both must be at least that long. It does not check that
// the point is on the curve or that the coordinates are below p.
Affine point_of(const Bytes &x_le, const Bytes &y_le) {
  Affine p{};
  memcpy(p.w, x_le.data(), 32);
  memcpy(p.w + 4, y_le.data(), 32);
  return p;
}

// The neutral element is (0, 1) in affine coordinates. Tests compare with it by raw words, so a
// routine must return exactly x = 0 and y = 1.
const Affine kNeutral = point_of(Bytes(32, 0), le_add_small(Bytes(32, 0), 1));

// ---- RFC 8032 ------------------------------------------------------------------------------------

struct RfcCase {
  int alg;
  // All five are hex strings, and an empty one stands for zero bytes. from_hex turns them into the
  // arguments of sign and verify.
  const char *seed, *pub, *msg, *ctx, *sig;
};

const RfcCase kRfcCases[] = {
    // 7.1, tests 1 to 3 and SHA(abc)
    {ED25519_ALG, "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe2465"
     "5141438e7a100b"},
    {ED25519_ALG, "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72", "",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aee"
     "b00d291612bb0c00"},
    {ED25519_ALG, "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82", "",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28d"
     "c027beceea1ec40a"},
    {ED25519_ALG, "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e"
     "2a9ac94fa54ca49f",
     "",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c138ac17a"
     "d9bef1177331a704"},
    // 7.2, Ed25519ctx
    {ED25519CTX_ALG, "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8",
     "666f6f",
     "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b2d5f6cca68"
     "5a587b4b2"
     "1f4b888e4e7edb0d"},
    {ED25519CTX_ALG, "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "f726936d19c800494e3fdaff20b276a8",
     "626172",
     "fc60d5872fc46b3aa69f8b5b4351d5808f92bcc044606db097abab6dbcb1aee3216c48e8b3b66431b5b186d1d28f8ee15a5ca2d"
     "f66683462"
     "91c2043d4eb3e90d"},
    {ED25519CTX_ALG, "0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6",
     "dfc9425e4f968f7f0c29f0259cf5f9aed6851c2bb4ad8bfb860cfee0ab248292", "508e9e6882b979fea900f62adceaca35",
     "666f6f",
     "8b70c1cc8310e1de20ac53ce28ae6e7207f33c3295e03bb5c0732a1d20dc64908922a8b052cf99b7c4fe107a5abb5b2c4085ae7"
     "5890d02df"
     "26269d8945f84b0b"},
    {ED25519CTX_ALG, "ab9c2853ce297ddab85c993b3ae14bcad39b2c682beabc27d6d4eb20711d6560",
     "0f1d1274943b91415889152e893d80e93275a1fc0b65fd71b4b0dda10ad7d772", "f726936d19c800494e3fdaff20b276a8",
     "666f6f",
     "21655b5f1aa965996b3f97b3c849eafba922a0a62992f73b3d1b73106a84ad85e9b86a7b6005ea868337ff2d20a7f5fbd4cd10b"
     "0be49a68d"
     "a2b2e0dc0ad8960f"},
    // 7.3, Ed25519ph of "abc" (the message given here is its SHA-512 digest)
    {ED25519PH_ALG, "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e"
     "2a9ac94fa54ca49f",
     "",
     "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c6"
     "1e636062a"
     "aad11c2a26083406"},
};

TEST(Ed25519Rfc, Vectors) {
  for (const RfcCase &c : kRfcCases) {
    // Several rows share a seed and a public key, so the signature is what tells a failing row
    // apart.
    SCOPED_TRACE(c.sig);
    const Bytes seed = from_hex(c.seed), msg = from_hex(c.msg), ctx = from_hex(c.ctx);
    EXPECT_EQ(c.pub, to_hex(keypair_public(seed)));
    const Bytes sig = sign(c.alg, seed, msg, ctx);
    // Ed25519 signing uses no randomness, so the output can be compared byte for byte instead of
    // just being verified.
    EXPECT_EQ(c.sig, to_hex(sig));
    EXPECT_EQ(1, verify(c.alg, from_hex(c.pub), msg, sig, ctx));
  }
}

TEST(Ed25519Rfc, PrivateKeyIsSeedThenPublicKey) {
  const Bytes seed = from_hex(kRfcCases[0].seed);
  Bytes sk;
  const Bytes pub = keypair_public(seed, &sk);
  // The public key sits in the second half of the private key, so a signer holding the 64 bytes
  // has it without computing it again.
  EXPECT_EQ(cat(seed, pub), sk);
}

// ---- Wycheproof ----------------------------------------------------------------------------------

TEST(Ed25519Wycheproof, Verification) {
  auto j = cipher_test::wycheproof("ed25519_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    const Bytes pub = from_hex(g["publicKey"]["pk"].get<std::string>());
    for (const auto &t : g["tests"]) {
      SCOPED_TRACE("tcId " + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>());
      const Bytes msg = from_hex(t["msg"].get<std::string>()), sig = from_hex(t["sig"].get<std::string>());
      // Any result other than "valid" is expected to be refused.
      const bool valid = t["result"].get<std::string>() == "valid";
      // Vectors with a wrong signature or key length count as refused without a call, because
      // verify takes no length for either and would read past a short buffer.
      int got = 0;
      if (sig.size() == 64 && pub.size() == 32) got = verify(ED25519_ALG, pub, msg, sig, {});
      EXPECT_EQ(valid ? 1 : 0, got);
      n++;
    }
  }
  // Without this, a file with no groups or no tests would pass without having checked anything.
  EXPECT_GT(n, 0);
  // Refused vectors may leave entries in the error queue, which would otherwise be seen by later
  // tests that peek at it.
  ERR_clear_error();
}

// ---- oracles -------------------------------------------------------------------------------------

TEST(Ed25519Oracles, SameKeysAndSignaturesBothWays) {
  lc_test::Rng rng(0xed);
  for (Lib lib : {Lib::kSodium, Lib::kBotan, Lib::kNettle}) {
    SCOPED_TRACE(lc_oracle25519::lib_name(lib));
    for (int i = 0; i < 12; i++) {
      const Bytes seed = rng.bytes(32), msg = rng.bytes(rng.below(200));
      const Bytes pub = keypair_public(seed);
      EXPECT_EQ(to_hex(lc_oracle25519::ed25519_public(lib, seed)), to_hex(pub));
      const Bytes ours = sign(ED25519_ALG, seed, msg, {});
      const Bytes theirs = lc_oracle25519::ed25519_sign(lib, seed, msg);
      EXPECT_EQ(to_hex(theirs), to_hex(ours));
      EXPECT_TRUE(lc_oracle25519::ed25519_verify(lib, pub, msg, ours));
      EXPECT_EQ(1, verify(ED25519_ALG, pub, msg, theirs, {}));
      Bytes bad = ours;
      // Since i stays below 12, the flipped bit lies in bytes 0 to 11, within the R half of the
      // signature. Both sides must refuse the changed signature.
      bad[i % 64] ^= 0x10;
      EXPECT_FALSE(lc_oracle25519::ed25519_verify(lib, pub, msg, bad));
      EXPECT_EQ(0, verify(ED25519_ALG, pub, msg, bad, {}));
    }
  }
}

TEST(Ed25519Oracles, PrehashWithBotan) {
  lc_test::Rng rng(0x9b);
  for (int i = 0; i < 8; i++) {
    const Bytes seed = rng.bytes(32), msg = rng.bytes(rng.below(300));
    Bytes digest(64);
    // Our side signs the 64-byte digest, while the Botan calls below take the message itself.
    // Equal signatures therefore show that both hash and prefix it the same way.
    SHA512(msg.data(), msg.size(), digest.data());
    const Bytes pub = keypair_public(seed);
    const Bytes ours = sign(ED25519PH_ALG, seed, digest, {});
    EXPECT_EQ(to_hex(lc_oracle25519::ed25519ph_sign_botan(seed, msg)), to_hex(ours));
    EXPECT_TRUE(lc_oracle25519::ed25519ph_verify_botan(pub, msg, ours));
    // Prehashing with an empty context still differs from pure Ed25519 over the same 64 bytes.
    EXPECT_NE(ours, sign(ED25519_ALG, seed, digest, {}));
  }
}

// A small-order public key (the neutral element) makes [k]A vanish, so (R, S) = (S*B, S) verifies
// for every message under the cofactorless equation of RFC 8032. libsodium, which is stricter,
// refuses such keys; this is the one allowed disagreement.
TEST(Ed25519Oracles, SmallOrderKeyAcceptedWhereLibsodiumRefuses) {
  const Bytes neutral_key = encode(kNeutral);
  lc_test::Rng rng(1);
  // S has to be reduced first: verification refuses S >= L whatever the key is, which would hide
  // the behaviour tested here.
  const Bytes s = mod_l(rng.bytes(32));
  const Bytes sig = cat(encode(mulbase(Form::kAlt, s)), s);
  const Bytes msg = lc_test::bytes_of("any message");
  EXPECT_EQ(1, verify(ED25519_ALG, neutral_key, msg, sig, {}));
  EXPECT_FALSE(lc_oracle25519::ed25519_verify(Lib::kSodium, neutral_key, msg, sig));
}

// ---- argument checks -----------------------------------------------------------------------------

struct Refusal {
  const char *what;
  int alg;
  size_t msg_len;
  size_t ctx_len;
  // Passes a null pointer together with the nonzero ctx_len, the combination that reports two
  // reasons instead of one.
  bool null_ctx;
  std::vector<int> reasons;  // library 14, oldest first
};

TEST(Ed25519Arguments, RefusedWithReasons) {
  const std::vector<Refusal> cases = {
      {"ph with a 63-byte message", ED25519PH_ALG, 63, 0, false, {14}},
      {"ph with a 65-byte message", ED25519PH_ALG, 65, 0, false, {14}},
      {"pure with a context", ED25519_ALG, 10, 3, false, {14}},
      {"ctx with an empty context", ED25519CTX_ALG, 10, 0, false, {14}},
      {"ctx with a 256-byte context", ED25519CTX_ALG, 10, 256, false, {14}},
      {"ph with a 256-byte context", ED25519PH_ALG, 64, 256, false, {14}},
      {"ctx with a length and no context", ED25519CTX_ALG, 10, 3, true, {67, 14}},
      {"ph with a length and no context", ED25519PH_ALG, 64, 3, true, {67, 14}},
  };
  const Bytes seed(32, 7);
  Bytes sk;
  const Bytes pub = keypair_public(seed, &sk);
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes msg(c.msg_len, 0x61), ctx(c.ctx_len, 0x63);
    const uint8_t *ctx_ptr = c.null_ctx ? nullptr : ctx.data();
    // Each row runs through signing and then verifying, since both must apply the same argument
    // checks. When verifying, the signature is all zeros, so a result of 0 alone proves little;
    // the recorded reasons show that the arguments were refused.
    for (int verify_side = 0; verify_side < 2; verify_side++) {
      // Needed on each pass: ERR_peek_error reads the oldest entry without removing it, so an
      // entry left by the previous pass would be taken for this one's.
      ERR_clear_error();
      Bytes sig(64, 0);
      const int r = verify_side ? ed25519_verify_internal(c.alg, msg.data(), msg.size(), sig.data(),
                                                          pub.data(), ctx_ptr, c.ctx_len)
                                : ed25519_sign_internal(c.alg, sig.data(), msg.data(), msg.size(), sk.data(),
                                                        ctx_ptr, c.ctx_len);
      EXPECT_EQ(0, r);
      // The oldest and the newest entry (the queue holds exactly these after the clear).
      const uint32_t first = ERR_peek_error(), last = ERR_peek_last_error();
      EXPECT_EQ(ERR_LIB_CRYPTO, ERR_GET_LIB(first));
      EXPECT_EQ(ERR_LIB_CRYPTO, ERR_GET_LIB(last));
      // For the rows with {67, 14} the oldest entry must be 67 and the newest 14. For rows with
      // one reason both peeks must give 14.
      EXPECT_EQ(c.reasons.front(), ERR_GET_REASON(first));
      EXPECT_EQ(c.reasons.back(), ERR_GET_REASON(last));
    }
  }
}

TEST(Ed25519Arguments, ContextLimitsAndVariantsSeparate) {
  // The message is 64 bytes because the prehash variant accepts no other length, which lets all
  // three variants sign the same bytes.
  const Bytes seed(32, 9), msg(64, 0x42);
  const Bytes pub = keypair_public(seed);
  const Bytes ctx255(255, 0x5a);
  for (int alg : {ED25519CTX_ALG, ED25519PH_ALG}) {
    // 255 bytes is the longest context accepted; the refusal table above covers 256. The second
    // check uses another context of equal length, so the refusal comes from the content.
    const Bytes sig = sign(alg, seed, msg, ctx255);
    EXPECT_EQ(1, verify(alg, pub, msg, sig, ctx255));
    EXPECT_EQ(0, verify(alg, pub, msg, sig, Bytes(255, 0x5b)));
  }
  // The three variants sign the same bytes differently, and none verifies as another.
  const Bytes ctx = lc_test::bytes_of("c");
  const Bytes pure = sign(ED25519_ALG, seed, msg, {}), with_ctx = sign(ED25519CTX_ALG, seed, msg, ctx),
              ph = sign(ED25519PH_ALG, seed, msg, ctx);
  EXPECT_EQ(0, verify(ED25519CTX_ALG, pub, msg, pure, ctx));
  EXPECT_EQ(0, verify(ED25519PH_ALG, pub, msg, with_ctx, ctx));
  EXPECT_EQ(0, verify(ED25519CTX_ALG, pub, msg, ph, ctx));
  // The context is empty here because the pure variant refuses any context as an argument error,
  // and that would hide whether the signature itself was refused.
  EXPECT_EQ(0, verify(ED25519_ALG, pub, msg, ph, {}));
  // An empty message signs and verifies.
  const Bytes empty_sig = sign(ED25519_ALG, seed, {}, {});
  EXPECT_EQ(1, verify(ED25519_ALG, pub, {}, empty_sig, {}));
}

TEST(Ed25519Verify, EveryFlippedBitIsRefused) {
  lc_test::Rng rng(0xb17);
  const Bytes seed = rng.bytes(32), msg = rng.bytes(40), ctx = rng.bytes(5);
  const Bytes pub = keypair_public(seed);
  const Bytes sig = sign(ED25519CTX_ALG, seed, msg, ctx);
  // Stops the test if the unmodified signature fails, as every refusal below would then mean
  // nothing.
  ASSERT_EQ(1, verify(ED25519CTX_ALG, pub, msg, sig, ctx));
  // Samples the 512 bits in steps of 7. The odd step moves through all eight positions within a
  // byte, and 7 * 73 = 511 makes the last sample the top bit of S.
  for (int bit = 0; bit < 512; bit += 7) {
    Bytes s = sig;
    s[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(0, verify(ED25519CTX_ALG, pub, msg, s, ctx)) << "signature bit " << bit;
  }
  // Steps of 5 end at bit 255, the sign of x. A changed key either fails to decode or gives
  // another point; both must return 0.
  for (int bit = 0; bit < 256; bit += 5) {
    Bytes p = pub;
    p[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(0, verify(ED25519CTX_ALG, p, msg, sig, ctx)) << "public key bit " << bit;
  }
  // The message has 40 bytes, so 320 bits, and 11 * 29 = 319 reaches the last one.
  for (int bit = 0; bit < 320; bit += 11) {
    Bytes m = msg;
    m[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(0, verify(ED25519CTX_ALG, pub, m, sig, ctx)) << "message bit " << bit;
  }
  for (int bit = 0; bit < 40; bit++) {
    Bytes c = ctx;
    c[bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(0, verify(ED25519CTX_ALG, pub, msg, sig, c)) << "context bit " << bit;
  }
  // Leaves the queue empty for the next test, which checks for an empty queue at its end without
  // clearing it first.
  ERR_clear_error();
}

// With the neutral element as public key, (encode((S mod L)*B), S) satisfies the curve equation for
// every S, so only the range test can refuse S >= L.
TEST(Ed25519Verify, ScalarAtOrAboveOrderIsRefused) {
  const Bytes neutral_key = encode(kNeutral), msg = lc_test::bytes_of("m");
  const Bytes l = from_hex(kL);
  // mulbase accepts S of any size and works with S mod L, while the second half of the signature
  // keeps S as given. R therefore fits the equation even when S is out of range.
  auto sig_for = [&](const Bytes &s) { return cat(encode(mulbase(Form::kAlt, s)), s); };
  Bytes l_plus_2_64 = l;
  // Byte 8 starts the second 64-bit word. It goes from 0xd6 to 0xd7 without a carry, so the low
  // word still equals that of L and the comparison has to look at higher words.
  l_plus_2_64[8] += 1;
  Bytes top_bit = le_bit(253);
  Bytes all_ones(32, 0xff);
  struct Case {
    const char *what;
    Bytes s;
    int expected;
  };
  // The accepted rows are the two ends of the range, 0 and L - 1. The refused ones start at L
  // itself and go up to the largest 256-bit value.
  const std::vector<Case> cases = {
      {"L - 1", le_sub_one(l), 1},      {"0", Bytes(32, 0), 1},       {"L", l, 0},
      {"L + 1", le_add_small(l, 1), 0}, {"L + 2^64", l_plus_2_64, 0}, {"2^253", top_bit, 0},
      {"2^256 - 1", all_ones, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, verify(ED25519_ALG, neutral_key, msg, sig_for(c.s), {})) << c.what;
  }
  // An S out of range is refused by the return value alone, with no entry in the error queue.
  EXPECT_EQ(0u, ERR_peek_error());
}

TEST(Ed25519Verify, UndecodablePublicKeyRecordsNothing) {
  const Bytes seed(32, 3), msg(8, 1);
  const Bytes sig = sign(ED25519_ALG, seed, msg, {});
  Bytes y2(32, 0);
  y2[0] = 2;  // (y^2 - 1) / (d y^2 + 1) is not a square for y = 2
  ERR_clear_error();
  EXPECT_EQ(0, verify(ED25519_ALG, y2, msg, sig, {}));
  // The bytes of p are a second, unreduced spelling of y = 0. The value 0 itself decodes, so this
  // refusal comes from the range check on y and not from a missing square root.
  EXPECT_EQ(0, verify(ED25519_ALG, from_hex(kP), msg, sig, {}));
  EXPECT_EQ(0u, ERR_peek_error());
}

// ---- curve routines, both forms ------------------------------------------------------------------

class Ed25519FormTest : public testing::TestWithParam<Form> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the routines of a form that cannot
  // run here are not called.
  void SetUp() override { C25519_SKIP_UNLESS_FORM_RUNS(GetParam()); }
};

// The reduction is called through one routine for both forms, so this body does not use the
// parameter.
TEST_P(Ed25519FormTest, ScalarReduction) {
  const Bytes l = from_hex(kL);
  // x mod L for every word count up to 9 with all-ones words.
  for (size_t k = 0; k <= 8; k++) {
    // The oracle takes exactly 64 bytes, so x is extended with zeros. With k = 0 the routine gets
    // no words and must return 0.
    Bytes x(8 * k, 0xff), wide(64, 0);
    std::copy(x.begin(), x.end(), wide.begin());
    EXPECT_EQ(to_hex(lc_oracle25519::scalar_reduce64(wide)), to_hex(mod_l(x))) << k << " words";
  }
  {
    // Nine words: (x >> 64) mod L, then one more word below it.
    lc_test::Rng rng(99);
    const Bytes x = rng.bytes(72);
    // 72 bytes are too long for the oracle, so the upper 64 are reduced first. With x = hi * 2^64
    // + lo, putting hi mod L above lo gives a 40-byte number with the same remainder as x.
    const Bytes hi = mod_l(Bytes(x.begin() + 8, x.end()));
    Bytes wide(64, 0);
    std::copy(x.begin(), x.begin() + 8, wide.begin());
    std::copy(hi.begin(), hi.end(), wide.begin() + 8);
    EXPECT_EQ(to_hex(lc_oracle25519::scalar_reduce64(wide)), to_hex(mod_l(x)));
  }
  // j*L - 1, j*L and j*L + 1 for j = 1..15 (j*L fits 256 bits).
  Bytes jl(32, 0);
  // Each round adds L to the running multiple, byte by byte with a carry. It stops at 15 because
  // 16 * L is above 2^256 and would not fit the 32 bytes.
  for (int j = 1; j <= 15; j++) {
    int carry = 0;
    for (int i = 0; i < 32; i++) {
      carry += jl[i] + l[i];
      jl[i] = uint8_t(carry);
      carry >>= 8;
    }
    // The three values around each multiple must give L - 1, 0 and 1. A quotient estimate that is
    // off by one shows up here as a result of L or more, or as a wrapped negative.
    EXPECT_EQ(to_hex(le_sub_one(l)), to_hex(mod_l(le_sub_one(jl)))) << j;
    EXPECT_EQ(std::string(64, '0'), to_hex(mod_l(jl))) << j;
    EXPECT_EQ(to_hex(le_add_small(Bytes(32, 0), 1)), to_hex(mod_l(le_add_small(jl, 1)))) << j;
  }
  // In place on a 64-byte buffer.
  lc_test::Rng rng(5);
  const Bytes h = rng.bytes(64);
  uint64_t w[8];
  memcpy(w, h.data(), 64);
  // The result takes the first four words of the same buffer, so the routine must have read what
  // it needs of the input before writing there.
  bignum_mod_n25519(w, 8, w);
  EXPECT_EQ(to_hex(lc_oracle25519::scalar_reduce64(h)), to_hex(c25519_test::bytes_of_words(w, 4)));
}

TEST_P(Ed25519FormTest, MultiplyAdd) {
  lc_test::Rng rng(0xadd);
  const Bytes ones(32, 0xff);
  // The largest inputs: with m = 2^256 - 1 the sum m*m + m is m * 2^256, which still fits 512
  // bits.
  EXPECT_EQ(to_hex(lc_oracle25519::scalar_madd(ones, ones, ones)),
            to_hex(madd(GetParam(), ones, ones, ones)));
  for (int i = 0; i < 64; i++) {
    const Bytes x = rng.bytes(32), y = rng.bytes(32), c = rng.bytes(32);
    const Bytes ref = lc_oracle25519::scalar_madd(x, y, c);
    EXPECT_EQ(to_hex(ref), to_hex(madd(GetParam(), x, y, c)));
  }
  // z may be any of the inputs.
  const Bytes x = rng.bytes(32), y = rng.bytes(32), c = rng.bytes(32);
  // The reference comes from the same form with separate buffers, which the loop above has
  // compared with the oracle. What follows therefore tests the overlap alone.
  const Bytes ref = madd(GetParam(), x, y, c);
  auto fn = GetParam() == Form::kMulx ? bignum_madd_n25519 : bignum_madd_n25519_alt;
  for (int which = 0; which < 3; which++) {
    // The copies are made again for each round because the call overwrites one of them.
    uint64_t a[4], b[4], d[4];
    memcpy(a, x.data(), 32);
    memcpy(b, y.data(), 32);
    memcpy(d, c.data(), 32);
    uint64_t *z = which == 0 ? a : which == 1 ? b : d;
    fn(z, a, b, d);
    EXPECT_EQ(to_hex(ref), to_hex(c25519_test::bytes_of_words(z, 4))) << which;
  }
}

TEST_P(Ed25519FormTest, DecodeEdgeCases) {
  const Bytes p = from_hex(kP);
  const Bytes one = le_add_small(Bytes(32, 0), 1);
  const Bytes pm1 = le_sub_one(p);
  // The sign of x is bit 255, the top bit of byte 31, above the 255 bits of y. It is replaced and
  // not just set, so the all-ones value with sign 0 becomes 2^255 - 1.
  auto with_sign = [](Bytes y, int s) {
    y[31] = uint8_t((y[31] & 0x7f) | (s << 7));
    return y;
  };
  struct Case {
    const char *what;
    Bytes enc;
    uint64_t status;
  };
  Bytes y2(32, 0);
  y2[0] = 2;
  Bytes max(32, 0xff);
  // From x^2 = (y^2 - 1) / (d y^2 + 1): y = 1 and y = p - 1 give x = 0, which has no odd
  // counterpart, so sign 1 is refused. y = 0 gives x^2 = -1 with two roots, so both signs decode.
  // Any y from p up is refused, even p + 1, which would otherwise act as y = 1.
  const std::vector<Case> cases = {
      {"y = 1, sign 0", one, 0},
      {"y = 1, sign 1", with_sign(one, 1), 1},
      {"y = p - 1, sign 0", pm1, 0},
      {"y = p - 1, sign 1", with_sign(pm1, 1), 1},
      {"y = 0, sign 0", Bytes(32, 0), 0},
      {"y = 0, sign 1", with_sign(Bytes(32, 0), 1), 0},
      {"y = p", p, 1},
      {"y = p, sign 1", with_sign(p, 1), 1},
      {"y = p + 1", le_add_small(p, 1), 1},
      {"y = p + 1, sign 1", with_sign(le_add_small(p, 1), 1), 1},
      {"y = p + 2", le_add_small(p, 2), 1},
      {"y = 2^255 - 1", with_sign(max, 0), 1},
      {"y = 2^255 - 1, sign 1", max, 1},
      {"no square root", y2, 1},
  };
  for (const Case &c : cases) {
    Affine pt{};
    EXPECT_EQ(c.status, decode(GetParam(), &pt, c.enc)) << c.what;
    if (c.status == 0) {
      // An accepted encoding must come back unchanged, which also checks that the root with the
      // requested sign was chosen.
      EXPECT_EQ(to_hex(c.enc), to_hex(encode(pt))) << c.what;
    }
  }
  Affine pt{};
  ASSERT_EQ(0u, decode(GetParam(), &pt, one));
  EXPECT_EQ(kNeutral, pt);
  // y = 0: x = sqrt(-1) or its negative, whichever has the sign as its low bit.
  const Bytes sqrt_m1 = from_hex("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b");
  ASSERT_EQ(0u, decode(GetParam(), &pt, Bytes(32, 0)));
  // The low byte of this root is 0xb0, so it is even and belongs to sign 0. Its negative p - x is
  // odd because p is odd, and belongs to sign 1, checked next.
  EXPECT_EQ(to_hex(sqrt_m1), to_hex(c25519_test::bytes_of_words(pt.w, 4)));
  Affine neg{};
  ASSERT_EQ(0u, decode(GetParam(), &neg, with_sign(Bytes(32, 0), 1)));
  uint64_t expect_neg[4];
  bignum_neg_p25519(expect_neg, pt.w);
  EXPECT_EQ(to_hex(c25519_test::bytes_of_words(expect_neg, 4)),
            to_hex(c25519_test::bytes_of_words(neg.w, 4)));
}

TEST_P(Ed25519FormTest, DecodeRoundTripsMultiples) {
  lc_test::Rng rng(0xdec);
  for (int i = 0; i < 24; i++) {
    const Bytes n = rng.bytes(32);
    Affine pt = mulbase(GetParam(), n);
    for (int negate = 0; negate < 2; negate++) {
      // Negating a point replaces x by p - x and leaves y alone. For nonzero x that flips the low
      // bit, so each multiple is decoded once with either sign.
      if (negate) bignum_neg_p25519(pt.w, pt.w);
      const Bytes enc = encode(pt);
      Affine back{};
      ASSERT_EQ(0u, decode(GetParam(), &back, enc));
      EXPECT_EQ(pt, back);
    }
  }
}

TEST_P(Ed25519FormTest, NegationModP) {
  const Bytes p = from_hex(kP);
  const Bytes one = le_add_small(Bytes(32, 0), 1);
  const Bytes pm1 = le_sub_one(p);
  auto neg = [](const Bytes &x) {
    uint64_t w[4];
    memcpy(w, x.data(), 32);
    bignum_neg_p25519(w, w);
    return c25519_test::bytes_of_words(w, 4);
  };
  EXPECT_EQ(Bytes(32, 0), neg(Bytes(32, 0)));
  // p is read as another form of zero, and the result for both is 0 and not p. Point comparison by
  // raw words depends on this.
  EXPECT_EQ(Bytes(32, 0), neg(p));
  EXPECT_EQ(pm1, neg(one));
  EXPECT_EQ(one, neg(pm1));
}

TEST_P(Ed25519FormTest, FixedBaseSpecialScalars) {
  const Bytes l = from_hex(kL);
  const Bytes one = le_add_small(Bytes(32, 0), 1);
  const Affine b = mulbase(GetParam(), one);
  // The base point has y = 4/5 mod p, which is the byte 0x58 followed by 31 bytes of 0x66. The
  // clear top bit says that x is even.
  EXPECT_EQ("5866666666666666666666666666666666666666666666666666666666666666", to_hex(encode(b)));
  EXPECT_EQ(kNeutral, mulbase(GetParam(), Bytes(32, 0)));
  EXPECT_EQ(kNeutral, mulbase(GetParam(), l));
  EXPECT_EQ(b, mulbase(GetParam(), le_add_small(l, 1)));
  Affine minus_b = b;
  bignum_neg_p25519(minus_b.w, minus_b.w);
  // (L - 1)*B equals -B because L*B is the neutral element, so only x differs from B.
  EXPECT_EQ(minus_b, mulbase(GetParam(), le_sub_one(l)));
  // Scalars whose reduction goes negative, large ones, and the bit-251 start entry.
  lc_test::Rng rng(251);
  std::vector<Bytes> scalars = {le_bit(255), le_bit(251), le_sub_one(le_bit(252)), Bytes(32, 0xff),
                                le_bit(254)};
  for (int i = 0; i < 16; i++) scalars.push_back(rng.bytes(32));
  for (const Bytes &n : scalars) {
    Bytes wide(64, 0);
    std::copy(n.begin(), n.end(), wide.begin());
    // The oracle gets the scalar already reduced and mulbase gets it raw, so a match also covers
    // the reduction inside mulbase.
    const Bytes reduced = lc_oracle25519::scalar_reduce64(wide);
    const Affine pt = mulbase(GetParam(), n);
    EXPECT_EQ(to_hex(lc_oracle25519::ed_mul_base(reduced)), to_hex(encode(pt))) << to_hex(n);
    // Coordinates are fully reduced.
    for (int c = 0; c < 2; c++) {
      // c = 0 selects x and c = 1 selects y, four words further on.
      uint64_t w[4];
      memcpy(w, pt.w + 4 * c, 32);
      const Bytes v = c25519_test::bytes_of_words(w, 4);
      // Compares with p from the most significant byte down, and the first differing byte decides:
      // 0x7e against 0x7f means below. A coordinate equal to p finds no difference and fails.
      bool below = false;
      for (int k = 31; k >= 0; k--) {
        if (v[k] != from_hex(kP)[k]) {
          below = v[k] < from_hex(kP)[k];
          break;
        }
      }
      EXPECT_TRUE(below);
    }
  }
  // res may be the scalar's buffer.
  uint64_t buf[8] = {0};
  // The scalar fills the first four words and the result all eight, so the shared buffer needs the
  // size of a point.
  memcpy(buf, scalars.back().data(), 32);
  (GetParam() == Form::kMulx ? edwards25519_scalarmulbase : edwards25519_scalarmulbase_alt)(buf, buf);
  EXPECT_EQ(mulbase(GetParam(), scalars.back()),
            (Affine{{buf[0], buf[1], buf[2], buf[3], buf[4], buf[5], buf[6], buf[7]}}));
}

TEST_P(Ed25519FormTest, DoubleScalarMatchesOracle) {
  lc_test::Rng rng(0xd0b);
  const Bytes zero(32, 0);
  for (int i = 0; i < 12; i++) {
    const Bytes q = mod_l(rng.bytes(32));
    // P is built as a known multiple q of B, so the expected result can be found with scalar
    // arithmetic and one fixed-base multiplication.
    const Affine p = mulbase(GetParam(), q);
    Bytes n = rng.bytes(32), m = rng.bytes(32);
    if (i == 1 || i == 2) {
      // Top word exactly 2^63, then 2^63 + 1: the two sides of the recoding's choice.
      std::fill(n.begin() + 24, n.end(), 0);
      n[31] = 0x80;
      // i - 1 is 0 and then 1 in the lowest byte of the top word, with 0x80 in its highest byte,
      // which gives 2^63 and 2^63 + 1.
      n[24] = uint8_t(i - 1);
    }
    if (i == 3) n = Bytes(32, 0xff);
    // n*P + m*B = (n*q + m)*B for P = q*B.
    const Bytes expect = encode(mulbase(GetParam(), madd(GetParam(), n, q, m)));
    EXPECT_EQ(to_hex(expect), to_hex(encode(muldouble(GetParam(), n, p, m)))) << i;
    const Bytes sodium_np = lc_oracle25519::ed_mul(mod_l(n), encode(p));
    const Bytes sodium_mb = lc_oracle25519::ed_mul_base(mod_l(m));
    // An empty result means the oracle gave no point for that step. The comparison is then left
    // out, and the one with the fixed-base result still stands.
    if (!sodium_np.empty() && !sodium_mb.empty()) {
      EXPECT_EQ(to_hex(lc_oracle25519::ed_add(sodium_np, sodium_mb)), to_hex(expect)) << i;
    }
    // The degenerate cases: n = 0 must leave m*B, m = 0 must leave n*P, and a neutral P must leave
    // m*B whatever n is.
    EXPECT_EQ(to_hex(encode(mulbase(GetParam(), m))), to_hex(encode(muldouble(GetParam(), zero, p, m))));
    EXPECT_EQ(to_hex(encode(mulbase(GetParam(), madd(GetParam(), n, q, zero)))),
              to_hex(encode(muldouble(GetParam(), n, p, zero))));
    EXPECT_EQ(to_hex(encode(mulbase(GetParam(), m))), to_hex(encode(muldouble(GetParam(), n, kNeutral, m))));
  }
  EXPECT_EQ(kNeutral, muldouble(GetParam(), zero, mulbase(GetParam(), le_bit(9)), zero));
  // m and m + L agree; m = L contributes nothing.
  const Bytes l = from_hex(kL);
  const Affine p = mulbase(GetParam(), le_bit(100));
  // m is reduced so that m + L stays below 2L, which is under 2^254, and the addition below cannot
  // overflow 32 bytes.
  const Bytes n = rng.bytes(32), m = mod_l(rng.bytes(32));
  Bytes m_plus_l(32);
  int carry = 0;
  for (int k = 0; k < 32; k++) {
    carry += m[k] + l[k];
    m_plus_l[k] = uint8_t(carry);
    carry >>= 8;
  }
  // B has order L, so adding L to its scalar changes nothing. The scalar of P has no such freedom
  // in general, as the next test shows.
  EXPECT_EQ(muldouble(GetParam(), n, p, m), muldouble(GetParam(), n, p, m_plus_l));
  EXPECT_EQ(muldouble(GetParam(), n, p, zero), muldouble(GetParam(), n, p, l));
}

TEST_P(Ed25519FormTest, DoubleScalarUsesTheWholeScalarOnSmallOrderPoints) {
  const Bytes p = from_hex(kP);
  const Bytes zero(32, 0);
  const Bytes sqrt_m1 = from_hex("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b");
  uint64_t neg_sqrt[4];
  bignum_neg_p25519(neg_sqrt, c25519_test::words_of(sqrt_m1).w);
  // T4 = (sqrt(-1), 0) has order 4: its multiples are T4, (0, -1), (-sqrt(-1), 0), neutral.
  const Affine t4 = point_of(sqrt_m1, zero);
  const Affine t2 = point_of(zero, le_sub_one(p));
  const Affine t4_3 = point_of(c25519_test::bytes_of_words(neg_sqrt, 4), zero);
  // Indexed by the scalar modulo 4: entry i is i*T4.
  const Affine multiples[4] = {kNeutral, t4, t2, t4_3};
  lc_test::Rng rng(4);
  // The low bytes 0xff, 0x00 and 0xed leave 3, 0 and 1 modulo 4, and 0xfe in the value added below
  // leaves 2, so all four multiples occur. L shows the point best: L*T4 is T4, but reducing the
  // scalar modulo L first would give the neutral element.
  std::vector<Bytes> scalars = {Bytes(32, 0xff), le_bit(255), from_hex(kL)};
  Bytes big = Bytes(32, 0xff);
  big[0] = 0xfe;
  scalars.push_back(big);
  for (int i = 0; i < 6; i++) scalars.push_back(rng.bytes(32));
  for (const Bytes &n : scalars) {
    EXPECT_EQ(multiples[n[0] & 3], muldouble(GetParam(), n, t4, zero)) << to_hex(n);
    // T2 has order 2, so an odd scalar picks entry 2, which is T2 itself, and an even one picks
    // entry 0, the neutral element.
    EXPECT_EQ(multiples[2 * (n[0] & 1)], muldouble(GetParam(), n, t2, zero)) << to_hex(n);
  }
  // A point with a small-order component: (Q + T4) with Q = q*B.
  const Bytes q = mod_l(rng.bytes(32));
  // Computes 1*T4 + q*B, a valid curve point outside the subgroup generated by B.
  const Affine mixed = muldouble(GetParam(), le_add_small(zero, 1), t4, q);
  for (const Bytes &n : scalars) {
    // Each component is reduced by its own order: n modulo 4 for T4 and n*q modulo L for B. For a
    // low byte of 0xff the first part is 3*T4.
    const Affine expect =
        muldouble(GetParam(), le_add_small(zero, n[0] & 3), t4, madd(GetParam(), n, q, zero));
    EXPECT_EQ(expect, muldouble(GetParam(), n, mixed, zero)) << to_hex(n);
  }
  // Coordinates given from p up act as their residues: x = 0 passed as p.
  Affine shifted = t2;
  // Overwrites x alone, the first 32 bytes, and leaves y = p - 1 in place.
  memcpy(shifted.w, p.data(), 32);
  EXPECT_EQ(muldouble(GetParam(), big, t2, q), muldouble(GetParam(), big, shifted, q));
}

TEST_P(Ed25519FormTest, OutputMayAliasInputs) {
  lc_test::Rng rng(8);
  const Bytes n = rng.bytes(32), m = rng.bytes(32);
  const Affine p = mulbase(GetParam(), rng.bytes(32));
  const Affine ref = muldouble(GetParam(), n, p, m);
  auto fn = GetParam() == Form::kMulx ? edwards25519_scalarmuldouble : edwards25519_scalarmuldouble_alt;
  for (int which = 0; which < 3; which++) {
    // buf has eight words because the result is a whole point, even when the input sharing it is a
    // four-word scalar.
    uint64_t buf[8] = {0}, a[4], b[4], pt[8];
    memcpy(a, n.data(), 32);
    memcpy(b, m.data(), 32);
    memcpy(pt, p.w, 64);
    uint64_t *res = buf;
    if (which == 0) {
      // The shared input is n in the first round, then the point, then m. The other inputs stay in
      // buffers of their own, so a wrong result points to one overlap.
      memcpy(buf, a, 32);
      fn(buf, buf, pt, b);
    } else if (which == 1) {
      memcpy(buf, pt, 64);
      fn(buf, a, buf, b);
    } else {
      memcpy(buf, b, 32);
      fn(buf, a, pt, buf);
    }
    Affine got{};
    memcpy(got.w, res, 64);
    EXPECT_EQ(ref, got) << which;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, Ed25519FormTest, testing::Values(Form::kMulx, Form::kAlt),
                         c25519_test::form_name);

TEST(Ed25519Forms, AgreeOnRandomInputs) {
  // Called in the body because a plain TEST has no fixture to do it. The other form needs no such
  // check here.
  C25519_SKIP_UNLESS_FORM_RUNS(Form::kMulx);
  lc_test::Rng rng(0xf0);
  for (int i = 0; i < 64; i++) {
    const Bytes a = rng.bytes(32), b = rng.bytes(32), c = rng.bytes(32);
    Affine pm{}, pa{};
    // Random bytes are often not a valid encoding, so the status is compared for each input and
    // the points just when decoding succeeded.
    const uint64_t sm = decode(Form::kMulx, &pm, a), sa = decode(Form::kAlt, &pa, a);
    EXPECT_EQ(sm, sa);
    if (sm == 0) {
      EXPECT_EQ(pm, pa);
    }
    EXPECT_EQ(madd(Form::kMulx, a, b, c), madd(Form::kAlt, a, b, c));
    EXPECT_EQ(mulbase(Form::kMulx, a), mulbase(Form::kAlt, a));
    // Both forms get the same point, computed once, so a difference below comes from muldouble and
    // not from its input.
    const Affine p = mulbase(Form::kAlt, c);
    EXPECT_EQ(muldouble(Form::kMulx, a, p, b), muldouble(Form::kAlt, a, p, b));
  }
}

// The committed tables are exactly what the generator writes.
TEST(Ed25519Tables, RegenerateIdentically) {
  const std::string dir = std::string(TORVO_SOURCE_DIR) + "/crypto/crypto/curve25519/";
  // Opened in binary mode so that no line ending is translated before the exact comparison.
  std::ifstream f(dir + "curve25519_tables.h", std::ios::binary);
  ASSERT_TRUE(f.good());
  std::stringstream committed;
  committed << f.rdbuf();
  // popen hands the command to a shell, and the quotes keep a directory name with spaces in one
  // piece. The test needs python3 on the path.
  const std::string cmd = "python3 '" + dir + "gen_tables.py'";
  FILE *pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string generated;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) generated.append(buf, n);
  // The output is read to its end before closing. A nonzero status, from a failing script or a
  // missing interpreter, is reported here and not as a difference in the tables.
  ASSERT_EQ(0, pclose(pipe));
  EXPECT_EQ(committed.str(), generated);
}

}  // namespace
