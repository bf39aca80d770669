// Capability detection on synthetic processors, the override parser and the load-time wiring.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "cpucap/internal.h"

namespace {

using klt_lc::CapConflict;
using klt_lc::CpuidSnapshot;

// Packs four characters with the first in the lowest byte, as CPUID returns its vendor text:
// "Genu" becomes 0x756e6547.
constexpr uint32_t fourcc(const char *s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Sets nearly every feature bit, so a zero in an expected vector is the work of the detection
// code. The leaf 7 ECX pattern is easy to recognise and shows that this word passes through
// unchanged.
CpuidSnapshot intel(uint32_t eax) {
  CpuidSnapshot s;
  s.max_leaf = 0x16;
  // CPUID spreads the vendor text over EBX, EDX and ECX in that order, which is why ECX comes
  // last.
  s.vendor_ebx = fourcc("Genu");
  s.vendor_edx = fourcc("ineI");
  s.vendor_ecx = fourcc("ntel");
  s.leaf1_eax = eax;
  s.leaf1_ecx = 0xffffffff;
  s.leaf1_edx = 0xffffffff;
  s.leaf7_ebx = 0xffffffff;
  s.leaf7_ecx = 0x12345678;
  // Bits 0 to 2 say that the system saves the x87, SSE and AVX state.
  s.xcr0 = 0x7;
  return s;
}

// Differs from the Intel snapshot only in the vendor text, so differences in the results come from
// vendor and family rules.
CpuidSnapshot amd(uint32_t family_eax) {
  CpuidSnapshot s = intel(family_eax);
  s.vendor_ebx = fourcc("Auth");
  s.vendor_edx = fourcc("enti");
  s.vendor_ecx = fourcc("cAMD");
  return s;
}

std::array<uint32_t, 4> caps(const CpuidSnapshot &s) {
  std::array<uint32_t, 4> out;
  klt_lc::compute_capabilities(s, out.data());
  return out;
}

TEST(CpuCap, DetectionAdjustments) {
  struct Case {
    const char *name;
    CpuidSnapshot snap;
    std::array<uint32_t, 4> want;
  };
  CpuidSnapshot no_leaf7 = intel(0x000906ea);
  // The leaf 7 values stay in the snapshot but lie beyond the highest leaf, so the last two words
  // must come out as 0.
  no_leaf7.max_leaf = 6;
  CpuidSnapshot no_osxsave = intel(0x000906ea);
  // Bit 27 is OSXSAVE. Without it XCR0 may not be consulted, so the 0x7 still stored there must
  // not count.
  no_osxsave.leaf1_ecx &= ~(1u << 27);
  CpuidSnapshot no_ymm = intel(0x000906ea);
  // Only x87 and SSE state remain. OSXSAVE stays set, so bit 27 survives in this row while the row
  // without OSXSAVE lacks it.
  no_ymm.xcr0 = 0x3;
  CpuidSnapshot other = intel(0x000906ea);
  other.vendor_ebx = fourcc("Cent");
  // The words are leaf 1 EDX, leaf 1 ECX, leaf 7 EBX and leaf 7 ECX. Intel rows keep bit 30 of the
  // first word (0xffefffff) and the others lose it (0xbfefffff). For AMD, 0x00800f12 has base
  // family 0xF and extended family 8, giving 0x17, while 0x00a00611 has base family 6 and its
  // extended bits are not added.
  const Case cases[] = {
      // Intel: bit 20 cleared, bits 28/30 on; ECX bit 11 off; AVX-512F off.
      {"intel", intel(0x000906ea), {0xffefffff, 0xfffff7ff, 0xfffeffff, 0x12345678}},
      // Signatures that lose XSAVE also lose ADX.
      {"intel 50670", intel(0x00050671), {0xffefffff, 0xfbfff7ff, 0xfff6ffff, 0x12345678}},
      {"intel 80650", intel(0x10080655), {0xffefffff, 0xfbfff7ff, 0xfff6ffff, 0x12345678}},
      // AMD family 0x17 (0xF + 8) loses RDRAND, family 0x18 keeps it; never the Intel mark.
      {"amd 17h", amd(0x00800f12), {0xbfefffff, 0xbffff7ff, 0xfffeffff, 0x12345678}},
      {"amd 18h", amd(0x00900f00), {0xbfefffff, 0xfffff7ff, 0xfffeffff, 0x12345678}},
      {"amd 19h", amd(0x00a00f11), {0xbfefffff, 0xfffff7ff, 0xfffeffff, 0x12345678}},
      {"amd base family 6", amd(0x00a00611), {0xbfefffff, 0xbffff7ff, 0xfffeffff, 0x12345678}},
      {"other vendor", other, {0xbfefffff, 0xfffff7ff, 0xfffeffff, 0x12345678}},
      {"leaf 7 missing", no_leaf7, {0xffefffff, 0xfffff7ff, 0, 0}},
      // Without OS support for the vector registers: FMA, AVX and AVX2/AVX-512 bits go.
      {"no osxsave", no_osxsave, {0xffefffff, 0xe7ffe7ff, 0x3fdeffdf, 0x12345678}},
      {"xcr0 without ymm", no_ymm, {0xffefffff, 0xefffe7ff, 0x3fdeffdf, 0x12345678}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(caps(c.snap), c.want) << c.name;
  }
}

struct OverrideCase {
  const char *text;
  std::array<uint32_t, 4> before, after;
};

TEST(CpuCap, OverrideParser) {
  const std::array<uint32_t, 4> det = {0x178bfbff, 0x7ed8320b, 0x219c97a9, 0x0040069c};
  // The text before the colon acts on words 0 and 1 as one 64-bit value, low word first, and the
  // text after it on words 2 and 3. A leading ~ clears bits, | adds them, and a plain number
  // replaces the pair. For example, ~0x200000000000000 is bit 57, so it clears bit 25 of word 1.
  // Bit 30 may be added although the detected words lack it.
  const OverrideCase cases[] = {
      {"~0x200000000000000", det, {det[0], det[1] & ~0x02000000u, det[2], det[3]}},
      {":~0x20", det, {det[0], det[1], det[2] & ~0x20u, det[3]}},
      {"|0x40000000", det, {det[0] | 0x40000000u, det[1], det[2], det[3]}},
      {":|0x40000000", det, {det[0], det[1], det[2] | 0x40000000u, det[3]}},
      {"0X10", det, {0, 0, det[2], det[3]}},  // decimal 0, stops at 'X'
      {"~0x100000000", det, {det[0], det[1] & ~1u, det[2], det[3]}},
      {":~0x100000000", det, {det[0], det[1], det[2], det[3] & ~1u}},
      {"123:456", {0, 0, 0, 0}, {123, 0, 456, 0}},
      {"", det, det},
      {"~", det, det},
      {"~zz:~0x20", det, {det[0], det[1], det[2] & ~0x20u, det[3]}},
      {"0x 5", {0, 0, 0, 0}, {5, 0, 0, 0}},  // a zero pair accepts anything
      {"|0x10000", {0, 0, 0, 0}, {0x10000, 0, 0, 0}},
      {"0x99999999999999999999", {0, 0, 0, 0}, {0xffffffff, 0xffffffff, 0, 0}},  // saturates
  };
  for (const OverrideCase &c : cases) {
    std::array<uint32_t, 4> v = c.before;
    CapConflict conflict{};
    const bool ok = klt_lc::apply_cap_env(v.data(), c.text, &conflict);
    EXPECT_TRUE(ok) << c.text;
    EXPECT_EQ(v, c.after) << c.text;
  }
}

TEST(CpuCap, OverrideConflictsReportDetectedAndRequested) {
  uint32_t v[4] = {0x178bfbff, 0x7ed8320b, 0x219c97a9, 0x0040069c};
  CapConflict c{};
  // Bit 16 is clear in 0x219c97a9, so the request asks for something the processor was not found
  // to have. The report holds the requested operand itself, not its merge with the detected pair.
  EXPECT_FALSE(klt_lc::apply_cap_env(v, ":|0x10000", &c));
  EXPECT_EQ(c.found_lo, 0x219c97a9u);
  EXPECT_EQ(c.found_hi, 0x0040069cu);
  EXPECT_EQ(c.requested_lo, 0x10000u);
  EXPECT_EQ(c.requested_hi, 0u);
  EXPECT_EQ(v[2], 0x219c97a9u);  // unchanged
  // Requested high word bits are checked too, bit 30 is exempt only in the low word.
  EXPECT_FALSE(klt_lc::apply_cap_env(v, "|0x8000000000000000", &c));
  // Bit 63 of the request is bit 31 of the high word, which 0x7ed8320b does not have.
  EXPECT_EQ(c.requested_hi, 0x80000000u);
}

TEST(CpuCapDeathTest, RefusedOverrideAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint32_t pair[2] = {0x219c97a9, 0x0040069c};
  // Words are printed low first, in capitals and without leading zeros, so 0x0040069c appears as
  // 0x40069C, while a zero word appears as 0x00.
  EXPECT_DEATH(handle_cpu_env(pair, "|0x10000"),
               "Fatal Error: HW capability found: 0x219C97A9 0x40069C, but HW capability "
               "requested: 0x10000 0x00\\.");
}

TEST(CpuCapDeathTest, RefusedOverrideAbortsAtLoad) {
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  // A detected pair of zeros accepts any override, so nothing would be refused on such a
  // processor.
  if (raw[2] == 0 && raw[3] == 0) GTEST_SKIP() << "no leaf 7 on this processor";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process re-runs the binary, whose load-time detection reads the variable.
  const char *old = getenv("OPENSSL_ia32cap");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("OPENSSL_ia32cap", ":|0x10000", 1);
  // The child should die while loading, before it reaches abort(). If loading succeeded, abort()
  // would still end it, but without the message, and the match would fail.
  EXPECT_DEATH({ abort(); },
               "Fatal Error: HW capability found: 0x[0-9A-F]+ 0x[0-9A-F]+, but HW capability "
               "requested: 0x10000 0x00\\.");
  // Later tests compare the vector built at load time with this variable, so it must again hold
  // what the process started with.
  if (old) {
    setenv("OPENSSL_ia32cap", saved.c_str(), 1);
  } else {
    unsetenv("OPENSSL_ia32cap");
  }
}

TEST(CpuCap, LoadTimeVectorMatchesDetectionAndOverride) {
  uint32_t want[4];
  // Starts from detection without the override and applies the variable by hand; the result must
  // equal what loading produced.
  CRYPTO_raw_cpu_caps(want);
  const char *env = getenv("OPENSSL_ia32cap");
  if (env != nullptr) {
    ASSERT_TRUE(klt_lc::apply_cap_env(want, env, nullptr));
  }
  for (int i = 0; i < 4; i++) EXPECT_EQ(OPENSSL_ia32cap_P[i], want[i]) << "word " << i;
  // Detection forces bit 28 on, but an override may clear it, so the check holds only without one.
  EXPECT_TRUE(OPENSSL_ia32cap_P[0] & (1u << 28) || env != nullptr);
  EXPECT_FALSE(OPENSSL_ia32cap_P[1] & (1u << 11));
  EXPECT_EQ(FIPS_mode(), 0);
  // Called twice because a repeated call must be harmless.
  CRYPTO_library_init();
  CRYPTO_library_init();
}

}  // namespace
