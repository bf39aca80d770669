// ML-DSA keys in the key layer: generation with the seed kept, whole-message signing through the
// digest-sign interface, the external-mu digest entries (64 bytes only), signature-length rules,
// the private-key setters and the DER forms.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>
#include <klt_lc/mldsa.h>
#include <klt_lc/nid.h>
#include <klt_lc/pqdsa.h>

#include "evp/internal.h"
#include "fipsmodule/pqdsa/pqdsa.h"
#include "oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::to_hex;

// Peeks at the newest queued error and then empties the whole queue, so the next check can only
// see errors raised by its own call. With nothing queued the result is 0, so a call that fails
// without recording an error doesn't match a named reason.
int last_reason() {
  const uint32_t e = ERR_peek_last_error();
  ERR_clear_error();
  return ERR_GET_REASON(e);
}

struct KeyDeleter {
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

// The first key carries only the parameter set, and the context built on it supplies that set to
// key generation. Passing a null out pointer makes keygen allocate the result, which the returned
// Key then owns. The checks here don't abort, so a failure can hand back a null Key.
Key generate(int nid) {
  Key params(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_pqdsa_set_params(params.get(), nid), 1);
  Ctx ctx(EVP_PKEY_CTX_new(params.get(), nullptr));
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EVP_PKEY *out = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &out), 1);
  return Key(out);
}

// Calls the encoders through the key's own method table, so it covers the same functions the DER
// writers dispatch to. CBB_finish hands over the buffer, which is copied into out and must be
// freed here.
Bytes encode(const EVP_PKEY *key, bool priv) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_EQ(priv ? key->key_method->priv_encode(&cbb, key) : key->key_method->pub_encode(&cbb, key), 1);
  uint8_t *der = nullptr;
  size_t len = 0;
  EXPECT_TRUE(CBB_finish(&cbb, &der, &len));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

TEST(MlDsaEvp, SignAndVerifyThroughTheKeyLayer) {
  Key key = generate(NID_MLDSA65);
  ASSERT_TRUE(key);
  // The size counts public key bits: 1952 bytes * 8 = 15616.
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 15616);
  const Bytes msg = lc_test::bytes_of("key layer message");
  Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  const EVP_PKEY_METHOD *m = EVP_PKEY_pqdsa_pkey_meth();
  size_t sig_len = 0;
  // A null signature pointer asks only for the length, and nothing is signed.
  ASSERT_EQ(m->sign_message(ctx.get(), nullptr, &sig_len, msg.data(), msg.size()), 1);
  EXPECT_EQ(sig_len, 3309u);
  Bytes sig(3310);
  sig_len = 3310;  // a larger buffer is refused too: the length must be exact
  EXPECT_EQ(m->sign_message(ctx.get(), sig.data(), &sig_len, msg.data(), msg.size()), 0);
  EXPECT_EQ(last_reason(), EVP_R_BUFFER_TOO_SMALL);
  sig_len = 3309;
  ASSERT_EQ(m->sign_message(ctx.get(), sig.data(), &sig_len, msg.data(), msg.size()), 1);
  EXPECT_EQ(m->verify_message(ctx.get(), sig.data(), sig_len, msg.data(), msg.size()), 1);
  EXPECT_EQ(m->verify_message(ctx.get(), sig.data(), sig_len - 1, msg.data(), msg.size()), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_SIGNATURE);

  // The digest entries take mu = H(H(pk; 64) || 0 || 0 || msg; 64), and only 64 bytes of it.
  Bytes pk(1952);
  size_t pk_len = pk.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &pk_len), 1);
  // The two zero bytes appended next are the domain byte of plain message signing and a context
  // length of 0, so this mu matches what sign_message signs.
  Bytes in = lc_oracle::hash("shake256", pk, 64);
  in.push_back(0);
  in.push_back(0);
  in.insert(in.end(), msg.begin(), msg.end());
  Bytes mu = lc_oracle::hash("shake256", in, 64);
  // Crosses the two interfaces in both directions: a message signature verifies under mu here, and
  // a signature made from mu then verifies against the message.
  EXPECT_EQ(m->verify(ctx.get(), sig.data(), sig_len, mu.data(), mu.size()), 1);
  ASSERT_EQ(m->sign(ctx.get(), sig.data(), &sig_len, mu.data(), mu.size()), 1);
  EXPECT_EQ(m->verify_message(ctx.get(), sig.data(), sig_len, msg.data(), msg.size()), 1);
  // Keeps the 64 correct bytes and adds 36 zeros, so the refusal can come only from the length.
  mu.resize(100, 0);
  EXPECT_EQ(m->sign(ctx.get(), sig.data(), &sig_len, mu.data(), mu.size()), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_BUFFER_SIZE);
  EXPECT_EQ(m->verify(ctx.get(), sig.data(), sig_len, mu.data(), 63), 0);
  ERR_clear_error();

  // The one-shot digest-sign interface signs the message itself.
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  // No digest is named, because ML-DSA does its own hashing.
  ASSERT_EQ(EVP_DigestSignInit(&md, nullptr, nullptr, nullptr, key.get()), 1);
  sig_len = 3309;
  ASSERT_EQ(EVP_DigestSign(&md, sig.data(), &sig_len, msg.data(), msg.size()), 1);
  EVP_MD_CTX_cleanup(&md);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), sig.data(), sig_len, msg.data(), msg.size(), nullptr, 0), 1);
}

TEST(MlDsaEvp, PrivateKeyFormsAndSetters) {
  Key key = generate(NID_MLDSA44);
  const Bytes spki = encode(key.get(), false);
  // 22 bytes of header plus the 1312-byte public key.
  ASSERT_EQ(spki.size(), 1334u);
  // The outer length 0x0532 is 1330, and with its own 4 bytes that makes 1334. The bit string
  // length 0x0521 is 1313: one unused-bits byte and the 1312-byte key.
  EXPECT_EQ(to_hex(spki.data(), 22),
            "30820532300b0609608648016503040311038205210"
            "0");
  const Bytes pkcs8 = encode(key.get(), true);
  // 22 bytes of header plus the 32-byte seed. The expanded key is not written, so parsing has to
  // rebuild both halves from the seed.
  ASSERT_EQ(pkcs8.size(), 54u);
  EXPECT_EQ(to_hex(pkcs8.data(), 22), "3034020100300b060960864801650304031104228020");

  CBS in;
  CBS_init(&in, pkcs8.data(), pkcs8.size());
  Key back(EVP_parse_private_key(&in));
  ASSERT_TRUE(back);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(back.get(), key.get()), 1);
  CBS_init(&in, spki.data(), spki.size());
  Key pub(EVP_parse_public_key(&in));
  ASSERT_TRUE(pub);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(pub.get(), key.get()), 1);

  const auto *k = static_cast<const PQDSA_KEY *>(key->key);
  // Zeroed memory leaves the key pointers null, so the setters start from an empty key. Only the
  // parameter set is filled in by hand, because the setters need it for the lengths.
  auto *fresh = static_cast<PQDSA_KEY *>(OPENSSL_zalloc(sizeof(PQDSA_KEY)));
  fresh->pqdsa = k->pqdsa;
  CBS seed, expanded;
  CBS_init(&seed, k->seed, 32);
  CBS_init(&expanded, k->private_key, 2560);
  ASSERT_EQ(PQDSA_KEY_set_raw_keypair_from_both(fresh, &seed, &expanded), 1);
  EXPECT_EQ(0, memcmp(fresh->public_key, k->public_key, 1312));
  // A seed of another key pair is refused; so is an expanded key whose stored hash is wrong.
  Bytes other(32, 0xAB), tampered(k->private_key, k->private_key + 2560);
  CBS_init(&seed, other.data(), other.size());
  CBS_init(&expanded, k->private_key, 2560);
  EXPECT_EQ(PQDSA_KEY_set_raw_keypair_from_both(fresh, &seed, &expanded), 0);
  EXPECT_EQ(last_reason(), EVP_R_DECODE_ERROR);
  // Bytes 64 to 127 of the expanded key hold the hash of the public key, so offset 70 damages that
  // hash alone.
  tampered[70] ^= 1;
  CBS_init(&expanded, tampered.data(), tampered.size());
  EXPECT_EQ(PQDSA_KEY_set_raw_private_key(fresh, &expanded), 0);
  EXPECT_EQ(last_reason(), EVP_R_DECODE_ERROR);
  // A wrong length is reported with a different reason from wrong contents.
  CBS_init(&expanded, k->private_key, 2559);
  EXPECT_EQ(PQDSA_KEY_set_raw_private_key(fresh, &expanded), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_BUFFER_SIZE);
  CBS_init(&expanded, k->private_key, 2560);
  ASSERT_EQ(PQDSA_KEY_set_raw_private_key(fresh, &expanded), 1);
  // The expanded key can't be turned back into a seed, so a key set this way has none, although
  // this same struct was given one earlier.
  EXPECT_EQ(fresh->seed, nullptr);
  PQDSA_KEY_free(fresh);

  Key bad(EVP_PKEY_new());
  EXPECT_EQ(EVP_PKEY_pqdsa_set_params(bad.get(), 993), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_ALGORITHM);
}

}  // namespace
