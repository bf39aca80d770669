#pragma once
// The time and sleep sources the runtime components hold. Only the shape the components need:
// the async runtime gives the implementations.

#include <functional>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/shared.h"

namespace klt_tamber_runtime_api::async {

class TimeSource {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedTimeSource";
  virtual ~TimeSource() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  virtual base::SystemTime now() const = 0;
};
using SharedTimeSource = shared::Shared<TimeSource>;

class AsyncSleep {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedAsyncSleep";
  virtual ~AsyncSleep() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // Runs `done` once the duration has passed.
  virtual void sleep(base::Duration d, std::function<void()> done) const = 0;
};
using SharedAsyncSleep = shared::Shared<AsyncSleep>;

}  // namespace klt_tamber_runtime_api::async
