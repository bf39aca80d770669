#pragma once
// An event as the application hands it on: its time and the sign-in start URL completed.

#include "base/async/runtime.h"
#include "base/debug.h"
#include "yeb_telemetry_core/event.h"

namespace yeb_telemetry::event {

struct AppTelemetryEvent {
  yeb_telemetry_core::Event event;

  // The start URL of the current token, then the time now.
  static base::Task<AppTelemetryEvent> new_(yeb_telemetry_core::EventType ty);
  // Keeps the event's own start URL and time; fills what is missing.
  static base::Task<AppTelemetryEvent> from_event(yeb_telemetry_core::Event event);
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("AppTelemetryEvent").field(event).finish(); }
};

}  // namespace yeb_telemetry::event
