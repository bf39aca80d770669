#include "base/time.h"

#include <cmath>
#include <limits>

#include "base/fatal.h"

namespace base {
namespace {

// The fractional digits of a duration unit, trailing zeros dropped: 1500000 with 7 digits -> "15".
void write_decimal(Formatter& f, uint64_t integer, uint32_t frac, int digits, std::string_view unit) {
  std::string text = std::to_string(integer);
  if (frac != 0) {
    std::string fs = std::to_string(frac);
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
  if (!d) fatal("overflow in Duration::new");
  return *d;
}

std::optional<Duration> Duration::try_from_secs_f64(double secs) {
  if (!std::isfinite(secs) || secs < 0) return std::nullopt;
  // 2^64 seconds is the first value that cannot be held.
  if (secs >= 18446744073709551616.0) return std::nullopt;
  double whole = std::floor(secs);
  auto s = static_cast<uint64_t>(whole);
  auto n = static_cast<uint64_t>(std::llround((secs - whole) * 1e9));
  return checked_new(s, n);
}

std::optional<Duration> Duration::checked_add(Duration o) const {
  if (secs_ > UINT64_MAX - o.secs_) return std::nullopt;
  uint64_t s = secs_ + o.secs_;
  uint32_t n = nanos_ + o.nanos_;
  if (n >= NANOS_PER_SEC) {
    n -= NANOS_PER_SEC;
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
    if (s == 0) return std::nullopt;
    --s;
    n = nanos_ + NANOS_PER_SEC - o.nanos_;
  }
  return Duration(s, n);
}

std::optional<Duration> Duration::checked_mul(uint32_t k) const {
  const unsigned __int128 total = as_nanos() * k;
  const unsigned __int128 s = total / NANOS_PER_SEC;
  if (s > UINT64_MAX) return std::nullopt;
  return Duration(static_cast<uint64_t>(s), static_cast<uint32_t>(total % NANOS_PER_SEC));
}

std::optional<Duration> Duration::checked_div(uint32_t k) const {
  if (k == 0) return std::nullopt;
  const unsigned __int128 total = as_nanos() / k;
  return Duration(static_cast<uint64_t>(total / NANOS_PER_SEC), static_cast<uint32_t>(total % NANOS_PER_SEC));
}

std::optional<Duration> Duration::checked_mul_f64(double k) const {
  return try_from_secs_f64(as_secs_f64() * k);
}

Duration Duration::saturating_add(Duration o) const { return checked_add(o).value_or(max()); }
Duration Duration::saturating_sub(Duration o) const { return checked_sub(o).value_or(zero()); }

std::chrono::nanoseconds Duration::to_chrono() const {
  constexpr auto limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  const auto n = as_nanos();
  return std::chrono::nanoseconds(n > limit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(n));
}

Duration Duration::from_chrono(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? Duration() : from_nanos(static_cast<uint64_t>(d.count()));
}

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
  if (n < 0) {
    n += 1'000'000'000;
    --s;
  }
  return SystemTime(s, static_cast<uint32_t>(n));
}

std::optional<SystemTime> SystemTime::checked_add(Duration d) const {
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
    const __int128 total = (static_cast<__int128>(a.secs_) - b.secs_) * Duration::NANOS_PER_SEC +
                           (static_cast<__int128>(a.nanos_) - b.nanos_);
    const auto u = static_cast<unsigned __int128>(total);
    return *Duration::checked_new(static_cast<uint64_t>(u / Duration::NANOS_PER_SEC),
                                  static_cast<uint64_t>(u % Duration::NANOS_PER_SEC));
  };
  if (*this >= earlier) return diff(*this, earlier);
  return err(SystemTimeError{diff(earlier, *this)});
}

void SystemTime::debug_fmt(Formatter& f) const {
  f.debug_struct("SystemTime").field("tv_sec", secs_).field("tv_nsec", nanos_).finish();
}

}  // namespace base
