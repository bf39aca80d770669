#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/scoped_fd.h"

namespace base {

Result<void, IoError> write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                                            mode_t mode, std::optional<FileOwner> owner,
                                            AtomicWriteOptions options) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string tmpl = options.hidden_temporary
                         ? (folder / ("." + path.filename().native() + ".tmp.XXXXXX")).native()
                         : path.native() + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return err(IoError::last_os_error());
  auto fail = [&](IoError e) -> Result<void, IoError> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpl.c_str());
    return err(std::move(e));
  };
  size_t off = 0;
  while (off < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? IoError::last_os_error() : IoError(IoErrorKind::WriteZero));
    off += static_cast<size_t>(n);
  }
  // mkostemp creates 0600 whatever the caller wants.
  if (::fchmod(fd, mode) != 0) return fail(IoError::last_os_error());
  if (owner && (owner->uid != ::geteuid() || owner->gid != ::getegid())) {
    if (::fchown(fd, owner->uid, owner->gid) != 0) return fail(IoError::last_os_error());
  }
  if (::fsync(fd) != 0) return fail(IoError::last_os_error());
  const int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(IoError::last_os_error());
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(IoError::last_os_error());
  if (options.sync_folder) {
    // The new contents are in place already; a folder that cannot be synced does not undo that.
    ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
  }
  return {};
}

mode_t mode_for_new_file(mode_t mode) {
  // The kernel reports the mask without changing it; setting it to read it back would leave other
  // threads creating files with no mask for a moment.
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return mode & ~static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

}  // namespace base
