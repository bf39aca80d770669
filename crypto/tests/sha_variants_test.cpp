// The SHA block-function selectors over synthetic capability vectors, and every variant this
// processor can run against the portable one on random block counts.

#include <gtest/gtest.h>

#include "fipsmodule/sha/internal.h"
#include "test_util.h"

namespace {

using klt_lc::Sha1Impl;
using klt_lc::Sha256Impl;
using klt_lc::Sha512Impl;

// Capability bits by name, placed in their words.
struct Caps {
  // The words follow the library's capability vector: w[1] uses the bit positions of CPUID leaf 1
  // ECX and w[2] those of leaf 7 EBX. Bits start clear, so a case has exactly the features it
  // names.
  uint32_t w[4] = {0, 0, 0, 0};
  // The comma operator sets the bit and then yields *this, so calls chain in any order. The
  // reference may point at a temporary; the case tables copy the value before that temporary ends.
  Caps &intel() { return w[0] |= 1u << 30, *this; }
  Caps &ssse3() { return w[1] |= 1u << 9, *this; }
  Caps &avx() { return w[1] |= 1u << 28, *this; }
  Caps &bmi1() { return w[2] |= 1u << 3, *this; }
  Caps &avx2() { return w[2] |= 1u << 5, *this; }
  Caps &bmi2() { return w[2] |= 1u << 8, *this; }
  Caps &sha() { return w[2] |= 1u << 29, *this; }
};

// Neighbouring rows differ by few features, to pin down what a SHA-1 choice requires. Taking BMI2
// away from the AVX2 row falls back to kSsse3, and so does AVX without the Intel bit, while AVX
// with the Intel bit but no SSSE3 ends at kNohw.
TEST(ShaSelect, Sha1Order) {
  const struct {
    Caps caps;
    Sha1Impl want;
  } cases[] = {
      {Caps().sha().ssse3(), Sha1Impl::kHw},
      {Caps().sha(), Sha1Impl::kNohw},  // the hw variant also needs SSSE3
      {Caps().sha().ssse3().avx2().bmi1().bmi2().avx().intel(), Sha1Impl::kHw},
      {Caps().ssse3().bmi1().avx2().bmi2(), Sha1Impl::kAvx2},
      {Caps().ssse3().bmi1().avx2(), Sha1Impl::kSsse3},
      {Caps().ssse3().avx().intel(), Sha1Impl::kAvx},
      {Caps().ssse3().avx(), Sha1Impl::kSsse3},
      {Caps().avx().intel(), Sha1Impl::kNohw},
      {Caps().ssse3(), Sha1Impl::kSsse3},
      {Caps(), Sha1Impl::kNohw},
  };
  for (const auto &c : cases) EXPECT_EQ(klt_lc::sha1_select(c.caps.w), c.want);
}

// One vector drives both selectors because their answers differ. The SHA bit alone gives SHA-256
// its hardware variant but leaves SHA-512 at kNohw, and AVX2 with BMI2 lifts SHA-512 while SHA-256
// stays at kSsse3 or kAvx. The sixth row leaves out BMI1 and still expects kAvx2 for SHA-512.
TEST(ShaSelect, Sha256AndSha512Order) {
  const struct {
    Caps caps;
    Sha256Impl want256;
    Sha512Impl want512;
  } cases[] = {
      {Caps().sha(), Sha256Impl::kHw, Sha512Impl::kNohw},  // SSSE3 is not tested for hw
      {Caps().sha().ssse3().avx().intel(), Sha256Impl::kHw, Sha512Impl::kAvx},
      {Caps().ssse3().avx().intel(), Sha256Impl::kAvx, Sha512Impl::kAvx},
      {Caps().ssse3().avx(), Sha256Impl::kSsse3, Sha512Impl::kNohw},
      {Caps().ssse3().avx2().bmi1().bmi2(), Sha256Impl::kSsse3, Sha512Impl::kAvx2},
      {Caps().ssse3().avx().avx2().bmi2().intel(), Sha256Impl::kAvx, Sha512Impl::kAvx2},
      {Caps().avx2(), Sha256Impl::kNohw, Sha512Impl::kNohw},
      {Caps().avx().intel(), Sha256Impl::kNohw, Sha512Impl::kNohw},
      {Caps(), Sha256Impl::kNohw, Sha512Impl::kNohw},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(klt_lc::sha256_select(c.caps.w), c.want256);
    EXPECT_EQ(klt_lc::sha512_select(c.caps.w), c.want512);
  }
}

// Whether this processor can execute a variant's instructions (independent of the override).
struct Raw {
  uint32_t w[4];
  Raw() { CRYPTO_raw_cpu_caps(w); }
  bool ssse3() const { return CRYPTO_is_SSSE3_capable(w); }
  bool avx() const { return CRYPTO_is_AVX_capable(w); }
  // Stricter than the selector table above, where SHA-512 takes kAvx2 without BMI1: all three
  // features must be present before the AVX2 code is called directly.
  bool avx2_bmi() const {
    return CRYPTO_is_AVX2_capable(w) && CRYPTO_is_BMI1_capable(w) && CRYPTO_is_BMI2_capable(w);
  }
  bool sha() const { return CRYPTO_is_SHAEXT_capable(w) && CRYPTO_is_SSSE3_capable(w); }
};

// Word is named by the caller and fixes the state's element type, while Fn is deduced, so fn only
// has to accept the same three arguments. The state length is counted in elements of Word, the
// block size in bytes.
template <typename Word, typename Fn>
void check_variant(const char *name, bool runnable, Fn fn, void (*reference)(Word *, const uint8_t *, size_t),
                   size_t words, size_t block) {
  // Calling a variant the processor lacks would raise an illegal instruction, so it is reported
  // and passed over.
  if (!runnable) {
    std::printf("skipping %s: not supported by this processor\n", name);
    return;
  }
  lc_test::Rng rng(99);
  for (int iter = 0; iter < 200; iter++) {
    const size_t blocks = 1 + rng.below(9);
    // An odd offset checks that the input needs no alignment.
    const lc_test::Bytes buf = rng.bytes(blocks * block + 1);
    std::vector<Word> a(words), b(words);
    // Both functions start from the same random chaining state rather than the standard initial
    // values, so the comparison covers arbitrary states.
    const lc_test::Bytes seed = rng.bytes(words * sizeof(Word));
    memcpy(a.data(), seed.data(), seed.size());
    b = a;
    reference(a.data(), buf.data() + 1, blocks);
    fn(b.data(), buf.data() + 1, blocks);
    // A failed ASSERT returns from this helper only, so the calling test still goes on to the
    // remaining variants.
    ASSERT_EQ(a, b) << name << " blocks " << blocks;
  }
}

TEST(ShaVariants, MatchPortableCode) {
  const Raw raw;
  check_variant<uint32_t>("sha1 hw", raw.sha(), sha1_block_data_order_hw, sha1_block_data_order_nohw, 5, 64);
  check_variant<uint32_t>("sha1 avx2", raw.avx2_bmi() && raw.ssse3(), sha1_block_data_order_avx2,
                          sha1_block_data_order_nohw, 5, 64);
  check_variant<uint32_t>("sha1 avx", raw.avx() && raw.ssse3(), sha1_block_data_order_avx,
                          sha1_block_data_order_nohw, 5, 64);
  check_variant<uint32_t>("sha1 ssse3", raw.ssse3(), sha1_block_data_order_ssse3, sha1_block_data_order_nohw,
                          5, 64);
  check_variant<uint32_t>("sha256 hw", raw.sha(), sha256_block_data_order_hw, sha256_block_data_order_nohw, 8,
                          64);
  check_variant<uint32_t>("sha256 avx", raw.avx() && raw.ssse3(), sha256_block_data_order_avx,
                          sha256_block_data_order_nohw, 8, 64);
  check_variant<uint32_t>("sha256 ssse3", raw.ssse3(), sha256_block_data_order_ssse3,
                          sha256_block_data_order_nohw, 8, 64);
  check_variant<uint64_t>("sha512 avx2", raw.avx2_bmi(), sha512_block_data_order_avx2,
                          sha512_block_data_order_nohw, 8, 128);
  check_variant<uint64_t>("sha512 avx2 assembly", raw.avx2_bmi(), sha512_block_data_order_avx2_asm,
                          sha512_block_data_order_nohw, 8, 128);
  check_variant<uint64_t>("sha512 avx2 assembly against its twin", raw.avx2_bmi(),
                          sha512_block_data_order_avx2_asm, sha512_block_data_order_avx2, 8, 128);
  check_variant<uint64_t>("sha512 avx", raw.avx() && raw.ssse3(), sha512_block_data_order_avx,
                          sha512_block_data_order_nohw, 8, 128);
  // The dispatchers take whatever the vector (and any override) selects.
  check_variant<uint32_t>("sha1 dispatch", true, sha1_block_data_order, sha1_block_data_order_nohw, 5, 64);
  check_variant<uint32_t>("sha256 dispatch", true, sha256_block_data_order, sha256_block_data_order_nohw, 8,
                          64);
}

}  // namespace
