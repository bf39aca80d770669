#include "yeb_desktop/startup/telemetry_at_start.h"

#include "yeb_telemetry/client.h"
#include "yeb_telemetry/dispatch.h"
#include "yeb_telemetry/emitter.h"
#include "yeb_telemetry/sign_in.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_desktop::telemetry {

namespace {

class TelemetryAtStart final : public startup::Telemetry {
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

}  // namespace

std::shared_ptr<startup::Telemetry> telemetry_at_start() { return std::make_shared<TelemetryAtStart>(); }

}  // namespace yeb_desktop::telemetry
