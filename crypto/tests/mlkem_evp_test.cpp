// KEM keys in the key layer: the TLS client's road (generate, export, encapsulate to a raw peer
// key, decapsulate), the parameter setters, length queries and refusals with their reasons, the
// seed setter, and the DER forms of ML-KEM keys.

#include <gtest/gtest.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>

#include "evp/internal.h"
#include "fipsmodule/kem/kem.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::to_hex;

// Reads the newest error and then empties the queue, so an error left by one refusal can't satisfy
// the check of the next. With an empty queue the code is 0 and so is the reason.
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

// The result comes back by value, so only EXPECT checks can be used here. A failed generation
// leaves out null and yields an empty Key, which callers must test before using it.
Key generate(int nid) {
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  EXPECT_TRUE(ctx);
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(ctx.get(), nid), 1);
  EVP_PKEY *out = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &out), 1);
  return Key(out);
}

TEST(MlKemEvp, RecordsAndLookups) {
  EXPECT_EQ(KEM_find_kem_by_nid(975), nullptr);
  EXPECT_EQ(KEM_find_kem_by_nid(987), nullptr);
  // The comparison is exact, so the blank at the end of the name is part of the record.
  EXPECT_STREQ(KEM_find_kem_by_nid(NID_MLKEM768)->name, "MLKEM768 ");
  EXPECT_EQ(KEM_find_kem_by_nid(NID_KYBER768_R3)->oid_len, 4);
  EXPECT_EQ(KEM_find_asn1_by_nid(NID_MLKEM1024), &kem_asn1_meth);
  // The round-3 sets can be looked up as KEMs, but this one has no ASN.1 method, unlike the ML-KEM
  // set above.
  EXPECT_EQ(KEM_find_asn1_by_nid(NID_KYBER512_R3), nullptr);
}

// Both ML-KEM and the round-3 sets, as the TLS client drives them.
TEST(MlKemEvp, HandshakeRoad) {
  for (int nid :
       {NID_MLKEM512, NID_MLKEM768, NID_MLKEM1024, NID_KYBER512_R3, NID_KYBER768_R3, NID_KYBER1024_R3}) {
    const KEM *kem = KEM_find_kem_by_nid(nid);
    Key mine = generate(nid);
    ASSERT_TRUE(mine) << nid;
    size_t pk_len = 0;
    // A null buffer asks for the length only; the second call then takes pk_len as the capacity.
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(mine.get(), nullptr, &pk_len), 1);
    ASSERT_EQ(pk_len, kem->public_key_len);
    Bytes pk(pk_len);
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(mine.get(), pk.data(), &pk_len), 1);

    // The peer is built from the raw public bytes alone, as for a key received over the wire, so
    // nothing secret can travel with it.
    Key peer(EVP_PKEY_kem_new_raw_public_key(nid, pk.data(), pk.size()));
    ASSERT_TRUE(peer);
    Ctx enc(EVP_PKEY_CTX_new(peer.get(), nullptr));
    size_t ct_len = 0, ss_len = 0;
    ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), nullptr, &ct_len, nullptr, &ss_len), 1);
    EXPECT_EQ(ct_len, kem->ciphertext_len);
    EXPECT_EQ(ss_len, 32u);
    // Both buffers are larger than needed, to show that the lengths are capacities going in and
    // written sizes coming out: for ML-KEM-768, 1098 goes in and 1088 comes back, and the secret
    // goes from 64 to 32.
    Bytes ct(ct_len + 10), ss(64);
    ct_len = ct.size();
    ss_len = ss.size();
    ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len), 1);
    EXPECT_EQ(ct_len, kem->ciphertext_len);
    EXPECT_EQ(ss_len, 32u);

    Ctx dec(EVP_PKEY_CTX_new(mine.get(), nullptr));
    Bytes got(32);
    size_t got_len = 32;
    // The ciphertext length is ct_len, not ct.size(): the buffer still has ten unused bytes at its
    // end, and a ciphertext of the wrong length is refused.
    ASSERT_EQ(EVP_PKEY_decapsulate(dec.get(), got.data(), &got_len, ct.data(), ct_len), 1);
    EXPECT_EQ(to_hex(got), to_hex(ss.data(), 32)) << nid;
    // A peer key holds no secret half.
    Ctx peer_dec(EVP_PKEY_CTX_new(peer.get(), nullptr));
    EXPECT_EQ(EVP_PKEY_decapsulate(peer_dec.get(), got.data(), &got_len, ct.data(), ct_len), 0);
    EXPECT_EQ(last_reason(), EVP_R_NO_KEY_SET);
  }
}

TEST(MlKemEvp, RefusalsAndQueries) {
  Key key = generate(NID_MLKEM768);
  Ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // A context made from a key already has that key's parameter set, and choosing another one is
  // refused.
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(ctx.get(), NID_MLKEM512), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
  EXPECT_EQ(EVP_PKEY_CTX_dup(ctx.get()), nullptr);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx.get()), 0);
  ERR_clear_error();

  Bytes ct(1088), ss(32);
  size_t ct_len = ct.size(), ss_len = ss.size();
  // One output present and the other null is neither a length query nor a complete request, so it
  // is refused.
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, nullptr, &ss_len), 0);
  EXPECT_EQ(last_reason(), EVP_R_MISSING_PARAMETERS);
  // One byte less than the 1088 an ML-KEM-768 ciphertext takes. The length is set again here
  // because it is an in-out argument of the call before.
  ct_len = 1087;
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, ss.data(), &ss_len), 0);
  EXPECT_EQ(last_reason(), EVP_R_BUFFER_TOO_SMALL);
  EXPECT_EQ(EVP_PKEY_decapsulate(ctx.get(), ss.data(), &ss_len, ct.data(), 1087), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_BUFFER_SIZE);
  // The length query is answered before the ciphertext is looked at: a length of 5 would fail a
  // real decapsulation, yet the query succeeds and reports 32.
  ss_len = 0;
  EXPECT_EQ(EVP_PKEY_decapsulate(ctx.get(), nullptr, &ss_len, ct.data(), 5), 1);
  EXPECT_EQ(ss_len, 32u);

  Ctx fresh(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  // EVP_PKEY_KEM names the key type, not a parameter set. The refusal leaves the context without
  // parameters, which the generation below depends on.
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(fresh.get(), EVP_PKEY_KEM), 0);
  EXPECT_EQ(last_reason(), EVP_R_UNSUPPORTED_ALGORITHM);
  ASSERT_EQ(EVP_PKEY_keygen_init(fresh.get()), 1);
  EVP_PKEY *out = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(fresh.get(), &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(last_reason(), EVP_R_NO_PARAMETERS_SET);

  // One byte short of the 1184-byte ML-KEM-768 public key.
  const Bytes pk(1183, 1);
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, pk.data(), pk.size()), nullptr);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_BUFFER_SIZE);
  EXPECT_EQ(EVP_PKEY_bits(key.get()), 0);
}

TEST(MlKemEvp, DeterministicGenerationAndSeedSetter) {
  Ctx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  ASSERT_EQ(EVP_PKEY_CTX_kem_set_params(ctx.get(), NID_MLKEM512), 1);
  const EVP_PKEY_METHOD *m = EVP_PKEY_kem_pkey_meth();
  size_t seed_len = 0;
  // The method table is called directly. With no key and no seed the call only reports the seed
  // length.
  ASSERT_EQ(m->keygen_deterministic(ctx.get(), nullptr, nullptr, &seed_len), 1);
  EXPECT_EQ(seed_len, 64u);
  const Bytes seed(64, 0x33);
  seed_len = 32;
  Key k0(EVP_PKEY_new());
  EXPECT_EQ(m->keygen_deterministic(ctx.get(), k0.get(), seed.data(), &seed_len), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_SEED_LENGTH);
  seed_len = 64;
  Key k1(EVP_PKEY_new());
  ASSERT_EQ(m->keygen_deterministic(ctx.get(), k1.get(), seed.data(), &seed_len), 1);

  // The same seed through the payload's seed setter gives the same keys.
  auto *payload = static_cast<KEM_KEY *>(OPENSSL_zalloc(sizeof(KEM_KEY)));
  // The zeroed payload has no keys yet. The setter receives only the payload and the seed, so the
  // parameter set must be in place first.
  payload->kem = KEM_find_kem_by_nid(NID_MLKEM512);
  CBS short_seed, cbs;
  CBS_init(&short_seed, seed.data(), 63);
  EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(payload, &short_seed), 0);
  EXPECT_EQ(last_reason(), CRYPTO_R_INVALID_SEED_LENGTH);
  CBS_init(&cbs, seed.data(), seed.size());
  ASSERT_EQ(KEM_KEY_set_raw_keypair_from_seed(payload, &cbs), 1);
  const Bytes first(payload->public_key, payload->public_key + 800);
  // A payload that already has keys refuses a second seed and keeps the bytes it had, as the
  // comparison with the saved copy shows.
  EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(payload, &cbs), 0);
  EXPECT_EQ(last_reason(), CRYPTO_R_KEY_ALREADY_SET);
  EXPECT_EQ(Bytes(payload->public_key, payload->public_key + 800), first);
  const auto *generated = static_cast<const KEM_KEY *>(k1->key);
  EXPECT_EQ(0, memcmp(generated->public_key, payload->public_key, 800));
  EXPECT_EQ(0, memcmp(generated->secret_key, payload->secret_key, 1632));
  // This payload was never attached to an EVP_PKEY, so the test must free it itself.
  KEM_KEY_free(payload);
}

// Decapsulation checks the secret key's hash of its public half once, when the key is made or set:
// a secret key replaced later must be checked afresh, in both directions.
TEST(MlKemEvp, KeyCheckFollowsTheSecretKey) {
  for (int nid : {NID_MLKEM512, NID_MLKEM768, NID_MLKEM1024}) {
    Key key = generate(nid);
    ASSERT_TRUE(key) << nid;
    auto *payload = static_cast<KEM_KEY *>(key->key);
    const KEM *kem = payload->kem;
    const Bytes good(payload->secret_key, payload->secret_key + kem->secret_key_len);
    Bytes tampered = good;
    // For ML-KEM-768 the index is 2400 - 97 = 2303, inside the embedded public key at bytes 1152
    // to 2335. The stored hash stays as it was and no longer matches.
    tampered[kem->secret_key_len - 64 - 32 - 1] ^= 1;  // last byte of the embedded public key

    Ctx enc(EVP_PKEY_CTX_new(key.get(), nullptr));
    Bytes ct(kem->ciphertext_len), ss(32), got(32);
    size_t ct_len = ct.size(), ss_len = ss.size(), got_len = got.size();
    ASSERT_EQ(EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len), 1);

    // Each call makes a new context and restores got_len, which the previous call may have
    // changed. Only the return code matters here, so the errors of an expected failure are
    // dropped.
    const auto decaps = [&] {
      Ctx dec(EVP_PKEY_CTX_new(key.get(), nullptr));
      got_len = got.size();
      const int r = EVP_PKEY_decapsulate(dec.get(), got.data(), &got_len, ct.data(), ct_len);
      ERR_clear_error();
      return r;
    };
    ASSERT_EQ(decaps(), 1) << nid;
    ASSERT_EQ(KEM_KEY_set_raw_secret_key(payload, tampered.data()), 1);
    // Reusing the verdict from the successful call above would wrongly return 1 here; after the
    // good key is restored, a remembered failure would be just as wrong.
    EXPECT_EQ(decaps(), 0) << nid;
    ASSERT_EQ(KEM_KEY_set_raw_secret_key(payload, good.data()), 1);
    ASSERT_EQ(decaps(), 1) << nid;
    EXPECT_EQ(to_hex(got), to_hex(ss)) << nid;
  }
}

TEST(MlKemEvp, DerForms) {
  Key key = generate(NID_MLKEM768);
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_EQ(key->key_method->pub_encode(&cbb, key.get()), 1);
  uint8_t *der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  Bytes spki(der, der + der_len);
  // CBB_finish hands the buffer to the caller, so it is copied and released before der is used
  // again below.
  OPENSSL_free(der);
  ASSERT_EQ(spki.size(), 1206u);
  // The outer length 0x04b2 is 1202, and with its own four header bytes that makes 1206. The bit
  // string's 0x04a1 is 1185: one byte for the count of unused bits, then the 1184-byte key.
  EXPECT_EQ(to_hex(spki.data(), 22), "308204b2300b0609608648016503040402038204a100");
  CBS in;
  CBS_init(&in, spki.data(), spki.size());
  Key parsed(EVP_parse_public_key(&in));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(kem_asn1_meth.pub_cmp(parsed.get(), key.get()), 1);

  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_EQ(key->key_method->priv_encode(&cbb, key.get()), 1);
  ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
  Bytes pkcs8(der, der + der_len);
  OPENSSL_free(der);
  // The 2400-byte secret key plus 28 bytes of framing; the outer length 0x0978 is 2424, plus four
  // header bytes.
  ASSERT_EQ(pkcs8.size(), 2428u);
  EXPECT_EQ(to_hex(pkcs8.data(), 4), "30820978");
  CBS_init(&in, pkcs8.data(), pkcs8.size());
  Key priv(EVP_parse_private_key(&in));
  ASSERT_TRUE(priv);
  size_t sk_len = 0;
  ASSERT_EQ(kem_asn1_meth.get_priv_raw(priv.get(), nullptr, &sk_len), 1);
  Bytes a(sk_len), b(sk_len);
  ASSERT_EQ(kem_asn1_meth.get_priv_raw(priv.get(), a.data(), &sk_len), 1);
  ASSERT_EQ(kem_asn1_meth.get_priv_raw(key.get(), b.data(), &sk_len), 1);
  EXPECT_EQ(a, b);
  // The result -2 tells a missing public half apart from a mismatch, while the parameter sets
  // still compare as equal.
  EXPECT_EQ(kem_asn1_meth.pub_cmp(priv.get(), key.get()), -2) << "an expanded key carries no public half";
  EXPECT_EQ(kem_asn1_meth.cmp_parameters(priv.get(), key.get()), 1);
  ERR_clear_error();
}

}  // namespace
