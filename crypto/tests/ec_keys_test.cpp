// EC key encodings (RFC 5915, SubjectPublicKeyInfo, PKCS #8, explicit parameters), the key-layer
// operations on EC keys, and the Wycheproof ECDSA and ECDH verdicts.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/ecdh.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>

#include <cstring>
#include <string>

#include "cipher_test_util.h"
#include "ec_test_util.h"
#include "evp/internal.h"
#include "evp_test_util.h"
#include "fipsmodule/ec/ec_internal.h"

namespace {

using ec_test::BnPtr;
using ec_test::Bytes;
using ec_test::KeyPtr;
using ec_test::PointPtr;
using ec_test::SigPtr;
using evp_test::bits;
using evp_test::integer;
using evp_test::last_error_is;
using evp_test::octets;
using evp_test::oid;
using evp_test::seq;
using evp_test::tlv;
using lc_test::from_hex;
using lc_test::to_hex;

// One deleter with two overloads serves both smart pointers below; the pointer type selects the
// matching free function.
struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyFree>;

// Null g leaves the choice of curve to the parameters inside the DER; otherwise they have to agree
// with g. Returns null on failure, with the reason left in the error queue for last_error_is.
// Bytes after the outer structure are not looked at.
KeyPtr parse_private(const Bytes &der, const EC_GROUP *g) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return KeyPtr(EC_KEY_parse_private_key(&cbs, g));
}

// The bytes are copied out before CBB_cleanup, which frees the buffer that CBB_data points into.
Bytes marshal_private(const EC_KEY *key, unsigned flags) {
  CBB cbb;
  CBB_init(&cbb, 0);
  EXPECT_TRUE(EC_KEY_marshal_private_key(&cbb, key, flags));
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

PkeyPtr parse_spki(const Bytes &der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PkeyPtr key(EVP_parse_public_key(&cbs));
  // Bytes left over after the structure count as a failed parse, so a positive result means that
  // the whole input was consumed.
  if (key && CBS_len(&cbs) != 0) return nullptr;
  return key;
}

// tail carries the optional fields, already encoded: [0] parameters, [1] public key, both in that
// order, or nothing at all.
Bytes p256_private_der(const Bytes &scalar, const Bytes &tail) {
  return seq({integer("01"), octets(scalar), tail});
}

const char *kP256Oid = "2a8648ce3d030107";
const char *kEcOid = "2a8648ce3d0201";

KeyPtr fresh_key(const EC_GROUP *g) {
  KeyPtr key(EC_KEY_new());
  EXPECT_TRUE(EC_KEY_set_group(key.get(), g) && EC_KEY_generate_key(key.get()));
  return key;
}

// ---- RFC 5915 -----------------------------------------------------------------------------------

TEST(EcKeyEncoding, PrivateKeysRoundTrip) {
  for (const auto &c : ec_test::kCurves) {
    SCOPED_TRACE(c.name);
    KeyPtr key = fresh_key(c.group());
    const Bytes der = marshal_private(key.get(), 0);
    // With no group given, the curve has to come from the parameters written by marshal_private.
    KeyPtr back = parse_private(der, nullptr);
    ASSERT_TRUE(back);
    // Compares pointers, not contents: parsing must return the built-in group object itself.
    EXPECT_EQ(EC_KEY_get0_group(back.get()), c.group());
    EXPECT_EQ(BN_cmp(EC_KEY_get0_private_key(back.get()), EC_KEY_get0_private_key(key.get())), 0);
    EXPECT_EQ(marshal_private(back.get(), 0), der);
  }
}

TEST(EcKeyEncoding, PrivateKeyStructureIsChecked) {
  const EC_GROUP *g = EC_group_p256();
  // The value 5 in 32 bytes: a valid P-256 scalar at full width, so the cases below fail only for
  // the part each one alters.
  Bytes scalar(32);
  scalar.back() = 5;
  // The [0] wrapper around the curve's OID, as RFC 5915 places it after the private key octets.
  const Bytes params = tlv(0xa0, oid(kP256Oid));
  // Versions other than 1.
  for (const char *v : {"00", "02"}) {
    EXPECT_FALSE(parse_private(seq({integer(v), octets(scalar), params}), nullptr));
    EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_DECODE_ERROR)) << v;
  }
  // The inner curve must be the caller's; with none given it decides.
  const Bytes p384 = seq({integer("01"), octets(Bytes(48, 1)), tlv(0xa0, oid("2b81040022"))});
  // The scalar, 48 bytes of 01, lies below the P-384 order, so the refusal comes from the curve
  // alone. The same bytes parse below once no group is asked for.
  EXPECT_FALSE(parse_private(p384, g));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_GROUP_MISMATCH));
  KeyPtr k384 = parse_private(p384, nullptr);
  ASSERT_TRUE(k384);
  EXPECT_EQ(EC_KEY_get0_group(k384.get()), EC_group_p384());
  // With neither a caller's group nor a [0] field, nothing says which curve the scalar belongs to.
  EXPECT_FALSE(parse_private(p256_private_der(scalar, {}), nullptr));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_MISSING_PARAMETERS));
  // Short and over-long scalars decode; the order itself does not.
  EXPECT_TRUE(parse_private(p256_private_der(Bytes(scalar.begin() + 1, scalar.end()), params), nullptr));
  Bytes longer = scalar;
  longer.insert(longer.begin(), 0);
  EXPECT_TRUE(parse_private(p256_private_der(longer, params), nullptr));
  // Valid private keys run from 1 to n - 1, so n is the smallest value that is too large. It still
  // fits in 32 bytes, so its length cannot be the cause of the refusal.
  Bytes n(32);
  BN_bn2bin_padded(n.data(), n.size(), EC_GROUP_get0_order(g));
  EXPECT_FALSE(parse_private(p256_private_der(n, params), nullptr));
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY));
  // Trailing bytes inside the SEQUENCE.
  EXPECT_FALSE(parse_private(seq({integer("01"), octets(scalar), params, integer("00")}), nullptr));
  // The last refusal leaves an entry in the error queue, which is cleared so that it does not
  // reach later tests.
  ERR_clear_error();
}

TEST(EcKeyEncoding, PublicKeyPresenceAndFormSurviveReencoding) {
  const EC_GROUP *g = EC_group_p256();
  KeyPtr key = fresh_key(g);
  // Without [1]: computed, and left out again.
  const Bytes bare = marshal_private(key.get(), EC_PKEY_NO_PUBKEY);
  // The parser has to work out the public point from the scalar, as the encoding holds none.
  KeyPtr a = parse_private(bare, nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(EC_POINT_cmp(g, EC_KEY_get0_public_key(a.get()), EC_KEY_get0_public_key(key.get()), nullptr), 0);
  // The missing field is remembered in the key's encoding flags. Passing those flags back gives
  // the same bytes; passing 0 would ask for the public key to be written.
  EXPECT_EQ(marshal_private(a.get(), EC_KEY_get_enc_flags(a.get())), bare);
  // A compressed [1] point comes back compressed.
  const Bytes compressed =
      ec_test::encode_point(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_COMPRESSED);
  Bytes scalar(32);
  BN_bn2bin_padded(scalar.data(), scalar.size(), EC_KEY_get0_private_key(key.get()));
  Bytes with_pub = compressed;
  // The contents of a BIT STRING begin with the number of unused bits, which is 0 for whole bytes.
  with_pub.insert(with_pub.begin(), 0);
  const Bytes der =
      p256_private_der(scalar, evp_test::cat({tlv(0xa0, oid(kP256Oid)), tlv(0xa1, bits(with_pub))}));
  KeyPtr b = parse_private(der, nullptr);
  ASSERT_TRUE(b);
  // The flags are 0 and say nothing about the point form, so equality shows that the key itself
  // kept the compressed form it was read with.
  EXPECT_EQ(marshal_private(b.get(), 0), der);
  // A [1] point that is not the scalar's is refused by the key check.
  Bytes wrong = with_pub;
  KeyPtr other = fresh_key(g);
  const Bytes other_pub =
      ec_test::encode_point(g, EC_KEY_get0_public_key(other.get()), POINT_CONVERSION_COMPRESSED);
  // Writes after the unused-bits byte. Both points are compressed to 33 bytes, so the copy fills
  // the rest exactly, and the result is a valid point that belongs to another scalar.
  std::copy(other_pub.begin(), other_pub.end(), wrong.begin() + 1);
  EXPECT_FALSE(parse_private(
      p256_private_der(scalar, evp_test::cat({tlv(0xa0, oid(kP256Oid)), tlv(0xa1, bits(wrong))})), nullptr));
  ERR_clear_error();
}

// Explicit X9.62 prime-field parameters of P-256, with a choice of cofactor and base point form.
Bytes explicit_p256(const Bytes &cofactor, uint8_t base_form, bool pad) {
  const EC_GROUP *g = EC_group_p256();
  BnPtr p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
  EC_GROUP_get_curve_GFp(g, p.get(), a.get(), b.get(), nullptr);
  EC_POINT_get_affine_coordinates_GFp(g, EC_GROUP_get0_generator(g), x.get(), y.get(), nullptr);
  // Encodes a field element at the 32-byte field length, or with pad at 33 bytes with one leading
  // zero.
  auto fixed = [&](const BIGNUM *v) {
    Bytes out(pad ? 33 : 32);
    BN_bn2bin_padded(out.data(), out.size(), v);
    return out;
  };
  // Encodes a positive INTEGER in its shortest form. One spare zero byte is put in front and
  // dropped when the next byte is below 0x80: 7f stays 7f, while 80 becomes 00 80, as it would
  // otherwise read as negative. v must not be zero, because out[1] is read.
  auto der_int = [](const BIGNUM *v) {
    Bytes out(BN_num_bytes(v) + 1);
    BN_bn2bin_padded(out.data(), out.size(), v);
    if (out[1] < 0x80) out.erase(out.begin());
    return tlv(0x02, out);
  };
  Bytes base{base_form};
  const Bytes fx = fixed(x.get()), fy = fixed(y.get());
  base.insert(base.end(), fx.begin(), fx.end());
  // Form 4 is followed by x and y. Any other form gets x alone, which is the shape of a compressed
  // point.
  if (base_form == 4) base.insert(base.end(), fy.begin(), fy.end());
  Bytes params = evp_test::cat({integer("01"), seq({oid("2a8648ce3d0101"), der_int(p.get())}),
                                seq({octets(fixed(a.get())), octets(fixed(b.get()))}), octets(base),
                                der_int(EC_GROUP_get0_order(g))});
  // The cofactor is the optional last field; an empty argument leaves the INTEGER out altogether,
  // which differs from encoding a zero.
  if (!cofactor.empty()) params = evp_test::cat({params, tlv(0x02, cofactor)});
  return tlv(0x30, params);
}

TEST(EcKeyEncoding, ExplicitParametersMustNameABuiltInCurve) {
  struct {
    Bytes cofactor;
    uint8_t form;
    bool pad;
    int reason;  // 0: accepted as P-256
  } const cases[] = {
      {{}, 4, false, 0},
      {{1}, 4, false, 0},
      {{1}, 4, true, 0},
      {{2}, 4, false, EC_R_UNKNOWN_GROUP},
      {{1}, 2, false, EC_R_INVALID_FORM},
  };
  for (const auto &t : cases) {
    const Bytes der = explicit_p256(t.cofactor, t.form, t.pad);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    // Starts at a value that neither outcome produces, so the checks for 2 and 0 show that the
    // parser wrote type on success and on failure.
    int type = -1;
    const EC_GROUP *g = EC_KEY_parse_parameters_and_type(&cbs, &type);
    if (t.reason == 0) {
      // Success returns the built-in group itself, even for the padded encoding: numbers are
      // matched by value, not by their bytes.
      EXPECT_EQ(g, EC_group_p256()) << to_hex(der);
      EXPECT_EQ(type, 2);
    } else {
      EXPECT_EQ(g, nullptr);
      EXPECT_EQ(type, 0);
      EXPECT_TRUE(last_error_is(ERR_LIB_EC, t.reason)) << t.reason;
    }
  }
  // The order of P-256 with another b matches nothing (no other curve is tried).
  Bytes der = explicit_p256({1}, 4, false);
  // The last four bytes of b locate the coefficient inside the DER. Flipping the lowest bit of the
  // last one changes b by one and keeps every length, so the structure still parses and only the
  // match with the curve fails.
  const Bytes b_tail = from_hex("27d2604b");
  auto it = std::search(der.begin(), der.end(), b_tail.begin(), b_tail.end());
  ASSERT_NE(it, der.end());
  it[3] ^= 1;
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  int type;
  EXPECT_EQ(EC_KEY_parse_parameters_and_type(&cbs, &type), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_EC, EC_R_UNKNOWN_GROUP));
}

// ---- SubjectPublicKeyInfo and the key layer ------------------------------------------------------

Bytes p256_spki(const Bytes &point) {
  // Adds the unused-bits byte of 0 and puts the point after the algorithm pair: the key type's
  // OID, then the curve's.
  Bytes bitstring = point;
  bitstring.insert(bitstring.begin(), 0);
  return seq({seq({oid(kEcOid), oid(kP256Oid)}), bits(bitstring)});
}

TEST(EcKeyMethods, SubjectPublicKeyInfo) {
  const EC_GROUP *g = EC_group_p256();
  KeyPtr key = fresh_key(g);
  const Bytes point =
      ec_test::encode_point(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_UNCOMPRESSED);
  PkeyPtr pkey = parse_spki(p256_spki(point));
  ASSERT_TRUE(pkey);
  EXPECT_EQ(EVP_PKEY_id(pkey.get()), EVP_PKEY_EC);
  CBB cbb;
  CBB_init(&cbb, 0);
  // Calls the encoder slot of the EC method table directly; the result has to equal the hand-built
  // structure that was parsed.
  ASSERT_TRUE(ec_asn1_meth.pub_encode(&cbb, pkey.get()));
  EXPECT_EQ(Bytes(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb)), p256_spki(point));
  CBB_cleanup(&cbb);
  // Compressed points are read too.
  EXPECT_TRUE(parse_spki(
      p256_spki(ec_test::encode_point(g, EC_KEY_get0_public_key(key.get()), POINT_CONVERSION_COMPRESSED))));
  // The point at infinity is no key.
  EXPECT_FALSE(parse_spki(p256_spki(Bytes{0})));
  ERR_clear_error();
  Bytes off = point;
  // Changes the lowest bit of y and leaves x alone, so the length and form byte stay right but the
  // point leaves the curve.
  off.back() ^= 1;
  EXPECT_FALSE(parse_spki(p256_spki(off)));
  ERR_clear_error();
}

// Runs the calls in the order they need: init, then the curve, then keygen. Any failing step
// returns null, and the finished key passes to the returned pointer.
PkeyPtr generate_with_context(int nid) {
  CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY *out = nullptr;
  if (!ctx || !EVP_PKEY_keygen_init(ctx.get()) || !EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), nid) ||
      !EVP_PKEY_keygen(ctx.get(), &out)) {
    return nullptr;
  }
  return PkeyPtr(out);
}

// Derives in two calls: the first, with a null buffer, asks for the length; the second fills the
// buffer. A room of 0 stands for the full length, any other value for a buffer of that size.
Bytes derive(EVP_PKEY *ours, EVP_PKEY *peer, size_t room) {
  CtxPtr ctx(EVP_PKEY_CTX_new(ours, nullptr));
  EXPECT_TRUE(EVP_PKEY_derive_init(ctx.get()) && EVP_PKEY_derive_set_peer(ctx.get(), peer));
  size_t len = 0;
  EXPECT_TRUE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
  Bytes out(room == 0 ? len : room);
  // len goes in as the room available and comes back as the number of bytes written.
  len = out.size();
  EXPECT_TRUE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  out.resize(len);
  return out;
}

TEST(EcKeyMethods, KeyGenerationAndDerivation) {
  for (int nid : {415, 715}) {
    PkeyPtr a = generate_with_context(nid), b = generate_with_context(nid);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(a.get()))), nid);
    // Both sides have to reach the same secret, each from its own private key and the other's
    // public one.
    const Bytes s1 = derive(a.get(), b.get(), 0), s2 = derive(b.get(), a.get(), 0);
    EXPECT_EQ(s1.size(), nid == 415 ? 32u : 48u);
    EXPECT_EQ(s1, s2);
    // Less room: the leading bytes, as callers of the key layer expect.
    EXPECT_EQ(derive(a.get(), b.get(), 16), Bytes(s1.begin(), s1.begin() + 16));
  }
  // A context with no curve set passes init, and only keygen refuses. This has to run before any
  // curve is set on ctx, or keygen would succeed.
  CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
  EVP_PKEY *out = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EXPECT_FALSE(EVP_PKEY_keygen(ctx.get(), &out));
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, 124));
  EXPECT_FALSE(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), 814));
  ERR_clear_error();
  // Uses the method's string control directly to see its exact results: 1 for accepted, -2 for an
  // unsupported name or parameter encoding, and 0 with an error queued for a curve name it does
  // not know.
  const EVP_PKEY_METHOD *m = EVP_PKEY_ec_pkey_meth();
  EXPECT_EQ(m->ctrl_str(ctx.get(), "ec_paramgen_curve", "prime256v1"), 1);
  EXPECT_EQ(m->ctrl_str(ctx.get(), "ec_param_enc", "named_curve"), 1);
  EXPECT_EQ(m->ctrl_str(ctx.get(), "ec_param_enc", "explicit"), -2);
  EXPECT_EQ(m->ctrl_str(ctx.get(), "unknown", "x"), -2);
  EXPECT_EQ(m->ctrl_str(ctx.get(), "ec_paramgen_curve", "no-such-curve"), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, 109));
}

TEST(EcKeyMethods, DigestSigningRoundTrip) {
  PkeyPtr key = generate_with_context(415);
  ASSERT_TRUE(key);
  const Bytes msg = lc_test::bytes_of("message to sign");
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  ASSERT_TRUE(EVP_DigestSignInit(&md, nullptr, EVP_sha256(), nullptr, key.get()));
  size_t len = 0;
  // A null signature buffer asks for the largest size. For P-256 that is 72: two header bytes,
  // plus for each of r and s two header bytes, a sign byte and 32 bytes of value.
  ASSERT_TRUE(EVP_DigestSign(&md, nullptr, &len, msg.data(), msg.size()));
  EXPECT_EQ(len, 72u);
  Bytes sig(len);
  ASSERT_TRUE(EVP_DigestSign(&md, sig.data(), &len, msg.data(), msg.size()));
  // The actual DER is often shorter than the maximum, since r and s lose their leading zeros, so
  // the vector is cut to what was written.
  sig.resize(len);
  EVP_MD_CTX_cleanup(&md);
  EVP_MD_CTX_init(&md);
  ASSERT_TRUE(EVP_DigestVerifyInit(&md, nullptr, EVP_sha256(), nullptr, key.get()));
  EXPECT_TRUE(EVP_DigestVerify(&md, sig.data(), sig.size(), msg.data(), msg.size()));
  EVP_MD_CTX_cleanup(&md);
  EVP_MD_CTX_init(&md);
  ASSERT_TRUE(EVP_DigestVerifyInit(&md, nullptr, EVP_sha256(), nullptr, key.get()));
  // Byte 10 lies inside the value of r, past the four header bytes. The DER structure stays
  // intact, so it is the arithmetic that has to reject the signature.
  sig[10] ^= 1;
  EXPECT_FALSE(EVP_DigestVerify(&md, sig.data(), sig.size(), msg.data(), msg.size()));
  EVP_MD_CTX_cleanup(&md);
  ERR_clear_error();
}

// ---- Wycheproof ---------------------------------------------------------------------------------

const EVP_MD *md_named(const std::string &name) {
  // Drops the hyphens to fit the lookup table: SHA-256 is searched as SHA256. An unknown name
  // gives null, which the caller asserts on.
  std::string compact;
  for (char ch : name) {
    if (ch != '-') compact += ch;
  }
  return EVP_get_digestbyname(compact.c_str());
}

// Only valid and invalid bind the outcome. Any other result, such as acceptable, passes whichever
// way the code decides.
void expect_verdict(const nlohmann::json &t, bool accepted, const std::string &file) {
  const std::string result = t["result"];
  const std::string what =
      file + " #" + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>();
  if (result == "valid") {
    EXPECT_TRUE(accepted) << what;
  } else if (result == "invalid") {
    EXPECT_FALSE(accepted) << what;
  }
}

Bytes digest_of(const EVP_MD *md, const Bytes &msg) {
  // Sized for the longest digest, then cut to the length that EVP_Digest reports.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
  out.resize(len);
  return out;
}

// The part p1363 in a name selects the signature format in the test below. Some pairs have a
// digest longer than the order, such as SHA-512 with secp256r1, which exercises its truncation.
const char *const kEcdsaFiles[] = {
    "ecdsa_secp224r1_sha224_test.json",       "ecdsa_secp224r1_sha256_test.json",
    "ecdsa_secp256k1_sha256_test.json",       "ecdsa_secp256r1_sha256_test.json",
    "ecdsa_secp256r1_sha512_test.json",       "ecdsa_secp384r1_sha384_test.json",
    "ecdsa_secp384r1_sha512_test.json",       "ecdsa_secp521r1_sha512_test.json",
    "ecdsa_secp256r1_sha256_p1363_test.json", "ecdsa_secp384r1_sha384_p1363_test.json",
    "ecdsa_secp521r1_sha512_p1363_test.json",
};

TEST(EcWycheproof, EcdsaVerdicts) {
  size_t checked = 0;
  for (const std::string file : kEcdsaFiles) {
    const auto j = cipher_test::wycheproof(file);
    // GTEST_SKIP returns from the test, so one absent file ends the whole run of files, not just
    // its own turn.
    if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
    const bool p1363 = file.find("p1363") != std::string::npos;
    for (const auto &g : j["testGroups"]) {
      const EVP_MD *md = md_named(g["sha"]);
      ASSERT_NE(md, nullptr) << file;
      PkeyPtr pkey = parse_spki(from_hex(g["publicKeyDer"].get<std::string>()));
      ASSERT_TRUE(pkey) << file;
      // Borrowed from pkey, which therefore has to live until the group's last test is done.
      const EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey.get());
      const size_t n_len = BN_num_bytes(EC_GROUP_get0_order(EC_KEY_get0_group(key)));
      for (const auto &t : g["tests"]) {
        const Bytes digest = digest_of(md, from_hex(t["msg"].get<std::string>()));
        const Bytes sig = from_hex(t["sig"].get<std::string>());
        bool ok;
        if (p1363) {
          // r || s, each the length of the order.
          SigPtr s(ECDSA_SIG_new());
          // The length test comes first because the two reads after it take 2 * n_len bytes
          // unconditionally. For P-521 the order is 66 bytes long, so only signatures of 132 bytes
          // go on.
          ok = sig.size() == 2 * n_len && BN_bin2bn(sig.data(), n_len, s->r) &&
               BN_bin2bn(sig.data() + n_len, n_len, s->s) &&
               ECDSA_do_verify(digest.data(), digest.size(), s.get(), key);
        } else {
          ok = ECDSA_verify(0, digest.data(), digest.size(), sig.data(), sig.size(), key);
        }
        // Rejected vectors queue errors by design; they are dropped each time so that none piles
        // up or reaches a later check.
        ERR_clear_error();
        expect_verdict(t, ok, file);
        checked++;
      }
    }
  }
  // A lower bound on the work done, so that vector files with empty or renamed groups cannot pass
  // unnoticed.
  EXPECT_GT(checked, 3000u);
}

TEST(EcWycheproof, EcdhVerdicts) {
  const std::pair<const char *, const EC_GROUP *(*)()> files[] = {
      {"ecdh_secp224r1_test.json", EC_group_p224},
      {"ecdh_secp256k1_test.json", EC_group_secp256k1},
      {"ecdh_secp256r1_test.json", EC_group_p256},
      {"ecdh_secp384r1_test.json", EC_group_p384},
      {"ecdh_secp521r1_test.json", EC_group_p521},
      {"ecdh_secp256r1_ecpoint_test.json", EC_group_p256},
      {"ecdh_secp384r1_ecpoint_test.json", EC_group_p384},
      {"ecdh_secp521r1_ecpoint_test.json", EC_group_p521},
  };
  size_t checked = 0;
  for (const auto &[file, group] : files) {
    const auto j = cipher_test::wycheproof(file);
    if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
    const EC_GROUP *g = group();
    for (const auto &tg : j["testGroups"]) {
      // The ecpoint groups give the peer as a bare encoded point, the others as a
      // SubjectPublicKeyInfo.
      const bool raw_point = tg["encoding"] == "ecpoint";
      for (const auto &t : tg["tests"]) {
        const Bytes pub = from_hex(t["public"].get<std::string>());
        const Bytes priv = from_hex(t["private"].get<std::string>());
        const Bytes shared = from_hex(t["shared"].get<std::string>());
        // Both owners are declared outside the branches because peer only borrows from one of them
        // and is still used after the branch ends.
        PkeyPtr spki;
        PointPtr point;
        const EC_POINT *peer = nullptr;
        if (raw_point) {
          point = ec_test::decode_point(g, pub);
          peer = point.get();
        } else {
          spki = parse_spki(pub);
          // A key that fails to parse leaves peer null, which counts as a rejection below.
          if (spki) peer = EC_KEY_get0_public_key(EVP_PKEY_get0_EC_KEY(spki.get()));
        }
        KeyPtr key = ec_test::key_from_private(g, priv);
        Bytes out(EC_MAX_BYTES);
        size_t len = out.size();
        // A refused peer, a refused private key, a failed computation and a wrong secret all end
        // as false. A vector marked valid thus needs the exact bytes, and an invalid one may fail
        // at any of these steps.
        const bool ok = peer != nullptr && key &&
                        ECDH_compute_shared_secret(out.data(), &len, peer, key.get()) &&
                        Bytes(out.begin(), out.begin() + long(len)) == shared;
        ERR_clear_error();
        // Explicit parameters without a cofactor that otherwise equal a built-in curve name that curve
        // (all five have cofactor 1); the vectors count such keys as invalid.
        if (t["comment"] == "no cofactor") {
          EXPECT_TRUE(ok) << file;
          // Skips the general verdict, which would demand a rejection here.
          continue;
        }
        expect_verdict(t, ok, file);
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 3000u);
}

}  // namespace
