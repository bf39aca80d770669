/*
 * Checks a point in time held as whole seconds since the Unix epoch plus a nanosecond part that
 * counts forward, even before the epoch, so -1.5 s is the pair (-2, 500000000). The first tests
 * cover conversion from fractions, wide integers and system time, including the limits of the
 * range. The rest run mostly tables of cases through three text forms, RFC 3339, HTTP dates and
 * epoch seconds. They compare the parts or the exact text, which makes the wording of error
 * messages part of what is checked.
 */
#include "klt_tamber_types/date_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "klt_tamber_types/date_time/format.h"

using klt_tamber_types::DateTime;
namespace fmt = klt_tamber_types::date_time::format;

namespace {
void expect_parts(const DateTime& t, int64_t s, uint32_t n) {
  EXPECT_EQ(t.secs(), s);
  EXPECT_EQ(t.subsec_nanos(), n);
}
}  // namespace

TEST(DateTime, FromFractionalSecondsFloorsAndTruncates) {
  expect_parts(DateTime::from_fractional_seconds(1.5), 1, 500'000'000);
  expect_parts(DateTime::from_fractional_seconds(-1.5), -2, 500'000'000);
  expect_parts(DateTime::from_fractional_seconds(0.0000000001), 0, 0);
  // The fraction is cut, not rounded: 0.9999999999 s is about 999999999.9 ns and becomes
  // 999999999, so it cannot spill into second 3.
  expect_parts(DateTime::from_fractional_seconds(2.9999999999), 2, 999'999'999);
  expect_parts(DateTime::from_fractional_seconds(1700000000.5), 1700000000, 500'000'000);
  // The largest double below zero: (x - floor(x)) * 1e9 rounds to a full second.
  expect_parts(DateTime::from_fractional_seconds(-std::numeric_limits<double>::denorm_min()), 0, 0);
  // Values beyond the int64 range are clamped to its ends, with a nanosecond part of 0.
  expect_parts(DateTime::from_fractional_seconds(1e300), std::numeric_limits<int64_t>::max(), 0);
  expect_parts(DateTime::from_fractional_seconds(-1e300), std::numeric_limits<int64_t>::min(), 0);
}

TEST(DateTime, FromEpochNanosUsesEuclideanDivision) {
  expect_parts(*DateTime::from_epoch_nanos(-1), -1, 999'999'999);
  expect_parts(*DateTime::from_epoch_nanos(1'500'000'000), 1, 500'000'000);
  // This is (INT64_MAX + 1) * 10^9, the first nanosecond count whose second no longer fits in
  // int64. The cast comes first because the product needs more than 64 bits.
  const __int128 too_large =
      static_cast<__int128>(std::numeric_limits<int64_t>::max()) * 1'000'000'000 + 1'000'000'000;
  auto e = DateTime::from_epoch_nanos(too_large);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "given epoch nanos are too large to fit into a DateTime");
  EXPECT_EQ(base::debug(e.error()),
            R"(ConversionError("given epoch nanos are too large to fit into a DateTime"))");
}

TEST(DateTime, SystemTimeRoundTripBeforeAndAfterEpoch) {
  const auto before = *base::SystemTime::unix_epoch().checked_sub(base::Duration::from_millis(1500));
  const auto t = DateTime::from_system_time(before);
  expect_parts(t, -2, 500'000'000);
  EXPECT_EQ(*t.to_system_time(), before);

  const auto epoch = base::SystemTime::unix_epoch();
  EXPECT_EQ(*DateTime::from_parts(-1, 0).to_system_time(), *epoch.checked_sub(base::Duration::from_secs(1)));
  // The nanoseconds move forward from second -1, so (-1, 1) lies 999999999 ns before the epoch,
  // not 1000000001.
  EXPECT_EQ(*DateTime::from_parts(-1, 1).to_system_time(),
            *epoch.checked_sub(base::Duration::from_nanos(999'999'999)));
  EXPECT_EQ(*DateTime::from_parts(5, 7).to_system_time(), *base::SystemTime::from_unix(5, 7));
}

TEST(DateTime, SystemTimeOverflowIsReportedNotWrapped) {
  const auto min = DateTime::from_parts(std::numeric_limits<int64_t>::min(), 0).to_system_time();
  // Either outcome is accepted: an error that names the overflow, or a system time with exactly
  // the same second. A wrapped value would fail the second check.
  if (!min)
    EXPECT_EQ(min.error().display(), "overflow occurred when subtracting duration from UNIX_EPOCH");
  else
    EXPECT_EQ(min->secs(), std::numeric_limits<int64_t>::min());
}

TEST(DateTime, FromPartsRejectsFullSecond) {
  // The nanosecond part must stay below one full second, and breaking that rule ends the process.
  // EXPECT_DEATH runs the call in a child process and matches the text against its stderr.
  EXPECT_DEATH(DateTime::from_parts(0, 1'000'000'000), "1000000000 is > 1_000_000_000");
}

TEST(DateTimeFormat, Rfc3339Format) {
  struct Case {
    int64_t s;
    uint32_t n;
    const char* text;
  };
  // Fractions are cut to microseconds and lose trailing zeros: 123456789 ns prints .123456,
  // 500000000 prints .5, and 999 ns leaves no fraction at all. The cases at -62135596800 and
  // 253402300799 are the first second of year 1 and the last second of year 9999, the ends of the
  // range that can be formatted.
  for (const Case& c :
       {Case{0, 0, "1970-01-01T00:00:00Z"}, Case{1576540098, 123'456'789, "2019-12-16T23:48:18.123456Z"},
        Case{0, 500'000'000, "1970-01-01T00:00:00.5Z"}, Case{0, 999, "1970-01-01T00:00:00Z"},
        Case{0, 1000, "1970-01-01T00:00:00.000001Z"}, Case{-62135596800, 0, "0001-01-01T00:00:00Z"},
        Case{253402300799, 999'999'999, "9999-12-31T23:59:59.999999Z"},
        Case{-1, 0, "1969-12-31T23:59:59Z"}}) {
    auto r = fmt::rfc3339::format(DateTime::from_parts(c.s, c.n));
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.text);
  }
}

TEST(DateTimeFormat, Rfc3339FormatOutOfRange) {
  const std::string lead =
      "date-time cannot be formatted since it is out of range: RFC-3339 timestamps support dates between "
      "0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  auto below_year_one = fmt::rfc3339::format(DateTime::from_secs(-62135596801));
  ASSERT_FALSE(below_year_one);
  // One second before year 1 the message ends after the general text, while past year 9999 a range
  // message is added to it. Displaying the DateTime itself does not fail for such values and gives
  // the bare seconds.
  EXPECT_EQ(below_year_one.error().display(), lead);
  EXPECT_EQ(base::display(DateTime::from_secs(-62135596801)), "-62135596801");
  auto beyond = fmt::rfc3339::format(DateTime::from_secs(253402300800));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(), lead + "timestamp must be in the range -377705116800..=253402300799");
  EXPECT_EQ(base::display(DateTime::from_secs(253402300800)), "253402300800");
  EXPECT_EQ(base::debug(DateTime::from_secs(0)), "1970-01-01T00:00:00Z");
  // The first 56 characters of lead are the prefix up to and including "out of range: ", which
  // Display adds and Debug leaves out.
  EXPECT_EQ(
      base::debug(fmt::rfc3339::format(DateTime::from_secs(std::numeric_limits<int64_t>::min())).error()),
      "DateTimeFormatError { kind: OutOfRange(\"" + lead.substr(56) +
          "timestamp must be in the range -377705116800..=253402300799\") }");
}

TEST(DateTimeFormat, Rfc3339Parse) {
  struct Case {
    const char* text;
    bool offsets;
    int64_t s;
    uint32_t n;
  };
  // A leap second is folded into the last nanosecond of second 59, whatever its fraction:
  // 2016-12-31T23:59:60.5Z gives 1483228799 and 999999999. The 00:59:60+01:00 case is the same
  // leap second once the hour is taken off. Digits after the ninth are dropped, and the lower-case
  // z case parses because offsets are allowed there.
  for (const Case& c : {Case{"2019-12-16T23:48:18Z", false, 1576540098, 0},
                        Case{"2019-12-16t23:48:18.123456789Z", false, 1576540098, 123'456'789},
                        Case{"2019-12-16T23:48:18.5Z", false, 1576540098, 500'000'000},
                        Case{"2019-12-16T23:48:18.1234567891Z", false, 1576540098, 123'456'789},
                        Case{"2016-12-31T23:59:60Z", false, 1483228799, 999'999'999},
                        Case{"2016-12-31T23:59:60.5Z", false, 1483228799, 999'999'999},
                        Case{"2017-01-01T00:59:60+01:00", true, 1483228799, 999'999'999},
                        Case{"2019-12-16T23:48:18z", true, 1576540098, 0},
                        Case{"2019-12-16T23:48:18+01:00", true, 1576540098 - 3600, 0},
                        Case{"1969-12-31T23:59:59.5Z", false, -1, 500'000'000},
                        Case{"0001-01-01T00:00:00Z", false, -62135596800, 0}}) {
    auto r = fmt::rfc3339::parse(c.text, c.offsets);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    expect_parts(*r, c.s, c.n);
  }
}

TEST(DateTimeFormat, Rfc3339ParseErrors) {
  const std::string offsets =
      "invalid date-time: Tamber does not support timezone offsets in RFC-3339 date times";
  const std::string grammar = "invalid date-time: invalid RFC-3339 date-time: ";
  struct Case {
    const char* text;
    bool offsets;
    std::string error;
  };
  // With offsets turned off, a text that does not end in Z gets the offset message before its
  // grammar is judged, so even an empty string does. Second 60 is judged in UTC: 23:59:60+01:00 is
  // 22:59:60Z and is refused, though the same clock reading with Z parses.
  for (const Case& c : {
           Case{"", false, offsets},
           Case{"2019-12-16T23:48:18z", false, offsets},
           Case{"2019-12-16T23:48:18+01:00", false, offsets},
           Case{"2019-12-16 23:48:18Z", false,
                "invalid date-time: RFC-3339 only allows `T` as a separator for date-time values"},
           Case{"2016-12-30T23:59:60Z", false,
                grammar + "second must be in the range 0..=59 because leap seconds are not supported"},
           Case{"2016-12-31T23:59:60+01:00", true,
                grammar + "second must be in the range 0..=59 because leap seconds are not supported"},
           Case{"2019-02-29T00:00:00Z", false, grammar + "input is out of range"},
           Case{"2019-13-01T00:00:00Z", false, grammar + "input is out of range"},
           Case{"2019-12-16T24:00:00Z", false, grammar + "input is out of range"},
           Case{"2019-12-16T23:48Z", false, grammar + "premature end of input"},
           Case{"2019-12-16T23:48:18.Z", false, grammar + "input contains invalid characters"},
           Case{"2019-12-16T23:48:18ZZ", true, grammar + "trailing input"},
           Case{"20x9-12-16T23:48:18Z", false, grammar + "input contains invalid characters"},
       }) {
    auto r = fmt::rfc3339::parse(c.text, c.offsets);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  EXPECT_EQ(
      base::debug(fmt::rfc3339::parse("x", false).error()),
      R"(DateTimeParseError { kind: Invalid("Tamber does not support timezone offsets in RFC-3339 date times") })");
}

TEST(DateTimeFormat, Rfc3339RoundTrip) {
  for (int64_t s :
       {int64_t{0}, int64_t{951782400}, int64_t{-62135596800}, int64_t{253402300799}, int64_t{-86401}}) {
    // The nanoseconds are a whole number of microseconds because format drops anything finer; a
    // value such as 123456789 would not come back equal.
    const auto t = DateTime::from_parts(s, 123'456'000);
    EXPECT_EQ(*fmt::rfc3339::parse(*fmt::rfc3339::format(t), false), t);
  }
}

TEST(DateTimeFormat, HttpDateParse) {
  struct Case {
    const char* text;
    int64_t s;
    uint32_t n;
  };
  // The weekday is not compared with the date, so Fri passes for a Monday, and whitespace around
  // the text is ignored. A fraction is scaled by its digit count: .12 means 120 ms, not 12.
  for (const Case& c :
       {Case{"Mon, 16 Dec 2019 23:48:18 GMT", 1576540098, 0},
        Case{"Mon, 16 Dec 2019 23:48:18.5 GMT", 1576540098, 500'000'000},
        Case{"Mon, 16 Dec 2019 23:48:18.12 GMT", 1576540098, 120'000'000},
        Case{"Mon, 16 Dec 2019 23:48:18.123 GMT", 1576540098, 123'000'000},
        Case{"Fri, 16 Dec 2019 23:48:18 GMT", 1576540098, 0},
        Case{"  Mon, 16 Dec 2019 23:48:18 GMT\r\n", 1576540098, 0},
        Case{"Mon, 29 Feb 2020 00:00:00 GMT", 1582934400, 0}, Case{"Thu, 01 Jan 1970 00:00:00 GMT", 0, 0}}) {
    auto r = fmt::http_date::parse(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    expect_parts(*r, c.s, c.n);
  }
}

TEST(DateTimeFormat, HttpDateParseErrors) {
  const std::string shape = "invalid date-time: incorrectly shaped string";
  const std::string int_error = "failed to parse int";
  struct Case {
    const char* text;
    std::string error;
  };
  // The case with both Dez and 24:00:00 reports the hour, so the time is checked before the month.
  // A dot with no digits has an accepted shape and fails later, when the empty fraction is
  // converted. The literal with \xA9 is split in two because the c after it is a hex digit and
  // would be read as part of the escape.
  for (const Case& c : {
           Case{"Monday, 16-Dec-19 23:48:18 GMT", shape},
           Case{"Mon Dec 16 23:48:18 2019", shape},
           Case{"Mon, 16 Dec 2019 23:48:18 gmt", shape},
           Case{"Mon, 16 Dec 2019 23:48:18.1234 GMT", shape},
           Case{"Mon, 16 Dec 2019 23:48:18x GMT", shape},
           Case{"Mon, 16 Dec 2019 23:48:18. GMT", int_error},
           Case{"Mon, 16 Dec 2019 2x:48:18 GMT", int_error},
           Case{"Mon, 1x Dec 2019 23:48:18 GMT", int_error},
           Case{"Mon, 16 Dez 2019 23:48:18 GMT", "invalid date-time: invalid month:  Dez "},
           Case{"Mon, 30 Feb 2019 23:48:18 GMT",
                "invalid date-time: date components are out of range: day must be in the range 1..=28 for "
                "the given "
                "month and year"},
           Case{"Mon, 16 Dez 2019 24:00:00 GMT",
                "invalid date-time: time components are out of range: hour must be in the range 0..=23"},
           Case{"Mon, 16 Dec 2019 23:60:00 GMT",
                "invalid date-time: time components are out of range: minute must be in the range 0..=59"},
           Case{"Mon, 16 Dec 2019 23:59:60 GMT",
                "invalid date-time: time components are out of range: second must be in the range 0..=59"},
           Case{"Mon, 16 D\xC3\xA9"
                "c 2019 23:48:18 GMT",
                "invalid date-time: date-time must be ASCII"},
       }) {
    auto r = fmt::http_date::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // The integer error carries no detail, so neither rendering tells which field failed.
  EXPECT_EQ(base::debug(fmt::http_date::parse("Mon, 16 Dec 2019 23:48:18. GMT").error()),
            "DateTimeParseError { kind: IntParseError }");
}

TEST(DateTimeFormat, EpochSeconds) {
  struct Case {
    int64_t s;
    uint32_t n;
    const char* text;
  };
  // A negative time with a fraction needs its parts turned round: (-2, 500000000) is -2 + 0.5 and
  // prints -1.5. For (-1, 750000000) the whole part becomes 0, which has no sign of its own, yet
  // the text must still be -0.25. At INT64_MIN with 1 ns the whole part moves one towards zero, to
  // -9223372036854775807.
  for (const Case& c : {Case{0, 0, "0"}, Case{1576540098, 0, "1576540098"}, Case{-5, 0, "-5"},
                        Case{1, 500'000'000, "1.5"}, Case{1, 1, "1.000000001"}, Case{-2, 500'000'000, "-1.5"},
                        Case{-1, 750'000'000, "-0.25"}, Case{-1, 1, "-0.999999999"},
                        Case{std::numeric_limits<int64_t>::min(), 1, "-9223372036854775807.999999999"}}) {
    EXPECT_EQ(fmt::epoch_seconds::format(DateTime::from_parts(c.s, c.n)), c.text);
  }
}
