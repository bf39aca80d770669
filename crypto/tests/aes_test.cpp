/*
 * Runs the portable and the hardware AES code through the same tests, then the public interface,
 * the choice of implementation and the hardware-only ECB and CBC modes. A test builds a key
 * schedule, encrypts or decrypts with it and compares the result with FIPS 197 vectors, with
 * cipher_oracle or with single-block calls of the same code. Hardware tests are skipped where the
 * CPU lacks the instructions. Buffers are often filled with a marker byte so that writes outside
 * the expected range show up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "aes_vectors.h"
#include "cipher_oracle.h"
#include "cipher_test_util.h"
#include "fipsmodule/aes/internal.h"

using namespace cipher_test;

namespace {

// One implementation as a set of function pointers, so each parameterised test is written once.
// Key setup takes the length in bits and returns 0 on success, while ctr32 takes its length in
// blocks.
struct AesImpl {
  const char *name;
  int (*set_encrypt_key)(const uint8_t *, unsigned, AES_KEY *) noexcept;
  int (*set_decrypt_key)(const uint8_t *, unsigned, AES_KEY *) noexcept;
  void (*encrypt)(const uint8_t *, uint8_t *, const AES_KEY *) noexcept;
  void (*decrypt)(const uint8_t *, uint8_t *, const AES_KEY *) noexcept;
  void (*ctr32)(const uint8_t *, uint8_t *, uint64_t, const AES_KEY *, const uint8_t *) noexcept;
  bool (*supported)();
};

// The portable row uses its encryption setup in the decryption slot too, since its decrypt works
// from the same schedule. The hardware row needs a decryption schedule of its own and both CPU
// bits.
const AesImpl kImpls[] = {
    {"nohw", aes_nohw_set_encrypt_key, aes_nohw_set_encrypt_key, aes_nohw_encrypt, aes_nohw_decrypt,
     aes_nohw_ctr32_encrypt_blocks, [] { return true; }},
    {"hw", aes_hw_set_encrypt_key, aes_hw_set_decrypt_key, aes_hw_encrypt, aes_hw_decrypt,
     aes_hw_ctr32_encrypt_blocks, [] { return CRYPTO_raw_cpu_has(1, 25) && CRYPTO_raw_cpu_has(1, 19); }},
};

class AesImplTest : public ::testing::TestWithParam<AesImpl> {
 protected:
  // Skipping in SetUp keeps the test body from running. Without it the hardware row would execute
  // instructions that the CPU may not have.
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " not supported here";
  }
};

TEST_P(AesImplTest, Fips197VectorsEncryptAndDecryptInPlace) {
  const AesImpl &impl = GetParam();
  for (const auto &c : kFips197) {
    Bytes key = hex(c.key), pt = hex(c.pt);
    AES_KEY ek, dk;
    ASSERT_EQ(0, impl.set_encrypt_key(key.data(), unsigned(key.size() * 8), &ek));
    ASSERT_EQ(0, impl.set_decrypt_key(key.data(), unsigned(key.size() * 8), &dk));
    uint8_t buf[16];
    memcpy(buf, pt.data(), 16);
    // Input and output are the same buffer, so each function must have read the block before it
    // overwrites it. Decrypting that buffer again must bring back the plaintext.
    impl.encrypt(buf, buf, &ek);
    EXPECT_EQ(c.ct, to_hex(buf, 16)) << impl.name << " " << c.key;
    impl.decrypt(buf, buf, &dk);
    EXPECT_EQ(c.pt, to_hex(buf, 16));
  }
}

// The last round key of the key-expansion examples, and the whole schedule shared between
// families that store the FIPS 197 bytes.
TEST_P(AesImplTest, KeyExpansionMatchesStandard) {
  const AesImpl &impl = GetParam();
  struct {
    const char *key;
    unsigned nr;
    const char *last;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", 10, "d014f9a8c9ee2589e13f0cc8b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, "e98ba06f448c773c8ecc720401002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
       "fe4890d1e6188d0b046df344706c631e"},
  };
  for (const auto &c : cases) {
    Bytes key = hex(c.key);
    AES_KEY k;
    // The marker shows which round key slots the setup wrote.
    memset(&k, 0xAA, sizeof(k));
    ASSERT_EQ(0, impl.set_encrypt_key(key.data(), unsigned(key.size() * 8), &k));
    const uint8_t *rk = reinterpret_cast<const uint8_t *>(k.round_keys);
    // Round key n starts at byte 16 * n, so for a 128-bit key the last one is at byte 160. The
    // comparison is on raw bytes, which fixes the byte order in memory and not just the word
    // values.
    EXPECT_EQ(c.last, to_hex(rk + 16 * c.nr, 16));
    EXPECT_EQ(to_hex(key.data(), 16), to_hex(rk, 16));
    // Slots behind the last round key are never written.
    if (c.nr < 14) {
      EXPECT_EQ(0xAA, rk[16 * (c.nr + 1)]);
    }
    // The two families store the count differently: for a 128-bit key the portable code stores 10
    // and the hardware code 9. A schedule from one must therefore not be handed to the other.
    EXPECT_EQ(std::string(impl.name) == "nohw" ? c.nr : c.nr - 1, k.round_count);
  }
}

TEST_P(AesImplTest, RandomBlocksMatchOracle) {
  const AesImpl &impl = GetParam();
  std::mt19937_64 rng(7);
  for (int i = 0; i < 60; i++) {
    // Key lengths cycle through 16, 24 and 32 bytes, 20 rounds each.
    Bytes key = random_bytes(rng, 16 + 8 * (i % 3)), pt = random_bytes(rng, 16);
    AES_KEY ek, dk;
    ASSERT_EQ(0, impl.set_encrypt_key(key.data(), unsigned(key.size() * 8), &ek));
    ASSERT_EQ(0, impl.set_decrypt_key(key.data(), unsigned(key.size() * 8), &dk));
    uint8_t ct[16], back[16];
    impl.encrypt(pt.data(), ct, &ek);
    ASSERT_EQ(to_hex(cipher_oracle::aes_encrypt_block(key, pt)), to_hex(ct, 16));
    impl.decrypt(ct, back, &dk);
    ASSERT_EQ(to_hex(pt), to_hex(back, 16));
  }
}

// Counter mode equals single-block encryption of successive counters, wraps the low 32 bits
// without carry, leaves the caller's counter alone and works in place.
TEST_P(AesImplTest, Ctr32MatchesSingleBlocks) {
  const AesImpl &impl = GetParam();
  std::mt19937_64 rng(11);
  // From fffffffe the counter wraps at the third block and from fffffffa at the seventh, so the
  // wrap falls at different places within a run of blocks.
  const char *starts[] = {"00000001", "fffffffe", "fffffffa", "ffffffff"};
  for (unsigned bits : {128u, 256u}) {
    Bytes key = random_bytes(rng, bits / 8);
    AES_KEY ek;
    ASSERT_EQ(0, impl.set_encrypt_key(key.data(), bits, &ek));
    for (const char *start : starts) {
      // The counts lie on both sides of 8 and 16, where code that handles several blocks at once
      // changes over to its remainder. A count of 0 must write nothing.
      for (uint64_t blocks : {0, 1, 3, 7, 8, 9, 16, 17, 33}) {
        Bytes iv = random_bytes(rng, 12), c = hex(start);
        iv.insert(iv.end(), c.begin(), c.end());
        const Bytes iv_copy = iv;
        // One block more than requested is allocated, and its 0x5c filling must survive the call.
        Bytes in = random_bytes(rng, 16 * blocks + 16), out(in.size(), 0x5c);
        impl.ctr32(in.data(), out.data(), blocks, &ek, iv.data());
        EXPECT_EQ(iv_copy, iv);
        Bytes expect(in.size(), 0x5c);
        uint32_t ctr = (uint32_t(iv[12]) << 24) | (uint32_t(iv[13]) << 16) | (uint32_t(iv[14]) << 8) | iv[15];
        for (uint64_t j = 0; j < blocks; j++) {
          Bytes cb = iv;
          // Unsigned 32-bit addition wraps to 0 after ffffffff. The first 12 bytes of cb stay as
          // copied from iv, so no carry reaches them.
          uint32_t v = ctr + uint32_t(j);
          cb[12] = uint8_t(v >> 24), cb[13] = uint8_t(v >> 16), cb[14] = uint8_t(v >> 8), cb[15] = uint8_t(v);
          Bytes ks = cipher_oracle::aes_encrypt_block(key, cb);
          for (int b = 0; b < 16; b++) expect[16 * j + b] = in[16 * j + b] ^ ks[b];
        }
        ASSERT_EQ(to_hex(expect), to_hex(out)) << impl.name << " " << start << " " << blocks;
        // This overwrites the input, so it has to come after the expected bytes were computed from
        // it.
        impl.ctr32(in.data(), in.data(), blocks, &ek, iv.data());
        // The spare block holds random input in one vector and 0x5c in the other, so it is cut off
        // before the comparison.
        in.resize(16 * blocks), expect.resize(16 * blocks);
        ASSERT_EQ(to_hex(expect), to_hex(in)) << "in place";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Impls, AesImplTest, ::testing::ValuesIn(kImpls),
                         [](const auto &suite_param) { return std::string(suite_param.param.name); });

TEST(AesInterface, BadBitLengthsLeaveRecordUntouched) {
  // 64 bytes cover even the 512-bit request, so each length tried stays within the buffer.
  uint8_t key[64] = {1};
  for (unsigned bits : {0u, 64u, 127u, 129u, 512u}) {
    AES_KEY k;
    memset(&k, 0x33, sizeof(k));
    EXPECT_EQ(-2, AES_set_encrypt_key(key, bits, &k));
    EXPECT_EQ(-2, AES_set_decrypt_key(key, bits, &k));
    EXPECT_EQ(-2, aes_hw_set_encrypt_key(key, bits, &k));
    // The portable setup reports a bad length as 1, the others as -2. Callers should test for
    // nonzero and not for a negative value.
    EXPECT_EQ(1, aes_nohw_set_encrypt_key(key, bits, &k));
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&k);
    EXPECT_TRUE(std::all_of(p, p + sizeof(k), [](uint8_t b) { return b == 0x33; }));
  }
  AES_KEY k;
  EXPECT_EQ(-1, aes_hw_set_encrypt_key(nullptr, 128, &k));
  EXPECT_EQ(-1, aes_hw_set_decrypt_key(key, 128, nullptr));
}

// Through the interface, whichever implementation the capability vector picks: every key size,
// in place, and a record copied to another address.
TEST(AesInterface, EcbThroughSelectedImplementation) {
  for (const auto &c : kFips197) {
    Bytes key = hex(c.key), pt = hex(c.pt);
    AES_KEY ek, dk;
    // The whole records are compared at the end, including slots that a shorter key leaves
    // unwritten, so both must start out equal.
    memset(&ek, 0, sizeof(ek)), memset(&dk, 0, sizeof(dk));
    ASSERT_EQ(0, AES_set_encrypt_key(key.data(), unsigned(key.size() * 8), &ek));
    ASSERT_EQ(0, AES_set_decrypt_key(key.data(), unsigned(key.size() * 8), &dk));
    // Copying to offset 4 yields a record aligned to 4 bytes but not necessarily to 16. It must
    // work there, so a schedule may neither hold pointers into itself nor rely on wider alignment.
    alignas(4) uint8_t moved[sizeof(AES_KEY) + 4];
    memcpy(moved + 4, &ek, sizeof(ek));
    uint8_t out[16], buf[16];
    AES_ecb_encrypt(pt.data(), out, reinterpret_cast<const AES_KEY *>(moved + 4), AES_ENCRYPT);
    EXPECT_EQ(c.ct, to_hex(out, 16));
    memcpy(buf, pt.data(), 16);
    AES_ecb_encrypt(buf, buf, &ek, AES_ENCRYPT);
    EXPECT_EQ(c.ct, to_hex(buf, 16));
    AES_ecb_encrypt(buf, buf, &dk, AES_DECRYPT);
    EXPECT_EQ(c.pt, to_hex(buf, 16));
    // Equal encryption and decryption schedules are expected exactly when the portable code is
    // chosen; the other implementations must produce different ones.
    const bool portable = aes_select_impl(OPENSSL_ia32cap_P) == AES_IMPL_NOHW;
    EXPECT_EQ(portable, memcmp(&ek, &dk, sizeof(ek)) == 0);
  }
}

TEST(AesInterfaceDeathTest, BadArgumentsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t key[16] = {0}, block[16] = {0};
  AES_KEY k;
  ASSERT_EQ(0, AES_set_encrypt_key(key, 128, &k));
  EXPECT_DEATH(AES_ecb_encrypt(block, block, &k, 2), "AES_ecb_encrypt.*AES_ENCRYPT == enc");
  EXPECT_DEATH(AES_ecb_encrypt(block, block, &k, -1), "AES_ENCRYPT == enc");
  // The direction 7 is invalid as well, but the message must name the pointers, so the null check
  // comes first.
  EXPECT_DEATH(AES_ecb_encrypt(nullptr, block, &k, 7), "in && out && key");
}

TEST(AesSelect, PureChoiceFromCapabilityWord1) {
  // The choice depends only on the vector passed in, so all outcomes can be tested on any machine.
  // With both bits set, hardware wins over the vector-permute code.
  const uint32_t aesni[4] = {0, 1u << 25, 0, 0}, ssse3[4] = {0, 1u << 9, 0, 0},
                 both[4] = {0, (1u << 25) | (1u << 9), 0, 0}, none[4] = {0, 0, 0, 0};
  EXPECT_EQ(AES_IMPL_HW, aes_select_impl(aesni));
  EXPECT_EQ(AES_IMPL_HW, aes_select_impl(both));
  EXPECT_EQ(AES_IMPL_VPAES, aes_select_impl(ssse3));
  EXPECT_EQ(AES_IMPL_NOHW, aes_select_impl(none));
  // The shuffle expansion is chosen when bit 28 is set and bit 11 is clear; bit 11 alone is enough
  // to turn it off.
  const uint32_t avx[4] = {0, 1u << 28, 0, 0}, avx_bit11[4] = {0, (1u << 28) | (1u << 11), 0, 0};
  EXPECT_TRUE(aes_hw_keyexp_uses_shuffle(avx));
  EXPECT_FALSE(aes_hw_keyexp_uses_shuffle(avx_bit11));
  EXPECT_FALSE(aes_hw_keyexp_uses_shuffle(none));
}

class AesHwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CRYPTO_raw_cpu_has(1, 25) || !CRYPTO_raw_cpu_has(1, 19)) GTEST_SKIP() << "no AES-NI here";
  }
};

TEST_F(AesHwTest, BothExpansionStrategiesAgree) {
  std::mt19937_64 rng(3);
  for (unsigned bits : {128u, 192u, 256u}) {
    Bytes key = random_bytes(rng, bits / 8);
    AES_KEY a, b, ref;
    // The two strategies are compared over the whole record, so unwritten slots must be equal
    // beforehand. ref isn't zeroed, which is why only its written part is compared: 128 / 32 + 7 =
    // 11 round keys, or 176 bytes.
    memset(&a, 0, sizeof(a)), memset(&b, 0, sizeof(b));
    ASSERT_EQ(0, aes_hw_set_encrypt_key_strategy(key.data(), bits, &a, 0));
    ASSERT_EQ(0, aes_hw_set_encrypt_key_strategy(key.data(), bits, &b, 1));
    ASSERT_EQ(0, aes_nohw_set_encrypt_key(key.data(), bits, &ref));
    EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
    EXPECT_EQ(0, memcmp(a.round_keys, ref.round_keys, 16 * (bits / 32 + 7)));
  }
  // The decryption schedule swaps the end keys.
  Bytes key = random_bytes(rng, 16);
  AES_KEY e, d;
  aes_hw_set_encrypt_key(key.data(), 128, &e);
  aes_hw_set_decrypt_key(key.data(), 128, &d);
  // Four words make a round key, so index 40 is round key 10, the last one of a 128-bit key.
  EXPECT_EQ(0, memcmp(&d.round_keys[0], &e.round_keys[40], 16));
  EXPECT_EQ(0, memcmp(&d.round_keys[40], &e.round_keys[0], 16));
}

TEST_F(AesHwTest, EcbAndCbcAgainstSingleBlocks) {
  std::mt19937_64 rng(5);
  for (unsigned bits : {128u, 192u, 256u}) {
    Bytes key = random_bytes(rng, bits / 8);
    AES_KEY ek, dk;
    aes_hw_set_encrypt_key(key.data(), bits, &ek);
    aes_hw_set_decrypt_key(key.data(), bits, &dk);
    // 112, 128 and 144 are 7, 8 and 9 whole blocks; lengths such as 5, 17 and 255 leave a partial
    // block at the end.
    for (size_t len : {0, 5, 15, 16, 17, 112, 128, 144, 255, 256, 300}) {
      Bytes in = random_bytes(rng, len), out(len + 16, 0xEE);
      // ECB: whole blocks only, trailing bytes untouched.
      aes_hw_ecb_encrypt(in.data(), out.data(), len, &ek, 1);
      for (size_t b = 0; b + 16 <= len; b += 16) {
        uint8_t x[16];
        aes_hw_encrypt(in.data() + b, x, &ek);
        ASSERT_EQ(0, memcmp(x, out.data() + b, 16)) << len;
      }
      // Masking the low four bits rounds down to whole blocks: for length 17 the check starts at
      // byte 16 and covers the partial tail as well as the spare block.
      for (size_t i = len & ~size_t(15); i < out.size(); i++) ASSERT_EQ(0xEE, out[i]) << len;
      Bytes back(len + 16, 0xEE);
      aes_hw_ecb_encrypt(out.data(), back.data(), len, &dk, 0);
      ASSERT_TRUE(len < 16 || memcmp(back.data(), in.data(), len & ~size_t(15)) == 0);

      // CBC: chained single blocks; a partial tail is neither read nor written.
      Bytes iv = random_bytes(rng, 16), iv_enc = iv, cbc(len + 16, 0xEE);
      aes_hw_cbc_encrypt(in.data(), cbc.data(), len, &ek, iv_enc.data(), 1);
      Bytes chain = iv;
      for (size_t b = 0; b + 16 <= len; b += 16) {
        uint8_t x[16];
        for (int i = 0; i < 16; i++) x[i] = in[b + i] ^ chain[i];
        aes_hw_encrypt(x, x, &ek);
        ASSERT_EQ(0, memcmp(x, cbc.data() + b, 16)) << len;
        chain.assign(x, x + 16);
      }
      // The call leaves the last ciphertext block in the IV buffer, so a further call can continue
      // the chain. With less than one block the IV stays as it was.
      EXPECT_EQ(chain, iv_enc);
      for (size_t i = len & ~size_t(15); i < cbc.size(); i++) ASSERT_EQ(0xEE, cbc[i]) << len;
      Bytes iv_dec = iv;
      Bytes dec(cbc.begin(), cbc.begin() + (len & ~size_t(15)));
      // Decrypting in place overwrites ciphertext that the next block still needs for its XOR, so
      // the code must keep it aside. The IV buffer must end with the last ciphertext block, just
      // as after encryption.
      aes_hw_cbc_encrypt(dec.data(), dec.data(), dec.size(), &dk, iv_dec.data(), 0);
      ASSERT_TRUE(dec.empty() || memcmp(dec.data(), in.data(), dec.size()) == 0);
      EXPECT_EQ(chain, iv_dec);
    }
  }
}

}  // namespace
