#pragma once
// The three text forms of timestamps: RFC 3339, HTTP date (IMF-fixdate, read only) and epoch seconds
// (written only; reading them from a JSON number is DateTime::from_fractional_seconds).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_types/date_time.h"

namespace klt_tamber_types::date_time::format {

enum class TimestampFormat : uint8_t { Rfc3339, Rfc3339WithOffset, HttpDate, EpochSeconds };
void debug_fmt(base::Formatter& f, TimestampFormat v);

class DateTimeParseError : public base::Error {
 public:
  struct Invalid {
    std::string message;
  };
  struct IntParseError {};
  using Kind = std::variant<Invalid, IntParseError>;

  explicit DateTimeParseError(Kind kind) : kind_(std::move(kind)) {}
  static DateTimeParseError invalid(std::string message) {
    return DateTimeParseError(Invalid{std::move(message)});
  }
  static DateTimeParseError int_parse() { return DateTimeParseError(IntParseError{}); }
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
};

class DateTimeFormatError : public base::Error {
 public:
  struct OutOfRange {
    std::string message;
  };
  explicit DateTimeFormatError(std::string message) : kind_{std::move(message)} {}
  const OutOfRange& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  OutOfRange kind_;
};

namespace rfc3339 {
[[nodiscard]] base::Result<DateTime, DateTimeParseError> parse(std::string_view s, bool offsets_allowed);
[[nodiscard]] base::Result<std::string, DateTimeFormatError> format(const DateTime& t);
}  // namespace rfc3339

namespace http_date {
[[nodiscard]] base::Result<DateTime, DateTimeParseError> parse(std::string_view s);
}  // namespace http_date

namespace epoch_seconds {
std::string format(const DateTime& t);
}  // namespace epoch_seconds

}  // namespace klt_tamber_types::date_time::format

namespace klt_tamber_types::date_time {
using format::TimestampFormat;
}
