#pragma once
// Decimal integers from text, strictly: an optional sign once ('-' only for signed types), then
// one or more ASCII digits, nothing else (no blanks, no "0x", no second sign), and the value in
// the type's range. The errors and their texts are the ones users of the SDK's settings and
// headers see.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/result.h"

namespace base {

class ParseIntError final : public Error {
 public:
  enum class Kind { Empty, InvalidDigit, PosOverflow, NegOverflow };
  explicit ParseIntError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(Formatter& f) const override;
  friend bool operator==(const ParseIntError& a, const ParseIntError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

template <std::integral T>
requires(!std::is_same_v<T, bool>) [[nodiscard]] Result<T, ParseIntError> parse_int(std::string_view text) {
  using K = ParseIntError::Kind;
  using U = std::make_unsigned_t<T>;
  if (text.empty()) return err(ParseIntError(K::Empty));
  bool negative = false;
  if (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // A lone sign is a digit missing, not an empty text.
    if (text.empty()) return err(ParseIntError(K::InvalidDigit));
  }
  // The magnitude's limit: one more than the maximum for a negative value.
  const U limit = negative ? static_cast<U>(static_cast<U>(std::numeric_limits<T>::max()) + 1u)
                           : static_cast<U>(std::numeric_limits<T>::max());
  // The first fault met, reading left to right, is the one reported.
  U v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return err(ParseIntError(K::InvalidDigit));
    const U d = static_cast<U>(c - '0');
    if (v > (limit - d) / 10) return err(ParseIntError(negative ? K::NegOverflow : K::PosOverflow));
    v = static_cast<U>(v * 10 + d);
  }
  if (!negative) return static_cast<T>(v);
  // Two's complement: the negation of the magnitude, computed unsigned so the minimum fits.
  return static_cast<T>(static_cast<U>(U{0} - v));
}

}  // namespace base
