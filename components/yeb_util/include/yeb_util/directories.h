#pragma once
// Every file and folder location of the product. The functions only compute paths (nothing is
// cached: a changed HOME or TMPDIR counts at the next call); creating folders is the caller's job.
// The *_ctx functions and those taking a Context read a possibly substituted environment, file
// system and platform.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "yeb_os_shim/context.h"
#include "yeb_util/error.h"

namespace yeb_util::directories {

using Path = std::filesystem::path;
template <class T>
using DirResult = base::Result<T, DirectoryError>;

[[nodiscard]] DirResult<Path> home_dir();
[[nodiscard]] DirResult<Path> config_dir();
[[nodiscard]] DirResult<Path> yeb_data_dir();
[[nodiscard]] DirResult<Path> old_yeb_data_dir();
[[nodiscard]] DirResult<Path> settings_path();
[[nodiscard]] DirResult<Path> home_local_bin();
[[nodiscard]] DirResult<std::string> backups_dir_utf8();
[[nodiscard]] DirResult<Path> utc_backup_dir();
[[nodiscard]] DirResult<Path> halfpost_cookie_path();

[[nodiscard]] DirResult<Path> runtime_dir();
[[nodiscard]] DirResult<Path> logs_dir();
[[nodiscard]] DirResult<Path> desktop_socket_path();
[[nodiscard]] DirResult<Path> local_remote_socket_path();
// Only session ids of ASCII letters, digits and hyphens are accepted, so the socket stays in "t".
[[nodiscard]] DirResult<Path> yebterm_socket_path(std::string_view session_id);

// The log folder and the socket folder, created if missing and checked: each must be a private
// directory of the current user. Under a shared TMPDIR another user may have put a link, a file or
// a folder of theirs there first; such a folder is refused and the per-user fallback (a private
// XDG_RUNTIME_DIR, else a private folder in the system's temporary directory) is used instead.
// `refused`, when given, receives why the first choice was refused. The error, when the fallback
// is refused too, tells both.
[[nodiscard]] DirResult<Path> private_logs_dir(std::optional<DirectoryError>* refused = nullptr);
[[nodiscard]] DirResult<Path> private_socket_dir(std::optional<DirectoryError>* refused = nullptr);

// Makes `dir` a private folder of the current user without following a link at its place:
// created with mode 0700 when missing (its parent must exist); an existing one must be a
// directory of the current user, and a wider mode is narrowed to 0700. Anything else is Refused.
[[nodiscard]] DirResult<Path> make_private_dir(const Path& dir);

[[nodiscard]] DirResult<Path> home_dir_ctx(const yeb_os_shim::Context& ctx);
[[nodiscard]] DirResult<Path> config_dir_ctx(const yeb_os_shim::Context& ctx);
[[nodiscard]] DirResult<Path> update_lock_path(const yeb_os_shim::Context& ctx);
[[nodiscard]] DirResult<Path> resources_path_ctx(const yeb_os_shim::Context& ctx);
[[nodiscard]] DirResult<Path> themes_dir(const yeb_os_shim::Context& ctx);
[[nodiscard]] DirResult<Path> bundle_metadata_path(const yeb_os_shim::Context& ctx);

namespace detail {
// The per-user temporary directory as the system reports it: its bytes followed by one nul, or an
// empty buffer when there is none.
std::string user_temp_dir_buffer();
// The runtime directory from TMPDIR and the system's buffer.
[[nodiscard]] DirResult<Path> runtime_dir_from(const std::optional<std::string>& tmpdir,
                                               const std::string& buffer);
// "YYYY-MM-DD_HH-MM-SS" in UTC.
[[nodiscard]] base::Result<std::string, TimeFormatError> backup_time_name(base::SystemTime t);
}  // namespace detail

}  // namespace yeb_util::directories
