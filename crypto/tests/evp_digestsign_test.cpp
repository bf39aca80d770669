// Digest signing and verification: HMAC keys (the digest layer's HMAC mode), and the pre-hash
// and whole-message routes through operation methods of the test's own.

#include <gtest/gtest.h>
#include <klt_lc/digest.h>
#include <klt_lc/evp.h>

#include <string>

#include "evp/internal.h"
#include "evp_nettle_oracle.h"
#include "evp_test_util.h"
#include "oracle.h"

namespace {

using evp_test::Bytes;
using evp_test::last_error_is;
using evp_test::no_error;
using lc_test::bytes_of;
using lc_test::from_hex;
using lc_test::to_hex;

struct KeyDeleter {
  void operator()(EVP_PKEY *pkey) const { EVP_PKEY_free(pkey); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A digest context that is cleaned up at scope exit.
struct MdCtx {
  MdCtx() { EVP_MD_CTX_init(&ctx); }
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx); }
  EVP_MD_CTX ctx;
};

KeyPtr hmac_key(const Bytes &key) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY, int(key.size()),
                              const_cast<uint8_t *>(key.data())),
            1);
  EVP_PKEY *pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  EVP_PKEY_CTX_free(ctx);
  return KeyPtr(pkey);
}

Bytes sign(EVP_MD_CTX *ctx, const Bytes &data) {
  size_t len = 0;
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size()), 1);
  Bytes sig(len);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size()), 1);
  sig.resize(len);
  return sig;
}

// RFC 4231, test cases 1, 2 and 6 (a 131-byte key, hashed first).
struct HmacVector {
  const char *name;
  const EVP_MD *(*md)();
  Bytes key;
  Bytes data;
  const char *mac;
};

const Bytes kKey1(20, 0x0b), kKey6(131, 0xaa);
const Bytes kData1 = bytes_of("Hi There"), kData2 = bytes_of("what do ya want for nothing?");
const Bytes kData6 = bytes_of("Test Using Larger Than Block-Size Key - Hash Key First");

const HmacVector kRfc4231[] = {
    {"1/SHA-224", EVP_sha224, kKey1, kData1, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"1/SHA-256", EVP_sha256, kKey1, kData1,
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"1/SHA-384", EVP_sha384, kKey1, kData1,
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {"1/SHA-512", EVP_sha512, kKey1, kData1,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
     "be9d914eeb61f1702e696c203a126854"},
    {"2/SHA-256", EVP_sha256, bytes_of("Jefe"), kData2,
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"2/SHA-512", EVP_sha512, bytes_of("Jefe"), kData2,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
     "caeab1a34d4a6b4b636e070a38bce737"},
    {"6/SHA-256", EVP_sha256, kKey6, kData6,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
};

TEST(EvpDigestSignHmac, Rfc4231Vectors) {
  for (const HmacVector &v : kRfc4231) {
    SCOPED_TRACE(v.name);
    KeyPtr key = hmac_key(v.key);
    MdCtx md;
    EVP_PKEY_CTX *pctx = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(&md.ctx, &pctx, v.md(), nullptr, key.get()), 1);
    EXPECT_EQ(pctx, md.ctx.pctx);
    EXPECT_EQ(md.ctx.flags, uint64_t(EVP_MD_CTX_HMAC));
    EXPECT_EQ(md.ctx.md_data, nullptr) << "HMAC mode keeps no hash state of its own";
    EXPECT_EQ(to_hex(sign(&md.ctx, v.data)), v.mac);
  }
}

TEST(EvpDigestSignHmac, LengthQueryLeavesTheTranscriptAndSigningContinues) {
  KeyPtr key = hmac_key(kKey1);
  MdCtx md;
  ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
  size_t len = 0;
  ASSERT_EQ(EVP_DigestSign(&md.ctx, nullptr, &len, kData2.data(), kData2.size()), 1);
  EXPECT_EQ(len, 32u);

  // Signing finishes a copy: the running transcript goes on.
  ASSERT_EQ(EVP_DigestUpdate(&md.ctx, "Hi ", 3), 1);
  uint8_t sig[32];
  len = sizeof(sig);
  ASSERT_EQ(EVP_DigestSignFinal(&md.ctx, sig, &len), 1);
  EXPECT_EQ(to_hex(sig, len), to_hex(evp_oracle::hmac("sha256", kKey1, bytes_of("Hi "))));
  ASSERT_EQ(EVP_DigestUpdate(&md.ctx, "There", 5), 1);
  len = sizeof(sig);
  ASSERT_EQ(EVP_DigestSignFinal(&md.ctx, sig, &len), 1);
  EXPECT_EQ(to_hex(sig, len), kRfc4231[1].mac);
  len = 0;
  EXPECT_EQ(EVP_DigestSignFinal(&md.ctx, nullptr, &len), 1);
  EXPECT_EQ(len, 32u);

  len = 31;
  EXPECT_EQ(EVP_DigestSignFinal(&md.ctx, sig, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL));

  // Re-initialising with another digest re-keys under the key context's digest: the reported
  // length follows the MAC actually written.
  {
    MdCtx other;
    ASSERT_EQ(EVP_DigestSignInit(&other.ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
    ASSERT_EQ(EVP_DigestInit_ex(&other.ctx, EVP_sha512(), nullptr), 1);
    uint8_t wide[EVP_MAX_MD_SIZE];
    size_t wide_len = 0;
    ASSERT_EQ(EVP_DigestSignFinal(&other.ctx, nullptr, &wide_len), 1);
    EXPECT_EQ(wide_len, 32u);
    wide_len = sizeof(wide);
    ASSERT_EQ(EVP_DigestSign(&other.ctx, wide, &wide_len, kData1.data(), kData1.size()), 1);
    EXPECT_EQ(to_hex(wide, wide_len), kRfc4231[1].mac);
  }

  // A copy of the digest context carries its own key context.
  MdCtx copy;
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&copy.ctx, &md.ctx), 1);
  EXPECT_NE(copy.ctx.pctx, md.ctx.pctx);
  ASSERT_EQ(EVP_DigestUpdate(&copy.ctx, "!", 1), 1);
  len = sizeof(sig);
  ASSERT_EQ(EVP_DigestSignFinal(&copy.ctx, sig, &len), 1);
  EXPECT_EQ(to_hex(sig, len), to_hex(evp_oracle::hmac("sha256", kKey1, bytes_of("Hi There!"))));
  len = sizeof(sig);
  ASSERT_EQ(EVP_DigestSignFinal(&md.ctx, sig, &len), 1);
  EXPECT_EQ(to_hex(sig, len), kRfc4231[1].mac) << "the source is unaffected";
}

TEST(EvpDigestSignHmac, MatchesNettleOnRandomInputs) {
  lc_test::Rng rng(4231);
  const struct {
    const EVP_MD *(*md)();
    const char *name;
  } kMds[] = {{EVP_sha1, "sha1"}, {EVP_sha256, "sha256"}, {EVP_sha384, "sha384"}, {EVP_sha512, "sha512"}};
  for (int i = 0; i < 48; i++) {
    const auto &m = kMds[i % 4];
    const Bytes key = rng.bytes(rng.below(300)), data = rng.bytes(rng.below(1000));
    SCOPED_TRACE(std::string(m.name) + " #" + std::to_string(i));
    KeyPtr pkey = hmac_key(key);
    MdCtx md;
    ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, m.md(), nullptr, pkey.get()), 1);
    // Fed in random pieces, then finished.
    size_t at = 0;
    while (at < data.size()) {
      const size_t n = 1 + rng.below(data.size() - at);
      ASSERT_EQ(EVP_DigestUpdate(&md.ctx, data.data() + at, n), 1);
      at += n;
    }
    uint8_t sig[EVP_MAX_MD_SIZE];
    size_t len = sizeof(sig);
    ASSERT_EQ(EVP_DigestSignFinal(&md.ctx, sig, &len), 1);
    EXPECT_EQ(to_hex(sig, len), to_hex(evp_oracle::hmac(m.name, key, data)));
  }
  // And against a second oracle for a SHA-3 digest, which nettle's HMAC set lacks here.
  const Bytes key = rng.bytes(137), data = rng.bytes(500);
  KeyPtr pkey = hmac_key(key);
  MdCtx md;
  ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha3_256(), nullptr, pkey.get()), 1);
  EXPECT_EQ(to_hex(sign(&md.ctx, data)), to_hex(lc_oracle::hmac("sha3-256", key, data)));
}

TEST(EvpDigestSignHmac, Refusals) {
  KeyPtr key = hmac_key(kKey1);
  {
    MdCtx md;
    EXPECT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, nullptr, nullptr, key.get()), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_DEFAULT_DIGEST));
  }
  {
    MdCtx md;
    EXPECT_EQ(EVP_DigestVerifyInit(&md.ctx, nullptr, EVP_sha256(), nullptr, key.get()), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  }
  {
    // HMAC cannot run over an extendable-output digest.
    MdCtx md;
    EXPECT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_shake128(), nullptr, key.get()), 0);
  }
  {
    // Verification never takes the HMAC route.
    MdCtx md;
    ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
    EXPECT_EQ(EVP_DigestVerifyFinal(&md.ctx, nullptr, 0), 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  }
  MdCtx empty;
  size_t len = 0;
  EXPECT_EQ(EVP_DigestSign(&empty.ctx, nullptr, &len, nullptr, 0), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(EVP_DigestVerify(&empty.ctx, nullptr, 0, nullptr, 0), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(EVP_DigestSignFinal(&empty.ctx, nullptr, &len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
}

TEST(EvpDigestSignHmac, HmacModeOfTheDigestLayer) {
  KeyPtr key = hmac_key(bytes_of("Jefe"));
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  ASSERT_NE(pctx, nullptr);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, EVP_PKEY_CTRL_MD, 0, const_cast<EVP_MD *>(EVP_sha256())), 0)
      << "no operation yet";
  ERR_clear_error();
  static_cast<HMAC_PKEY_CTX *>(pctx->data)->md = EVP_sha256();

  MdCtx md;
  md.ctx.pctx = pctx;
  md.ctx.pctx_ops = EVP_MD_pctx_ops();
  md.ctx.flags = EVP_MD_CTX_HMAC;
  md.ctx.update = hmac_update;
  EXPECT_EQ(EVP_DigestUpdate(&md.ctx, "x", 1), 0) << "not keyed yet";
  ASSERT_EQ(EVP_DigestInit_ex(&md.ctx, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(md.ctx.digest, EVP_sha256());
  EXPECT_EQ(md.ctx.md_data, nullptr);
  ASSERT_EQ(EVP_DigestUpdate(&md.ctx, "garbage", 7), 1);
  // A second init keys it afresh with the same key bytes.
  ASSERT_EQ(EVP_DigestInit_ex(&md.ctx, EVP_sha256(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&md.ctx, kData2.data(), kData2.size()), 1);
  uint8_t mac[32];
  ASSERT_EQ(HMAC_Final(&static_cast<HMAC_PKEY_CTX *>(pctx->data)->ctx, mac, nullptr), 1);
  EXPECT_EQ(to_hex(mac, 32), kRfc4231[4].mac);

  // The flag over another type's key context finds no HMAC state to key or feed.
  {
    MdCtx other;
    other.ctx.pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    other.ctx.pctx_ops = EVP_MD_pctx_ops();
    other.ctx.flags = EVP_MD_CTX_HMAC;
    other.ctx.update = hmac_update;
    EXPECT_EQ(EVP_DigestInit_ex(&other.ctx, EVP_sha256(), nullptr), 0);
    EXPECT_EQ(EVP_DigestUpdate(&other.ctx, "x", 1), 0);
  }

  // Only the exact flag word selects HMAC mode.
  md.ctx.flags = EVP_MD_CTX_HMAC | EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;
  ASSERT_EQ(EVP_DigestInit_ex(&md.ctx, EVP_sha1(), nullptr), 1);
  EXPECT_NE(md.ctx.md_data, nullptr) << "a plain digest again";
  md.ctx.flags = EVP_MD_CTX_HMAC;
}

// ---- the generic routes, through methods of the test's own -------------------------------------

// Records what reached the hooks.
struct Seen {
  Bytes input;
  int calls = 0;
  int md_ctrl = 0;
};
Seen g_seen;

int fake_sign(EVP_PKEY_CTX *, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) {
  g_seen.calls++;
  if (sig == nullptr) {
    *sig_len = tbs_len + 1;  // shows which length it was asked with
    return 1;
  }
  g_seen.input.assign(tbs, tbs + tbs_len);
  *sig_len = 3;
  sig[0] = 's', sig[1] = 'i', sig[2] = 'g';
  return 1;
}
int fake_verify(EVP_PKEY_CTX *, const uint8_t *sig, size_t sig_len, const uint8_t *tbs, size_t tbs_len) {
  g_seen.calls++;
  g_seen.input.assign(tbs, tbs + tbs_len);
  return sig_len == 3 && memcmp(sig, "sig", 3) == 0;
}
// Finishing works on a copy of the digest context, which duplicates the key context.
int fake_copy(EVP_PKEY_CTX *, EVP_PKEY_CTX *) { return 1; }
int fake_ctrl(EVP_PKEY_CTX *, int type, int, void *) {
  if (type == EVP_PKEY_CTRL_MD) g_seen.md_ctrl++;
  return 1;
}

const EVP_PKEY_METHOD kPrehash = {
    .pkey_id = 4242, .copy = fake_copy, .sign = fake_sign, .verify = fake_verify, .ctrl = fake_ctrl};
const EVP_PKEY_METHOD kWholeMessage = {
    .pkey_id = 4243, .sign_message = fake_sign, .verify_message = fake_verify};

// A digest context already holding a context of the given method: the init uses it.
void adopt(MdCtx &md, const EVP_PKEY_METHOD *method) {
  EVP_PKEY_CTX *pctx = static_cast<EVP_PKEY_CTX *>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  pctx->method = method;
  md.ctx.pctx = pctx;
  md.ctx.pctx_ops = EVP_MD_pctx_ops();
}

TEST(EvpDigestSign, PrehashRouteSignsTheDigest) {
  g_seen = {};
  MdCtx md;
  adopt(md, &kPrehash);
  EXPECT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_NO_DEFAULT_DIGEST));
  ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha256(), nullptr, nullptr), 1);
  EXPECT_EQ(g_seen.md_ctrl, 1) << "the digest is sent as control 1";
  EXPECT_EQ(md.ctx.pctx->operation, EVP_PKEY_OP_SIGN);

  size_t len = 0;
  ASSERT_EQ(EVP_DigestSign(&md.ctx, nullptr, &len, kData1.data(), kData1.size()), 1);
  EXPECT_EQ(len, 33u) << "asked with the digest size";
  uint8_t sig[8];
  len = sizeof(sig);
  ASSERT_EQ(EVP_DigestSign(&md.ctx, sig, &len, kData1.data(), kData1.size()), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(sig), len), "sig");
  EXPECT_EQ(g_seen.input, lc_oracle::hash("sha256", kData1));

  // Verification hashes the same way.
  MdCtx v;
  adopt(v, &kPrehash);
  ASSERT_EQ(EVP_DigestVerifyInit(&v.ctx, nullptr, EVP_sha384(), nullptr, nullptr), 1);
  EXPECT_EQ(v.ctx.pctx->operation, EVP_PKEY_OP_VERIFY);
  EXPECT_EQ(
      EVP_DigestVerify(&v.ctx, reinterpret_cast<const uint8_t *>("sig"), 3, kData2.data(), kData2.size()), 1);
  EXPECT_EQ(g_seen.input, lc_oracle::hash("sha384", kData2));
  EXPECT_EQ(EVP_DigestVerifyFinal(&v.ctx, reinterpret_cast<const uint8_t *>("bad"), 3), 0);
}

TEST(EvpDigestSign, PrehashRefusesExtendableOutput) {
  MdCtx md;
  adopt(md, &kPrehash);
  ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_shake256(), nullptr, nullptr), 1);
  uint8_t sig[8];
  size_t len = sizeof(sig);
  EXPECT_EQ(EVP_DigestSign(&md.ctx, sig, &len, kData1.data(), kData1.size()), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
}

TEST(EvpDigestSign, WholeMessageRoute) {
  g_seen = {};
  MdCtx md;
  adopt(md, &kWholeMessage);
  ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, nullptr, nullptr, nullptr), 1) << "no digest needed";
  uint8_t sig[8];
  size_t len = sizeof(sig);
  ASSERT_EQ(EVP_DigestSign(&md.ctx, sig, &len, kData2.data(), kData2.size()), 1);
  EXPECT_EQ(g_seen.input, kData2) << "the message itself";
  EXPECT_EQ(EVP_DigestSignFinal(&md.ctx, sig, &len), 0) << "no streaming";
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));

  MdCtx v;
  adopt(v, &kWholeMessage);
  ASSERT_EQ(EVP_DigestVerifyInit(&v.ctx, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_DigestVerify(&v.ctx, sig, len, kData2.data(), kData2.size()), 1);
  EXPECT_EQ(EVP_DigestVerifyFinal(&v.ctx, sig, len), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));

  // A digest, when given, needs a control hook.
  MdCtx with_md;
  adopt(with_md, &kWholeMessage);
  EXPECT_EQ(EVP_DigestSignInit(&with_md.ctx, nullptr, EVP_sha256(), nullptr, nullptr), 0);
  EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED));
}

// A PQ DSA payload starts with its parameter set, whose first field is the set's NID; pure ML-DSA
// keys take the whole-message route even though the method can sign digests.
TEST(EvpDigestSign, PureMlDsaKeysSignWholeMessages) {
  static const EVP_PKEY_METHOD kBoth = {.pkey_id = EVP_PKEY_PQDSA,
                                        .copy = fake_copy,
                                        .sign = fake_sign,
                                        .sign_message = fake_sign,
                                        .verify = fake_verify,
                                        .verify_message = fake_verify,
                                        .ctrl = fake_ctrl};
  struct Set {
    int nid;
  };
  struct PqKey {
    const Set *set;
  };
  const struct {
    int nid;
    bool whole_message;
  } kRows[] = {{994, true}, {995, true}, {996, true}, {0, false}};
  for (const auto &r : kRows) {
    SCOPED_TRACE(r.nid);
    const Set set{r.nid};
    PqKey payload{&set};
    EVP_PKEY *pkey = EVP_PKEY_new();
    pkey->type = EVP_PKEY_PQDSA;
    pkey->key = &payload;  // borrowed: no key method releases it
    MdCtx md;
    adopt(md, &kBoth);
    md.ctx.pctx->key = pkey;
    g_seen = {};
    ASSERT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, r.whole_message ? nullptr : EVP_sha256(), nullptr, pkey),
              1);
    uint8_t sig[8];
    size_t len = sizeof(sig);
    ASSERT_EQ(EVP_DigestSign(&md.ctx, sig, &len, kData1.data(), kData1.size()), 1);
    EXPECT_EQ(g_seen.input, r.whole_message ? kData1 : lc_oracle::hash("sha256", kData1));
    MdCtx v;
    adopt(v, &kBoth);
    EVP_PKEY_up_ref(pkey);
    v.ctx.pctx->key = pkey;
    ASSERT_EQ(EVP_DigestVerifyInit(&v.ctx, nullptr, r.whole_message ? nullptr : EVP_sha256(), nullptr, pkey),
              1);
    EXPECT_EQ(EVP_DigestVerify(&v.ctx, sig, len, kData1.data(), kData1.size()), 1);
    EXPECT_EQ(g_seen.input, r.whole_message ? kData1 : lc_oracle::hash("sha256", kData1));
  }
}

TEST(EvpDigestSign, MethodsWithoutTheOperationAreRefused) {
  static const EVP_PKEY_METHOD kNone = {.pkey_id = 4244};
  for (bool verify : {false, true}) {
    MdCtx md;
    adopt(md, &kNone);
    const int ok = verify ? EVP_DigestVerifyInit(&md.ctx, nullptr, EVP_sha256(), nullptr, nullptr)
                          : EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha256(), nullptr, nullptr);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(last_error_is(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE));
  }
  static int (*const fail_init)(EVP_PKEY_CTX *) = [](EVP_PKEY_CTX *) { return 0; };
  static const EVP_PKEY_METHOD kFailingInit = {.pkey_id = 4245, .sign_init = fail_init, .sign = fake_sign};
  MdCtx md;
  adopt(md, &kFailingInit);
  EXPECT_EQ(EVP_DigestSignInit(&md.ctx, nullptr, EVP_sha256(), nullptr, nullptr), 0);
  EXPECT_EQ(md.ctx.pctx->operation, EVP_PKEY_OP_UNDEFINED) << "a failed init leaves no operation";
  ERR_clear_error();
}

}  // namespace

namespace {

// Every allocation on the way fails in turn: each step must fail cleanly (no crash, no leak, no
// signature reported), and the run without failures must give the right MAC.
TEST(EvpDigestSignHmac, AllocationFailuresAreClean) {
  // One allocation fails per run; the last runs fail none (fewer allocations than 64).
  bool last_ok = false;
  for (int fail_at = 1; fail_at < 64; fail_at++) {
    SCOPED_TRACE(fail_at);
    CRYPTO_fail_malloc_after_for_testing(fail_at);
    EVP_PKEY_CTX *gen = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
    EVP_PKEY *pkey = nullptr;
    bool ok = gen != nullptr && EVP_PKEY_keygen_init(gen) == 1 &&
              EVP_PKEY_CTX_ctrl(gen, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY,
                                int(kKey1.size()), const_cast<uint8_t *>(kKey1.data())) == 1 &&
              EVP_PKEY_keygen(gen, &pkey) == 1;
    EVP_PKEY_CTX_free(gen);
    EVP_MD_CTX md;
    EVP_MD_CTX_init(&md);
    uint8_t sig[32];
    size_t len = sizeof(sig);
    ok = ok && EVP_DigestSignInit(&md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
         EVP_DigestSign(&md, sig, &len, kData1.data(), kData1.size()) == 1;
    CRYPTO_fail_malloc_after_for_testing(0);
    if (ok) {
      EXPECT_EQ(to_hex(sig, len), kRfc4231[1].mac);
    }
    last_ok = ok;
    EVP_MD_CTX_cleanup(&md);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
  }
  EXPECT_TRUE(last_ok);
}

}  // namespace
