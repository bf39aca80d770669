#include "yeb_util/error.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace {

using base::IoError;
using base::IoErrorKind;
using yeb_util::Error;
using yeb_util::directories::DirectoryError;

TEST(DirectoryErrorText, EveryVariant) {
  struct Case {
    DirectoryError e;
    std::string text;
  } cases[] = {
      {DirectoryError::NoHomeDirectory{}, "home directory not found"},
      {DirectoryError::NoRuntimeDirectory{},
       "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found"},
      {DirectoryError::NonAbsolutePath{"tmp/x"}, "non absolute path: \"tmp/x\""},
      {DirectoryError::NonAbsolutePath{"a\"b\n\xFF"}, "non absolute path: \"a\\\"b\\n\\xFF\""},
      {DirectoryError::UnsupportedOs{yeb_os_shim::Os::Windows}, "unsupported platform: Windows"},
      {DirectoryError::UnsupportedOs{yeb_os_shim::Os::Mac}, "unsupported platform: Mac"},
      {IoError(IoErrorKind::Other, "boom"), "IO Error: boom"},
      {yeb_util::TimeFormatError("bad time"), "bad time"},
      {yeb_util::Utf8PathError{}, "Path contains invalid UTF-8"},
      {DirectoryError::Utf8FromPathBuf{"/home/\xFFu", {}},
       "PathBuf contains invalid UTF-8: /home/\xEF\xBF\xBDu"},
      {DirectoryError::FromVecWithNul{std::string("abc\0d\0", 6), 3},
       "data provided contains an interior nul byte at pos 3"},
      {DirectoryError::FromVecWithNul{"", std::nullopt}, "data provided is not nul terminated"},
      {DirectoryError::IntoString{std::string("\xFF\0", 2), yeb_util::Utf8Error(0, 1)},
       "C string contained non-utf8 bytes"},
      {DirectoryError::YParentNotSet{}, "Y_PARENT env variable not set"},
      {DirectoryError::NotAppImage{}, "must be ran from an appimage executable"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}

TEST(UtilErrorText, EveryVariant) {
  struct Case {
    Error e;
    std::string text;
  } cases[] = {
      {IoError(IoErrorKind::NotFound, "gone"), "io operation error"},
      {Error::UnsupportedPlatform{}, "unsupported platform"},
      {Error::UnsupportedArch{}, "unsupported architecture"},
      {DirectoryError(DirectoryError::NoHomeDirectory{}), "home directory not found"},
      {Error::NoParentProcess{}, "process has no parent"},
      {Error::HwidNotFound{}, "could not find the os hwid"},
      {Error::UnknownShell{"tcsh"}, "the shell, `tcsh`, isn't supported yet"},
      {Error::MissingEnv{"SHELL"}, "missing environment variable `SHELL`"},
      {Error::UnknownDisplayServer{"mir"}, "unknown display server `mir`"},
      {Error::UnknownDesktop{{}},
       "unknown desktop, checked environment variables: XDG_CURRENT_DESKTOP: ``, XDG_SESSION_DESKTOP: ``, "
       "GDMSESSION: ``"},
      {yeb_util::Utf8Error(5, 1), "invalid utf-8 sequence of 1 bytes from index 5"},
      {yeb_util::Utf8Error(5, std::nullopt), "incomplete utf-8 byte sequence from index 5"},
      {Error::ShellVersion{yeb_util::shell::Shell::Zsh}, "Failed to parse shell zsh version"},
      {yeb_util::JsonError("EOF while parsing", 0, 0), "EOF while parsing"},
      {yeb_util::JsonError("expected value", 2, 7), "expected value at line 2 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.display(), c.text);
}

TEST(ErrorCause, PrefixingVariantsExposeTheWrappedErrorTransparentOnesItsCause) {
  IoError io(IoErrorKind::PermissionDenied, "denied");

  Error io_error = io;
  ASSERT_NE(io_error.source(), nullptr);
  EXPECT_EQ(io_error.source()->display(), "denied");

  DirectoryError dir_io = io;
  ASSERT_NE(dir_io.source(), nullptr);
  EXPECT_EQ(dir_io.source()->display(), "denied");

  // Directory(Io) shows the inner text and has the I/O error, not the DirectoryError, as its cause.
  Error wrapped = dir_io;
  EXPECT_EQ(wrapped.display(), "IO Error: denied");
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_EQ(wrapped.source()->display(), "denied");
  EXPECT_EQ(base::display_chain(wrapped), "IO Error: denied: denied");

  EXPECT_EQ(Error(DirectoryError(DirectoryError::NoHomeDirectory{})).source(), nullptr);

  Error path_buf = DirectoryError(DirectoryError::Utf8FromPathBuf{"/x\xFF", {}});
  ASSERT_NE(path_buf.source(), nullptr);
  EXPECT_EQ(path_buf.source()->display(), "Path contains invalid UTF-8");

  DirectoryError into = DirectoryError::IntoString{std::string("a\xFF\0", 3), yeb_util::Utf8Error(1, 1)};
  ASSERT_NE(into.source(), nullptr);
  EXPECT_EQ(into.source()->display(), "invalid utf-8 sequence of 1 bytes from index 1");

  EXPECT_EQ(Error(yeb_util::Utf8Error(0, 1)).source(), nullptr);
  EXPECT_EQ(Error(yeb_util::JsonError("x", 1, 1)).source(), nullptr);
}

TEST(ErrorDebug, VariantNameWithPayloadInParentheses) {
  EXPECT_EQ(base::debug(Error(Error::HwidNotFound{})), "HwidNotFound");
  EXPECT_EQ(base::debug(Error(Error::UnknownShell{"tcsh"})), "UnknownShell(\"tcsh\")");
  EXPECT_EQ(base::debug(Error(Error::ShellVersion{yeb_util::shell::Shell::Fish})), "ShellVersion(Fish)");
  EXPECT_EQ(base::debug(Error(DirectoryError(DirectoryError::NoHomeDirectory{}))),
            "Directory(NoHomeDirectory)");
  EXPECT_EQ(base::debug(DirectoryError(DirectoryError::UnsupportedOs{yeb_os_shim::Os::Windows})),
            "UnsupportedOs(Windows)");
  EXPECT_EQ(
      base::debug(Error(Error::UnknownDesktop{{"a", "b", "c"}})),
      "UnknownDesktop(UnknownDesktopErrContext { xdg_current_desktop: \"a\", xdg_session_desktop: \"b\", "
      "gdm_session: \"c\" })");
}

TEST(Utf8Check, FindsTheFirstInvalidSequence) {
  struct Case {
    std::string in;
    std::optional<std::pair<size_t, std::optional<uint8_t>>> bad;
  } cases[] = {
      {"plain", std::nullopt},
      {"h\xC3\xA9llo", std::nullopt},
      {"hello\xFF", std::pair{5, 1}},
      {"hello\xE2\x82", std::pair{5, std::nullopt}},
      {"ab\xE2\x28\xA1", std::pair{2, 1}},
      {"\xED\xA0\x80", std::pair{0, 1}},  // surrogate
      {"\xF0\x9F\x98\x41", std::pair{0, 3}},
  };
  for (const auto& c : cases) {
    auto got = yeb_util::check_utf8(c.in);
    ASSERT_EQ(got.has_value(), c.bad.has_value()) << c.in;
    if (got) {
      EXPECT_EQ(got->valid_up_to(), c.bad->first);
      EXPECT_EQ(got->error_len(), c.bad->second);
    }
  }
  EXPECT_EQ(base::utf8::lossy("a\xFF"
                              "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

}  // namespace
