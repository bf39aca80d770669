#pragma once
// The repair of the product's installation in the user's account on every start: tool links and
// shim copies in ~/.local/bin, wrappers for migrated users, generated shell scripts, start-up file
// migration, version tracking and the SSH refresh. No failure stops the application.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/io_error.h"
#include "base/result.h"
#include "yeb_integrations/error.h"
#include "yeb_integrations/input_method.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop::setup::install {

using Path = std::filesystem::path;

// The state-table accessors this module needs; start-up passes the real store.
class StateStore {
 public:
  virtual ~StateStore() = default;
  // None when absent; an error text when the store cannot be read.
  virtual base::Result<std::optional<std::string>, std::string> get_string(const std::string& key) const = 0;
  virtual bool get_bool_or(const std::string& key, bool fallback) const = 0;
  virtual base::Result<void, std::string> set_string(const std::string& key, const std::string& value) = 0;
  virtual base::Result<void, std::string> set_bool(const std::string& key, bool value) = 0;
};

struct InstallEnv {
  // The running bundle's folder of executables; none when the application is not run from a bundle.
  std::optional<Path> bundle_executables;
  // Finds one executable of the running bundle; unset: looked up in bundle_executables.
  std::function<std::optional<Path>(const std::string& name)> bundle_executable;
  // Whether an executable missing from the bundle is an error worth the user's eye: on the first
  // start of a version; later starts of the same build note it at debug level only.
  bool report_missing_tools = true;
  // The application's own version (a build constant).
  std::string version;
  StateStore* state = nullptr;
  // Writes and loads the launch agent; unset where there is none (the Linux login start is the
  // autostart entry). An error ends initialize_yeb_dir as a launch-agent failure does.
  std::function<yeb_integrations::Result<>()> launch_agent;
  // Makes the application the desktop's handler of the product's links; unset where the system
  // knows it from the bundle. A failure is logged and the set-up goes on.
  std::function<yeb_integrations::Result<>()> url_handler;
  // Starts a detached task; by default a detached thread.
  std::function<void(std::function<void()>)> spawn;
  // How long a shim copy may take to answer "--version".
  std::chrono::milliseconds version_probe_timeout{5000};
  // The input method migrated on the first start of a new version; unset: the product's own.
  std::function<yeb_integrations::InputMethod()> input_method;
  // How long the migration waits before it launches the input method again.
  std::chrono::milliseconds input_method_relaunch_delay{1000};
};

// Makes `link` a symbolic link to `target`, leaving a correct link untouched.
[[nodiscard]] base::Result<void, base::IoError> symlink(const Path& target, const Path& link);

[[nodiscard]] yeb_integrations::Result<> initialize_yeb_dir(const yeb_os_shim::Context& ctx,
                                                            const InstallEnv& env);

// The program that stands in for launchd's "launchctl": when this setting names one, every start
// runs it with "load" and the agent's file. Without it nothing is run: the desktop reads its
// autostart folder at login by itself.
inline constexpr std::string_view LAUNCHCTL_PROGRAM_SETTING = "launchAgent.launchctlProgram";

// The product's launch agent for the application's `executable` (on Linux its autostart entry):
// its file written and then, when there is a `launchctl`, loaded by running it with "load" and the
// file's path. The command is killed after `timeout`; its outcome is ignored. A failure to write
// the file or to form its path is the error.
[[nodiscard]] yeb_integrations::Result<> write_and_load_launch_agent(const Path& executable,
                                                                     const std::optional<Path>& launchctl,
                                                                     std::chrono::milliseconds timeout);

// True on the first start of a newer version (or when the recorded one cannot be read).
bool should_run_install_script(const StateStore& state, const std::string& running_version);
[[nodiscard]] base::Result<void, std::string> set_previous_version(StateStore& state,
                                                                   const std::string& version);

// When the input method is installed: a detached task stops it, re-points its link at this
// bundle's copy, waits and launches it again.
void run_input_method_migration(const InstallEnv& env);

// initialize_yeb_dir and the former-product marker. True when the marker's state flag was set now:
// the caller sends its one event, then runs track_version, the update check, the background loop
// (see update_loop_period) and last refresh_ssh.
bool run_install(const InstallEnv& env);
// Version tracking: the input method's migration on the first start of a newer version, then the
// running version recorded.
void track_version(const InstallEnv& env);
// The last step of the repair: the SSH integration's generated file is written again when it is
// there. A failure is logged.
void refresh_ssh();

// The background update loop's period from the setting: none (no loop) for a negative value; a
// period of 0 is clamped to one second so the loop never spins.
std::optional<std::chrono::seconds> update_loop_period(long long setting);

namespace detail {
// The output of `program --version`, or none when it cannot run, fails or outlasts the timeout.
std::optional<std::string> version_output(const Path& program, std::chrono::milliseconds timeout);
}  // namespace detail

}  // namespace yeb_desktop::setup::install
