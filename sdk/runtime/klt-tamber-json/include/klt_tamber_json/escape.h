#pragma once
// Conversion between text and the body of a JSON string literal. Both directions hand back the
// input itself when nothing has to change, so the common case costs one scan.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_types/cow.h"

namespace klt_tamber_json::escape {

using klt_tamber_types::CowStr;

class EscapeError : public base::Error {
 public:
  struct ExpectedSurrogatePair {
    std::string found;
  };
  struct InvalidEscapeCharacter {
    char32_t c = 0;
  };
  struct InvalidSurrogatePair {
    uint16_t high = 0;
    uint16_t low = 0;
  };
  struct InvalidUnicodeEscape {
    std::string digits;
  };
  struct InvalidUtf8 {};
  struct UnexpectedEndOfString {};
  using Kind = std::variant<ExpectedSurrogatePair, InvalidEscapeCharacter, InvalidSurrogatePair,
                            InvalidUnicodeEscape, InvalidUtf8, UnexpectedEndOfString>;

  explicit EscapeError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
};

CowStr escape_string(std::string_view s);
[[nodiscard]] base::Result<CowStr, EscapeError> unescape_string(std::string_view s);
// Reads one `\uXXXX` escape from `s`, which starts at its backslash.
[[nodiscard]] base::Result<uint16_t, EscapeError> read_codepoint(std::string_view s);

}  // namespace klt_tamber_json::escape
