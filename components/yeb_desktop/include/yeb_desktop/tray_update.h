#pragma once
// "Check for updates..." from the menu-bar icon: a detached task that checks for a newer release,
// asks before updating when the installed package can update in place, and tells the user the
// outcome in message dialogs sent through the event-loop proxy.

#include <functional>
#include <optional>
#include <string>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/result.h"
#include "yeb_desktop/event.h"
#include "yeb_desktop/update_window.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop::tray {

enum class PackageFileType { Dmg, AppImage, TarGz, TarXz, TarZst, Zip, Deb, Other };

struct UpdatePackage {
  std::string version;  // semantic-version display form
};

struct UpdateOptions {
  bool ignore_rollout = false;
  bool interactive = false;
  bool relaunch_dashboard = false;
};

// What the flow calls of the update service. Errors are their display texts. The stand-in finds
// nothing to update.
struct UpdateService {
  using OnUpdate = std::function<void(base::mpsc::Receiver<update::UpdateStatus>)>;
  // A newer package, or none when up to date.
  std::function<base::Task<base::Result<std::optional<UpdatePackage>, std::string>>(
      yeb_os_shim::Context, bool ignore_rollout, bool second_flag)>
      check_for_updates = [](yeb_os_shim::Context, bool,
                             bool) -> base::Task<base::Result<std::optional<UpdatePackage>, std::string>> {
    co_return std::nullopt;
  };
  // The installed package's type, none when unknown.
  std::function<base::Task<base::Result<std::optional<PackageFileType>, std::string>>(yeb_os_shim::Context)>
      get_file_type =
          [](yeb_os_shim::Context) -> base::Task<base::Result<std::optional<PackageFileType>, std::string>> {
    co_return std::nullopt;
  };
  // True when the update went ahead, false when there was nothing to install.
  std::function<base::Task<base::Result<bool, std::string>>(yeb_os_shim::Context, OnUpdate, UpdateOptions)>
      update = [](yeb_os_shim::Context, OnUpdate,
                  UpdateOptions) -> base::Task<base::Result<bool, std::string>> { co_return false; };
};
UpdateService& update_service();

// True only when a newer version exists, its package can update in place and the user said Yes.
base::Task<bool> should_continue_with_update(yeb_os_shim::Context ctx, event::EventLoopProxy proxy,
                                             const UpdateService& service);

// The task body: `first` serves the check, the question and the progress note; `second` the outcome.
base::Task<void> tray_update(event::EventLoopProxy first, event::EventLoopProxy second,
                             const UpdateService& service = update_service());

// What the menu's "update" item runs: the task, detached on `rt`.
std::function<void()> update_hook(base::Runtime& rt, event::EventLoopProxy proxy);

}  // namespace yeb_desktop::tray
