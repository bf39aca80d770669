#pragma once
// The process environment as SDK code sees it: the real one, or a fixed map that tests substitute.

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/utf8.h"

namespace klt_types::os_shim_internal {

// Why a variable could not be read: it is absent, or its value is not UTF-8 text.
class VarError : public base::Error {
 public:
  enum class Kind { NotPresent, NotUnicode };
  explicit VarError(Kind k) : kind_(k) {}
  Kind kind() const { return kind_; }
  std::string display() const override {
    return kind_ == Kind::NotPresent ? "environment variable not found"
                                     : "environment variable was not valid unicode";
  }
  void debug_fmt(base::Formatter& f) const override {
    f.write(kind_ == Kind::NotPresent ? "NotPresent" : "NotUnicode");
  }

 private:
  Kind kind_;
};

class Env {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::os_shim_internal::Env";

  static Env real() { return Env(nullptr); }
  static Env from_map(std::map<std::string, std::string, std::less<>> vars) {
    return Env(std::make_shared<const std::map<std::string, std::string, std::less<>>>(std::move(vars)));
  }

  [[nodiscard]] base::Result<std::string, VarError> get(std::string_view name) const {
    std::string value;
    if (fake_) {
      auto it = fake_->find(name);
      if (it == fake_->end()) return base::err(VarError(VarError::Kind::NotPresent));
      value = it->second;
    } else {
      const char* v = std::getenv(std::string(name).c_str());
      if (v == nullptr) return base::err(VarError(VarError::Kind::NotPresent));
      value = v;
    }
    if (!base::utf8::is_valid(value)) return base::err(VarError(VarError::Kind::NotUnicode));
    return value;
  }

  // Values are never shown: they may hold secrets.
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Env")
        .field_with("0", [&](base::Formatter& ff) { ff.write(fake_ ? "Fake" : "Real"); })
        .finish();
  }

 private:
  explicit Env(std::shared_ptr<const std::map<std::string, std::string, std::less<>>> fake)
      : fake_(std::move(fake)) {}
  std::shared_ptr<const std::map<std::string, std::string, std::less<>>> fake_;
};

}  // namespace klt_types::os_shim_internal
