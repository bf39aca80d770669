#pragma once
// The error of the JSON reader: what went wrong and, where it is tied to one, the byte offset.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "klt_tamber_json/escape.h"
#include "klt_tamber_types/error.h"

namespace klt_tamber_json::deserialize::error {

class DeserializeError : public base::Error {
 public:
  struct Custom {
    std::string message;
    base::BoxError source;
  };
  struct ExpectedLiteral {
    std::string literal;
  };
  struct InvalidEscape {
    char32_t c = 0;
  };
  struct InvalidNumber {};
  struct InvalidUtf8 {};
  struct UnescapeFailed {
    escape::EscapeError error;
  };
  struct UnexpectedControlCharacter {
    uint8_t byte = 0;
  };
  struct UnexpectedEos {};
  struct UnexpectedToken {
    char32_t c = 0;
    std::string_view expected;  // one of the fixed expected sets
  };
  using Kind = std::variant<Custom, ExpectedLiteral, InvalidEscape, InvalidNumber, InvalidUtf8,
                            UnescapeFailed, UnexpectedControlCharacter, UnexpectedEos, UnexpectedToken>;

  DeserializeError(Kind kind, std::optional<size_t> offset) : kind_(std::move(kind)), offset_(offset) {}

  static DeserializeError custom(std::string message, std::optional<size_t> offset = std::nullopt) {
    return DeserializeError(Custom{std::move(message), {}}, offset);
  }
  static DeserializeError custom_source(std::string message, base::BoxError source) {
    return DeserializeError(Custom{std::move(message), std::move(source)}, std::nullopt);
  }
  DeserializeError(escape::EscapeError e)  // NOLINT: a conversion
      : kind_(UnescapeFailed{std::move(e)}), offset_(std::nullopt) {}
  DeserializeError(const klt_tamber_types::error::TryFromNumberError&)  // NOLINT: a conversion
      : kind_(InvalidNumber{}), offset_(std::nullopt) {}

  const Kind& kind() const { return kind_; }
  std::optional<size_t> offset() const { return offset_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Kind kind_;
  std::optional<size_t> offset_;
};

}  // namespace klt_tamber_json::deserialize::error

namespace klt_tamber_json::deserialize {
using error::DeserializeError;
}
