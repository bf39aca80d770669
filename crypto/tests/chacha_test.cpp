/*
 * Checks ChaCha20 and the one-pass ChaCha20-Poly1305 routines against the RFC 8439 example and
 * cipher_oracle. The single ChaCha20 routines run through a parameterized suite fed from one
 * table, while the choice among them is tested with made-up capability words, so that result does
 * not depend on the machine. Random inputs come from fixed-seed generators local to each test, so
 * a failure repeats with the same bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chacha/internal.h"
#include "cipher_oracle.h"
#include "cipher_test_util.h"

using namespace cipher_test;

namespace {

TEST(ChaCha20, Rfc8439EncryptionExample) {
  Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes nonce = hex("000000000000004a00000000");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  Bytes pt(text.begin(), text.end()), out(pt.size());
  CRYPTO_chacha_20(out.data(), pt.data(), pt.size(), key.data(), nonce.data(), 1);
  EXPECT_EQ(
      "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
      "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
      "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d",
      to_hex(out));
  // This run overwrites its own input, covering in == out; the same plaintext and counter must
  // give the bytes already in out.
  CRYPTO_chacha_20(pt.data(), pt.data(), pt.size(), key.data(), nonce.data(), 1);
  EXPECT_EQ(out, pt);
}

// The name becomes the suffix of the test instance. supported is asked before fn is called,
// because executing instructions the processor lacks would kill the test process.
struct Routine {
  const char *name;
  chacha_ctr32_f fn;
  bool (*supported)();
};
const Routine kRoutines[] = {
    {"nohw", ChaCha20_ctr32_nohw, [] { return true; }},
    {"ssse3", ChaCha20_ctr32_ssse3, [] { return CRYPTO_raw_cpu_has(1, 9); }},
    {"ssse3_4x", ChaCha20_ctr32_ssse3_4x, [] { return CRYPTO_raw_cpu_has(1, 9); }},
    {"avx2", ChaCha20_ctr32_avx2, [] { return CRYPTO_raw_cpu_has(2, 5); }},
};

class ChaChaRoutineTest : public ::testing::TestWithParam<Routine> {};

// Every routine gives the oracle's keystream for lengths around its group sizes, in place too.
TEST_P(ChaChaRoutineTest, MatchesOracle) {
  if (!GetParam().supported()) GTEST_SKIP() << "not supported here";
  std::mt19937_64 rng(3);
  for (size_t len : {1, 63, 64, 65, 127, 128, 129, 191, 192, 193, 255, 256, 257, 511, 512, 513, 1000, 4099}) {
    Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12), in = random_bytes(rng, len);
    uint32_t counter = uint32_t(rng() % 1000);
    // The routines take little-endian words, not bytes: cw[0] is the block counter, cw[1] to cw[3]
    // the nonce. Starting below 1000, the counter cannot wrap even over 4099 bytes, which are 65
    // blocks.
    uint32_t kw[8], cw[4] = {counter, 0, 0, 0};
    for (int i = 0; i < 8; i++) kw[i] = CRYPTO_load_u32_le(key.data() + 4 * i);
    for (int i = 0; i < 3; i++) cw[1 + i] = CRYPTO_load_u32_le(nonce.data() + 4 * i);
    // One guard byte behind the output reveals a write past len; it is cut off before the
    // comparison.
    Bytes out(len + 1, 0xcc);
    GetParam().fn(out.data(), in.data(), len, kw, cw);
    EXPECT_EQ(0xcc, out[len]) << "wrote past the end";
    out.resize(len);
    Bytes want = cipher_oracle::chacha20(key, nonce, counter, in);
    ASSERT_EQ(to_hex(want), to_hex(out)) << len;
    // This overwrites in, so the oracle's answer has to be computed earlier.
    GetParam().fn(in.data(), in.data(), len, kw, cw);
    ASSERT_EQ(want, in);
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, ChaChaRoutineTest, ::testing::ValuesIn(kRoutines),
                         [](const auto &suite_param) { return std::string(suite_param.param.name); });

TEST(ChaCha20, SelectionByLengthAndCapabilities) {
  const uint32_t avx2[4] = {0, 1u << 9, 1u << 5, 0}, ssse3[4] = {0, 1u << 9, 0, 0},
                 movbe_no_xsave[4] = {0, (1u << 9) | (1u << 22), 0, 0},
                 movbe_xsave[4] = {0, (1u << 9) | (1u << 22) | (1u << 26), 0, 0}, none[4] = {0, 0, 0, 0};
  EXPECT_EQ(ChaCha20_ctr32_nohw, chacha_select(128, avx2));
  EXPECT_EQ(ChaCha20_ctr32_avx2, chacha_select(129, avx2));
  EXPECT_EQ(ChaCha20_ctr32_ssse3_4x, chacha_select(129, ssse3));
  // Bit 22 without bit 26 delays the 4x routine until 193 bytes; with both bits set, 150 bytes
  // already take it.
  EXPECT_EQ(ChaCha20_ctr32_ssse3, chacha_select(192, movbe_no_xsave));
  EXPECT_EQ(ChaCha20_ctr32_ssse3_4x, chacha_select(193, movbe_no_xsave));
  EXPECT_EQ(ChaCha20_ctr32_ssse3_4x, chacha_select(150, movbe_xsave));
  EXPECT_EQ(ChaCha20_ctr32_nohw, chacha_select(1000, none));
}

// The block counter wraps to 0 without carrying into the nonce; an empty call touches nothing;
// splitting at a block boundary with the counter advanced gives the same bytes.
TEST(ChaCha20, CounterWrapAndSplits) {
  std::mt19937_64 rng(9);
  Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12), in = random_bytes(rng, 600);
  Bytes out(128);
  CRYPTO_chacha_20(out.data(), in.data(), 128, key.data(), nonce.data(), 0xffffffffu);
  // The 128 bytes are two blocks, at counters 0xffffffff and 0. The oracle gets each block
  // separately, so it never has to wrap a counter itself.
  Bytes first(in.begin(), in.begin() + 64), second(in.begin() + 64, in.begin() + 128);
  EXPECT_EQ(to_hex(cipher_oracle::chacha20(key, nonce, 0xffffffffu, first)), to_hex(out.data(), 64));
  EXPECT_EQ(to_hex(cipher_oracle::chacha20(key, nonce, 0, second)), to_hex(out.data() + 64, 64));

  uint8_t untouched[4] = {1, 2, 3, 4};
  CRYPTO_chacha_20(untouched, untouched, 0, key.data(), nonce.data(), 7);
  EXPECT_EQ(1, untouched[0]);

  Bytes whole(600), split(600);
  CRYPTO_chacha_20(whole.data(), in.data(), 600, key.data(), nonce.data(), 5);
  CRYPTO_chacha_20(split.data(), in.data(), 192, key.data(), nonce.data(), 5);
  // The first 192 bytes are three blocks, so the rest continues at counter 5 + 3 = 8.
  CRYPTO_chacha_20(split.data() + 192, in.data() + 192, 408, key.data(), nonce.data(), 8);
  EXPECT_EQ(whole, split);
}

TEST(ChaCha20DeathTest, PartialOverlapAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t buf[8] = {0}, key[32] = {0}, nonce[12] = {0};
  // Input is buf[0..1] and output buf[1..2]: they share a byte but start at different addresses,
  // so both sides of the asserted condition are false.
  EXPECT_DEATH(CRYPTO_chacha_20(buf + 1, buf, 2, key, nonce, 0),
               "CRYPTO_chacha_20.*!buffers_alias\\(out, in_len, in, in_len\\) \\|\\| in == out");
}

}  // namespace

#include "cipher_extra/internal.h"

namespace {

// The one-pass routines give the tag of the oracle's two-pass construction, with extra
// ciphertext counted after the message, and open computes its tag over the ciphertext.
TEST(ChaChaPolyWholeMessage, MatchesComposition) {
  std::mt19937_64 rng(14);
  for (size_t len : {0, 1, 63, 64, 65, 127, 128, 129, 192, 193, 1024, 1025, 3000}) {
    Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12), ad = random_bytes(rng, len % 17),
          pt = random_bytes(rng, len);
    Bytes want = cipher_oracle::chapoly_seal(key, nonce, ad, pt);
    // The key field is input and output: after the call its first 16 bytes hold the tag, so the
    // struct is filled afresh for each length.
    CHACHA20_POLY1305_SEAL_DATA seal;
    memcpy(seal.key, key.data(), 32);
    seal.counter = 0;
    memcpy(seal.nonce, nonce.data(), 12);
    seal.extra_in_ciphertext = nullptr;
    seal.extra_in_ciphertext_len = 0;
    Bytes out(len);
    chacha20_poly1305_seal(out.data(), pt.data(), len, ad.data(), ad.size(), &seal);
    EXPECT_EQ(to_hex(want), to_hex(out) + to_hex(seal.key, 16)) << len;

    CHACHA20_POLY1305_OPEN_DATA open;
    memcpy(open.key, key.data(), 32);
    open.counter = 0;
    memcpy(open.nonce, nonce.data(), 12);
    // Decrypts in place what was just sealed. The computed tag comes back in open.key, and
    // comparing it is left to the caller, here with the 16 bytes after the ciphertext in want.
    chacha20_poly1305_open(out.data(), out.data(), len, ad.data(), ad.size(), &open);
    EXPECT_EQ(pt, out);
    EXPECT_EQ(to_hex(want.data() + len, 16), to_hex(open.key, 16));
  }
}

}  // namespace
