#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/atomic_file.h"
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
  struct stat st {};
  const bool existed = ::stat(target.c_str(), &st) == 0;
  // An existing file keeps its mode and its owner (that matters when a privileged process repairs a
  // user's file).
  if (existed)
    return base::write_file_atomically(target, contents, st.st_mode & 07777,
                                       base::FileOwner{st.st_uid, st.st_gid});
  return base::write_file_atomically(target, contents, base::mode_for_new_file(create_mode));
}

}  // namespace yeb_integrations::detail
