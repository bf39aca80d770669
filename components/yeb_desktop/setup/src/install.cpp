/*
 * Sets up the user's account for the running application: links the bundle's command-line programs
 * into ~/.local/bin, refreshes one copy of torvo-cli-term for each shell, and installs the login
 * agent, link handler, shell, SSH and input method integrations. run_install does the general
 * setup, track_version the part that depends on a version change, and refresh_ssh stands alone.
 * InstallEnv supplies the state store, the bundle lookup, the thread spawner and the optional
 * callbacks. The stored version of the previous launch is shared state: should_run_install_script
 * compares with it and set_previous_version overwrites it, so every comparison has to come before
 * the overwrite.
 */
#include "yeb_desktop/setup/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "yeb_desktop/setup/semver.h"
#include "yeb_integrations/process.h"
#include "yeb_integrations/shell.h"
#include "yeb_integrations/ssh.h"
#include "yeb_util/directories.h"
#include "yeb_util/error.h"
#include "yeb_util/launchd_plist.h"
#include "yeb_util/wrapper.h"

namespace yeb_desktop::setup::install {

namespace dirs = yeb_util::directories;
namespace yi = yeb_integrations;
using base::IoError;
using base::log::disp;

namespace {

constexpr std::string_view TARGET = "yeb_desktop::install";

std::string q(const Path& p) { return base::debug(yi::path_display(p)); }

// Follows symlinks, so a link whose target is gone counts as absent, and so does a path that stat
// cannot reach for another reason, such as a missing permission.
bool exists_following(const Path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// unlink acts on the name itself: a symlink is removed while its target stays, and a directory
// gives an error.
base::Result<void, IoError> remove_path(const Path& p) {
  if (::unlink(p.c_str()) != 0) return base::err(IoError::last_os_error());
  return {};
}

const char* variant_name(yi::Shell s) {
  switch (s) {
    case yi::Shell::Bash:
      return "Bash";
    case yi::Shell::Zsh:
      return "Zsh";
    case yi::Shell::Fish:
      return "Fish";
    case yi::Shell::Nu:
      return "Nu";
  }
  return "";
}

// Runs on a spawned thread, because asking the copy for its version starts a process and may take
// up to `timeout`. A copy that already reports `version` is left alone; one that is absent, fails
// to answer or reports something else is replaced from `shim`.
void copy_task(Path copy, Path shim, yi::Shell shell, std::string version,
               std::chrono::milliseconds timeout) {
  if (exists_following(copy)) {
    if (auto out = detail::version_output(copy, timeout); out && !yeb_util::check_utf8(*out)) {
      std::string_view v = *out;
      // Reduces the output to the bare version: "torvo-cli-term 1.2.3\n" becomes " 1.2.3\n" and
      // then "1.2.3". The comparison is by text, so an older and a newer copy are both replaced.
      if (v.starts_with("torvo-cli-term")) v.remove_prefix(std::string_view("torvo-cli-term").size());
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
      while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
      if (v == version) return;
    }
  }
  // Unlinking first gives the new copy its own file, so a shell still running from the old one
  // keeps its contents, and a symlink at this path is not written through. A failure is logged and
  // the copy is still tried.
  if (auto r = remove_path(copy); !r) {
    BASE_ERROR(TARGET, "Failed to remove torvo-cli-term shell " + std::string(variant_name(shell)) + " copy",
               disp("err", r.error()));
  }
  std::error_code ec;
  std::filesystem::copy_file(shim, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    BASE_ERROR(TARGET, "Failed to copy torvo-cli-term to " + yi::path_display(copy),
               disp("err", IoError::from_errno(ec.value())));
  }
}

}  // namespace

namespace detail {

// Gives none both when the program could not be run and when it ended without success, so
// copy_task treats a broken copy like an outdated one.
std::optional<std::string> version_output(const Path& program, std::chrono::milliseconds timeout) {
  auto r = yi::run_captured(program, {"--version"}, timeout);
  if (!r || !r->success) return std::nullopt;
  return std::move(r->out);
}

}  // namespace detail

// Makes `link` point to `target` and may be repeated on every start: a link that is already right
// is not touched. Anything else with that name, a regular file included, is removed first, since
// ::symlink refuses an existing name. A directory there makes the removal fail, and that error is
// returned.
base::Result<void, IoError> symlink(const Path& target, const Path& link) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling link is found and replaced. ENOENT is the one
  // error that means the name is free; the others are returned.
  if (::lstat(link.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::err(IoError::last_os_error());
  } else {
    if (S_ISLNK(st.st_mode)) {
      std::error_code ec;
      Path dest = std::filesystem::read_symlink(link, ec);
      // Compares the paths as text, exact first and then normalized, so "/a/./b" matches "/a/b".
      // Nothing is resolved on disk: a relative link to the same file counts as different and is
      // rewritten.
      if (!ec && (dest.native() == target.native() || dest.lexically_normal() == target.lexically_normal()))
        return {};
    }
    if (auto r = remove_path(link); !r) return r;
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) return base::err(IoError::last_os_error());
  return {};
}

// Performs the setup steps in order. Failures of the links, wrappers and integrations are logged
// and the next step follows; failing to get the home directory, the login agent or the data
// directory returns at once and skips what comes after.
yi::Result<> initialize_yeb_dir(const yeb_os_shim::Context& ctx, const InstallEnv& env) {
  const Path home = BASE_TRY(dirs::home_dir());
  const Path bin = home / ".local/bin";
  std::error_code ec;
  std::filesystem::create_directories(bin, ec);
  if (ec) BASE_ERROR(TARGET, "Failed to create " + q(bin), disp("err", IoError::from_errno(ec.value())));

  // The lookup callback, when set, wins over the plain directory, and its answer is taken as it
  // is. The directory path is checked for existence here.
  auto in_bundle = [&](const char* name) -> std::optional<Path> {
    if (env.bundle_executable) return env.bundle_executable(name);
    if (!env.bundle_executables) return std::nullopt;
    Path p = *env.bundle_executables / name;
    if (!exists_following(p)) return std::nullopt;
    return p;
  };
  auto missing = [&](std::string text) {
    if (env.report_missing_tools) {
      BASE_ERROR(TARGET, std::move(text));
    } else {
      BASE_DEBUG(TARGET, std::move(text));
    }
  };
  // The default thread is detached and nobody joins it, so work given to `spawn` must own
  // everything it uses.
  auto spawn = env.spawn ? env.spawn : [](std::function<void()> f) { std::thread(std::move(f)).detach(); };

  if (auto shim = in_bundle("torvo-cli-term")) {
    if (auto r = symlink(*shim, bin / "torvo-cli-term"); !r) {
      BASE_ERROR(TARGET, "Failed to symlink for torvo-cli-term: " + q(*shim), disp("err", r.error()));
    }
    if (exists_following(bin / "dqpty")) {
      if (auto r = remove_path(bin / "dqpty"); !r) {
        BASE_WARN(TARGET, "Failed to remove dqpty: " + q(bin / "dqpty"), disp("err", r.error()));
      }
    }
    for (yi::Shell s : {yi::Shell::Bash, yi::Shell::Zsh, yi::Shell::Fish, yi::Shell::Nu}) {
      const std::string name(yeb_util::shell::shell_name(s));
      // Every value is captured by copy because the task may still run after this function and
      // `env` are gone.
      spawn([copy = bin / (name + " (torvo-cli-term)"), shim = *shim, s, version = env.version,
             timeout = env.version_probe_timeout] { copy_task(copy, shim, s, version, timeout); });
      const Path legacy = bin / (name + " (dqpty)");
      if (exists_following(legacy)) {
        if (auto r = remove_path(legacy); !r) {
          BASE_WARN(TARGET, "Failed to remove legacy pty: " + q(legacy), disp("err", r.error()));
        }
      }
    }
  } else {
    missing("Failed to find torvo-cli-term in bundle");
  }

  if (auto cli = in_bundle("torvo-cli")) {
    if (auto r = symlink(*cli, bin / "torvo-cli"); !r)
      BASE_ERROR(TARGET, "Failed to symlink torvo-cli", disp("err", r.error()));
    struct stat st {};
    // An old `dq` is redirected only if it is a symlink, even a dangling one. A regular file of
    // that name is left as it is, and a missing one is not created.
    if (::lstat((bin / "dq").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (auto r = symlink(*cli, bin / "dq"); !r) {
        BASE_WARN(TARGET, "Failed to symlink legacy CLI: " + q(bin / "dq"), disp("err", r.error()));
      }
    }
  } else {
    missing("Failed to find torvo-cli in bundle");
  }

  if (auto chat = in_bundle("torvo-cli-chat")) {
    if (auto r = symlink(*chat, bin / "torvo-cli-chat"); !r) {
      BASE_ERROR(TARGET, "Failed to symlink torvo-cli-chat", disp("err", r.error()));
    }
  } else {
    missing("Failed to find torvo-cli-chat in bundle");
  }

  // Without a state store or a stored flag this is false, so the wrapper scripts are written just
  // for accounts marked as migrated.
  if (env.state && env.state->get_bool_or("migration.torvo.was_y_user", false)) {
    BASE_DEBUG(TARGET, "is migrated y user, creating wrapper script");
    if (auto r = yeb_util::wrapper::create_y_wrapper(bin); !r) {
      BASE_WARN(TARGET, "failed to create y wrapper script", base::log::dbg("err", r.error()));
    }
    if (auto r = yeb_util::wrapper::create_ychat_wrapper(bin); !r) {
      BASE_WARN(TARGET, "failed to create ychat wrapper script", base::log::dbg("err", r.error()));
    }
  }

  // An error from this callback ends the function, whereas one from the link handler below is
  // logged and passed over.
  if (env.launch_agent) BASE_TRY(env.launch_agent());
  if (env.url_handler) {
    if (auto r = env.url_handler(); !r)
      BASE_ERROR(TARGET, "Failed to register the link handler", disp("err", r.error()));
  }

  const Path iterm =
      home / "Library/Application Support/iTerm2/Scripts/AutoLaunch/yeb-iterm-integration.scpt";
  if (exists_following(iterm)) (void)::unlink(iterm.c_str());

  // The mkdir result is ignored because the folder normally exists from an earlier start.
  const Path data = BASE_TRY(dirs::yeb_data_dir());
  (void)::mkdir((data / "shell").c_str(), 0777);

  // Each integration is handled by itself, so one failure does not keep the others from being
  // installed. Script integrations get install() and shell hooks get migrate(); a shell whose list
  // cannot be obtained is skipped without a log line.
  for (yi::Shell s : {yi::Shell::Bash, yi::Shell::Zsh, yi::Shell::Fish, yi::Shell::Nu}) {
    auto scripts = yi::get_script_integrations(s);
    if (scripts) {
      for (const auto& i : *scripts) {
        if (auto r = i.install(); !r) {
          BASE_ERROR(TARGET, "Failed installing shell integration " + i.describe(), disp("err", r.error()));
        }
      }
    }
    auto hooks = yi::get_shell_integrations(s, ctx);
    if (hooks) {
      for (const auto& i : *hooks) {
        if (auto r = i->migrate(); !r) {
          BASE_ERROR(TARGET, "Failed installing shell integration " + i->describe(), disp("err", r.error()));
        }
      }
    }
  }
  return {};
}

// Answers true when in doubt: with no stored version, a failed read, or either version unparsable.
// Otherwise the running version must be strictly newer: 1.10.0 after 1.9.0 gives true, while the
// same version or a downgrade gives false.
bool should_run_install_script(const StateStore& state, const std::string& running_version) {
  auto running = SemVer::parse(running_version);
  auto stored = state.get_string("desktop.versionAtPreviousLaunch");
  if (!stored || !*stored || !running) return true;
  auto previous = SemVer::parse(**stored);
  if (!previous) return true;
  return *running > *previous;
}

// Stores the parsed version's own text, or the raw string when it does not parse. A raw string
// that does not parse makes should_run_install_script answer true at the next start.
base::Result<void, std::string> set_previous_version(StateStore& state, const std::string& version) {
  auto v = SemVer::parse(version);
  return state.set_string("desktop.versionAtPreviousLaunch", v ? v->text() : version);
}

// Writes the agent's file first, as the load command is given its path. Without `launchctl` the
// file is written and nothing is loaded. Errors are rewrapped as the integrations' error type so
// that initialize_yeb_dir can pass them on.
yi::Result<> write_and_load_launch_agent(const Path& executable, const std::optional<Path>& launchctl,
                                         std::chrono::milliseconds timeout) {
  const auto agent = yeb_util::launchd_plist::product_launch_agent(executable);
  if (auto r = yeb_util::launchd_plist::create_launch_agent(agent); !r)
    return base::err(yi::Error::custom(r.error().display()));
  auto file = agent.get_file_path();
  if (!file) return base::err(yi::Error::custom(file.error().display()));
  // Loaded on every start; an agent loaded already makes it fail, which is fine.
  if (launchctl) (void)yi::run_captured(*launchctl, {"load", file->string()}, timeout);
  return {};
}

// Checks that the input method's bundle is in place before stopping anything, so a missing bundle
// costs a warning and leaves a running input method alone.
void run_input_method_migration(const InstallEnv& env) {
  yi::InputMethod ime = env.input_method ? env.input_method() : yi::InputMethod::default_();
  auto place = ime.target_bundle_path();
  if (!place) {
    BASE_WARN(TARGET, "Failed to get input method bundle path", disp("err", place.error()));
    return;
  }
  if (!exists_following(*place)) {
    BASE_WARN(TARGET, "Input method bundle path does not exist");
    return;
  }
  auto spawn = env.spawn ? env.spawn : [](std::function<void()> f) { std::thread(std::move(f)).detach(); };
  // The order matters: the input method is terminated, then migrated, and launched after a pause.
  // The launch also follows a failed migration, so the user is not left without it. With the
  // default spawner the pause holds up its own thread, not the caller.
  spawn([ime = std::move(ime), delay = env.input_method_relaunch_delay] {
    (void)ime.terminate();
    if (auto r = ime.migrate(); !r)
      BASE_WARN(TARGET, "Failed to migrate input method", disp("err", r.error()));
    std::this_thread::sleep_for(delay);
    ime.launch();
  });
}

// The outcome of initialize_yeb_dir is dropped, so the marker check happens even when setup
// stopped early. The result is true only in the run that stores the flag; if storing fails it is
// false, and the next run tries again.
bool run_install(const InstallEnv& env) {
  auto ctx = yeb_os_shim::Context::new_();
  (void)initialize_yeb_dir(ctx, env);
  bool marked = false;
  auto home = dirs::home_dir();
  if (home && env.state) {
    // The marker of the oldest former product; the caller sends its telemetry event right after
    // the flag is written (the pipeline is not linked here), so it goes out at most once.
    if (exists_following(*home / "Library/Application Support/yeb/credentials.json") &&
        !env.state->get_bool_or("desktop.migratedFromYeb", false)) {
      marked = env.state->set_bool("desktop.migratedFromYeb", true).has_value();
    }
  }
  return marked;
}

// The comparison must precede the write: once the running version is stored it is no longer newer
// than the stored one, and the migration would not start. The same holds for run_install's caller,
// which picks its log level from that comparison, so this belongs after run_install.
void track_version(const InstallEnv& env) {
  if (env.state) {
    if (should_run_install_script(*env.state, env.version)) run_input_method_migration(env);
    if (auto r = set_previous_version(*env.state, env.version); !r) {
      BASE_ERROR(TARGET, "Failed to set previous version", disp("err", r.error()));
    }
  }
}

// Does nothing without a home directory. A failure to create the integration and a failure to
// reinstall it end in the same log line.
void refresh_ssh() {
  if (!dirs::home_dir()) return;
  auto ssh = yi::SshIntegration::new_();
  yi::Result<> r = ssh ? ssh->reinstall() : yi::Result<>(base::err(std::move(ssh).error()));
  if (!r) BASE_ERROR(TARGET, "Failed updating ssh integration", disp("err", r.error()));
}

// Zero becomes one second because a loop with no wait would ask for updates without pause. For
// example, -1 gives none, 0 gives 1 s and 10800 gives 10800 s.
std::optional<std::chrono::seconds> update_loop_period(long long setting) {
  if (setting < 0) return std::nullopt;
  return std::chrono::seconds(setting == 0 ? 1 : setting);
}

}  // namespace yeb_desktop::setup::install
