#pragma once
// The update check and the update driver: whether a newer release is offered to this machine, and
// the one entry point that installs it, guarded by the update lock and reporting on a status
// channel.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/result.h"
#include "base/time.h"
#include "base/url.h"
#include "yeb_install/error.h"
#include "yeb_install/index.h"
#include "yeb_os_shim/context.h"

namespace yeb_install {

inline constexpr std::string_view TARGET = "yeb_install";
inline constexpr std::string_view PRODUCT_NAME = "Torvo CLI";

// What the build knows of itself.
struct Manifest {
  index::TargetTriple target_triple;
  index::Variant variant;
  index::Channel default_channel = index::Channel::Stable;
};
const Manifest& manifest();
// The running application's version.
std::string_view current_version();

// The channel: state "updates.channel", else the build's default, moved to beta by "app.beta".
[[nodiscard]] base::Result<index::Channel, Error> get_channel();
namespace detail {
[[nodiscard]] base::Result<index::Channel, Error> channel_from(
    const base::Result<std::optional<std::string>, Error>& stored, index::Channel default_channel, bool beta);
}

// The newest release offered to this machine when it is newer than the running one.
[[nodiscard]] base::Task<base::Result<std::optional<index::UpdatePackage>, Error>> check_for_updates(
    bool ignore_rollout, bool apply_update_conditions);
// The same against a given release address and context.
[[nodiscard]] base::Task<base::Result<std::optional<index::UpdatePackage>, Error>> check_for_updates_from(
    base::Url release, yeb_os_shim::Context ctx, bool ignore_rollout, bool apply_update_conditions);
// The longest a fetch of the release index may take, body included.
inline constexpr base::Duration INDEX_TIMEOUT = base::Duration::from_secs(10);
// Fetches and reads the release index.
[[nodiscard]] base::Task<base::Result<index::Index, Error>> pull(base::Url release, index::Channel channel,
                                                                 base::Duration limit = INDEX_TIMEOUT);

// One progress message of a running update.
struct UpdateStatus {
  enum class Kind { Percent, Message, Error, Exit };
  Kind kind = Kind::Message;
  float percent = 0;
  std::string text;
};
inline constexpr size_t STATUS_CHANNEL_CAPACITY = 16;

// Receives the status channel of an update that has started; a task, so a caller may hand the
// channel to another thread before the update goes on.
using UpdateStatusCallback = std::function<base::Task<void>(base::mpsc::Receiver<UpdateStatus>)>;

struct UpdateOptions {
  bool ignore_rollout = false;      // accept a release whatever its rollout says
  bool interactive = false;         // a refused move may ask for administrator rights
  bool relaunch_dashboard = false;  // the relaunched application opens its dashboard
  bool apply_update_conditions = true;
};

// The platform part of an update; on success it ends the process itself.
using PlatformUpdate = std::function<base::Task<base::Result<void, Error>>(
    index::UpdatePackage, base::mpsc::Sender<UpdateStatus>, bool interactive, bool relaunch_dashboard)>;
// The AppImage update when `APPIMAGE` names the running file; empty for any other installation,
// which cannot update itself in place: the driver then tells the user to use the package manager.
PlatformUpdate default_platform_update();
// What an update that a crash or a kill cut off left beside the running AppImage (its hidden
// staging files), removed under the update lock; nothing happens while a live update holds it.
[[nodiscard]] base::Task<void> clean_update_leftovers(yeb_os_shim::Context context);

// Replacing a running AppImage with the release's: download beside it, check the digest, swap,
// start the new file and end this process. A folder that refuses the swap is left to the swap
// command run with raised rights when the update is interactive.
// Where a setting names the program that asks for administrator rights, in place of polkit's.
inline constexpr std::string_view ELEVATE_PROGRAM_SETTING = "install.pkexecProgram";
inline constexpr std::string_view DEFAULT_ELEVATE_PROGRAM = "/usr/bin/pkexec";

struct AppImageUpdate {
  std::filesystem::path appimage;  // the running file
  // When the AppImage's folder refuses the swap and the update is interactive, this program asks
  // for administrator rights and runs the AppImage's own swap command with them (swap_files.h).
  std::string elevate_program = std::string(DEFAULT_ELEVATE_PROGRAM);
  // Ends the process after the hand-off; the update returns only when this does.
  std::function<void(int status)> exit_process;
  // How long the status receiver may take to show what is queued before this process ends itself.
  base::Duration receiver_grace = base::Duration::from_secs(10);
  base::Duration total_timeout = base::Duration::from_secs(1800);
};
PlatformUpdate appimage_update(AppImageUpdate options);

using Check = std::function<base::Task<base::Result<std::optional<index::UpdatePackage>, Error>>(
    bool ignore_rollout, bool apply_update_conditions)>;

// True when an update ran and ended without error; false when there is none.
[[nodiscard]] base::Task<base::Result<bool, Error>> update(yeb_os_shim::Context context,
                                                           std::optional<UpdateStatusCallback> on_update,
                                                           UpdateOptions options);
// The same with the check and the platform part given.
[[nodiscard]] base::Task<base::Result<bool, Error>> update_with(yeb_os_shim::Context context,
                                                                std::optional<UpdateStatusCallback> on_update,
                                                                UpdateOptions options, Check check,
                                                                PlatformUpdate platform);

namespace detail {
// Updates come only over https, or plain http to this machine.
bool download_allowed(const base::Url& url);
// "Downloading (1.23/4.56 MB)", with a megabyte of 10^6 bytes.
std::string downloading_text(uint64_t received, uint64_t declared);
// The running AppImage: `APPIMAGE` when it names a regular file by an absolute path.
std::optional<std::filesystem::path> running_appimage();
// Removes the hidden staging files of earlier updates beside `appimage`; the caller holds the
// update lock, so no live update is writing one.
void remove_update_leftovers(const std::filesystem::path& appimage);
}  // namespace detail

}  // namespace yeb_install
