/*
 * Checks AES-GCM from the bottom up: GHASH multiply and hash routines against a bit-serial
 * reference, whole messages against known vectors and an oracle, and the stitched AES-NI routines
 * against the generic path. Gcm binds one row of kPaths to a key; start prepares a context, crypt
 * moves data through it, and seal runs a whole message and appends the tag. The parameterised
 * suites repeat their tests for each row of kGhash or kPaths, skipping rows whose CPU checks fail.
 * A context points into the Gcm that started it, so that object must outlive it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "cipher_oracle.h"
#include "cipher_test_util.h"
#include "fipsmodule/modes/internal.h"

using namespace cipher_test;

namespace {

bool has_clmul() { return CRYPTO_raw_cpu_has(1, 1) && CRYPTO_raw_cpu_has(1, 19) && CRYPTO_raw_cpu_has(1, 9); }
bool has_aesni() { return CRYPTO_raw_cpu_has(1, 25) && CRYPTO_raw_cpu_has(1, 19); }
bool has_ssse3() { return CRYPTO_raw_cpu_has(1, 9); }

typedef unsigned __int128 u128;

// Bit-serial GF(2^128) product in the bit-reflected convention.
void ref_mul(uint8_t x[16], const uint8_t h[16]) {
  // Bytes load big-endian, so bit 127 of X is the coefficient of x^0 and bit 0 that of x^127. The
  // loop below therefore walks from bit 127 downwards.
  u128 X = 0, Y = 0, Z = 0;
  for (int i = 0; i < 16; i++) X = X << 8 | x[i], Y = Y << 8 | h[i];
  u128 V = Y;
  for (int i = 127; i >= 0; i--) {
    if ((X >> i) & 1) Z ^= V;
    // A right shift multiplies V by x. The bit that drops out stands for x^128, which reduces to 1
    // + x + x^2 + x^7, and in this bit order that is 0xE1 in the top byte.
    V = (V & 1) ? (V >> 1) ^ (u128(0xE1) << 120) : V >> 1;
  }
  // The product replaces x, lowest byte last, while h stays untouched, so callers can chain
  // multiplications by the same h.
  for (int i = 15; i >= 0; i--) x[i] = uint8_t(Z), Z >>= 8;
}

TEST(Ghash, Mul64MatchesBitByBit) {
  // A fixed seed keeps the inputs the same from run to run, so a failure can be repeated.
  std::mt19937_64 rng(1);
  const uint64_t edge[] = {0, 1, 0xf, 0xffffffffffffffffu, 0x8000000000000000u, 0x111111111111111fu};
  auto check = [](uint64_t a, uint64_t b) {
    // Schoolbook product with XOR in place of addition, so no carries spread: 0xf times 0xf gives
    // 0xf ^ 0x1e ^ 0x3c ^ 0x78 = 0x55, not 0xe1. Widening b before the shift keeps the bits that
    // belong in the high half.
    u128 want = 0;
    for (int i = 0; i < 64; i++)
      if ((a >> i) & 1) want ^= u128(b) << i;
    uint64_t lo, hi;
    gcm_mul64_nohw(&lo, &hi, a, b);
    // An ASSERT inside the lambda returns from the lambda alone, so the loops below go on to the
    // next pair after a failure.
    ASSERT_EQ(uint64_t(want), lo) << a << " " << b;
    ASSERT_EQ(uint64_t(want >> 64), hi);
  };
  for (uint64_t a : edge)
    for (uint64_t b : edge) check(a, b);
  for (int i = 0; i < 2000; i++) check(rng(), rng());
}

// One row per GHASH implementation. The predicate is a plain function pointer, so only a lambda
// without captures can stand in for it.
struct GhashImpl {
  const char *name;
  ghash_impl impl;
  bool (*supported)();
};
const GhashImpl kGhash[] = {
    {"nohw", GHASH_IMPL_NOHW, [] { return true; }},
    {"ssse3", GHASH_IMPL_SSSE3, has_ssse3},
    {"clmul", GHASH_IMPL_CLMUL, has_clmul},
    {"avx", GHASH_IMPL_AVX, has_clmul},
};

class GhashImplTest : public ::testing::TestWithParam<GhashImpl> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so an unsupported routine is not called.
    if (!GetParam().supported()) GTEST_SKIP() << "not supported here";
  }
  // Has to run before mult or hash is used, and again for each new H. Clearing the table first
  // keeps entries of the previous key from showing through where an implementation fills only part
  // of it.
  void init(const uint8_t h[16]) {
    memset(table, 0, sizeof(table));
    int is_avx;
    CRYPTO_ghash_init_impl(GetParam().impl, &mult, &hash, table, &is_avx, h);
    // The flag must be set for the AVX kind and clear for the others.
    EXPECT_EQ(GetParam().impl == GHASH_IMPL_AVX, is_avx != 0);
  }
  alignas(16) uint8_t table[16][16];
  gmult_func mult;
  ghash_func hash;
};

// Multiply and hash against the bit-serial definition, including H = 0, H with its top bit set,
// and hash lengths past the aggregation widths (a short tail is ignored).
TEST_P(GhashImplTest, MatchesBitSerialDefinition) {
  std::mt19937_64 rng(2);
  for (int t = 0; t < 40; t++) {
    Bytes h = random_bytes(rng, 16);
    if (t == 0) h.assign(16, 0);
    if (t == 1) h[15] |= 1;  // coefficient of x^127: top bit of int(H) in the shifted form
    if (t == 2) h.assign(16, 0xff);
    init(h.data());
    // Declarators initialise from left to right, so want copies the finished x. The line that sets
    // up acc and ref below relies on the same order.
    Bytes x = random_bytes(rng, 16), want = x;
    mult(x.data(), table);
    ref_mul(want.data(), h.data());
    ASSERT_EQ(to_hex(want), to_hex(x));
    if (t == 0) {
      EXPECT_TRUE(all_zero(x.data(), 16));
    }

    // The aggregation boundaries of the 4- and 8-block hashes first (7 blocks and 8 or more read
    // the swapped last Karatsuba entry), then random lengths.
    const size_t boundary[] = {16, 32, 48, 64, 80, 112, 128, 144, 240};
    // The first nine rounds take the listed lengths, later ones 0 to 299 bytes.
    size_t len = t < 9 ? boundary[t] : size_t(rng() % 300);
    Bytes data = random_bytes(rng, len), acc = random_bytes(rng, 16), ref = acc;
    // Below one block there is nothing to hash, so the call is left out and acc must still equal
    // ref, whose loop then runs zero times.
    if (len >= 16) hash(acc.data(), table, data.data(), len);
    // The definition of GHASH: XOR in a block, then multiply by H. For 37 bytes it handles offsets
    // 0 and 16 and stops, since 32 + 16 exceeds 37, leaving 5 bytes unread.
    for (size_t b = 0; b + 16 <= len; b += 16) {
      for (int i = 0; i < 16; i++) ref[i] ^= data[b + i];
      ref_mul(ref.data(), h.data());
    }
    ASSERT_EQ(to_hex(ref), to_hex(acc)) << len;
  }
}

INSTANTIATE_TEST_SUITE_P(Impls, GhashImplTest, ::testing::ValuesIn(kGhash),
                         [](const auto &suite_param) { return std::string(suite_param.param.name); });

TEST(GhashSelect, FirstMatchWins) {
  // fxsr belongs to cap[0], the other bits to cap[1]. The capability words are handed over as
  // data, so kinds that the host CPU lacks can be expected too.
  const uint32_t fxsr = 1u << 24, pclmul = 1u << 1, ssse3 = 1u << 9, movbe = 1u << 22, avx = 1u << 28;
  // Neighbouring rows differ in few bits to show what each choice hangs on. Dropping movbe or avx
  // turns AVX into CLMUL, clearing bit 16 of cap[2] turns AVX512 into AVX, and the wide kinds need
  // both bit 9 and bit 10 of cap[3].
  struct {
    uint32_t cap[4];
    ghash_impl want;
  } cases[] = {
      {{fxsr, pclmul | movbe | avx, 0, 0}, GHASH_IMPL_AVX},
      {{fxsr, pclmul | avx, 0, 0}, GHASH_IMPL_CLMUL},
      {{fxsr, pclmul | movbe, 0, 0}, GHASH_IMPL_CLMUL},
      {{0, pclmul | movbe | avx | ssse3, 0, 0}, GHASH_IMPL_SSSE3},
      {{fxsr, ssse3, 0, 0}, GHASH_IMPL_SSSE3},
      {{fxsr, 0, 0, 0}, GHASH_IMPL_NOHW},
      {{fxsr, pclmul | movbe | avx, 0xC0030000u, (1u << 9) | (1u << 10)}, GHASH_IMPL_AVX512},
      {{fxsr, pclmul | movbe | avx, 0xC0020000u, (1u << 9) | (1u << 10)}, GHASH_IMPL_AVX},
      {{fxsr, pclmul | movbe | avx, 0xC0030000u, 1u << 9}, GHASH_IMPL_AVX},
      // VAES and VPCLMULQDQ with AVX2 take the 256-bit routines unless AVX-512 is in use.
      {{fxsr, pclmul | movbe | avx, 0x20u, (1u << 9) | (1u << 10)}, GHASH_IMPL_VAES_AVX2},
      {{fxsr, pclmul | movbe | avx, 0xC0030020u, (1u << 9) | (1u << 10)}, GHASH_IMPL_AVX512},
      {{fxsr, pclmul | movbe | avx, 0x20u, 1u << 10}, GHASH_IMPL_AVX},
      {{fxsr, pclmul | movbe | avx, 0x20u, 1u << 9}, GHASH_IMPL_AVX},
  };
  for (const auto &c : cases) EXPECT_EQ(c.want, ghash_select_impl(c.cap));
}

// One GCM configuration: AES family, GHASH family, whether the ctr32 path and the stitched
// routines are used.
struct GcmPath {
  const char *name;
  aes_impl aes;
  ghash_impl ghash;
  bool ctr32;
  bool hw_bulk;
};
// Other tests pick rows by position: 0 needs no CPU feature, and 3 and 5 differ only in hw_bulk,
// which makes 3 the reference for 5. Add new rows at the end, or adjust those indices.
const GcmPath kPaths[] = {
    {"nohw_blockwise", AES_IMPL_NOHW, GHASH_IMPL_NOHW, false, false},
    {"nohw_ctr32", AES_IMPL_NOHW, GHASH_IMPL_NOHW, true, false},
    {"aesni_clmul", AES_IMPL_HW, GHASH_IMPL_CLMUL, true, false},
    {"aesni_avx", AES_IMPL_HW, GHASH_IMPL_AVX, true, false},
    {"aesni_avx_blockwise", AES_IMPL_HW, GHASH_IMPL_AVX, false, false},
    {"aesni_stitched", AES_IMPL_HW, GHASH_IMPL_AVX, true, true},
    {"aesni_ssse3", AES_IMPL_HW, GHASH_IMPL_SSSE3, true, false},
    {"nohw_ssse3_blockwise", AES_IMPL_NOHW, GHASH_IMPL_SSSE3, false, false},
};

// Holds the key schedule and the GHASH key for one path. Contexts keep a pointer to key, so do not
// copy, move or destroy the object while one is in use.
struct Gcm {
  AES_KEY aes;
  GCM_KEY key;
  ctr128_f ctr;
  bool ctr32;

  // The order matters: the key schedule comes first because H is computed with it, and H comes
  // before the hash table that is derived from it.
  Gcm(const GcmPath &p, const Bytes &k) : ctr32(p.ctr32) {
    aes_impl_funcs f = aes_impl_funcs_for(p.aes);
    EXPECT_EQ(0, f.set_encrypt_key(k.data(), unsigned(k.size() * 8), &aes));
    ctr = f.ctr32;
    // Must precede the assignments to key below, which it would otherwise wipe out.
    memset(&key, 0, sizeof(key));
    key.block_fn = f.encrypt;
    // H is the encryption of the all-zero block, computed in place.
    uint8_t h[16] = {0};
    f.encrypt(h, h, &aes);
    int is_avx;
    CRYPTO_ghash_init_impl(p.ghash, &key.mult_fn, &key.hash_fn, key.h_table, &is_avx, h);
    key.use_hw_bulk = p.hw_bulk;
  }
  // Wipes the whole context, so the same one can be restarted after a finished or refused message.
  // The key pointer is stored before the IV is set because CRYPTO_gcm128_setiv takes no GCM_KEY
  // argument of its own.
  void start(GCM_CTX &ctx, const Bytes &iv) const {
    memset(&ctx, 0, sizeof(ctx));
    ctx.gcm_key = &key;
    CRYPTO_gcm128_setiv(&ctx, &aes, iv.data(), iv.size());
  }
  // Returns 1 on success and 0 when the call is refused, for instance past the message limit. The
  // block-by-block functions take no ctr argument; they work from the context and the key
  // schedule.
  int crypt(GCM_CTX &ctx, const uint8_t *in, uint8_t *out, size_t len, bool enc) const {
    if (ctr32) {
      return enc ? CRYPTO_gcm128_encrypt_ctr32(&ctx, &aes, in, out, len, ctr)
                 : CRYPTO_gcm128_decrypt_ctr32(&ctx, &aes, in, out, len, ctr);
    }
    return enc ? CRYPTO_gcm128_encrypt(&ctx, &aes, in, out, len)
               : CRYPTO_gcm128_decrypt(&ctx, &aes, in, out, len);
  }
  // Seals with the message and AAD split at the given points; returns ciphertext || tag.
  Bytes seal(const Bytes &iv, const Bytes &aad, const Bytes &pt, const std::vector<size_t> &splits,
             bool enc = true) const {
    // With enc false, pt holds ciphertext, and the result is the plaintext followed by the tag
    // recomputed over that ciphertext. Nothing is compared here; callers check the tag themselves.
    GCM_CTX ctx;
    start(ctx, iv);
    size_t a = 0;
    for (size_t s : splits) {
      if (a >= aad.size()) break;
      // Each piece is cut to what is left: 20 bytes of AAD with splits {7, 16} go in as 7 and 13.
      // The message loop below starts again from the first split.
      size_t n = std::min(s, aad.size() - a);
      EXPECT_EQ(1, CRYPTO_gcm128_add_aad(&ctx, aad.data() + a, n));
      a += n;
    }
    // Whatever the splits did not cover goes in as one last piece. Empty AAD makes no call at all.
    if (a < aad.size()) {
      EXPECT_EQ(1, CRYPTO_gcm128_add_aad(&ctx, aad.data() + a, aad.size() - a));
    }
    Bytes out(pt.size() + 16);
    size_t m = 0;
    for (size_t s : splits) {
      if (m >= pt.size()) break;
      size_t n = std::min(s, pt.size() - m);
      EXPECT_EQ(1, crypt(ctx, pt.data() + m, out.data() + m, n, enc));
      m += n;
    }
    // Runs even when nothing is left, so an empty message or a fully split one also checks that a
    // zero-length call succeeds.
    EXPECT_EQ(1, crypt(ctx, pt.data() + m, out.data() + m, pt.size() - m, enc));
    // No tag is passed, so the return value says nothing useful and is dropped. The call is needed
    // because it leaves the computed tag in ghash_acc.
    CRYPTO_gcm128_finish(&ctx, nullptr, 0);
    memcpy(out.data() + pt.size(), ctx.ghash_acc, 16);
    return out;
  }
};

class GcmPathTest : public ::testing::TestWithParam<GcmPath> {
 protected:
  void SetUp() override {
    const GcmPath &p = GetParam();
    if (p.aes == AES_IMPL_HW && !has_aesni()) GTEST_SKIP() << "no AES-NI";
    if (p.ghash == GHASH_IMPL_SSSE3 && !has_ssse3()) GTEST_SKIP() << "no SSSE3";
    // Relies on the enumeration order: the carry-less kinds must be numbered above
    // GHASH_IMPL_SSSE3.
    if (p.ghash > GHASH_IMPL_SSSE3 && !has_clmul()) GTEST_SKIP() << "no PCLMULQDQ";
  }
};

TEST_P(GcmPathTest, Wycheproof) {
  auto j = wycheproof("aes_gcm_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  for (const auto &g : j["testGroups"]) {
    // seal yields full 16-byte tags, so groups with shorter ones could not be compared directly.
    if (g["tagSize"] != 128) continue;
    for (const auto &t : g["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            aad = hex(t["aad"].get<std::string>()), msg = hex(t["msg"].get<std::string>()),
            ct = hex(t["ct"].get<std::string>()), tag = hex(t["tag"].get<std::string>());
      if (iv.empty()) continue;  // the AEAD refuses empty nonces; GHASH of none is tested below
      Gcm gcm(GetParam(), key);
      Bytes got = gcm.seal(iv, aad, msg, {});
      Bytes want = ct;
      want.insert(want.end(), tag.begin(), tag.end());
      if (t["result"] == "valid") {
        ASSERT_EQ(to_hex(want), to_hex(got)) << t["tcId"];
      } else {
        // Invalid vectors carry a modified tag: decrypting must not reproduce it.
        Bytes dec = gcm.seal(iv, aad, ct, {}, false);
        EXPECT_NE(to_hex(tag), to_hex(dec.data() + ct.size(), 16)) << t["tcId"];
      }
      n++;
    }
  }
  // Guards against a pass with next to nothing tested, should the filters above drop nearly every
  // vector.
  EXPECT_GT(n, 100);
}

// The published GCM test cases (AES-128 and AES-256; 96-bit, 64-bit IVs; with and without AAD)
// on every path.
TEST_P(GcmPathTest, KnownAnswers) {
  const std::string p64 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  // 120 hex digits are 60 bytes, three whole blocks and 12 bytes, so these cases end in a partial
  // block.
  const std::string p60 = p64.substr(0, 120), a20 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
  const std::string k1 = "feffe9928665731c6d6a8f9467308308";
  // The fields are hex text, two digits per byte: a string of 24 zeros is a 12-byte IV.
  struct {
    std::string key, iv, aad, pt, ct, tag;
  } cases[] = {
      {std::string(32, '0'), std::string(24, '0'), "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
      {std::string(32, '0'), std::string(24, '0'), "", std::string(32, '0'),
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {k1, "cafebabefacedbaddecaf888", "", p64,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {k1, "cafebabefacedbaddecaf888", a20, p60,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {k1, "cafebabefacedbad", a20, p60,
       "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c7423"
       "73806900e49f24b22b097544d4896b424989b5e1ebac0f07c23f4598",
       "3612d2e79e3b0785561be14aaca2fccb"},
      {std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {std::string(64, '0'), std::string(24, '0'), "", std::string(32, '0'),
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {k1 + k1, "cafebabefacedbaddecaf888", a20, p60,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto &c : cases) {
    Gcm gcm(GetParam(), hex(c.key));
    Bytes pt = hex(c.pt);
    // The splits cut a 64-byte message into 7, 16 and 41 bytes, so calls begin and end inside a
    // block and leftover keystream has to carry over.
    EXPECT_EQ(c.ct + c.tag, to_hex(gcm.seal(hex(c.iv), hex(c.aad), pt, {7, 16})));
  }
}

// Random keys, IV lengths, AAD and messages, split at random into calls; the decryption of the
// result gives the plaintext back with the same tag.
TEST_P(GcmPathTest, RandomSplitsMatchOracle) {
  std::mt19937_64 rng(99);
  const size_t split_sizes[] = {1, 15, 16, 17, 95, 96, 287, 288, 3072};
  for (int t = 0; t < 60; t++) {
    Bytes key = random_bytes(rng, t % 2 ? 32 : 16);
    const size_t iv_lens[] = {12, 1, 8, 16, 17, 60};
    Bytes iv = random_bytes(rng, iv_lens[t % 6]);
    Bytes aad = random_bytes(rng, rng() % 70);
    const size_t lens[] = {0, 1, 15, 16, 17, 95, 96, 191, 287, 288, 383, 1350, 3072, 3073, 7000};
    // Rounds 0 to 30 use the listed lengths exactly; later ones add 0 to 49 bytes to reach sizes
    // between them.
    Bytes pt = random_bytes(rng, lens[t % 15] + (t > 30 ? rng() % 50 : 0));
    std::vector<size_t> splits;
    for (int i = 0; i < 6; i++) splits.push_back(split_sizes[rng() % 9]);
    Gcm gcm(GetParam(), key);
    Bytes got = gcm.seal(iv, aad, pt, splits);
    ASSERT_EQ(to_hex(cipher_oracle::aes_gcm_seal(key, iv, aad, pt)), to_hex(got)) << t << " " << pt.size();
    // Drops the 16 tag bytes, since decryption takes the ciphertext alone.
    Bytes ct(got.begin(), got.begin() + pt.size());
    // The same Gcm serves both directions, as seal builds a fresh context each time.
    Bytes back = gcm.seal(iv, aad, ct, splits, false);
    ASSERT_EQ(to_hex(pt), to_hex(back.data(), pt.size()));
    ASSERT_EQ(to_hex(got.data() + pt.size(), 16), to_hex(back.data() + pt.size(), 16));
  }
}

// A counter close to 2^32 wraps to 0 without touching the first twelve bytes, on every path.
TEST_P(GcmPathTest, CounterWrapsWithoutCarry) {
  std::mt19937_64 rng(5);
  Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 12), pt = random_bytes(rng, 700);
  Gcm gcm(GetParam(), key);
  GCM_CTX ctx;
  gcm.start(ctx, iv);
  const uint8_t wrap[4] = {0xff, 0xff, 0xff, 0xfa};
  // Overwrites the count after start, so the IV part stays as set. Six blocks use 0xfffffffa to
  // 0xffffffff and the seventh uses 0.
  memcpy(ctx.counter + 12, wrap, 4);
  Bytes out(pt.size());
  // 333 bytes are 20 blocks and 13 bytes, so the wrap falls inside this call and the next one
  // begins with 3 leftover keystream bytes. Both calls are also longer than the 288 bytes at which
  // stitched encryption starts.
  ASSERT_EQ(1, gcm.crypt(ctx, pt.data(), out.data(), 333, true));
  ASSERT_EQ(1, gcm.crypt(ctx, pt.data() + 333, out.data() + 333, pt.size() - 333, true));
  EXPECT_EQ(0, memcmp(ctx.counter, iv.data(), 12));
  for (size_t b = 0; b < pt.size(); b += 16) {
    Bytes cb(iv);
    // Unsigned 32-bit addition wraps just as the counter must: at b = 96 it adds 6 and gives 0.
    // Each block is then encrypted by the oracle from its own counter value.
    uint32_t c = 0xfffffffau + uint32_t(b / 16);
    cb.push_back(uint8_t(c >> 24)), cb.push_back(uint8_t(c >> 16)), cb.push_back(uint8_t(c >> 8)),
        cb.push_back(uint8_t(c));
    Bytes ks = cipher_oracle::aes_encrypt_block(key, cb);
    for (size_t i = b; i < std::min(b + 16, pt.size()); i++) ASSERT_EQ(pt[i] ^ ks[i - b], out[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, GcmPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto &suite_param) { return std::string(suite_param.param.name); });

TEST(GcmMode, LimitsAndOrder) {
  Bytes key(16, 7), iv(12, 1);
  Gcm gcm(kPaths[0], key);
  GCM_CTX ctx;
  gcm.start(ctx, iv);
  uint8_t buf[32] = {0};
  ASSERT_EQ(1, CRYPTO_gcm128_add_aad(&ctx, buf, 5));
  // Setting the length by hand reaches the limit without processing that much data. The 16-byte
  // call that follows lands exactly on GCM_MAX_MSG, which is still allowed.
  ctx.msg_len = GCM_MAX_MSG - 16;
  EXPECT_EQ(1, CRYPTO_gcm128_encrypt(&ctx, &gcm.aes, buf, buf, 16));
  EXPECT_EQ(GCM_MAX_MSG, ctx.msg_len);
  // Snapshot to show that a refused call leaves the context as it was, through either entry point.
  GCM_CTX before = ctx;
  EXPECT_EQ(0, CRYPTO_gcm128_encrypt(&ctx, &gcm.aes, buf, buf, 1));
  EXPECT_EQ(0, CRYPTO_gcm128_encrypt_ctr32(&ctx, &gcm.aes, buf, buf, 1, gcm.ctr));
  EXPECT_EQ(0, memcmp(&before, &ctx, sizeof(ctx)));
  // Only 5 bytes of AAD have been counted, far from the AAD limit, so it is the order of calls
  // that causes the refusal.
  EXPECT_EQ(0, CRYPTO_gcm128_add_aad(&ctx, buf, 1)) << "AAD after message data";

  // A fresh start is needed because the context above has already taken message data and would
  // refuse AAD for that reason.
  gcm.start(ctx, iv);
  ctx.aad_len = GCM_MAX_AAD - 1;
  EXPECT_EQ(1, CRYPTO_gcm128_add_aad(&ctx, buf, 1));
  EXPECT_EQ(0, CRYPTO_gcm128_add_aad(&ctx, buf, 1));
}

// With nothing hashed the tag is E(J0); a 12-byte IV gives J0 = IV || 1 and an empty one J0 = 0.
TEST(GcmMode, EmptyMessageTagAndJ0) {
  Bytes key(16, 9), iv = hex("00112233445566778899aabb");
  Gcm gcm(kPaths[0], key);
  GCM_CTX ctx;
  gcm.start(ctx, iv);
  // After start the counter is already J0 + 1, the value for the first message block; J0 itself is
  // kept for masking the tag.
  EXPECT_EQ(to_hex(iv) + "00000002", to_hex(ctx.counter, 16));
  Bytes j0 = iv;
  j0.insert(j0.end(), {0, 0, 0, 1});
  Bytes ej0 = cipher_oracle::aes_encrypt_block(key, j0);
  // One byte longer than a tag, so the 17-byte call below has a full buffer to point at.
  uint8_t tag[17];
  // Both lengths are zero, so the length block is zero, GHASH stays 0 and only the mask E(J0)
  // remains.
  CRYPTO_gcm128_finish(&ctx, nullptr, 0);
  EXPECT_EQ(to_hex(ej0), to_hex(ctx.ghash_acc, 16));
  memcpy(tag, ctx.ghash_acc, 16);
  tag[16] = 0;
  // Each finish changes the accumulator, so the context is restarted before the next one.
  gcm.start(ctx, iv);
  EXPECT_EQ(1, CRYPTO_gcm128_finish(&ctx, tag, 16));
  gcm.start(ctx, iv);
  // The first 16 bytes are right, so the length alone makes this fail.
  EXPECT_EQ(0, CRYPTO_gcm128_finish(&ctx, tag, 17));
  gcm.start(ctx, iv);
  EXPECT_EQ(0, CRYPTO_gcm128_finish(&ctx, nullptr, 0));

  gcm.start(ctx, Bytes());
  EXPECT_EQ("00000000000000000000000000000001", to_hex(ctx.counter, 16));
  CRYPTO_gcm128_finish(&ctx, nullptr, 0);
  EXPECT_EQ(to_hex(cipher_oracle::aes_encrypt_block(key, Bytes(16, 0))), to_hex(ctx.ghash_acc, 16));
}

}  // namespace

namespace {

// The stitched routines take whole 96-byte groups above their thresholds and leave output,
// counter and accumulator exactly where the generic path would: every key size, in place or not,
// and counters whose last byte or whole 32-bit count is about to wrap.
TEST(GcmStitched, ThresholdsAndState) {
  if (!has_aesni() || !has_clmul()) GTEST_SKIP() << "no AES-NI or PCLMULQDQ";
  std::mt19937_64 rng(8);
  Bytes iv = random_bytes(rng, 12), in = random_bytes(rng, 1200);
  // want is len rounded down to a multiple of 96, or 0 below the minimum of 288 for encryption and
  // 96 for decryption. For example, 383 gives 288 and 1199 gives 12 * 96 = 1152.
  struct {
    bool enc;
    size_t len, want;
  } cases[] = {{true, 287, 0},    {true, 288, 288},   {true, 383, 288},  {true, 384, 384},   {true, 480, 480},
               {true, 576, 576},  {true, 1152, 1152}, {false, 95, 0},    {false, 96, 96},    {false, 191, 96},
               {false, 192, 192}, {false, 288, 288},  {false, 672, 672}, {false, 1199, 1152}};
  // A group uses six counters. From 0xfa it ends on 0xff, from 0xfc the low byte carries in
  // mid-group, and from 0x1f7 the carry comes in the second group. 0xfffffffa wraps the full count
  // right after one group, 0xfffffff3 inside the third.
  const uint32_t starts[] = {2, 0xf9, 0xfa, 0xfc, 0xff, 0x1f7, 0xfffffffa, 0xfffffff3};
  for (size_t key_len : {16, 24, 32}) {
    Bytes key = random_bytes(rng, key_len);
    Gcm stitched(kPaths[5], key), generic(kPaths[3], key);
    for (const auto &c : cases) {
      for (uint32_t start : starts) {
        for (bool in_place : {false, true}) {
          GCM_CTX a, b;
          stitched.start(a, iv);
          generic.start(b, iv);
          CRYPTO_store_u32_be(a.counter + 12, start);
          CRYPTO_store_u32_be(b.counter + 12, start);
          memcpy(a.ghash_acc, in.data() + 100, 16);  // a running accumulator, as after AAD
          memcpy(b.ghash_acc, in.data() + 100, 16);
          // out_a starts as a copy of the input. That makes it the source when working in place,
          // and otherwise a known fill in which stray writes show up.
          Bytes out_a = in, out_b(c.len);
          // The offset of 1 gives an odd destination relative to the buffer and still fits: the
          // longest case, 1199 bytes, ends exactly at byte 1200.
          uint8_t *dst = in_place ? out_a.data() : out_a.data() + 1;
          const uint8_t *src = in_place ? out_a.data() : in.data();
          // Called directly rather than through crypt, so the context serves only as storage for
          // the counter, table and accumulator, and its message length does not move.
          size_t done = c.enc ? aesni_gcm_encrypt(src, dst, c.len, &stitched.aes, a.counter,
                                                  a.gcm_key->h_table, a.ghash_acc)
                              : aesni_gcm_decrypt(src, dst, c.len, &stitched.aes, a.counter,
                                                  a.gcm_key->h_table, a.ghash_acc);
          ASSERT_EQ(c.want, done) << c.len;
          if (done == 0) {
            EXPECT_EQ(in, out_a) << "nothing written below the threshold";
            continue;
          }
          // The generic path gets only the bytes the stitched routine took, which are whole
          // blocks, so the two states can be compared directly.
          ASSERT_EQ(1, generic.crypt(b, in.data(), out_b.data(), done, c.enc));
          SCOPED_TRACE(testing::Message() << key_len << " " << c.len << " " << start << " " << in_place);
          EXPECT_EQ(to_hex(out_b.data(), done), to_hex(dst, done));
          EXPECT_EQ(to_hex(b.counter, 16), to_hex(a.counter, 16));
          EXPECT_EQ(to_hex(b.ghash_acc, 16), to_hex(a.ghash_acc, 16));
          if (!in_place) {
            // Because of the offset, out_a[done + 1] is the first byte after the output and must
            // still hold its original fill.
            EXPECT_EQ(in[done + 1], out_a[done + 1]) << "written past the bytes taken";
          }
        }
      }
    }
  }
}

// The carry-less tables hold sh(H^k) and the Karatsuba half sums at the positions the stitched
// routines read; entries past the layout stay zero.
TEST(GhashTables, CarrylessLayout) {
  if (!has_clmul()) GTEST_SKIP() << "no PCLMULQDQ";
  std::mt19937_64 rng(12);
  Bytes h = random_bytes(rng, 16);
  auto sh = [](const Bytes &v) {  // int(V) << 1, with 0xC2..01 when the top bit falls out
    u128 x = 0;
    for (int i = 0; i < 16; i++) x = x << 8 | v[i];
    bool top = x >> 127;
    x <<= 1;
    // The bit shifted out is folded back in: 0x80 followed by zero bytes shifts to 0 and becomes
    // 0xC2..01.
    if (top) x ^= (u128(0xC200000000000000u) << 64) | 1;
    return x;
  };
  // Indexed by the power of H, so pw[0] stays unused. p keeps the unshifted power and sh is
  // applied to a copy, otherwise the shifts would pile up from one power to the next.
  u128 pw[9];
  Bytes p = h;
  pw[1] = sh(p);
  for (int k = 2; k <= 8; k++) {
    ref_mul(p.data(), h.data());
    pw[k] = sh(p);
  }
  auto half_sum = [](u128 v) { return uint64_t(v) ^ uint64_t(v >> 64); };
  auto read = [](const uint8_t e[16]) {
    uint64_t lo, hi;
    // The low half is stored first, and memcpy reads it without alignment or aliasing concerns.
    memcpy(&lo, e, 8), memcpy(&hi, e + 8, 8);
    return (u128(hi) << 64) | lo;
  };
  // Entries come in threes: two powers, then their half sums with the lower power in the low half.
  // The last entry is the other way round, with H^8 low and H^7 high.
  const u128 want[12] = {pw[1], pw[2], (u128(half_sum(pw[2])) << 64) | half_sum(pw[1]),
                         pw[3], pw[4], (u128(half_sum(pw[4])) << 64) | half_sum(pw[3]),
                         pw[5], pw[6], (u128(half_sum(pw[6])) << 64) | half_sum(pw[5]),
                         pw[7], pw[8], (u128(half_sum(pw[7])) << 64) | half_sum(pw[8])};
  // CLMUL fills 6 entries, up to H^4, and AVX all 12, up to H^8.
  for (auto [impl, entries] : {std::pair{GHASH_IMPL_CLMUL, 6}, std::pair{GHASH_IMPL_AVX, 12}}) {
    alignas(16) uint8_t table[16][16] = {};
    gmult_func mult;
    ghash_func hash;
    int is_avx;
    CRYPTO_ghash_init_impl(impl, &mult, &hash, table, &is_avx, h.data());
    for (int i = 0; i < 16; i++) {
      // The bound on i also keeps the lookup inside want, which has 12 entries against the table's
      // 16.
      EXPECT_TRUE(read(table[i]) == (i < entries ? want[i] : 0)) << impl << " entry " << i;
    }
  }
}

}  // namespace
