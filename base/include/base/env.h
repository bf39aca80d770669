#pragma once
// The one door to the process environment. Code takes an `Env` handle rather than calling getenv,
// so tests hand it a fake and never change the test process's own environment.
//
//   base::env::Env env = base::env::Env::real();
//   auto region = env.get("KLT_REGION");             // text, or why not (absent, not UTF-8)
//   auto home = env.get_path("HOME");                 // an empty value counts as unset
//
//   auto fake = base::env::Env::fake({{"HOME", "/tmp/h"}});
//   fake.set("XDG_RUNTIME_DIR", "/tmp/r");            // seen by every copy of the handle

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"

namespace base::env {

// Why a variable could not be read as text: it is absent, or its value is not UTF-8 (the raw bytes
// are kept).
class VarError final : public Error {
 public:
  enum class Kind { NotPresent, NotUnicode };
  explicit VarError(Kind k, std::string raw = {}) : kind_(k), raw_(std::move(raw)) {}
  Kind kind() const { return kind_; }
  const std::string& raw() const { return raw_; }
  std::string display() const override;
  void debug_fmt(Formatter& f) const override;

 private:
  Kind kind_;
  std::string raw_;
};

using VarMap = std::map<std::string, std::string, std::less<>>;

class Env {
 public:
  // The process environment, read anew at every lookup.
  static Env real() { return Env(nullptr); }
  // An environment of its own, shared by every copy of the handle; its values may be any bytes,
  // so tests can stand in for a variable that is not text.
  static Env fake(VarMap vars = {});

  bool is_real() const { return fake_ == nullptr; }

  // The value as text.
  [[nodiscard]] Result<std::string, VarError> get(std::string_view name) const;
  // The value as bytes, or none when unset. A name with '=' or NUL names no variable.
  std::optional<std::string> get_os(std::string_view name) const;
  // For variables that hold a path (HOME, TMPDIR, XDG_*): as get_os, except that an empty value
  // counts as unset, since an empty path would mean the current folder.
  std::optional<std::string> get_path(std::string_view name) const;

  // Every variable with its value, in the environment's own order (a fake's: by name). Entries of
  // the real environment without '=' are skipped.
  std::vector<std::pair<std::string, std::string>> vars() const;

  // Changes a fake; calling them on the real environment is a bug (fatal): the process environment
  // is not changed behind other threads' backs.
  void set(std::string_view name, std::string value) const;
  void remove(std::string_view name) const;

  // Values are never shown: they may hold secrets.
  void debug_fmt(Formatter& f) const;

 private:
  struct Fake;
  explicit Env(std::shared_ptr<Fake> fake) : fake_(std::move(fake)) {}
  std::shared_ptr<Fake> fake_;
};

}  // namespace base::env
