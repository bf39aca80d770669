/*
 * Checks aes_hw_xts_encrypt and aes_hw_xts_decrypt against stored vectors and an independent
 * implementation, and checks that units shorter than a block leave the output alone. The two
 * comparing tests expand a key string through XtsKeys, encrypt, compare, then decrypt back to the
 * plaintext. Every test is skipped on processors without the AES instructions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_oracle.h"
#include "cipher_test_util.h"
#include "fipsmodule/aes/internal.h"

using namespace cipher_test;

namespace {

bool has_aesni() {
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  return ((raw[1] >> 25) & 1) && ((raw[1] >> 19) & 1);
}

// The first half of the key is the data key, the second the tweak key: 64 bytes give two 256-bit
// keys. XTS encrypts the tweak in both directions, so it needs no decryption schedule.
struct XtsKeys {
  AES_KEY enc, dec, tweak;
  explicit XtsKeys(const Bytes &key) {
    const unsigned bits = unsigned(key.size() / 2 * 8);
    aes_hw_set_encrypt_key(key.data(), bits, &enc);
    aes_hw_set_decrypt_key(key.data(), bits, &dec);
    aes_hw_set_encrypt_key(key.data() + key.size() / 2, bits, &tweak);
  }
};

class XtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_aesni()) GTEST_SKIP() << "no AES-NI";
  }
};

TEST_F(XtsTest, Wycheproof) {
  auto j = wycheproof("aes_xts_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    for (const auto &t : g["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            msg = hex(t["msg"].get<std::string>()), ct = hex(t["ct"].get<std::string>());
      if (key.size() != 32 && key.size() != 64) continue;
      if (t["result"] != "valid" || msg.size() < 16) continue;
      // The routines get the IV as a bare pointer, so one shorter than a 16-byte block is padded
      // with zeros.
      iv.resize(16, 0);
      XtsKeys k(key);
      Bytes out(msg.size());
      aes_hw_xts_encrypt(msg.data(), out.data(), msg.size(), &k.enc, &k.tweak, iv.data());
      ASSERT_EQ(to_hex(ct), to_hex(out)) << t["tcId"];
      aes_hw_xts_decrypt(ct.data(), out.data(), ct.size(), &k.dec, &k.tweak, iv.data());
      ASSERT_EQ(to_hex(msg), to_hex(out)) << t["tcId"];
      n++;
    }
  }
  EXPECT_GT(n, 20);
}

// Lengths around the six-block groups and the stealing step, against an independent
// implementation, out of place and in place.
TEST_F(XtsTest, MatchesOracleForEveryTail) {
  std::mt19937_64 rng(17);
  for (size_t key_len : {32, 64}) {
    // 96 bytes is one six-block group; 17 is the shortest length that steals.
    for (size_t len : {16, 17, 31, 32, 95, 96, 97, 112, 127, 128, 255, 256, 257, 4096 + 15}) {
      Bytes key = random_bytes(rng, key_len), iv = random_bytes(rng, 16), pt = random_bytes(rng, len);
      XtsKeys k(key);
      Bytes want = cipher_oracle::aes_xts_encrypt(key, iv, pt);
      // The extra byte catches a write past the unit; it is cut off before the comparison.
      Bytes out(len + 1, 0xcc);
      aes_hw_xts_encrypt(pt.data(), out.data(), len, &k.enc, &k.tweak, iv.data());
      EXPECT_EQ(0xcc, out[len]);
      out.resize(len);
      ASSERT_EQ(to_hex(want), to_hex(out)) << key_len << " " << len;
      aes_hw_xts_decrypt(out.data(), out.data(), len, &k.dec, &k.tweak, iv.data());
      ASSERT_EQ(to_hex(pt), to_hex(out)) << "in place";
    }
  }
}

TEST_F(XtsTest, ShortUnitsWriteNothing) {
  Bytes key(32, 5), iv(16, 1), in(16, 2);
  XtsKeys k(key);
  for (size_t len = 0; len < 16; len++) {
    // A whole block of fill, so even a full-block write would show.
    Bytes out(16, 0xcc);
    aes_hw_xts_encrypt(in.data(), out.data(), len, &k.enc, &k.tweak, iv.data());
    aes_hw_xts_decrypt(in.data(), out.data(), len, &k.dec, &k.tweak, iv.data());
    EXPECT_EQ(Bytes(16, 0xcc), out) << len;
  }
}

}  // namespace
