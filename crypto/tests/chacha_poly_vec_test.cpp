// The whole-message ChaCha20-Poly1305 paths, each called directly, against published vectors and
// an independent library. Buffers are sized exactly, so the address sanitizer of the test build
// reports any byte read or written past them.

#include <gtest/gtest.h>
#include <klt_lc/aead.h>
#include <klt_lc/err.h>

#include <cstring>
#include <set>

#include "cipher_extra/internal.h"
#include "cipher_oracle.h"
#include "cipher_test_util.h"

using namespace cipher_test;

namespace {

struct Path {
  const char *name;
  decltype(&chacha20_poly1305_seal) seal;
  decltype(&chacha20_poly1305_open) open;
  bool (*usable)();
};

const Path kPaths[] = {
    {"sse41", chacha20_poly1305_seal_sse41, chacha20_poly1305_open_sse41,
     [] { return CRYPTO_raw_cpu_has(1, 19); }},
    {"avx2", chacha20_poly1305_seal_avx2, chacha20_poly1305_open_avx2,
     [] { return CRYPTO_raw_cpu_has(1, 19) && CRYPTO_raw_cpu_has(2, 5) && CRYPTO_raw_cpu_has(2, 8); }},
    {"selected", chacha20_poly1305_seal, chacha20_poly1305_open, [] { return CRYPTO_raw_cpu_has(1, 19); }},
};

void PrintTo(const Path &p, std::ostream *os) { *os << p.name; }

// Seals pt with extra ciphertext appended; returns ciphertext then tag.
Bytes seal(const Path &p, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &pt,
           const uint8_t *extra = nullptr, size_t extra_len = 0, bool in_place = false) {
  CHACHA20_POLY1305_SEAL_DATA d;
  memcpy(d.key, key.data(), 32);
  d.counter = 0;
  memcpy(d.nonce, nonce.data(), 12);
  d.extra_in_ciphertext = extra;
  d.extra_in_ciphertext_len = extra_len;
  Bytes out = pt;
  if (in_place) {
    p.seal(out.data(), out.data(), out.size(), ad.data(), ad.size(), &d);
  } else {
    Bytes in = pt;
    p.seal(out.data(), in.data(), in.size(), ad.data(), ad.size(), &d);
  }
  out.insert(out.end(), d.key, d.key + 16);
  return out;
}

// Opens ct (no tag); returns plaintext then the tag computed over ct.
Bytes open(const Path &p, const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &ct,
           bool in_place = false) {
  CHACHA20_POLY1305_OPEN_DATA d;
  memcpy(d.key, key.data(), 32);
  d.counter = 0;
  memcpy(d.nonce, nonce.data(), 12);
  Bytes out = ct;
  if (in_place) {
    p.open(out.data(), out.data(), out.size(), ad.data(), ad.size(), &d);
  } else {
    Bytes in = ct;
    p.open(out.data(), in.data(), in.size(), ad.data(), ad.size(), &d);
  }
  out.insert(out.end(), d.key, d.key + 16);
  return out;
}

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ChaPolyPathTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!GetParam().usable()) GTEST_SKIP() << "processor lacks the features of this path";
  }
};

TEST_P(ChaPolyPathTest, Rfc8439AeadExample) {
  const Path &p = GetParam();
  const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"),
              nonce = hex("070000004041424344454647"), ad = hex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const Bytes pt(text.begin(), text.end());
  const Bytes want =
      hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92"
          "728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b"
          "4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
          "1ae10b594f09e26a7e902ecbd0600691");
  for (bool in_place : {false, true}) {
    EXPECT_EQ(to_hex(want), to_hex(seal(p, key, nonce, ad, pt, nullptr, 0, in_place)));
    const Bytes ct(want.begin(), want.end() - 16);
    EXPECT_EQ(to_hex(cat(pt, Bytes(want.end() - 16, want.end()))),
              to_hex(open(p, key, nonce, ad, ct, in_place)));
  }
}

TEST_P(ChaPolyPathTest, Wycheproof) {
  auto j = wycheproof("chacha20_poly1305_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  const Path &p = GetParam();
  for (const auto &g : j["testGroups"]) {
    for (const auto &t : g["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            aad = hex(t["aad"].get<std::string>()), msg = hex(t["msg"].get<std::string>()),
            ct = hex(t["ct"].get<std::string>()), tag = hex(t["tag"].get<std::string>());
      if (key.size() != 32 || iv.size() != 12) continue;  // refused by the method before any path
      const bool valid = t["result"] == "valid";
      const Bytes opened = open(p, key, iv, aad, ct);
      EXPECT_EQ(valid, Bytes(opened.end() - 16, opened.end()) == tag) << t["tcId"];
      if (valid) {
        EXPECT_EQ(to_hex(msg), to_hex(opened.data(), msg.size())) << t["tcId"];
        EXPECT_EQ(to_hex(cat(ct, tag)), to_hex(seal(p, key, iv, aad, msg))) << t["tcId"];
      }
    }
  }
}

// Lengths around every threshold of both paths, each with a partial block either side, and random
// ones, in place and apart; additional data of every length up to 17 (13 takes the record-header
// fast path).
TEST_P(ChaPolyPathTest, MatchesLibsodium) {
  const Path &p = GetParam();
  std::set<size_t> lens;
  for (size_t base : {0,   16,  32,  64,  128, 192, 256, 320,  384,  448, 512,
                      576, 640, 704, 768, 832, 896, 960, 1024, 1088, 4096}) {
    for (int d : {-17, -16, -15, -1, 0, 1, 15, 16, 17})
      if (int(base) + d >= 0) lens.insert(size_t(int(base) + d));
  }
  std::mt19937_64 rng(0x14114);
  for (int i = 0; i < 40; i++) lens.insert(rng() % 5000);
  lens.insert(70000);
  for (size_t len : lens) {
    const Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12),
                ad = random_bytes(rng, len < 18 ? len : rng() % 40), pt = random_bytes(rng, len);
    const Bytes want = cipher_oracle::chapoly_seal(key, nonce, ad, pt);
    const Bytes ct(want.begin(), want.end() - 16);
    for (bool in_place : {false, true}) {
      ASSERT_EQ(to_hex(want), to_hex(seal(p, key, nonce, ad, pt, nullptr, 0, in_place))) << len;
      ASSERT_EQ(to_hex(cat(pt, Bytes(want.end() - 16, want.end()))),
                to_hex(open(p, key, nonce, ad, ct, in_place)))
          << len;
    }
  }
}

// Extra ciphertext counts as ciphertext after the message: the tag equals that of sealing the
// concatenation, whether the extra bytes complete the last partial block, fill it exactly or run
// past it, and whether that block is reached through a 32- or a 16-byte step.
TEST_P(ChaPolyPathTest, ExtraCiphertextFollowsTheMessage) {
  const Path &p = GetParam();
  std::mt19937_64 rng(0x14113);
  for (size_t len : {0, 1, 16, 48, 63, 64, 65, 100, 191, 200, 320, 333, 449, 600, 1040, 1100}) {
    for (size_t extra_len : {size_t(0), size_t(1), 15 - len % 16, 16 - len % 16, 17 - len % 16, size_t(16),
                             size_t(40), size_t(64)}) {
      const Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12),
                  ad = random_bytes(rng, rng() % 20), pt = random_bytes(rng, len),
                  extra = random_bytes(rng, extra_len);
      const Bytes whole = cipher_oracle::chapoly_seal(key, nonce, ad, cat(pt, extra));
      const Bytes extra_ct(whole.begin() + long(len), whole.end() - 16);
      const Bytes got = seal(p, key, nonce, ad, pt, extra_len ? extra_ct.data() : nullptr, extra_len);
      Bytes want(whole.begin(), whole.begin() + long(len));
      want.insert(want.end(), whole.end() - 16, whole.end());
      ASSERT_EQ(to_hex(want), to_hex(got)) << len << " + " << extra_len;
    }
  }
  // A length of 0 with a pointer: nothing is read.
  const Bytes key(32, 3), nonce(12, 4), pt(10, 5);
  const uint8_t unused = 0;
  EXPECT_EQ(to_hex(seal(p, key, nonce, {}, pt)), to_hex(seal(p, key, nonce, {}, pt, &unused, 0)));
}

INSTANTIATE_TEST_SUITE_P(Paths, ChaPolyPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto &suite_param) { return std::string(suite_param.param.name); });

// Whole-message routines whenever the processor has SSE4.1; inside them, the 256-bit path only
// with both AVX2 and BMI2.
TEST(ChaPolySelection, CapabilityRows) {
  struct Row {
    uint32_t word1, word2;
    int whole, avx2;
  };
  const Row rows[] = {
      {0, 0, 0, 0},
      {1u << 19, 0, 1, 0},
      {1u << 19, 1u << 5, 1, 0},
      {1u << 19, 1u << 8, 1, 0},
      {1u << 19, (1u << 5) | (1u << 8), 1, 1},
      {~(1u << 19), ~0u, 0, 1},
      {~0u, ~0u, 1, 1},
  };
  for (const Row &r : rows) {
    const uint32_t cap[4] = {0, r.word1, r.word2, 0};
    EXPECT_EQ(r.whole, chacha20_poly1305_use_whole_message(cap)) << r.word1 << " " << r.word2;
    EXPECT_EQ(r.avx2, chacha20_poly1305_use_avx2(cap)) << r.word1 << " " << r.word2;
  }
}

// A random state for the 256-bit kernels; extreme 1 lets the block counter run over its 32 bits,
// extreme 2 takes the largest clamped r and an accumulator of all ones.
CHACHA20_POLY1305_PASS_STATE pass_state(std::mt19937_64 &rng, int extreme) {
  const uint64_t kMaxR0 = 0x0ffffffc0fffffff, kMaxR1 = 0x0ffffffc0ffffffc;
  CHACHA20_POLY1305_PASS_STATE st{};
  for (uint32_t &w : st.words) w = uint32_t(rng());
  if (extreme == 1) st.words[8] = 0xfffffff0;
  st.r0 = extreme == 2 ? kMaxR0 : rng() & kMaxR0;
  st.r1 = extreme == 2 ? kMaxR1 : rng() & kMaxR1;
  st.s1 = st.r1 + (st.r1 >> 2);
  st.h[0] = extreme == 2 ? ~uint64_t(0) : rng();
  st.h[1] = extreme == 2 ? ~uint64_t(0) : rng();
  st.h[2] = extreme == 2 ? 4 : rng() % 5;
  return st;
}

void expect_same_state(const CHACHA20_POLY1305_PASS_STATE &want, const CHACHA20_POLY1305_PASS_STATE &got,
                       const std::string &what) {
  EXPECT_EQ(want.h[0], got.h[0]) << what;
  EXPECT_EQ(want.h[1], got.h[1]) << what;
  EXPECT_EQ(want.h[2], got.h[2]) << what;
  EXPECT_EQ(0, memcmp(want.words, got.words, sizeof(want.words))) << what;
}

bool has_avx2_bmi2() { return CRYPTO_raw_cpu_has(2, 5) && CRYPTO_raw_cpu_has(2, 8); }

// The main pass of the 256-bit paths: the assembly kernel against its C++ twin on the same
// state, for both placements of the last four hashed blocks, with the stream ahead of, inside
// (in place) or partly behind the output, at every alignment class, from random and extreme
// accumulators and keys.
TEST(ChaPolyPass, AssemblyMatchesTwin) {
  if (!has_avx2_bmi2()) GTEST_SKIP() << "no AVX2 and BMI2";
  using Pass = decltype(&chacha20_poly1305_pass_avx2);
  // Layouts of out, in and the hashed stream in one buffer: apart (the stream is in), in place,
  // and the stream starting 448 bytes before out, as in seal.
  enum Layout { kApart, kInPlace, kStreamBehind };
  std::mt19937_64 rng(0x140140);
  for (int seal : {0, 1}) {
    for (Layout layout : {kApart, kInPlace, kStreamBehind}) {
      for (size_t passes : {1, 2, 5}) {
        for (int extreme = 0; extreme < 3; extreme++) {
          const size_t align = rng() % 32, len = 512 * passes;
          Bytes buf = random_bytes(rng, 2 * len + 1024 + 32);
          if (extreme == 2) std::fill(buf.begin(), buf.end(), 0xff);
          const CHACHA20_POLY1305_PASS_STATE st = pass_state(rng, extreme);
          const size_t in_at = layout == kInPlace ? align + 448 : align,
                       out_at = layout == kInPlace ? in_at : align + len + 960,
                       hash_at = layout == kStreamBehind ? out_at - 448 : in_at;
          auto run = [&](Pass pass, CHACHA20_POLY1305_PASS_STATE &s) {
            s = st;
            Bytes b = buf;
            pass(b.data() + out_at, b.data() + in_at, passes, b.data() + hash_at, &s, seal);
            return b;
          };
          CHACHA20_POLY1305_PASS_STATE want_st, got_st;
          const Bytes want = run(chacha20_poly1305_pass_avx2, want_st),
                      got = run(chacha20_poly1305_pass_avx2_asm, got_st);
          const std::string what = "seal " + std::to_string(seal) + " layout " + std::to_string(layout) +
                                   " passes " + std::to_string(passes) + " extreme " +
                                   std::to_string(extreme);
          ASSERT_EQ(to_hex(want), to_hex(got)) << what;
          expect_same_state(want_st, got_st, what);
          EXPECT_EQ(uint32_t(st.words[8] + 8 * passes), got_st.words[8]) << what;
        }
      }
    }
  }
}

// The keystream pass, for every count of hashed blocks around the three a double round takes and
// the ones left for after the rounds, at unaligned addresses: nothing outside the 512 bytes of
// keystream is written and nothing past the hashed blocks read.
TEST(ChaPolyPass, KeystreamMatchesTwin) {
  if (!has_avx2_bmi2()) GTEST_SKIP() << "no AVX2 and BMI2";
  using Keystream = decltype(&chacha20_poly1305_keystream_avx2);
  std::mt19937_64 rng(0x140141);
  for (size_t blocks : {0, 1, 2, 3, 4, 16, 27, 28, 29, 30, 31, 32}) {
    for (int extreme = 0; extreme < 3; extreme++) {
      const CHACHA20_POLY1305_PASS_STATE st = pass_state(rng, extreme);
      const size_t ks_at = rng() % 32;
      Bytes hash = random_bytes(rng, 16 * blocks), room = random_bytes(rng, 512 + 64);
      auto run = [&](Keystream keystream, CHACHA20_POLY1305_PASS_STATE &s) {
        s = st;
        Bytes b = room;
        keystream(b.data() + ks_at, hash.data(), blocks, &s);
        return b;
      };
      CHACHA20_POLY1305_PASS_STATE want_st, got_st;
      const Bytes want = run(chacha20_poly1305_keystream_avx2, want_st),
                  got = run(chacha20_poly1305_keystream_avx2_asm, got_st);
      const std::string what = "blocks " + std::to_string(blocks) + " extreme " + std::to_string(extreme);
      ASSERT_EQ(to_hex(want), to_hex(got)) << what;
      EXPECT_EQ(to_hex(room.data(), ks_at), to_hex(got.data(), ks_at)) << what;
      EXPECT_EQ(to_hex(room.data() + ks_at + 512, 64 - ks_at), to_hex(got.data() + ks_at + 512, 64 - ks_at))
          << what;
      expect_same_state(want_st, got_st, what);
    }
  }
}

// Through the AEAD interface (whichever path the capability vector selects): extra input sealed
// by the method equals the oracle's seal of the concatenation, and any failed open leaves the
// whole output room zero.
TEST(ChaPolyAead, ExtraInputAndFailedOpens) {
  std::mt19937_64 rng(0x14101);
  for (size_t len : {0, 1, 63, 64, 65, 127, 128, 129, 255, 256, 257, 320, 321, 511, 512, 513, 2000}) {
    const Bytes key = random_bytes(rng, 32), nonce = random_bytes(rng, 12), ad = random_bytes(rng, 13),
                pt = random_bytes(rng, len);
    EVP_AEAD_CTX ctx;
    EVP_AEAD_CTX_zero(&ctx);
    ASSERT_EQ(1, EVP_AEAD_CTX_init(&ctx, EVP_aead_chacha20_poly1305(), key.data(), 32, 0, nullptr));

    const Bytes extra = random_bytes(rng, 1 + rng() % 70);
    const Bytes whole = cipher_oracle::chapoly_seal(key, nonce, ad, cat(pt, extra));
    Bytes out(len), tag(extra.size() + 16);
    size_t tag_len = 0;
    ASSERT_EQ(1,
              EVP_AEAD_CTX_seal_scatter(&ctx, out.data(), tag.data(), &tag_len, tag.size(), nonce.data(), 12,
                                        pt.data(), len, extra.data(), extra.size(), ad.data(), ad.size()));
    EXPECT_EQ(tag.size(), tag_len);
    EXPECT_EQ(to_hex(whole), to_hex(cat(out, tag))) << len;

    const Bytes sealed = cipher_oracle::chapoly_seal(key, nonce, ad, pt);
    for (size_t flip : {size_t(0), len / 2, len + 15}) {
      for (bool in_ad : {false, true}) {
        Bytes in = sealed, bad_ad = ad;
        if (in_ad) {
          bad_ad[flip % ad.size()] ^= 0x10;
        } else {
          in[flip] ^= 0x01;
        }
        Bytes opened(in.size(), 0x5a);
        size_t n = 1;
        ERR_clear_error();
        EXPECT_EQ(0, EVP_AEAD_CTX_open(&ctx, opened.data(), &n, opened.size(), nonce.data(), 12, in.data(),
                                       in.size(), bad_ad.data(), bad_ad.size()));
        EXPECT_EQ(CIPHER_R_BAD_DECRYPT, ERR_GET_REASON(ERR_peek_last_error()));
        EXPECT_TRUE(all_zero(opened.data(), opened.size())) << len << " " << flip;
      }
    }
    ctx.aead->cleanup(&ctx);
  }
}

}  // namespace
