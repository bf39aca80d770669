#include "yeb_util/directories.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "torvo_test_harness/temp_dir.h"
#include "yeb_util/location.h"

namespace {

namespace dirs = yeb_util::directories;
using dirs::DirectoryError;
using yeb_os_shim::Context;
using yeb_os_shim::Os;
using yeb_os_shim::Platform;
using yeb_os_shim::env::Env;
using yeb_os_shim::fs::Fs;

// Saves and restores the variables a test changes, and gives it a private runtime folder.
class DirsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "Y_BUNDLE_METADATA_PATH", "APPIMAGE"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    tmp_ = temp_.path();
    ::setenv("XDG_RUNTIME_DIR", tmp_.c_str(), 1);
    ::unsetenv("TMPDIR");
  }
  void TearDown() override {
    for (const auto& [n, v] : saved_) {
      if (v) {
        ::setenv(n.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(n.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  torvo_test_harness::TempDir temp_{"yeb_util_dirs"};
  std::filesystem::path tmp_;
};

TEST_F(DirsTest, HomeBasedPaths) {
  ::setenv("HOME", "/Users/a/", 1);
  EXPECT_EQ(dirs::home_dir()->native(), "/Users/a/");
  EXPECT_EQ(dirs::config_dir()->native(), "/Users/a/Library/Application Support");
  EXPECT_EQ(dirs::yeb_data_dir()->native(), "/Users/a/Library/Application Support/torvo-cli");
  EXPECT_EQ(dirs::old_yeb_data_dir()->native(), "/Users/a/Library/Application Support/belvane-y");
  EXPECT_EQ(dirs::settings_path()->native(), "/Users/a/.torvo/settings/cli.json");
  EXPECT_EQ(dirs::home_local_bin()->native(), "/Users/a/.local/bin");
  EXPECT_EQ(*dirs::backups_dir_utf8(), "/Users/a/.belvane-y.dotfiles.bak");
  EXPECT_EQ(dirs::halfpost_cookie_path()->native(), "/Users/a/.halfpost/cookie");
  auto backup = dirs::utc_backup_dir();
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->parent_path().native(), "/Users/a/.belvane-y.dotfiles.bak");
  EXPECT_EQ(backup->filename().native().size(), std::string("2024-03-05_14-07-09").size());

  // Nothing is remembered between calls.
  ::setenv("HOME", "/home/b", 1);
  EXPECT_EQ(dirs::settings_path()->native(), "/home/b/.torvo/settings/cli.json");
}

TEST_F(DirsTest, EmptyHomeFallsBackToThePasswordDatabase) {
  ::setenv("HOME", "", 1);
  passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') GTEST_SKIP() << "no password entry";
  EXPECT_EQ(dirs::home_dir()->native(), pw->pw_dir);
}

TEST_F(DirsTest, NonUtf8HomeFailsOnlyTheUtf8Lookup) {
  ::setenv("HOME", "/home/\xFF", 1);
  EXPECT_EQ(dirs::home_local_bin()->native(), "/home/\xFF/.local/bin");
  auto r = dirs::backups_dir_utf8();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<DirectoryError::Utf8FromPathBuf>());
  EXPECT_EQ(r.error().display(),
            "PathBuf contains invalid UTF-8: /home/\xEF\xBF\xBD/.belvane-y.dotfiles.bak");
}

TEST_F(DirsTest, RuntimePathsUnderTmpdirJoinWithOneSeparator) {
  ::setenv("TMPDIR", "/var/folders/ab/cd/T/", 1);
  EXPECT_EQ(dirs::runtime_dir()->native(), "/var/folders/ab/cd/T/");
  EXPECT_EQ(dirs::desktop_socket_path()->native(), "/var/folders/ab/cd/T/torvorun/desktop.sock");
  EXPECT_EQ(dirs::local_remote_socket_path()->native(), "/var/folders/ab/cd/T/torvorun/remote.sock");
  EXPECT_EQ(dirs::logs_dir()->native(), "/var/folders/ab/cd/T/torvo-clilog");
  EXPECT_EQ(dirs::yebterm_socket_path("3f2a")->native(), "/var/folders/ab/cd/T/torvorun/t/3f2a.sock");
}

TEST_F(DirsTest, WithoutTmpdirThePrivateRuntimeFolderIsUsed) {
  EXPECT_EQ(dirs::runtime_dir()->native(), tmp_.native());
  EXPECT_EQ(dirs::desktop_socket_path()->native(), (tmp_ / "torvorun/desktop.sock").native());
  // Set but empty is unset: no folder relative to wherever the process was started.
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(dirs::runtime_dir()->native(), tmp_.native());
  EXPECT_EQ(dirs::private_logs_dir()->native(), (tmp_ / "torvo-clilog").native());
  ::setenv("HOME", "", 1);
  const auto home = dirs::home_dir();  // the password database's, when it has one
  EXPECT_TRUE(!home || home->is_absolute()) << home->native();
  ::unsetenv("TMPDIR");

  // A runtime folder that others can enter is not trusted; the private folder in /tmp is used.
  ::chmod(tmp_.c_str(), 0755);
  auto fallback = dirs::runtime_dir();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->native(), "/tmp/torvo-cli-" + std::to_string(::getuid()) + "/");
  struct stat st {};
  ASSERT_EQ(::stat(fallback->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(DirsTest, SessionIdsThatCouldLeaveTheSocketFolderAreRefused) {
  ::setenv("TMPDIR", "/run/x", 1);
  for (const char* id : {"../../evil", "a/b", "", "a.b", "id\n"}) {
    auto r = dirs::yebterm_socket_path(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().display(), "IO Error: invalid terminal session id");
  }
  EXPECT_EQ(dirs::yebterm_socket_path("Ab-9")->native(), "/run/x/torvorun/t/Ab-9.sock");
}

TEST(RuntimeDirFrom, SystemBufferMustBeAWellFormedCString) {
  using dirs::detail::runtime_dir_from;
  const std::optional<std::string> tmpdir = "/t/";
  EXPECT_EQ(runtime_dir_from(std::nullopt, std::string("/sys/\0", 6))->native(), "/sys/");
  EXPECT_EQ(runtime_dir_from(tmpdir, std::string("/sys/\0", 6))->native(), "/t/");
  EXPECT_EQ(runtime_dir_from(std::string(""), std::string("/s\0", 3))->native(), "");

  // The system's failures count even when TMPDIR is set.
  for (const auto& t : {tmpdir, std::optional<std::string>()}) {
    auto none = runtime_dir_from(t, "");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "data provided is not nul terminated");
    auto interior = runtime_dir_from(t, std::string("/a\0b\0", 5));
    ASSERT_FALSE(interior);
    EXPECT_EQ(interior.error().display(), "data provided contains an interior nul byte at pos 2");
    auto bad = runtime_dir_from(t, std::string("/a\xFF\0", 4));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "C string contained non-utf8 bytes");
    ASSERT_NE(bad.error().source(), nullptr);
    EXPECT_EQ(bad.error().source()->display(), "invalid utf-8 sequence of 1 bytes from index 2");
  }
}

TEST(BackupTimeName, FormatsUtcZeroPadded) {
  auto t = base::SystemTime::from_unix(1709647629, 999'000'000);  // 2024-03-05 14:07:09 UTC
  ASSERT_TRUE(t);
  ::setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(*dirs::detail::backup_time_name(*t), "2024-03-05_14-07-09");
  ::unsetenv("TZ");
}

TEST_F(DirsTest, ContextFunctionsFollowTheSubstitutedParts) {
  auto chroot = Fs::chroot();
  ASSERT_TRUE(chroot);
  const std::string root = chroot->chroot_path("/").native();
  auto ctx = Context::with(*chroot, Env::from_fake({{"HOME", "/home/t"}}), Platform::fake(Os::Mac));
  EXPECT_EQ(dirs::home_dir_ctx(ctx)->native(), root + "home/t");
  EXPECT_EQ(dirs::config_dir_ctx(ctx)->native(), "/home/t/Library/Application Support");

  ::setenv("HOME", "/home/real", 1);
  EXPECT_EQ(dirs::update_lock_path(ctx)->native(),
            root + "home/real/Library/Application Support/torvo-cli/update.lock");

  auto linux_ctx = Context::with(Fs::fake(), Env::from_fake({{"HOME", ""}}), Platform::fake(Os::Linux));
  EXPECT_TRUE(dirs::config_dir_ctx(linux_ctx).error().is<DirectoryError::NoHomeDirectory>());
  EXPECT_TRUE(dirs::home_dir_ctx(linux_ctx).error().is<DirectoryError::NoHomeDirectory>());
  EXPECT_EQ(dirs::resources_path_ctx(linux_ctx)->native(), "/usr/share/torvo-cli");
  EXPECT_EQ(dirs::themes_dir(linux_ctx)->native(), "/usr/share/torvo-cli/themes");
  EXPECT_EQ(dirs::bundle_metadata_path(linux_ctx)->native(),
            "/usr/share/torvo-cli/bundle-metadata/metadata.json");

  auto appimage = Context::with(Fs::fake(), Env::from_fake({{"APPIMAGE", "/x.AppImage"}}, "/mnt/app"),
                                Platform::fake(Os::Linux));
  EXPECT_EQ(dirs::resources_path_ctx(appimage)->native(), "/mnt/app/lib/torvo-cli-desktop");

  auto meta = Context::with(Fs::fake(), Env::from_fake({{"Y_BUNDLE_METADATA_PATH", "meta.json"}}),
                            Platform::fake(Os::Linux));
  EXPECT_EQ(dirs::bundle_metadata_path(meta)->native(), "meta.json");

  auto windows = Context::with(Fs::fake(), Env::from_fake({{"HOME", "/h"}}), Platform::fake(Os::Windows));
  auto cfg = dirs::config_dir_ctx(windows);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().display(), "unsupported platform: Windows");
  EXPECT_EQ(dirs::resources_path_ctx(windows)->native(),
            "/home/real/Library/Application Support/torvo-cli/resources");

  auto no_home = Context::with(Fs::fake(), Env::from_fake({}), Platform::fake(Os::Mac));
  EXPECT_TRUE(dirs::config_dir_ctx(no_home).error().is<DirectoryError::NoHomeDirectory>());
  EXPECT_EQ(dirs::resources_path_ctx(no_home)->native(), "/Applications/Torvo CLI.app/Contents/Resources");
}

TEST_F(DirsTest, RealHandleGivesThePlainResults) {
  ::setenv("HOME", "/home/r", 1);
  ::unsetenv("APPIMAGE");
  auto ctx = Context::new_();
  EXPECT_EQ(dirs::home_dir_ctx(ctx)->native(), "/home/r");
  EXPECT_EQ(dirs::config_dir_ctx(ctx)->native(), dirs::config_dir()->native());
  EXPECT_EQ(dirs::resources_path_ctx(ctx)->native(), "/usr/share/torvo-cli");
}

TEST(AppLocation, BundleIsRecognisedOnlyByItsExactLayout) {
  using yeb_util::detail::bundle_of_exe;
  EXPECT_EQ(bundle_of_exe("/Applications/Torvo CLI.app/Contents/MacOS/torvo_cli_desktop")->native(),
            "/Applications/Torvo CLI.app");
  EXPECT_EQ(bundle_of_exe("/Users/u/Desktop/Torvo CLI.app/Contents/MacOS/torvo_cli_desktop")->native(),
            "/Users/u/Desktop/Torvo CLI.app");
  EXPECT_FALSE(bundle_of_exe("/Applications/Other.app/Contents/MacOS/torvo_cli_desktop"));
  EXPECT_FALSE(bundle_of_exe("/build/bin/torvo_cli_desktop"));
  EXPECT_FALSE(bundle_of_exe("MacOS/x"));
  // The test binary lives in a build folder, so the fixed fallback comes back.
  EXPECT_EQ(yeb_util::app_bundle_path().native(), "/Applications/Torvo CLI.app");
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(DirsTest, PrivateFolderIsMadeOrCheckedWithoutFollowingLinks) {
  namespace fs = std::filesystem;
  const fs::path target = tmp_ / "target";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;  // what is at the place first
    const char* refusal;                         // none: made or accepted, mode 0700
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, nullptr},
      {"ours and open to all", [](const fs::path& p) { fs::create_directory(p), ::chmod(p.c_str(), 0777); },
       nullptr},
      {"a link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(target, p); },
       "it is a link or not a directory"},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(tmp_ / "nowhere", p); },
       "it is a link or not a directory"},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "it is a link or not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = tmp_ / "place";
    fs::remove_all(place);
    c.plant(place);
    auto made = dirs::make_private_dir(place);
    if (!c.refusal) {
      ASSERT_TRUE(made) << made.error().display();
      EXPECT_EQ(mode_of(place), 0700u);
      continue;
    }
    ASSERT_FALSE(made);
    const auto* refused = made.error().get<DirectoryError::Refused>();
    ASSERT_NE(refused, nullptr) << made.error().display();
    EXPECT_EQ(made.error().display(), "refusing the folder \"" + place.string() + "\": " + c.refusal);
    EXPECT_EQ(mode_of(target), 0755u);  // a link's target is never touched
  }
  if (::geteuid() == 0) {
    const fs::path theirs = tmp_ / "theirs";
    fs::create_directory(theirs);
    ::chmod(theirs.c_str(), 0777);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    auto made = dirs::make_private_dir(theirs);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().display(),
              "refusing the folder \"" + theirs.string() + "\": it belongs to another user (uid 65534)");
    EXPECT_EQ(mode_of(theirs), 0777u);
  }
}

TEST_F(DirsTest, RefusedTmpdirFolderFallsBackToThePrivateRuntimeFolder) {
  namespace fs = std::filesystem;
  const fs::path shared = tmp_ / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  ::setenv("TMPDIR", shared.c_str(), 1);
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, shared / "torvorun");

  std::optional<DirectoryError> refused;
  auto sockets = dirs::private_socket_dir(&refused);
  ASSERT_TRUE(sockets) << sockets.error().display();
  EXPECT_EQ(sockets->native(), (tmp_ / "torvorun").native());  // under XDG_RUNTIME_DIR
  EXPECT_EQ(mode_of(*sockets), 0700u);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->display(), "refusing the folder \"" + (shared / "torvorun").string() +
                                    "\": it is a link or not a directory");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Nothing planted: TMPDIR's folder is used and nothing is refused.
  std::optional<DirectoryError> none;
  auto logs = dirs::private_logs_dir(&none);
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->native(), (shared / "torvo-clilog").native());
  EXPECT_FALSE(none);

  // The fallback refused too: the error tells both.
  fs::remove_all(tmp_ / "torvorun");
  std::ofstream(tmp_ / "torvorun") << "x";
  auto neither = dirs::private_socket_dir();
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().display(),
            "refusing the fallback folder \"" + (tmp_ / "torvorun").string() +
                "\": it is a link or not a directory, after refusing the folder \"" +
                (shared / "torvorun").string() + "\": it is a link or not a directory");
}

TEST(AppLocation, ExecutablePathIsResolved) {
  auto exe = yeb_util::current_exe_origin();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(std::filesystem::canonical(*exe), *exe);
  EXPECT_EQ(exe->filename(), "yeb_util_tests");
}

}  // namespace
