#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "yeb_util/error.h"

namespace yeb_integrations::detail {

base::Result<std::string, IoError> read_text(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::err(IoError::last_os_error());
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      IoError e = IoError::last_os_error();
      ::close(fd);
      return base::err(std::move(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (yeb_util::check_utf8(out)) {
    return base::err(IoError(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return out;
}

bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

base::Result<void, IoError> replace_file(const std::filesystem::path& p, std::string_view contents,
                                         mode_t create_mode) {
  std::filesystem::path target = p;
  // Follow a chain of links to the file that is really written.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat lst {};
    if (::lstat(target.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n < 0) return base::err(IoError::last_os_error());
    std::filesystem::path dest(std::string(buf, static_cast<size_t>(n)));
    target = dest.is_absolute() ? dest : target.parent_path() / dest;
  }
  mode_t mode;
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = create_mode & ~mask;
  }
  std::string tmpl = target.native() + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return base::err(IoError::last_os_error());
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
  if (::fchmod(fd, mode) != 0) return fail(IoError::last_os_error());
  // Keep the owner of an existing file (matters when a privileged process repairs a user's file).
  if (existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) return fail(IoError::last_os_error());
  }
  if (::fsync(fd) != 0) return fail(IoError::last_os_error());
  const int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(IoError::last_os_error());
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail(IoError::last_os_error());
  return {};
}

}  // namespace yeb_integrations::detail
