#include <mutex>
#include <optional>

#include "base/async/join_set.h"
#include "base/async/timer.h"
#include "base/fatal.h"
#include "base/log.h"
#include "klt_tamber_types/error/display.h"
#include "yeb_api_client/client.h"
#include "yeb_auth/tokens.h"
#include "yeb_settings/state.h"
#include "yeb_telemetry/client.h"
#include "yeb_telemetry/dispatch.h"
#include "yeb_telemetry/emitter.h"
#include "yeb_telemetry/event.h"
#include "yeb_telemetry/sign_in.h"
#include "yeb_telemetry/util.h"
#include "yeb_util/system_info.h"

namespace yeb_telemetry {

std::atomic<bool> NEEDS_RECHECK{true};
std::atomic<bool> TELEMETRY_ENABLED{true};

namespace {

std::mutex g_mu;
SignInSource g_source;
// Created with the executor of the first send.
std::optional<base::JoinSet<void>> g_join_set;
ClientFactory g_factory;
std::atomic<size_t> g_dropped{0};

SignInSource source() {
  std::lock_guard lock(g_mu);
  return g_source;
}

}  // namespace

void set_sign_in_source(SignInSource s) {
  std::lock_guard lock(g_mu);
  g_source = std::move(s);
}

namespace {

// The stored personal-ID token as it is; a failed read counts as no token.
base::Task<std::optional<yeb_auth::artisan_id::ArtisanIdToken>> stored_token() {
  auto load = yeb_auth::artisan_id::artisan_id_token_no_refresh();
  auto token = co_await std::move(load);
  if (!token || !*token) co_return std::nullopt;
  co_return std::move(**token);
}

}  // namespace

SignInSource stored_sign_in_source() {
  return SignInSource{
      .start_url = []() -> base::Task<std::optional<std::string>> {
        auto token = co_await stored_token();
        if (!token) co_return std::nullopt;
        co_return token->start_url;
      },
      .region = []() -> base::Task<std::optional<std::string>> {
        auto token = co_await stored_token();
        if (!token) co_return std::nullopt;
        co_return token->region;
      },
  };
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
  // Cleared before the check, so a sign-in change during the check is not lost.
  if (!NEEDS_RECHECK.exchange(false)) co_return TELEMETRY_ENABLED.load();
  const bool allowed = co_await region_supports_telemetry();
  TELEMETRY_ENABLED.store(allowed);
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
  auto c = co_await client();
  auto sending = Client::send_event(std::move(c), std::move(e));
  co_await std::move(sending);
}

// ---- the client ----

void set_client_factory(ClientFactory factory) {
  std::lock_guard lock(g_mu);
  g_factory = std::move(factory);
}

Client local_client() {
  Client c;
  c.client_id = util::get_client_id();
  c.state_atomic_bool_or = [](std::string_view key, bool flag) -> base::Result<bool, base::BoxError> {
    auto r = yeb_settings::state::atomic_bool_or(key, flag);
    if (!r) return base::err(base::BoxError(std::move(r).error()));
    return *r;
  };
  c.old_client_id = [] { return util::old_client_id_inner(util::Settings::real()); };
  c.telemetry_is_disabled = [] { return util::telemetry_is_disabled(); };
  return c;
}

base::Task<std::shared_ptr<const Client>> ClientCell::get(ClientFactory factory) {
  auto got = co_await cell_.get_or_init([&]() -> base::Task<std::shared_ptr<const Client>> {
    auto building = factory();
    co_return std::make_shared<const Client>(co_await std::move(building));
  });
  co_return *got;
}

base::Task<std::shared_ptr<const Client>> client() {
  static ClientCell cell;
  ClientFactory factory;
  {
    std::lock_guard lock(g_mu);
    factory = g_factory;
  }
  if (!factory) factory = []() -> base::Task<Client> { co_return local_client(); };
  co_return co_await cell.get(std::move(factory));
}

base::Task<void> Client::send_event(std::shared_ptr<const Client> self, event::AppTelemetryEvent e) {
  co_await send_migrate(self);
  auto interaction = code_assistant::event_for(e.event.ty, base::SystemTime::now());
  if (interaction) co_await self->send_code_assistant(std::move(*interaction));
  co_await self->send_telemetry_bramble_metric(std::move(e));
}

base::Task<void> Client::send_migrate(std::shared_ptr<const Client> self) {
  if (!self->state_atomic_bool_or) co_return;
  auto was = self->state_atomic_bool_or("telemetry.sentMigrateClientIdEvent", true);
  if (!was) {
    BASE_ERROR(TARGET, "Failed to atomic_bool_or telemetry.sentMigrateClientIdEvent, skipping migrate event",
               base::log::disp("err", was.error()));
    co_return;
  }
  if (*was) co_return;
  const auto old = self->old_client_id ? self->old_client_id() : std::nullopt;
  if (!old) co_return;
  auto event = yeb_telemetry_core::Event::new_(
      yeb_telemetry_core::events::MigrateClientId{base::uuid_to_string(*old)});
  auto app = co_await event::AppTelemetryEvent::from_event(std::move(event));
  co_await self->send_telemetry_bramble_metric(std::move(app));
}

blvn_driftquill_client::types::UserContext Client::user_context() const {
  return yeb_api_client::telemetry_user_context(base::uuid_to_string(client_id));
}

base::Task<void> Client::send_code_assistant(code_assistant::TelemetryEvent e) const {
  // A user who opted out sends nothing in their name either.
  if (!code_assistant_client || (telemetry_is_disabled && telemetry_is_disabled())) co_return;
  code_assistant::Report report{std::move(e), user_context(),
                                blvn_driftquill_client::types::OptOutPreferenceTag::OptIn};
  detail::spawn_send(
      [](std::shared_ptr<const CodeAssistantSender> to, code_assistant::Report r) -> base::Task<void> {
        auto sending = to->send_telemetry_event(std::move(r));
        auto sent = co_await std::move(sending);
        if (!sent) BASE_ERROR(TARGET, "Failed to send telemetry event", base::log::disp("err", sent.error()));
      }(code_assistant_client, std::move(report)));
}

base::Task<void> Client::send_telemetry_bramble_metric(event::AppTelemetryEvent e) const {
  if (!metrics_client) {
    BASE_DEBUG(TARGET, "No telemetry route, dropping event", base::log::dbg("event", e));
    co_return;
  }
  if (telemetry_is_disabled && telemetry_is_disabled()) co_return;
  auto datum = std::move(e.event).into_metric_datum(yeb_util::system_info::in_vantlet());
  detail::spawn_send([](std::shared_ptr<const MetricsSender> to, std::string id,
                        yeb_telemetry_core::MetricDatum d) -> base::Task<void> {
    std::string name = d.metric_name;
    std::vector<yeb_telemetry_core::MetricDatum> data;
    data.push_back(std::move(d));
    PostMetricsInput input = post_metrics_input(std::move(id), std::move(data));
    BASE_DEBUG(TARGET, "Posting metrics", base::log::dbg("product", input.klt_product),
               base::log::dbg("metric_datum", input.metric_data->front()));
    auto posting = to->post_metrics(std::move(input));
    auto posted = co_await std::move(posting);
    // The error with its causes and its debug form, so the log says what failed underneath.
    if (!posted)
      BASE_ERROR(TARGET, "Failed to post metric",
                 base::log::disp("err", klt_tamber_types::error::DisplayErrorContext(*posted.error())),
                 base::log::dbg("metric_name", name));
  }(metrics_client, base::uuid_to_string(client_id), std::move(datum)));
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
  // Finished sends leave as new ones arrive, so a process that runs for weeks keeps only what is
  // still in flight.
  while (auto done = g_join_set->try_join_next()) {
    if (!*done) BASE_ERROR(TARGET, "Failed to join telemetry event", base::log::disp("err", done->error()));
  }
  g_join_set->spawn(std::move(send));
}

}  // namespace detail

size_t dropped_at_exit() { return g_dropped.load(); }

size_t pending_sends() {
  std::lock_guard lock(g_mu);
  return g_join_set ? g_join_set->size() : 0;
}

base::Task<void> finish_telemetry(base::Duration cap) {
  std::shared_ptr<base::JoinSet<void>> pending;
  {
    std::lock_guard lock(g_mu);
    if (g_join_set) pending = std::make_shared<base::JoinSet<void>>(std::move(*g_join_set));
    g_join_set.reset();
  }
  if (!pending) co_return;
  auto drain = [](std::shared_ptr<base::JoinSet<void>> set) -> base::Task<void> {
    while (auto done = co_await set->join_next()) {
      if (!*done) BASE_ERROR(TARGET, "Failed to join telemetry event", base::log::disp("err", done->error()));
    }
  };
  auto drained = co_await base::timeout(cap, drain(pending));
  if (!drained) {
    const size_t dropped = pending->size();
    BASE_WARN(TARGET, "Telemetry sends still pending at exit, dropped", base::log::disp("dropped", dropped));
    g_dropped.fetch_add(dropped);
    pending->abort_all();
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
