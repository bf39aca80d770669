#include "appimage_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/io_error.h"
#include "base/log.h"

namespace yeb_install::detail {

namespace {
constexpr std::string_view TARGET = "yeb_install::appimage";
}

Error errno_error(int code) { return Error(Error::Kind::Io, base::IoError::from_errno(code)); }

std::string staging_prefix(const std::filesystem::path& installed) {
  return "." + installed.filename().native() + ".update-";
}

base::Result<base::ScopedFd, Error> open_without_links(const std::filesystem::path& path, int flags) {
  if (!path.is_absolute() || !path.has_filename()) return base::err(errno_error(EINVAL));
  base::ScopedFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return base::err(errno_error(errno));
  const std::filesystem::path relative = path.relative_path();
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    const bool last = std::next(part) == relative.end();
    if (part->native() == "." || part->native() == "..") return base::err(errno_error(EINVAL));
    // A folder on the way is opened as a folder and never through a link: a link there fails
    // with ENOTDIR, a link at the end with ELOOP.
    const int how = last ? (flags | O_NOFOLLOW | O_CLOEXEC) : (O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    base::ScopedFd next(::openat(at.get(), part->c_str(), how));
    if (!next) return base::err(errno_error(errno));
    at = std::move(next);
  }
  return at;
}

base::Result<Staged, int> create_staging(int dir, const std::filesystem::path& installed) {
  auto made = base::create_new_file_in(dir, staging_prefix(installed));
  if (!made) return base::err(made.error().raw_os_error());
  return Staged{std::move(made->fd), std::move(made->name)};
}

base::Result<void, Error> take_over_mode(int fd, const struct stat& installed) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return base::err(errno_error(errno));
  if ((now.st_uid != installed.st_uid || now.st_gid != installed.st_gid) &&
      ::fchown(fd, installed.st_uid, installed.st_gid) != 0 && errno != EPERM) {
    return base::err(errno_error(errno));
  }
  // Never a set-id or sticky bit: an installed AppImage has none, and the new bytes must not run with
  // the rights of the old file's owner.
  if (::fchmod(fd, installed.st_mode & 0777) != 0) return base::err(errno_error(errno));
  return {};
}

base::Result<void, Error> swap_into_place(int dir, const std::string& fresh, const std::string& installed) {
  auto placed = base::exchange_into_place(dir, fresh.c_str(), installed.c_str());
  if (placed) {
    // An exchange leaves the old file at `fresh`.
    if (*placed == base::Placed::Exchanged && ::unlinkat(dir, fresh.c_str(), 0) != 0) {
      BASE_WARN(TARGET, "failed to remove the previous version", base::log::disp("err", errno_error(errno)));
    }
    return {};
  }
  const int code = placed.error().raw_os_error();
  BASE_ERROR(TARGET, "failed to swap app bundle", base::log::disp("err", errno_error(code)));
  if (code == EACCES || code == EPERM) {
    return base::err(Error(Error::Kind::UpdateFailed,
                           "Failed to swap app bundle due to permission denied. Try restarting the app."));
  }
  return base::err(
      Error(Error::Kind::UpdateFailed, "Failed to swap app bundle: " + errno_error(code).display()));
}

}  // namespace yeb_install::detail
