#pragma once
// Which profile files are read: the standard config and credentials files (or the files their
// override variables name), a file at an explicit path, or profile text given directly.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"

namespace klt_runtime::env_config::file {

enum class EnvConfigFileKind { Config, Credentials };
inline void debug_fmt(base::Formatter& f, EnvConfigFileKind k) {
  f.write(k == EnvConfigFileKind::Config ? "Config" : "Credentials");
}

// The variable that overrides a kind's standard file, and its default path.
std::string_view override_variable(EnvConfigFileKind k);
std::string_view default_path(EnvConfigFileKind k);

class EnvConfigFile {
 public:
  struct Default {
    EnvConfigFileKind kind;
  };
  struct FilePath {
    EnvConfigFileKind kind;
    std::string path;
  };
  struct FileContents {
    EnvConfigFileKind kind;
    std::string contents;
  };
  using Inner = std::variant<Default, FilePath, FileContents>;

  static EnvConfigFile standard(EnvConfigFileKind k) { return EnvConfigFile(Default{k}); }
  static EnvConfigFile path(EnvConfigFileKind k, std::string p) {
    return EnvConfigFile(FilePath{k, std::move(p)});
  }
  static EnvConfigFile contents(EnvConfigFileKind k, std::string c) {
    return EnvConfigFile(FileContents{k, std::move(c)});
  }

  const Inner& inner() const { return inner_; }
  EnvConfigFileKind kind() const;
  // The contents are never printed: they may hold credentials.
  void debug_fmt(base::Formatter& f) const;

 private:
  explicit EnvConfigFile(Inner i) : inner_(std::move(i)) {}
  Inner inner_;
};

// The ordered list of profile files; the default is the config file, then the credentials file.
struct EnvConfigFiles {
  std::vector<EnvConfigFile> files = {EnvConfigFile::standard(EnvConfigFileKind::Config),
                                      EnvConfigFile::standard(EnvConfigFileKind::Credentials)};
  static EnvConfigFiles of(std::vector<EnvConfigFile> f) {
    EnvConfigFiles out;
    out.files = std::move(f);
    return out;
  }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("EnvConfigFiles").field("files", files).finish();
  }
};

}  // namespace klt_runtime::env_config::file

namespace klt_runtime::env_config::source {

// One loaded profile file: the parser's input.
struct File {
  file::EnvConfigFileKind kind = file::EnvConfigFileKind::Config;
  std::optional<std::string> path;
  std::string contents;
};

}  // namespace klt_runtime::env_config::source
