/*
 * Converts between DateTime and floating-point seconds, epoch nanoseconds and system time. All of
 * it keeps one form: seconds are floored and nanos count forward within [0, 1e9), so -1.5 s is
 * held as -2 s plus 500,000,000 ns.
 */
#include "klt_tamber_types/date_time.h"

#include <cmath>
#include <limits>

#include "base/fatal.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_tamber_types::date_time {

DateTime DateTime::from_parts(int64_t seconds, uint32_t nanos) {
  if (nanos >= NANOS_PER_SECOND) base::fatal(std::to_string(nanos) + " is > 1_000_000_000");
  return DateTime(seconds, nanos);
}

namespace {
int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, which a double holds exactly, unlike the largest int64_t. Casting a value
  // at or beyond it would be undefined behaviour, hence the clamp.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
uint32_t saturating_u32(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}
}  // namespace

DateTime DateTime::from_fractional_seconds(double x) {
  const double whole = std::floor(x);
  const int64_t seconds = saturating_i64(whole);
  // For an infinite x the difference is NaN, which becomes 0, leaving the clamped seconds with no
  // fraction. A NaN x gives 0 s.
  const uint32_t fraction = saturating_u32((x - whole) * 1e9);
  if (fraction >= NANOS_PER_SECOND) {
    // (x - whole) * 1e9 can round up to a full second.
    const int64_t next = seconds == std::numeric_limits<int64_t>::max() ? seconds : seconds + 1;
    // For x = -1e-20, floor gives -1 and the difference rounds to 1.0, so the carry yields 0 s and
    // 0 ns.
    return DateTime(next, 0);
  }
  return from_parts(seconds, fraction);
}

base::Result<DateTime, ConversionError> DateTime::from_epoch_nanos(__int128 n) {
  constexpr __int128 NPS = NANOS_PER_SECOND;
  __int128 seconds = n / NPS;
  __int128 rem = n % NPS;
  // Division truncates toward zero, so negative remainders are shifted: n = -1 gives 0 and -1,
  // which becomes -1 s and 999,999,999 ns. This comes before the range check because it can lower
  // the seconds.
  if (rem < 0) {
    rem += NPS;
    seconds -= 1;
  }
  if (seconds > std::numeric_limits<int64_t>::max() || seconds < std::numeric_limits<int64_t>::min()) {
    return base::err(ConversionError("given epoch nanos are too large to fit into a DateTime"));
  }
  return DateTime(static_cast<int64_t>(seconds), static_cast<uint32_t>(rem));
}

DateTime DateTime::from_system_time(base::SystemTime t) {
  // SystemTime already keeps floored seconds and nanos in [0, 1e9): the same layout as ours.
  return DateTime(t.secs(), t.subsec_nanos());
}

base::Result<base::SystemTime, ConversionError> DateTime::to_system_time() const {
  const auto epoch = base::SystemTime::unix_epoch();
  if (seconds_ >= 0) {
    const auto d = base::Duration::checked_new(static_cast<uint64_t>(seconds_), nanos_);
    const auto t = d ? epoch.checked_add(*d) : std::nullopt;
    if (!t) return base::err(ConversionError("overflow occurred when adding duration to UNIX_EPOCH"));
    return *t;
  }
  // The magnitude of the smallest value is one beyond the largest signed value: compute unsigned.
  uint64_t magnitude = static_cast<uint64_t>(-(seconds_ + 1)) + 1;
  uint32_t nanos = 0;
  // Nanos count forward from the floored second, so the distance back to the epoch is shorter: -2
  // s plus 500,000,000 ns has magnitude 2, reduced to 1, with 500,000,000 ns left, or 1.5 s before
  // the epoch.
  if (nanos_ != 0) {
    magnitude -= 1;
    nanos = NANOS_PER_SECOND - nanos_;
  }
  const auto d = base::Duration::checked_new(magnitude, nanos);
  const auto t = d ? epoch.checked_sub(*d) : std::nullopt;
  if (!t) return base::err(ConversionError("overflow occurred when subtracting duration from UNIX_EPOCH"));
  return *t;
}

void DateTime::display_fmt(base::Formatter& f) const {
  auto text = format::rfc3339::format(*this);
  if (text) {
    f.write(*text);
  } else {
    // Epoch seconds have no range limit, so dates outside the RFC-3339 range still print.
    f.write(format::epoch_seconds::format(*this));
  }
}

}  // namespace klt_tamber_types::date_time
