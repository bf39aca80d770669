#pragma once
// Text that is either the caller's input (borrowed, nothing had to change) or a new owned text.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/debug.h"

namespace klt_tamber_types {

class CowStr {
 public:
  CowStr() : v_(std::string_view()) {}
  static CowStr borrowed(std::string_view s) { return CowStr(s); }
  static CowStr owned(std::string s) { return CowStr(std::move(s)); }

  bool is_borrowed() const { return std::holds_alternative<std::string_view>(v_); }
  std::string_view view() const {
    if (const auto* b = std::get_if<std::string_view>(&v_)) return *b;
    return std::get<std::string>(v_);
  }
  operator std::string_view() const { return view(); }
  std::string into_owned() && {
    if (auto* o = std::get_if<std::string>(&v_)) return std::move(*o);
    return std::string(std::get<std::string_view>(v_));
  }

  friend bool operator==(const CowStr& a, std::string_view b) { return a.view() == b; }
  void debug_fmt(base::Formatter& f) const { f.debug_str(view()); }
  void display_fmt(base::Formatter& f) const { f.write(view()); }

 private:
  explicit CowStr(std::string_view s) : v_(s) {}
  explicit CowStr(std::string s) : v_(std::move(s)) {}
  std::variant<std::string_view, std::string> v_;
};

}  // namespace klt_tamber_types
