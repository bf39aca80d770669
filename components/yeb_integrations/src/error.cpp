#include "yeb_integrations/error.h"

#include <cstring>

#include "base/debug.h"
#include "base/overload.h"
#include "base/utf8.h"

namespace yeb_integrations {
namespace {

constexpr std::string_view CLI = "torvo-cli";

std::string bold(std::string_view s) { return "\x1b[1m" + std::string(s) + "\x1b[0m"; }
std::string magenta(std::string_view s) { return "\x1b[35m" + std::string(s) + "\x1b[39m"; }
std::string red(std::string_view s) { return "\x1b[31m" + std::string(s) + "\x1b[39m"; }

}  // namespace

std::string path_display(const Path& p) { return base::utf8::lossy(p.native()); }
std::string debug_quoted(std::string_view s) { return "\"" + base::escape_debug(s) + "\""; }

void RegexError::debug_fmt(base::Formatter& f) const { f.debug_tuple("Syntax").field(message_).finish(); }

void PListError::debug_fmt(base::Formatter& f) const {
  if (io_) {
    f.debug_tuple("Io").field(*io_).finish();
  } else {
    f.debug_tuple("InvalidData").field(message_).finish();
  }
}

std::string InputMethodError::display() const {
  return std::visit(
      base::Overload{
          [](const CouldNotListInputSources&) -> std::string { return "Could not list input sources"; },
          [](const NoInputSourcesForBundleIdentifier& v) -> std::string {
            return "No input sources for bundle identifier " + debug_quoted(v.identifier);
          },
          [](const InvalidDestination&) -> std::string { return "Invalid input method bundle destination"; },
          [](const InvalidBundlePath&) -> std::string {
            return "Invalid path to bundle. Perhaps use an absolute path instead?";
          },
          [](const InvalidBundle& v) -> std::string { return "Invalid input method bundle: " + v.inner; },
          [](const OSStatusError& v) -> std::string {
            return "OSStatus error code: " + std::to_string(v.code);
          },
          [](const NotEnabled&) -> std::string { return "Input source is not enabled"; },
          [](const NotSelected&) -> std::string { return "Input source is not selected"; },
          [](const NotRunning&) -> std::string { return "Input method not running"; },
          [](const UnknownError&) -> std::string { return "An unknown error occurred"; },
          [](const NotInstalled&) -> std::string { return "Not installed"; },
      },
      v_);
}

void InputMethodError::debug_fmt(base::Formatter& f) const {
  static constexpr const char* NAMES[] = {"CouldNotListInputSources",
                                          "NoInputSourcesForBundleIdentifier",
                                          "InvalidDestination",
                                          "InvalidBundlePath",
                                          "InvalidBundle",
                                          "OSStatusError",
                                          "NotEnabled",
                                          "NotSelected",
                                          "NotRunning",
                                          "UnknownError",
                                          "NotInstalled"};
  if (auto* v = std::get_if<NoInputSourcesForBundleIdentifier>(&v_)) {
    f.debug_struct(NAMES[v_.index()]).field("identifier", v->identifier).finish();
  } else if (auto* b = std::get_if<InvalidBundle>(&v_)) {
    f.debug_struct(NAMES[v_.index()]).field("inner", b->inner).finish();
  } else if (auto* s = std::get_if<OSStatusError>(&v_)) {
    f.debug_tuple(NAMES[v_.index()]).field(s->code).finish();
  } else {
    f.write(NAMES[v_.index()]);
  }
}

std::string VerboseMessage::display() const {
  std::string out = headline + "\n";
  if (details) out += "\n" + *details + "\n\n";
  return out;
}

std::string Error::display() const {
  return std::visit(
      base::Overload{
          [](const LegacyInstallation& v) { return "Legacy integration: " + v.text; },
          [](const ImproperInstallation& v) { return "Improper integration installation: " + v.text; },
          [](const NotInstalled& v) { return "Integration not installed: " + v.text; },
          [](const FileDoesNotExist& v) { return "File does not exist: " + path_display(v.path); },
          [](const Io& v) { return "IO Error: " + v.error.display(); },
          [](const Dir& v) { return v.error.display(); },
          [](const Regex& v) { return "Regex Error: " + v.error.display(); },
          [](const StripPrefix& v) { return v.error.display(); },
          [](const Custom& v) { return v.text; },
          [](const InputMethod& v) { return v.error.display(); },
          [](const ApplicationNotInstalled& v) { return "Application not installed: " + v.text; },
          [](const SerdeJSON& v) { return v.error.display(); },
          [](const PList& v) { return v.error.display(); },
          [](const PermissionDenied& v) { return "Permission denied: " + path_display(v.path); },
          [](const Nix& v) { return "nix: " + std::string(::strerror(v.errno_value)); },
          [](const Context& v) { return v.context + ": " + v.error->display(); },
      },
      v_);
}

const base::Error* Error::source() const {
  return std::visit(base::Overload{
                        [](const Io& v) -> const base::Error* { return &v.error; },
                        [](const Dir& v) -> const base::Error* { return v.error.source(); },
                        [](const Regex& v) -> const base::Error* { return &v.error; },
                        [](const SerdeJSON& v) -> const base::Error* { return v.error.source(); },
                        [](const PList& v) -> const base::Error* { return v.error.source(); },
                        [](const Context& v) -> const base::Error* { return v.error.get(); },
                        [](const auto&) -> const base::Error* { return nullptr; },
                    },
                    v_);
}

void Error::debug_fmt(base::Formatter& f) const {
  auto path_field = [](const Path& p) { return [p](base::Formatter& g) { g.debug_str(path_display(p)); }; };
  std::visit(
      base::Overload{
          [&](const LegacyInstallation& v) { f.debug_tuple("LegacyInstallation").field(v.text).finish(); },
          [&](const ImproperInstallation& v) {
            f.debug_tuple("ImproperInstallation").field(v.text).finish();
          },
          [&](const NotInstalled& v) { f.debug_tuple("NotInstalled").field(v.text).finish(); },
          [&](const FileDoesNotExist& v) {
            f.debug_tuple("FileDoesNotExist").field_with(path_field(v.path)).finish();
          },
          [&](const Io& v) { f.debug_tuple("Io").field(v.error).finish(); },
          [&](const Dir& v) { f.debug_tuple("Dir").field(v.error).finish(); },
          [&](const Regex& v) { f.debug_tuple("Regex").field(v.error).finish(); },
          [&](const StripPrefix& v) { f.debug_tuple("StripPrefix").field(v.error).finish(); },
          [&](const Custom& v) { f.debug_tuple("Custom").field(v.text).finish(); },
          [&](const InputMethod& v) { f.debug_tuple("InputMethod").field(v.error).finish(); },
          [&](const ApplicationNotInstalled& v) {
            f.debug_tuple("ApplicationNotInstalled").field(v.text).finish();
          },
          [&](const SerdeJSON& v) { f.debug_tuple("SerdeJSON").field(v.error).finish(); },
          [&](const PList& v) { f.debug_tuple("PList").field(v.error).finish(); },
          [&](const PermissionDenied& v) {
            f.debug_struct("PermissionDenied")
                .field_with("path", path_field(v.path))
                .field("inner", v.inner)
                .finish();
          },
          [&](const Nix& v) { f.debug_tuple("Nix").field(v.errno_value).finish(); },
          [&](const Context& v) {
            f.debug_struct("Context").field("error", *v.error).field("context", v.context).finish();
          },
      },
      v_);
}

VerboseMessage Error::verbose_message() const {
  if (auto* v = get<FileDoesNotExist>()) {
    return {"Integration files missing: " + bold(path_display(v->path)),
            "The shell integration files are not installed.\nTo install them run: " +
                magenta(std::string(CLI) + " integrations install dotfiles") +
                "\n\nIf this is a fresh installation, run:\n  " + magenta(std::string(CLI) + " setup")};
  }
  if (auto* v = get<PermissionDenied>()) {
    return {"Permissions denied for " + bold(path_display(v->path)),
            "To automatically fix the permissions run: " +
                magenta("sudo " + std::string(CLI) + " debug fix-permissions") +
                "\n\n  Error: " + red(v->inner.display())};
  }
  return {display(), std::nullopt};
}

Error io_error_at(const Path& path, IoError e) {
  if (e.kind() == base::IoErrorKind::PermissionDenied)
    return Error(ErrorCases::PermissionDenied{path, std::move(e)});
  return Error(std::move(e));
}

}  // namespace yeb_integrations
