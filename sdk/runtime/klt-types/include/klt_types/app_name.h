#pragma once
// The application name a client reports in its user agent.

#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"

namespace klt_types::app_name {

class InvalidAppName : public base::Error {
 public:
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override { f.write("InvalidAppName"); }
};

class AppName {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::app_name::AppName";
  explicit AppName(std::string n) : name_(std::move(n)) {}
  // Only HTTP token characters; a name over 50 bytes is accepted with a warning, once per process.
  [[nodiscard]] static base::Result<AppName, InvalidAppName> try_new(std::string name);
  friend bool operator==(const AppName&, const AppName&) = default;
  std::string_view as_str() const { return name_; }
  void display_fmt(base::Formatter& f) const { f.write(name_); }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("AppName").field(name_).finish(); }

 private:
  std::string name_;
};

}  // namespace klt_types::app_name
