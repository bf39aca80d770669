// RSA: key checks, padding rules, signing and encryption against Botan 2 and Crypto++ both ways,
// Wycheproof verdicts, key generation and the private operation's defences.

#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>

#include <atomic>
#include <thread>

#include "bn_test_util.h"
#include "cipher_test_util.h"
#include "fipsmodule/rsa/internal.h"
#include "rsa_oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;

// Exercises RSA from key parsing through signing, encryption and key generation to the stricter
// public key validation, against two other libraries, stored vectors and hand-built inputs. Many
// tests start from the DER of one shared key and parse their own RSA object from it, so a test can
// tamper with fields without disturbing the next. Expected refusals are judged by the error queue,
// which is why it is cleared before the call whose error is read. RsaPtr owns a key together with
// the BIGNUMs stored in its fields, so a field freed by hand must also be set to null.
struct RsaFree {
  void operator()(RSA *r) const { RSA_free(r); }
};
using RsaPtr = std::unique_ptr<RSA, RsaFree>;

// Both parsers give an empty pointer when the library refuses the input, so callers test the
// result before they touch the key.
RsaPtr parse_private(const Bytes &der) { return RsaPtr(RSA_private_key_from_bytes(der.data(), der.size())); }
RsaPtr parse_public(const Bytes &der) { return RsaPtr(RSA_public_key_from_bytes(der.data(), der.size())); }

// RSA_sign and RSA_verify take a finished digest while the oracles hash the message themselves;
// this bridges the two, so both sides must be given the same hash.
Bytes digest(const EVP_MD *md, const Bytes &msg) {
  Bytes out(EVP_MD_size(md));
  unsigned len;
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
  return out;
}

// The library allocates the encoding, so it is copied out and then released with OPENSSL_free.
Bytes private_der(const RSA *rsa) {
  uint8_t *der;
  size_t len;
  EXPECT_TRUE(RSA_private_key_to_bytes(&der, &len, rsa));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

Bytes public_der(const RSA *rsa) {
  uint8_t *der;
  size_t len;
  EXPECT_TRUE(RSA_public_key_to_bytes(&der, &len, rsa));
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

bool oldest_error_is(int lib, int reason) {
  // Peeking reads the earliest entry and leaves it in the queue. An entry left over from a
  // previous call would be seen first, so the queue must be empty before the call under test.
  const uint32_t e = ERR_peek_error();
  return ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason;
}
bool newest_error_is(int lib, int reason) { return bn_test::has_error(lib, reason); }

BIGNUM *bn_hex(const std::string &h) {
  // BN_hex2bn allocates the number because b starts as null, and it accepts a leading minus sign.
  // The caller owns the result: stored in an RSA field it is freed with the key, otherwise it
  // needs BN_free.
  BIGNUM *b = nullptr;
  BN_hex2bn(&b, h.c_str());
  return b;
}

// One shared 2048-bit key from Botan, so the slow key generation runs once.
const rsa_oracle::KeyPair &botan_key() {
  // The static is filled on the first call and its initialisation is thread-safe. Callers get a
  // const reference, so anyone who wants to alter the DER copies it first.
  static const rsa_oracle::KeyPair kp = rsa_oracle::botan_generate(2048);
  return kp;
}

// ---- against the oracles -------------------------------------------------------------------------

TEST(RsaOracle, KeyEncodingsRoundTrip) {
  const auto &kp = botan_key();
  RsaPtr priv = parse_private(kp.private_der);
  ASSERT_TRUE(priv);
  // DER allows one encoding per value, so the comparison can be byte for byte. The next line
  // derives the public encoding from the private key and must meet Botan's own.
  EXPECT_EQ(private_der(priv.get()), kp.private_der);
  EXPECT_EQ(public_der(priv.get()), kp.public_der);
  RsaPtr pub = parse_public(kp.public_der);
  ASSERT_TRUE(pub);
  EXPECT_EQ(RSA_size(pub.get()), 256u);
  EXPECT_EQ(RSA_bits(pub.get()), 2048u);
  // Here our encoding goes through Botan's parser and writer, which shows that Botan reads the
  // same numbers from it and not just that our reader and writer agree with each other.
  EXPECT_EQ(rsa_oracle::botan_reencode_private(private_der(priv.get())), kp.private_der);
}

TEST(RsaOracle, Pkcs1SignaturesBothWays) {
  const auto &kp = botan_key();
  RsaPtr priv = parse_private(kp.private_der);
  RsaPtr pub = parse_public(kp.public_der);
  ASSERT_TRUE(priv && pub);
  for (int i = 0; i < 3; i++) {
    const Bytes msg = lc_test::bytes_of("message " + std::to_string(i));
    const Bytes h = digest(EVP_sha256(), msg);
    // RSA_sign writes a whole modulus length, so the buffer must hold RSA_size bytes: 2048 / 8 =
    // 256 here.
    Bytes sig(RSA_size(priv.get()));
    unsigned sig_len;
    ASSERT_TRUE(RSA_sign(NID_sha256, h.data(), h.size(), sig.data(), &sig_len, priv.get()));
    ASSERT_EQ(sig_len, 256u);
    EXPECT_TRUE(rsa_oracle::botan_verify(kp.public_der, "EMSA3(SHA-256)", msg, sig));
    EXPECT_TRUE(rsa_oracle::cryptopp_verify_pkcs1_sha256(kp.public_der, msg, sig));
    // Deterministic: Botan's signature is byte-identical.
    EXPECT_EQ(rsa_oracle::botan_sign(kp.private_der, "EMSA3(SHA-256)", msg), sig);
    // The opposite direction: a signature made by Crypto++ from the message has to pass our check,
    // which sees only the digest.
    const Bytes theirs = rsa_oracle::cryptopp_sign_pkcs1_sha256(kp.private_der, msg);
    EXPECT_TRUE(RSA_verify(NID_sha256, h.data(), h.size(), theirs.data(), theirs.size(), pub.get()));
    // Other digests through Botan.
    for (auto [md, nid, name] : {std::tuple{EVP_sha1(), NID_sha1, "EMSA3(SHA-1)"},
                                 std::tuple{EVP_sha384(), NID_sha384, "EMSA3(SHA-384)"},
                                 std::tuple{EVP_sha512(), NID_sha512, "EMSA3(SHA-512)"}}) {
      // Botan hashes msg according to name, while RSA_verify needs the digest and the matching
      // NID; the three entries of each tuple must therefore name the same hash.
      const Bytes hh = digest(md, msg);
      const Bytes s = rsa_oracle::botan_sign(kp.private_der, name, msg);
      EXPECT_TRUE(RSA_verify(nid, hh.data(), hh.size(), s.data(), s.size(), pub.get())) << name;
    }
    Bytes bad = sig;
    // One flipped bit well behind the leading bytes keeps the length at 256 and practically always
    // keeps the number below the modulus, so the refusal has to come from the recovered block.
    bad[100] ^= 1;
    ERR_clear_error();
    EXPECT_FALSE(RSA_verify(NID_sha256, h.data(), h.size(), bad.data(), bad.size(), pub.get()));
  }
}

TEST(RsaOracle, PssEverySaltRuleBothWays) {
  const auto &kp = botan_key();
  RsaPtr priv = parse_private(kp.private_der);
  RsaPtr pub = parse_public(kp.public_der);
  ASSERT_TRUE(priv && pub);
  const Bytes msg = lc_test::bytes_of("pss message");
  const Bytes h = digest(EVP_sha256(), msg);
  struct Rule {
    int salt;       // what we sign with
    int effective;  // the salt length that results
  };
  // Salt rule -1 means the digest length, 32 for SHA-256. Rule -2 means the longest salt that fits
  // when signing: 256 - 32 - 2 = 222. Values from 0 up are taken literally.
  for (const Rule &r : {Rule{-1, 32}, Rule{-2, 222}, Rule{0, 0}, Rule{20, 20}, Rule{32, 32}}) {
    Bytes sig(256);
    size_t len;
    ASSERT_TRUE(RSA_sign_pss_mgf1(priv.get(), &len, sig.data(), sig.size(), h.data(), h.size(), EVP_sha256(),
                                  nullptr, r.salt));
    // Botan is told the resulting length, not our rule, so its verdict also confirms how -1 and -2
    // were resolved.
    const std::string scheme = "EMSA4(SHA-256,MGF1," + std::to_string(r.effective) + ")";
    EXPECT_TRUE(rsa_oracle::botan_verify(kp.public_der, scheme, msg, sig)) << r.salt;
    // Our verifier: the exact length and "recover" accept, another length refuses.
    EXPECT_TRUE(RSA_verify_pss_mgf1(pub.get(), h.data(), h.size(), EVP_sha256(), nullptr, r.effective,
                                    sig.data(), sig.size()));
    // When verifying, -2 reads the salt length out of the padding instead of demanding one.
    EXPECT_TRUE(RSA_verify_pss_mgf1(pub.get(), h.data(), h.size(), EVP_sha256(), nullptr, -2, sig.data(),
                                    sig.size()));
    ERR_clear_error();
    EXPECT_FALSE(RSA_verify_pss_mgf1(pub.get(), h.data(), h.size(), EVP_sha256(), nullptr, r.effective + 1,
                                     sig.data(), sig.size()));
    // Two reasons are possible. For an effective length of 20 the verifier looks for 21 and finds
    // a mismatch; for 222 it is asked for 223, and 223 + 32 + 2 = 257 no longer fits the 256-byte
    // block.
    EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED) ||
                newest_error_is(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE));
    if (r.salt == -1) {
      // The Crypto++ verifier is built for a salt of digest length, so it is consulted for the
      // rule that asks for exactly that.
      EXPECT_TRUE(rsa_oracle::cryptopp_verify_pss_sha256(kp.public_der, msg, sig));
    }
  }
  // Their signatures.
  const Bytes theirs = rsa_oracle::botan_sign(kp.private_der, "EMSA4(SHA-256,MGF1,32)", msg);
  EXPECT_TRUE(RSA_verify_pss_mgf1(pub.get(), h.data(), h.size(), EVP_sha256(), nullptr, -1, theirs.data(),
                                  theirs.size()));
  const Bytes cpp = rsa_oracle::cryptopp_sign_pss_sha256(kp.private_der, msg);
  // Rule -2 accepts the Crypto++ signature without being told its salt length.
  EXPECT_TRUE(
      RSA_verify_pss_mgf1(pub.get(), h.data(), h.size(), EVP_sha256(), nullptr, -2, cpp.data(), cpp.size()));
  // A different MGF1 digest.
  const Bytes h384 = digest(EVP_sha384(), msg);
  Bytes sig(256);
  size_t len;
  // The message digest and the MGF1 digest are separate arguments; the null passed above stands
  // for using the message digest in both places. The salt of 48 bytes equals the SHA-384 length.
  ASSERT_TRUE(RSA_sign_pss_mgf1(priv.get(), &len, sig.data(), sig.size(), h384.data(), h384.size(),
                                EVP_sha384(), EVP_sha256(), 48));
  EXPECT_TRUE(RSA_verify_pss_mgf1(pub.get(), h384.data(), h384.size(), EVP_sha384(), EVP_sha256(), 48,
                                  sig.data(), sig.size()));
  ERR_clear_error();
  // Only 20 bytes are announced for a SHA-256 digest. The signature does not belong to this digest
  // either, yet the length must be the first thing reported.
  EXPECT_FALSE(
      RSA_verify_pss_mgf1(pub.get(), h.data(), 20, EVP_sha256(), nullptr, -1, sig.data(), sig.size()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH));
}

TEST(RsaOracle, EncryptionBothWays) {
  const auto &kp = botan_key();
  RsaPtr priv = parse_private(kp.private_der);
  RsaPtr pub = parse_public(kp.public_der);
  ASSERT_TRUE(priv && pub);
  // With SHA-1, OAEP in a 256-byte block has room for 256 - 2 * 20 - 2 = 214 bytes, so the list
  // runs from the empty message to the longest one.
  for (size_t msg_len : {0u, 1u, 86u, 214u}) {
    // The fill value differs per length, for example 87 for 86 bytes, so plaintext left in a
    // buffer from an earlier round cannot pass for the current one.
    const Bytes msg(msg_len, uint8_t(msg_len + 1));
    Bytes ct(256), pt(256);
    size_t ct_len, pt_len;
    bool ok = false;
    // OAEP (SHA-1, empty label).
    ASSERT_TRUE(RSA_encrypt(pub.get(), &ct_len, ct.data(), ct.size(), msg.data(), msg.size(),
                            RSA_PKCS1_OAEP_PADDING));
    // For the empty message the returned bytes look the same on success and on failure, so ok has
    // to be checked as well.
    EXPECT_EQ(rsa_oracle::botan_decrypt(kp.private_der, "OAEP(SHA-1)", ct, &ok), msg);
    EXPECT_TRUE(ok);
    EXPECT_EQ(rsa_oracle::cryptopp_decrypt_oaep_sha1(kp.private_der, ct, &ok), msg);
    EXPECT_TRUE(ok);
    for (const Bytes &theirs : {rsa_oracle::botan_encrypt(kp.public_der, "OAEP(SHA-1)", msg),
                                rsa_oracle::cryptopp_encrypt_oaep_sha1(kp.public_der, msg)}) {
      ASSERT_TRUE(RSA_decrypt(priv.get(), &pt_len, pt.data(), pt.size(), theirs.data(), theirs.size(),
                              RSA_PKCS1_OAEP_PADDING));
      // pt has the size of the modulus and is reused between rounds; only its first pt_len bytes
      // are the message.
      EXPECT_EQ(Bytes(pt.begin(), pt.begin() + long(pt_len)), msg);
    }
    // PKCS #1 v1.5.
    if (msg_len <= 245) {
      // Version 1.5 padding costs at least 11 bytes, which leaves 256 - 11 = 245, so the four
      // lengths above all pass through here.
      ASSERT_TRUE(
          RSA_encrypt(pub.get(), &ct_len, ct.data(), ct.size(), msg.data(), msg.size(), RSA_PKCS1_PADDING));
      EXPECT_EQ(rsa_oracle::botan_decrypt(kp.private_der, "EME-PKCS1-v1_5", ct, &ok), msg);
      const Bytes theirs = rsa_oracle::botan_encrypt(kp.public_der, "EME-PKCS1-v1_5", msg);
      ASSERT_TRUE(RSA_decrypt(priv.get(), &pt_len, pt.data(), pt.size(), theirs.data(), theirs.size(),
                              RSA_PKCS1_PADDING));
      EXPECT_EQ(Bytes(pt.begin(), pt.begin() + long(pt_len)), msg);
    }
  }
}

// ---- Wycheproof ----------------------------------------------------------------------------------

const EVP_MD *md_by_name(const std::string &name) {
  // Translates the hash names used in the vector files. An unknown name gives null, which callers
  // must handle: the PKCS #1 signature test fails on it, the others skip the group.
  if (name == "SHA-1") return EVP_sha1();
  if (name == "SHA-224") return EVP_sha224();
  if (name == "SHA-256") return EVP_sha256();
  if (name == "SHA-384") return EVP_sha384();
  if (name == "SHA-512") return EVP_sha512();
  if (name == "SHA-512/224") return EVP_sha512_224();
  if (name == "SHA-512/256") return EVP_sha512_256();
  if (name == "SHA3-224") return EVP_sha3_224();
  if (name == "SHA3-256") return EVP_sha3_256();
  if (name == "SHA3-384") return EVP_sha3_384();
  if (name == "SHA3-512") return EVP_sha3_512();
  return nullptr;
}

std::vector<std::string> files_with(const std::string &prefix) {
  std::vector<std::string> out;
  // The listing discards error output, so a missing directory simply yields no names and the tests
  // can skip themselves instead of failing.
  const std::string cmd = std::string("ls '") + TORVO_SHARED_TESTDATA + "/wycheproof/' 2>/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char line[512];
  while (fgets(line, sizeof(line), p) != nullptr) {
    std::string s(line);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The bare file name is returned, without the directory.
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  }
  pclose(p);
  return out;
}

// A verdict must match: "valid" accepted, "invalid" refused, "acceptable" either.
void expect_verdict(const nlohmann::json &t, bool accepted, const std::string &file) {
  const std::string result = t["result"];
  // Thousands of vectors may share one assertion, so the message carries the file, the case number
  // and the comment needed to find the failing one.
  const std::string what =
      file + " #" + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>();
  if (result == "valid") {
    EXPECT_TRUE(accepted) << what;
  } else if (result == "invalid") {
    EXPECT_FALSE(accepted) << what;
  }
}

TEST(RsaWycheproof, Pkcs1Signatures) {
  const auto files = files_with("rsa_signature_");
  if (files.empty()) GTEST_SKIP() << "Wycheproof vectors not present";
  for (const std::string &file : files) {
    const auto j = cipher_test::wycheproof(file);
    for (const auto &g : j["testGroups"]) {
      const EVP_MD *md = md_by_name(g["sha"]);
      ASSERT_NE(md, nullptr) << file;
      // This member holds the bare RSAPublicKey sequence, the form parse_public reads.
      const Bytes key_der = from_hex(g["publicKeyAsn"].get<std::string>());
      RsaPtr key = parse_public(key_der);
      ASSERT_TRUE(key) << file;
      for (const auto &t : g["tests"]) {
        const Bytes h = digest(md, from_hex(t["msg"].get<std::string>()));
        const Bytes sig = from_hex(t["sig"].get<std::string>());
        // Refused vectors leave entries in the error queue; clearing it per case keeps them from
        // piling up across the file.
        ERR_clear_error();
        // The signature is passed with its own length, so vectors that are too short or too long
        // reach the library's length check unchanged.
        expect_verdict(t, RSA_verify(EVP_MD_type(md), h.data(), h.size(), sig.data(), sig.size(), key.get()),
                       file);
      }
    }
  }
}

TEST(RsaWycheproof, PssSignatures) {
  const auto files = files_with("rsa_pss_");
  if (files.empty()) GTEST_SKIP() << "Wycheproof vectors not present";
  for (const std::string &file : files) {
    const auto j = cipher_test::wycheproof(file);
    for (const auto &g : j["testGroups"]) {
      const EVP_MD *md = md_by_name(g["sha"]);
      const EVP_MD *mgf = md_by_name(g["mgfSha"]);
      // Groups that use a hash md_by_name does not know, or a mask function other than MGF1, are
      // passed over without a verdict.
      if (md == nullptr || mgf == nullptr || g["mgf"] != "MGF1") continue;
      RsaPtr key = parse_public(from_hex(g["publicKeyAsn"].get<std::string>()));
      ASSERT_TRUE(key) << file;
      // The group's salt length goes to the verifier as it stands, so a signature made with a
      // different one has to be refused.
      const int salt = g["sLen"];
      for (const auto &t : g["tests"]) {
        const Bytes h = digest(md, from_hex(t["msg"].get<std::string>()));
        const Bytes sig = from_hex(t["sig"].get<std::string>());
        ERR_clear_error();
        expect_verdict(
            t, RSA_verify_pss_mgf1(key.get(), h.data(), h.size(), md, mgf, salt, sig.data(), sig.size()),
            file);
      }
    }
  }
}

RsaPtr key_from_json(const nlohmann::json &k) {
  RsaPtr rsa(RSA_new());
  // Some files give only n, e and d.
  auto field = [&](const char *name) -> BIGNUM * { return k.contains(name) ? bn_hex(k[name]) : nullptr; };
  // The key takes ownership of each number. A member the file does not give stays null, and the
  // library must then do without it, as it does for keys that carry no primes.
  rsa->n = field("modulus");
  rsa->e = field("publicExponent");
  rsa->d = field("privateExponent");
  rsa->p = field("prime1");
  rsa->q = field("prime2");
  rsa->dmp1 = field("exponent1");
  rsa->dmq1 = field("exponent2");
  rsa->iqmp = field("coefficient");
  // Filling the fields directly bypasses the checks of the DER reader, so the key is checked here.
  // This is an EXPECT because ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(RSA_check_key(rsa.get()));
  return rsa;
}

TEST(RsaWycheproof, OaepAndPkcs1Decryption) {
  const auto oaep = files_with("rsa_oaep_");
  const auto pkcs1 = files_with("rsa_pkcs1_");
  // The test still runs when only one of the two families is present; the loop for the other then
  // has nothing to do.
  if (oaep.empty() && pkcs1.empty()) GTEST_SKIP() << "Wycheproof vectors not present";
  for (const std::string &file : oaep) {
    const auto j = cipher_test::wycheproof(file);
    for (const auto &g : j["testGroups"]) {
      const EVP_MD *md = md_by_name(g["sha"]);
      const EVP_MD *mgf = md_by_name(g["mgfSha"]);
      if (md == nullptr || mgf == nullptr) continue;
      RsaPtr key = key_from_json(g["privateKey"]);
      const size_t k = RSA_size(key.get());
      for (const auto &t : g["tests"]) {
        const Bytes ct = from_hex(t["ct"].get<std::string>());
        const Bytes label = from_hex(t["label"].get<std::string>());
        Bytes block(k), out(k);
        size_t out_len = 0;
        ERR_clear_error();
        // RSA_decrypt has no arguments for a label or for the hashes, so the private operation and
        // the OAEP check are called separately. The length comparison must come first, because the
        // transform is told to read k bytes from ct.
        const bool ok = ct.size() == k && rsa_private_transform(key.get(), block.data(), ct.data(), k) &&
                        RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &out_len, k, block.data(), k,
                                                          label.data(), label.size(), md, mgf);
        // A case counts as accepted only if decoding succeeds and the plaintext equals the
        // expected one, so a valid vector cannot pass with wrong output. out_len starts at 0 and
        // out has k bytes, which keeps the range valid.
        expect_verdict(
            t, ok && Bytes(out.begin(), out.begin() + long(out_len)) == from_hex(t["msg"].get<std::string>()),
            file);
      }
    }
  }
  for (const std::string &file : pkcs1) {
    // The signature generation file shares the prefix but holds no ciphertexts;
    // Pkcs1SignatureGeneration handles it.
    if (file.find("sig_gen") != std::string::npos) continue;
    const auto j = cipher_test::wycheproof(file);
    for (const auto &g : j["testGroups"]) {
      RsaPtr key = key_from_json(g["privateKey"]);
      const size_t k = RSA_size(key.get());
      for (const auto &t : g["tests"]) {
        const Bytes ct = from_hex(t["ct"].get<std::string>());
        Bytes out(k);
        size_t out_len = 0;
        ERR_clear_error();
        // Unlike the OAEP loop this passes ct.size() on, so RSA_decrypt itself has to refuse
        // ciphertexts of the wrong length.
        const bool ok =
            RSA_decrypt(key.get(), &out_len, out.data(), out.size(), ct.data(), ct.size(), RSA_PKCS1_PADDING);
        expect_verdict(
            t, ok && Bytes(out.begin(), out.begin() + long(out_len)) == from_hex(t["msg"].get<std::string>()),
            file);
      }
    }
  }
}

TEST(RsaWycheproof, Pkcs1SignatureGeneration) {
  const auto j = cipher_test::wycheproof("rsa_pkcs1_2048_sig_gen_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  for (const auto &g : j["testGroups"]) {
    const EVP_MD *md = md_by_name(g["sha"]);
    if (md == nullptr) continue;
    RsaPtr key = key_from_json(g["privateKey"]);
    for (const auto &t : g["tests"]) {
      // Only cases marked valid give a signature that has to be reproduced.
      if (t["result"] != "valid") continue;
      const Bytes h = digest(md, from_hex(t["msg"].get<std::string>()));
      Bytes sig(RSA_size(key.get()));
      unsigned len;
      ASSERT_TRUE(RSA_sign(EVP_MD_type(md), h.data(), h.size(), sig.data(), &len, key.get()));
      // PKCS #1 v1.5 signing uses no randomness, so the result can be compared with the stored
      // signature digit by digit.
      EXPECT_EQ(lc_test::to_hex(sig), t["sig"].get<std::string>()) << t["tcId"];
    }
  }
}

// ---- key checks, padding rules, encodings --------------------------------------------------------

TEST(RsaKeys, PublicChecksAndKinds) {
  struct Case {
    const char *n;
    const char *e;
    int flags;
    int reason;  // 0: accepted
  };
  // A 16384-bit and a 16385-bit odd modulus.
  const std::string n16384 = "8" + std::string(4094, '0') + "1";
  // Hex digits count 4 bits each. The string above has 4096 digits led by 8, so 16384 bits; this
  // one has 4097 digits led by 1, so 4096 * 4 + 1 = 16385 bits.
  const std::string n16385 = "1" + std::string(4095, '0') + "1";
  // Without the flag, exponents may have up to 33 bits: 1ffffffff has 33 and passes, 200000001 has
  // 34 and needs RSA_FLAG_LARGE_PUBLIC_EXPONENT. The case c4 with exponent 1 is wrong twice, and
  // its expected reason shows that the modulus is judged before the exponent.
  const Case cases[] = {
      {"c5", "1", 0, RSA_R_BAD_E_VALUE},
      {"c5", "3", 0, 0},
      {"c5", "4", 0, RSA_R_BAD_E_VALUE},
      {"c5", "-3", 0, RSA_R_BAD_E_VALUE},
      {"1000000000000000000000000001", "1ffffffff", 0, 0},
      {"1000000000000000000000000001", "200000001", 0, RSA_R_BAD_E_VALUE},
      {"1000000000000000000000000001", "200000001", RSA_FLAG_LARGE_PUBLIC_EXPONENT, 0},
      {"c4", "1", 0, RSA_R_BAD_RSA_PARAMETERS},
      {"-c5", "3", 0, RSA_R_BAD_RSA_PARAMETERS},
      {n16384.c_str(), "10001", 0, 0},
      {n16385.c_str(), "10001", 0, RSA_R_MODULUS_TOO_LARGE},
  };
  for (const Case &c : cases) {
    RsaPtr rsa(RSA_new());
    rsa->n = bn_hex(c.n);
    rsa->e = bn_hex(c.e);
    rsa->flags = c.flags;
    ERR_clear_error();
    EXPECT_EQ(RSA_check_key(rsa.get()), c.reason == 0) << c.n << " " << c.e;
    if (c.reason != 0) {
      // The exact reason matters, since a key refused for some other cause would otherwise satisfy
      // the test.
      EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, c.reason)) << c.n << " " << c.e;
    }
  }
  // A key with n and d only passes only when it may lack e.
  RsaPtr stripped(RSA_new());
  stripped->n = bn_hex("c5");
  stripped->d = bn_hex("7");
  ERR_clear_error();
  // Without the flag, a missing e is reported as a missing value and not treated as a bad
  // exponent.
  EXPECT_FALSE(RSA_check_key(stripped.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_VALUE_MISSING));
  stripped->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  EXPECT_TRUE(RSA_check_key(stripped.get()));
  ERR_clear_error();
  EXPECT_FALSE(RSA_check_key(nullptr));
  // A null key is refused with an error of the general library, not one of the RSA reasons.
  EXPECT_TRUE(oldest_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
}

TEST(RsaKeys, ConsistencyChecks) {
  RsaPtr good = parse_private(botan_key().private_der);
  ASSERT_TRUE(good);
  struct Tamper {
    // A pointer to member lets one loop alter a different field in each round.
    BIGNUM *RSA::*field;
    int reason;
  };
  for (const Tamper &t :
       {Tamper{&RSA::dmp1, RSA_R_CRT_VALUES_INCORRECT}, Tamper{&RSA::iqmp, RSA_R_CRT_VALUES_INCORRECT},
        Tamper{&RSA::d, RSA_R_D_E_NOT_CONGRUENT_TO_1}, Tamper{&RSA::q, RSA_R_N_NOT_EQUAL_P_Q}}) {
    RsaPtr key = parse_private(botan_key().private_der);
    // Adding 2 leaves odd values odd, so the check cannot get by with a parity test and has to
    // evaluate the relation between the numbers. Each round works on a freshly parsed key, which
    // keeps the changes from adding up.
    ASSERT_TRUE(BN_add_word(key.get()->*t.field, 2));
    ERR_clear_error();
    EXPECT_FALSE(RSA_check_key(key.get()));
    // A changed q upsets more than one relation; the expected reason shows that n = p * q is
    // tested before the others.
    EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, t.reason)) << t.reason;
  }
  // Without the CRT values the same key with a wrong dmp1 dropped passes.
  RsaPtr key = parse_private(botan_key().private_der);
  for (BIGNUM **f : {&key->dmp1, &key->dmq1, &key->iqmp}) {
    // Freeing alone is not enough. The null set afterwards marks the value as absent for
    // RSA_check_key and keeps RSA_free from releasing it again.
    BN_free(*f);
    *f = nullptr;
  }
  EXPECT_TRUE(RSA_check_key(key.get()));
  // Only p present: invalid.
  BN_free(key->q);
  key->q = nullptr;
  ERR_clear_error();
  EXPECT_FALSE(RSA_check_key(key.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS));
}

TEST(RsaKeys, DerReaders) {
  struct Case {
    const char *der;
    bool is_private;
    bool ok;
  };
  // The accepted encoding is a 6-byte body holding two integers, both 3. The refused ones either
  // have bytes left after the sequence or, as with 3007, announce a 7-byte body when only 6 bytes
  // follow.
  for (const Case &c : {Case{"3006020103020103", false, true}, Case{"300602010302010300", false, false},
                        Case{"300602010302010200", false, false}, Case{"3007020103020503", false, false},
                        Case{"30090201030204010000000103", false, false}}) {
    const Bytes der = from_hex(c.der);
    RsaPtr key = parse_public(der);
    EXPECT_EQ(bool(key), c.ok) << c.der;
  }
  ERR_clear_error();
  // The trailing byte is tried once more on its own to pin the reason, which the loop above does
  // not look at.
  const Bytes trailing = from_hex("300602010302010300");
  EXPECT_FALSE(parse_public(trailing));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_BAD_ENCODING));
  // Version 1 private keys are refused.
  Bytes v1 = botan_key().private_der;
  // The version is the first integer in an RSAPrivateKey, so the first 02 01 00 found is version
  // 0. It becomes 1 and the loop stops, leaving the key numbers as they were. Writing the bound as
  // i + 2 keeps it right even for very short input.
  for (size_t i = 0; i + 2 < v1.size(); i++) {
    if (v1[i] == 0x02 && v1[i + 1] == 0x01 && v1[i + 2] == 0x00) {
      v1[i + 2] = 0x01;
      break;
    }
  }
  ERR_clear_error();
  EXPECT_FALSE(parse_private(v1));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_BAD_VERSION));
}

TEST(RsaPadding, Pkcs1Type1Checks) {
  struct Case {
    const char *block;
    int reason;
    const char *out;
  };
  // A block is 00 01, at least eight ff bytes, 00, then the data. The first case has exactly
  // eight. The second has seven but is still 11 bytes long, so it fails on the count and not on
  // the size. The last has no data and is accepted as empty.
  for (const Case &c : {Case{"0001ffffffffffffffff0061", 0, "61"},
                        Case{"0001ffffffffffffff0061", RSA_R_BAD_PAD_BYTE_COUNT, ""},
                        Case{"0001ffffffffffffffffffff", RSA_R_NULL_BEFORE_BLOCK_MISSING, ""},
                        Case{"0001feffffffffffffff0061", RSA_R_BAD_PAD_BYTE, ""},
                        Case{"0002ffffffffffffffff0061", RSA_R_BLOCK_TYPE_IS_NOT_01, ""},
                        Case{"00", RSA_R_DATA_TOO_SMALL, ""}, Case{"0001ffffffffffffffff00", 0, ""}}) {
    const Bytes block = from_hex(c.block);
    Bytes out(16);
    // The start value differs from both lengths the accepted cases produce, 1 and 0, so a call
    // that leaves len unset is noticed.
    size_t len = 99;
    ERR_clear_error();
    const int ok = RSA_padding_check_PKCS1_type_1(out.data(), &len, out.size(), block.data(), block.size());
    EXPECT_EQ(ok, c.reason == 0) << c.block;
    if (ok) {
      EXPECT_EQ(lc_test::to_hex(out.data(), len), c.out);
    } else {
      EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, c.reason)) << c.block;
    }
  }
  Bytes block(11);
  // Eleven bytes is the smallest block, 2 + 8 + 1, and leaves room for an empty message only; a
  // null source is fine with length 0.
  ASSERT_TRUE(rsa_padding_add_PKCS1_type_1(block.data(), 11, nullptr, 0));
  EXPECT_EQ(lc_test::to_hex(block), "0001ffffffffffffffff00");
}

TEST(RsaPadding, PrefixesAndSizes) {
  const Bytes d36(36, 1), d31(31, 1), d32(32, 2);
  uint8_t *out;
  size_t len;
  int alloced;
  // The joined MD5 and SHA-1 digest gets no DigestInfo prefix. alloced = 0 says that nothing was
  // allocated for it, so out must not be freed here.
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&out, &len, &alloced, NID_md5_sha1, d36.data(), d36.size()));
  EXPECT_EQ(alloced, 0);
  EXPECT_EQ(len, 36u);
  ERR_clear_error();
  // The digest has to be exactly as long as its hash demands; 31 bytes is one short for SHA-256.
  EXPECT_FALSE(RSA_add_pkcs1_prefix(&out, &len, &alloced, NID_sha256, d31.data(), d31.size()));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH));
  ERR_clear_error();
  EXPECT_FALSE(RSA_add_pkcs1_prefix(&out, &len, &alloced, 1, d31.data(), d31.size()));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_UNKNOWN_ALGORITHM_TYPE));
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&out, &len, &alloced, NID_sha3_256, d32.data(), d32.size()));
  // The prefix has 19 bytes. Its outer length 0x31 is 49: 15 for the algorithm, 2 for the octet
  // string header and 32 for the digest. This time the buffer was allocated, so it is freed below.
  EXPECT_EQ(lc_test::to_hex(out, 19), "3031300d060960864801650304020805000420");
  OPENSSL_free(out);
  // OAEP with SHA-1 on a 1024-bit block carries 86 bytes and refuses 87.
  Bytes block(128);
  // The limit is 128 - 2 * 20 - 2 = 86. Null digests select SHA-1 for both the label hash and the
  // mask.
  const Bytes m86(86, 7), m87(87, 7);
  EXPECT_TRUE(
      RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), 128, m86.data(), 86, nullptr, 0, nullptr, nullptr));
  ERR_clear_error();
  EXPECT_FALSE(
      RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), 128, m87.data(), 87, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  // A wrong label and a wrong first byte give the same single error.
  ASSERT_TRUE(
      RSA_padding_add_PKCS1_OAEP_mgf1(block.data(), 128, m86.data(), 86, nullptr, 0, nullptr, nullptr));
  Bytes out_buf(128);
  const uint8_t label[1] = {1};
  ERR_clear_error();
  // The block was encoded with an empty label, so its label hash cannot match the one computed for
  // this label.
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out_buf.data(), &len, 128, block.data(), 128, label, 1,
                                                 nullptr, nullptr));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR));
  block[0] = 1;
  ERR_clear_error();
  // The label is right again, so the leading byte, which must be 0, is the only thing wrong. One
  // shared reason keeps a caller from learning which part of the decoding failed.
  EXPECT_FALSE(RSA_padding_check_PKCS1_OAEP_mgf1(out_buf.data(), &len, 128, block.data(), 128, nullptr, 0,
                                                 nullptr, nullptr));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR));
  // MGF1 of hLen + 1 bytes takes one byte of the second block.
  Bytes mask(21), mask2(40);
  // SHA-1 yields 20 bytes per block, so 21 bytes need a second block cut to one byte. The 40-byte
  // mask consists of two whole blocks and must begin with the same 21 bytes.
  ASSERT_TRUE(PKCS1_MGF1(mask.data(), 21, d32.data(), 32, EVP_sha1()));
  ASSERT_TRUE(PKCS1_MGF1(mask2.data(), 40, d32.data(), 32, EVP_sha1()));
  EXPECT_TRUE(std::equal(mask.begin(), mask.end(), mask2.begin()));
  // Asking for no output succeeds and needs no buffer.
  EXPECT_TRUE(PKCS1_MGF1(nullptr, 0, d32.data(), 32, EVP_sha1()));
}

TEST(RsaPadding, PssParameters) {
  struct Case {
    const char *der;
    bool ok;
    int reason;
  };
  // SEQUENCE { [0] sha256, [1] mgf1(sha256), [2] salt, [3] trailer }.
  const std::string hash = "a00f300d06096086480165030402010500";
  const std::string mgf = "a11c301a06092a864886f70d010108300d06096086480165030402010500";
  auto seq = [](const std::string &body) {
    static const char kHex[] = "0123456789abcdef";
    // Two hex digits make one byte. The body of c_ok has 17 + 30 + 5 = 52 bytes, 0x34, so the
    // digits picked are 3 and 4 and the result begins with 3034.
    const size_t n = body.size() / 2;  // short form: below 128
    return std::string("30") + kHex[n >> 4] + kHex[n & 15] + body;
  };
  const std::string c_ok = seq(hash + mgf + "a203020120");
  // The salt integer is the single byte ff, which DER reads as the signed value -1.
  const std::string c_neg = seq(hash + "a2030201ff");
  // This salt is 0x80000000, one more than the largest 32-bit int; the leading zero byte keeps it
  // positive.
  const std::string c_huge = seq(hash + "a20702050080000000");
  // Trailer field 1 is the only one defined, so 2 is refused.
  const std::string c_trailer = seq("a303020102");
  const std::string c_md5 = seq("a00e300c06082a864886f70d02050500");
  for (const Case &c :
       {Case{c_ok.c_str(), true, 0}, Case{c_neg.c_str(), false, RSA_R_INVALID_PSS_SALT_LENGTH},
        Case{c_huge.c_str(), false, RSA_R_INVALID_PSS_SALT_LENGTH},
        Case{c_trailer.c_str(), false, RSA_R_INVALID_PSS_TRAILER},
        Case{c_md5.c_str(), false, RSA_R_DECODE_ERROR}}) {
    const Bytes der = from_hex(c.der);
    CBS cbs;
    CBS_init(&cbs, der.data(), der.size());
    RSASSA_PSS_PARAMS *params = nullptr;
    ERR_clear_error();
    EXPECT_EQ(RSASSA_PSS_parse_params(&cbs, &params), c.ok) << c.der;
    if (!c.ok) {
      EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, c.reason)) << c.der;
      // A failed parse leaves the output null, so there is nothing to free before moving on.
      EXPECT_EQ(params, nullptr);
      continue;
    }
    const EVP_MD *md, *mgf1;
    int salt;
    ASSERT_TRUE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
    // Digests can be compared by pointer because EVP_sha256 returns the same static object each
    // time.
    EXPECT_EQ(md, EVP_sha256());
    EXPECT_EQ(mgf1, EVP_sha256());
    EXPECT_EQ(salt, 32);
    RSASSA_PSS_PARAMS_free(params);
  }
  // A record holding a salt length beyond an int is refused rather than handed on with its sign flipped.
  RSASSA_PSS_PARAMS *params = nullptr;
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha256(), 40, &params));
  // The parser refuses such a value, as c_huge shows, so it is written into a finished record to
  // reach the check in the getter. Widening before the addition keeps the sum from overflowing an
  // int.
  params->salt_length->value = int64_t(INT32_MAX) + 1;
  const EVP_MD *md, *mgf1;
  int salt;
  ERR_clear_error();
  EXPECT_FALSE(RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_INVALID_PSS_SALT_LENGTH));
  RSASSA_PSS_PARAMS_free(params);
}

// ---- private operation and key generation --------------------------------------------------------

TEST(RsaPrivate, WrongCrtValueNeverGivesAWrongSignature) {
  RsaPtr key = parse_private(botan_key().private_der);
  ASSERT_TRUE(key);
  // With a wrong dmp1 the half computed modulo p is wrong while the one modulo q is right. A
  // signature joined from the two would reveal a factor of n.
  ASSERT_TRUE(BN_add_word(key->dmp1, 2));  // not checked: built behind RSA_check_key's back
  const Bytes h(32, 5);
  Bytes sig(256);
  unsigned len;
  ERR_clear_error();
  // The private operation has to notice the bad result itself and fail instead of returning it.
  EXPECT_FALSE(RSA_sign(NID_sha256, h.data(), h.size(), sig.data(), &len, key.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_INTERNAL_ERROR));
}

TEST(RsaPrivate, PathsAgree) {
  // CRT with blinding, without blinding, without iqmp (computed on first use), and the plain path
  // with d only give the same deterministic signature.
  const Bytes h(32, 9);
  auto sign = [&](RSA *key) {
    Bytes sig(RSA_size(key));
    unsigned len;
    EXPECT_TRUE(RSA_sign(NID_sha256, h.data(), h.size(), sig.data(), &len, key));
    return sig;
  };
  RsaPtr base = parse_private(botan_key().private_der);
  // This signature is the reference for every variant below, which works because PKCS #1 v1.5
  // signing is deterministic.
  const Bytes want = sign(base.get());
  RsaPtr no_blind = parse_private(botan_key().private_der);
  no_blind->flags |= RSA_FLAG_NO_BLINDING;
  EXPECT_EQ(sign(no_blind.get()), want);
  RsaPtr no_iqmp = parse_private(botan_key().private_der);
  BN_free(no_iqmp->iqmp);
  no_iqmp->iqmp = nullptr;
  EXPECT_EQ(sign(no_iqmp.get()), want);
  // Signing fills in the missing coefficient, so the operation writes to the key even though the
  // caller only asked for a signature.
  EXPECT_NE(no_iqmp->iqmp, nullptr);
  RsaPtr d_only(RSA_new());
  // The numbers are duplicated because each key frees its own fields; sharing the pointers would
  // release them twice.
  d_only->n = BN_dup(base->n);
  d_only->e = BN_dup(base->e);
  d_only->d = BN_dup(base->d);
  EXPECT_EQ(sign(d_only.get()), want);
  // Stripped: no e, no blinding, no result check.
  RsaPtr stripped(RSA_new());
  stripped->n = BN_dup(base->n);
  stripped->d = BN_dup(base->d);
  // Without this flag a key lacking e would be refused, as PublicChecksAndKinds shows.
  stripped->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  EXPECT_EQ(sign(stripped.get()), want);
  // Inputs up to n - 1; n itself is refused.
  Bytes n_bytes(256), out(256);
  // The number is written big-endian and filled up to the full 256 bytes, the fixed input size of
  // the transform.
  BN_bn2bin_padded(n_bytes.data(), 256, base->n);
  ERR_clear_error();
  EXPECT_FALSE(rsa_private_transform(base.get(), out.data(), n_bytes.data(), 256));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS));
  // n is odd, so its last byte is at least 1 and taking one off needs no borrow: the buffer now
  // holds n - 1, the largest input allowed.
  n_bytes[255]--;
  EXPECT_TRUE(rsa_private_transform(base.get(), out.data(), n_bytes.data(), 256));
  // The blinding cache grows one record per concurrent use; 33 sequential uses reuse one record.
  for (int i = 0; i < 33; i++) sign(base.get());
  // The count includes the uses before the loop: as none overlapped, the single record was handed
  // back and taken again each time.
  EXPECT_EQ(base->num_blindings, 1u);
}

TEST(RsaPrivate, CrtHalvesOfRouteSizedKeysPassTheDualRoutesChecks) {
  // The private operation hands both CRT halves to the dual exponentiation. For keys of 2048 and 3072
  // bits the halves have the IFMA route's shape; with that route's capability bits set, its checks
  // and widths serve RSA, and the signatures are those of the fallback, which Botan accepts.
  const Bytes msg(100, 0x42), h = digest(EVP_sha256(), msg);
  // These two sizes give CRT halves of 1024 and 1536 bits.
  const rsa_oracle::KeyPair keys[] = {botan_key(), rsa_oracle::botan_generate(3072)};
  bn_test::CtxPtr ctx(BN_CTX_new());
  for (const auto &kp : keys) {
    auto sign = [&] {
      // Each call parses a new key, so neither signature can lean on values cached by the other.
      // The key is returned along with the signature because the checks below need the values that
      // signing prepared in it.
      RsaPtr key = parse_private(kp.private_der);
      Bytes sig(RSA_size(key.get()));
      unsigned len = 0;
      EXPECT_TRUE(RSA_sign(NID_sha256, h.data(), h.size(), sig.data(), &len, key.get()));
      sig.resize(len);
      return std::make_pair(std::move(key), sig);
    };
    const auto [plain_key, want] = sign();
    // The scope begins after the reference signature and lasts to the end of the loop body, so
    // only the second signature and the checks after it run with it in place.
    bn_test::IfmaCapsScope caps;
    const auto [key, got] = sign();
    EXPECT_EQ(got, want);
    EXPECT_TRUE(rsa_oracle::botan_verify(kp.public_der, "EMSA3(SHA-256)", msg, got));
    // The halves as the private operation forms them: Montgomery-form residues modulo q and p, and
    // the CRT exponents widened to their primes.
    bn_test::BnPtr x(BN_new()), a1(BN_new()), a2(BN_new());
    ASSERT_TRUE(BN_set_word(x.get(), 12345));
    // mont_q and mont_p are prepared by the private operation, so this has to use the key that has
    // already signed.
    ASSERT_TRUE(BN_to_montgomery(a1.get(), x.get(), key->mont_q, ctx.get()));
    ASSERT_TRUE(BN_to_montgomery(a2.get(), x.get(), key->mont_p, ctx.get()));
    // The two halves must keep their order and stay matched: base, exponent and modulus for q
    // first, then the same for p.
    EXPECT_TRUE(bn_mod_exp_x2_kernel_eligible(OPENSSL_ia32cap_P, a1.get(), key->dmq1_wide, &key->mont_q->N,
                                              a2.get(), key->dmp1_wide, &key->mont_p->N))
        << RSA_bits(key.get());
  }
}

TEST(RsaPrivate, ManyConcurrentOperationsOnOneKey) {
  RsaPtr key = parse_private(botan_key().private_der);
  ASSERT_TRUE(key);
  const Bytes h(32, 3);
  Bytes want(256);
  unsigned len;
  // This first signature gives the threads a value to compare with, and it prepares the key's
  // cached values before they start.
  ASSERT_TRUE(RSA_sign(NID_sha256, h.data(), h.size(), want.data(), &len, key.get()));
  // More threads than the cache holds records: the extra ones use private records.
  constexpr int kThreads = MAX_BLINDINGS_PER_RSA + 1;
  std::atomic<int> ready{0}, failures{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      // Each thread reports in and then waits until all have done so. They enter RSA_sign at
      // nearly the same moment, which makes them likely to compete for blinding records.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Buffers belong to the thread; the key is the only object the signing calls share.
      Bytes sig(256);
      unsigned l;
      if (!RSA_sign(NID_sha256, h.data(), h.size(), sig.data(), &l, key.get()) || sig != want)
        failures.fetch_add(1);
    });
  }
  // After the joins no thread uses the key any more, so its fields can be read without a lock.
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // This is an upper bound and not an exact count, because the scheduler decides how many calls
  // really overlap.
  EXPECT_LE(key->num_blindings, size_t(MAX_BLINDINGS_PER_RSA));
  // Every record must have been handed back; one still marked as in use would be lost to later
  // calls.
  for (size_t i = 0; i < key->num_blindings; i++) EXPECT_EQ(key->blindings_inuse[i], 0);
}

TEST(RsaKeygen, RefusesHopelessArgumentsAtOnce) {
  struct Case {
    int bits;
    const char *e;
    int reason;
  };
  // Each case has one hopeless argument. 100000001 has 33 bits, so generation is stricter here
  // than RSA_check_key, which accepts a 33-bit exponent in an existing key.
  for (const Case &c :
       {Case{2048, "1", RSA_R_BAD_E_VALUE}, Case{2048, "2", RSA_R_BAD_E_VALUE},
        Case{2048, "-3", RSA_R_BAD_E_VALUE}, Case{2048, "0", RSA_R_BAD_E_VALUE},
        Case{20000, "10001", RSA_R_MODULUS_TOO_LARGE}, Case{255, "10001", RSA_R_KEY_SIZE_TOO_SMALL},
        Case{2048, "100000001", RSA_R_BAD_E_VALUE}}) {
    RsaPtr rsa(RSA_new());
    BIGNUM *e = bn_hex(c.e);
    ERR_clear_error();
    EXPECT_FALSE(RSA_generate_key_ex(rsa.get(), c.bits, e, nullptr)) << c.bits << " " << c.e;
    EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, c.reason)) << c.bits << " " << c.e;
    // A refused call must leave the target without a modulus, so it cannot be taken for a usable
    // key.
    EXPECT_EQ(rsa->n, nullptr);
    BN_free(e);
  }
}

TEST(RsaKeygen, KeysHaveTheirPropertiesAndWorkInBotan) {
  // The second tuple asks for 639 bits and expects 512, since the size is rounded down and not
  // refused.
  for (auto [bits, e_hex, want_bits] : {std::tuple{2048, "10001", 2048u}, std::tuple{639, "3", 512u}}) {
    RsaPtr rsa(RSA_new());
    BIGNUM *e = bn_hex(e_hex);
    ASSERT_TRUE(RSA_generate_key_ex(rsa.get(), bits, e, nullptr));
    // The exponent can be freed at once because the key holds its own copy.
    BN_free(e);
    EXPECT_EQ(RSA_bits(rsa.get()), want_bits);
    EXPECT_TRUE(RSA_check_key(rsa.get()));
    EXPECT_GT(BN_cmp(rsa->p, rsa->q), 0);
    bn_test::Mpz p(rsa->p), q(rsa->q), d(rsa->d), diff, bound;
    mpz_sub(diff.get(), p.get(), q.get());
    // The primes must lie well apart: their difference has to exceed 2^(bits / 2 - 100), which is
    // 2^924 for 2048 bits and 2^156 for 512.
    mpz_ui_pow_ui(bound.get(), 2, want_bits / 2 - 100);
    EXPECT_GT(mpz_cmp(diff.get(), bound.get()), 0);
    mpz_ui_pow_ui(bound.get(), 2, want_bits / 2);
    // The private exponent must be longer than half the modulus, so above 2^1024 for the 2048-bit
    // key.
    EXPECT_GT(mpz_cmp(d.get(), bound.get()), 0);
    // GMP returns 0 only for a number it has shown to be composite, so this judges the primes
    // independently of the code that generated them.
    EXPECT_NE(mpz_probab_prime_p(p.get(), 30), 0);
    EXPECT_NE(mpz_probab_prime_p(q.get(), 30), 0);
    const Bytes der = private_der(rsa.get());
    if (want_bits == 2048) {
      EXPECT_TRUE(rsa_oracle::botan_check_private(der));
      const Bytes msg = lc_test::bytes_of("generated");
      const Bytes h = digest(EVP_sha256(), msg);
      Bytes sig(256);
      unsigned len;
      ASSERT_TRUE(RSA_sign(NID_sha256, h.data(), h.size(), sig.data(), &len, rsa.get()));
      // The public half goes through our own encoder, so Botan checks the exported key as well as
      // the signature.
      EXPECT_TRUE(rsa_oracle::botan_verify(public_der(rsa.get()), "EMSA3(SHA-256)", msg, sig));
    }
  }
}

TEST(RsaVerify, EdgeCases) {
  RsaPtr pub = parse_public(botan_key().public_der);
  ASSERT_TRUE(pub);
  const Bytes h(32, 1);
  Bytes sig(256, 0);
  ERR_clear_error();
  // The buffer has 256 bytes but only 255 are announced; the length must equal the modulus length
  // exactly.
  EXPECT_FALSE(RSA_verify(NID_sha256, h.data(), h.size(), sig.data(), 255, pub.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN));
  // As a number the signature now equals n, the smallest value out of range.
  BN_bn2bin_padded(sig.data(), 256, pub->n);
  ERR_clear_error();
  EXPECT_FALSE(RSA_verify(NID_sha256, h.data(), h.size(), sig.data(), 256, pub.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS));
  // n - 1 is -1 modulo n, and -1 raised to an odd exponent stays -1.
  sig[255]--;  // n - 1 comes back as itself and fails the type-1 check
  ERR_clear_error();
  EXPECT_FALSE(RSA_verify(NID_sha256, h.data(), h.size(), sig.data(), 256, pub.get()));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_BLOCK_TYPE_IS_NOT_01));
  // The queue holds both levels: the exact padding fault first, then the general refusal added on
  // top of it.
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED));
  size_t len;
  Bytes out(255);
  ERR_clear_error();
  EXPECT_FALSE(RSA_verify_raw(pub.get(), &len, out.data(), 255, sig.data(), 256, RSA_NO_PADDING));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL));
  // Encryption without padding: exactly k bytes below n.
  Bytes ct(256);
  ERR_clear_error();
  // Without padding there is nothing to fill the gap, so input one byte short of the modulus is
  // refused.
  EXPECT_FALSE(RSA_encrypt(pub.get(), &len, ct.data(), 256, sig.data(), 255, RSA_NO_PADDING));
  EXPECT_TRUE(oldest_error_is(ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL));
  // A digest followed by an extra byte inside the padding, and a digest off by one byte.
  RsaPtr priv = parse_private(botan_key().private_der);
  // This is the DigestInfo prefix for SHA-256, 19 bytes long; with the digest appended, info has
  // 51 bytes.
  Bytes info = from_hex("3031300d060960864801650304020105000420");
  info.insert(info.end(), h.begin(), h.end());
  Bytes extra = info;
  extra.push_back(0);
  size_t sig_len;
  // RSA_sign_raw pads whatever it is given, so it can sign the 52-byte payload that RSA_sign would
  // not build. The padding of the result is correct, and only the comparison with the expected
  // DigestInfo can refuse it.
  ASSERT_TRUE(
      RSA_sign_raw(priv.get(), &sig_len, sig.data(), 256, extra.data(), extra.size(), RSA_PKCS1_PADDING));
  ERR_clear_error();
  EXPECT_FALSE(RSA_verify(NID_sha256, h.data(), h.size(), sig.data(), 256, pub.get()));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_BAD_SIGNATURE));
  // Now the length is the right 51 bytes and only the last digest byte differs, which gives a
  // different reason from the one for a wrong length.
  info.back() ^= 1;
  ASSERT_TRUE(
      RSA_sign_raw(priv.get(), &sig_len, sig.data(), 256, info.data(), info.size(), RSA_PKCS1_PADDING));
  ERR_clear_error();
  EXPECT_FALSE(RSA_verify(NID_sha256, h.data(), h.size(), sig.data(), 256, pub.get()));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_MISMATCHED_SIGNATURE));
  // Decryption with an unsupported padding runs the transform, then refuses without (4, 136).
  Bytes pt(256);
  ERR_clear_error();
  // The last signature serves as ciphertext because it has 256 bytes and lies below n, so the
  // transform can run and the padding number is the only thing left to refuse.
  EXPECT_FALSE(RSA_decrypt(priv.get(), &len, pt.data(), 256, sig.data(), 256, 2));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE));
}

TEST(RsaFips, PublicValidationAndPairwiseTest) {
  RsaPtr priv = parse_private(botan_key().private_der);
  RsaPtr pub = parse_public(botan_key().public_der);
  ASSERT_NE(priv, nullptr);
  EXPECT_EQ(RSA_check_fips(priv.get()), 1);
  // A key without a private exponent passes as well, so the check does not depend on being able to
  // sign.
  EXPECT_EQ(RSA_check_fips(pub.get()), 1);
  ERR_clear_error();
  EXPECT_EQ(RSA_check_fips(nullptr), 0);
  EXPECT_TRUE(newest_error_is(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));

  // Public keys that pass RSA_check_key but not the stricter rules.
  bn_test::CtxPtr ctx(BN_CTX_new());
  auto public_key = [&](const BIGNUM *n, const char *e_hex) {
    RsaPtr rsa(RSA_new());
    // The modulus is copied because the key frees its fields, while the caller keeps its numbers
    // for further cases and frees them after the loop.
    rsa->n = BN_dup(n);
    rsa->e = bn_hex(e_hex);
    return rsa;
  };
  BIGNUM *times_751 = BN_new(), *prime_square = BN_new(), *q751 = BN_new();
  // BN_copy returns its destination, so the product is formed in times_751 and pub->n stays
  // unchanged. The factor 751 is prime, which leaves a small divisor in the modulus.
  ASSERT_TRUE(BN_mul_word(BN_copy(times_751, pub->n), 751));
  ASSERT_TRUE(BN_generate_prime_ex(q751, 1024, 0, nullptr, nullptr, nullptr));
  // The square of a 1024-bit prime has no small divisor, so trial division cannot find it and the
  // check has to recognise a prime power.
  ASSERT_TRUE(BN_sqr(prime_square, q751, ctx.get()));
  struct Case {
    const char *what;
    const BIGNUM *n;
    const char *e;
  };
  // The exponent has to be longer than 16 bits: hex 8001 has exactly 16 and fails, while 10001,
  // used with the two bad moduli, has 17, so those are refused for the modulus alone.
  for (const Case &c :
       {Case{"e = 3", pub->n, "3"}, Case{"e of 16 bits", pub->n, "8001"},
        Case{"factor 751", times_751, "10001"}, Case{"prime square", prime_square, "10001"}}) {
    SCOPED_TRACE(c.what);
    RsaPtr rsa = public_key(c.n, c.e);
    ERR_clear_error();
    EXPECT_EQ(RSA_check_fips(rsa.get()), 0);
    EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED));
  }
  BN_free(times_751);
  BN_free(prime_square);
  BN_free(q751);

  // Generation with the check refuses e = 3 and leaves the target untouched.
  RsaPtr target(RSA_new());
  BIGNUM *three = bn_hex("3");
  ERR_clear_error();
  // The final argument 1 switches the check on. Plain generation accepts exponent 3, as the
  // 639-bit case above shows, so the refusal here comes from the added validation.
  EXPECT_FALSE(RSA_generate_key_ex_maybe_fips(target.get(), 1024, three, nullptr, 1));
  EXPECT_TRUE(newest_error_is(ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED));
  EXPECT_EQ(target->n, nullptr);
  BN_free(three);
}

}  // namespace
