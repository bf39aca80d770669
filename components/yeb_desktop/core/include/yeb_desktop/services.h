#pragma once
// What start-up shares with the parts it starts: the product's name and version, the services it
// calls of parts that live elsewhere, the window manager's interface, and the process list.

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
#include "yeb_os_shim/context.h"

namespace yeb_desktop::startup {

inline constexpr std::string_view APP_NAME = "Torvo CLI";
inline constexpr std::string_view RUNNING_VERSION = "1.27.0";
inline constexpr const char* TARGET = "yeb_desktop";
inline constexpr const char* INSTALL_TARGET = "yeb_desktop::install";

// What the sequence calls of parts that live elsewhere. Each starts as a stand-in that does
// nothing; the part that owns it puts the real one in before start-up runs.
struct Services {
  std::function<void()> init_global_telemetry_emitter = [] {};
  using Outcome = base::Result<void, base::BoxError>;
  std::function<base::Task<Outcome>()> migrate_if_needed = []() -> base::Task<Outcome> {
    co_return Outcome{};
  };
  std::function<base::Task<void>(yeb_os_shim::Context)> initialize_yeb_dir =
      [](yeb_os_shim::Context) -> base::Task<void> { co_return; };
  std::function<bool()> should_run_install_script = [] { return false; };
  std::function<void()> run_input_method_migration = [] {};
  std::function<Outcome(std::string_view version)> set_previous_version = [](std::string_view) {
    return Outcome{};
  };
  // The former product's sign-in moved over: one telemetry event, at most once per installation.
  std::function<base::Task<void>()> send_user_migrated_event = []() -> base::Task<void> { co_return; };
  enum class UpdateCheck { NoUpdate, Found };
  using UpdateCheckResult = base::Result<UpdateCheck, base::BoxError>;
  std::function<base::Task<UpdateCheckResult>()> check_for_updates = []() -> base::Task<UpdateCheckResult> {
    co_return UpdateCheck::NoUpdate;
  };
  // Installs a found update with the progress window; returns only when start-up may go on.
  std::function<base::Task<void>()> check_for_update = []() -> base::Task<void> { co_return; };
  std::function<base::Task<void>()> periodic_update_task = []() -> base::Task<void> { co_return; };
  // Nothing to do when the include file is absent.
  std::function<base::Task<Outcome>()> refresh_ssh_integration = []() -> base::Task<Outcome> {
    co_return Outcome{};
  };
  std::function<base::Task<bool>()> is_logged_in = []() -> base::Task<bool> { co_return false; };
  std::function<bool()> accessibility_enabled = [] { return false; };
  std::function<base::Task<void>()> finish_telemetry = []() -> base::Task<void> { co_return; };
};
Services& services();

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
using WindowManagerFactory =
    std::function<std::unique_ptr<WindowManager>(yeb_os_shim::Context ctx, bool show_dashboard)>;
// The process installs its window manager before start-up runs.
void set_window_manager_factory(WindowManagerFactory f);
WindowManagerFactory window_manager_factory();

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

}  // namespace yeb_desktop::startup
