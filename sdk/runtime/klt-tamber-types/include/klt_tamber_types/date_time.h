#pragma once
// The one instant type of the client runtime: whole seconds since the epoch (floored) plus nanos.
// The whole signed 64-bit second range is representable; only the text forms narrow it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"

namespace klt_tamber_types::date_time {

class ConversionError : public base::Error {
 public:
  explicit ConversionError(std::string_view message) : message_(message) {}
  std::string_view message() const { return message_; }
  std::string display() const override { return std::string(message_); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("ConversionError").field(message_).finish();
  }

 private:
  std::string_view message_;  // always a fixed text
};

class DateTime {
 public:
  static constexpr uint32_t NANOS_PER_SECOND = 1'000'000'000;

  constexpr DateTime() = default;
  // `nanos` must be below one second; anything else is a programming error.
  static DateTime from_parts(int64_t seconds, uint32_t nanos);
  static constexpr DateTime from_secs(int64_t seconds) { return DateTime(seconds, 0); }
  static DateTime from_fractional_seconds(double seconds);
  [[nodiscard]] static base::Result<DateTime, ConversionError> from_epoch_nanos(__int128 nanos);
  static DateTime from_system_time(base::SystemTime t);
  [[nodiscard]] base::Result<base::SystemTime, ConversionError> to_system_time() const;

  constexpr int64_t secs() const { return seconds_; }
  constexpr uint32_t subsec_nanos() const { return nanos_; }
  // Nanoseconds since the epoch.
  constexpr __int128 as_nanos() const {
    return static_cast<__int128>(seconds_) * NANOS_PER_SECOND + static_cast<__int128>(nanos_);
  }

  friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
  friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

  // RFC 3339 where the year fits, epoch seconds otherwise; Debug is the same text.
  void display_fmt(base::Formatter& f) const;
  void debug_fmt(base::Formatter& f) const { display_fmt(f); }

 private:
  constexpr DateTime(int64_t s, uint32_t n) : seconds_(s), nanos_(n) {}
  int64_t seconds_ = 0;
  uint32_t nanos_ = 0;
};

}  // namespace klt_tamber_types::date_time

namespace klt_tamber_types {
using date_time::DateTime;
}
