#pragma once
// The process-wide sink for events and the sign-in-change hook. The sign-in code reports through
// them without depending on how events are sent.

#include <memory>
#include <typeinfo>

#include "base/async/runtime.h"
#include "yeb_telemetry_core/event.h"

namespace yeb_telemetry_core {

class TelemetryEmitter {
 public:
  virtual ~TelemetryEmitter() = default;
  // Does the sink's work when awaited; safe to call from many tasks at once.
  virtual base::Task<void> send(Event event) const = 0;
  // The concrete sink, for a holder that needs it.
  virtual const std::type_info& as_any() const = 0;
};

// Fills the slot once; a second fill ends the process with
// "The global telemetry emitter can only be initialized once".
void init_emitter(std::unique_ptr<TelemetryEmitter> emitter);
// The installed sink, or null.
const TelemetryEmitter* emitter();

// Hands the event to the installed sink and waits for its work; false (the event dropped) when
// none is installed.
base::Task<bool> send_event(Event event);

using AuthChangeHook = void (*)();
// Set once; a later attempt is ignored. Returns whether this call set it.
bool set_on_auth_change(AuthChangeHook hook);
// Calls the hook when one is set.
void on_auth_change();

}  // namespace yeb_telemetry_core
