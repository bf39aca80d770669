// X25519, Ed25519 and Ed25519ph as key types of the key layer: the TLS key-share road, derivation and
// signing through the layer's entry points, the hooks' own refusals, and the Ed25519ph controls.

#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/sha.h>

#include <memory>

#include "curve25519_oracle.h"
#include "curve25519_test_util.h"
#include "evp/internal.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// Lets unique_ptr release library objects, so a test that stops early at an ASSERT does not leak
// them.
struct PkeyFree {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Both helpers read the newest queued error. Callers clear the queue before the call under test,
// or an older failure could satisfy the check.
int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
int last_lib() { return ERR_GET_LIB(ERR_peek_last_error()); }

Pkey generate(int type) {
  Ctx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  EXPECT_NE(nullptr, ctx);
  EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx.get()));
  // Starting from null makes key generation allocate the key; the returned Pkey then owns it.
  EVP_PKEY *key = nullptr;
  EXPECT_EQ(1, EVP_PKEY_keygen(ctx.get(), &key));
  return Pkey(key);
}

Bytes raw_public(const EVP_PKEY *key) {
  size_t len = 0;
  // With a null buffer the call only reports the length, which sizes the buffer for the second
  // call.
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(key, nullptr, &len));
  Bytes out(len);
  EXPECT_EQ(1, EVP_PKEY_get_raw_public_key(key, out.data(), &len));
  return out;
}

Bytes raw_private(const EVP_PKEY *key) {
  Bytes out(32);
  size_t len = 32;
  // Goes through the key type's method table directly. The length passed in is the room available,
  // 32 bytes for the types used here.
  EXPECT_EQ(1, key->key_method->get_priv_raw(key, out.data(), &len));
  return out;
}

// A key of the type holding the raw private key (the layer has no raw private-key constructor).
Pkey from_private(int type, const Bytes &priv) {
  Pkey key(EVP_PKEY_new());
  // The type has to be set first, because the next line calls through the method table that comes
  // with it.
  EXPECT_EQ(1, pkey_set_type(key.get(), type, nullptr, 0));
  EXPECT_EQ(1, key->key_method->set_priv_raw(key.get(), priv.data(), priv.size(), nullptr, 0));
  return key;
}

Bytes encode_with(int (*encoder)(CBB *, const EVP_PKEY *), const EVP_PKEY *key) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  Bytes out;
  // The bytes are copied before the cleanup frees the builder's buffer. If the encoder fails, the
  // result is an empty vector.
  if (encoder(&cbb, key)) out.assign(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

Pkey parse(const Bytes &der, bool is_private) {
  CBS cbs;
  // The reader only points into the vector, so the document must stay alive until parsing has
  // finished.
  CBS_init(&cbs, der.data(), der.size());
  return Pkey(is_private ? EVP_parse_private_key(&cbs) : EVP_parse_public_key(&cbs));
}

// ---- X25519 -------------------------------------------------------------------------------------

// Derives on a context made from own with peer set, into a buffer of room bytes; 1/0 as the layer.
int derive(EVP_PKEY *own, EVP_PKEY *peer, Bytes *out, size_t room = 32) {
  // A null peer skips the peer step, which lets a caller test derivation without one. Failures in
  // the setup steps return 0 before the output is touched.
  Ctx ctx(EVP_PKEY_CTX_new(own, nullptr));
  if (ctx == nullptr || EVP_PKEY_derive_init(ctx.get()) != 1) return 0;
  if (peer != nullptr && EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1) return 0;
  // The 0x55 filling makes it visible whether the derivation wrote to the buffer. On failure the
  // buffer keeps its full size, so callers can inspect it.
  out->assign(room, 0x55);
  size_t len = room;
  const int ok = EVP_PKEY_derive(ctx.get(), out->data(), &len);
  if (ok) out->resize(len);
  return ok;
}

TEST(X25519Evp, KeyShareRoad) {
  const Pkey a = generate(EVP_PKEY_X25519), b = generate(EVP_PKEY_X25519);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(EVP_PKEY_X25519, EVP_PKEY_id(a.get()));
  EXPECT_EQ(253, EVP_PKEY_bits(a.get()));
  EXPECT_EQ(32, a->key_method->size(a.get()));
  // The stored private key carries the anti-clamped pattern.
  const Bytes priv = raw_private(a.get());
  // X25519 clamping clears the low three bits and the top bit and sets bit 6 of the last byte. The
  // stored key has each of these the other way round, so using it without clamping would give a
  // different result.
  EXPECT_EQ(0x07, priv[0] & 0x07);
  EXPECT_EQ(0x80, priv[31] & 0xc0);
  // The peer's share arrives as 32 raw bytes.
  const Bytes b_pub = raw_public(b.get());
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, b_pub.data(), b_pub.size()));
  ASSERT_NE(nullptr, peer);
  Ctx ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
  ASSERT_EQ(1, EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
  size_t len = 0;
  // The size query leaves 32 in len, and the real call below then takes that as the room
  // available.
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EQ(32u, len);
  Bytes s1(32), s2;
  ASSERT_EQ(1, EVP_PKEY_derive(ctx.get(), s1.data(), &len));
  const Bytes a_pub = raw_public(a.get());
  // The other side gets only the raw public bytes, as it would over a connection, and must reach
  // the same secret.
  Pkey a_as_peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, a_pub.data(), a_pub.size()));
  ASSERT_EQ(1, derive(b.get(), a_as_peer.get(), &s2));
  EXPECT_EQ(s1, s2);
  // Two sides sharing one mistake would still agree with each other, so the secret is also
  // compared with libsodium's result. This also shows that the stored bit pattern does not change
  // the outcome.
  EXPECT_EQ(to_hex(lc_oracle25519::x25519(lc_oracle25519::Lib::kSodium, priv, b_pub)), to_hex(s1));
}

TEST(X25519Evp, DerivationRefusals) {
  const Pkey own = generate(EVP_PKEY_X25519), other = generate(EVP_PKEY_X25519);
  const Bytes other_pub = raw_public(other.get());
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, other_pub.data(), 32));
  Bytes out;
  struct Case {
    const char *what;
    EVP_PKEY *own, *peer;
    size_t room;
    int reason;
  };
  // The u-coordinates 0 and 1 belong to points of small order. The clamped scalar is a multiple of
  // 8, so X25519 gives 32 zero bytes for either one.
  Bytes zero(32, 0), one(32, 0);
  one[0] = 1;
  Pkey peer0(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, zero.data(), 32));
  Pkey peer1(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, one.data(), 32));
  // Holds a valid public value but no private key, so using it as the own key must fail even
  // though the peer is usable.
  Pkey public_only(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, other_pub.data(), 32));
  // Each row breaks one condition and leaves the rest valid, so the reason code identifies the
  // check that refused. The 31-byte row is one byte short of a secret.
  const std::vector<Case> cases = {
      {"peer value 0", own.get(), peer0.get(), 32, 134},
      {"peer value 1", own.get(), peer1.get(), 32, 134},
      {"31-byte buffer", own.get(), peer.get(), 31, 100},
      {"public-only own key", public_only.get(), peer.get(), 32, 130},
      {"no peer key", own.get(), nullptr, 32, 117},
  };
  for (const Case &c : cases) {
    ERR_clear_error();
    EXPECT_EQ(0, derive(c.own, c.peer, &out, c.room)) << c.what;
    EXPECT_EQ(ERR_LIB_EVP, last_lib()) << c.what;
    EXPECT_EQ(c.reason, last_reason()) << c.what;
  }
  // The all-zero secret is left in the buffer, as X25519 wrote it.
  ERR_clear_error();
  ASSERT_EQ(0, derive(own.get(), peer0.get(), &out));
  // The helper filled the buffer with 0x55, so zeros here were written by the failed call. Callers
  // must therefore go by the return value and not by the buffer contents.
  EXPECT_EQ(Bytes(32, 0), out);
  // Only the peer-key control exists.
  Ctx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
  ASSERT_EQ(1, EVP_PKEY_derive_init(ctx.get()));
  ERR_clear_error();
  // The digest control is a valid command for other key types, so its refusal has to come from the
  // X25519 hook.
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl(ctx.get(), -1, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_MD, 0, nullptr));
  EXPECT_EQ(EVP_R_COMMAND_NOT_SUPPORTED, last_reason());
}

TEST(X25519Evp, DocumentsThroughTheParsers) {
  const Pkey key = generate(EVP_PKEY_X25519);
  const Bytes spki = encode_with(key->key_method->pub_encode, key.get());
  const Bytes v1 = encode_with(key->key_method->priv_encode, key.get());
  const Bytes v2 = encode_with(key->key_method->priv_encode_v2, key.get());
  // The sizes are a fixed header plus the key: 12 + 32 for the public document and 16 + 32 for
  // version 1. Version 2 adds a 3-byte field header and the public key: 48 + 3 + 32 = 83.
  EXPECT_EQ(44u, spki.size());
  EXPECT_EQ(48u, v1.size());
  EXPECT_EQ(83u, v2.size());
  const Pkey pub = parse(spki, false), p1 = parse(v1, true), p2 = parse(v2, true);
  ASSERT_TRUE(pub && p1 && p2);
  // Here 1 means that the public keys are equal.
  EXPECT_EQ(1, key->key_method->pub_cmp(key.get(), pub.get()));
  EXPECT_EQ(raw_private(key.get()), raw_private(p1.get()));
  // Encoding the parsed key again must reproduce the document byte for byte.
  EXPECT_EQ(v2, encode_with(p2->key_method->priv_encode_v2, p2.get()));
  // NULL parameters are refused by the key type.
  Bytes with_null = from_hex("302c300706032b656e0500032100" + to_hex(raw_public(key.get())));
  ERR_clear_error();
  // The NULL adds two bytes, and the enclosing lengths were raised to match (0x2a to 0x2c and 5 to
  // 7). The document is therefore well-formed DER and only the extra parameter can cause the
  // refusal.
  EXPECT_EQ(nullptr, parse(with_null, false));
  EXPECT_EQ(EVP_R_DECODE_ERROR, last_reason());
  // Raw public values of the wrong length.
  ERR_clear_error();
  // The first 31 bytes of the document serve as arbitrary input, since the length alone must cause
  // the refusal.
  EXPECT_EQ(nullptr, EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, spki.data(), 31));
  EXPECT_EQ(EVP_R_DECODE_ERROR, last_reason());
}

// ---- Ed25519 ------------------------------------------------------------------------------------

int digest_sign(EVP_PKEY *key, const EVP_MD *md, const Bytes &msg, Bytes *sig,
                EVP_PKEY_CTX **pctx = nullptr) {
  // A failed step sets ok to 0 instead of returning, so the cleanup at the end runs on every path.
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  int ok = EVP_DigestSignInit(&md_ctx, pctx, md, nullptr, key);
  if (ok) {
    size_t len = 0;
    // The first call asks for the signature length and the second signs into a buffer of that
    // size, with len as the available room.
    ok = EVP_DigestSign(&md_ctx, nullptr, &len, msg.data(), msg.size());
    sig->assign(len, 0);
    ok = ok && EVP_DigestSign(&md_ctx, sig->data(), &len, msg.data(), msg.size());
  }
  EVP_MD_CTX_cleanup(&md_ctx);
  return ok;
}

int digest_verify(EVP_PKEY *key, const EVP_MD *md, const Bytes &msg, const Bytes &sig) {
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  int ok = EVP_DigestVerifyInit(&md_ctx, nullptr, md, nullptr, key);
  // Verification is skipped when the setup failed, but the cleanup below still runs.
  ok = ok && EVP_DigestVerify(&md_ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_cleanup(&md_ctx);
  return ok;
}

TEST(Ed25519Evp, Rfc8410KeysSignAndVerify) {
  // A version 1 document holds only the seed, so the public key read further down has to be
  // derived while parsing.
  const Pkey priv = parse(
      from_hex(
          "302e020100300506032b657004220420d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842"),
      true);
  ASSERT_NE(nullptr, priv);
  EXPECT_EQ(EVP_PKEY_ED25519, EVP_PKEY_id(priv.get()));
  EXPECT_EQ(253, EVP_PKEY_bits(priv.get()));
  EXPECT_EQ(64, priv->key_method->size(priv.get()));
  const Bytes pub_bytes = raw_public(priv.get());
  Pkey pub(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub_bytes.data(), 32));
  const Bytes msg = lc_test::bytes_of("signed through the key layer");
  Bytes sig;
  ASSERT_EQ(1, digest_sign(priv.get(), nullptr, msg, &sig));
  ASSERT_EQ(64u, sig.size());
  // Ed25519 signatures are deterministic, so another implementation must produce the same 64 bytes
  // from the same seed and message.
  EXPECT_EQ(to_hex(lc_oracle25519::ed25519_sign(lc_oracle25519::Lib::kBotan, raw_private(priv.get()), msg)),
            to_hex(sig));
  EXPECT_EQ(1, digest_verify(pub.get(), nullptr, msg, sig));
  // A single flipped bit in the first half of the signature must be enough to fail verification.
  sig[10] ^= 1;
  ERR_clear_error();
  EXPECT_EQ(0, digest_verify(pub.get(), nullptr, msg, sig));
  EXPECT_EQ(131, last_reason());
}

TEST(Ed25519Evp, HookRefusals) {
  const Pkey key = generate(EVP_PKEY_ED25519);
  const Bytes pub_bytes = raw_public(key.get());
  // Key generation derives the public key from the seed.
  Bytes derived(32), sk(64);
  // The raw private key is the 32-byte seed, not the 64-byte expanded form that this function
  // writes to sk.
  ED25519_keypair_from_seed(derived.data(), sk.data(), raw_private(key.get()).data());
  EXPECT_EQ(derived, pub_bytes);

  Pkey public_only(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub_bytes.data(), 32));
  // The hooks are called straight from the method table, without the layer's init calls, so the
  // reason codes below come from the hooks themselves.
  const EVP_PKEY_METHOD *meth = EVP_PKEY_ed25519_pkey_meth();
  const Bytes msg(20, 0x61);
  Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // One byte longer than a signature, so the check with length 65 stays inside the array.
  uint8_t sig[65];
  size_t len = 0;
  ASSERT_EQ(1, meth->sign_message(ctx.get(), nullptr, &len, msg.data(), msg.size()));
  EXPECT_EQ(64u, len);
  // The length is both input and output: it states the room before the call and the size after it.
  // It is therefore set again before each signing attempt.
  len = 63;
  ERR_clear_error();
  EXPECT_EQ(0, meth->sign_message(ctx.get(), sig, &len, msg.data(), msg.size()));
  EXPECT_EQ(EVP_R_BUFFER_TOO_SMALL, last_reason());
  Ctx pub_ctx(EVP_PKEY_CTX_new(public_only.get(), nullptr));
  len = 64;
  ERR_clear_error();
  EXPECT_EQ(0, meth->sign_message(pub_ctx.get(), sig, &len, msg.data(), msg.size()));
  EXPECT_EQ(130, last_reason());
  len = 64;
  ASSERT_EQ(1, meth->sign_message(ctx.get(), sig, &len, msg.data(), msg.size()));
  // The same bytes verify at length 64, so the refusals that follow are due to the length alone.
  EXPECT_EQ(1, meth->verify_message(pub_ctx.get(), sig, 64, msg.data(), msg.size()));
  for (size_t bad_len : {size_t(63), size_t(65)}) {
    ERR_clear_error();
    EXPECT_EQ(0, meth->verify_message(pub_ctx.get(), sig, bad_len, msg.data(), msg.size()));
    EXPECT_EQ(131, last_reason());
  }
  // A 32-byte public key that is not a point is accepted, and every verification with it fails.
  Bytes y2(32, 0);
  // This is the little-endian encoding of y = 2.
  y2[0] = 2;
  Pkey not_a_point(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, y2.data(), 32));
  // Creating the key checks only the length, so a bad point shows up first at verification, with
  // the same reason as a wrong signature. Callers cannot take a created key as proof of a valid
  // one.
  ASSERT_NE(nullptr, not_a_point);
  Ctx bad_ctx(EVP_PKEY_CTX_new(not_a_point.get(), nullptr));
  ERR_clear_error();
  EXPECT_EQ(0, meth->verify_message(bad_ctx.get(), sig, 64, msg.data(), msg.size()));
  EXPECT_EQ(131, last_reason());
  // Pure Ed25519 takes no digest.
  Bytes out;
  ERR_clear_error();
  // SHA-512 is refused although Ed25519 uses it internally: naming any digest would mean signing a
  // hash instead of the message.
  EXPECT_EQ(0, digest_sign(key.get(), EVP_sha512(), msg, &out));
  EXPECT_EQ(EVP_R_COMMAND_NOT_SUPPORTED, last_reason());
  // A version 2 document whose public key does not match its seed is refused.
  Bytes other = pub_bytes;
  other[0] ^= 1;
  const Bytes seed = raw_private(key.get());
  ERR_clear_error();
  // The outer length 0x51 is 81: the 14 header bytes after it, the 32-byte seed, the 3-byte field
  // header 81 21 00 and the 32-byte public key. The encoding is sound, so only the flipped bit in
  // the public key can cause the refusal.
  EXPECT_EQ(
      nullptr,
      parse(from_hex("3051020101300506032b657004220420" + to_hex(seed) + "812100" + to_hex(other)), true));
  EXPECT_EQ(EVP_R_DECODE_ERROR, last_reason());
}

// ---- Ed25519ph ----------------------------------------------------------------------------------

int set_context(EVP_PKEY_CTX *ctx, const Bytes &context) {
  // The record only points at the caller's bytes for the length of the call.
  ED25519PH_CONTEXT rec = {context.data(), context.size()};
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, ED25519PH_CTRL_SET_CONTEXT, 0, &rec);
}

Bytes get_context(EVP_PKEY_CTX *ctx) {
  // The record starts with a non-null pointer and length 99, so an empty result proves that the
  // control overwrote both fields.
  ED25519PH_CONTEXT rec = {reinterpret_cast<const uint8_t *>("x"), 99};
  EXPECT_EQ(1, EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, ED25519PH_CTRL_GET_CONTEXT, 0, &rec));
  if (rec.context_len == 0) {
    EXPECT_EQ(nullptr, rec.context);
    return {};
  }
  return Bytes(rec.context, rec.context + rec.context_len);
}

TEST(Ed25519Evp, PrehashSigningWithContexts) {
  // A fixed seed makes the key and message the same on every run.
  lc_test::Rng rng(0x997);
  const Bytes seed = rng.bytes(32), msg = rng.bytes(100);
  const Pkey key = from_private(EVP_PKEY_ED25519PH, seed);
  Bytes digest(64);
  // The sign and verify hooks further down take the finished SHA-512 digest, while the digest_sign
  // helper takes the message and has it hashed by the layer.
  SHA512(msg.data(), msg.size(), digest.data());

  // Without a context string the signature is Botan's Ed25519ph.
  Bytes sig;
  ASSERT_EQ(1, digest_sign(key.get(), EVP_sha512(), msg, &sig));
  EXPECT_EQ(to_hex(lc_oracle25519::ed25519ph_sign_botan(seed, msg)), to_hex(sig));
  // The key was built from the seed alone, so verifying with it shows that setting the private key
  // also filled in the public key.
  EXPECT_EQ(1, digest_verify(key.get(), EVP_sha512(), msg, sig));
  // No digest, or another digest, is refused.
  ERR_clear_error();
  EXPECT_EQ(0, digest_sign(key.get(), nullptr, msg, &sig));
  EXPECT_EQ(EVP_R_NO_DEFAULT_DIGEST, last_reason());
  ERR_clear_error();
  EXPECT_EQ(0, digest_sign(key.get(), EVP_sha256(), msg, &sig));
  EXPECT_EQ(EVP_R_COMMAND_NOT_SUPPORTED, last_reason());

  // Context strings through the controls.
  EVP_PKEY_CTX *pctx = nullptr;
  // The key context returned through pctx belongs to md_ctx. It must not be freed here and is
  // valid only until the cleanup at the end of the test.
  EVP_MD_CTX md_ctx;
  EVP_MD_CTX_init(&md_ctx);
  ASSERT_EQ(1, EVP_DigestSignInit(&md_ctx, &pctx, EVP_sha512(), nullptr, key.get()));
  // Ed25519ph encodes the context length in one byte, so 255 is the longest string possible.
  const Bytes ctx255(255, 0x33);
  EXPECT_EQ(1, set_context(pctx, ctx255));
  EXPECT_EQ(ctx255, get_context(pctx));
  ERR_clear_error();
  EXPECT_EQ(0, set_context(pctx, Bytes(256, 0x44)));
  // Unlike the other refusals, an overlong string queues no error, so the return value is the only
  // sign. The earlier string stays in place.
  EXPECT_EQ(0u, ERR_peek_error());
  EXPECT_EQ(ctx255, get_context(pctx));
  const Bytes label = lc_test::bytes_of("label");
  ASSERT_EQ(1, set_context(pctx, label));
  // A copied context keeps the string and signs like its original.
  Ctx copy(EVP_PKEY_CTX_dup(pctx));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(label, get_context(copy.get()));
  const EVP_PKEY_METHOD *meth = EVP_PKEY_ed25519ph_pkey_meth();
  uint8_t s1[64], s2[64];
  size_t len = 64;
  ASSERT_EQ(1, meth->sign(pctx, s1, &len, digest.data(), 64));
  len = 64;
  ASSERT_EQ(1, meth->sign(copy.get(), s2, &len, digest.data(), 64));
  // Signing is deterministic, so equal bytes show that the copy carries the same key and the same
  // string.
  EXPECT_EQ(Bytes(s1, s1 + 64), Bytes(s2, s2 + 64));
  Bytes direct(64);
  Bytes sk(64), pub(32);
  ED25519_keypair_from_seed(pub.data(), sk.data(), seed.data());
  // Signs the same digest and label through the low-level function, which proves that the string
  // set by the control really enters the signature.
  ASSERT_EQ(1, ed25519_sign_internal(ED25519PH_ALG, direct.data(), digest.data(), 64, sk.data(), label.data(),
                                     label.size()));
  EXPECT_EQ(direct, Bytes(s1, s1 + 64));
  EXPECT_EQ(1, meth->verify(copy.get(), s1, 64, digest.data(), 64));
  // Digest lengths: 63 refused, 65 signs its first 64 bytes.
  len = 64;
  ERR_clear_error();
  // A digest one byte short is refused even though the output buffer has its full 64 bytes.
  EXPECT_EQ(0, meth->sign(pctx, s2, &len, digest.data(), 63));
  EXPECT_EQ(EVP_R_BUFFER_TOO_SMALL, last_reason());
  Bytes longer = digest;
  longer.push_back(0x99);
  len = 64;
  ASSERT_EQ(1, meth->sign(pctx, s2, &len, longer.data(), longer.size()));
  // The appended 0x99 leaves the signature unchanged, so the extra byte did not take part.
  EXPECT_EQ(Bytes(s1, s1 + 64), Bytes(s2, s2 + 64));
  // Clearing the string gives no bytes and length 0.
  ASSERT_EQ(1, set_context(pctx, {}));
  EXPECT_EQ(Bytes(), get_context(pctx));
  ERR_clear_error();
  // Command 99 is not one of the key type's controls and must be refused with an error, unlike the
  // silent refusal of an overlong string.
  EXPECT_EQ(0, EVP_PKEY_CTX_ctrl(pctx, -1, EVP_PKEY_OP_TYPE_SIG, 99, 0, nullptr));
  EXPECT_EQ(EVP_R_COMMAND_NOT_SUPPORTED, last_reason());
  EVP_MD_CTX_cleanup(&md_ctx);
}

}  // namespace
