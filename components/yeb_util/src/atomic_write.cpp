/*
 * Replaces a file's contents by filling a temporary sibling, setting its mode, flushing it to disk
 * and renaming it over the target; a failure on the way removes the sibling and leaves the target
 * as it was.
 */
#include "atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace yeb_util::detail {

base::Result<void, base::IoError> write_replace(const std::filesystem::path& path, std::string_view contents,
                                                mode_t mode) {
  using base::IoError;
  std::string tmpl = path.native() + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::err(IoError::last_os_error());
  // The argument last_os_error() is evaluated before the body runs, so errno is captured before
  // close and unlink can change it.
  auto fail = [&](IoError e) -> base::Result<void, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return base::err(std::move(e));
  };
  size_t off = 0;
  while (off < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? IoError::last_os_error() : IoError(base::IoErrorKind::WriteZero));
    off += static_cast<size_t>(n);
  }
  // mkostemp creates 0600; apply the wanted mode minus the process's file-creation mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // For example, 0666 under a mask of 022 gives 0644.
  if (::fchmod(fd, mode & ~mask) != 0) return fail(IoError::last_os_error());
  if (::fsync(fd) != 0) return fail(IoError::last_os_error());
  const int rc = ::close(fd);
  // Cleared before rc is checked, so that fail does not close the descriptor a second time.
  fd = -1;
  if (rc != 0) return fail(IoError::last_os_error());
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

}  // namespace yeb_util::detail
