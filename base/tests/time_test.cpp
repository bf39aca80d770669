/*
 * Pins down how Duration and SystemTime behave at their numeric limits, and how times become
 * calendar fields and text. Both types pair whole seconds with nanoseconds below one billion,
 * unsigned for Duration and signed for SystemTime. Checked operations return nullopt instead of
 * wrapping, and duration_since returns an error that carries the reversed distance. The last tests
 * cover the conversion between day counts and dates, which counts from 1970-01-01.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using base::Duration;
using base::SystemTime;

TEST(Duration, ArithmeticAtTheLimitsFailsInsteadOfWrapping) {
  const Duration one_ns = Duration::from_nanos(1);
  EXPECT_EQ(Duration::max().checked_add(Duration::zero()), Duration::max());
  EXPECT_EQ(Duration::max().checked_add(one_ns), std::nullopt);
  // Nanosecond carry into a full seconds field.
  EXPECT_EQ(Duration::checked_new(UINT64_MAX, 999'999'999), Duration::max());
  // One billion nanoseconds carry one second into a field already at its maximum, so construction
  // fails. One nanosecond less still fits and equals Duration::max().
  EXPECT_EQ(Duration::checked_new(UINT64_MAX, 1'000'000'000), std::nullopt);
  EXPECT_EQ(Duration::from_secs(UINT64_MAX).checked_add(Duration::from_millis(999)).has_value(), true);
  EXPECT_EQ(Duration::from_secs(UINT64_MAX).checked_add(Duration::from_millis(1000)), std::nullopt);
  EXPECT_EQ(Duration::zero().checked_sub(one_ns), std::nullopt);
  EXPECT_EQ(Duration::from_secs(1).checked_sub(one_ns), Duration::from_nanos(999'999'999));
  EXPECT_EQ(Duration::max().checked_mul(2), std::nullopt);
  // UINT64_MAX is odd, so halving drops the remainder and doubling gives UINT64_MAX - 1, just
  // inside the range.
  EXPECT_EQ(Duration::from_secs(UINT64_MAX / 2).checked_mul(2), Duration::from_secs(UINT64_MAX - 1));
  EXPECT_EQ(Duration::from_secs(1).checked_div(0), std::nullopt);
  EXPECT_EQ(Duration::max().saturating_add(one_ns), Duration::max());
  EXPECT_EQ(Duration::zero().saturating_sub(one_ns), Duration::zero());
  // Beyond std::chrono's nanosecond range the conversion saturates.
  EXPECT_EQ(Duration::max().to_chrono(), std::chrono::nanoseconds::max());
  // A Duration has no sign, so a negative chrono value clamps to zero.
  EXPECT_EQ(Duration::from_chrono(std::chrono::nanoseconds(-5)), Duration::zero());
}

TEST(Duration, FromFloatRejectsWhatItCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  // 1.9e19 is just above 2^64, about 1.845e19, so its seconds do not fit. -0.5 checks that the
  // sign is tested before any truncation, which would turn it into zero.
  for (double bad : {-1.0, -0.5, std::nan(""), inf, 1.9e19}) {
    EXPECT_EQ(Duration::try_from_secs_f64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(Duration::try_from_secs_f64(1.5), Duration::from_millis(1500));
  EXPECT_EQ(Duration::try_from_secs_f64(0.0), Duration::zero());
}

// The text uses the largest unit whose whole part is not zero and drops trailing zeros from the
// fraction, so 1500 microseconds read "1.5ms". Zero has no such unit and falls to nanoseconds.
TEST(Duration, DebugText) {
  struct Case {
    Duration d;
    const char* text;
  };
  const Case cases[] = {
      {Duration::from_secs(3), "3s"},
      {Duration::from_micros(1500), "1.5ms"},
      {Duration::from_micros(250), "250µs"},
      {Duration::from_nanos(100), "100ns"},
      {Duration::zero(), "0ns"},
      {Duration::checked_new(1, 1).value(), "1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::debug(c.d), c.text);
}

TEST(SystemTime, ArithmeticAtTheLimitsFailsInsteadOfWrapping) {
  const Duration one_ns = Duration::from_nanos(1);
  const auto latest = SystemTime::from_unix(INT64_MAX, 999'999'999).value();
  const auto earliest = SystemTime::from_unix(INT64_MIN, 0).value();
  EXPECT_EQ(latest.checked_add(one_ns), std::nullopt);
  EXPECT_EQ(earliest.checked_sub(one_ns), std::nullopt);
  // The epoch lies in the middle of the signed range, with about 2^63 seconds on either side,
  // while Duration::max() spans almost 2^64. It therefore overflows in both directions.
  EXPECT_EQ(SystemTime::unix_epoch().checked_add(Duration::max()), std::nullopt);
  EXPECT_EQ(SystemTime::unix_epoch().checked_sub(Duration::max()), std::nullopt);
  EXPECT_EQ(SystemTime::from_unix(0, 1'000'000'000), std::nullopt);

  // Borrowing across the seconds boundary in both directions.
  auto t = SystemTime::from_unix(-1, 999'999'999).value().checked_add(one_ns).value();
  EXPECT_EQ(t, SystemTime::unix_epoch());
  // Nanoseconds count forward even before the epoch, so one nanosecond earlier is second -1 plus
  // 999,999,999 and not a negative fraction.
  EXPECT_EQ(SystemTime::unix_epoch().checked_sub(one_ns), SystemTime::from_unix(-1, 999'999'999));

  // The whole span of the type fits in a Duration.
  auto span = latest.duration_since(earliest);
  ASSERT_TRUE(span.has_value());
  // INT64_MAX minus INT64_MIN is 2^64 - 1, which fits only in unsigned seconds.
  EXPECT_EQ(span->as_secs(), UINT64_MAX);
  EXPECT_EQ(span->subsec_nanos(), 999'999'999u);

  auto before = earliest.duration_since(SystemTime::unix_epoch());
  ASSERT_FALSE(before.has_value());
  // The error holds the distance as a positive Duration. Its 2^63 seconds are one more than
  // int64_t can hold, so negating the signed seconds would overflow.
  EXPECT_EQ(before.error().diff, Duration::from_secs(uint64_t{1} << 63));
  EXPECT_EQ(before.error().display(), "second time provided was later than self");
  EXPECT_EQ(base::debug(SystemTime::from_unix(1, 2).value()), "SystemTime { tv_sec: 1, tv_nsec: 2 }");
}

// digits sets the length of the fraction, and 0 leaves out the point as well. An offset in seconds
// shifts the fields and replaces the Z: 1798105500 is 09:45 UTC, which prints as 10:45 with 3600
// and as 04:15 with minus five and a half hours.
TEST(TimeFormat, CalendarFieldsAndTheTwoTextForms) {
  const auto at = [](int64_t secs, uint32_t nanos = 0) { return SystemTime::from_unix(secs, nanos).value(); };
  struct Case {
    int64_t secs;
    uint32_t nanos;
    unsigned digits;
    std::optional<int32_t> offset;
    const char* rfc3339;
  } cases[] = {
      {0, 0, 0, std::nullopt, "1970-01-01T00:00:00Z"},
      {951782400, 5000, 6, std::nullopt, "2000-02-29T00:00:00.000005Z"},
      {-1, 999'999'999, 9, std::nullopt, "1969-12-31T23:59:59.999999999Z"},
      {1798105500, 123'456'789, 9, 3600, "2026-12-24T10:45:00.123456789+01:00"},
      {1798105500, 0, 3, -(5 * 3600 + 30 * 60), "2026-12-24T04:15:00.000-05:30"},
      {253402300799, 0, 0, std::nullopt, "9999-12-31T23:59:59Z"},
      {-62135596800, 0, 0, std::nullopt, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(base::format_rfc3339(at(c.secs, c.nanos), c.digits, c.offset), c.rfc3339);

  EXPECT_EQ(base::format_http_date(at(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // One second before the epoch must round down to the previous day. Division toward zero would
  // put it on 1 January 1970.
  EXPECT_EQ(base::format_http_date(at(-1)), "Wed, 31 Dec 1969 23:59:59 GMT");
  const base::CivilTime far = base::civil_time(at(INT64_MAX));
  EXPECT_GT(far.year, 9999);
  // 86399 is the last second of 1 January, so an offset of one second moves the date to the 2nd.
  EXPECT_EQ(base::civil_time(at(86399), 1).day, 2u);
}

TEST(CivilDate, DaysAndDatesBothWays) {
  struct Case {
    int64_t days;
    base::CivilDate date;
  } cases[] = {
      {0, {1970, 1, 1}},         {-1, {1969, 12, 31}},    {11016, {2000, 2, 29}}, {11017, {2000, 3, 1}},
      {-25509, {1900, 2, 28}},   {-25508, {1900, 3, 1}},  {-719162, {1, 1, 1}},   {-719528, {0, 1, 1}},
      {2932896, {9999, 12, 31}}, {-719529, {-1, 12, 31}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
    EXPECT_EQ(base::civil_from_days(c.days), c.date) << c.days;
  }
  // Every day from before year 0 to past 9999 follows the one before it.
  base::CivilDate prev = base::civil_from_days(-800'000);
  // The table fixes the absolute position, and this walk proves that no day is skipped or repeated
  // between its entries. Each date must be the next day of the same month, or the first of a month
  // after a full one. ASSERT stops at the first break, where EXPECT could print millions of
  // failures.
  for (int64_t d = -799'999; d <= 3'000'000; ++d) {
    const base::CivilDate c = base::civil_from_days(d);
    const bool next_day = c.year == prev.year && c.month == prev.month && c.day == prev.day + 1;
    const bool next_month = c.day == 1 && prev.day == base::days_in_month(prev.year, prev.month) &&
                            ((c.year == prev.year && c.month == prev.month + 1) ||
                             (c.year == prev.year + 1 && c.month == 1 && prev.month == 12));
    ASSERT_TRUE(next_day || next_month) << d;
    ASSERT_EQ(base::days_from_civil(c.year, c.month, c.day), d);
    prev = c;
  }
}

// 1900 divides by 100 but not by 400, so it is a common year, while 2000 and 0 divide by 400 and
// are leap years.
TEST(CivilDate, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(base::is_leap_year(2000));
  EXPECT_TRUE(base::is_leap_year(2024));
  EXPECT_TRUE(base::is_leap_year(0));
  EXPECT_FALSE(base::is_leap_year(1900));
  EXPECT_FALSE(base::is_leap_year(2023));
  EXPECT_EQ(base::days_in_month(2000, 2), 29u);
  EXPECT_EQ(base::days_in_month(1900, 2), 28u);
  EXPECT_EQ(base::days_in_month(2023, 4), 30u);
  EXPECT_EQ(base::days_in_month(2023, 12), 31u);
}

}  // namespace
