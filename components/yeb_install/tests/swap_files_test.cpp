#include "yeb_install/swap_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace swap_files = yeb_install::swap_files;

constexpr std::string_view NEW_BUILD = "new build\n";
constexpr std::string_view NEW_BUILD_SHA256 =
    "288765569ab03c0fbf107b0f870fb74c42fff3d4b295613911a955cf8e967492";
constexpr std::string_view OLD_BUILD = "old build\n";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().native());
  std::sort(out.begin(), out.end());
  return out;
}

// An installed AppImage in a folder of its own and a verified download in a private folder, as the
// update leaves them for the swap command.
struct SwapFiles : ::testing::Test {
  fs::path root, apps, app, downloads, download;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "swap-files-XXXXXX").native();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = fs::canonical(tmpl);  // the command refuses a link anywhere on its paths
    apps = root / "apps";
    app = apps / "Torvo_CLI.AppImage";
    downloads = root / "download";
    download = downloads / "Torvo_CLI.AppImage";
    fs::create_directories(apps);
    fs::create_directories(downloads);
    write(app, OLD_BUILD);
    fs::permissions(app, fs::perms(0750));
    write(download, NEW_BUILD);
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(SwapFiles, PutsTheVerifiedDownloadInPlaceWithTheAppImagesMode) {
  testing::internal::CaptureStdout();
  const auto words = swap_files::arguments(NEW_BUILD_SHA256, download, app);
  ASSERT_EQ(words.front(), "_");
  const int status = swap_files::run_internal_command(std::span(words).subspan(1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "success\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read(app), NEW_BUILD);
  EXPECT_EQ(fs::status(app).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Torvo_CLI.AppImage"});  // no copy, no old file
}

// Run with raised rights, it replaces only the regular file it is told about, with a regular file of
// the user who asked, both reached without a link, and only with what matches the digest.
TEST_F(SwapFiles, RefusesWhatItWasNotAskedToReplace) {
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  write(elsewhere / "Torvo_CLI.AppImage", "someone else's\n");
  fs::create_symlink(download, downloads / "link.AppImage");
  fs::create_symlink(downloads, root / "download-link");
  fs::create_symlink(elsewhere / "Torvo_CLI.AppImage", apps / "Linked.AppImage");
  fs::create_symlink(apps, root / "apps-link");
  fs::create_directories(downloads / "folder.AppImage");
  struct Case {
    const char* name;
    std::string sha256;
    fs::path download;
    fs::path appimage;
    uid_t owner;
    std::string refusal;  // the beginning of the failure text
  };
  const std::string sha(NEW_BUILD_SHA256);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"a digest in upper case", upper, download, app, me, "the expected digest is not a SHA-256 digest"},
      {"another file's digest", std::string(64, 'a'), download, app, me,
       "the download does not match its digest. Expected: " + std::string(64, 'a') + ", Actual: " + sha},
      {"a relative download", sha, "download/Torvo_CLI.AppImage", app, me,
       "the download and the AppImage must be named by absolute paths"},
      {"a dot-dot in the AppImage's path", sha, download, apps / ".." / "apps" / "Torvo_CLI.AppImage", me,
       "the download and the AppImage must be named by absolute paths"},
      {"a download that is a link", sha, downloads / "link.AppImage", app, me, "cannot open the download: "},
      {"a download reached through a linked folder", sha, root / "download-link" / "Torvo_CLI.AppImage", app,
       me, "cannot open the download: "},
      {"a download that is a folder", sha, downloads / "folder.AppImage", app, me,
       "the download is not a regular file"},
      {"another user's download", sha, download, app, me + 1, "the download belongs to another user"},
      {"an AppImage that is a link", sha, download, apps / "Linked.AppImage", me,
       "the AppImage is not a regular file"},
      {"an AppImage reached through a linked folder", sha, download,
       root / "apps-link" / "Torvo_CLI.AppImage", me, "cannot open the AppImage's folder: "},
      {"no AppImage there", sha, download, apps / "Missing.AppImage", me, "cannot find the AppImage: "},
  };
  const auto before = names_in(apps);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = swap_files::swap(c.sha256, c.download, c.appimage, c.owner);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), yeb_install::Error::Kind::UpdateFailed);
    EXPECT_TRUE(r.error().text().starts_with(c.refusal)) << r.error().text();
    EXPECT_EQ(read(app), OLD_BUILD);
    EXPECT_EQ(read(elsewhere / "Torvo_CLI.AppImage"), "someone else's\n");
    EXPECT_EQ(names_in(apps), before);  // nothing staged is left behind
  }

  // The command line says what failed, and fails.
  testing::internal::CaptureStdout();
  const auto words = swap_files::arguments(upper, download, app);
  EXPECT_EQ(swap_files::run_internal_command(std::span(words).subspan(1)), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "the expected digest is not a SHA-256 digest\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(swap_files::run_internal_command(std::vector<std::string>{"finish-update"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown internal command\n");
}

}  // namespace
