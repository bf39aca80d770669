// The SHA-3 sponge: incremental output, refusals by state, the four-way batch and wiped states; the
// permutation's two forms and their selector.

#include <gtest/gtest.h>
#include <klt_lc/sha3.h>

#include "fipsmodule/sha3/internal.h"
#include "oracle.h"
#include "test_util.h"

namespace {

using lc_test::Bytes;
using lc_test::to_hex;

// Absorbs the whole message and takes all len bytes from a single SHAKE_Final call, giving the
// reference that output drawn in pieces must equal. The checks are EXPECT because the fatal ASSERT
// forms only compile in functions returning void.
Bytes shake128_oneshot(const Bytes &msg, size_t len) {
  SHA3_STATE s;
  EXPECT_TRUE(SHAKE_Init(&s, SHAKE128_BLOCKSIZE));
  EXPECT_TRUE(FIPS202_Update(&s, msg.data(), msg.size()));
  Bytes out(len);
  EXPECT_TRUE(SHAKE_Final(out.data(), &s, len));
  return out;
}

TEST(Sha3, IncrementalSqueezeContinuesOneStream) {
  const Bytes msg = lc_test::bytes_of("incremental");
  // Each list adds up to 504, three SHAKE128 blocks of 168 bytes, but cuts the stream elsewhere: 1
  // + 167 stops exactly at a block end, 337 ends one byte into the third block, and the zeros ask
  // for nothing both before and between real reads.
  for (const std::vector<size_t> &pieces :
       {std::vector<size_t>{1, 167, 1, 335}, {504}, {168, 168, 168}, {0, 200, 0, 304}, {337, 167}}) {
    SHA3_STATE s;
    ASSERT_TRUE(SHAKE_Init(&s, SHAKE128_BLOCKSIZE));
    ASSERT_TRUE(FIPS202_Update(&s, msg.data(), msg.size()));
    Bytes out;
    for (size_t n : pieces) {
      Bytes piece(n + 1);  // never a null pointer, even for n == 0
      ASSERT_TRUE(SHAKE_Squeeze(piece.data(), &s, n));
      // Drops the spare byte, so exactly n bytes join the stream.
      piece.resize(n);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(to_hex(out), to_hex(shake128_oneshot(msg, 504)));
    EXPECT_EQ(to_hex(out), to_hex(lc_oracle::hash("shake128", msg, 504)));
    EXPECT_EQ(FIPS202_Update(&s, "x", 1), 0);  // no absorbing once output began
    EXPECT_EQ(FIPS202_Finalize(&s), 0);
  }
}

TEST(Sha3, StateRefusals) {
  SHA3_STATE s;
  uint8_t out[64];
  ASSERT_TRUE(SHAKE_Init(&s, SHAKE256_BLOCKSIZE));
  // A zero-length finish writes nothing and leaves the sponge absorbing.
  ASSERT_TRUE(SHAKE_Final(out, &s, 0));
  EXPECT_EQ(s.state, KECCAK1600_STATE_ABSORB);
  // Absorbing after the empty finish must still give the plain hash of "abc", which would fail if
  // that finish had added padding to the state.
  ASSERT_TRUE(FIPS202_Update(&s, "abc", 3));
  ASSERT_TRUE(SHAKE_Final(out, &s, 32));
  EXPECT_EQ(to_hex(Bytes(out, out + 32)), to_hex(lc_oracle::hash("shake256", lc_test::bytes_of("abc"), 32)));
  // A finish with a non-zero length closes the state even for further output, unlike
  // SHAKE_Squeeze, which can be called again and again.
  EXPECT_EQ(SHAKE_Squeeze(out, &s, 1), 0);
  EXPECT_EQ(FIPS202_Update(&s, "a", 1), 0);

  // Init makes the finished state usable again, now with a fixed-length digest.
  ASSERT_TRUE(SHA3_Init(&s, 256));
  ASSERT_TRUE(SHA3_Final(out, &s));
  EXPECT_EQ(SHA3_Final(out, &s), 0);
  EXPECT_EQ(SHA3_Final(nullptr, &s), 0);
  EXPECT_EQ(SHA3_Init(&s, 255), 0);
  // 144 is a real sponge rate, that of SHA3-224, but SHAKE has only 168 and 136, so it must be
  // refused.
  EXPECT_EQ(SHAKE_Init(&s, 144), 0);
  EXPECT_EQ(SHA3_Init(nullptr, 256), 0);

  // A state wiped to zero (rate 0) is refused instead of spinning.
  memset(&s, 0, sizeof(s));
  EXPECT_EQ(FIPS202_Update(&s, "abc", 3), 0);
  EXPECT_EQ(FIPS202_Finalize(&s), 0);
  EXPECT_EQ(SHAKE_Squeeze(out, &s, 8), 0);
}

// Rate-minus-one puts the pad byte and the final bit in the same byte.
TEST(Sha3, RateBoundaries) {
  lc_test::Rng rng(5);
  const struct {
    size_t bits;
    const char *name;
  } fns[] = {{224, "sha3-224"}, {256, "sha3-256"}, {384, "sha3-384"}, {512, "sha3-512"}};
  for (const auto &f : fns) {
    // The capacity is twice the digest length and the rate is the rest of the 1600-bit state: for
    // 256 bits, (1600 - 512) / 8 = 136 bytes.
    const size_t r = (1600 - 2 * f.bits) / 8;
    // A message of r or 2 * r bytes fills its last block, so the padding needs a block of its own;
    // r + 1 leaves a single message byte in the last block.
    for (size_t len : {r - 1, r, r + 1, 2 * r}) {
      const Bytes msg = rng.bytes(len);
      SHA3_STATE one, bytewise;
      ASSERT_TRUE(SHA3_Init(&one, f.bits));
      ASSERT_TRUE(SHA3_Init(&bytewise, f.bits));
      ASSERT_TRUE(FIPS202_Update(&one, msg.data(), msg.size()));
      // Feeding single bytes makes the sponge gather partial blocks across calls, where the other
      // state gets the message at once.
      for (uint8_t b : msg) ASSERT_TRUE(FIPS202_Update(&bytewise, &b, 1));
      uint8_t d1[64], d2[64];
      ASSERT_TRUE(SHA3_Final(d1, &one));
      ASSERT_TRUE(SHA3_Final(d2, &bytewise));
      // Only the first bits / 8 bytes are compared, since shorter digests leave the tail of the
      // 64-byte buffers unset.
      EXPECT_EQ(to_hex(d1, f.bits / 8), to_hex(lc_oracle::hash(f.name, msg)));
      EXPECT_EQ(to_hex(d1, f.bits / 8), to_hex(d2, f.bits / 8));
    }
  }
}

TEST(Sha3, SqueezePermutesOnlyWhenPadded) {
  SHA3_STATE s;
  ASSERT_TRUE(SHAKE_Init(&s, SHAKE128_BLOCKSIZE));
  // Pads and absorbs the empty message, leaving the first output block ready in the state.
  ASSERT_TRUE(FIPS202_Finalize(&s));
  uint64_t copy[25];
  memcpy(copy, s.A, sizeof(copy));
  uint8_t first[16], permuted[16], direct[16];
  // With a last argument of 0 the bytes come from the state as it stands, so they must match a
  // direct extraction from the copy.
  Keccak1600_Squeeze(s.A, first, 16, 168, 0);
  KeccakF1600_ExtractBytes(copy, direct, 16);
  EXPECT_EQ(to_hex(first, 16), to_hex(direct, 16));
  // With 1 the permutation runs before the first byte is taken, so the same starting state yields
  // different output.
  Keccak1600_Squeeze(copy, permuted, 16, 168, 1);
  EXPECT_NE(to_hex(first, 16), to_hex(permuted, 16));
  EXPECT_EQ(to_hex(first, 16), to_hex(lc_oracle::hash("shake128", {}, 16)));
}

TEST(Sha3, FourWayMatchesSingleSponges) {
  lc_test::Rng rng(11);
  // Inputs of 34 and 33 bytes fit in one block, while 200 bytes at rate 168 fill one and leave 32
  // for a second.
  const struct {
    size_t r, inlen, blocks;
    const char *name;
  } cases[] = {{168, 34, 3, "shake128"}, {136, 33, 1, "shake256"}, {168, 200, 2, "shake128"}};
  for (const auto &c : cases) {
    // Four states of 25 lanes each make 100 words.
    uint64_t A4[100] = {0};
    Bytes in[4], out[4];
    for (int k = 0; k < 4; k++) {
      // Each of the four inputs is drawn separately, so output delivered to the wrong slot would
      // show up as a mismatch.
      in[k] = rng.bytes(c.inlen);
      out[k].resize(c.blocks * c.r);
    }
    Keccak1600_Absorb_once_x4(A4, in[0].data(), in[1].data(), in[2].data(), in[3].data(), c.inlen, c.r,
                              SHAKE_PAD_CHAR);
    Keccak1600_Squeezeblocks_x4(A4, out[0].data(), out[1].data(), out[2].data(), out[3].data(), c.blocks,
                                c.r);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(to_hex(out[k]), to_hex(lc_oracle::hash(c.name, in[k], c.blocks * c.r))) << k;
    }
  }
}

TEST(Sha3, PermutationFormsAgree) {
  // ANDN and RORX need both BMI1 (word 2 bit 3) and BMI2 (word 2 bit 8).
  const uint32_t none[4] = {}, bmi1[4] = {0, 0, 1u << 3, 0}, bmi2[4] = {0, 0, 1u << 8, 0},
                 both[4] = {0, 0, (1u << 3) | (1u << 8), 0};
  EXPECT_FALSE(sha3_keccak_use_bmi2(none));
  EXPECT_FALSE(sha3_keccak_use_bmi2(bmi1));
  EXPECT_FALSE(sha3_keccak_use_bmi2(bmi2));
  EXPECT_TRUE(sha3_keccak_use_bmi2(both));
  // The selector checks above use made-up capability words and run on any processor, but the calls
  // below execute the real instructions, which would fault where they are absent.
  if (!CRYPTO_raw_cpu_has(2, 3) || !CRYPTO_raw_cpu_has(2, 8)) GTEST_SKIP() << "no BMI1 and BMI2";
  lc_test::Rng rng(25);
  for (int iter = 0; iter < 64; iter++) {
    uint64_t a[25], b[25];
    // The 200 bytes fill all 25 lanes: first all zeros, then all ones, then random states.
    const Bytes seed = iter == 0 ? Bytes(200, 0) : iter == 1 ? Bytes(200, 0xff) : rng.bytes(200);
    memcpy(a, seed.data(), sizeof(a));
    memcpy(b, a, sizeof(b));
    sha3_keccak_f1600_nohw(a, KLTLC_keccak_iotas);
    sha3_keccak_f1600_bmi2(b, KLTLC_keccak_iotas);
    ASSERT_EQ(to_hex(reinterpret_cast<uint8_t *>(a), 200), to_hex(reinterpret_cast<uint8_t *>(b), 200))
        << iter;
  }
}

}  // namespace
