// RSA and RSA-PSS as key types of the key layer: Botan's key containers in and out, signing and
// encryption both ways against Botan, the context controls, and the RSA-PSS key restrictions
// (also on a copied context).

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/mem.h>
#include <klt_lc/rsa.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "evp/internal.h"
#include "rsa_oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;

// Takes RSA keys from Botan through the container parsers and then signs, verifies, encrypts,
// decrypts and generates keys, with Botan on the other side as the reference. make_container
// builds the odd containers by hand, and op_ctx prepares a context so that hooks in the method
// table can be called directly. Many tests share the one key from botan_key. They also share the
// library's error queue, which has to be cleared before a step whose queued reason is checked.
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Ties cleanup to scope, so a failing ASSERT that returns early still releases the digest state.
// An EVP_PKEY_CTX handed out by the sign or verify init belongs to this object and must not be
// freed or used after it.
struct MdCtx {
  EVP_MD_CTX ctx;
  MdCtx() { EVP_MD_CTX_init(&ctx); }
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx); }
};

// Contents of the object identifiers, without tag and length. make_container copies a fixed nine
// bytes from the key OID it is given, so an OID of another length cannot be passed there.
constexpr uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t kPssOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
constexpr uint8_t kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kMgf1Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};

// One Botan key for the whole file: generation is slow.
const rsa_oracle::KeyPair &botan_key() {
  // Generated on the first call and reused for the rest of the run. Callers get a const reference
  // and must not depend on being first.
  static const rsa_oracle::KeyPair key = rsa_oracle::botan_generate(2048);
  return key;
}

Bytes finish(CBB *cbb) {
  // CBB_finish hands over a heap buffer. It is copied into the vector and released here, so
  // callers have nothing to free.
  uint8_t *data;
  size_t len;
  EXPECT_TRUE(CBB_finish(cbb, &data, &len));
  Bytes out(data, data + len);
  OPENSSL_free(data);
  return out;
}

// How the AlgorithmIdentifier parameters of a hand-made container look.
enum class Params { kAbsent, kNull, kOther, kPssSha256 };

void add_params(CBB *alg, Params params) {
  CBB c;
  switch (params) {
    case Params::kAbsent:
      return;
    case Params::kNull:
      ASSERT_TRUE(CBB_add_asn1(alg, &c, CBS_ASN1_NULL));
      break;
    case Params::kOther:
      ASSERT_TRUE(CBB_add_asn1(alg, &c, CBS_ASN1_OCTETSTRING));
      // The value 7 has no meaning of its own; the element just has to be something other than
      // NULL.
      ASSERT_TRUE(CBB_add_u8(&c, 7));
      break;
    case Params::kPssSha256:
      return;  // built by make_container
  }
  // Closes the child while c is still alive. The parent refers to the open child, so leaving the
  // function without this would leave it pointing at a dead local.
  ASSERT_TRUE(CBB_flush(alg));
}

// SubjectPublicKeyInfo or PrivateKeyInfo around an RSA key, with chosen OID and parameters.
Bytes make_container(bool is_private, const uint8_t *oid_bytes, Params params, int64_t salt, const Bytes &key,
                     bool trailing_byte = false) {
  // The two forms share the AlgorithmIdentifier. The private one has a version 0 before it and an
  // OCTET STRING after it; the public one has a BIT STRING after it. The salt is used with
  // kPssSha256 alone.
  CBB cbb, top, alg, oid, body;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(CBB_add_asn1(&cbb, &top, CBS_ASN1_SEQUENCE));
  if (is_private) {
    EXPECT_TRUE(CBB_add_asn1_uint64(&top, 0));
  }
  EXPECT_TRUE(CBB_add_asn1(&top, &alg, CBS_ASN1_SEQUENCE));
  EXPECT_TRUE(CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT));
  EXPECT_TRUE(CBB_add_bytes(&oid, oid_bytes, 9));
  if (params == Params::kPssSha256) {
    // Built by hand so the salt INTEGER is exact.
    CBB seq, tag, inner, o, a, n;
    EXPECT_TRUE(CBB_add_asn1(&alg, &seq, CBS_ASN1_SEQUENCE));
    // The parameters hold three tagged fields: [0] the hash, [1] the mask function, [2] the salt
    // length.
    EXPECT_TRUE(CBB_add_asn1(&seq, &tag, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0));
    EXPECT_TRUE(CBB_add_asn1(&tag, &a, CBS_ASN1_SEQUENCE));
    EXPECT_TRUE(CBB_add_asn1(&a, &o, CBS_ASN1_OBJECT));
    EXPECT_TRUE(CBB_add_bytes(&o, kSha256Oid, sizeof(kSha256Oid)));
    EXPECT_TRUE(CBB_add_asn1(&a, &n, CBS_ASN1_NULL));
    // Finishes field [0], so that tag, a, o and n can be reused as children for the next one.
    EXPECT_TRUE(CBB_flush(&seq));
    EXPECT_TRUE(CBB_add_asn1(&seq, &tag, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1));
    EXPECT_TRUE(CBB_add_asn1(&tag, &inner, CBS_ASN1_SEQUENCE));
    EXPECT_TRUE(CBB_add_asn1(&inner, &o, CBS_ASN1_OBJECT));
    EXPECT_TRUE(CBB_add_bytes(&o, kMgf1Oid, sizeof(kMgf1Oid)));
    // The mask function has a parameter of its own, again a complete hash identifier, hence one
    // more level of nesting than in field [0].
    EXPECT_TRUE(CBB_add_asn1(&inner, &a, CBS_ASN1_SEQUENCE));
    EXPECT_TRUE(CBB_add_asn1(&a, &o, CBS_ASN1_OBJECT));
    EXPECT_TRUE(CBB_add_bytes(&o, kSha256Oid, sizeof(kSha256Oid)));
    EXPECT_TRUE(CBB_add_asn1(&a, &n, CBS_ASN1_NULL));
    EXPECT_TRUE(CBB_flush(&seq));
    EXPECT_TRUE(CBB_add_asn1(&seq, &tag, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 2));
    // Written as a minimal DER INTEGER. A salt of 32 becomes 02 01 20, while 222 = 0xde needs a
    // leading zero to stay positive and becomes 02 02 00 de.
    EXPECT_TRUE(CBB_add_asn1_uint64(&tag, static_cast<uint64_t>(salt)));
    EXPECT_TRUE(CBB_flush(&alg));
  } else if (params != Params::kAbsent) {
    add_params(&alg, params);
  }
  if (is_private) {
    EXPECT_TRUE(CBB_add_asn1(&top, &body, CBS_ASN1_OCTETSTRING));
  } else {
    EXPECT_TRUE(CBB_add_asn1(&top, &body, CBS_ASN1_BITSTRING));
    // The count of unused bits that opens a BIT STRING; a DER key fills whole bytes, so it is 0.
    EXPECT_TRUE(CBB_add_u8(&body, 0));
  }
  EXPECT_TRUE(CBB_add_bytes(&body, key.data(), key.size()));
  // The extra byte goes inside the string, behind the key. The container around it stays well
  // formed, so the refusal has to come from the code that reads the inner key.
  if (trailing_byte) {
    EXPECT_TRUE(CBB_add_u8(&body, 0));
  }
  return finish(&cbb);
}

Pkey parse(const Bytes &der, bool is_private) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  Pkey key(is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs));
  if (key != nullptr) {
    // Checked on success alone: a parsed container must have used up the input. For a refused one
    // the caller gets null and judges the error itself.
    EXPECT_EQ(CBS_len(&cbs), 0u);
  }
  return key;
}

Bytes encode(const EVP_PKEY *key, bool is_private) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  // The encoders are reached through the key's own method, so a plain RSA key and an RSA-PSS key
  // each use the hook of their type.
  auto hook = is_private ? key->key_method->priv_encode : key->key_method->pub_encode;
  EXPECT_NE(hook, nullptr);
  if (hook == nullptr || !hook(&cbb, key)) {
    // finish is not reached on this path, so the builder's buffer has to be released here. The
    // empty result then fails the caller's comparison.
    CBB_cleanup(&cbb);
    return {};
  }
  return finish(&cbb);
}

// The key layer's reason of the last queued error, 0 when none.
int last_evp_reason() {
  // Peeks and removes nothing, so a stale error would be reported again. Callers clear the queue
  // before the step they want to judge.
  const uint32_t e = ERR_peek_last_error();
  if (e == 0) return 0;
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
  return ERR_GET_REASON(e);
}

TEST(EvpRsaKeys, BotanContainersParseAndReencodeByteForByte) {
  const auto containers = rsa_oracle::botan_containers(botan_key().private_der);
  Pkey pub = parse(containers.spki, false);
  Pkey priv = parse(containers.pkcs8, true);
  ASSERT_NE(pub, nullptr);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pub.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_bits(priv.get()), 2048);
  // In bytes: 2048 / 8 = 256.
  EXPECT_EQ(pub->key_method->size(pub.get()), 256);
  // The comparison looks at the public parts, so a public key equals the private key it belongs
  // to.
  EXPECT_EQ(pub->key_method->pub_cmp(pub.get(), priv.get()), 1);
  EXPECT_EQ(encode(pub.get(), false), containers.spki);
  EXPECT_EQ(encode(priv.get(), true), containers.pkcs8);
  EXPECT_EQ(RSA_check_key(EVP_PKEY_get0_RSA(priv.get())), 1);

  // A different key compares unequal.
  const auto other = rsa_oracle::botan_containers(rsa_oracle::botan_generate(1024).private_der);
  Pkey other_pub = parse(other.spki, false);
  ASSERT_NE(other_pub, nullptr);
  EXPECT_EQ(pub->key_method->pub_cmp(pub.get(), other_pub.get()), 0);
}

TEST(EvpRsaKeys, ContainerParametersAndTrailingBytes) {
  struct Case {
    const char *what;
    bool is_private;
    const uint8_t *oid;
    Params params;
    bool trailing;
    int want_type;  // 0: refused with reason 102
  };
  // For plain RSA the public parser tolerates missing or odd parameters, while the private parser
  // insists on NULL. RSA-PSS accepts absent parameters in both forms, which means an unrestricted
  // key. A byte after the key is refused in the plain and PSS forms tried here.
  const Case cases[] = {
      {"spki, no parameters", false, kRsaOid, Params::kAbsent, false, EVP_PKEY_RSA},
      {"spki, NULL", false, kRsaOid, Params::kNull, false, EVP_PKEY_RSA},
      {"spki, other element", false, kRsaOid, Params::kOther, false, EVP_PKEY_RSA},
      {"spki, byte after the key", false, kRsaOid, Params::kNull, true, 0},
      {"pkcs8, NULL", true, kRsaOid, Params::kNull, false, EVP_PKEY_RSA},
      {"pkcs8, no parameters", true, kRsaOid, Params::kAbsent, false, 0},
      {"pkcs8, other element", true, kRsaOid, Params::kOther, false, 0},
      {"pkcs8, byte after the key", true, kRsaOid, Params::kNull, true, 0},
      {"pss spki, no parameters", false, kPssOid, Params::kAbsent, false, EVP_PKEY_RSA_PSS},
      {"pss pkcs8, no parameters", true, kPssOid, Params::kAbsent, false, EVP_PKEY_RSA_PSS},
      {"pss spki, byte after the key", false, kPssOid, Params::kAbsent, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    const Bytes &key = c.is_private ? botan_key().private_der : botan_key().public_der;
    Pkey parsed = parse(make_container(c.is_private, c.oid, c.params, 0, key, c.trailing), c.is_private);
    if (c.want_type == 0) {
      EXPECT_EQ(parsed, nullptr);
      // This reads the oldest error, where last_evp_reason reads the newest: DECODE_ERROR has to
      // be the first thing queued for the case.
      const uint32_t e = ERR_peek_error();
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
      EXPECT_EQ(ERR_GET_REASON(e), EVP_R_DECODE_ERROR);
    } else {
      ASSERT_NE(parsed, nullptr);
      EXPECT_EQ(EVP_PKEY_id(parsed.get()), c.want_type);
    }
  }
  ERR_clear_error();
}

struct SignCase {
  const char *scheme;  // Botan's name
  int padding;
  // Used with PSS padding alone; the PKCS #1 row leaves it at 0 and it is not passed on.
  int saltlen;
};
// EMSA3 is PKCS #1 v1.5 and EMSA4 is PSS. In the second row "digest length" has to come out as the
// 32 named in Botan's scheme, since SHA-256 gives 32 bytes.
const SignCase kSignCases[] = {
    {"EMSA3(SHA-256)", RSA_PKCS1_PADDING, 0},
    {"EMSA4(SHA-256,MGF1,32)", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST},
    {"EMSA4(SHA-256,MGF1,0)", RSA_PKCS1_PSS_PADDING, 0},
};

TEST(EvpRsaSign, DigestSignAndVerifyBothWaysWithBotan) {
  const auto containers = rsa_oracle::botan_containers(botan_key().private_der);
  Pkey priv = parse(containers.pkcs8, true);
  Pkey pub = parse(containers.spki, false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  const Bytes msg = lc_test::bytes_of("a message signed through the key layer");
  for (const SignCase &c : kSignCases) {
    SCOPED_TRACE(c.scheme);
    // Here, checked by Botan.
    MdCtx sign;
    EVP_PKEY_CTX *pctx = nullptr;
    ASSERT_TRUE(EVP_DigestSignInit(&sign.ctx, &pctx, EVP_sha256(), nullptr, priv.get()));
    // Padding comes before the salt length, because the salt command is refused while the context
    // is still on PKCS #1.
    if (c.padding == RSA_PKCS1_PSS_PADDING) {
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, c.saltlen));
    }
    size_t len = 0;
    // A null buffer asks for the signature size and leaves the context ready, so the same one can
    // sign in the next call.
    ASSERT_TRUE(EVP_DigestSign(&sign.ctx, nullptr, &len, msg.data(), msg.size()));
    ASSERT_EQ(len, 256u);
    Bytes sig(len);
    ASSERT_TRUE(EVP_DigestSign(&sign.ctx, sig.data(), &len, msg.data(), msg.size()));
    sig.resize(len);
    EXPECT_TRUE(rsa_oracle::botan_verify(botan_key().public_der, c.scheme, msg, sig));

    // Botan, checked here; a flipped bit fails.
    Bytes theirs = rsa_oracle::botan_sign(botan_key().private_der, c.scheme, msg);
    // The first round checks the signature as received; the second changes one bit of byte 100 in
    // the same buffer and must fail. A fresh MdCtx is used per round because a verification uses
    // up its context.
    for (int flip = 0; flip < 2; ++flip) {
      if (flip) theirs[100] ^= 1;
      MdCtx verify;
      ASSERT_TRUE(EVP_DigestVerifyInit(&verify.ctx, &pctx, EVP_sha256(), nullptr, pub.get()));
      if (c.padding == RSA_PKCS1_PSS_PADDING) {
        ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
        // The verifier recovers the salt length from the signature, so one setting serves both the
        // 32-byte and the empty salt.
        ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO));
      }
      EXPECT_EQ(EVP_DigestVerify(&verify.ctx, theirs.data(), theirs.size(), msg.data(), msg.size()),
                flip ? 0 : 1);
    }
  }
  ERR_clear_error();
}

// A context on key for one operation, as the layer's own init would leave it.
Ctx op_ctx(EVP_PKEY *key, int operation) {
  Ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  EXPECT_NE(ctx, nullptr);
  // Sets the field by hand and does not run the method's own init hook. The control commands and
  // hooks look at this value to decide what is allowed.
  if (ctx != nullptr) ctx->operation = operation;
  return ctx;
}

TEST(EvpRsaCrypt, EncryptAndDecryptBothWaysWithBotan) {
  const auto containers = rsa_oracle::botan_containers(botan_key().private_der);
  Pkey priv = parse(containers.pkcs8, true);
  Pkey pub = parse(containers.spki, false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  const Bytes msg = lc_test::bytes_of("session key bytes");
  struct Case {
    const char *scheme;
    int padding;
  };
  for (const Case &c :
       {Case{"OAEP(SHA-1)", RSA_PKCS1_OAEP_PADDING}, Case{"EME-PKCS1-v1_5", RSA_PKCS1_PADDING}}) {
    SCOPED_TRACE(c.scheme);
    Ctx enc = op_ctx(pub.get(), EVP_PKEY_OP_ENCRYPT);
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(enc.get(), c.padding));
    size_t len = 0;
    // Asked for a size, the hook answers with the modulus length, 256, whatever the message
    // length.
    ASSERT_TRUE(enc->method->encrypt(enc.get(), nullptr, &len, msg.data(), msg.size()));
    ASSERT_EQ(len, 256u);
    // One byte less than needed. The hook has to refuse before writing, and the length must be set
    // again before the real call because it is both input and output.
    len = 255;
    Bytes ct(256);
    ERR_clear_error();
    EXPECT_FALSE(enc->method->encrypt(enc.get(), ct.data(), &len, msg.data(), msg.size()));
    EXPECT_EQ(last_evp_reason(), EVP_R_BUFFER_TOO_SMALL);
    len = ct.size();
    ASSERT_TRUE(enc->method->encrypt(enc.get(), ct.data(), &len, msg.data(), msg.size()));
    ct.resize(len);
    bool ok = false;
    EXPECT_EQ(rsa_oracle::botan_decrypt(botan_key().private_der, c.scheme, ct, &ok), msg);
    EXPECT_TRUE(ok);

    const Bytes theirs = rsa_oracle::botan_encrypt(botan_key().public_der, c.scheme, msg);
    Ctx dec = op_ctx(priv.get(), EVP_PKEY_OP_DECRYPT);
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(dec.get(), c.padding));
    // Room for a whole modulus, since the message length is not known in advance; decrypt then
    // lowers len to the 17 bytes of the message.
    Bytes out(256);
    len = out.size();
    ASSERT_TRUE(dec->method->decrypt(dec.get(), out.data(), &len, theirs.data(), theirs.size()));
    out.resize(len);
    EXPECT_EQ(out, msg);
  }
  ERR_clear_error();
}

// The label set from hexadecimal text goes into OAEP on both sides; Botan agrees on it.
TEST(EvpRsaCrypt, OaepLabelFromControlString) {
  const auto containers = rsa_oracle::botan_containers(botan_key().private_der);
  Pkey priv = parse(containers.pkcs8, true);
  Pkey pub = parse(containers.spki, false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  const Bytes msg = lc_test::bytes_of("labelled");
  Ctx enc = op_ctx(pub.get(), EVP_PKEY_OP_ENCRYPT);
  // Before OAEP is chosen the label is refused (115); bad hexadecimal text gives 0.
  ERR_clear_error();
  EXPECT_EQ(enc->method->ctrl_str(enc.get(), "rsa_oaep_label", "6c6162656c"), 0);
  EXPECT_EQ(last_evp_reason(), 115);
  ASSERT_EQ(enc->method->ctrl_str(enc.get(), "rsa_padding_mode", "oaep"), 1);
  // Nine digits do not make whole bytes, so the text is refused. The ten digits on the next line
  // are the five letters of "label".
  EXPECT_EQ(enc->method->ctrl_str(enc.get(), "rsa_oaep_label", "6c6162656"), 0);
  ASSERT_EQ(enc->method->ctrl_str(enc.get(), "rsa_oaep_label", "6c6162656c"), 1);
  CBS label;
  // The command fills in a CBS that points into the context's label, so it is valid while the
  // context lives and must not be freed.
  ASSERT_TRUE(enc->method->ctrl(enc.get(), EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL, 0, &label));
  EXPECT_EQ(Bytes(CBS_data(&label), CBS_data(&label) + CBS_len(&label)), lc_test::bytes_of("label"));
  // A copy keeps its own label.
  Ctx copy(EVP_PKEY_CTX_dup(enc.get()));
  ASSERT_NE(copy, nullptr);
  Bytes ct(256);
  size_t len = ct.size();
  // Encrypts with the copy and not with enc. Botan finding the label in the result proves that the
  // label was carried over by the duplication.
  ASSERT_TRUE(copy->method->encrypt(copy.get(), ct.data(), &len, msg.data(), msg.size()));
  ct.resize(len);
  bool ok = false;
  EXPECT_EQ(rsa_oracle::botan_decrypt(botan_key().private_der, "OAEP(SHA-1,MGF1,label)", ct, &ok), msg);
  EXPECT_TRUE(ok);
  // The same ciphertext without a label. The returned bytes are ignored; the flag alone tells
  // whether the decryption went through.
  rsa_oracle::botan_decrypt(botan_key().private_der, "OAEP(SHA-1)", ct, &ok);
  EXPECT_FALSE(ok);

  // Botan's labelled ciphertext decrypts only with the same label.
  const Bytes theirs = rsa_oracle::botan_encrypt(botan_key().public_der, "OAEP(SHA-1,MGF1,label)", msg);
  // The right label, the same label with its last letter changed, and no label command at all.
  // Just the first may decrypt.
  for (const char *hex : {"6c6162656c", "6c6162656d", ""}) {
    SCOPED_TRACE(hex);
    Ctx dec = op_ctx(priv.get(), EVP_PKEY_OP_DECRYPT);
    ASSERT_EQ(dec->method->ctrl_str(dec.get(), "rsa_padding_mode", "oaep"), 1);
    if (*hex != 0) {
      ASSERT_EQ(dec->method->ctrl_str(dec.get(), "rsa_oaep_label", hex), 1);
    }
    Bytes out(256);
    len = out.size();
    const bool right = std::string(hex) == "6c6162656c";
    EXPECT_EQ(dec->method->decrypt(dec.get(), out.data(), &len, theirs.data(), theirs.size()), right ? 1 : 0);
    if (right) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + long(len)), msg);
    }
  }
  // A signing context refuses the label command (114).
  Ctx sign = op_ctx(priv.get(), EVP_PKEY_OP_SIGN);
  ERR_clear_error();
  EXPECT_EQ(sign->method->ctrl_str(sign.get(), "rsa_oaep_label", "00"), 0);
  EXPECT_EQ(last_evp_reason(), EVP_R_INVALID_OPERATION);
  ERR_clear_error();
}

TEST(EvpRsaCtrl, PaddingAndSaltCommandsCheckTheOperation) {
  Pkey priv = parse(rsa_oracle::botan_containers(botan_key().private_der).pkcs8, true);
  ASSERT_NE(priv, nullptr);
  struct Case {
    const char *what;
    int operation;
    int padding;      // set first (0: none)
    int saltlen;      // then this salt length (INT_MIN: none)
    int want;         // result of the last call
    int want_reason;  // queued reason, 0: none
  };
  // The padding is set first, if the row has one, then the salt. With padding 0 the context keeps
  // its default, PKCS #1, which is why a salt of 20 is refused with 116 there and accepted after
  // PSS. A salt of -3 fails without queuing a reason, so callers cannot rely on finding one.
  const Case cases[] = {
      {"OAEP on a signing context", EVP_PKEY_OP_SIGN, RSA_PKCS1_OAEP_PADDING, INT32_MIN, 0, 109},
      {"PSS on an encryption context", EVP_PKEY_OP_ENCRYPT, RSA_PKCS1_PSS_PADDING, INT32_MIN, 0, 109},
      {"unknown padding", EVP_PKEY_OP_SIGN, 2, INT32_MIN, 0, 109},
      {"negative padding", EVP_PKEY_OP_SIGN, -1, INT32_MIN, 0, 109},
      {"salt -3 on PSS: quiet refusal", EVP_PKEY_OP_SIGN, RSA_PKCS1_PSS_PADDING, -3, 0, 0},
      {"salt on PKCS #1", EVP_PKEY_OP_SIGN, 0, 20, 0, 116},
      {"salt 20 on PSS", EVP_PKEY_OP_VERIFY, RSA_PKCS1_PSS_PADDING, 20, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    Ctx ctx = op_ctx(priv.get(), c.operation);
    int ret = 1;
    if (c.padding != 0) ret = EVP_PKEY_CTX_set_rsa_padding(ctx.get(), c.padding);
    if (c.saltlen != INT32_MIN) {
      // The salt step makes sense only after the padding was accepted; otherwise the result would
      // say nothing about the salt.
      ASSERT_EQ(ret, 1);
      ret = EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), c.saltlen);
    }
    EXPECT_EQ(ret, c.want);
    EXPECT_EQ(ERR_peek_last_error() == 0 ? 0 : last_evp_reason(), c.want_reason);
  }
  ERR_clear_error();

  // PSS without a digest picks SHA-1; a context of another type is refused with 125.
  Ctx ctx = op_ctx(priv.get(), EVP_PKEY_OP_SIGN);
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING));
  const EVP_MD *md = nullptr;
  // Choosing PSS above already filled in a digest, so reading it back gives SHA-1 although the
  // caller set none. Code that wants another digest has to set it itself.
  ASSERT_TRUE(ctx->method->ctrl(ctx.get(), EVP_PKEY_CTRL_GET_MD, 0, &md));
  EXPECT_EQ(md, EVP_sha1());
  Ctx hkdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  ASSERT_NE(hkdf, nullptr);
  // Gives the HKDF context a valid operation, so the refusal comes from its type and not from a
  // missing init.
  hkdf->operation = EVP_PKEY_OP_DERIVE;
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(hkdf.get(), RSA_PKCS1_PADDING), 0);
  EXPECT_EQ(last_evp_reason(), EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  ERR_clear_error();
}

TEST(EvpRsaCtrl, ControlStrings) {
  Pkey priv = parse(rsa_oracle::botan_containers(botan_key().private_der).pkcs8, true);
  ASSERT_NE(priv, nullptr);
  Ctx sign = op_ctx(priv.get(), EVP_PKEY_OP_SIGN);
  Ctx gen = op_ctx(priv.get(), EVP_PKEY_OP_KEYGEN);
  struct Case {
    EVP_PKEY_CTX *ctx;
    const char *name;
    const char *value;
    int want;
    int want_reason;
  };
  // The rows run in order on two shared contexts: "pss" has to come before the salt rows. Unknown
  // names and text that cannot be understood give -2. A readable value out of range, such as 255
  // bits, gives 0, and so does a null value. A number is read up to the first other character, so
  // "20abc" counts as 20.
  const Case cases[] = {
      {sign.get(), "rsa_padding_mode", "bogus", -2, 143}, {sign.get(), "rsa_padding_mode", "pss", 1, 0},
      {sign.get(), "rsa_pss_saltlen", "-1", -2, 124},     {sign.get(), "rsa_pss_saltlen", "digest", 1, 0},
      {sign.get(), "rsa_pss_saltlen", "20abc", 1, 0},     {sign.get(), "rsa_pss_saltlen", nullptr, 0, 144},
      {sign.get(), "no_such_name", "1", -2, 0},           {gen.get(), "rsa_keygen_bits", "255", 0, 112},
      {gen.get(), "rsa_keygen_bits", "x", -2, 124},       {gen.get(), "rsa_keygen_bits", "1024", 1, 0},
      {gen.get(), "rsa_keygen_pubexp", "0x10001", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value ? c.value : "(null)"));
    ERR_clear_error();
    EXPECT_EQ(c.ctx->method->ctrl_str(c.ctx, c.name, c.value), c.want);
    EXPECT_EQ(ERR_peek_last_error() == 0 ? 0 : last_evp_reason(), c.want_reason);
  }
  int saltlen = 0;
  ASSERT_TRUE(sign->method->ctrl(sign.get(), EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 0, &saltlen));
  // The last accepted salt row was "20abc", which replaced "digest"; the refused null after it
  // changed nothing.
  EXPECT_EQ(saltlen, 20);
  ERR_clear_error();
}

TEST(EvpRsaCtrl, VerifyRecoverReturnsTheDigest) {
  Pkey priv = parse(rsa_oracle::botan_containers(botan_key().private_der).pkcs8, true);
  ASSERT_NE(priv, nullptr);
  const Bytes msg = lc_test::bytes_of("recover me");
  const Bytes sig = rsa_oracle::botan_sign(botan_key().private_der, "EMSA3(SHA-256)", msg);
  uint8_t digest[32];
  unsigned digest_len = 0;
  ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), digest, &digest_len, EVP_sha256(), nullptr));
  Ctx ctx = op_ctx(priv.get(), EVP_PKEY_OP_VERIFYRECOVER);
  // With the digest named, recovery checks and strips the identifier that PKCS #1 v1.5 puts before
  // the hash. What comes back is the bare 32-byte SHA-256 value and not the whole encoded block.
  ASSERT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()));
  Bytes out(256);
  size_t len = out.size();
  ASSERT_TRUE(ctx->method->verify_recover(ctx.get(), out.data(), &len, sig.data(), sig.size()));
  out.resize(len);
  EXPECT_EQ(out, Bytes(digest, digest + 32));
}

int count_progress(EVP_PKEY_CTX *ctx) {
  // app_data must point at a std::vector<int> that outlives the key generation. The first
  // keygen_info entry is the event code, and returning 1 lets the search go on.
  auto *seen = static_cast<std::vector<int> *>(ctx->app_data);
  seen->push_back(ctx->keygen_info[0]);
  return 1;
}
int refuse_progress(EVP_PKEY_CTX *) { return 0; }

// The context's key-generation callback hears the prime search, and a callback that says stop
// stops it.
TEST(EvpRsaKeygen, ProgressReachesTheContextCallback) {
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    ASSERT_NE(ctx, nullptr);
    // Has to come before the size command, which is meant for a key generation context.
    ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
    ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "rsa_keygen_bits", "1024"), 1);
    std::vector<int> seen;
    ctx->app_data = &seen;
    ctx->generate_callback = refuse ? refuse_progress : count_progress;
    EVP_PKEY *raw = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), refuse ? 0 : 1);
    // Takes ownership in both rounds. After a refusal raw is still null, so nothing is released.
    Pkey key(raw);
    if (refuse) {
      EXPECT_EQ(key, nullptr);
      continue;
    }
    EXPECT_EQ(EVP_PKEY_bits(key.get()), 1024);
    // Candidates (0), rounds of the primality test (1) and one event per prime found (3).
    EXPECT_NE(std::find(seen.begin(), seen.end(), 0), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), 1), seen.end());
    // Event 3 arrives once for each of the two primes, p and q. The counts of events 0 and 1
    // depend on chance, so they are merely required to appear.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 2);
  }
  ERR_clear_error();
}

TEST(EvpRsaKeygen, GeneratedKeyWorksInBotan) {
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  // Sets the size by the numeric command, where the test above used the text form.
  ASSERT_TRUE(
      EVP_RSA_PKEY_CTX_ctrl(ctx.get(), EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_BITS, 1024, nullptr));
  EVP_PKEY *raw = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &raw));
  Pkey key(raw);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 1024);
  uint8_t *der;
  size_t der_len;
  // Allocates the encoding; it is copied and released before Botan checks it.
  ASSERT_TRUE(RSA_private_key_to_bytes(&der, &der_len, EVP_PKEY_get0_RSA(key.get())));
  const Bytes priv_der(der, der + der_len);
  OPENSSL_free(der);
  EXPECT_TRUE(rsa_oracle::botan_check_private(priv_der));
}

// A public RSA-PSS key restricted to SHA-256, MGF1-SHA-256 and the given minimum salt length.
Pkey pss_key(int64_t salt) {
  return parse(make_container(false, kPssOid, Params::kPssSha256, salt, botan_key().public_der), false);
}

int saltlen_of(EVP_PKEY_CTX *ctx) {
  int saltlen = 0;
  // saltlen stays 0 if the command fails, and the failed expectation is recorded in the calling
  // test.
  EXPECT_TRUE(ctx->method->ctrl(ctx, EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN, 0, &saltlen));
  return saltlen;
}

// The restrictions hold on the context and on a copy of it: a copy that dropped the minimum
// would accept salts the key forbids.
TEST(EvpRsaPss, KeyParametersRestrictTheContextAndItsCopy) {
  Pkey key = pss_key(32);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_id(key.get()), EVP_PKEY_RSA_PSS);
  MdCtx verify;
  EVP_PKEY_CTX *pctx = nullptr;
  ASSERT_TRUE(EVP_DigestVerifyInit(&verify.ctx, &pctx, EVP_sha256(), nullptr, key.get()));
  // No salt command was given: the init alone took the minimum from the key's parameters.
  EXPECT_EQ(saltlen_of(pctx), 32);
  // Duplicated before the steps run, so what they change on the first context cannot reach the
  // copy.
  Ctx copy(EVP_PKEY_CTX_dup(pctx));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(saltlen_of(copy.get()), 32);

  struct Step {
    const char *what;
    int cmd;
    int p1;
    const EVP_MD *md;
    int want;
    int want_reason;
  };
  // The key fixes the hash, the mask function hash and a minimum salt of 32, so 31 is refused and
  // 32 passes. Naming the same digest again is allowed; another one is refused, and so is a
  // padding other than PSS. The symbolic salt lengths are accepted because they do not fall below
  // the minimum.
  const Step steps[] = {
      {"salt below the minimum", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 31, nullptr, 0, 116},
      {"digest length salt (32 >= 32)", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, RSA_PSS_SALTLEN_DIGEST, nullptr, 1, 0},
      {"largest salt", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, RSA_PSS_SALTLEN_AUTO, nullptr, 1, 0},
      {"salt at the minimum", EVP_PKEY_CTRL_RSA_PSS_SALTLEN, 32, nullptr, 1, 0},
      {"another digest", EVP_PKEY_CTRL_MD, 0, EVP_sha384(), 0, 500},
      {"the same digest", EVP_PKEY_CTRL_MD, 0, EVP_sha256(), 1, 0},
      {"another MGF1 digest", EVP_PKEY_CTRL_RSA_MGF1_MD, 0, EVP_sha384(), 0, 113},
      {"a padding other than PSS", EVP_PKEY_CTRL_RSA_PADDING, RSA_PKCS1_PADDING, nullptr, 0, 109},
  };
  for (EVP_PKEY_CTX *ctx : {pctx, copy.get()}) {
    SCOPED_TRACE(ctx == pctx ? "context" : "copy");
    for (const Step &s : steps) {
      SCOPED_TRACE(s.what);
      ERR_clear_error();
      // An operation of -1 means the call is not limited to one operation. The cast is there
      // because the argument is a non-const pointer; the digest is not modified.
      EXPECT_EQ(EVP_RSA_PKEY_CTX_ctrl(ctx, -1, s.cmd, s.p1, const_cast<EVP_MD *>(s.md)), s.want);
      EXPECT_EQ(ERR_peek_last_error() == 0 ? 0 : last_evp_reason(), s.want_reason);
    }
  }

  // Botan's signature with the key's rules verifies; one with a shorter salt does not.
  const Bytes msg = lc_test::bytes_of("restricted");
  for (const auto &[scheme, want] :
       {std::pair{"EMSA4(SHA-256,MGF1,32)", 1}, std::pair{"EMSA4(SHA-256,MGF1,20)", 0}}) {
    SCOPED_TRACE(scheme);
    const Bytes sig = rsa_oracle::botan_sign(botan_key().private_der, scheme, msg);
    MdCtx v;
    // No padding or salt command follows, so what is accepted comes from the key alone. The
    // signature with a 20-byte salt is below the minimum of 32 and has to fail.
    ASSERT_TRUE(EVP_DigestVerifyInit(&v.ctx, nullptr, EVP_sha256(), nullptr, key.get()));
    EXPECT_EQ(EVP_DigestVerify(&v.ctx, sig.data(), sig.size(), msg.data(), msg.size()), want);
  }
  ERR_clear_error();
}

TEST(EvpRsaPss, MinimumSaltThatCannotFitIsRefusedAtInit) {
  // 2048 bits: the largest salt with SHA-256 is 256 - 32 - 2 = 222. A 2049-bit modulus has 257 bytes
  // but its encoded message only 2048 bits, so its largest salt is 222 as well.
  const rsa_oracle::KeyPair odd = rsa_oracle::botan_generate(2049);
  for (const auto *pub : {&botan_key().public_der, &odd.public_der}) {
    // 222 is the last minimum that fits and 223 the first that does not, for both key sizes.
    for (const auto &[salt, want] : {std::pair{222, 1}, std::pair{223, 0}}) {
      SCOPED_TRACE(testing::Message() << pub->size() << " byte key, salt " << salt);
      Pkey key = parse(make_container(false, kPssOid, Params::kPssSha256, salt, *pub), false);
      // A key with an impossible minimum still parses. The limit is checked later, when a context
      // is set up, so a successful parse does not mean the key can be used.
      ASSERT_NE(key, nullptr);
      ERR_clear_error();
      MdCtx v;
      EXPECT_EQ(EVP_DigestVerifyInit(&v.ctx, nullptr, EVP_sha256(), nullptr, key.get()), want);
      if (!want) {
        EXPECT_EQ(last_evp_reason(), 501);
      }
    }
  }
  ERR_clear_error();
}

// The largest salt (-2) on a modulus of 8k + 1 bits: the salt is one byte shorter than the key size
// suggests, and both sides agree on it with Botan.
TEST(EvpRsaPss, LargestSaltOnA2049BitKey) {
  const rsa_oracle::KeyPair odd = rsa_oracle::botan_generate(2049);
  const auto containers = rsa_oracle::botan_containers(odd.private_der);
  Pkey priv = parse(containers.pkcs8, true);
  Pkey pub = parse(containers.spki, false);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_bits(priv.get()), 2049);
  const Bytes msg = lc_test::bytes_of("odd modulus");
  MdCtx sign;
  EVP_PKEY_CTX *pctx = nullptr;
  ASSERT_TRUE(EVP_DigestSignInit(&sign.ctx, &pctx, EVP_sha256(), nullptr, priv.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO));
  // RSA_size rounds up to whole bytes: 2049 bits need 257. The salt limit must not be worked out
  // from this, or 257 - 32 - 2 = 223 would be one too many.
  Bytes sig(RSA_size(EVP_PKEY_get0_RSA(priv.get())));
  size_t len = sig.size();
  ASSERT_TRUE(EVP_DigestSign(&sign.ctx, sig.data(), &len, msg.data(), msg.size()));
  sig.resize(len);
  EXPECT_EQ(len, 257u);
  // Botan is given an exact salt length here, so passing with 222 and failing with 221 pins down
  // the salt that was really used.
  EXPECT_TRUE(rsa_oracle::botan_verify(odd.public_der, "EMSA4(SHA-256,MGF1,222)", msg, sig));
  EXPECT_FALSE(rsa_oracle::botan_verify(odd.public_der, "EMSA4(SHA-256,MGF1,221)", msg, sig));

  // Botan's salt-222 signature verifies here with the salt recovered (-2) and with 222 named.
  const Bytes theirs = rsa_oracle::botan_sign(odd.private_der, "EMSA4(SHA-256,MGF1,222)", msg);
  // -2 recovers the length, 222 names it, and 221 shows that a named length is enforced even when
  // the signature is otherwise good.
  for (int salt : {RSA_PSS_SALTLEN_AUTO, 222, 221}) {
    SCOPED_TRACE(salt);
    MdCtx verify;
    ASSERT_TRUE(EVP_DigestVerifyInit(&verify.ctx, &pctx, EVP_sha256(), nullptr, pub.get()));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
    ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt));
    EXPECT_EQ(EVP_DigestVerify(&verify.ctx, theirs.data(), theirs.size(), msg.data(), msg.size()),
              salt != 221);
  }
  // A salt of 223 does not fit when signing.
  MdCtx too_long;
  ASSERT_TRUE(EVP_DigestSignInit(&too_long.ctx, &pctx, EVP_sha256(), nullptr, priv.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING));
  // The command accepts 223 because it does not compare it with the key size; the signing call
  // below is where it fails.
  ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 223));
  // Set again to the full 257 bytes, so a short buffer cannot be the cause of the failure.
  len = sig.size();
  EXPECT_FALSE(EVP_DigestSign(&too_long.ctx, sig.data(), &len, msg.data(), msg.size()));
  ERR_clear_error();
}

}  // namespace
