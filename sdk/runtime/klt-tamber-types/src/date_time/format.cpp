/*
 * Parses and prints date-times as RFC-3339 text, HTTP dates and epoch seconds. Both parsers check
 * shape first and ranges second, then turn the civil date into days since the epoch, add the time
 * of day and build the DateTime from 128-bit nanoseconds. Formatting goes the other way, splitting
 * floored seconds into a day and a non-negative second of the day. Malformed text and unsupported
 * dates come back as errors, while broken internal assumptions are fatal.
 */
#include "klt_tamber_types/date_time/format.h"

#include <array>
#include <charconv>
#include <limits>

#include "base/fatal.h"
#include "base/numbers.h"
#include "base/time.h"

namespace klt_tamber_types::date_time::format {

void debug_fmt(base::Formatter& f, TimestampFormat v) {
  static constexpr std::array<std::string_view, 4> NAMES = {"Rfc3339", "Rfc3339WithOffset", "HttpDate",
                                                            "EpochSeconds"};
  // Indexed by the enum's value, so the names must stay in the order of its enumerators.
  f.write(NAMES[static_cast<size_t>(v)]);
}

std::string DateTimeParseError::display() const {
  if (const auto* i = std::get_if<Invalid>(&kind_)) return "invalid date-time: " + i->message;
  return "failed to parse int";
}

void DateTimeParseError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DateTimeParseError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    if (const auto* i = std::get_if<Invalid>(&kind_)) {
                      g.debug_tuple("Invalid").field(i->message).finish();
                    } else {
                      g.write("IntParseError");
                    }
                  })
      .finish();
}

std::string DateTimeFormatError::display() const {
  return "date-time cannot be formatted since it is out of range: " + kind_.message;
}

void DateTimeFormatError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DateTimeFormatError")
      .field_with("kind",
                  [&](base::Formatter& g) { g.debug_tuple("OutOfRange").field(kind_.message).finish(); })
      .finish();
}

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Corrects truncation when the signs differ and the division is not exact: -1 / 86400 gives 0,
  // lowered to -1, so the second before the epoch falls on the day before it.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

DateTime from_nanos_unchecked(__int128 n) {
  auto t = DateTime::from_epoch_nanos(n);
  // Callers pass years of at most four digits, whose seconds are far inside int64_t, so failure
  // here means a broken caller.
  if (!t) base::fatal("this date format cannot produce out of range date-times");
  return *t;
}

void append_padded(std::string& out, uint64_t v, size_t width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto len = static_cast<size_t>(r.ptr - buf);
  // Pads but never truncates: 7 at width 2 gives `07`, and a value longer than the width is
  // written in full.
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, size_t pos, size_t n, unsigned& out) {
  // Short input is a plain failure, and `out` is written only on success.
  if (pos + n > s.size()) return false;
  unsigned v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

namespace rfc3339 {

namespace {
constexpr std::string_view INVALID_PREFIX = "invalid RFC-3339 date-time: ";

DateTimeParseError grammar(std::string_view description) {
  return DateTimeParseError::invalid(std::string(INVALID_PREFIX) + std::string(description));
}
}  // namespace

base::Result<DateTime, DateTimeParseError> parse(std::string_view s, bool offsets_allowed) {
  // With offsets disallowed the text must end in an uppercase `Z`; a lowercase `z` gets past this
  // test only when offsets are allowed.
  if (!offsets_allowed && (s.empty() || s.back() != 'Z')) {
    return base::err(
        DateTimeParseError::invalid("Tamber does not support timezone offsets in RFC-3339 date times"));
  }
  // Tested ahead of the length and the fields so that a space separator gets its own message.
  // Later checks rely on it and do not look at position 10 again.
  if (s.size() > 10 && s[10] != 'T' && s[10] != 't') {
    return base::err(
        DateTimeParseError::invalid("RFC-3339 only allows `T` as a separator for date-time values"));
  }
  const auto expect = [&](size_t pos, char c) { return pos < s.size() && s[pos] == c; };
  unsigned year, month, day, hour, minute, second;
  // The shortest full form, `2020-01-02T03:04:05Z`, has 20 characters.
  if (s.size() < 20) return base::err(grammar("premature end of input"));
  if (!digits(s, 0, 4, year) || !expect(4, '-') || !digits(s, 5, 2, month) || !expect(7, '-') ||
      !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) || !expect(13, ':') || !digits(s, 14, 2, minute) ||
      !expect(16, ':') || !digits(s, 17, 2, second)) {
    return base::err(grammar("input contains invalid characters"));
  }
  size_t pos = 19;
  uint32_t nanos = 0;
  if (expect(pos, '.')) {
    ++pos;
    const size_t start = pos;
    // Weight of the first fractional digit in nanoseconds: `.25` adds 2 * 100,000,000 and 5 *
    // 10,000,000. After nine digits it reaches 0, so further digits add nothing and nanos stays
    // below one second.
    uint32_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits beyond nanoseconds are read and dropped.
      nanos += static_cast<uint32_t>(s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A dot must be followed by at least one digit.
    if (pos == start) return base::err(grammar("input contains invalid characters"));
  }
  if (pos >= s.size()) return base::err(grammar("premature end of input"));
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    unsigned oh, om;
    if (!digits(s, pos + 1, 2, oh) || !expect(pos + 3, ':') || !digits(s, pos + 4, 2, om)) {
      // An offset takes six characters, such as `+05:30`; fewer left means the text was cut short,
      // otherwise a character is wrong.
      return base::err(
          grammar(pos + 6 > s.size() ? "premature end of input" : "input contains invalid characters"));
    }
    if (oh > 23 || om > 59) return base::err(grammar("input is out of range"));
    // `+05:30` gives 19800 seconds. Local time is ahead of UTC for a positive offset, so it is
    // subtracted below.
    offset = (static_cast<int64_t>(oh) * 3600 + om * 60) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return base::err(grammar("input contains invalid characters"));
  }
  if (pos != s.size()) return base::err(grammar("trailing input"));
  // Second 60 passes for now, because whether it is a permitted leap second depends on the UTC
  // time computed later.
  if (month < 1 || month > 12 || day < 1 || day > base::days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return base::err(grammar("input is out of range"));
  }
  const bool leap = second == 60;
  // A leap second is folded into the last nanosecond of second 59, replacing any fraction given:
  // `2016-12-31T23:59:60Z` becomes 23:59:59.999999999.
  if (leap) {
    second = 59;
    nanos = 999'999'999;
  }
  const int64_t local =
      base::days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  const int64_t utc = local - offset;
  if (leap) {
    // The test uses UTC, not local time: `2017-01-01T00:59:60+01:00` is accepted because it falls
    // at 23:59:59 UTC on 31 December. Only the final second of a month's last day qualifies.
    // Floored division keeps the second of the day non-negative before 1970.
    const int64_t days = floor_div(utc, SECONDS_PER_DAY);
    const base::CivilDate c = base::civil_from_days(days);
    if (utc - days * SECONDS_PER_DAY != SECONDS_PER_DAY - 1 ||
        c.day != base::days_in_month(c.year, c.month)) {
      return base::err(grammar("second must be in the range 0..=59 because leap seconds are not supported"));
    }
  }
  return from_nanos_unchecked(static_cast<__int128>(utc) * DateTime::NANOS_PER_SECOND + nanos);
}

base::Result<std::string, DateTimeFormatError> format(const DateTime& t) {
  static constexpr std::string_view RANGE =
      "RFC-3339 timestamps support dates between 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z. ";
  const int64_t secs = t.secs();
  // This bound reaches back to year -9999 and limits what the calendar conversion is given; the
  // narrower limit of year 1 is applied after it.
  if (secs < -377705116800 || secs > 253402300799) {
    return base::err(DateTimeFormatError(std::string(RANGE) +
                                         "timestamp must be in the range -377705116800..=253402300799"));
  }
  const int64_t days = floor_div(secs, SECONDS_PER_DAY);
  const int64_t sod = secs - days * SECONDS_PER_DAY;
  const base::CivilDate c = base::civil_from_days(days);
  // A time in year 0 passes the seconds check and is refused here. The year is then positive, as
  // the unsigned cast below needs.
  if (c.year < 1 || c.year > 9999) return base::err(DateTimeFormatError(std::string(RANGE)));
  std::string out;
  out.reserve(33);
  append_padded(out, static_cast<uint64_t>(c.year), 4);
  out += '-';
  append_padded(out, c.month, 2);
  out += '-';
  append_padded(out, c.day, 2);
  out += 'T';
  append_padded(out, static_cast<uint64_t>(sod / 3600), 2);
  out += ':';
  append_padded(out, static_cast<uint64_t>(sod / 60 % 60), 2);
  out += ':';
  append_padded(out, static_cast<uint64_t>(sod % 60), 2);
  // Output has microsecond precision and the rest is cut, not rounded. 1,500,000 ns is 1500
  // micros, padded to `001500` and trimmed to `.0015`; anything under 1000 ns prints no fraction
  // at all.
  if (t.subsec_nanos() >= 1000) {
    uint32_t micros = t.subsec_nanos() / 1000;
    std::string frac;
    append_padded(frac, micros, 6);
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

}  // namespace rfc3339

namespace http_date {

namespace {
bool is_trim_space(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The numeric field readers: an optional sign, then decimal digits and nothing else, no overflow.
template <class T>
base::Result<T, DateTimeParseError> parse_slice(std::string_view s) {
  for (char c : s) {
    // parse rejects non-ASCII input before slicing, so reaching this means a caller skipped that
    // check.
    if (static_cast<unsigned char>(c) >= 0x80) base::fatal("should only be called on ascii strings");
  }
  auto v = base::parse_int<T>(s);
  if (!v) return base::err(DateTimeParseError::int_parse());
  return *v;
}

DateTimeParseError shape() { return DateTimeParseError::invalid("incorrectly shaped string"); }
}  // namespace

base::Result<DateTime, DateTimeParseError> parse(std::string_view s) {
  // Must come first, since parse_slice treats a non-ASCII byte as fatal rather than as bad input.
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return base::err(DateTimeParseError::invalid("date-time must be ASCII"));
  }
  while (!s.empty() && is_trim_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_trim_space(s.back())) s.remove_suffix(1);
  // The layout is fixed, as in `Mon, 16 Dec 2019 23:48:18 GMT` with 29 characters; a dot and up to
  // three fractional digits extend it to 33. These length limits make the fixed indexes below
  // valid. The weekday is not compared with the date.
  if (s.size() < 29 || s.size() > 33 || s.substr(s.size() - 4) != " GMT" || s[16] != ' ' || s[19] != ':' ||
      s[22] != ':') {
    return base::err(shape());
  }
  uint32_t nanos = 0;
  if (s[25] == '.') {
    const std::string_view frac = s.substr(26, s.size() - 4 - 26);
    const uint32_t value = BASE_TRY(parse_slice<uint32_t>(frac));
    uint32_t divisor = 1;
    // Scales by the number of characters, so leading zeros count: `.05` gives value 5 and divisor
    // 100, hence 5 * 10,000,000 = 50,000,000 ns. At most three characters fit, so the divisor
    // stays within 1000.
    for (size_t i = 0; i < frac.size(); ++i) divisor *= 10;
    nanos = value * (1'000'000'000 / divisor);
  } else if (s[25] != ' ') {
    return base::err(shape());
  }
  const uint8_t hour = BASE_TRY(parse_slice<uint8_t>(s.substr(17, 2)));
  const uint8_t minute = BASE_TRY(parse_slice<uint8_t>(s.substr(20, 2)));
  const uint8_t second = BASE_TRY(parse_slice<uint8_t>(s.substr(23, 2)));
  const auto time_range = [](std::string_view what) {
    return DateTimeParseError::invalid("time components are out of range: " + std::string(what));
  };
  if (hour > 23) return base::err(time_range("hour must be in the range 0..=23"));
  if (minute > 59) return base::err(time_range("minute must be in the range 0..=59"));
  // Unlike the RFC-3339 parser, this one has no leap-second case: 60 is an error.
  if (second > 59) return base::err(time_range("second must be in the range 0..=59"));
  if (nanos > 999'999'999) return base::err(time_range("nanosecond must be in the range 0..=999999999"));

  static constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  // Month names match with exact case. 0 stands for no match, which also covers a missing space on
  // either side, and the error therefore quotes the name with its neighbouring characters.
  if (s[7] == ' ' && s[11] == ' ') {
    for (unsigned i = 0; i < MONTHS.size(); ++i) {
      if (s.substr(8, 3) == MONTHS[i]) month = i + 1;
    }
  }
  if (month == 0)
    return base::err(DateTimeParseError::invalid("invalid month: " + std::string(s.substr(7, 5))));
  const int32_t year = BASE_TRY(parse_slice<int32_t>(s.substr(12, 4)));
  const uint8_t day = BASE_TRY(parse_slice<uint8_t>(s.substr(5, 2)));
  // Needs the year for leap years: 30 Feb 2021 is refused with 1..=28 in the message, and 29 Feb
  // 2020 is accepted.
  const unsigned dim = base::days_in_month(year, month);
  if (year < -9999 || year > 9999 || day < 1 || day > dim) {
    return base::err(DateTimeParseError::invalid(
        "date components are out of range: day must be in the range 1..=" + std::to_string(dim) +
        " for the given month and year"));
  }
  const int64_t secs =
      base::days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  return from_nanos_unchecked(static_cast<__int128>(secs) * DateTime::NANOS_PER_SECOND + nanos);
}

}  // namespace http_date

namespace epoch_seconds {

namespace {
void append_fraction(std::string& out, uint32_t nanos) {
  std::string frac;
  // Padding to nine digits keeps leading zeros before the trailing ones go: 50,000,000 becomes
  // `050000000`, then `.05`. Callers pass a non-zero value, as zero would leave a bare dot.
  append_padded(frac, nanos, 9);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  out += '.';
  out += frac;
}
}  // namespace

std::string format(const DateTime& t) {
  // Whole seconds print without a dot, and negative ones need no adjustment because there is no
  // fraction to turn round.
  if (t.subsec_nanos() == 0) return std::to_string(t.secs());
  if (t.secs() >= 0) {
    std::string out = std::to_string(t.secs());
    append_fraction(out, t.subsec_nanos());
    return out;
  }
  // seconds is floored: -2 s + 0.5 s is -1.5 s.
  const uint64_t magnitude = static_cast<uint64_t>(-(t.secs() + 1));
  // The sign is written separately because the magnitude can be 0: -1 s plus 500,000,000 ns prints
  // as `-0.5`.
  std::string out = "-" + std::to_string(magnitude);
  // The stored fraction counts up from the floored second, so its complement is printed: -2 s plus
  // 750,000,000 ns gives magnitude 1 and 250,000,000 ns, or `-1.25`.
  append_fraction(out, DateTime::NANOS_PER_SECOND - t.subsec_nanos());
  return out;
}

}  // namespace epoch_seconds

}  // namespace klt_tamber_types::date_time::format
