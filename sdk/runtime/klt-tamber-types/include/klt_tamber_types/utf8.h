#pragma once
// UTF-8 validation shared by the wire-format readers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace klt_tamber_types::utf8 {

// The length of the longest valid prefix when `s` is not valid UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF are invalid), nothing when it is valid.
std::optional<size_t> first_invalid(std::string_view s);
inline bool is_valid(std::string_view s) { return !first_invalid(s).has_value(); }

// Appends the UTF-8 form of a Unicode scalar value.
void push_utf8(std::string& out, char32_t cp);
// `bytes` with every maximal invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

class Utf8Error : public base::Error {
 public:
  explicit Utf8Error(size_t valid_up_to) : valid_up_to_(valid_up_to) {}
  size_t valid_up_to() const { return valid_up_to_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  size_t valid_up_to_;
};

}  // namespace klt_tamber_types::utf8
