#pragma once
// The application name a client reports in its user agent.

#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"

namespace klt_types::app_name {

class AppName {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_types::app_name::AppName";
  explicit AppName(std::string n) : name_(std::move(n)) {}
  std::string_view as_str() const { return name_; }
  void display_fmt(base::Formatter& f) const { f.write(name_); }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("AppName").field(name_).finish(); }

 private:
  std::string name_;
};

}  // namespace klt_types::app_name
