// DH and DSA as key types of the key layer: Botan's keys and signatures both ways, the key
// containers, the context controls and copies, and key and parameter generation.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/dh.h>
#include <klt_lc/digest.h>
#include <klt_lc/dsa.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/mem.h>

#include <memory>
#include <string>

#include "dh_dsa_oracle.h"
#include "evp/internal.h"
#include "evp_test_util.h"
#include "test_util.h"

namespace {

using evp_test::last_error_is;
using evp_test::no_error;
using lc_test::Bytes;

// Each holder owns one reference to its key. EVP_PKEY_free drops that reference, so a key that a
// context also references lives on until the context is freed.
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Ties the digest context to a scope, so the early returns in digest_sign release it without
// cleanup calls of their own.
struct MdCtx {
  EVP_MD_CTX ctx;
  MdCtx() { EVP_MD_CTX_init(&ctx); }
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx); }
};

// Reads one DER key container, PKCS#8 when is_private is set and SubjectPublicKeyInfo otherwise.
// Failure gives null and leaves the error queued, which the refusal tests then inspect. The CBS
// only borrows der, so der must outlive the call.
Pkey parse(const Bytes &der, bool is_private) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  Pkey key(is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs));
  if (key != nullptr) {
    // A successful read must have consumed the whole input; leftover bytes are reported as a test
    // failure here, not as a null key.
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return key;
}

// Writes the container through the key type's own hook. An empty result stands for failure of any
// kind: no hook, no memory, or a hook that refused the key and queued its reason.
Bytes encode(const EVP_PKEY *key, bool is_private) {
  auto hook = is_private ? key->key_method->priv_encode : key->key_method->pub_encode;
  CBB cbb;
  uint8_t *data;
  size_t len;
  if (hook == nullptr || !CBB_init(&cbb, 0)) return {};
  // A successful CBB_finish hands the buffer to the caller, hence the OPENSSL_free below; on
  // failure the CBB still owns it and needs CBB_cleanup.
  if (!hook(&cbb, key) || !CBB_finish(&cbb, &data, &len)) {
    CBB_cleanup(&cbb);
    return {};
  }
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

// Minimal big-endian bytes with no leading zeros, so the number zero gives an empty vector.
// der_uint has to handle that case.
Bytes bn_bytes(const BIGNUM *bn) {
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  return out;
}

// A non-negative DER INTEGER of the number.
Bytes der_uint(const BIGNUM *bn) {
  // DER integers are signed, so a set top bit needs a zero byte in front: 0x80 becomes 02 02 00
  // 80. Zero arrives as no bytes at all and becomes 02 01 00.
  Bytes v = bn_bytes(bn);
  if (v.empty() || v[0] & 0x80) v.insert(v.begin(), 0);
  return evp_test::tlv(0x02, v);
}

// The caller owns the returned number; dh_key passes it on to a DH structure.
BIGNUM *bn_of(const Bytes &b) { return BN_bin2bn(b.data(), b.size(), nullptr); }

// Sets the operation field directly instead of going through an init call, so the tests can call
// the method table's hooks themselves. EXPECT_NE does not stop the test, which is why null is
// checked again before the write.
Ctx op_ctx(EVP_PKEY *key, int operation) {
  Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  EXPECT_NE(ctx, nullptr);
  if (ctx != nullptr) ctx->operation = operation;
  return ctx;
}

// Same as op_ctx, but the context carries no key. Parameter generation needs none, and key
// generation on such a context is expected to fail.
Ctx id_ctx(int id, int operation) {
  Ctx ctx(EVP_PKEY_CTX_new_id(id, nullptr));
  EXPECT_NE(ctx, nullptr);
  if (ctx != nullptr) ctx->operation = operation;
  return ctx;
}

// Signs in two steps on one context: a call with no output buffer reports the largest possible
// length, and the second call writes the signature. An empty result means failure.
Bytes digest_sign(EVP_PKEY *key, const Bytes &msg) {
  MdCtx md;
  size_t len = 0;
  if (!EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha256(), nullptr, key) ||
      !EVP_DigestSign(&md.ctx, nullptr, &len, msg.data(), msg.size())) {
    return {};
  }
  Bytes sig(len);
  if (!EVP_DigestSign(&md.ctx, sig.data(), &len, msg.data(), msg.size())) return {};
  // The DER form of a DSA signature varies in length with the values of r and s, so the buffer is
  // cut from the maximum to the length actually written.
  sig.resize(len);
  return sig;
}

bool digest_verify(EVP_PKEY *key, const Bytes &msg, const Bytes &sig) {
  MdCtx md;
  return EVP_DigestVerifyInit(&md.ctx, nullptr, EVP_sha256(), nullptr, key) &&
         EVP_DigestVerify(&md.ctx, sig.data(), sig.size(), msg.data(), msg.size());
}

// ---- DSA ----------------------------------------------------------------------------------------

TEST(EvpDsa, BotanKeysAndSignaturesBothWays) {
  const Bytes msg = lc_test::bytes_of("signed by one, checked by the other");
  Bytes other = msg;
  // One flipped bit in the first byte is enough to make every signature over msg invalid for this
  // message.
  other[0] ^= 1;
  for (const char *group : {"dsa/jce/1024", "dsa/botan/2048"}) {
    SCOPED_TRACE(group);
    const dh_dsa_oracle::DsaKey botan = dh_dsa_oracle::botan_dsa_generate(group);
    Pkey priv = parse(botan.pkcs8, true);
    Pkey pub = parse(botan.spki, false);
    ASSERT_NE(priv, nullptr);
    ASSERT_NE(pub, nullptr);
    EXPECT_EQ(EVP_PKEY_id(priv.get()), EVP_PKEY_DSA);
    // The public value is recomputed from x and matches Botan's; both containers re-encode as read.
    EXPECT_EQ(priv->key_method->pub_cmp(priv.get(), pub.get()), 1);
    EXPECT_EQ(encode(priv.get(), true), botan.pkcs8);
    EXPECT_EQ(encode(pub.get(), false), botan.spki);

    const Bytes ours = digest_sign(priv.get(), msg);
    ASSERT_FALSE(ours.empty());
    // The key's size is an upper bound and not the exact length, so the comparison is
    // less-or-equal.
    EXPECT_LE(ours.size(), size_t(priv->key_method->size(priv.get())));
    EXPECT_TRUE(dh_dsa_oracle::botan_dsa_verify(botan.spki, msg, ours));
    EXPECT_FALSE(dh_dsa_oracle::botan_dsa_verify(botan.spki, other, ours));
    const Bytes theirs = dh_dsa_oracle::botan_dsa_sign(botan.pkcs8, msg);
    EXPECT_TRUE(digest_verify(pub.get(), msg, theirs));
    EXPECT_FALSE(digest_verify(pub.get(), other, theirs));
    Bytes trailing = theirs;
    trailing.push_back(0);
    // The signature must be exactly one DER structure; a single extra zero byte has to fail
    // although r and s are unchanged.
    EXPECT_FALSE(digest_verify(pub.get(), msg, trailing));
    // The rejected signatures may leave entries in the error queue, which must not carry over into
    // the next group or test.
    ERR_clear_error();
  }
}

TEST(EvpDsa, Containers) {
  const dh_dsa_oracle::DsaKey botan = dh_dsa_oracle::botan_dsa_generate("dsa/jce/1024");
  Pkey priv = parse(botan.pkcs8, true);
  ASSERT_NE(priv, nullptr);
  // The key field is an untyped pointer, so the cast holds only because the container was a DSA
  // one. The record still belongs to priv.
  const DSA *dsa = static_cast<const DSA *>(priv->key);
  using namespace evp_test;
  const Bytes alg_no_params = seq({oid("2a8648ce380401")});
  const Bytes y = der_uint(dsa->pub_key);
  Bytes dss_parms;
  {
    CBB cbb;
    uint8_t *data;
    size_t len;
    ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_marshal_parameters(&cbb, dsa) && CBB_finish(&cbb, &data, &len));
    dss_parms.assign(data, data + len);
    OPENSSL_free(data);
  }
  // The leading zero byte of a BIT STRING is its count of unused bits, not part of the wrapped
  // value.
  auto bit_string = [](const Bytes &inner) { return bits(cat({Bytes{0}, inner})); };

  // A public key without parameters reads as a key without p, q, g and is written back so.
  const Bytes spki_no_params = seq({alg_no_params, bit_string(y)});
  Pkey bare = parse(spki_no_params, false);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->key_method->missing_parameters(bare.get()), 1);
  EXPECT_EQ(encode(bare.get(), false), spki_no_params);

  // x = q, trailing bytes after y or after the parameters: refused with the decode reason.
  const Bytes q_int = der_uint(dsa->q);
  const Bytes alg = seq({oid("2a8648ce380401"), dss_parms});
  // Each case breaks one rule. The first has sound parameters but x equal to q, just outside the
  // range 1 to q - 1. The second has the acceptable x = 1 and an extra INTEGER after the
  // parameters inside the algorithm sequence.
  const Bytes bad[] = {
      seq({integer("00"), alg, octets(q_int)}),
      seq({integer("00"), seq({oid("2a8648ce380401"), dss_parms, integer("00")}), octets(integer("01"))}),
  };
  for (const Bytes &der : bad) {
    EXPECT_EQ(parse(der, true), nullptr);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DECODE_ERROR));
  }
  // The added zero byte sits inside the BIT STRING after y, so the outer lengths still agree and
  // only a check for leftovers within the string can catch it.
  EXPECT_EQ(parse(seq({alg, bit_string(cat({y, Bytes{0}}))}), false), nullptr);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DECODE_ERROR));
  // A private key without x cannot be written.
  EXPECT_TRUE(encode(bare.get(), true).empty());
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS));
}

TEST(EvpDsa, ControlsAndDigestLength) {
  const dh_dsa_oracle::DsaKey botan = dh_dsa_oracle::botan_dsa_generate("dsa/botan/2048");
  Pkey priv = parse(botan.pkcs8, true);
  ASSERT_NE(priv, nullptr);

  struct StrCase {
    const char *name, *value;
    int want, want_lib, want_reason;  // reason 0: no error
  };
  // Refusals come in three kinds. A number that parses but is not allowed, such as 511 or a q of
  // 192 bits, gives 0 with no error queued. Text that is no usable number, or an unsuitable
  // digest, gives 0 with a reason. An unknown name gives -2. "2048 bits" passes because the digits
  // are read and the rest is ignored.
  const StrCase strings[] = {
      {"dsa_paramgen_bits", "1024", 1, 0, 0},
      {"dsa_paramgen_bits", "511", 0, 0, 0},
      {"dsa_paramgen_bits", "2048 bits", 1, 0, 0},
      {"dsa_paramgen_bits", "bits", 0, ERR_LIB_EVP, 114},
      {"dsa_paramgen_bits", "-1", 0, ERR_LIB_EVP, 114},
      {"dsa_paramgen_q_bits", "192", 0, 0, 0},
      {"dsa_paramgen_q_bits", "224", 1, 0, 0},
      {"dsa_paramgen_md", "SHA256", 1, 0, 0},
      {"dsa_paramgen_md", "SHA384", 0, ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE},
      {"dsa_paramgen_md", "no-such-digest", 0, ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE},
      {"dsa_other", "1", -2, 0, 0},
  };
  Ctx gen = id_ctx(EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN);
  for (const StrCase &c : strings) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(gen->method->ctrl_str(gen.get(), c.name, c.value), c.want);
    if (c.want_reason == 0) {
      EXPECT_TRUE(no_error());
    } else {
      EXPECT_TRUE(last_error_is(c.want_lib, c.want_reason));
    }
  }
  // The paramgen strings need a paramgen context.
  Ctx sign = op_ctx(priv.get(), EVP_PKEY_OP_SIGN);
  EXPECT_EQ(sign->method->ctrl_str(sign.get(), "dsa_paramgen_bits", "1024"), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_INVALID_OPERATION));
  // Two different refusals: the peer key control is known but not supported for DSA and gives -2,
  // while an unknown command number gives 0 with another reason.
  EXPECT_EQ(sign->method->ctrl(sign.get(), EVP_PKEY_CTRL_PEER_KEY, 0, nullptr), -2);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  EXPECT_EQ(sign->method->ctrl(sign.get(), 0x7777, 0, nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED));
  EXPECT_EQ(EVP_PKEY_CTX_set_signature_md(sign.get(), EVP_md5()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_INVALID_DIGEST_TYPE));

  // With SHA-256 configured a 20-byte input is refused, also on a copy of the context.
  ASSERT_EQ(EVP_PKEY_CTX_set_signature_md(sign.get(), EVP_sha256()), 1);
  Ctx copy(EVP_PKEY_CTX_dup(sign.get()));
  ASSERT_NE(copy, nullptr);
  const uint8_t digest[32] = {1, 2, 3};
  // Larger than the 72-byte maximum, so only the lengths passed in below decide whether a call is
  // refused.
  uint8_t sig[80];
  for (EVP_PKEY_CTX *ctx : {sign.get(), copy.get()}) {
    size_t sig_len = 0;
    ASSERT_EQ(ctx->method->sign(ctx, nullptr, &sig_len, digest, 32), 1);
    // With a 256-bit q, r and s each take up to 33 content bytes plus 2 of header, 35 in all. Two
    // of them make 70, and the outer sequence header brings it to 72.
    EXPECT_EQ(sig_len, 72u);
    // The length is both input and output: capacity on entry, bytes written on return. It is
    // therefore set again before each call.
    sig_len = sizeof(sig);
    EXPECT_EQ(ctx->method->sign(ctx, sig, &sig_len, digest, 20), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, 133));
    // One byte below the maximum. The refusal is judged against the maximum, so it must happen
    // even when the actual signature would have fitted.
    sig_len = 71;
    EXPECT_EQ(ctx->method->sign(ctx, sig, &sig_len, digest, 32), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL));
    sig_len = sizeof(sig);
    ASSERT_EQ(ctx->method->sign(ctx, sig, &sig_len, digest, 32), 1);
    EXPECT_EQ(ctx->method->verify(ctx, sig, sig_len, digest, 32), 1);
    EXPECT_EQ(ctx->method->verify(ctx, sig, sig_len, digest, 20), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, 133));
  }
}

// Expects app_data to point to an int that lives as long as generation runs. Returning 1 lets the
// generation continue.
int count_progress(EVP_PKEY_CTX *ctx) {
  ++*static_cast<int *>(ctx->app_data);
  return 1;
}

TEST(EvpDsa, ParameterAndKeyGeneration) {
  Ctx gen = id_ctx(EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN);
  ASSERT_EQ(gen->method->ctrl_str(gen.get(), "dsa_paramgen_bits", "512"), 1);
  ASSERT_EQ(gen->method->ctrl_str(gen.get(), "dsa_paramgen_q_bits", "160"), 1);
  int events = 0;
  gen->app_data = &events;
  gen->generate_callback = count_progress;
  Pkey params(EVP_PKEY_new());
  // The hook fills the empty key with a DSA record that holds parameters only; the record belongs
  // to params.
  ASSERT_EQ(gen->method->paramgen(gen.get(), params.get()), 1);
  EXPECT_GT(events, 0);
  const DSA *dsa = static_cast<const DSA *>(params->key);
  EXPECT_EQ(BN_num_bits(dsa->p), 512u);
  EXPECT_EQ(BN_num_bits(dsa->q), 160u);
  // The bit size of a DSA key is that of p, not of q.
  EXPECT_EQ(EVP_PKEY_bits(params.get()), 512);

  // Key generation takes the context key's parameters.
  Ctx keygen = op_ctx(params.get(), EVP_PKEY_OP_KEYGEN);
  Pkey key(EVP_PKEY_new());
  ASSERT_EQ(keygen->method->keygen(keygen.get(), key.get()), 1);
  EXPECT_EQ(key->key_method->cmp_parameters(key.get(), params.get()), 1);
  const Bytes msg = lc_test::bytes_of("m");
  // Signing and then verifying with the same key shows that the generated x and y belong together.
  // A failed digest_sign returns an empty signature, which fails here as well.
  EXPECT_TRUE(digest_verify(key.get(), msg, digest_sign(key.get(), msg)));

  // Without a context key there are no parameters: a clean refusal.
  Ctx bare = id_ctx(EVP_PKEY_DSA, EVP_PKEY_OP_KEYGEN);
  Pkey none(EVP_PKEY_new());
  EXPECT_EQ(bare->method->keygen(bare.get(), none.get()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
}

// ---- DH -----------------------------------------------------------------------------------------

// A DH key on the group with the public value y, or with a fresh key pair when y is empty.
Pkey dh_key(const dh_dsa_oracle::DhGroup &group, const Bytes &y) {
  // Ownership moves step by step: DH_set0_pqg takes p and g, the DH record takes y, and
  // EVP_PKEY_assign_DH takes the record. Nothing is freed here. The group must be set before
  // DH_generate_key, which computes with p and g.
  DH *dh = DH_new();
  EXPECT_TRUE(DH_set0_pqg(dh, bn_of(group.p), nullptr, bn_of(group.g)));
  if (y.empty()) {
    EXPECT_TRUE(DH_generate_key(dh));
  } else {
    // Only the public value is set, so such a key can serve as a peer but cannot derive a secret
    // itself.
    dh->pub_key = bn_of(y);
  }
  Pkey key(EVP_PKEY_new());
  EXPECT_TRUE(EVP_PKEY_assign_DH(key.get(), dh));
  return key;
}

// Runs a whole agreement: set the peer, optionally turn padding on, ask for the length, then
// derive. An empty result means that some step failed.
Bytes derive(EVP_PKEY *ours, EVP_PKEY *peer, bool pad) {
  Ctx ctx = op_ctx(ours, EVP_PKEY_OP_DERIVE);
  if (!EVP_PKEY_derive_set_peer(ctx.get(), peer)) return {};
  if (pad && ctx->method->ctrl_str(ctx.get(), "dh_pad", "1") != 1) return {};
  size_t len = 0;
  if (!EVP_PKEY_derive(ctx.get(), nullptr, &len)) return {};
  Bytes out(len);
  if (!EVP_PKEY_derive(ctx.get(), out.data(), &len)) return {};
  // Without padding the secret can be shorter than the length first reported, so the buffer is cut
  // to what was written.
  out.resize(len);
  return out;
}

TEST(EvpDh, AgreementWithBotanAndContainers) {
  const dh_dsa_oracle::DhGroup group = dh_dsa_oracle::botan_dh_group("modp/ietf/1024");
  const dh_dsa_oracle::DhParty botan = dh_dsa_oracle::botan_dh_generate(group);
  Pkey ours = dh_key(group, {});
  Pkey theirs = dh_key(group, botan.y);
  const Bytes our_y = bn_bytes(static_cast<const DH *>(ours->key)->pub_key);
  // Botan computes the secret from its private x and our public y, while derive uses our private
  // value and Botan's y. Both sides must reach the same number.
  const Bytes want = dh_dsa_oracle::botan_dh_agree(group, botan.x, our_y);
  // The padded secret keeps the full length of the prime. About one run in 256 has a leading zero
  // byte, and only then do the padded and stripped forms differ.
  EXPECT_EQ(derive(ours.get(), theirs.get(), true), want);
  // Unpadded, the leading zero bytes go.
  Bytes stripped = want;
  while (!stripped.empty() && stripped[0] == 0) stripped.erase(stripped.begin());
  EXPECT_EQ(derive(ours.get(), theirs.get(), false), stripped);

  // The public container round-trips and compares equal.
  const Bytes spki = encode(theirs.get(), false);
  ASSERT_FALSE(spki.empty());
  Pkey back = parse(spki, false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->key_method->pub_cmp(back.get(), theirs.get()), 1);
  EXPECT_EQ(EVP_PKEY_bits(back.get()), 1024);
  // 1024 bits of prime are 128 bytes.
  EXPECT_EQ(back->key_method->size(back.get()), 128);
  EXPECT_EQ(back->key_method->pub_cmp(back.get(), ours.get()), 0);

  // Refused containers: empty parameters, a public value of 1 or p - 1.
  using namespace evp_test;
  Bytes dh_param;
  {
    CBB cbb;
    uint8_t *data;
    size_t len;
    ASSERT_TRUE(CBB_init(&cbb, 0) && DH_marshal_parameters(&cbb, static_cast<const DH *>(ours->key)) &&
                CBB_finish(&cbb, &data, &len));
    dh_param.assign(data, data + len);
    OPENSSL_free(data);
  }
  Bytes p_minus_1 = group.p;
  // Since p is odd its last byte is at least 1, so the subtraction never borrows from the byte
  // before it.
  p_minus_1.back() -= 1;  // p is odd
  const Bytes dh_oid = oid("2a864886f70d010301");
  // The first case has an acceptable y of 2 but no parameters. The other two have good parameters
  // and a y of 1 or p - 1, whose powers are only 1 and p - 1 and would make the secret
  // predictable. The zero byte before p - 1 keeps the integer positive, so it is the value that
  // gets refused and not the sign.
  const Bytes bad[] = {
      seq({seq({dh_oid}), bits(cat({Bytes{0}, integer("02")}))}),
      seq({seq({dh_oid, dh_param}), bits(cat({Bytes{0}, integer("01")}))}),
      seq({seq({dh_oid, dh_param}), bits(cat({Bytes{0}, tlv(0x02, cat({Bytes{0}, p_minus_1}))}))}),
  };
  for (const Bytes &der : bad) {
    EXPECT_EQ(parse(der, false), nullptr);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_DECODE_ERROR));
  }
}

TEST(EvpDh, DeriveRefusals) {
  const dh_dsa_oracle::DhGroup group = dh_dsa_oracle::botan_dh_group("modp/ietf/1024");
  Pkey ours = dh_key(group, {});
  Pkey peer = dh_key(group, {});
  Ctx ctx = op_ctx(ours.get(), EVP_PKEY_OP_DERIVE);
  uint8_t out[128];
  size_t len = sizeof(out);
  // Called through the method table, so it is the DH hook itself that has to notice the missing
  // peer.
  EXPECT_EQ(ctx->method->derive(ctx.get(), out, &len), 0);  // no peer yet
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, 117));
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
  // One byte less than the 128-byte prime. The buffer must hold the full prime length even though
  // padding is off and the secret might come out shorter.
  len = 127;
  EXPECT_EQ(EVP_PKEY_derive(ctx.get(), out, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL));

  // A DH record whose p and g were never set fails cleanly instead of reading them.
  Pkey empty(EVP_PKEY_new());
  DH *bare = DH_new();
  // The DH record owns this number and frees it. With a private value present, the missing p and g
  // are what is left to refuse.
  bare->priv_key = BN_new();
  ASSERT_TRUE(BN_set_word(bare->priv_key, 5));
  ASSERT_TRUE(EVP_PKEY_assign_DH(empty.get(), bare));
  Ctx bare_ctx = op_ctx(empty.get(), EVP_PKEY_OP_DERIVE);
  // The peer is put in place by hand rather than with EVP_PKEY_derive_set_peer. The context drops
  // a reference to its peer when it is freed, and so does the peer holder, so the extra reference
  // below is needed to avoid a double free.
  bare_ctx->peer_key = peer.get();
  EVP_PKEY_up_ref(peer.get());
  len = sizeof(out);
  EXPECT_EQ(bare_ctx->method->derive(bare_ctx.get(), out, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_DH, DH_R_INVALID_PARAMETERS));
}

TEST(EvpDh, ControlsAndContextCopy) {
  struct StrCase {
    const char *name, *value;
    int operation, want, want_reason;  // reason 0: no error
  };
  // Values out of range, a prime length of 255 or a generator of 1, give -2 with nothing queued,
  // unlike the DSA strings, which give 0. 2147483648 is one more than a 32-bit int can hold and is
  // refused with the same reason as plain text. dh_pad works on a derive context and is an invalid
  // operation on a paramgen one.
  const StrCase strings[] = {
      {"dh_paramgen_prime_len", "1024", EVP_PKEY_OP_PARAMGEN, 1, 0},
      {"dh_paramgen_prime_len", "255", EVP_PKEY_OP_PARAMGEN, -2, 0},
      {"dh_paramgen_prime_len", "x", EVP_PKEY_OP_PARAMGEN, 0, 114},
      {"dh_paramgen_prime_len", "2147483648", EVP_PKEY_OP_PARAMGEN, 0, 114},
      {"dh_paramgen_generator", "1", EVP_PKEY_OP_PARAMGEN, -2, 0},
      {"dh_paramgen_generator", "5", EVP_PKEY_OP_PARAMGEN, 1, 0},
      {"dh_pad", "1", EVP_PKEY_OP_DERIVE, 1, 0},
      {"dh_pad", "1", EVP_PKEY_OP_PARAMGEN, 0, EVP_R_INVALID_OPERATION},
      {"dh_other", "1", EVP_PKEY_OP_DERIVE, -2, 0},
  };
  for (const StrCase &c : strings) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // A fresh context for each case, because the operation differs and no setting should carry
    // over.
    Ctx ctx = id_ctx(EVP_PKEY_DH, c.operation);
    EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), c.name, c.value), c.want);
    EXPECT_TRUE(c.want_reason == 0 ? no_error() : last_error_is(ERR_LIB_EVP, c.want_reason));
  }
  Ctx ctx = id_ctx(EVP_PKEY_DH, EVP_PKEY_OP_PARAMGEN);
  EXPECT_EQ(ctx->method->ctrl(ctx.get(), 0x7777, 0, nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED));

  // A copy generates with the prime length and generator of its source, not the defaults.
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "dh_paramgen_prime_len", "384"), 1);
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "dh_paramgen_generator", "5"), 1);
  Ctx copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  // The source is freed before the copy is used, so the copy must hold its own settings and not
  // point into the source.
  ctx.reset();
  Pkey params(EVP_PKEY_new());
  ASSERT_EQ(copy->method->paramgen(copy.get(), params.get()), 1);
  const DH *dh = static_cast<const DH *>(params->key);
  EXPECT_EQ(DH_bits(dh), 384u);
  EXPECT_TRUE(BN_is_word(dh->g, 5));
  // Shows that the generator also steered the search for the prime. A prime ending in 3 leaves 3
  // modulo 5, which makes 5 a non-square modulo p. For example 23 ends in 3, and the powers of 5
  // run through all 22 nonzero values modulo 23.
  EXPECT_EQ(BN_mod_word(dh->p, 10), 3u);

  // Key generation from those parameters; without a context key it fails cleanly.
  Ctx keygen = op_ctx(params.get(), EVP_PKEY_OP_KEYGEN);
  Pkey key(EVP_PKEY_new());
  ASSERT_EQ(keygen->method->keygen(keygen.get(), key.get()), 1);
  EXPECT_EQ(key->key_method->cmp_parameters(key.get(), params.get()), 1);
  EXPECT_NE(static_cast<const DH *>(key->key)->pub_key, nullptr);
  Ctx bare = id_ctx(EVP_PKEY_DH, EVP_PKEY_OP_KEYGEN);
  Pkey none(EVP_PKEY_new());
  // The refusal comes from the EVP library as a missing key, whereas DSA key generation without a
  // context key reports a null parameter.
  EXPECT_EQ(bare->method->keygen(bare.get(), none.get()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_KEY_SET));
}

}  // namespace
