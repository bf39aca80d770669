/*
 * Turns the component's error values into text and links them into chains. Each type offers
 * display() for a readable message and debug_fmt() for a structured form naming the case and its
 * fields; DirectoryError and Error also offer source(), the next error down. Both of these hold a
 * variant and dispatch with std::visit over a set of lambdas. Error can wrap a DirectoryError,
 * JsonError or Utf8Error and then shows that error's own text.
 */
#include "yeb_util/error.h"

#include "base/overload.h"
#include "base/utf8.h"

namespace yeb_util {

namespace {
using base::Overload;

// The value is inserted without escaping. An empty one still leaves a visible pair of backquotes,
// so the message shows that the value was empty.
std::string backquoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}
}  // namespace

// ---- UTF-8 ----

std::string Utf8Error::display() const {
  // With a length, the bytes at valid_up_to_ are wrong in themselves; without one, the input ended
  // inside a character. A length of 1 at index 3 gives "invalid utf-8 sequence of 1 bytes from
  // index 3".
  if (error_len_) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len_) + " bytes from index " +
           std::to_string(valid_up_to_);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to_);
}

void Utf8Error::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Utf8Error").field("valid_up_to", valid_up_to_).field("error_len", error_len_).finish();
}

// An empty result means the bytes are valid, so callers test for a value to detect the failure.
std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  if (auto bad = base::utf8::check(bytes)) return Utf8Error(bad->valid_up_to, bad->error_len);
  return std::nullopt;
}

// ---- JSON ----

std::string JsonError::display() const {
  if (line_ == 0) return message_;
  return message_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

void JsonError::debug_fmt(base::Formatter& f) const {
  // The debug form names the type "Error", not "JsonError".
  f.debug_struct("Error").field("message", message_).field("line", line_).field("column", column_).finish();
}

// ---- DirectoryError ----

namespace directories {

std::string DirectoryError::display() const {
  // There is no catch-all lambda here or in debug_fmt, so a new alternative without a text is a
  // compile error. source() has a catch-all and would silently report no source for a new case.
  return std::visit(
      Overload{
          [](const NoHomeDirectory&) -> std::string { return "home directory not found"; },
          [](const NoRuntimeDirectory&) -> std::string {
            return "runtime directory not found: neither XDG_RUNTIME_DIR nor TMPDIR were found";
          },
          [](const NonAbsolutePath& v) -> std::string {
            return "non absolute path: " + base::debug(std::string_view(v.path.native()));
          },
          [](const UnsupportedOs& v) -> std::string {
            return "unsupported platform: " + std::string(yeb_os_shim::os_name(v.os));
          },
          [](const Io& v) -> std::string { return "IO Error: " + v.error.display(); },
          [](const TimeFormat& v) -> std::string { return v.error.display(); },
          [](const Utf8FromPath& v) -> std::string { return v.error.display(); },
          [](const Utf8FromPathBuf& v) -> std::string {
            // The path is known not to be UTF-8, so it goes through lossy to keep the message
            // itself printable as text.
            return "PathBuf contains invalid UTF-8: " + base::utf8::lossy(v.path.native());
          },
          [](const FromVecWithNul& v) -> std::string {
            // Two causes share this type. A position means a NUL before the last byte; no position
            // means there was no NUL, as with the empty buffer that user_temp_dir_buffer returns
            // on failure.
            if (v.interior_nul) {
              return "data provided contains an interior nul byte at pos " + std::to_string(*v.interior_nul);
            }
            return "data provided is not nul terminated";
          },
          [](const IntoString&) -> std::string { return "C string contained non-utf8 bytes"; },
          [](const YParentNotSet&) -> std::string { return "Y_PARENT env variable not set"; },
          [](const NotAppImage&) -> std::string { return "must be ran from an appimage executable"; },
          [](const Refused& v) -> std::string {
            // The earlier field holds the text of a first refusal and is set when the fallback was
            // refused too. The message then reads: refusing the fallback folder "/b": reason,
            // after refusing the folder "/a": reason.
            std::string text =
                std::string(v.earlier ? "refusing the fallback folder " : "refusing the folder ") +
                base::debug(std::string_view(v.path.native())) + ": " + v.reason;
            if (v.earlier) text += ", after " + *v.earlier;
            return text;
          },
      },
      variant());
}

void DirectoryError::debug_fmt(base::Formatter& f) const {
  std::visit(
      Overload{
          [&](const NoHomeDirectory&) { f.write("NoHomeDirectory"); },
          [&](const NoRuntimeDirectory&) { f.write("NoRuntimeDirectory"); },
          [&](const NonAbsolutePath& v) {
            f.debug_tuple("NonAbsolutePath").field(std::string_view(v.path.native())).finish();
          },
          [&](const UnsupportedOs& v) { f.debug_tuple("UnsupportedOs").field(v.os).finish(); },
          [&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
          [&](const TimeFormat& v) { f.debug_tuple("TimeFormat").field(v.error).finish(); },
          [&](const Utf8FromPath& v) { f.debug_tuple("Utf8FromPath").field(v.error).finish(); },
          [&](const Utf8FromPathBuf& v) {
            f.debug_tuple("Utf8FromPathBuf")
                .field_with([&](base::Formatter& g) {
                  // The variant stores path and error side by side, so this inner layer of the
                  // debug form is written by hand.
                  g.debug_struct("FromPathBufError")
                      .field("path", std::string_view(v.path.native()))
                      .field("error", v.error)
                      .finish();
                })
                .finish();
          },
          [&](const FromVecWithNul& v) {
            f.debug_tuple("FromVecWithNul")
                .field_with([&](base::Formatter& g) {
                  std::vector<unsigned> bytes(v.bytes.begin(), v.bytes.end());
                  // Where char is signed, byte 0xFF converts to 4294967295; the mask brings it
                  // back to 255, so the bytes print as 0 to 255.
                  for (auto& b : bytes) b &= 0xFF;
                  g.debug_struct("FromVecWithNulError")
                      .field_with("error_kind",
                                  [&](base::Formatter& h) {
                                    // The optional position is printed as one of two named kinds,
                                    // matching the two messages of display().
                                    if (v.interior_nul) {
                                      h.debug_tuple("InteriorNul").field(*v.interior_nul).finish();
                                    } else {
                                      h.write("NotNulTerminated");
                                    }
                                  })
                      .field("bytes", bytes)
                      .finish();
                })
                .finish();
          },
          [&](const IntoString& v) {
            f.debug_tuple("IntoString")
                .field_with([&](base::Formatter& g) {
                  std::vector<unsigned> bytes(v.bytes.begin(), v.bytes.end());
                  // The same masking as for FromVecWithNul. It matters more here, since the bytes
                  // that cause this error are non-ASCII and would be negative where char is
                  // signed.
                  for (auto& b : bytes) b &= 0xFF;
                  g.debug_struct("IntoStringError").field("inner", bytes).field("error", v.error).finish();
                })
                .finish();
          },
          [&](const YParentNotSet&) { f.write("YParentNotSet"); },
          [&](const NotAppImage&) { f.write("NotAppImage"); },
          [&](const Refused& v) {
            // The earlier field is written even when empty, so a first refusal and a refused
            // fallback show the same set of fields.
            f.debug_struct("Refused")
                .field("path", std::string_view(v.path.native()))
                .field("reason", v.reason)
                .field("earlier", v.earlier)
                .finish();
          },
      },
      variant());
}

const base::Error* DirectoryError::source() const {
  // TimeFormat and Utf8FromPath display the inner error's own text, so they skip that error and
  // return its source; a printed chain would otherwise repeat the text. Io, Utf8FromPathBuf and
  // IntoString have wording of their own and return the inner error itself. That pointer leads
  // into this object and must not outlive it.
  return std::visit(Overload{
                        [](const Io& v) -> const base::Error* { return &v.error; },
                        [](const TimeFormat& v) -> const base::Error* { return v.error.source(); },
                        [](const Utf8FromPath& v) -> const base::Error* { return v.error.source(); },
                        [](const Utf8FromPathBuf& v) -> const base::Error* { return &v.error; },
                        [](const IntoString& v) -> const base::Error* { return &v.error; },
                        [](const auto&) -> const base::Error* { return nullptr; },
                    },
                    variant());
}

}  // namespace directories

// ---- UnknownDesktopErrContext ----

std::string UnknownDesktopErrContext::display() const {
  // All three variables are shown even when empty, so the reader sees everything that was
  // examined.
  return "XDG_CURRENT_DESKTOP: " + backquoted(xdg_current_desktop) +
         ", XDG_SESSION_DESKTOP: " + backquoted(xdg_session_desktop) +
         ", GDMSESSION: " + backquoted(gdm_session);
}

void UnknownDesktopErrContext::debug_fmt(base::Formatter& f) const {
  f.debug_struct("UnknownDesktopErrContext")
      .field("xdg_current_desktop", xdg_current_desktop)
      .field("xdg_session_desktop", xdg_session_desktop)
      .field("gdm_session", gdm_session)
      .finish();
}

// ---- Error ----

std::string Error::display() const {
  // The text for IoError is fixed, so the system's reason is reached through source(). Directory,
  // StrUtf8Error and Json show the inner text unchanged, without a prefix telling which case it
  // was; debug_fmt gives that.
  return std::visit(Overload{
                        [](const IoError&) -> std::string { return "io operation error"; },
                        [](const UnsupportedPlatform&) -> std::string { return "unsupported platform"; },
                        [](const UnsupportedArch&) -> std::string { return "unsupported architecture"; },
                        [](const Directory& v) -> std::string { return v.error.display(); },
                        [](const NoParentProcess&) -> std::string { return "process has no parent"; },
                        [](const HwidNotFound&) -> std::string { return "could not find the os hwid"; },
                        [](const UnknownShell& v) -> std::string {
                          return "the shell, " + backquoted(v.name) + ", isn't supported yet";
                        },
                        [](const MissingEnv& v) -> std::string {
                          return "missing environment variable " + backquoted(v.name);
                        },
                        [](const UnknownDisplayServer& v) -> std::string {
                          return "unknown display server " + backquoted(v.name);
                        },
                        [](const UnknownDesktop& v) -> std::string {
                          return "unknown desktop, checked environment variables: " + v.context.display();
                        },
                        [](const StrUtf8Error& v) -> std::string { return v.error.display(); },
                        [](const ShellVersion& v) -> std::string {
                          return "Failed to parse shell " + std::string(shell::shell_name(v.shell)) +
                                 " version";
                        },
                        [](const Json& v) -> std::string { return v.error.display(); },
                    },
                    variant());
}

void Error::debug_fmt(base::Formatter& f) const {
  // Wrapped errors are passed as fields and format themselves, so the output nests: a missing home
  // directory prints as Directory(NoHomeDirectory).
  std::visit(Overload{
                 [&](const IoError& v) { f.debug_tuple("IoError").field(v.error).finish(); },
                 [&](const UnsupportedPlatform&) { f.write("UnsupportedPlatform"); },
                 [&](const UnsupportedArch&) { f.write("UnsupportedArch"); },
                 [&](const Directory& v) { f.debug_tuple("Directory").field(v.error).finish(); },
                 [&](const NoParentProcess&) { f.write("NoParentProcess"); },
                 [&](const HwidNotFound&) { f.write("HwidNotFound"); },
                 [&](const UnknownShell& v) { f.debug_tuple("UnknownShell").field(v.name).finish(); },
                 [&](const MissingEnv& v) { f.debug_tuple("MissingEnv").field(v.name).finish(); },
                 [&](const UnknownDisplayServer& v) {
                   f.debug_tuple("UnknownDisplayServer").field(v.name).finish();
                 },
                 [&](const UnknownDesktop& v) { f.debug_tuple("UnknownDesktop").field(v.context).finish(); },
                 [&](const StrUtf8Error& v) { f.debug_tuple("StrUtf8Error").field(v.error).finish(); },
                 [&](const ShellVersion& v) { f.debug_tuple("ShellVersion").field(v.shell).finish(); },
                 [&](const Json& v) { f.debug_tuple("Json").field(v.error).finish(); },
             },
             variant());
}

const base::Error* Error::source() const {
  // Follows the rule of DirectoryError::source(): IoError hides the inner text and returns the
  // inner error, while the cases that display the inner text return that error's source. A
  // Directory holding an Io case therefore leads straight to the I/O error.
  return std::visit(Overload{
                        [](const IoError& v) -> const base::Error* { return &v.error; },
                        [](const Directory& v) -> const base::Error* { return v.error.source(); },
                        [](const StrUtf8Error& v) -> const base::Error* { return v.error.source(); },
                        [](const Json& v) -> const base::Error* { return v.error.source(); },
                        [](const auto&) -> const base::Error* { return nullptr; },
                    },
                    variant());
}

}  // namespace yeb_util
