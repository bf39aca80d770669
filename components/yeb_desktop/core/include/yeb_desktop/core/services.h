#pragma once
// What start-up shares with the parts it starts: the product's name and version, the interfaces of
// the services it calls of parts that live elsewhere, the window manager's interface, and the
// process list.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "base/version.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop::core::services {

inline constexpr std::string_view APP_NAME = "Torvo CLI";
inline constexpr std::string_view RUNNING_VERSION = base::PRODUCT_VERSION;
inline constexpr std::string_view TARGET = "yeb_desktop";
inline constexpr const char* INSTALL_TARGET = "yeb_desktop::install";

using Outcome = base::Result<void, base::BoxError>;

// What start-up calls of the parts that live elsewhere, one interface per service group. The
// application object receives them at construction; each group has a stand-in that does nothing,
// for tests and for a start-up that leaves a group out.

// The update at start: the quick check (under start-up's time limit), the install with the progress
// window, and the background loop.
enum class UpdateCheck { NoUpdate, Found };
using UpdateCheckResult = base::Result<UpdateCheck, base::BoxError>;
class UpdateAtStart {
 public:
  virtual ~UpdateAtStart() = default;
  // Whether there is a release host to ask; without one start-up says so and checks nothing.
  virtual bool has_release_host() { return true; }
  virtual base::Task<UpdateCheckResult> check_for_updates() = 0;
  // Installs a found update with the progress window; returns only when start-up may go on.
  virtual base::Task<void> check_for_update() = 0;
  virtual base::Task<void> periodic_update_task() = 0;
};

class SignIn {
 public:
  virtual ~SignIn() = default;
  // True when any stored sign-in is valid; never fails.
  virtual base::Task<bool> is_logged_in() = 0;
};

class Telemetry {
 public:
  virtual ~Telemetry() = default;
  virtual void init_global_emitter() = 0;
  // The former product's sign-in moved over: one event, at most once per installation.
  virtual base::Task<void> send_user_migrated_event() = 0;
  virtual base::Task<void> finish() = 0;
};

class Install {
 public:
  virtual ~Install() = default;
  virtual base::Task<Outcome> migrate_if_needed() = 0;
  // The repair of the installation on every start, in three steps around the former product's
  // event and the update checks; blocking work goes to the blocking pool. None fails: each step
  // logs its own error.
  // Tool links, scripts and the former product's marker: true when the marker was set now, so that
  // its one event goes out next.
  virtual base::Task<bool> run_install() = 0;
  // Version tracking, with the input method's migration on the first start of a new version.
  virtual base::Task<void> track_version() = 0;
  // Last, after the update checks: the SSH integration's refresh.
  virtual base::Task<void> refresh_ssh() = 0;
};

struct Services {
  std::shared_ptr<UpdateAtStart> update;
  std::shared_ptr<SignIn> sign_in;
  std::shared_ptr<Telemetry> telemetry;
  std::shared_ptr<Install> install;
  // The accessibility permission, for the popup's enabled rule.
  std::function<bool()> accessibility_enabled;
  // The prompts for that permission (local command, onboarding, the page's install request):
  // whether there is nothing to ask for, and the request that turns accessibility on and opens the
  // desktop's accessibility settings.
  std::function<bool()> accessibility_trusted;
  std::function<void()> open_accessibility;

  // Every group a stand-in: no update, not signed in, no telemetry, nothing to install, no
  // accessibility permission and nothing that asks for it.
  static Services stand_ins();
  // Fills each unset group with its stand-in.
  Services with_stand_ins() &&;
};

// A window or the loop that could not be set up.
class WindowError : public base::Error {
 public:
  explicit WindowError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }

 private:
  std::string message_;
};

// Builds the two windows and runs the loop on the main thread.
class WindowManager {
 public:
  struct DashboardOptions {
    std::optional<std::string> page;
    bool not_signed_in = false;
    bool shown = true;
  };
  virtual ~WindowManager() = default;
  [[nodiscard]] virtual base::Result<void, WindowError> build_dashboard(const DashboardOptions& options) = 0;
  [[nodiscard]] virtual base::Result<void, WindowError> build_autocomplete(bool enabled) = 0;
  // Returns only when the loop ends; an error only when it cannot start.
  [[nodiscard]] virtual base::Result<void, WindowError> run() = 0;
};

// One entry of the process list.
struct ProcessInfo {
  pid_t pid = 0;
  std::string name;
  std::optional<std::filesystem::path> exe;
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
};
std::vector<ProcessInfo> list_processes(const std::filesystem::path& proc_root = "/proc");

// Other processes of this user running this very executable (found by path, not by name, which
// the system truncates).
std::vector<ProcessInfo> other_instances(const std::vector<ProcessInfo>& all, pid_t self_pid,
                                         const std::filesystem::path& self_exe, uid_t self_uid);
// "Torvo CLI is already running: <exe> (pid=1 uid=2 gid=3)"
std::string already_running_line(const ProcessInfo& p);
std::string opening_line(const std::optional<std::string>& page);

}  // namespace yeb_desktop::core::services
