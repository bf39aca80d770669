#pragma once
// The update service as start-up and the menu-bar icon see it: a check for a newer package, the
// installed package's type, and the update itself with a progress callback. The release service
// reads the release index; a stand-in that never finds an update serves tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_desktop/core/services.h"
#include "yeb_desktop/setup/update_window.h"
#include "yeb_install/error.h"
#include "yeb_install/update.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop_api::services {
class Updates;
}

namespace yeb_desktop::setup::update {

// The error of the update check and the update; its display text is what the log shows.
using Error = yeb_install::Error;
using UpdateOptions = yeb_install::UpdateOptions;

// How the installed package came, which decides whether it can update in place.
enum class PackageFileType { Dmg, AppImage, TarGz, TarXz, TarZst, Zip, Deb, Other };

// The newest package acceptable for this system.
struct Package {
  std::string version;
};

// Receives the progress channel once the update work has started. A task rather than a plain call:
// the update runs on a runtime worker, while the window it opens belongs to the main thread.
using ProgressCallback = std::function<base::Task<void>(base::mpsc::Receiver<UpdateStatus>)>;

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // The newest package after the rollout gate, or none.
  [[nodiscard]] virtual base::Task<base::Result<std::optional<Package>, Error>> check_for_updates(
      bool ignore_rollout, bool apply_update_conditions) = 0;
  // The installed package's type, none when unknown.
  [[nodiscard]] virtual base::Task<base::Result<std::optional<PackageFileType>, Error>> get_file_type(
      yeb_os_shim::Context ctx) = 0;
  // Without an update to install, returns without calling `on_progress`. With one, starts the
  // update work, calls `on_progress` with the channel's receiving end (capacity 16) and returns
  // once it has; a successful installation relaunches the application and ends this process.
  [[nodiscard]] virtual base::Task<base::Result<bool, Error>> update(
      yeb_os_shim::Context ctx, std::optional<ProgressCallback> on_progress, UpdateOptions options) = 0;
  // True while the application's files are being replaced.
  virtual bool swap_in_progress() const = 0;
  // Removes what an update that a crash or a kill cut off left behind; nothing by default.
  [[nodiscard]] virtual base::Task<void> clean_leftovers() { co_return; }
  // Whether there is a release host to ask; without one, start-up checks nothing.
  virtual bool has_release_host() const { return true; }
};

// Finds no update, ever.
std::shared_ptr<UpdateService> no_update_service();
// The release index and the update driver.
std::shared_ptr<UpdateService> release_update_service();

// The process-wide service that start-up and the menu-bar icon use; the stand-in until one is set.
std::shared_ptr<UpdateService> service();
void set_service(std::shared_ptr<UpdateService> service);

// Installs an update when there is one, unless `app.disableAutoupdates` is set; with `show_window`
// its progress shows in the progress window. A failure is logged and this returns.
base::Task<void> check_for_update(std::shared_ptr<UpdateService> service, bool show_window,
                                  bool relaunch_dashboard);

// The background update loop: "app.autoupdate.check-period" is read once (none when negative, one
// second for 0); then, one period after the start and every period after, `tick` runs (the update
// without a window, which reads "app.disableAutoupdates" each time). `sleep` waits one period.
struct PeriodicUpdate {
  std::function<int64_t()> period_setting;
  std::function<base::Task<void>(base::Duration)> sleep;
  std::function<base::Task<void>()> tick;
};
base::Task<void> periodic_update_loop(PeriodicUpdate loop);

// Start-up's update group over `svc`: the quick check, the update at start with the progress window,
// and the background loop at the period of "app.autoupdate.check-period" (none when negative).
std::shared_ptr<core::services::UpdateAtStart> update_at_start(
    std::shared_ptr<UpdateService> svc = service());

// The dashboard pages' update requests over `svc`: the check, and the update started on `rt`
// (nothing once the runtime is gone), its progress in the log.
std::shared_ptr<yeb_desktop_api::services::Updates> page_updates(std::shared_ptr<UpdateService> svc,
                                                                 std::weak_ptr<base::Runtime> rt);

// block_on for the step that may install an update: while `task` runs, this thread (the main one)
// also serves the progress window that the update asks for, and goes on waiting once it returns.
void block_on_with_progress_window(base::Runtime& rt, base::Task<void> task);

}  // namespace yeb_desktop::setup::update
