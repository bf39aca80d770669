/*
 * Finds the configuration files, loads their text and picks the profile to use. load resolves the
 * home directory once, then turns each entry into a File with its kind, path and contents, in the
 * order of the entries. A default location that can't be read counts as an empty file, whereas an
 * explicitly given path that can't be read stops the load with an error. The error type and the
 * home directory lookup that this needs are here as well.
 */
#include "klt_runtime/env_config/source.h"

#include <filesystem>

#include "base/log.h"
#include "base/utf8.h"
#include "klt_tamber_types/error/display.h"

namespace klt_runtime::env_config::file {

std::string_view override_variable(EnvConfigFileKind k) {
  return k == EnvConfigFileKind::Config ? "KLT_CONFIG_FILE" : "KLT_SHARED_CREDENTIALS_FILE";
}

std::string_view default_path(EnvConfigFileKind k) {
  return k == EnvConfigFileKind::Config ? "~/.klt/config" : "~/.klt/credentials";
}

EnvConfigFileKind EnvConfigFile::kind() const {
  return std::visit([](const auto& v) { return v.kind; }, inner_);
}

// The contents can include credentials, so only a fixed marker is printed in their place.
void EnvConfigFile::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Default>) {
          f.debug_tuple("Default").field(v.kind).finish();
        } else if constexpr (std::is_same_v<V, FilePath>) {
          f.debug_struct("FilePath").field("kind", v.kind).field("path", v.path).finish();
        } else {
          f.debug_struct("FileContents")
              .field("kind", v.kind)
              .field("contents", std::string("** redacted **"))
              .finish();
        }
      },
      inner_);
}

}  // namespace klt_runtime::env_config::file

namespace klt_runtime::env_config::error {

// The text stays short; the underlying I/O or parse error is reached through source().
std::string EnvConfigFileLoadError::display() const {
  if (auto* c = std::get_if<CouldNotReadConfigFile>(&inner_)) return "could not read file `" + c->path + "`";
  return "could not parse profile file";
}

void EnvConfigFileLoadError::debug_fmt(base::Formatter& f) const {
  if (auto* c = std::get_if<CouldNotReadConfigFile>(&inner_)) {
    f.debug_tuple("CouldNotReadFile")
        .field_with([&](base::Formatter& g) {
          g.debug_struct("CouldNotReadConfigFile").field("path", c->path).field("cause", *c->cause).finish();
        })
        .finish();
    return;
  }
  const auto& p = std::get<parse::EnvConfigParseError>(inner_);
  f.debug_tuple("ParseError").field(p).finish();
}

// The returned pointer is not owned by the caller and is valid only while this error keeps its
// cause.
const base::Error* EnvConfigFileLoadError::source() const {
  if (auto* c = std::get_if<CouldNotReadConfigFile>(&inner_)) return c->cause.get();
  return &std::get<parse::EnvConfigParseError>(inner_);
}

}  // namespace klt_runtime::env_config::error

namespace klt_runtime::fs_util {

// HOME wins even when is_windows is set. Otherwise Windows falls back to USERPROFILE, and then to
// HOMEDRIVE and HOMEPATH, which must both be present: "C:" and "\Users\a" join to "C:\Users\a".
std::optional<std::string> home_dir(const klt_types::os_shim_internal::Env& env, bool is_windows) {
  constexpr std::string_view TARGET = "klt_runtime::fs_util";
  if (auto home = env.get("HOME")) {
    BASE_DEBUG(TARGET, "loaded home directory", base::log::f("src", std::string("HOME")));
    return *home;
  }
  if (!is_windows) return std::nullopt;
  if (auto profile = env.get("USERPROFILE")) {
    BASE_DEBUG(TARGET, "loaded home directory", base::log::f("src", std::string("USERPROFILE")));
    return *profile;
  }
  auto drive = env.get("HOMEDRIVE");
  auto path = env.get("HOMEPATH");
  BASE_DEBUG(TARGET, "loaded home directory", base::log::f("src", std::string("HOMEDRIVE/HOMEPATH")));
  if (drive && path) return *drive + *path;
  return std::nullopt;
}

}  // namespace klt_runtime::fs_util

namespace klt_runtime::env_config::source {

namespace {

constexpr std::string_view TARGET = "klt_runtime::env_config::source";

}  // namespace

// Replaces a leading "~" only when it is a whole path component. "~/.klt/config" with the home
// "/home/a" becomes "/home/a/.klt/config", while "~bob/x" and "a/~" come back unchanged.
std::string expand_home(std::string_view path, bool default_path_used,
                        const std::optional<std::string>& home) {
  std::vector<std::string> parts;
  const std::filesystem::path p{std::string(path)};
  bool first = true;
  for (const auto& c : p) {
    std::string s = c.string();
    // A trailing slash yields an empty component, which is skipped along with any "." after the
    // first component.
    if (s.empty() || (!first && s == ".")) continue;
    parts.push_back(std::move(s));
    first = false;
  }
  if (parts.empty() || parts.front() != "~") return std::string(path);
  std::string out;
  if (home) {
    BASE_DEBUG(TARGET, "performing home directory substitution", base::log::f("home", *home),
               base::log::f("path", std::string(path)));
    out = *home;
  } else {
    // Without a home directory the "~" stays in the path. The warning is limited to paths taken
    // from the environment, so a system with no home and no override stays quiet.
    if (!default_path_used) {
      BASE_WARN(
          TARGET,
          "home directory expansion was requested (via `~` character) for the profile config file path, "
          "but no home directory could be determined");
    }
    out = "~";
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    // A home that already ends in '/' gets no second slash: "/" and ".klt" give "/.klt".
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// Text that isn't valid UTF-8 is logged and treated as an empty file, so it doesn't fail the load.
std::string file_contents_to_string(std::string_view path, std::string bytes) {
  // A present error_len means that bytes in the text are wrong; an absent one means that the text
  // stops in the middle of a character.
  if (auto bad = base::utf8::check(bytes)) {
    std::string why = bad->error_len
                          ? "invalid utf-8 sequence of " + std::to_string(*bad->error_len) +
                                " bytes from index " + std::to_string(bad->valid_up_to)
                          : "incomplete utf-8 byte sequence from index " + std::to_string(bad->valid_up_to);
    BASE_WARN(TARGET, "config file did not contain utf-8 encoded data",
              base::log::f("path", std::string(path)), base::log::Field{"error", why});
    return {};
  }
  return bytes;
}

base::Result<File, error::EnvConfigFileLoadError> load_config_file(
    const file::EnvConfigFile& entry, const std::optional<std::string>& home,
    const klt_types::os_shim_internal::Fs& fs, const klt_types::os_shim_internal::Env& env) {
  File out;
  out.kind = entry.kind();
  if (auto* d = std::get_if<file::EnvConfigFile::Default>(&entry.inner())) {
    const std::string_view variable = file::override_variable(d->kind);
    std::string path;
    bool default_used = false;
    if (auto v = env.get(variable)) {
      // path keeps the form before expansion, because the log messages and the comparison with the
      // default below rely on it.
      path = *v;
    } else {
      path = std::string(file::default_path(d->kind));
      default_used = true;
    }
    const std::string expanded = expand_home(path, default_used, home);
    if (expanded != path) {
      BASE_DEBUG(TARGET, "home directory expanded", base::log::f("before", path),
                 base::log::f("after", expanded));
    }
    auto bytes = fs.read_file(expanded);
    std::string data;
    // None of the read failures below returns an error. They differ only in the log level and
    // message, and data stays empty.
    if (bytes) {
      data = std::move(*bytes);
    } else if (bytes.error().kind() == base::IoErrorKind::NotFound && path == file::default_path(d->kind)) {
      BASE_DEBUG(TARGET, "config file not found", base::log::Field{"path", path});
    } else if (bytes.error().kind() == base::IoErrorKind::NotFound) {
      BASE_WARN(TARGET, "config file overridden via environment variable not found",
                base::log::Field{"path", path}, base::log::Field{"env", std::string(variable)});
    } else {
      BASE_WARN(TARGET, "failed to read config file", base::log::Field{"path", path},
                base::log::disp("error", klt_tamber_types::error::DisplayErrorContext(bytes.error())));
    }
    out.contents = file_contents_to_string(expanded, std::move(data));
    out.path = base::utf8::lossy(expanded);
  } else if (auto* p = std::get_if<file::EnvConfigFile::FilePath>(&entry.inner())) {
    // An explicit path is read as given, with no "~" expansion.
    auto bytes = fs.read_file(p->path);
    if (!bytes) {
      // The cause is held by shared pointer, so copies of the error can share it.
      return base::err(error::EnvConfigFileLoadError(error::CouldNotReadConfigFile{
          p->path, std::make_shared<const base::IoError>(std::move(bytes.error()))}));
    }
    out.contents = file_contents_to_string(p->path, std::move(*bytes));
    out.path = base::utf8::lossy(p->path);
  } else {
    // Contents given directly have no path, so out.path stays unset and parse errors show an empty
    // one.
    out.contents = std::get<file::EnvConfigFile::FileContents>(entry.inner()).contents;
  }
  BASE_DEBUG(TARGET, "config file loaded", base::log::f("path", out.path),
             base::log::f("size", static_cast<uint64_t>(out.contents.size())));
  return out;
}

base::Result<LoadedProfileFiles, error::EnvConfigFileLoadError> load(
    const klt_types::os_shim_internal::Env& env, const klt_types::os_shim_internal::Fs& fs,
    const file::EnvConfigFiles& files) {
  const auto home = fs_util::home_dir(env, false);
  LoadedProfileFiles out;
  for (const auto& entry : files.files) {
    auto f = load_config_file(entry, home, fs, env);
    // The first failing entry ends the load, and files already read are dropped.
    if (!f) return base::err(std::move(f.error()));
    out.files.push_back(std::move(*f));
  }
  auto profile = env.get("KLT_PROFILE");
  // With KLT_PROFILE unset, the profile named "default" is selected.
  out.selected_profile = profile ? *profile : "default";
  return out;
}

}  // namespace klt_runtime::env_config::source
