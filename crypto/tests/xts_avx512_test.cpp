// The AVX-512 XTS routines against known vectors and against the AES-NI pair. Decryption runs in
// two builds: the production one (needs VBMI2) and one whose only difference is a plain-shift
// double shift, so the decryption logic is checked on processors without VBMI2. Every buffer a
// routine reads or writes ends at an inaccessible page.

#include "fipsmodule/aes/xts_avx512.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cipher_oracle.h"
#include "cipher_test_util.h"
#include "guarded_memory.h"

using namespace cipher_test;

namespace {

struct Cpu {
  bool aesni = false, avx512 = false, vbmi2 = false;
};

Cpu probe_cpu() {
  Cpu c;
  unsigned a, b, cx, d;
  if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
  c.aesni = ((cx >> 25) & 1) && ((cx >> 19) & 1);
  if (!((cx >> 27) & 1) || __get_cpuid_max(0, nullptr) < 7) return c;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  __cpuid_count(7, 0, a, b, cx, d);
  // F, BW, VL with the ZMM state enabled, plus VAES and VPCLMULQDQ.
  c.avx512 = (lo & 0xE6) == 0xE6 && (b & 0xC0010000u) == 0xC0010000u && ((cx >> 9) & 1) && ((cx >> 10) & 1);
  c.vbmi2 = c.avx512 && ((cx >> 6) & 1);
  return c;
}

const Cpu &cpu() {
  static const Cpu c = probe_cpu();
  return c;
}

typedef void (*xts_fn)(const uint8_t *, uint8_t *, size_t, const AES_KEY *, const AES_KEY *, const uint8_t *);

struct Build {
  const char *name;
  bool needs_vbmi2;
  xts_fn decrypt;
};

void PrintTo(const Build &b, std::ostream *os) { *os << b.name; }

const Build kBuilds[] = {
    {"vbmi2", true, aes_hw_xts_decrypt_avx512},
    {"plain_shift", false, aes_hw_xts_decrypt_avx512_plain_shift_for_testing},
};

struct Keys {
  AES_KEY enc, dec, tweak;
  explicit Keys(const Bytes &key64) {
    aes_hw_set_encrypt_key(key64.data(), 256, &enc);
    aes_hw_set_decrypt_key(key64.data(), 256, &dec);
    aes_hw_set_encrypt_key(key64.data() + 32, 256, &tweak);
  }
};

class XtsAvx512 : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (!cpu().avx512 || !cpu().aesni) {
      GTEST_SKIP() << "this processor lacks AVX-512 F/BW/VL with VAES, VPCLMULQDQ and AES-NI";
    }
    if (GetParam().needs_vbmi2 && !cpu().vbmi2) GTEST_SKIP() << "this processor lacks AVX-512 VBMI2";
  }
};

TEST_P(XtsAvx512, Wycheproof) {
  auto j = wycheproof("aes_xts_test.json");
  if (j.is_null()) GTEST_SKIP() << "Wycheproof vectors not present";
  int n = 0;
  Guarded g_in(1 << 16), g_out(1 << 16);
  ASSERT_TRUE(g_in.ok() && g_out.ok());
  for (const auto &grp : j["testGroups"]) {
    for (const auto &t : grp["tests"]) {
      Bytes key = hex(t["key"].get<std::string>()), iv = hex(t["iv"].get<std::string>()),
            msg = hex(t["msg"].get<std::string>()), ct = hex(t["ct"].get<std::string>());
      if (key.size() != 64 || t["result"] != "valid" || msg.size() < 16 || msg.size() > (1 << 16)) continue;
      iv.resize(16, 0);
      Keys k(key);
      const uint8_t *in = g_in.put(msg.data(), msg.size());
      uint8_t *out = g_out.tail(msg.size());
      aes_hw_xts_encrypt_avx512(in, out, msg.size(), &k.enc, &k.tweak, iv.data());
      ASSERT_EQ(to_hex(ct), to_hex(out, ct.size())) << t["tcId"];
      in = g_in.put(ct.data(), ct.size());
      GetParam().decrypt(in, out, ct.size(), &k.dec, &k.tweak, iv.data());
      ASSERT_EQ(to_hex(msg), to_hex(out, msg.size())) << t["tcId"];
      n++;
    }
  }
  EXPECT_GT(n, 0);
}

// Every length up to several sixteen-block groups plus the lengths where the bulk loops, the
// partial vector and the stealing step meet, in place and out of place. The reference output is
// itself checked against an independent implementation on a spread of lengths.
TEST_P(XtsAvx512, MatchesAesNiPair) {
  std::vector<size_t> lengths;
  for (size_t len = 16; len <= 600; len++) lengths.push_back(len);
  for (size_t len : {4096 + 15, 4096 + 16, 16 * 16 * 3 + 5}) lengths.push_back(len);
  std::mt19937_64 rng(1619);
  Guarded g_in(8192), g_out(8192);
  ASSERT_TRUE(g_in.ok() && g_out.ok());
  for (size_t len : lengths) {
    SCOPED_TRACE(len);
    Bytes key = random_bytes(rng, 64), iv = random_bytes(rng, 16), pt = random_bytes(rng, len);
    Keys k(key);
    Bytes ct(len);
    aes_hw_xts_encrypt(pt.data(), ct.data(), len, &k.enc, &k.tweak, iv.data());
    if (len % 16 == 1 || len > 600) {
      ASSERT_EQ(to_hex(cipher_oracle::aes_xts_encrypt(key, iv, pt)), to_hex(ct));
    }

    uint8_t *out = g_out.tail(len);
    aes_hw_xts_encrypt_avx512(g_in.put(pt.data(), pt.size()), out, len, &k.enc, &k.tweak, iv.data());
    ASSERT_EQ(to_hex(ct), to_hex(out, len));
    GetParam().decrypt(g_in.put(ct.data(), ct.size()), out, len, &k.dec, &k.tweak, iv.data());
    ASSERT_EQ(to_hex(pt), to_hex(out, len));

    uint8_t *buf = g_out.put(pt.data(), pt.size());
    aes_hw_xts_encrypt_avx512(buf, buf, len, &k.enc, &k.tweak, iv.data());
    ASSERT_EQ(to_hex(ct), to_hex(buf, len)) << "in place";
    GetParam().decrypt(buf, buf, len, &k.dec, &k.tweak, iv.data());
    ASSERT_EQ(to_hex(pt), to_hex(buf, len)) << "in place";
  }
}

TEST_P(XtsAvx512, ShortUnitsWriteNothing) {
  Bytes key(64, 5), iv(16, 1), in(16, 2);
  Keys k(key);
  for (size_t len = 0; len < 16; len++) {
    Bytes out(16, 0xcc);
    aes_hw_xts_encrypt_avx512(in.data(), out.data(), len, &k.enc, &k.tweak, iv.data());
    GetParam().decrypt(in.data(), out.data(), len, &k.dec, &k.tweak, iv.data());
    EXPECT_EQ(Bytes(16, 0xcc), out) << len;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, XtsAvx512, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<Build> &i) { return std::string(i.param.name); });

}  // namespace
