#pragma once
// Tokens of the JSON reader and the typed expectations response readers apply to them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_json/deserialize/error.h"
#include "klt_tamber_json/escape.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"
#include "klt_tamber_types/number.h"

namespace klt_tamber_json::deserialize {
class PeekableTokens;
}

namespace klt_tamber_json::deserialize::token {

using klt_tamber_types::Number;

struct Offset {
  size_t value = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Offset").field(value).finish(); }
};

// The bytes between the quotes of a key or string value, escapes unresolved; valid UTF-8.
class EscapedStr {
 public:
  constexpr EscapedStr() = default;
  constexpr explicit EscapedStr(std::string_view s) : s_(s) {}
  constexpr std::string_view as_escaped_str() const { return s_; }
  [[nodiscard]] base::Result<escape::CowStr, escape::EscapeError> to_unescaped() const {
    return escape::unescape_string(s_);
  }
  friend bool operator==(const EscapedStr&, const EscapedStr&) = default;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("EscapedStr").field(s_).finish(); }

 private:
  std::string_view s_;
};

struct Token {
  enum class Kind : uint8_t {
    StartArray,
    EndArray,
    ObjectKey,
    StartObject,
    EndObject,
    ValueBool,
    ValueNull,
    ValueNumber,
    ValueString
  };
  Kind kind;
  Offset offset;
  EscapedStr str;                      // ObjectKey, ValueString
  bool boolean = false;                // ValueBool
  Number number = Number::pos_int(0);  // ValueNumber

  static Token simple(Kind k, size_t at) { return Token{k, Offset{at}, {}, false, Number::pos_int(0)}; }
  static Token key(size_t at, std::string_view s) {
    return Token{Kind::ObjectKey, Offset{at}, EscapedStr(s), false, Number::pos_int(0)};
  }
  static Token string(size_t at, std::string_view s) {
    return Token{Kind::ValueString, Offset{at}, EscapedStr(s), false, Number::pos_int(0)};
  }
  static Token boolean_(size_t at, bool b) {
    return Token{Kind::ValueBool, Offset{at}, {}, b, Number::pos_int(0)};
  }
  static Token number_(size_t at, Number n) { return Token{Kind::ValueNumber, Offset{at}, {}, false, n}; }

  // A Custom error at this token's offset.
  DeserializeError error(std::string message) const {
    return DeserializeError::custom(std::move(message), offset.value);
  }

  friend bool operator==(const Token& a, const Token& b);
  void debug_fmt(base::Formatter& f) const;
};

// One item of the token stream: nothing at the end, else a token or the error that ended it.
using TokenItem = std::optional<base::Result<Token, DeserializeError>>;

[[nodiscard]] base::Result<void, DeserializeError> expect_start_object(TokenItem item);
[[nodiscard]] base::Result<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(TokenItem item);
[[nodiscard]] base::Result<std::optional<bool>, DeserializeError> expect_bool_or_null(TokenItem item);
[[nodiscard]] base::Result<std::optional<Number>, DeserializeError> expect_number_or_null(TokenItem item);
[[nodiscard]] base::Result<std::optional<klt_tamber_types::DateTime>, DeserializeError>
expect_timestamp_or_null(TokenItem item, klt_tamber_types::date_time::TimestampFormat format);

// Depth 0 skips one value at the cursor; depth 1 skips the rest of the open container. Iterative.
[[nodiscard]] base::Result<void, DeserializeError> skip_inner(uint32_t depth, PeekableTokens& tokens);

}  // namespace klt_tamber_json::deserialize::token
