#include <gtest/gtest.h>

#include <cstring>

#include "cipher_test_util.h"
#include "fipsmodule/modes/internal.h"

using namespace cipher_test;

namespace {

// The processor itself, not the capability vector that the mask runs narrow.
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool has_clmul() {
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1") && has_ssse3();
}

struct Table {
  alignas(16) uint8_t rows[16][16];
  gmult_func mult;
  ghash_func hash;
};

Table make_table(ghash_impl impl, const uint8_t h[16]) {
  Table t;
  memset(t.rows, 0, sizeof(t.rows));
  int is_avx;
  CRYPTO_ghash_init_impl(impl, &t.mult, &t.hash, t.rows, &is_avx, h);
  EXPECT_EQ(0, is_avx);
  return t;
}

class GhashSsse3 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_ssse3()) GTEST_SKIP() << "no SSSE3";
  }
};

// Row j holds byte j (of the little-endian integer) of each 4-bit multiple i (x) H, where bit 3
// of i is x^0: multiplying H by the element whose top nibble is i gives that multiple.
TEST_F(GhashSsse3, TableIsTheTransposedNibbleMultiples) {
  std::mt19937_64 rng(21);
  Bytes h = random_bytes(rng, 16);
  Table t = make_table(GHASH_IMPL_SSSE3, h.data());
  Table nohw = make_table(GHASH_IMPL_NOHW, h.data());
  for (int i = 0; i < 16; i++) {
    uint8_t e[16] = {uint8_t(i << 4)};
    nohw.mult(e, nohw.rows);
    for (int j = 0; j < 16; j++) ASSERT_EQ(e[15 - j], t.rows[j][i]) << "multiple " << i << " byte " << j;
  }
}

// Multiply and hash against the portable and the carry-less implementations on random keys,
// accumulators and lengths, the hash also split at random block boundaries into several calls.
TEST_F(GhashSsse3, MatchesPortableAndCarryless) {
  std::mt19937_64 rng(22);
  for (int t = 0; t < 200; t++) {
    Bytes h = random_bytes(rng, 16);
    if (t == 0) h.assign(16, 0);
    if (t == 1) h.assign(16, 0xff);
    if (t == 2) h = hex("80000000000000000000000000000000");  // H = 1
    if (t == 3) h = hex("00000000000000000000000000000001");  // x^127: top bit of int(H)
    Table s = make_table(GHASH_IMPL_SSSE3, h.data()), p = make_table(GHASH_IMPL_NOHW, h.data());
    std::vector<Table> others{p};
    if (has_clmul()) others.push_back(make_table(GHASH_IMPL_CLMUL, h.data()));

    Bytes x = random_bytes(rng, 16);
    if (t == 4) x.assign(16, 0xff);
    for (const Table &o : others) {
      Bytes a = x, b = x;
      s.mult(a.data(), s.rows);
      o.mult(b.data(), o.rows);
      ASSERT_EQ(to_hex(b), to_hex(a)) << t;
    }

    // Lengths with a ragged tail: the routine drops the last len % 16 bytes.
    const size_t len = 16 + size_t(rng() % 600);
    Bytes data = random_bytes(rng, len);
    Bytes whole = x;
    s.hash(whole.data(), s.rows, data.data(), len);
    Bytes split = x;
    for (size_t at = 0; at + 16 <= len;) {
      size_t n = 16 * (1 + rng() % 9);
      if (at + n > len) n = (len - at) & ~size_t(15);
      s.hash(split.data(), s.rows, data.data() + at, n);
      at += n;
    }
    ASSERT_EQ(to_hex(whole), to_hex(split)) << t;
    for (const Table &o : others) {
      Bytes ref = x;
      o.hash(ref.data(), o.rows, data.data(), len & ~size_t(15));
      ASSERT_EQ(to_hex(ref), to_hex(whole)) << t << " " << len;
    }
  }
}

// The routines the live capability vector installs are the ones its selector row names; with
// PCLMULQDQ or FXSR masked off (the no_pclmul runs) that is the byte-shuffle GHASH.
TEST_F(GhashSsse3, LiveVectorInstallsTheSelectedRoutines) {
  const uint8_t h[16] = {1, 2, 3};
  GCM_KEY k;
  memset(&k, 0, sizeof(k));
  int is_avx;
  CRYPTO_ghash_init(&k.mult_fn, &k.hash_fn, k.h_table, &is_avx, h);
  const ghash_impl impl = ghash_select_impl(OPENSSL_ia32cap_P);
  if (impl == GHASH_IMPL_SSSE3) {
    EXPECT_EQ(&gcm_gmult_ssse3, k.mult_fn);
    EXPECT_EQ(&gcm_ghash_ssse3, k.hash_fn);
    EXPECT_EQ(0, is_avx);
  } else {
    EXPECT_NE(&gcm_gmult_ssse3, k.mult_fn);
  }
  const uint32_t no_pclmul[4] = {1u << 24, 1u << 9, 0, 0}, no_fxsr[4] = {0, (1u << 9) | 0x10400002u, 0, 0};
  EXPECT_EQ(GHASH_IMPL_SSSE3, ghash_select_impl(no_pclmul));
  EXPECT_EQ(GHASH_IMPL_SSSE3, ghash_select_impl(no_fxsr));
}

}  // namespace
