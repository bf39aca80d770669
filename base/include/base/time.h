#pragma once
// Duration and SystemTime with checked arithmetic. They hold 64-bit seconds plus nanoseconds, so
// they reach far beyond std::chrono's nanosecond range, which the SDK's date-times need.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "base/debug.h"
#include "base/result.h"

namespace base {

class Duration {
 public:
  static constexpr uint32_t NANOS_PER_SEC = 1'000'000'000;

  constexpr Duration() = default;
  // Normalises nanos >= 1e9 into seconds; aborts if that overflows (use checked_new to test).
  static Duration new_(uint64_t secs, uint32_t nanos);
  static constexpr std::optional<Duration> checked_new(uint64_t secs, uint64_t nanos) {
    const uint64_t extra = nanos / NANOS_PER_SEC;
    if (secs > UINT64_MAX - extra) return std::nullopt;
    return Duration(secs + extra, static_cast<uint32_t>(nanos % NANOS_PER_SEC));
  }
  static constexpr Duration from_secs(uint64_t s) { return Duration(s, 0); }
  static constexpr Duration from_millis(uint64_t ms) {
    return Duration(ms / 1000, static_cast<uint32_t>(ms % 1000) * 1'000'000);
  }
  static constexpr Duration from_micros(uint64_t us) {
    return Duration(us / 1'000'000, static_cast<uint32_t>(us % 1'000'000) * 1000);
  }
  static constexpr Duration from_nanos(uint64_t ns) {
    return Duration(ns / NANOS_PER_SEC, static_cast<uint32_t>(ns % NANOS_PER_SEC));
  }
  // Fails for negative, non-finite or too large values.
  static std::optional<Duration> try_from_secs_f64(double secs);
  static constexpr Duration zero() { return Duration(); }
  static constexpr Duration max() { return Duration(UINT64_MAX, NANOS_PER_SEC - 1); }

  constexpr uint64_t as_secs() const { return secs_; }
  constexpr uint32_t subsec_nanos() const { return nanos_; }
  constexpr uint32_t subsec_millis() const { return nanos_ / 1'000'000; }
  constexpr uint32_t subsec_micros() const { return nanos_ / 1000; }
  constexpr unsigned __int128 as_nanos() const {
    return static_cast<unsigned __int128>(secs_) * NANOS_PER_SEC + nanos_;
  }
  constexpr unsigned __int128 as_millis() const { return as_nanos() / 1'000'000; }
  constexpr unsigned __int128 as_micros() const { return as_nanos() / 1000; }
  double as_secs_f64() const { return static_cast<double>(secs_) + static_cast<double>(nanos_) / 1e9; }
  constexpr bool is_zero() const { return secs_ == 0 && nanos_ == 0; }

  std::optional<Duration> checked_add(Duration o) const;
  std::optional<Duration> checked_sub(Duration o) const;
  std::optional<Duration> checked_mul(uint32_t k) const;
  std::optional<Duration> checked_div(uint32_t k) const;
  Duration saturating_add(Duration o) const;
  Duration saturating_sub(Duration o) const;
  std::optional<Duration> checked_mul_f64(double k) const;

  // std::chrono conversions: to_chrono saturates at the largest nanosecond count.
  std::chrono::nanoseconds to_chrono() const;
  // Negative durations become zero.
  static Duration from_chrono(std::chrono::nanoseconds d);

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;

  // `3s`, `1.5ms`, `250µs`, `100ns`, `1.000000001s`.
  void debug_fmt(Formatter& f) const;

 private:
  constexpr Duration(uint64_t s, uint32_t n) : secs_(s), nanos_(n) {}
  uint64_t secs_ = 0;
  uint32_t nanos_ = 0;
};

// Arithmetic that aborts on overflow, for values known to be small.
Duration operator+(Duration a, Duration b);
Duration operator-(Duration a, Duration b);

struct SystemTimeError {
  Duration diff;  // how far the other time lies ahead
  std::string display() const { return "second time provided was later than self"; }
  void debug_fmt(Formatter& f) const { f.debug_tuple("SystemTimeError").field(diff).finish(); }
};

// A point in wall-clock time: signed seconds from the Unix epoch plus nanoseconds in [0, 1e9).
class SystemTime {
 public:
  constexpr SystemTime() = default;
  static constexpr SystemTime unix_epoch() { return SystemTime(0, 0); }
  static SystemTime now();
  static constexpr std::optional<SystemTime> from_unix(int64_t secs, uint32_t nanos) {
    if (nanos >= Duration::NANOS_PER_SEC) return std::nullopt;
    return SystemTime(secs, nanos);
  }
  static SystemTime from_chrono(std::chrono::system_clock::time_point t);

  constexpr int64_t secs() const { return secs_; }
  constexpr uint32_t subsec_nanos() const { return nanos_; }

  std::optional<SystemTime> checked_add(Duration d) const;
  std::optional<SystemTime> checked_sub(Duration d) const;
  // How long after `earlier` this time lies; an error when `earlier` is later.
  Result<Duration, SystemTimeError> duration_since(SystemTime earlier) const;
  // Time since the epoch, or the error when this time lies before it.
  Result<Duration, SystemTimeError> since_epoch() const { return duration_since(unix_epoch()); }

  friend constexpr auto operator<=>(const SystemTime&, const SystemTime&) = default;

  // `SystemTime { tv_sec: 1, tv_nsec: 2 }`
  void debug_fmt(Formatter& f) const;

 private:
  constexpr SystemTime(int64_t s, uint32_t n) : secs_(s), nanos_(n) {}
  int64_t secs_ = 0;
  uint32_t nanos_ = 0;
};

// Debug text of a std::chrono duration, through Duration.
template <class Rep, class Period>
void debug_fmt(Formatter& f, const std::chrono::duration<Rep, Period>& d) {
  f.debug(Duration::from_chrono(std::chrono::duration_cast<std::chrono::nanoseconds>(d)));
}

// Dates of the proleptic Gregorian calendar, any year: every conversion between a count of days and
// a calendar date is done here, once.
struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// Days from 1970-01-01 to the date (negative before it). The month is 1..12; a day past the month's
// end counts on into the next.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
// The date `days` days after 1970-01-01.
CivilDate civil_from_days(int64_t days);
bool is_leap_year(int64_t year);
// 28 to 31; the month is 1..12.
unsigned days_in_month(int64_t year, unsigned month);

// Calendar fields of a time in UTC moved by `offset_secs` (proleptic Gregorian calendar, any year).
struct CivilTime {
  int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0, minute = 0, second = 0;
  unsigned weekday = 4;  // 0 is Sunday
  uint32_t nanos = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};
CivilTime civil_time(SystemTime t, int32_t offset_secs = 0);

// RFC 3339 with `frac_digits` (0 to 9) digits of the second: "2026-12-19T09:30:00.123456Z" in UTC,
// or "2026-12-19T10:30:00.123456789+01:00" when an offset from UTC is given.
std::string format_rfc3339(SystemTime t, unsigned frac_digits,
                           std::optional<int32_t> offset_secs = std::nullopt);
// The HTTP date form: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string format_http_date(SystemTime t);

}  // namespace base
