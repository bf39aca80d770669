#pragma once
// The errors of the utility library: DirectoryError for path lookups and Error for the rest.
// A variant that shows a wrapped error's text as its own exposes that error's cause, not the error,
// so a chain never repeats a text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "base/io_error.h"
#include "base/variant_error.h"
#include "yeb_os_shim/platform.h"
#include "yeb_util/shell.h"

namespace yeb_util {

// Why a byte string is not UTF-8: the index up to which it was valid and, when the input did not just
// end inside a sequence, the length of the invalid sequence.
class Utf8Error : public base::Error {
 public:
  Utf8Error(size_t valid_up_to, std::optional<uint8_t> error_len)
      : valid_up_to_(valid_up_to), error_len_(error_len) {}
  size_t valid_up_to() const { return valid_up_to_; }
  std::optional<uint8_t> error_len() const { return error_len_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  size_t valid_up_to_;
  std::optional<uint8_t> error_len_;
};

// Nothing when the bytes are UTF-8, else where and how they are not.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// A path that cannot be viewed as UTF-8 text.
class Utf8PathError : public base::Error {
 public:
  std::string display() const override { return "Path contains invalid UTF-8"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Utf8PathError"); }
};

// The current time could not be formatted.
class TimeFormatError : public base::Error {
 public:
  explicit TimeFormatError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }
  void debug_fmt(base::Formatter& f) const override { f.debug_tuple("Format").field(message_).finish(); }

 private:
  std::string message_;
};

// A JSON reading or writing failure; line 0 means the error has no position.
class JsonError : public base::Error {
 public:
  JsonError(std::string message, size_t line, size_t column)
      : message_(std::move(message)), line_(line), column_(column) {}
  const std::string& message() const { return message_; }
  size_t line() const { return line_; }
  size_t column() const { return column_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::string message_;
  size_t line_;
  size_t column_;
};

namespace directories {

struct DirectoryErrorCases {
  struct NoHomeDirectory {};
  struct NoRuntimeDirectory {};
  struct NonAbsolutePath {
    std::filesystem::path path;
  };
  struct UnsupportedOs {
    yeb_os_shim::Os os;
  };
  struct Io {
    base::IoError error;
  };
  struct TimeFormat {
    TimeFormatError error;
  };
  struct Utf8FromPath {
    Utf8PathError error;
  };
  struct Utf8FromPathBuf {
    std::filesystem::path path;
    Utf8PathError error;
  };
  // The buffer handed over for a C string: with an interior nul at a position, or none at the end.
  struct FromVecWithNul {
    std::string bytes;
    std::optional<size_t> interior_nul;
  };
  struct IntoString {
    std::string bytes;  // including the terminating nul
    Utf8Error error;
  };
  struct YParentNotSet {};
  struct NotAppImage {};
  // A folder that is not a private directory of the current user (a link, a file, another user's).
  struct Refused {
    std::filesystem::path path;
    std::string reason;
    // Set when this was the fallback: what the first choice was refused for.
    std::optional<std::string> earlier;
  };
  using Variant = std::variant<NoHomeDirectory, NoRuntimeDirectory, NonAbsolutePath, UnsupportedOs, Io,
                               TimeFormat, Utf8FromPath, Utf8FromPathBuf, FromVecWithNul, IntoString,
                               YParentNotSet, NotAppImage, Refused>;
};

class DirectoryError : public base::VariantError<DirectoryErrorCases> {
 public:
  using VariantError::VariantError;
  DirectoryError(base::IoError e) : VariantError(Io{std::move(e)}) {}
  DirectoryError(TimeFormatError e) : VariantError(TimeFormat{std::move(e)}) {}
  DirectoryError(Utf8PathError e) : VariantError(Utf8FromPath{e}) {}

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

}  // namespace directories

// The three desktop-identifying variables that were looked at.
struct UnknownDesktopErrContext {
  std::string xdg_current_desktop;
  std::string xdg_session_desktop;
  std::string gdm_session;
  std::string display() const;
  void debug_fmt(base::Formatter& f) const;
};

struct ErrorCases {
  struct IoError {
    base::IoError error;
  };
  struct UnsupportedPlatform {};
  struct UnsupportedArch {};
  struct Directory {
    directories::DirectoryError error;
  };
  struct NoParentProcess {};
  struct HwidNotFound {};
  struct UnknownShell {
    std::string name;
  };
  struct MissingEnv {
    std::string_view name;
  };
  struct UnknownDisplayServer {
    std::string name;
  };
  struct UnknownDesktop {
    UnknownDesktopErrContext context;
  };
  struct StrUtf8Error {
    Utf8Error error;
  };
  struct ShellVersion {
    shell::Shell shell;
  };
  struct Json {
    JsonError error;
  };
  using Variant = std::variant<IoError, UnsupportedPlatform, UnsupportedArch, Directory, NoParentProcess,
                               HwidNotFound, UnknownShell, MissingEnv, UnknownDisplayServer, UnknownDesktop,
                               StrUtf8Error, ShellVersion, Json>;
};

class Error : public base::VariantError<ErrorCases> {
 public:
  using VariantError::VariantError;
  Error(base::IoError e) : VariantError(IoError{std::move(e)}) {}
  Error(directories::DirectoryError e) : VariantError(Directory{std::move(e)}) {}
  Error(JsonError e) : VariantError(Json{std::move(e)}) {}
  Error(Utf8Error e) : VariantError(StrUtf8Error{e}) {}

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

}  // namespace yeb_util
