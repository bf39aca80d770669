#pragma once
// Finding and reading the profile files: override variables, default paths under the home folder,
// "~" expansion and decoding. A missing or unreadable standard file counts as empty.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/io_error.h"
#include "base/result.h"
#include "klt_runtime/env_config/file.h"
#include "klt_runtime/env_config/parse.h"
#include "klt_types/os_shim_internal.h"

namespace klt_runtime::env_config::error {

struct CouldNotReadConfigFile {
  std::string path;
  std::shared_ptr<const base::IoError> cause;
};

class EnvConfigFileLoadError : public base::Error {
 public:
  using Inner = std::variant<CouldNotReadConfigFile, parse::EnvConfigParseError>;
  explicit EnvConfigFileLoadError(Inner i) : inner_(std::move(i)) {}
  const Inner& inner() const { return inner_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Inner inner_;
};

}  // namespace klt_runtime::env_config::error

namespace klt_runtime::fs_util {

// HOME when set and valid text (even empty); on Windows-style lookups also USERPROFILE and
// HOMEDRIVE/HOMEPATH.
std::optional<std::string> home_dir(const klt_types::os_shim_internal::Env& env, bool is_windows);

}  // namespace klt_runtime::fs_util

namespace klt_runtime::env_config::source {

struct LoadedProfileFiles {
  std::vector<File> files;
  std::string selected_profile;
};

std::string expand_home(std::string_view path, bool default_path_used,
                        const std::optional<std::string>& home);
// Valid UTF-8 unchanged; anything else is dropped whole, with a warning.
std::string file_contents_to_string(std::string_view path, std::string bytes);

[[nodiscard]] base::Result<File, error::EnvConfigFileLoadError> load_config_file(
    const file::EnvConfigFile& entry, const std::optional<std::string>& home,
    const klt_types::os_shim_internal::Fs& fs, const klt_types::os_shim_internal::Env& env);

[[nodiscard]] base::Result<LoadedProfileFiles, error::EnvConfigFileLoadError> load(
    const klt_types::os_shim_internal::Env& env, const klt_types::os_shim_internal::Fs& fs,
    const file::EnvConfigFiles& files);

}  // namespace klt_runtime::env_config::source
