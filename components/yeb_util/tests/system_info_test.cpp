/*
 * Feeds literal command output and file contents to the parsers in si::detail, so those cases need
 * no external tool, then calls the live functions on the host. Parsers that can fail return a
 * value that tests false. The identity tests skip their live part when no machine id is available;
 * the OS version and tool lookup tests have no such skip and depend on the host.
 */
#include "yeb_util/system_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

namespace {

namespace si = yeb_util::system_info;

// A missing patch stays std::nullopt in the parsed value and is printed as 0, so 14.1 displays as
// 14.1.0.
TEST(SwVers, ParsesVersionAndBuild) {
  auto v = si::detail::parse_sw_vers("ProductName:\tmacOS\nProductVersion:\t14.1\nBuildVersion:\t23B74\n");
  ASSERT_TRUE(v);
  const auto& m = std::get<si::MacOs>(v->variant());
  EXPECT_EQ(m.major, 14);
  EXPECT_EQ(m.minor, 1);
  EXPECT_EQ(m.patch, std::nullopt);
  EXPECT_EQ(m.build, "23B74");
  EXPECT_EQ(v->display(), "macOS 14.1.0 (23B74)");

  auto p = si::detail::parse_sw_vers("ProductVersion: 15.0.1\nBuildVersion: 24A348\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<si::MacOs>(p->variant()).patch, 1);
  EXPECT_EQ(p->display(), "macOS 15.0.1 (24A348)");

  // A numeric major and minor are both required, and so is a build line: 14 alone, 14.x and either
  // line by itself are refused.
  for (const char* bad :
       {"ProductVersion:\t14\nBuildVersion:\t23B74", "ProductVersion:\t14.x\nBuildVersion:\t1",
        "ProductVersion:\t14.1", "BuildVersion:\t23B74", "",
        // One sign at most: a second one is no number.
        "ProductVersion:\t+-14.2\nBuildVersion:\tX"}) {
    EXPECT_FALSE(si::detail::parse_sw_vers(bad)) << bad;
  }
  // The patch is treated more leniently than the minor: beta is not a number, yet parsing succeeds
  // and 0 is displayed. One leading plus sign is also accepted.
  auto junk_patch = si::detail::parse_sw_vers("ProductVersion:\t+14.2.beta\nBuildVersion:\tX");
  ASSERT_TRUE(junk_patch);
  EXPECT_EQ(junk_patch->display(), "macOS 14.2.0 (X)");
}

TEST(Ioreg, TakesTheQuotedUuid) {
  const char* out =
      "+-o J316sAP  <class IOPlatformExpertDevice, id 0x100000209>\n"
      "    {\n"
      "      \"IOPlatformSerialNumber\" = \"XYZ\"\n"
      "      \"IOPlatformUUID\" = \"12345678-ABCD-4EF0-9876-0123456789AB\"\n"
      "    }\n";
  EXPECT_EQ(*si::detail::parse_ioreg(out), "12345678-ABCD-4EF0-9876-0123456789AB");
  auto none = si::detail::parse_ioreg("nothing here\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "could not find the os hwid");
  EXPECT_FALSE(si::detail::parse_ioreg("  \"IOPlatformUUID\" missing\n"));
}

TEST(SystemId, IsTheLowerHexSha256OfThePlatformId) {
  EXPECT_EQ(si::detail::system_id_of("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto id = si::get_system_id();
  if (!id) GTEST_SKIP() << "no machine id here";
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(*si::get_system_id(), *id);
  EXPECT_EQ(*id, si::detail::system_id_of(*si::raw_system_id()));
}

// Its hexadecimal digits, lower-cased, without the dashes of the UUID form.
std::string digits_of(std::string_view id) {
  std::string out;
  for (char c : id)
    if (c != '-') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

TEST(SystemId, DerivedFromTheMachineIdWithoutShowingIt) {
  const std::string machine = "0123456789abcdef0123456789abcdef";
  const auto derived = si::detail::app_specific_id(machine + "\n");
  ASSERT_TRUE(derived);
  ASSERT_EQ(derived->size(), 36u);
  for (size_t at : {8, 13, 18, 23}) EXPECT_EQ((*derived)[at], '-') << *derived;
  // Index 14 is the first digit of the third group, where a UUID carries its version.
  EXPECT_EQ((*derived)[14], '4') << *derived;
  EXPECT_EQ(derived->find_first_of("abcdef"), std::string::npos) << *derived;
  EXPECT_EQ(si::detail::app_specific_id(machine), derived);
  EXPECT_EQ(si::detail::app_specific_id("0123456789ABCDEF0123456789ABCDEF"), derived);
  EXPECT_NE(digits_of(*derived), machine);
  EXPECT_NE(si::detail::app_specific_id("1123456789abcdef0123456789abcdef"), derived);
  // Exactly 32 hexadecimal digits are required: these are empty, too short, ending in g, and two
  // digits too long.
  for (const char* bad :
       {"", "0123", "0123456789abcdef0123456789abcdeg", "0123456789abcdef0123456789abcdef00"})
    EXPECT_FALSE(si::detail::app_specific_id(bad)) << bad;

  auto raw = si::raw_system_id();
  if (!raw) GTEST_SKIP() << "no machine id here";
  std::ifstream file("/etc/machine-id");
  std::string on_disk;
  file >> on_disk;
  // An empty string is found at position 0, so this also requires that /etc/machine-id was read.
  EXPECT_EQ(digits_of(*raw).find(on_disk.substr(0, 8)), std::string::npos);
}

TEST(OsVersion, LinuxFormsAndTheRunningSystem) {
  // The first OsRelease value wins, the second is the fallback, and with neither the dash is
  // dropped too.
  EXPECT_EQ(si::OSVersion(si::LinuxOs{"6.1.0", si::OsRelease{"Debian GNU/Linux 12 (bookworm)", "Debian"}})
                .display(),
            "Linux 6.1.0 - Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(si::OSVersion(si::LinuxOs{"6.1.0", si::OsRelease{std::nullopt, "Debian"}}).display(),
            "Linux 6.1.0 - Debian");
  EXPECT_EQ(si::OSVersion(si::LinuxOs{"6.1.0", si::OsRelease{}}).display(), "Linux 6.1.0");
  EXPECT_EQ(si::OSVersion(si::WindowsOs{"Windows 10", 19045}).display(),
            "Windows 10 (or newer) - build 19045");
  EXPECT_EQ(si::OSVersion(si::FreeBsdOs{"14.0"}).display(), "FreeBSD 14.0");

  // Both quote styles are stripped, a backslash-escaped quote is unescaped, and the comment line
  // is ignored.
  auto rel = si::detail::parse_os_release("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME='Deb \\\"12\\\"'\n# c\n");
  EXPECT_EQ(*rel.name, "Debian GNU/Linux");
  EXPECT_EQ(*rel.pretty_name, "Deb \"12\"");

  // Needs a Linux host: rfind with position 0 is a prefix test.
  const auto& v = si::os_version();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->display().rfind("Linux ", 0), 0u);
}

TEST(Which, FirstLineTrimmed) {
  // Trimming covers the carriage return as well, and a blank first line gives no path.
  EXPECT_EQ(*si::detail::parse_which(" /usr/bin/hpinit \r\nsecond\n"), "/usr/bin/hpinit");
  EXPECT_FALSE(si::detail::parse_which(""));
  EXPECT_FALSE(si::detail::parse_which("  \n"));
  EXPECT_FALSE(si::which_hpinit());  // not installed here
  EXPECT_FALSE(si::is_hpinit_available());
}

}  // namespace
