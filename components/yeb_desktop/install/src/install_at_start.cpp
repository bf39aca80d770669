/*
 * Connects the installer to the application's start-up: settings calls are wrapped as the state
 * store the installer expects, with errors flattened to their display text, and the migration and
 * install steps are offered through the start-up interface.
 */
#include "yeb_desktop/install/install_at_start.h"

#include "base/async/runtime.h"
#include "yeb_install/migrate.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::install {

// A missing key is a success holding none; only a failed read becomes an error.
base::Result<std::optional<std::string>, std::string> SettingsStateStore::get_string(
    const std::string& key) const {
  auto r = yeb_settings::state::get_string(key);
  if (!r) return base::err(r.error().display());
  return *r;
}

bool SettingsStateStore::get_bool_or(const std::string& key, bool fallback) const {
  return yeb_settings::state::get_bool_or(key, fallback);
}

base::Result<void, std::string> SettingsStateStore::set_string(const std::string& key,
                                                               const std::string& value) {
  auto r = yeb_settings::state::set_value(key, std::string_view(value));
  if (!r) return base::err(r.error().display());
  return {};
}

base::Result<void, std::string> SettingsStateStore::set_bool(const std::string& key, bool value) {
  auto r = yeb_settings::state::set_value(key, value);
  if (!r) return base::err(r.error().display());
  return {};
}

namespace {

class InstallAtStart final : public startup::Install {
 public:
  // Start-up only logs a failure; whether anything moved is not its concern.
  base::Task<startup::Outcome> migrate_if_needed() override {
    // Only the error is passed on; a success becomes an empty Outcome whatever the migration
    // returned.
    auto r = co_await yeb_install::migrate::migrate_if_needed();
    if (!r) co_return base::err(std::move(r).error());
    co_return startup::Outcome{};
  }
  base::Task<void> run_install() override {
    // run_install is a plain synchronous call, so it goes through base::blocking instead of
    // holding up the task's thread. The env keeps a bare pointer to state, which is why state is
    // declared first, in the same scope.
    co_await base::blocking([] {
      SettingsStateStore state;
      yeb_desktop_install::InstallEnv env;
      env.version = std::string(startup::RUNNING_VERSION);
      env.state = &state;
      yeb_desktop_install::run_install(env);
    });
  }
};

}  // namespace

std::shared_ptr<startup::Install> install_at_start() { return std::make_shared<InstallAtStart>(); }

}  // namespace yeb_desktop::install
