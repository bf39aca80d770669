#pragma once
// Parsers of setting texts: booleans, unsigned 32-bit integers and absolute URLs.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace klt_config::environment {

// The text and what it is not ("... is not a valid boolean").
class InvalidSettingText : public base::Error {
 public:
  InvalidSettingText(std::string text, std::string_view what) : text_(std::move(text)), what_(what) {}
  const std::string& text() const { return text_; }
  std::string display() const override { return text_ + " is not a valid " + what_; }
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::string text_;
  std::string what_;
};

// "true" or "false" in any ASCII case, nothing trimmed.
[[nodiscard]] base::Result<bool, InvalidSettingText> parse_bool(std::string_view text);
// An optional "+" and decimal digits, at most 4294967295.
[[nodiscard]] base::Result<uint32_t, InvalidSettingText> parse_uint(std::string_view text);
// What a browser's URL parser accepts as an absolute URL; the answer is the text unchanged.
[[nodiscard]] base::Result<std::string, InvalidSettingText> parse_url(std::string_view text);

}  // namespace klt_config::environment
