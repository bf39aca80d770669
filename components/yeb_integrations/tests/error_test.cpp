/*
 * Checks the integration errors, the backup copies and the single-file integration. The error
 * tests build values directly and compare their short, verbose and debug texts, or the kind a
 * wrapper turns them into. The backup and file tests work on real files under a sandbox home,
 * where modes and folder permissions are part of what is checked. The last test runs as another
 * user, because root would not be stopped by a closed folder.
 */
#include "yeb_integrations/error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "support.h"
#include "yeb_integrations/backup.h"
#include "yeb_integrations/file.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;
using base::IoErrorKind;

TEST(IntegrationError, DisplayTexts) {
  struct Case {
    Error error;
    std::string display;
  };
  // A quote inside a bundle identifier comes back escaped, and PermissionDenied shows only its
  // path: the IO error it carries is left out here and appears in the verbose message.
  const Case cases[] = {
      {ErrorCases::LegacyInstallation{"x"}, "Legacy integration: x"},
      {ErrorCases::ImproperInstallation{"x"}, "Improper integration installation: x"},
      {ErrorCases::NotInstalled{"x"}, "Integration not installed: x"},
      {ErrorCases::FileDoesNotExist{"/a/b"}, "File does not exist: /a/b"},
      {IoError(IoErrorKind::Other, "boom"), "IO Error: boom"},
      {StripPrefixError{}, "prefix not found"},
      {Error::custom("plain"), "plain"},
      {InputMethodError(InputMethodErrorCases::NoInputSourcesForBundleIdentifier{"a\"b"}),
       "No input sources for bundle identifier \"a\\\"b\""},
      {InputMethodError(InputMethodErrorCases::OSStatusError{-50}), "OSStatus error code: -50"},
      {ErrorCases::ApplicationNotInstalled{"x"}, "Application not installed: x"},
      {ErrorCases::PermissionDenied{"/p", IoError(IoErrorKind::PermissionDenied)}, "Permission denied: /p"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// The wrapped error prints the context, a colon and then the cause, while source() gives the cause
// alone, so callers can still examine it.
TEST(IntegrationError, ContextWrapsAndExposesCause) {
  base::Result<void, IoError> failed = base::err(IoError(IoErrorKind::Other, "exists"));
  Result<> r =
      with_context(std::move(failed), [](const IoError&) { return "Could not create symlink /x/y"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Could not create symlink /x/y: IO Error: exists");
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->display(), "IO Error: exists");
}

// Only a permission failure is turned into a kind that carries the path; NotFound stays a plain IO
// error.
TEST(IntegrationError, WithPathKeepsNotFoundAsIo) {
  auto nf = with_path(base::Result<void, IoError>(base::err(IoError(IoErrorKind::NotFound))), "/f");
  EXPECT_TRUE(nf.error().is<ErrorCases::Io>());
  auto pd = with_path(base::Result<void, IoError>(base::err(IoError(IoErrorKind::PermissionDenied))), "/f");
  ASSERT_TRUE(pd.error().is<ErrorCases::PermissionDenied>());
  EXPECT_EQ(pd.error().get<ErrorCases::PermissionDenied>()->path, "/f");
}

// Kinds without a text of their own fall back to the display text plus a line end. The escape
// sequences are part of the expected text: 1 is bold, 35 magenta and 31 red, while 0 and 39 switch
// back.
TEST(IntegrationError, VerboseMessages) {
  EXPECT_EQ(Error(ErrorCases::NotInstalled{"x"}).verbose_message().display(),
            "Integration not installed: x\n");
  EXPECT_EQ(Error(ErrorCases::FileDoesNotExist{"/f"}).verbose_message().display(),
            "Integration files missing: \x1b[1m/f\x1b[0m\n\n"
            "The shell integration files are not installed.\n"
            "To install them run: \x1b[35mtorvo-cli integrations install dotfiles\x1b[39m\n\n"
            "If this is a fresh installation, run:\n"
            "  \x1b[35mtorvo-cli setup\x1b[39m\n\n");
  EXPECT_EQ(
      Error(ErrorCases::PermissionDenied{"/f", IoError(IoErrorKind::PermissionDenied, "no")})
          .verbose_message()
          .display(),
      "Permissions denied for \x1b[1m/f\x1b[0m\n\n"
      "To automatically fix the permissions run: \x1b[35msudo torvo-cli debug fix-permissions\x1b[39m\n\n"
      "  Error: \x1b[31mno\x1b[39m\n\n");
}

TEST(IntegrationError, DebugNamesFields) {
  EXPECT_EQ(base::debug(Error(ErrorCases::Context{std::make_shared<const Error>(Error::custom("a")), "b"})),
            "Context { error: Custom(\"a\"), context: \"b\" }");
}

using Backup = HomeTest;

TEST_F(Backup, MissingFileCopiesNothing) {
  ASSERT_TRUE(backup_file(home() / ".zshrc", home() / "bak"));
  // A missing source is a success, and not even the backup folder is created for it.
  EXPECT_FALSE(stdfs::exists(home() / "bak"));
}

TEST_F(Backup, NeverReplacesAnEarlierCopy) {
  write_file(home() / "a/.zshrc", "first");
  write_file(home() / "b/.zshrc", "second");
  ::chmod((home() / "a/.zshrc").c_str(), 0640);
  ASSERT_TRUE(backup_file(home() / "a/.zshrc", home() / "bak"));
  ASSERT_TRUE(backup_file(home() / "b/.zshrc", home() / "bak"));
  EXPECT_EQ(read_file(home() / "bak/.zshrc"), "first");
  EXPECT_EQ(read_file(home() / "bak/.zshrc.1"), "second");
  struct stat st {};
  ::stat((home() / "bak/.zshrc").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Backup, DefaultFolderIsPerRunUnderHome) {
  write_file(home() / ".bashrc", "x");
  ASSERT_TRUE(backup_file(home() / ".bashrc", std::nullopt));
  int found = 0;
  // The name of the folder for the run is not known here, so the whole tree is searched and
  // exactly one copy must turn up.
  for (auto& e : stdfs::recursive_directory_iterator(home() / ".belvane-y.dotfiles.bak")) {
    if (e.path().filename() == ".bashrc") ++found;
  }
  EXPECT_EQ(found, 1);
}

using FileInt = HomeTest;

TEST_F(FileInt, InstallTestRewrite) {
  FileIntegration f(home() / "a/b/file", "text\n", 0600);
  auto missing = f.is_installed();
  ASSERT_TRUE(missing.error().is<ErrorCases::FileDoesNotExist>());
  // The error names the topmost missing part of the path, here a, and not the file two levels
  // further down.
  EXPECT_EQ(missing.error().get<ErrorCases::FileDoesNotExist>()->path, home() / "a");
  ASSERT_TRUE(f.install());
  EXPECT_TRUE(f.is_installed());
  struct stat st {};
  ::stat(f.path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One extra line end is already a mismatch, as the content is compared exactly. The mode is
  // changed too, to show below that install rewrites the text without going back to 0600.
  write_file(f.path(), "text\n\n");
  ::chmod(f.path().c_str(), 0644);
  auto improper = f.is_installed();
  ASSERT_FALSE(improper);
  EXPECT_EQ(improper.error().display(),
            "Improper integration installation: " + f.path().string() + " should contain:\ntext\n");
  ASSERT_TRUE(f.install());
  EXPECT_EQ(read_file(f.path()), "text\n");
  ::stat(f.path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // an existing file keeps its mode

  ASSERT_TRUE(f.uninstall());
  // A second uninstall succeeds, and the folders made by install stay behind.
  EXPECT_TRUE(f.uninstall());
  EXPECT_TRUE(stdfs::exists(f.path().parent_path()));
}

TEST_F(FileInt, UnusableFolderIsPermissionDenied) {
  // The other user reaches the home only through every folder above the sandbox too; a private
  // TMPDIR around it is not the test's to open.
  for (stdfs::path p = box_.root().parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
      GTEST_SKIP() << "a folder above the sandbox is closed to other users: " << p;
    // The parent of the root folder is the root itself and never empty, so without this break the
    // loop would not end.
    if (p == p.root_path()) break;
  }
  stdfs::create_directories(home() / "locked");
  // The unprivileged user owns its home; only the locked folder is closed to it.
  for (stdfs::path p = home(); p != p.root_path(); p = p.parent_path()) {
    // Stops at the folder that holds the sandbox: going up shortens the path each time, so a path
    // no longer than that one is already outside. Only folders from the home up to the sandbox
    // root are opened.
    if (p.string().size() <= box_.root().parent_path().string().size()) break;
    ::chmod(p.c_str(), 0755);
  }
  // Giving a folder to another user needs root rights; without them the test ends here.
  ASSERT_EQ(::chown(home().c_str(), 65534, 65534), 0);
  ::chmod((home() / "locked").c_str(), 0555);
  const stdfs::path locked = home() / "locked";
  // The return value tells which check failed: 1 for the wrong outcome of is_installed, 2 for the
  // wrong path, 3 for the wrong outcome of install.
  int rc = as_nobody([&] {
    FileIntegration f(locked / "file", "x");
    // Mode 0555 allows searching the folder but not writing to it. The file is merely missing, yet
    // the answer has to be PermissionDenied with the folder's path, not FileDoesNotExist.
    auto r = f.is_installed();
    if (r || !r.error().is<ErrorCases::PermissionDenied>()) {
      std::fprintf(stderr, "%s\n", r ? "ok" : base::debug(r.error()).c_str());
      return 1;
    }
    if (r.error().get<ErrorCases::PermissionDenied>()->path != locked) return 2;
    auto i = f.install();
    if (i || !i.error().is<ErrorCases::PermissionDenied>()) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
