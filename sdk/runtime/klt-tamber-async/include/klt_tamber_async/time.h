#pragma once
// The runtime's abstract wall clock. Signing, cache expiry and clock-skew handling read time only
// through it.

#include <string_view>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_types/shared.h"

namespace klt_tamber_async::time {

class TimeSource {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedTimeSource";
  virtual ~TimeSource() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // Wall-clock time, which may step backwards: callers that subtract readings handle that.
  virtual base::SystemTime now() const = 0;
};

class SystemTimeSource final : public TimeSource {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("SystemTimeSource"); }
  base::SystemTime now() const override { return base::SystemTime::now(); }
};

// `SharedTimeSource(SystemTimeSource)` in Debug.
using SharedTimeSource = klt_tamber_types::shared::Shared<TimeSource>;

// The default shared time source: the system clock.
inline SharedTimeSource default_time_source() { return SharedTimeSource::new_(SystemTimeSource{}); }

}  // namespace klt_tamber_async::time
