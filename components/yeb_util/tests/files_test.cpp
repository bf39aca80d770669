#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "torvo_test_harness/scoped_env.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_util/launchd_plist.h"
#include "yeb_util/manifest.h"
#include "yeb_util/wrapper.h"

namespace {

namespace fs = std::filesystem;
using yeb_util::launchd_plist::LaunchdPlist;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    const char* h = std::getenv("HOME");
    home_ = h ? std::optional<std::string>(h) : std::nullopt;
  }
  void TearDown() override {
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }
  torvo_test_harness::TempDir temp_{"yeb_util_files"};
  fs::path dir_;
  std::optional<std::string> home_;
};

const char* const HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "    <dict>\n";

TEST(LaunchdPlist, LabelOnlyIsEightLines) {
  EXPECT_EQ(LaunchdPlist::new_("com.x").plist(), std::string(HEAD) +
                                                     "        <key>Label</key>\n"
                                                     "        <string>com.x</string>\n"
                                                     "    </dict>\n"
                                                     "</plist>\n");
}

TEST(LaunchdPlist, EntriesInFixedOrderWithEmptyContainers) {
  auto p = LaunchdPlist::new_("l").program_arguments({});
  p.environment_variables = std::map<std::string, std::string>{};
  p.run_at_load = false;
  p.throttle_interval = -5;
  EXPECT_EQ(p.plist(), std::string(HEAD) +
                           "        <key>Label</key>\n"
                           "        <string>l</string>\n"
                           "        <key>ProgramArguments</key>\n"
                           "        <array>\n"
                           "        </array>\n"
                           "        <key>EnvironmentVariables</key>\n"
                           "        <dict>\n"
                           "        </dict>\n"
                           "        <key>RunAtLoad</key>\n"
                           "        <false/>\n"
                           "        <key>ThrottleInterval</key>\n"
                           "        <integer>-5</integer>\n"
                           "    </dict>\n"
                           "</plist>\n");

  auto q = LaunchdPlist::new_("l");
  q.environment_variables = std::map<std::string, std::string>{{"B", "2"}, {"A", "1 & <x>"}};
  q.keep_alive = true;
  EXPECT_NE(q.plist().find("            <key>A</key>\n"
                           "            <string>1 &amp; &lt;x&gt;</string>\n"
                           "            <key>B</key>\n"),
            std::string::npos);
}

TEST(LaunchdPlist, ProductAgentParsesAsAPropertyList) {
  const auto agent = yeb_util::launchd_plist::product_launch_agent(
      "/Applications/Torvo CLI.app/Contents/MacOS/torvo_cli_desktop");
  const std::string xml = agent.plist();
  EXPECT_NE(
      xml.find("            <string>/Applications/Torvo CLI.app/Contents/MacOS/torvo_cli_desktop</string>\n"
               "            <string>--is-startup</string>\n"
               "            <string>--no-dashboard</string>\n"),
      std::string::npos);
  char tmpl[] = "/tmp/yeb_plist.XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  write_file(tmpl, xml);
  const std::string cmd = std::string(
                              "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
                              "assert d[\"Label\"]==\"com.belvane.driftquill.launcher\"; "
                              "assert d[\"AssociatedBundleIdentifiers\"]==[\"com.belvane.driftquill\"]; "
                              "assert len(d[\"ProgramArguments\"])==3' ") +
                          tmpl;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  ::unlink(tmpl);
}

TEST_F(TempDir, LaunchAgentFileUnderHome) {
  using yeb_os_shim::Os;
  torvo_test_harness::ScopedEnv env;
  ::setenv("HOME", dir_.c_str(), 1);
  env.unset("XDG_CONFIG_HOME");
  const auto agent = LaunchdPlist::new_("com.belvane.driftquill.launcher");
  EXPECT_EQ(*agent.get_file_path(Os::Mac),
            dir_ / "Library/LaunchAgents/com.belvane.driftquill.launcher.plist");
  // On Linux the login start is the desktop's autostart entry, under the configuration home; an
  // empty XDG_CONFIG_HOME names none.
  for (const char* config : {"", "relative"}) {
    env.set("XDG_CONFIG_HOME", config);
    EXPECT_EQ(*agent.get_file_path(Os::Linux),
              dir_ / ".config/autostart/com.belvane.driftquill.launcher.desktop")
        << config;
  }
  env.set("XDG_CONFIG_HOME", (dir_ / "conf").string());
  EXPECT_EQ(*agent.get_file_path(Os::Linux), dir_ / "conf/autostart/com.belvane.driftquill.launcher.desktop");
  ASSERT_TRUE(yeb_util::launchd_plist::create_launch_agent(agent));
  EXPECT_EQ(read_file(dir_ / "conf/autostart/com.belvane.driftquill.launcher.desktop"),
            agent.file_text(yeb_os_shim::Platform::real().os()));
  env.unset("XDG_CONFIG_HOME");

  ::setenv("HOME", "/home/\xFF", 1);
  auto bad = agent.get_file_path();
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is<yeb_util::Error::Directory>());
  EXPECT_TRUE(bad.error()
                  .get<yeb_util::Error::Directory>()
                  ->error.is<yeb_util::directories::DirectoryError::Utf8FromPathBuf>());
}

TEST_F(TempDir, WrappersRunTheToolWithEveryArgumentIntact) {
  const fs::path bin = dir_ / "my $HOME `x` \"q\" \\bin";
  fs::create_directories(bin);
  // Without the tool nothing is written and an existing script is left alone.
  write_file(bin / "y", "old");
  ASSERT_TRUE(yeb_util::wrapper::create_y_wrapper(bin));
  ASSERT_TRUE(yeb_util::wrapper::create_ychat_wrapper(bin));
  EXPECT_EQ(read_file(bin / "y"), "old");
  EXPECT_FALSE(fs::exists(bin / "ychat"));

  // A fake tool that prints each argument on its own line.
  write_file(bin / "torvo-cli", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
  ::chmod((bin / "torvo-cli").c_str(), 0755);
  fs::remove(bin / "y");
  fs::create_symlink(bin / "elsewhere", bin / "y");
  ASSERT_TRUE(yeb_util::wrapper::create_y_wrapper(bin));
  ASSERT_TRUE(yeb_util::wrapper::create_ychat_wrapper(bin));
  EXPECT_FALSE(fs::is_symlink(bin / "y"));
  EXPECT_FALSE(fs::exists(bin / "elsewhere"));
  for (const char* name : {"y", "ychat"}) {
    struct stat st {};
    ASSERT_EQ(::stat((bin / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
  }

  const std::string tool = bin.native() + "/torvo-cli";
  EXPECT_EQ(read_file(bin / "y"),
            "#!/bin/sh\n\"" + std::string(dir_.native()) +
                "/my \\$HOME \\`x\\` \\\"q\\\" \\\\bin/torvo-cli\" --show-legacy-warning \"$@\"\n");
  EXPECT_EQ(yeb_util::wrapper::detail::script_text("/Users/u/.local/bin", true),
            "#!/bin/sh\n\"/Users/u/.local/bin/torvo-cli\" --show-legacy-warning chat \"$@\"\n");

  for (const char* shell : {"dash", "bash"}) {
    for (const auto& [name, expected] : {std::pair{"y", "--show-legacy-warning\na\nb c\n"},
                                         std::pair{"ychat", "--show-legacy-warning\nchat\na\nb c\n"}}) {
      const fs::path out = dir_ / "out.txt";
      const std::string cmd =
          std::string(shell) + " '" + (bin / name).native() + "' a 'b c' > '" + out.native() + "'";
      // The folder name has no single quote, so single-quoting it for the test's own shell is safe.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << shell << " " << name;
      EXPECT_EQ(read_file(out), expected) << shell << " " << name;
    }
  }
}

TEST(BundleMetadata, JsonForms) {
  using yeb_util::manifest::FileType;
  using yeb_util::manifest::parse_bundle_metadata;
  EXPECT_EQ(parse_bundle_metadata(R"({"packaged_as": "deb"})")->packaged_as, FileType(FileType::Kind::Deb));
  EXPECT_EQ(parse_bundle_metadata(R"({"packaged_as": "dmg", "extra": [1]})")->packaged_as,
            FileType(FileType::Kind::Dmg));
  EXPECT_EQ(parse_bundle_metadata(R"({"packaged_as": {"other": "snap"}})")->packaged_as,
            FileType::other("snap"));
  for (const char* bad : {R"({"packaged_as": "other"})", R"({"packaged_as": "Dmg"})", R"({})", R"([])",
                          R"({"packaged_as": "deb", "packaged_as": "zip"})",
                          R"({"packaged_as": {"other": 1}})", R"({"packaged_as": "deb", "n": 6e11111118})"}) {
    EXPECT_FALSE(parse_bundle_metadata(bad)) << bad;
  }
  auto syntax = parse_bundle_metadata("{\n  \"packaged_as\": x}");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().line(), 2u);
  EXPECT_NE(syntax.error().display().find(" at line 2 column "), std::string::npos);
}

TEST(TargetTriple, KnownTextsAndOthers) {
  using yeb_util::manifest::TargetTriple;
  auto t = TargetTriple::from_text("x86_64-unknown-linux-gnu");
  EXPECT_EQ(t.kind(), TargetTriple::Kind::X86_64UnknownLinuxGnu);
  EXPECT_EQ(base::display(t), "x86_64-unknown-linux-gnu");
  auto o = TargetTriple::from_text("riscv64gc-unknown-linux-gnu");
  EXPECT_EQ(o.kind(), TargetTriple::Kind::Other);
  EXPECT_EQ(base::display(o), "riscv64gc-unknown-linux-gnu");
  EXPECT_EQ(yeb_util::manifest::Os::from_text("linux").kind(), yeb_util::manifest::Os::Kind::Linux);
  EXPECT_EQ(yeb_util::manifest::Os::from_text("haiku").text(), "haiku");
}

TEST_F(TempDir, BundleMetadataIsReadOnlyOnLinux) {
  using yeb_os_shim::Context;
  using yeb_os_shim::Os;
  using yeb_os_shim::Platform;
  using yeb_os_shim::env::Env;
  write_file(dir_ / "meta.json", R"({"packaged_as": "deb"})");
  const auto vars =
      std::map<std::string, std::string>{{"Y_BUNDLE_METADATA_PATH", (dir_ / "meta.json").native()}};

  auto mac = Context::with(yeb_os_shim::fs::Fs::real(), Env::from_fake(vars), Platform::fake(Os::Mac));
  EXPECT_EQ(*yeb_util::manifest::bundle_metadata_json(mac), std::nullopt);

  base::log::ScopedCapture capture;
  auto linux_ctx =
      Context::with(yeb_os_shim::fs::Fs::real(), Env::from_fake(vars), Platform::fake(Os::Linux));
  auto text = yeb_util::manifest::bundle_metadata_json(linux_ctx);
  ASSERT_TRUE(text);
  EXPECT_EQ(**text, R"({"packaged_as": "deb"})");
  EXPECT_TRUE(capture.sink().contains("Reading metadata at path: \"" + (dir_ / "meta.json").native() + "\""));

  auto missing = Context::with(yeb_os_shim::fs::Fs::real(),
                               Env::from_fake({{"Y_BUNDLE_METADATA_PATH", (dir_ / "nope.json").native()}}),
                               Platform::fake(Os::Linux));
  auto err = yeb_util::manifest::bundle_metadata_json(missing);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().is<yeb_util::Error::IoError>());
}

}  // namespace
