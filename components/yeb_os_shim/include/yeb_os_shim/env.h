#pragma once
// The process environment, or an in-memory stand-in for tests.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io_error.h"
#include "base/result.h"

namespace yeb_os_shim::env {

// Why a variable could not be read as text.
class VarError : public base::Error {
 public:
  static VarError not_present() { return VarError(std::nullopt); }
  static VarError not_unicode(std::string raw) { return VarError(std::move(raw)); }

  bool is_not_present() const { return !raw_.has_value(); }
  // The variable's bytes, when it was set but not valid UTF-8.
  const std::optional<std::string>& raw() const { return raw_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  explicit VarError(std::optional<std::string> raw) : raw_(std::move(raw)) {}
  std::optional<std::string> raw_;
};

namespace inner {
// The fake environment: variables and a current directory behind one lock.
class Fake {
 public:
  Fake(std::map<std::string, std::string> vars, std::filesystem::path cwd)
      : vars_(vars.begin(), vars.end()), cwd_(std::move(cwd)) {}
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  std::filesystem::path cwd() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> vars_;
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
  std::optional<std::filesystem::path> home() const;
  [[nodiscard]] base::Result<std::filesystem::path, base::IoError> current_dir() const;
  bool in_appimage() const;
  bool in_vantlet() const;
  bool in_ssh() const;

 private:
  explicit Env(std::shared_ptr<inner::Fake> fake) : fake_(std::move(fake)) {}
  std::shared_ptr<inner::Fake> fake_;
};

// The home directory of the real process: HOME when set and not empty, else the password database.
std::optional<std::filesystem::path> real_home_dir();

// The text without Unicode white space at its start and/or its end.
std::string_view trim_unicode(std::string_view s, bool start = true, bool end = true);

}  // namespace yeb_os_shim::env
