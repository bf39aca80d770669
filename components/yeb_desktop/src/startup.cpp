// g++ 12 reports a false uninitialised read in the optional that the time-out race moves through
// the coroutine frame.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "yeb_desktop/startup.h"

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
#include "yeb_desktop/deep_link.h"
#include "yeb_desktop/update_check.h"
#include "yeb_ipc/local.h"
#include "yeb_proto/messages.h"
#include "yeb_settings/json_store.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"
#include "yeb_util/directories.h"
#include "yeb_util/location.h"

namespace yeb_desktop::startup {

namespace fs = std::filesystem;

Services& services() {
  static Services s;
  return s;
}

namespace {

std::mutex g_factory_mu;
WindowManagerFactory& factory_slot() {
  static WindowManagerFactory f;
  return f;
}

void err_line(const std::string& s) {
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}

// Reads through the stream buffer to the end rather than by size, because files under /proc report
// a size of zero. None means the file could not be opened, as when the process has ended since its
// folder was listed.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

void set_window_manager_factory(WindowManagerFactory f) {
  std::lock_guard lock(g_factory_mu);
  factory_slot() = std::move(f);
}

// ---- process list ----

std::vector<ProcessInfo> list_processes(const fs::path& proc_root) {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir(proc_root.c_str());
  // An unreadable proc_root gives an empty list, which single_instance then takes as no other
  // instance running.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Process folders are named by a positive decimal number: "4711" passes, "self" has no leading
    // digits and "12ab" leaves "ab" unread, so both are skipped.
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    const fs::path dir = proc_root / e->d_name;
    ProcessInfo p;
    p.pid = static_cast<pid_t>(pid);
    if (auto comm = read_text(dir / "comm")) {
      p.name = *comm;
      if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
    }
    std::error_code ec;
    // The link cannot be read for kernel threads or for many processes of other users. The entry
    // is still listed, with exe left unset, and other_instances passes over it.
    auto exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) p.exe = exe;
    if (auto status = read_text(dir / "status")) {
      std::istringstream lines(*status);
      std::string line;
      while (std::getline(lines, line)) {
        // "Uid:\treal\teffective\t..." : the real ids, as the owner of the process
        if (line.rfind("Uid:", 0) == 0) p.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
        // Cutting four characters drops the label; stoul skips the tab and stops at the next one,
        // so the ids 1000 and 1001 after the label give 1000.
        if (line.rfind("Gid:", 0) == 0) p.gid = static_cast<gid_t>(std::stoul(line.substr(4)));
      }
    }
    out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

// Keeps the processes that run the same executable for the same user, leaving out the caller. An
// entry whose exe or uid is unknown does not match, so single_instance neither kills it nor hands
// over to it.
std::vector<ProcessInfo> other_instances(const std::vector<ProcessInfo>& all, pid_t self_pid,
                                         const fs::path& self_exe, uid_t self_uid) {
  std::vector<ProcessInfo> out;
  for (const auto& p : all) {
    if (p.pid == self_pid || !p.exe || *p.exe != self_exe) continue;
    if (!p.uid || *p.uid != self_uid) continue;
    out.push_back(p);
  }
  return out;
}

std::string already_running_line(const ProcessInfo& p) {
  std::string ids = "pid=" + std::to_string(p.pid);
  if (p.uid) ids += " uid=" + std::to_string(*p.uid);
  if (p.gid) ids += " gid=" + std::to_string(*p.gid);
  return std::string(APP_NAME) + " is already running: " + (p.exe ? p.exe->string() : "") + " (" + ids +
         ")\n";
}

std::string opening_line(const std::optional<std::string>& page) {
  if (!page) return "Opening " + std::string(APP_NAME) + " Window...\n";
  return "Opening /" + *page + "...\n";
}

// ---- steps ----

namespace {

bool settings_flag(std::string_view key, bool fallback) {
  return yeb_settings::settings::get_bool_or(key, fallback);
}

// Returns 0 when another instance took over, none when start-up goes on.
std::optional<uint8_t> single_instance(base::Runtime& rt, const cli::Cli& cli,
                                       const std::optional<std::string>& page) {
  const pid_t self = ::getpid();
  std::error_code ec;
  const fs::path self_exe = fs::read_symlink("/proc/self/exe", ec);
  // Without its own executable path there is nothing to compare the others with, so start-up goes
  // on as if alone.
  if (ec) return std::nullopt;
  const auto others = other_instances(list_processes(), self, self_exe, ::getuid());
  if (cli.kill_old) {
    for (const auto& p : others) {
      ::kill(p.pid, SIGKILL);
      err_line("Killing instance: " + (p.exe ? p.exe->string() : "") + " (" + std::to_string(p.pid) + ")\n");
    }
    // The old instances were killed to make room for this one, so start-up continues instead of
    // handing over.
    return std::nullopt;
  }
  if (others.empty()) return std::nullopt;
  err_line(already_running_line(others.front()));
  err_line(opening_line(page));
  ::local::Command command;
  auto* open = command.mutable_open_ui_element();
  open->set_element(::local::UI_ELEMENT_MISSION_CONTROL);
  if (page) open->set_route(*page);
  auto sent = base::block_on(rt, yeb_ipc::local::send_command_to_socket(std::move(command)));
  // A failed send is only reported: the other instance was found running, so this one ends with 0
  // all the same.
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

// Returns 1 after telling the user when the executable lies on a read-only mount. If its path or
// its file system cannot be read, the check is skipped and start-up goes on.
std::optional<uint8_t> read_only_volume(bool gtk_ready) {
  auto exe = yeb_util::current_exe_origin();
  if (!exe) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(exe->c_str(), &st) != 0) return std::nullopt;
  if ((st.f_flag & ST_RDONLY) == 0) return std::nullopt;
  show_error_dialog(gtk_ready, "Cannot execute " + std::string(APP_NAME) +
                                   " from within a readonly volume. Please move " + std::string(APP_NAME) +
                                   " to your applications folder and try again.");
  return 1;
}

// Runs the per-start installation steps in order, then the update check. Failures that are
// reported back are logged and not passed on, so run_startup goes on to build the windows after
// them.
base::Task<void> install_and_update(yeb_os_shim::Context, bool ignore_immediate_update) {
  auto& s = services();
  co_await s.initialize_yeb_dir(yeb_os_shim::Context::new_());
  if (auto home = yeb_util::directories::home_dir()) {
    std::error_code ec;
    if (fs::exists(*home / "Library/Application Support/yeb/credentials.json", ec) &&
        !yeb_settings::state::get_bool_or("desktop.migratedFromYeb", false)) {
      // Written before the event goes out, so it is sent at most once even when sending fails.
      if (yeb_settings::state::set_value("desktop.migratedFromYeb", true))
        co_await s.send_user_migrated_event();
    }
  }
  if (s.should_run_install_script()) s.run_input_method_migration();
  if (auto e = s.set_previous_version(RUNNING_VERSION)) {
    BASE_ERROR(INSTALL_TARGET, "Failed to set previous version", base::log::disp("err", *e));
  }
  if (!ignore_immediate_update) {
    // The check gets three seconds, so a slow network cannot hold up the windows for longer than
    // that. The update itself, in check_for_update below, runs outside this limit.
    auto checked = co_await base::timeout(base::Duration::from_secs(3), s.check_for_updates());
    if (!checked) {
      BASE_ERROR(INSTALL_TARGET, "Update check timed out", base::log::disp("err", checked.error()));
    } else if (checked->outcome == Services::UpdateCheck::Outcome::Failed) {
      BASE_ERROR(INSTALL_TARGET, "Failed to check for updates", base::log::disp("err", checked->error));
    } else if (checked->outcome == Services::UpdateCheck::Outcome::NoUpdate) {
      BASE_ERROR(INSTALL_TARGET, "No update found");
    } else {
      co_await s.check_for_update();
    }
  }
  base::spawn(co_await boost::asio::this_coro::executor, s.periodic_update_task());
  if (auto e = co_await s.refresh_ssh_integration()) {
    BASE_ERROR(INSTALL_TARGET, "Failed updating ssh integration", base::log::disp("err", *e));
  }
}

}  // namespace

// Returns the exit status when start-up ends early, or none once the event loop has finished. The
// early exits come before the installation work and the windows, so a start that hands over to
// another instance leaves both alone. Later window failures end the process through base::fatal.
std::optional<uint8_t> run_startup(base::Runtime& rt, const cli::Cli& cli) {
  auto& s = services();
  // Early, because the read-only-volume dialog needs it; without a display start-up goes on headless.
  const bool gtk_ready = gtk_init_check(nullptr, nullptr) != 0;

  s.init_global_telemetry_emitter();
  // The data directory is migrated before the settings are loaded, so the load sees the directory
  // as the migration left it.
  if (auto e = base::block_on(rt, s.migrate_if_needed())) {
    BASE_ERROR(TARGET, "Failed to migrate data directory", base::log::disp("err", *e));
  }
  if (auto r = yeb_settings::JsonStore::load_into_global(); !r) {
    BASE_ERROR(TARGET, "failed to init global settings", base::log::disp("err", r.error()));
  }
  // Only a start flagged is_startup obeys this setting; other starts go on even when it is false.
  if (cli.is_startup && !settings_flag("app.launchOnStartup", true)) return 0;

  auto parsed = deep_link::parse_url_page(cli.url_link);
  if (auto* status = std::get_if<deep_link::ExitStatus>(&parsed)) return static_cast<uint8_t>(status->status);
  const auto page = std::get<std::optional<std::string>>(parsed);

  if (!cli.allow_multiple) {
    if (auto status = single_instance(rt, cli, page)) return status;
  }
  // Checked after the handover, so a second start from a read-only volume still reaches the
  // running instance instead of showing the dialog.
  if (auto status = read_only_volume(gtk_ready)) return status;

  auto ctx = yeb_os_shim::Context::new_();
  update::block_on_with_progress_window(rt, install_and_update(ctx, cli.ignore_immediate_update));

  const bool logged_in = base::block_on(rt, s.is_logged_in());
  if (!logged_in) BASE_INFO(TARGET, "Showing onboarding");
  const bool accessibility = s.accessibility_enabled();
  const bool autocomplete_disabled = settings_flag("autocomplete.disable", false);

  WindowManagerFactory factory;
  {
    // The factory is copied out under the lock and called after it is released, so building the
    // manager does not hold g_factory_mu.
    std::lock_guard lock(g_factory_mu);
    factory = factory_slot();
  }
  if (!factory) base::fatal("No window manager installed");
  auto manager = factory(ctx, !cli.no_dashboard);
  if (auto r = manager->build_dashboard({page, !logged_in, !cli.no_dashboard}); !r) {
    base::fatal("Failed to build dashboard window: " + r.error());
  }
  // The flag is true only when the user is logged in, accessibility is on and autocomplete is not
  // disabled. Logged in without accessibility, for example, still makes this call but passes
  // false.
  if (auto r = manager->build_autocomplete(logged_in && accessibility && !autocomplete_disabled); !r) {
    base::fatal("Failed to build autocomplete window: " + r.error());
  }
  if (auto r = manager->run(); !r) base::fatal("Failed to run the event loop: " + r.error());
  return std::nullopt;
}

}  // namespace yeb_desktop::startup
