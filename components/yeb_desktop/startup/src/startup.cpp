#include "yeb_desktop/startup/startup.h"

#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/async/timer.h"
#include "base/fatal.h"
#include "base/log.h"
#include "linux_ax/atspi_world.h"
#include "yeb_desktop/core/deep_link.h"
#include "yeb_desktop/setup/update_check.h"
#include "yeb_desktop/window_manager/webview/manager.h"
#include "yeb_ipc/local.h"
#include "yeb_proto/messages.h"
#include "yeb_settings/json_store.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"
#include "yeb_util/directories.h"
#include "yeb_util/location.h"

namespace yeb_desktop::startup {

namespace fs = std::filesystem;

namespace {
void err_line(const std::string& s) {
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}
}  // namespace

// ---- steps ----

namespace {

bool settings_flag(std::string_view key, bool fallback) {
  return yeb_settings::settings::get_bool_or(key, fallback);
}

// Returns 0 when another instance took over, none when start-up goes on.
std::optional<uint8_t> single_instance(base::Runtime& rt, const core::cli::Cli& cli,
                                       const std::optional<std::string>& page) {
  const pid_t self = ::getpid();
  std::error_code ec;
  const fs::path self_exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto others =
      core::services::other_instances(core::services::list_processes(), self, self_exe, ::getuid());
  if (cli.kill_old) {
    for (const auto& p : others) {
      ::kill(p.pid, SIGKILL);
      err_line("Killing instance: " + (p.exe ? p.exe->string() : "") + " (" + std::to_string(p.pid) + ")\n");
    }
    return std::nullopt;
  }
  if (others.empty()) return std::nullopt;
  err_line(core::services::already_running_line(others.front()));
  err_line(core::services::opening_line(page));
  ::local::Command command;
  auto* open = command.mutable_open_ui_element();
  open->set_element(::local::UI_ELEMENT_MISSION_CONTROL);
  if (page) open->set_route(*page);
  auto sent = base::block_on(rt, yeb_ipc::local::send_command_to_socket(std::move(command)));
  if (!sent) err_line("Failed to open Yeb: " + sent.error().display() + "\n");
  return 0;
}

void show_error_dialog(bool gtk_ready, const std::string& text) {
  if (!gtk_ready) {
    // No display: the person who started us reads standard error instead.
    err_line("Error: " + text + "\n");
    return;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::optional<uint8_t> read_only_volume(bool gtk_ready) {
  auto exe = yeb_util::current_exe_origin();
  if (!exe) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(exe->c_str(), &st) != 0) return std::nullopt;
  if ((st.f_flag & ST_RDONLY) == 0) return std::nullopt;
  show_error_dialog(gtk_ready, "Cannot execute " + std::string(core::services::APP_NAME) +
                                   " from within a readonly volume. Please move " +
                                   std::string(core::services::APP_NAME) +
                                   " to your applications folder and try again.");
  return 1;
}

base::Task<void> install_and_update(const core::services::Services& s, bool ignore_immediate_update) {
  // The install step writes the marker right before its event goes out, so it is sent at most once
  // even when sending fails.
  if (co_await s.install->run_install()) co_await s.telemetry->send_user_migrated_event();
  co_await s.install->track_version();
  if (!s.update->has_release_host()) {
    // Nothing the user could act on would come of checking: no ERROR lines every few hours.
    BASE_INFO(core::services::INSTALL_TARGET,
              "No release address is set, so updates are not checked; set Y_DESKTOP_RELEASE_URL or the "
              "setting install.releaseUrl to the release host's address");
    co_await s.install->refresh_ssh();
    co_return;
  }
  if (!ignore_immediate_update) {
    auto check = s.update->check_for_updates();
    auto bounded = base::timeout(base::Duration::from_secs(3), std::move(check));
    auto checked = co_await std::move(bounded);
    if (!checked) {
      BASE_ERROR(core::services::INSTALL_TARGET, "Update check timed out",
                 base::log::disp("err", checked.error()));
    } else if (!*checked) {
      BASE_ERROR(core::services::INSTALL_TARGET, "Failed to check for updates",
                 base::log::disp("err", checked->error()));
    } else if (**checked == core::services::UpdateCheck::NoUpdate) {
      BASE_ERROR(core::services::INSTALL_TARGET, "No update found");
    } else {
      co_await s.update->check_for_update();
    }
  }
  base::spawn(co_await boost::asio::this_coro::executor, s.update->periodic_update_task());
  co_await s.install->refresh_ssh();
}

}  // namespace

std::optional<uint8_t> run_startup(std::shared_ptr<base::Runtime> runtime, const core::cli::Cli& cli,
                                   core::services::Services services, AppOptions options) {
  base::Runtime& rt = *runtime;
  const core::services::Services s = std::move(services).with_stand_ins();
  // Early, because the read-only-volume dialog needs it; without a display start-up goes on headless.
  const bool gtk_ready = gtk_init_check(nullptr, nullptr) != 0;

  s.telemetry->init_global_emitter();
  if (auto r = base::block_on(rt, s.install->migrate_if_needed()); !r) {
    BASE_ERROR(core::services::TARGET, "Failed to migrate data directory", base::log::disp("err", r.error()));
  }
  if (auto r = yeb_settings::JsonStore::load_into_global(); !r) {
    BASE_ERROR(core::services::TARGET, "failed to init global settings", base::log::disp("err", r.error()));
  }
  if (cli.is_startup && !settings_flag("app.launchOnStartup", true)) return 0;

  auto parsed = core::deep_link::parse_url_page(cli.url_link);
  if (auto* status = std::get_if<core::deep_link::ExitStatus>(&parsed))
    return static_cast<uint8_t>(status->status);
  const auto page = std::get<std::optional<std::string>>(parsed);

  if (!cli.allow_multiple) {
    if (auto status = single_instance(rt, cli, page)) return status;
  }
  if (auto status = read_only_volume(gtk_ready)) return status;

  setup::update::block_on_with_progress_window(rt, install_and_update(s, cli.ignore_immediate_update));

  const bool logged_in = base::block_on(rt, s.sign_in->is_logged_in());
  if (!logged_in) BASE_INFO(core::services::TARGET, "Showing onboarding");
  const bool accessibility = s.accessibility_enabled();
  const bool autocomplete_disabled = settings_flag("autocomplete.disable", false);

  options.windows.dashboard_visible = !cli.no_dashboard;
  if (options.windows.resources_dir.empty()) {
    options.windows.resources_dir =
        window_manager::webview::default_resources_dir(yeb_os_shim::Context::new_());
  }
  if (!options.windows.accessibility_world) {
    options.windows.accessibility_world = [] {
      return std::shared_ptr<linux_ax::AxWorld>(linux_ax::make_atspi_world());
    };
  }
  App app(std::move(runtime), s, std::move(options));
  if (auto r = app.windows().build_dashboard({page, !logged_in, !cli.no_dashboard}); !r) {
    base::fatal("Failed to build dashboard window: " + r.error().display());
  }
  if (auto r = app.windows().build_autocomplete(logged_in && accessibility && !autocomplete_disabled); !r) {
    base::fatal("Failed to build autocomplete window: " + r.error().display());
  }
  if (auto r = app.run(); !r) base::fatal("Failed to run the event loop: " + r.error().display());
  return std::nullopt;
}

}  // namespace yeb_desktop::startup
