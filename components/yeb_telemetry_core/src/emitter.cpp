#include "yeb_telemetry_core/emitter.h"

#include <atomic>
#include <mutex>

#include "base/fatal.h"

namespace yeb_telemetry_core {

namespace {

std::mutex g_fill_mu;
// Set once and never emptied, so readers after the fill need no lock.
std::atomic<const TelemetryEmitter*> g_emitter{nullptr};
std::atomic<AuthChangeHook> g_hook{nullptr};

}  // namespace

void init_emitter(std::unique_ptr<TelemetryEmitter> emitter) {
  std::lock_guard lock(g_fill_mu);
  if (g_emitter.load()) base::fatal("The global telemetry emitter can only be initialized once");
  // Lives as long as the process.
  g_emitter.store(emitter.release());
}

const TelemetryEmitter* emitter() { return g_emitter.load(std::memory_order_acquire); }

base::Task<bool> send_event(Event event) {
  const TelemetryEmitter* e = emitter();
  if (!e) co_return false;
  auto work = e->send(std::move(event));
  co_await std::move(work);
  co_return true;
}

bool set_on_auth_change(AuthChangeHook hook) {
  AuthChangeHook none = nullptr;
  return g_hook.compare_exchange_strong(none, hook);
}

void on_auth_change() {
  if (auto hook = g_hook.load()) hook();
}

}  // namespace yeb_telemetry_core
