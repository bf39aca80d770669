// HMAC, HKDF and the TLS PRF: RFC vectors, Wycheproof, an oracle on random inputs, and the context
// state machine.

#include <gtest/gtest.h>
#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/hkdf.h>
#include <klt_lc/hmac.h>
#include <klt_lc/kdf.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::from_hex;
using lc_test::to_hex;

// One-shot MAC as bytes. When HMAC() returns null, as it must for a digest it does not support,
// the result is empty, so callers see a length or text mismatch and out is not read uninitialised.
Bytes hmac(const EVP_MD *md, const Bytes &key, const Bytes &msg) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (HMAC(md, key.data(), key.size(), msg.data(), msg.size(), out, &len) == nullptr) return {};
  return Bytes(out, out + len);
}

// Pairs the oracle's name for a hash with the library's getter for it. Both columns must mean the
// same hash, because the random test computes one side from name and the other from getter.
const struct {
  const char *name;
  const EVP_MD *(*getter)();
} kHmacMethods[] = {
    {"md5", EVP_md5},
    {"sha1", EVP_sha1},
    {"sha224", EVP_sha224},
    {"sha256", EVP_sha256},
    {"sha384", EVP_sha384},
    {"sha512", EVP_sha512},
    {"sha512-224", EVP_sha512_224},
    {"sha512-256", EVP_sha512_256},
    {"sha3-224", EVP_sha3_224},
    {"sha3-256", EVP_sha3_256},
    {"sha3-384", EVP_sha3_384},
    {"sha3-512", EVP_sha3_512},
};

// Gives a null JSON value when the file cannot be opened, which the callers test with is_null() to
// skip. A file that opens but does not parse throws from parse() and fails the test instead.
nlohmann::json load_wycheproof(const std::string &file) {
  std::ifstream in(std::string(TORVO_SHARED_TESTDATA) + "/wycheproof/" + file);
  if (!in) return nullptr;
  return nlohmann::json::parse(in);
}

}  // namespace

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-2): short keys, a 131-byte key hashed first.
TEST(Hmac, RfcVectors) {
  // Only k131 is longer than a hash block here: SHA-256 takes 64-byte blocks, so the key is first
  // reduced to its 32-byte digest.
  const Bytes k20(20, 0x0b), k16(16, 0x0b), k131(131, 0xaa), jefe = lc_test::bytes_of("Jefe");
  const Bytes hi = lc_test::bytes_of("Hi There"), what = lc_test::bytes_of("what do ya want for nothing?");
  const Bytes big_key_msg = lc_test::bytes_of("Test Using Larger Than Block-Size Key - Hash Key First");
  const struct {
    const EVP_MD *md;
    Bytes key, msg;
    const char *hex;
  } cases[] = {
      {EVP_md5(), k16, hi, "9294727a3638bb1c13f48ef8158bfc9d"},
      {EVP_md5(), jefe, what, "750c783e6ab0b503eaa86e310a5db738"},
      {EVP_sha1(), k20, hi, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {EVP_sha1(), jefe, what, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {EVP_sha224(), k20, hi, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {EVP_sha256(), k20, hi, "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {EVP_sha256(), jefe, what, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {EVP_sha256(), k131, big_key_msg, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {EVP_sha384(), k20, hi,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {EVP_sha512(), k20, hi,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
  };
  // A failed hmac() gives an empty string, which matches none of the expected values. The digest's
  // numeric type is printed to tell the cases apart.
  for (const auto &c : cases) EXPECT_EQ(to_hex(hmac(c.md, c.key, c.msg)), c.hex) << EVP_MD_type(c.md);
}

TEST(Hmac, Wycheproof) {
  const struct {
    const char *file;
    const EVP_MD *(*getter)();
  } files[] = {
      {"hmac_sha1_test.json", EVP_sha1},
      {"hmac_sha224_test.json", EVP_sha224},
      {"hmac_sha256_test.json", EVP_sha256},
      {"hmac_sha384_test.json", EVP_sha384},
      {"hmac_sha512_test.json", EVP_sha512},
      {"hmac_sha512_224_test.json", EVP_sha512_224},
      {"hmac_sha512_256_test.json", EVP_sha512_256},
      {"hmac_sha3_224_test.json", EVP_sha3_224},
      {"hmac_sha3_256_test.json", EVP_sha3_256},
      {"hmac_sha3_384_test.json", EVP_sha3_384},
      {"hmac_sha3_512_test.json", EVP_sha3_512},
  };
  // Counts the vectors that were really compared, so that files which load but hold few or no
  // tests cannot pass unnoticed.
  int checked = 0;
  for (const auto &f : files) {
    const nlohmann::json doc = load_wycheproof(f.file);
    if (doc.is_null()) {
      // The skip returns from the whole test: one missing file also ends the files after it, and
      // the count check at the end is not reached.
      GTEST_SKIP() << "Wycheproof vectors not found under " << TORVO_SHARED_TESTDATA;
    }
    for (const auto &group : doc["testGroups"]) {
      // The files give tag sizes in bits, so 128 becomes 16 bytes, possibly fewer than the digest
      // produces.
      const size_t tag_bytes = group["tagSize"].get<size_t>() / 8;
      for (const auto &t : group["tests"]) {
        const Bytes mac =
            hmac(f.getter(), from_hex(t["key"].get<std::string>()), from_hex(t["msg"].get<std::string>()));
        // Must stop the test before the iterator arithmetic below: an empty or short MAC would
        // make begin() + tag_bytes run past its end.
        ASSERT_GE(mac.size(), tag_bytes);
        // A truncated tag is the leading part of the full MAC, so only that prefix is compared, as
        // lower-case hex text.
        const bool match =
            to_hex(Bytes(mac.begin(), mac.begin() + long(tag_bytes))) == t["tag"].get<std::string>();
        // Works in both directions: a valid vector has to match and one with another result has to
        // differ. A MAC that agreed with a deliberately wrong tag would fail here as well.
        EXPECT_EQ(match, t["result"] == "valid") << f.file << " tcId " << t["tcId"];
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(Hmac, OracleOnRandomKeysMessagesAndSplits) {
  lc_test::Rng rng(3);
  for (const auto &m : kHmacMethods) {
    const EVP_MD *md = m.getter();
    // Keys around the block size exercise both the hashed-key and the plain-key paths.
    const size_t bs = EVP_MD_block_size(md);
    // For SHA-256 with its 64-byte block these are 0, 1, 63, 64, 65 and 131 bytes. A key of
    // exactly one block is still used as it is; one byte more and it is hashed. For SHA-3 the
    // block is the sponge rate, so the boundary moves with the digest.
    for (size_t key_len : {size_t(0), size_t(1), bs - 1, bs, bs + 1, 2 * bs + 3}) {
      for (int iter = 0; iter < 6; iter++) {
        const Bytes key = rng.bytes(key_len), msg = rng.bytes(rng.below(700));
        HMAC_CTX ctx;
        HMAC_CTX_init(&ctx);
        ASSERT_TRUE(HMAC_Init_ex(&ctx, key.data(), key.size(), md, nullptr));
        // An empty message skips the loop altogether, so the MAC is then finished without a single
        // update.
        for (size_t off = 0; off < msg.size();) {
          // The piece is capped at what is left of the message. A draw of 0 makes an empty update
          // and leaves off where it was, so the loop simply draws again.
          const size_t n = std::min(msg.size() - off, rng.below(200));
          ASSERT_TRUE(HMAC_Update(&ctx, msg.data() + off, n));
          off += n;
        }
        uint8_t out[EVP_MAX_MD_SIZE];
        unsigned len;
        ASSERT_TRUE(HMAC_Final(&ctx, out, &len));
        // The oracle gets the message in one piece, so a match also shows that the split into
        // updates has no influence on the MAC.
        EXPECT_EQ(to_hex(out, len), to_hex(lc_oracle::hmac(m.name, key, msg)))
            << m.name << " key " << key_len;
        HMAC_CTX_cleanup(&ctx);
      }
    }
  }
}

// Both entry points must refuse these digests, each in its own way: HMAC_Init_ex returns 0 and the
// one-shot HMAC returns null.
TEST(Hmac, UnsupportedDigests) {
  for (const EVP_MD *md : {EVP_md4(), EVP_ripemd160(), EVP_md5_sha1(), EVP_shake128(), EVP_shake256()}) {
    HMAC_CTX ctx;
    HMAC_CTX_init(&ctx);
    EXPECT_EQ(HMAC_Init_ex(&ctx, "k", 1, md, nullptr), 0);
    uint8_t out[EVP_MAX_MD_SIZE];
    EXPECT_EQ(HMAC(md, "k", 1, nullptr, 0, out, nullptr), nullptr);
  }
}

// Takes one context through fresh, in use, finished, restarted, re-keyed and cleaned up. The steps
// build on each other: each one depends on the state and key left by those before it, so they
// cannot be reordered freely.
TEST(Hmac, ContextStates) {
  const Bytes key = lc_test::bytes_of("key"), msg = lc_test::bytes_of("message");
  const std::string want = to_hex(lc_oracle::hmac("sha256", key, msg));
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 99;
  EXPECT_EQ(HMAC_Update(&ctx, msg.data(), msg.size()), 0);  // fresh
  // A null key and null digest mean "reuse what is there". A fresh context has nothing to reuse,
  // so the same call that succeeds further down has to fail here.
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0);

  ASSERT_TRUE(HMAC_Init_ex(&ctx, key.data(), key.size(), EVP_sha256(), nullptr));
  ASSERT_TRUE(HMAC_Update(&ctx, msg.data(), msg.size()));
  ASSERT_TRUE(HMAC_Final(&ctx, out, &len));
  EXPECT_EQ(to_hex(out, len), want);
  EXPECT_EQ(HMAC_Final(&ctx, out, &len), 0);  // finished
  EXPECT_EQ(HMAC_Final(&ctx, nullptr, &len), 0);

  // Restart after a MAC with the same key.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr));
  // Left unfinished on purpose: the copy below needs a message in progress, and the restart after
  // it needs partial input to drop.
  ASSERT_TRUE(HMAC_Update(&ctx, msg.data(), msg.size()));
  // A copy mid-message finishes like its source.
  HMAC_CTX copy;
  // The destination is handed over uninitialised; the copy call sets it up itself.
  ASSERT_TRUE(HMAC_CTX_copy_ex(&copy, &ctx));
  ASSERT_TRUE(HMAC_Final(&copy, out, &len));
  EXPECT_EQ(to_hex(out, len), want);

  // A restart while in use keeps the key and drops the partial message.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr));
  // Had the restart kept the earlier bytes, the MAC would now cover "messagemessage" and differ
  // from want.
  ASSERT_TRUE(HMAC_Update(&ctx, msg.data(), msg.size()));
  ASSERT_TRUE(HMAC_Final(&ctx, out, &len));
  EXPECT_EQ(to_hex(out, len), want);

  // A null key with another digest re-keys under it with the empty key.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, EVP_sha1(), nullptr));
  ASSERT_TRUE(HMAC_Update(&ctx, msg.data(), msg.size()));
  ASSERT_TRUE(HMAC_Final(&ctx, out, &len));
  // The oracle is given an empty key, so a context that carried "key" over to SHA-1 would be
  // caught.
  EXPECT_EQ(to_hex(out, len), to_hex(lc_oracle::hmac("sha1", {}, msg)));

  HMAC_CTX_cleanup(&ctx);
  // Cleanup returns the context to the fresh state, so it can be initialised again, but only with
  // a key and digest supplied.
  EXPECT_EQ(ctx.state, HMAC_STATE_FRESH);
  // Key and digest are in order, which leaves the non-null engine as the one reason to abort. The
  // pointer value is arbitrary. The statement runs in a child process, whose assertion text is
  // matched.
  EXPECT_DEATH(HMAC_Init_ex(&ctx, "k", 1, EVP_sha256(), reinterpret_cast<ENGINE *>(&ctx)), "impl == NULL");
}

TEST(Hmac, Sha3KeyLongerThanRateIsHashed) {
  lc_test::Rng rng(8);
  // SHA3-256 absorbs 136 bytes per block, and HMAC uses that rate as its block size: a key of 136
  // bytes is used directly, one of 137 is hashed first.
  for (size_t n : {136, 137}) {
    const Bytes key = rng.bytes(n), msg = rng.bytes(50);
    EXPECT_EQ(to_hex(hmac(EVP_sha3_256(), key, msg)), to_hex(lc_oracle::hmac("sha3-256", key, msg)));
  }
}

// RFC 5869 cases 1 to 7 (SHA-256 and SHA-1; empty salt and info in 3 and 7).
TEST(Hkdf, Rfc5869) {
  const struct {
    const EVP_MD *md;
    const char *ikm, *salt, *info;
    const char *prk, *okm;
  } cases[] = {
      {EVP_sha256(), "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {EVP_sha256(), "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {EVP_sha1(), "0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "9b6c18c432a7bf8f0e71c8eb88f4b30baa2ba243",
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
      {EVP_sha1(), "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "", "",
       "2adccada18779e7c2077ad2eb19d3f3e731385dd",
       "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
  };
  for (const auto &c : cases) {
    const Bytes ikm = from_hex(c.ikm), salt = from_hex(c.salt), info = from_hex(c.info);
    // Decoded only for its length, which sets how much output to request; the comparison below is
    // on the hex text.
    const Bytes okm_want = from_hex(c.okm);
    uint8_t prk[EVP_MAX_MD_SIZE];
    size_t prk_len;
    // Extraction is checked by itself, while HKDF() below starts again from ikm and does both
    // steps. If the first check passes and the second fails, the expand step is the place to look.
    ASSERT_TRUE(HKDF_extract(prk, &prk_len, c.md, ikm.data(), ikm.size(), salt.data(), salt.size()));
    EXPECT_EQ(to_hex(prk, prk_len), c.prk);
    Bytes okm(okm_want.size());
    ASSERT_TRUE(HKDF(okm.data(), okm.size(), c.md, ikm.data(), ikm.size(), salt.data(), salt.size(),
                     info.data(), info.size()));
    EXPECT_EQ(to_hex(okm), c.okm);
  }
}

TEST(Hkdf, WycheproofAndOracle) {
  const struct {
    const char *file, *name;
    const EVP_MD *(*getter)();
  } files[] = {{"hkdf_sha1_test.json", "sha1", EVP_sha1},
               {"hkdf_sha256_test.json", "sha256", EVP_sha256},
               {"hkdf_sha384_test.json", "sha384", EVP_sha384},
               {"hkdf_sha512_test.json", "sha512", EVP_sha512}};
  lc_test::Rng rng(4);
  for (const auto &f : files) {
    for (int iter = 0; iter < 20; iter++) {
      const Bytes ikm = rng.bytes(rng.below(80)), salt = rng.bytes(rng.below(80)),
                  info = rng.bytes(rng.below(80));
      // Lengths are mostly not a multiple of the digest, so the last block gets cut. About 600
      // bytes take 30 SHA-1 blocks, well under the limit of 255.
      const size_t len = 1 + rng.below(600);
      Bytes okm(len);
      ASSERT_TRUE(HKDF(okm.data(), len, f.getter(), ikm.data(), ikm.size(), salt.data(), salt.size(),
                       info.data(), info.size()));
      EXPECT_EQ(to_hex(okm), to_hex(lc_oracle::hkdf(f.name, ikm, salt, info, len))) << f.name;
    }
    const nlohmann::json doc = load_wycheproof(f.file);
    if (doc.is_null()) {
      // The random rounds for this hash have already run by now, but the skip leaves the remaining
      // hashes without theirs.
      GTEST_SKIP() << "Wycheproof vectors not found under " << TORVO_SHARED_TESTDATA;
    }
    for (const auto &group : doc["testGroups"]) {
      for (const auto &t : group["tests"]) {
        const Bytes ikm = from_hex(t["ikm"].get<std::string>()),
                    salt = from_hex(t["salt"].get<std::string>());
        const Bytes info = from_hex(t["info"].get<std::string>());
        // The buffer takes the requested size even for invalid vectors, so a call that wrongly
        // succeeds still has room to write.
        Bytes okm(t["size"].get<size_t>());
        const int ok = HKDF(okm.data(), okm.size(), f.getter(), ikm.data(), ikm.size(), salt.data(),
                            salt.size(), info.data(), info.size());
        if (t["result"] == "valid") {
          EXPECT_TRUE(ok) << f.file << " " << t["tcId"];
          EXPECT_EQ(to_hex(okm), t["okm"].get<std::string>()) << f.file << " " << t["tcId"];
        } else {
          EXPECT_FALSE(ok) << f.file << " " << t["tcId"];
        }
      }
    }
  }
  // The refused vectors leave entries in the thread's error queue, which must not leak into tests
  // that inspect it.
  ERR_clear_error();
}

// HKDF can expand to at most 255 blocks: for SHA-256 that is 255 * 32 = 8160 bytes, so 8160 must
// work and 8161 must not.
TEST(Hkdf, ExpandLimits) {
  const Bytes prk(32, 7);
  std::vector<uint8_t> out(8161, 0x11);
  ERR_clear_error();
  EXPECT_TRUE(HKDF_expand(out.data(), 8160, EVP_sha256(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_EQ(ERR_peek_error(), 0u);
  // The fill value reveals writes. A request that is too long is refused before output starts, so
  // the first and last byte keep 0x22.
  std::vector<uint8_t> untouched(8161, 0x22);
  EXPECT_FALSE(HKDF_expand(untouched.data(), 8161, EVP_sha256(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, HKDF_R_OUTPUT_TOO_LARGE));
  EXPECT_EQ(untouched[0], 0x22);
  EXPECT_EQ(untouched[8160], 0x22);
  // Asking for no output is a success, not an error.
  EXPECT_TRUE(HKDF_expand(out.data(), 0, EVP_sha256(), prk.data(), prk.size(), nullptr, 0));

  // A digest HMAC cannot use: reason 28 and a wiped output.
  ERR_clear_error();
  std::vector<uint8_t> wiped(40, 0x33);
  EXPECT_FALSE(HKDF_expand(wiped.data(), wiped.size(), EVP_md4(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HKDF, 28));
  // Unlike the refused length above, this failure overwrites the buffer: all 40 bytes go from 0x33
  // to zero.
  EXPECT_EQ(wiped, std::vector<uint8_t>(40, 0));
  ERR_clear_error();
}

TEST(TlsPrf, OracleAndSplit) {
  lc_test::Rng rng(6);
  for (const char *name : {"sha256", "sha384", "md5-sha1"}) {
    // The library and the oracle spell the combined digest differently. The std::string makes ==
    // compare text; two char pointers would compare addresses.
    const EVP_MD *md = EVP_get_digestbyname(name == std::string("md5-sha1") ? "MD5-SHA1" : name);
    for (int iter = 0; iter < 15; iter++) {
      const Bytes secret = rng.bytes(rng.below(70)), seed1 = rng.bytes(rng.below(40)),
                  seed2 = rng.bytes(rng.below(40));
      const std::string label = "key expansion";
      const size_t len = 1 + rng.below(300);
      Bytes out(len);
      ASSERT_TRUE(CRYPTO_tls1_prf(md, out.data(), len, secret.data(), secret.size(), label.data(),
                                  label.size(), seed1.data(), seed1.size(), seed2.data(), seed2.size()));
      // The PRF takes the seed in two parts but must treat them as one string, so the oracle gets
      // them joined in the same order.
      Bytes seed = seed1;
      seed.insert(seed.end(), seed2.begin(), seed2.end());
      EXPECT_EQ(to_hex(out), to_hex(lc_oracle::tls_prf(name, secret, label, seed, len))) << name;
    }
  }
  // A 5-byte secret: both halves are 3 bytes and share the middle byte, so changing only that
  // byte changes both the MD5 and the SHA-1 stream.
  const Bytes a = from_hex("0102030405"), b = from_hex("0102ff0405");
  // The halves of a are 01 02 03 and 03 04 05. Twenty bytes need one whole SHA-1 block but two MD5
  // blocks, the second cut to 4 bytes.
  Bytes oa(20), ob(20);
  ASSERT_TRUE(CRYPTO_tls1_prf(EVP_md5_sha1(), oa.data(), 20, a.data(), 5, "l", 1, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(CRYPTO_tls1_prf(EVP_md5_sha1(), ob.data(), 20, b.data(), 5, "l", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(to_hex(oa), to_hex(lc_oracle::tls_prf("md5-sha1", a, "l", {}, 20)));
  EXPECT_EQ(to_hex(ob), to_hex(lc_oracle::tls_prf("md5-sha1", b, "l", {}, 20)));
  // A request for zero bytes succeeds and must leave the output byte as it was.
  uint8_t none = 0x77;
  EXPECT_TRUE(CRYPTO_tls1_prf(EVP_sha256(), &none, 0, a.data(), 5, "l", 1, nullptr, 0, nullptr, 0));
  EXPECT_EQ(none, 0x77);
}
