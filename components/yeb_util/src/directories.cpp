/*
 * Computes the paths the product uses, and for the log and socket folders also creates and checks
 * them. Names are joined onto the home or runtime directory, with failures passed up through
 * BASE_TRY. The runtime directory comes from TMPDIR, else from a buffer naming a per-user folder.
 * The private_ functions require a folder owned by the user with mode 0700, and retry with the
 * buffer's folder when the one under TMPDIR is refused.
 */
#include "yeb_util/directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "yeb_os_shim/env.h"
#include "yeb_util/location.h"

namespace yeb_util::directories {

namespace {

constexpr std::string_view APP_SUPPORT = "Library/Application Support";
constexpr std::string_view DATA_FOLDER = "torvo-cli";
constexpr std::string_view BACKUP_FOLDER = ".belvane-y.dotfiles.bak";
constexpr std::string_view SOCKET_FOLDER = "torvorun";

// A path variable of the process; an empty one counts as unset.
std::optional<std::string> real_path_env(const char* name) {
  auto p = yeb_os_shim::env::Env::real().get_path(name);
  if (!p) return std::nullopt;
  return p->native();
}

// A directory that only the current user can reach: owned by the user, mode 0700.
bool is_private_dir(const std::string& p) {
  // lstat does not follow a link, so a link to a private directory fails the S_ISDIR test. The
  // mask 07777 includes the set-id and sticky bits, so 01700 is rejected as well as 0755.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

namespace detail {

// Returns the folder followed by one NUL, the form runtime_dir_from expects. An empty string
// signals failure: it holds no NUL, so runtime_dir_from reports it as not terminated.
std::string user_temp_dir_buffer() {
  if (auto xdg = real_path_env("XDG_RUNTIME_DIR"); xdg && is_private_dir(*xdg)) {
    return *xdg + '\0';
  }
  // A private folder of ours in the system's temporary directory; an existing one must be ours.
  std::string dir = std::string(P_tmpdir) + "/torvo-cli-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  // A folder of ours with another mode is set to 0700, whereas an XDG_RUNTIME_DIR with another
  // mode is passed over unchanged.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return {};
  return dir + "/" + '\0';
}

// The buffer is checked even when tmpdir is set, so a bad buffer fails the call although its text
// would not be used.
DirResult<Path> runtime_dir_from(const std::optional<std::string>& tmpdir, const std::string& buffer) {
  const size_t nul = buffer.find('\0');
  if (nul == std::string::npos) return base::err(DirectoryError::FromVecWithNul{buffer, std::nullopt});
  // The first NUL must be the last byte. "/a\0" has nul 2 and size 3 and passes; "/a\0b\0" has
  // size 5 and fails with the interior position 2.
  if (nul + 1 != buffer.size()) return base::err(DirectoryError::FromVecWithNul{buffer, nul});
  const std::string_view text(buffer.data(), nul);
  if (auto bad = check_utf8(text)) return base::err(DirectoryError::IntoString{buffer, *bad});
  if (tmpdir) return Path(*tmpdir);
  return Path(std::string(text));
}

base::Result<std::string, TimeFormatError> backup_time_name(base::SystemTime t) {
  auto since = t.duration_since(base::SystemTime::unix_epoch());
  if (!since) return base::err(TimeFormatError("the time lies before 1970"));
  const auto secs = since->as_secs();
  if (secs > static_cast<uint64_t>(INT64_MAX)) return base::err(TimeFormatError("the time is out of range"));
  const base::CivilTime c = base::civil_time(t);
  // Zero-padded fields of fixed width, largest unit first, make the names sort in time order as
  // plain text. A fifth digit would break that: "10000" sorts before "9999".
  if (c.year > 9999) return base::err(TimeFormatError("the year does not fit in four digits"));
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u_%02u-%02u-%02u", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return std::string(buf);
}

}  // namespace detail

DirResult<Path> home_dir() {
  if (auto h = yeb_os_shim::env::real_home_dir()) return *h;
  return base::err(DirectoryError::NoHomeDirectory{});
}

DirResult<Path> config_dir() { return BASE_TRY(home_dir()) / APP_SUPPORT; }

DirResult<Path> yeb_data_dir() { return BASE_TRY(config_dir()) / DATA_FOLDER; }

DirResult<Path> old_yeb_data_dir() { return BASE_TRY(config_dir()) / "belvane-y"; }

DirResult<Path> settings_path() { return BASE_TRY(home_dir()) / ".torvo" / "settings" / "cli.json"; }

DirResult<Path> home_local_bin() { return BASE_TRY(home_dir()) / ".local/bin"; }

DirResult<std::string> backups_dir_utf8() {
  Path p = BASE_TRY(home_dir()) / BACKUP_FOLDER;
  if (check_utf8(p.native())) return base::err(DirectoryError::Utf8FromPathBuf{std::move(p), {}});
  return p.native();
}

DirResult<Path> utc_backup_dir() {
  // The name has a resolution of one second, so two calls within the same second give the same
  // path. Nothing is created here.
  std::string name = BASE_TRY(detail::backup_time_name(base::SystemTime::now()));
  return BASE_TRY(home_dir()) / BACKUP_FOLDER / name;
}

DirResult<Path> halfpost_cookie_path() { return BASE_TRY(home_dir()) / ".halfpost" / "cookie"; }

DirResult<Path> runtime_dir() {
  // TMPDIR wins when set, yet user_temp_dir_buffer still runs and may create the per-user folder
  // as a side effect.
  return detail::runtime_dir_from(real_path_env("TMPDIR"), detail::user_temp_dir_buffer());
}

// Joined without a separator, which gives "torvo-clilog"; private_logs_dir builds the same name,
// and the two must stay equal.
DirResult<Path> logs_dir() { return BASE_TRY(runtime_dir()) / (std::string(DATA_FOLDER) + "log"); }

DirResult<Path> desktop_socket_path() { return BASE_TRY(runtime_dir()) / SOCKET_FOLDER / "desktop.sock"; }

DirResult<Path> local_remote_socket_path() { return BASE_TRY(runtime_dir()) / SOCKET_FOLDER / "remote.sock"; }

DirResult<Path> make_private_dir(const Path& dir) {
  // Refused marks an existing entry of the wrong type or owner. private_runtime_child tries its
  // fallback for this error and not for I/O errors, so the two must stay distinct.
  auto refuse = [&](std::string reason) {
    return base::err(DirectoryError::Refused{dir, std::move(reason), {}});
  };
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::err(DirectoryError(base::IoError::last_os_error()));
  }
  // Opened without following a link, so the checks and the mode change below hit the folder itself.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return refuse("it is a link or not a directory");
    return base::err(DirectoryError(base::IoError::last_os_error()));
  }
  struct stat st {};
  // Each branch stores its result so that the descriptor is closed in one place below, after
  // last_os_error() has read errno.
  std::optional<DirResult<Path>> out;
  if (::fstat(fd, &st) != 0) {
    out.emplace(base::err(DirectoryError(base::IoError::last_os_error())));
  } else if (!S_ISDIR(st.st_mode)) {
    out.emplace(refuse("it is not a directory"));
  } else if (st.st_uid != ::geteuid()) {
    out.emplace(refuse("it belongs to another user (uid " + std::to_string(st.st_uid) + ")"));
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    out.emplace(base::err(DirectoryError(base::IoError::last_os_error())));
  } else {
    out.emplace(dir);
  }
  ::close(fd);
  return std::move(*out);
}

namespace {

DirResult<Path> private_runtime_child(std::string_view name, std::optional<DirectoryError>* refused) {
  const auto tmpdir = real_path_env("TMPDIR");
  const std::string buffer = detail::user_temp_dir_buffer();
  Path first = BASE_TRY(detail::runtime_dir_from(tmpdir, buffer)) / name;
  auto made = make_private_dir(first);
  // Returned as it is on success, on an I/O error, and when TMPDIR is unset, since first was then
  // already built from the buffer.
  if (made || !made.error().get<DirectoryError::Refused>() || !tmpdir) return made;
  // Only TMPDIR can point somewhere shared; the fallback is the per-user folder.
  Path fallback = BASE_TRY(detail::runtime_dir_from(std::nullopt, buffer)) / name;
  if (fallback == first) return made;
  // Taken before the error is moved into refused, because the text is needed again if the fallback
  // is refused too.
  const std::string why = made.error().display();
  if (refused) refused->emplace(std::move(made).error());
  auto second = make_private_dir(fallback);
  if (second) return second;
  // Rebuilt with the first refusal's text, so that the message names both folders.
  if (auto* r = second.error().get<DirectoryError::Refused>()) {
    return base::err(DirectoryError::Refused{r->path, r->reason, why});
  }
  return second;
}

}  // namespace

DirResult<Path> private_logs_dir(std::optional<DirectoryError>* refused) {
  return private_runtime_child(std::string(DATA_FOLDER) + "log", refused);
}

DirResult<Path> private_socket_dir(std::optional<DirectoryError>* refused) {
  return private_runtime_child(SOCKET_FOLDER, refused);
}

DirResult<Path> yebterm_socket_path(std::string_view session_id) {
  Path runtime = BASE_TRY(runtime_dir());
  // The id becomes a file name, so it may hold just ASCII letters, digits and hyphens, which keeps
  // "/" and ".." out of the path. "ab-1" ends in "t/ab-1.sock"; "a.b" and the empty id fail.
  bool ok = !session_id.empty();
  for (char c : session_id) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (!ok) {
    return base::err(base::IoError(base::IoErrorKind::InvalidInput, "invalid terminal session id"));
  }
  return runtime / SOCKET_FOLDER / "t" / (std::string(session_id) + ".sock");
}

DirResult<Path> home_dir_ctx(const yeb_os_shim::Context& ctx) {
  if (ctx.env().is_real()) return home_dir();
  auto h = ctx.env().get_path("HOME");
  if (!h) return base::err(DirectoryError::NoHomeDirectory{});
  return ctx.fs().chroot_path(*h);
}

DirResult<Path> config_dir_ctx(const yeb_os_shim::Context& ctx) {
  if (ctx.env().is_real()) return config_dir();
  auto h = ctx.env().get_path("HOME");
  if (!h) return base::err(DirectoryError::NoHomeDirectory{});
  // Reached with a substituted environment; the real one has already returned through
  // config_dir(), whatever ctx.os() says.
  switch (ctx.os()) {
    case yeb_os_shim::Os::Mac:
      return Path(*h) / "Library" / "Application Support";
    case yeb_os_shim::Os::Linux:
      return Path(*h) / ".config";
    case yeb_os_shim::Os::Windows:
      break;
  }
  return base::err(DirectoryError::UnsupportedOs{ctx.os()});
}

DirResult<Path> update_lock_path(const yeb_os_shim::Context& ctx) {
  return ctx.fs().chroot_path(BASE_TRY(yeb_data_dir())) / "update.lock";
}

DirResult<Path> resources_path_ctx(const yeb_os_shim::Context& ctx) {
  switch (ctx.os()) {
    case yeb_os_shim::Os::Mac:
      return app_bundle_path() / "Contents/Resources";
    case yeb_os_shim::Os::Linux:
      if (ctx.env().in_appimage()) {
        // Relative to the current directory, so the result depends on the working directory at the
        // time of the call.
        return BASE_TRY(ctx.env().current_dir()) / "lib/torvo-cli-desktop";
      }
      return Path("/usr/share/torvo-cli");
    case yeb_os_shim::Os::Windows:
      break;
  }
  return BASE_TRY(yeb_data_dir()) / "resources";
}

DirResult<Path> themes_dir(const yeb_os_shim::Context& ctx) {
  return BASE_TRY(resources_path_ctx(ctx)) / "themes";
}

DirResult<Path> bundle_metadata_path(const yeb_os_shim::Context& ctx) {
  // Looked up first, so the override works even where the resources path cannot be resolved.
  if (auto p = ctx.env().get_path("Y_BUNDLE_METADATA_PATH")) return *p;
  return BASE_TRY(resources_path_ctx(ctx)) / "bundle-metadata" / "metadata.json";
}

}  // namespace yeb_util::directories
