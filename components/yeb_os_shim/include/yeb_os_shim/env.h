#pragma once
// The process environment, or an in-memory stand-in for tests.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/io_error.h"
#include "base/result.h"
#include "klt_types/os_shim_internal.h"

namespace yeb_os_shim::env {

// Why a variable could not be read as text: the SDK's own type, so that both report it alike.
using VarError = klt_types::os_shim_internal::VarError;

namespace inner {
// The fake environment: base's fake for the variables, and a current directory.
class Fake {
 public:
  Fake(std::map<std::string, std::string> vars, std::filesystem::path cwd)
      : vars_(base::env::Env::fake(base::env::VarMap(vars.begin(), vars.end()))), cwd_(std::move(cwd)) {}
  std::optional<std::string> get(std::string_view name) const { return vars_.get_os(name); }
  void set(std::string name, std::string value) { vars_.set(name, std::move(value)); }
  void remove(std::string_view name) { vars_.remove(name); }
  std::filesystem::path cwd() const;
  const base::env::Env& vars() const { return vars_; }

 private:
  base::env::Env vars_;
  mutable std::mutex mu_;  // for the directory
  std::filesystem::path cwd_;
};
}  // namespace inner

class Env {
 public:
  static Env real() { return Env(nullptr); }
  static Env from_fake(std::map<std::string, std::string> vars, std::filesystem::path cwd = "/");

  bool is_real() const { return fake_ == nullptr; }
  // The shared fake, for tests that change it after building the handle; null for the real one.
  const std::shared_ptr<inner::Fake>& fake() const { return fake_; }

  [[nodiscard]] base::Result<std::string, VarError> get(std::string_view name) const;
  std::optional<std::string> get_os(std::string_view name) const;
  // A variable that names a file or folder (TMPDIR, HOME, XDG_RUNTIME_DIR, XDG_*, ZDOTDIR...): none
  // when unset or empty. An empty value names no place; taken as a path it would be the folder
  // the process happened to start in.
  std::optional<std::filesystem::path> get_path(std::string_view name) const;
  std::optional<std::filesystem::path> home() const;
  [[nodiscard]] base::Result<std::filesystem::path, base::IoError> current_dir() const;
  bool in_appimage() const;
  bool in_vantlet() const;
  bool in_ssh() const;

 private:
  explicit Env(std::shared_ptr<inner::Fake> fake) : fake_(std::move(fake)) {}
  // The variables this handle reads: the fake's, or the process environment.
  base::env::Env vars() const { return fake_ ? fake_->vars() : base::env::Env::real(); }

  std::shared_ptr<inner::Fake> fake_;
};

// The home directory of the real process: HOME when set and not empty, else the password database.
std::optional<std::filesystem::path> real_home_dir();

// The text without Unicode white space at its start and/or its end.
std::string_view trim_unicode(std::string_view s, bool start = true, bool end = true);

}  // namespace yeb_os_shim::env
