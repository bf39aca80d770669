// Process entry of the desktop application.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/fatal.h"
#include "base/log.h"
#include "desktop_observer/accessibility.h"
#include "desktop_observer/system.h"
#include "linux_ax/accessibility_switch.h"
#include "yeb_auth/service_clients.h"
#include "yeb_desktop/core/cli.h"
#include "yeb_desktop/core/logging.h"
#include "yeb_desktop/handlers/user.h"
#include "yeb_desktop/protocol/spec.h"
#include "yeb_desktop/setup/install_at_start.h"
#include "yeb_desktop/setup/update_check.h"
#include "yeb_desktop/startup/startup.h"
#include "yeb_desktop/startup/telemetry_at_start.h"
#include "yeb_https/shared_client.h"
#include "yeb_install/swap_files.h"
#include "yeb_settings/state.h"
#include "yeb_telemetry/client.h"
#include "yeb_telemetry/services.h"
#include "yeb_telemetry/sign_in.h"
#include "yeb_util/directories.h"

int main(int argc, char** argv) {
  // The internal commands (the update's swap with raised rights) run before anything of the
  // application is set up: no log folder, no runtime, nothing in the user's files.
  if (argc >= 2 && std::string_view(argv[1]) == yeb_install::swap_files::INTERNAL) {
    const std::vector<std::string> words(argv + 2, argv + argc);
    return yeb_install::swap_files::run_internal_command(words, yeb_os_shim::env::Env::real());
  }
  // A stop asked for during start-up ends the process as quietly as one the main loop handles later
  // (which replaces these handlers): status 0, nothing on standard error.
  struct sigaction stop {};
  stop.sa_handler = [](int) { ::_exit(0); };
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);
  auto cli = yeb_desktop::core::cli::Cli::parse(argc, argv);
  auto runtime = base::Runtime::build();
  if (!runtime) base::fatal("Failed building the Runtime");
  // Process-wide clients made later (telemetry's, with their pooled connections) are destroyed at
  // exit; their sockets belong to this runtime's reactor, which must still exist then. Statics go
  // in reverse order, so this one, made first, goes after them.
  static const std::shared_ptr<base::Runtime> reactor_outlives_clients = *runtime;

  std::optional<yeb_util::directories::DirectoryError> refused;
  auto logs = yeb_util::directories::private_logs_dir(&refused);
  if (!logs) base::fatal("Unable to set up the log folder: " + logs.error().display());
  auto guard =
      yeb_desktop::core::logging::init_logging(*logs / yeb_desktop::core::logging::LOG_FILE_NAME, true);
  if (!guard) base::fatal("Failed to init logging: " + guard.error().display());
  if (refused)
    BASE_WARN("yeb_desktop", "Log folder refused, using the fallback", base::log::disp("err", *refused));

  // The custom certificate may be named in the state store when the variable is unset.
  yeb_https::shared_client::set_state_reader(
      [](std::string_view key) -> base::Result<std::optional<std::string>, base::BoxError> {
        auto r = yeb_settings::state::get_string(key);
        if (!r) return base::err(base::BoxError(std::move(r).error()));
        return std::move(*r);
      });

  // The sign-in service and HTTPS clients the token refreshes and sign-ins go through.
  yeb_auth::services::install_defaults();

  // Telemetry reads the stored personal-ID token for its start URL and region, never refreshing
  // it: an event must not cause a sign-in request, and a refresh keeps both values anyway.
  yeb_telemetry::set_sign_in_source(yeb_telemetry::stored_sign_in_source());

  // The completion-spec sources: the build's, the internal one asked only for the internal
  // organisation's users (the service applies that rule to any sources it is given).
  yeb_desktop::protocol::spec::configure(yeb_desktop::protocol::spec::default_config());

  // Telemetry's client, built on the first event: the metrics service with anonymous credentials
  // and the code-assistant service in the signed-in user's name.
  yeb_telemetry::set_client_factory(&yeb_telemetry::services::build_client);

  // The services built so far; the groups still missing run as their stand-ins.
  yeb_desktop::core::services::Services services;
  yeb_desktop::setup::update::set_service(yeb_desktop::setup::update::release_update_service());
  services.update = yeb_desktop::setup::update::update_at_start();
  services.install = yeb_desktop::setup::install_at_start(
      [](const std::string& name) -> std::optional<std::filesystem::path> {
        auto p = desktop_observer::bundle::get_bundle_path_for_executable(name);
        if (!p) return std::nullopt;
        return std::filesystem::path(*p);
      });
  services.telemetry = yeb_desktop::startup::telemetry::telemetry_at_start();
  services.sign_in = yeb_desktop::handlers::user::sign_in_service();
  services.accessibility_enabled = linux_ax::accessibility_switch_on;
  services.accessibility_trusted = desktop_observer::accessibility::is_trusted;
  // The desktop's settings calls wait on its bus: they run on the blocking pool, not on the task
  // that asked.
  services.open_accessibility = [rt = std::weak_ptr<base::Runtime>(*runtime)] {
    if (auto r = rt.lock()) {
      base::spawn(*r, []() -> base::Task<void> {
        co_await base::blocking([] { (void)desktop_observer::accessibility::open_accessibility(); });
      }());
    }
  };
  services = std::move(services).with_stand_ins();
  const auto telemetry = services.telemetry;
  // The guard outlives every return below, so each line logged during start-up reaches the file.
  std::optional<int> status = yeb_desktop::startup::run_startup(*runtime, cli, std::move(services));
  if (!status) {
    base::block_on(**runtime, telemetry->finish());
    status = 0;
    if (yeb_telemetry::dropped_at_exit() > 0) {
      // The dropped sends' requests are still open: end here, once the log is written out, rather
      // than wait on or tear down what they still hold.
      { auto flushed = std::move(*guard); }
      ::_exit(0);
    }
  }
  // No task runs past here; the runtime's reactor itself stays until the statics are gone.
  (*runtime)->shutdown();
  return *status;
}
