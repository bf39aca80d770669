#include <mutex>
#include <optional>

#include "base/async/join_set.h"
#include "base/fatal.h"
#include "base/log.h"
#include "yeb_telemetry/client.h"
#include "yeb_telemetry/dispatch.h"
#include "yeb_telemetry/emitter.h"
#include "yeb_telemetry/event.h"
#include "yeb_telemetry/sign_in.h"

namespace yeb_telemetry {

std::atomic<bool> NEEDS_RECHECK{true};
std::atomic<bool> TELEMETRY_ENABLED{true};

namespace {

std::mutex g_mu;
SignInSource g_source;
std::shared_ptr<Route> g_route;
// Created with the executor of the first send.
std::optional<base::JoinSet<void>> g_join_set;

SignInSource source() {
  std::lock_guard lock(g_mu);
  return g_source;
}

class DroppingRoute final : public Route {
 public:
  base::Task<void> send(event::AppTelemetryEvent event) override {
    BASE_DEBUG(TARGET, "No telemetry route, dropping event", base::log::dbg("event", event));
    co_return;
  }
};

std::shared_ptr<Route> route() {
  std::lock_guard lock(g_mu);
  if (!g_route) g_route = std::make_shared<DroppingRoute>();
  return g_route;
}

base::Task<void> route_send(std::shared_ptr<Route> r, event::AppTelemetryEvent e) {
  auto sending = r->send(std::move(e));
  co_await std::move(sending);
}

}  // namespace

void set_sign_in_source(SignInSource s) {
  std::lock_guard lock(g_mu);
  g_source = std::move(s);
}

base::Task<std::optional<std::string>> token_start_url() {
  const SignInSource s = source();
  if (!s.start_url) co_return std::nullopt;
  auto task = s.start_url();
  co_return co_await std::move(task);
}

base::Task<std::optional<std::string>> token_region() {
  const SignInSource s = source();
  if (!s.region) co_return std::nullopt;
  auto task = s.region();
  co_return co_await std::move(task);
}

void set_route(std::shared_ptr<Route> r) {
  std::lock_guard lock(g_mu);
  g_route = std::move(r);
}

// ---- events ----

namespace event {

base::Task<AppTelemetryEvent> AppTelemetryEvent::new_(yeb_telemetry_core::EventType ty) {
  auto url = co_await token_start_url();
  co_return AppTelemetryEvent{
      yeb_telemetry_core::Event{base::SystemTime::now(), std::move(url), std::move(ty)}};
}

base::Task<AppTelemetryEvent> AppTelemetryEvent::from_event(yeb_telemetry_core::Event e) {
  if (!e.credential_start_url) e.credential_start_url = co_await token_start_url();
  if (!e.created_time) e.created_time = base::SystemTime::now();
  co_return AppTelemetryEvent{std::move(e)};
}

}  // namespace event

// ---- dispatch ----

bool region_allows(std::string_view region) { return region != "us-gov-east-1" && region != "us-gov-west-1"; }

base::Task<bool> region_supports_telemetry() {
  auto region = co_await token_region();
  co_return !region || region_allows(*region);
}

base::Task<bool> region_supports_telemetry_cached() {
  if (!NEEDS_RECHECK.load()) co_return TELEMETRY_ENABLED.load();
  const bool allowed = co_await region_supports_telemetry();
  TELEMETRY_ENABLED.store(allowed);
  NEEDS_RECHECK.store(false);
  co_return allowed;
}

base::Task<void> dispatch_or_send_event(event::AppTelemetryEvent e) {
  if (!co_await region_supports_telemetry_cached()) {
    BASE_DEBUG(TARGET, "Region does not support telemetry event, skipping");
    co_return;
  }
  BASE_DEBUG(TARGET, "Dispatching telemetry event", base::log::dbg("event", e));
  BASE_DEBUG(TARGET, "Dispatch failed, falling back to send_event", base::log::dbg("event", e));
  auto sending = send_event(std::move(e));
  co_await std::move(sending);
}

base::Task<void> send_event(event::AppTelemetryEvent e) {
  auto r = route();
  detail::spawn_send(route_send(std::move(r), std::move(e)));
  co_return;
}

// ---- pending sends ----

void invalidate_telemetry_cache() { NEEDS_RECHECK.store(true); }

namespace detail {

void spawn_send(base::Task<void> send) {
  base::Runtime* rt = base::Runtime::current();
  if (!rt) base::fatal("telemetry sends start on the runtime");
  std::lock_guard lock(g_mu);
  if (!g_join_set) g_join_set.emplace(*rt);
  g_join_set->spawn(std::move(send));
}

}  // namespace detail

base::Task<void> finish_telemetry() {
  std::optional<base::JoinSet<void>> pending;
  {
    std::lock_guard lock(g_mu);
    pending.swap(g_join_set);
  }
  if (!pending) co_return;
  while (auto done = co_await pending->join_next()) {
    if (!*done) BASE_ERROR(TARGET, "Telemetry send failed", base::log::disp("err", done->error()));
  }
}

// ---- the emitter ----

base::Task<void> DispatchingTelemetryEmitter::send(yeb_telemetry_core::Event e) const {
  auto completed = co_await event::AppTelemetryEvent::from_event(std::move(e));
  auto dispatching = dispatch_or_send_event(std::move(completed));
  co_await std::move(dispatching);
}

void init_global_telemetry_emitter() {
  yeb_telemetry_core::init_emitter(std::make_unique<DispatchingTelemetryEmitter>());
}

}  // namespace yeb_telemetry
