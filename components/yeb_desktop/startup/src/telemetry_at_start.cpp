#include "yeb_desktop/startup/telemetry_at_start.h"

#include "yeb_telemetry/client.h"
#include "yeb_telemetry/dispatch.h"
#include "yeb_telemetry/emitter.h"
#include "yeb_telemetry/sign_in.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_desktop::startup::telemetry {

namespace {

class TelemetryAtStart final : public core::services::Telemetry {
 public:
  void init_global_emitter() override {
    yeb_telemetry::init_global_telemetry_emitter();
    (void)yeb_telemetry_core::set_on_auth_change(&yeb_telemetry::invalidate_telemetry_cache);
  }

  base::Task<void> send_user_migrated_event() override {
    // The event names the migrated sign-in's start URL; without a token it carries an empty one.
    auto url = co_await yeb_telemetry::token_start_url();
    auto event = yeb_telemetry_core::Event::new_(yeb_telemetry_core::events::YebUserMigrated{});
    event.credential_start_url = url.value_or(std::string());
    yeb_telemetry::event::AppTelemetryEvent app{std::move(event)};
    auto dispatching = yeb_telemetry::dispatch_or_send_event(std::move(app));
    co_await std::move(dispatching);
  }

  base::Task<void> finish() override {
    auto draining = yeb_telemetry::finish_telemetry();
    co_await std::move(draining);
  }
};

namespace core = yeb_telemetry_core;
namespace api = yeb_desktop_api::services;

base::Task<void> dispatch(core::EventType ty) {
  auto event = co_await yeb_telemetry::event::AppTelemetryEvent::new_(std::move(ty));
  auto dispatching = yeb_telemetry::dispatch_or_send_event(std::move(event));
  co_await std::move(dispatching);
}

// Both sides list the values in the same order.
core::YProfileSwitchIntent intent_of(api::ProfileSwitchIntent i) {
  return static_cast<core::YProfileSwitchIntent>(static_cast<int>(i));
}
core::TelemetryResult result_of(api::TelemetryResult r) {
  return static_cast<core::TelemetryResult>(static_cast<int>(r));
}

class PageTelemetry final : public api::Telemetry {
 public:
  base::Task<void> send_user_logged_in() override { return dispatch(core::events::UserLoggedIn{}); }
  base::Task<void> send_completion_inserted(std::string command, std::optional<std::string> terminal,
                                            std::optional<std::string> shell) override {
    return dispatch(
        core::events::CompletionInserted{std::move(command), std::move(terminal), std::move(shell)});
  }
  base::Task<void> send_dashboard_page_viewed(std::string route) override {
    return dispatch(core::events::DashboardPageViewed{std::move(route)});
  }
  base::Task<void> send_did_select_profile(api::ProfileSwitchIntent source, std::string profile_region,
                                           api::TelemetryResult result, std::optional<std::string> sso_region,
                                           std::optional<int64_t> profile_count) override {
    return dispatch(core::events::DidSelectProfile{intent_of(source), std::move(profile_region),
                                                   result_of(result), std::move(sso_region), profile_count});
  }
};

}  // namespace

std::shared_ptr<yeb_desktop::core::services::Telemetry> telemetry_at_start() {
  return std::make_shared<TelemetryAtStart>();
}

std::shared_ptr<yeb_desktop_api::services::Telemetry> page_telemetry() {
  return std::make_shared<PageTelemetry>();
}

base::Task<void> send_menu_bar_actioned(std::optional<std::string> menu_bar_item) {
  auto sending = dispatch(core::events::MenuBarActioned{std::move(menu_bar_item)});
  co_await std::move(sending);
}

}  // namespace yeb_desktop::startup::telemetry
