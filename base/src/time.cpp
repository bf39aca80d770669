/*
 * Does checked arithmetic on durations and points in time, and turns the latter into calendar
 * dates and text. Duration and SystemTime both hold whole seconds plus nanoseconds, and the
 * arithmetic relies on the nanoseconds staying below one second. The checked methods report
 * overflow as nullopt; the operators and the saturating forms build on them. For text, civil_time
 * applies an offset and splits the seconds into day and time of day, civil_from_days makes the
 * date, and the two format functions print the result.
 */
#include "base/time.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/fatal.h"

namespace base {
namespace {

// The fractional digits of a duration unit, trailing zeros dropped: 1500000 with 7 digits -> "15".
void write_decimal(Formatter& f, uint64_t integer, uint32_t frac, int digits, std::string_view unit) {
  std::string text = std::to_string(integer);
  if (frac != 0) {
    std::string fs = std::to_string(frac);
    // Restores the leading zeros that to_string loses: 5 with 3 digits becomes "005". frac must
    // have no more than `digits` digits, or the subtraction wraps.
    fs.insert(0, static_cast<size_t>(digits) - fs.size(), '0');
    while (!fs.empty() && fs.back() == '0') fs.pop_back();
    text += '.';
    text += fs;
  }
  text += unit;
  f.write(text);
}

}  // namespace

Duration Duration::new_(uint64_t secs, uint32_t nanos) {
  auto d = checked_new(secs, nanos);
  // For callers who treat overflow as a bug; checked_new is the form that reports it.
  if (!d) fatal("overflow in Duration::new");
  return *d;
}

std::optional<Duration> Duration::try_from_secs_f64(double secs) {
  // isfinite turns away NaN too, which the comparison with 0 would let through.
  if (!std::isfinite(secs) || secs < 0) return std::nullopt;
  // 2^64 seconds is the first value that cannot be held.
  if (secs >= 18446744073709551616.0) return std::nullopt;
  double whole = std::floor(secs);
  auto s = static_cast<uint64_t>(whole);
  // Rounding can reach a full second: 0.9999999999 gives n = 1000000000. That is why the pair goes
  // through checked_new and not straight to the constructor.
  auto n = static_cast<uint64_t>(std::llround((secs - whole) * 1e9));
  return checked_new(s, n);
}

// Two nanosecond parts add up to less than two seconds, so they fit in 32 bits and one carry is
// enough.
std::optional<Duration> Duration::checked_add(Duration o) const {
  if (secs_ > UINT64_MAX - o.secs_) return std::nullopt;
  uint64_t s = secs_ + o.secs_;
  uint32_t n = nanos_ + o.nanos_;
  if (n >= NANOS_PER_SEC) {
    n -= NANOS_PER_SEC;
    // The carry itself can overflow, even though the sum of the seconds did fit.
    if (s == UINT64_MAX) return std::nullopt;
    ++s;
  }
  return Duration(s, n);
}

std::optional<Duration> Duration::checked_sub(Duration o) const {
  if (secs_ < o.secs_) return std::nullopt;
  uint64_t s = secs_ - o.secs_;
  uint32_t n;
  if (nanos_ >= o.nanos_) {
    n = nanos_ - o.nanos_;
  } else {
    // No second left to borrow from, so the result would be negative.
    if (s == 0) return std::nullopt;
    --s;
    // 5.2 s minus 3.7 s: the seconds give 2, one is borrowed, and 200000000 + 1000000000 -
    // 700000000 leaves 1.5 s.
    n = nanos_ + NANOS_PER_SEC - o.nanos_;
  }
  return Duration(s, n);
}

std::optional<Duration> Duration::checked_mul(uint32_t k) const {
  // A duration is below 2^94 nanoseconds, so the product with a 32-bit factor stays below 2^126
  // and cannot overflow. Only the seconds need a range check.
  const unsigned __int128 total = as_nanos() * k;
  const unsigned __int128 s = total / NANOS_PER_SEC;
  if (s > UINT64_MAX) return std::nullopt;
  return Duration(static_cast<uint64_t>(s), static_cast<uint32_t>(total % NANOS_PER_SEC));
}

std::optional<Duration> Duration::checked_div(uint32_t k) const {
  if (k == 0) return std::nullopt;
  // Rounds down to a whole nanosecond. The quotient is never larger than the duration itself, so
  // its seconds fit.
  const unsigned __int128 total = as_nanos() / k;
  return Duration(static_cast<uint64_t>(total / NANOS_PER_SEC), static_cast<uint32_t>(total % NANOS_PER_SEC));
}

std::optional<Duration> Duration::checked_mul_f64(double k) const {
  // Goes through double, so long durations lose their finest digits. A negative, non-finite or too
  // large product gives nullopt.
  return try_from_secs_f64(as_secs_f64() * k);
}

Duration Duration::saturating_add(Duration o) const { return checked_add(o).value_or(max()); }
Duration Duration::saturating_sub(Duration o) const { return checked_sub(o).value_or(zero()); }

// Clamps to the largest signed 64-bit count, about 292 years.
std::chrono::nanoseconds Duration::to_chrono() const {
  constexpr auto limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  const auto n = as_nanos();
  return std::chrono::nanoseconds(n > limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n));
}

Duration Duration::from_chrono(std::chrono::nanoseconds d) {
  // A Duration has no sign, so negative counts are not converted.
  return d.count() <= 0 ? Duration() : from_nanos(static_cast<uint64_t>(d.count()));
}

// Picks the largest unit with a non-zero whole part and passes the remainder with that unit's
// digit count. 1500000 ns gives 1 and 500000 with 6 digits, printed as "1.5ms".
void Duration::debug_fmt(Formatter& f) const {
  if (secs_ > 0) {
    write_decimal(f, secs_, nanos_, 9, "s");
  } else if (nanos_ >= 1'000'000) {
    write_decimal(f, nanos_ / 1'000'000, nanos_ % 1'000'000, 6, "ms");
  } else if (nanos_ >= 1000) {
    write_decimal(f, nanos_ / 1000, nanos_ % 1000, 3, "\xC2\xB5s");
  } else {
    write_decimal(f, nanos_, 0, 0, "ns");
  }
}

Duration operator+(Duration a, Duration b) {
  auto r = a.checked_add(b);
  if (!r) fatal("overflow when adding durations");
  return *r;
}

Duration operator-(Duration a, Duration b) {
  auto r = a.checked_sub(b);
  if (!r) fatal("overflow when subtracting durations");
  return *r;
}

SystemTime SystemTime::now() { return from_chrono(std::chrono::system_clock::now()); }

SystemTime SystemTime::from_chrono(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t s = ns / 1'000'000'000;
  int64_t n = ns % 1'000'000'000;
  // Division truncates toward zero, but the nanoseconds must not be negative. One nanosecond
  // before the epoch gives s = 0 and n = -1, which becomes s = -1 and n = 999999999.
  if (n < 0) {
    n += 1'000'000'000;
    --s;
  }
  return SystemTime(s, static_cast<uint32_t>(n));
}

std::optional<SystemTime> SystemTime::checked_add(Duration d) const {
  // Makes the cast to int64_t below exact. ds is then never negative, so the limit in the next
  // test cannot overflow either.
  if (d.as_secs() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  const auto ds = static_cast<int64_t>(d.as_secs());
  if (secs_ > std::numeric_limits<int64_t>::max() - ds) return std::nullopt;
  int64_t s = secs_ + ds;
  uint32_t n = nanos_ + d.subsec_nanos();
  if (n >= Duration::NANOS_PER_SEC) {
    n -= Duration::NANOS_PER_SEC;
    if (s == std::numeric_limits<int64_t>::max()) return std::nullopt;
    ++s;
  }
  return SystemTime(s, n);
}

std::optional<SystemTime> SystemTime::checked_sub(Duration d) const {
  if (d.as_secs() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  const auto ds = static_cast<int64_t>(d.as_secs());
  if (secs_ < std::numeric_limits<int64_t>::min() + ds) return std::nullopt;
  int64_t s = secs_ - ds;
  // Signed on purpose, so that a needed borrow shows up as a negative value.
  int64_t n = static_cast<int64_t>(nanos_) - d.subsec_nanos();
  if (n < 0) {
    if (s == std::numeric_limits<int64_t>::min()) return std::nullopt;
    --s;
    n += Duration::NANOS_PER_SEC;
  }
  return SystemTime(s, static_cast<uint32_t>(n));
}

Result<Duration, SystemTimeError> SystemTime::duration_since(SystemTime earlier) const {
  auto diff = [](SystemTime a, SystemTime b) {  // a >= b
    // The seconds can lie almost 2^64 apart, hence 128 bits. With a >= b the total is not negative
    // and its seconds fit in 64 bits, so the dereference below always has a value.
    const __int128 total = (static_cast<__int128>(a.secs_) - b.secs_) * Duration::NANOS_PER_SEC +
                           (static_cast<__int128>(a.nanos_) - b.nanos_);
    const auto u = static_cast<unsigned __int128>(total);
    return *Duration::checked_new(static_cast<uint64_t>(u / Duration::NANOS_PER_SEC),
                                  static_cast<uint64_t>(u % Duration::NANOS_PER_SEC));
  };
  if (*this >= earlier) return diff(*this, earlier);
  // When `earlier` is in fact later, the error carries the distance as a positive duration.
  return err(SystemTimeError{diff(earlier, *this)});
}

void SystemTime::debug_fmt(Formatter& f) const {
  f.debug_struct("SystemTime").field("tv_sec", secs_).field("tv_nsec", nanos_).finish();
}

// The well-known era-based conversions: an era is 400 years, 146097 days, and the year is counted
// from March so that the leap day ends it.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
  // January and February count as the last months of the year before.
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Rounds down for negative years as well: y = -1 gives -400 / 400 = -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so that 1970-01-01 is day 0: era 4 gives 584388 and doe is 135080, together
  // 719468.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. For 1970-01-01 doe is 135080, and (135080 - 92
  // + 3 - 0) / 365 = 369.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 0 to 9 are March to December, and 10 and 11 are January and February.
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  // Months run from 1 to 12; the remainder only keeps other values inside the table.
  return DAYS[(month - 1) % 12];
}

namespace {
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
}  // namespace

CivilTime civil_time(SystemTime t, int32_t offset_secs) {
  // Saturate rather than overflow at the very ends of the range.
  int64_t secs = t.secs();
  if (offset_secs > 0 && secs > INT64_MAX - offset_secs) {
    secs = INT64_MAX;
  } else if (offset_secs < 0 && secs < INT64_MIN - offset_secs) {
    secs = INT64_MIN;
  } else {
    secs += offset_secs;
  }
  // Rounding down keeps the time of day positive before 1970: secs = -1 gives day -1 and rem
  // 86399, which is 23:59:59.
  const int64_t days = floor_div(secs, 86400);
  const auto rem = static_cast<unsigned>(secs - days * 86400);
  CivilTime c;
  const CivilDate date = civil_from_days(days);
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  c.hour = rem / 3600;
  c.minute = rem / 60 % 60;
  c.second = rem % 60;
  // 0 is Sunday. Day 0 gives 11 % 7 = 4, and adding 11 keeps the sum positive for negative days:
  // -1 gives 3.
  c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.nanos = t.subsec_nanos();
  return c;
}

// Without an offset the time is UTC and ends in "Z"; an offset of 0 prints "+00:00" instead.
std::string format_rfc3339(SystemTime t, unsigned frac_digits, std::optional<int32_t> offset_secs) {
  const CivilTime c = civil_time(t, offset_secs.value_or(0));
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year),
                        c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<size_t>(n));
  if (frac_digits > 0) {
    if (frac_digits > 9) frac_digits = 9;
    uint32_t frac = c.nanos;
    // Cuts digits off without rounding: 123456789 with 3 digits becomes 123. The padding below
    // then turns a value such as 5 into ".005".
    for (unsigned k = frac_digits; k < 9; ++k) frac /= 10;
    n = std::snprintf(buf, sizeof buf, ".%0*u", static_cast<int>(frac_digits), frac);
    out.append(buf, static_cast<size_t>(n));
  }
  if (!offset_secs) {
    out += 'Z';
  } else {
    // Widened first, since the smallest int32_t has no positive counterpart. The sign is printed
    // separately, so -19800 gives "-05:30".
    const int64_t off = *offset_secs < 0 ? -static_cast<int64_t>(*offset_secs) : *offset_secs;
    n = std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", *offset_secs < 0 ? '-' : '+',
                      static_cast<long long>(off / 3600), static_cast<long long>(off / 60 % 60));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string format_http_date(SystemTime t) {
  // Starts on Sunday to match the weekday numbers of civil_time.
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const CivilTime c = civil_time(t);
  char buf[128];
  const int n =
      std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT", DAYS[c.weekday], c.day,
                    MONTHS[c.month - 1], static_cast<long long>(c.year), c.hour, c.minute, c.second);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace base
