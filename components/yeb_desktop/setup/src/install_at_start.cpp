#include "yeb_desktop/setup/install_at_start.h"

#include "base/async/runtime.h"
#include "yeb_install/migrate.h"
#include "yeb_integrations/desktop_entry.h"
#include "yeb_os_shim/env.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::setup {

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

constexpr std::chrono::seconds LAUNCHCTL_TIMEOUT{10};

// What the login start and the desktop's links run: the AppImage when this process came from one
// (the file this process runs from is only its mount), else the bundle's own executable. None
// without a bundle path.
std::optional<yeb_desktop::setup::install::Path> login_start_executable(const BundleExecutable& in_bundle) {
  if (auto appimage = yeb_os_shim::env::Env::real().get_path("APPIMAGE")) return *appimage;
  return in_bundle("torvo_cli_desktop");
}

// The stand-in for launchd's loader; none here, where the desktop reads its autostart folder at
// login by itself.
std::optional<yeb_desktop::setup::install::Path> launchctl_program() {
  auto p = yeb_settings::settings::get_string_opt(yeb_desktop::setup::install::LAUNCHCTL_PROGRAM_SETTING);
  if (!p || p->empty()) return std::nullopt;
  return yeb_desktop::setup::install::Path(*p);
}

class InstallAtStart final : public core::services::Install {
 public:
  explicit InstallAtStart(BundleExecutable in_bundle) : in_bundle_(std::move(in_bundle)) {}

  // Start-up only logs a failure; whether anything moved is not its concern.
  base::Task<core::services::Outcome> migrate_if_needed() override {
    auto r = co_await yeb_install::migrate::migrate_if_needed();
    if (!r) co_return base::err(std::move(r).error());
    co_return core::services::Outcome{};
  }
  base::Task<bool> run_install() override {
    // By address: the pool's function must not hold a copy of what the frame owns (g++ 12).
    const BundleExecutable* in_bundle = &in_bundle_;
    co_return co_await base::blocking([in_bundle] {
      SettingsStateStore state;
      yeb_desktop::setup::install::InstallEnv env;
      env.version = std::string(core::services::RUNNING_VERSION);
      env.state = &state;
      // A build without the command-line tools says so once for each version, not on every start.
      env.report_missing_tools = yeb_desktop::setup::install::should_run_install_script(state, env.version);
      env.bundle_executable = *in_bundle;
      if (auto exe = login_start_executable(*in_bundle)) {
        env.launch_agent = [exe = *exe] {
          return yeb_desktop::setup::install::write_and_load_launch_agent(exe, launchctl_program(),
                                                                          LAUNCHCTL_TIMEOUT);
        };
        env.url_handler = [exe = *exe] {
          return yeb_integrations::UrlHandlerIntegration(yeb_os_shim::Context::new_(), exe).install();
        };
      }
      return yeb_desktop::setup::install::run_install(env);
    });
  }
  base::Task<void> track_version() override {
    co_await base::blocking([] {
      SettingsStateStore state;
      yeb_desktop::setup::install::InstallEnv env;
      env.version = std::string(core::services::RUNNING_VERSION);
      env.state = &state;
      yeb_desktop::setup::install::track_version(env);
    });
  }
  base::Task<void> refresh_ssh() override {
    co_await base::blocking([] { yeb_desktop::setup::install::refresh_ssh(); });
  }

 private:
  BundleExecutable in_bundle_;
};

}  // namespace

std::shared_ptr<core::services::Install> install_at_start(BundleExecutable bundle_executable) {
  return std::make_shared<InstallAtStart>(std::move(bundle_executable));
}

}  // namespace yeb_desktop::setup
