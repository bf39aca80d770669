#include "yeb_log/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/debug.h"

namespace yeb_log {

namespace {

Error refused(const std::filesystem::path& file, const std::string& reason) {
  return Error(
      base::IoError(base::IoErrorKind::PermissionDenied,
                    "refusing the log file " + base::debug(std::string_view(file.native())) + ": " + reason));
}

}  // namespace

base::Result<int, Error> open_log_file(const std::filesystem::path& file, std::uint64_t max_len) {
  // O_NONBLOCK: a planted FIFO fails here instead of blocking the start.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return base::err(refused(file, "it is a link"));
    if (errno == ENXIO) return base::err(refused(file, "it is not a regular file"));
    return base::err(Error(base::IoError::last_os_error()));
  }
  auto fail = [fd](Error e) {
    ::close(fd);
    return base::err(std::move(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error(base::IoError::last_os_error()));
  if (!S_ISREG(st.st_mode)) return fail(refused(file, "it is not a regular file"));
  if (st.st_uid != ::geteuid()) {
    return fail(refused(file, "it belongs to another user (uid " + std::to_string(st.st_uid) + ")"));
  }
  if (st.st_nlink != 1) return fail(refused(file, "it has other names (hard links)"));
  if (static_cast<std::uint64_t>(st.st_size) > max_len && ::ftruncate(fd, 0) != 0) {
    return fail(Error(base::IoError::last_os_error()));
  }
  // The file is created private; narrowing an older one is done where the system allows it and
  // skipped where it does not, so logging never stops for it.
  if ((st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
  // Writes go through a writer thread of their own; blocking writes keep every line.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace yeb_log
