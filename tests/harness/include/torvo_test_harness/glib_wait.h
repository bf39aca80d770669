#pragma once
// Waiting on a GLib main context in tests: the context is run between checks, so sources the code
// under test attached (events, replies, timers) make progress while the test waits.

#include <glib.h>

#include <chrono>
#include <functional>

namespace torvo_test_harness {

// Runs `ctx` (the global default when null) until `done` holds or `limit` passes.
inline bool spin_context_until(GMainContext* ctx, const std::function<bool()>& done,
                               std::chrono::milliseconds limit,
                               std::chrono::microseconds pause = std::chrono::microseconds(2000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_usleep(static_cast<gulong>(pause.count()));
  }
  return true;
}

}  // namespace torvo_test_harness
