/*
 * Takes and gives up the update lock with a non-blocking flock on the opened file. Once locked,
 * the file is checked against the path by device and inode, since a lock on an unlinked file keeps
 * nobody out, and only then is the start time in seconds written into it. Release unlinks while
 * the lock is still held and closes the descriptor last.
 */
#include "update_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/io_error.h"
#include "base/write_all.h"

namespace yeb_install::detail {

namespace {

// A holder that releases removes the file first, so an opener can lock a file that no longer has
// the name; it then tries the new file, a few times at most.
constexpr int MAX_ATTEMPTS = 8;

Error errno_error(int code) { return Error(Error::Kind::Io, base::IoError::from_errno(code)); }

// Both calls must succeed: a path that is gone counts as another file, so take() opens again and
// release() skips the unlink.
bool names_same_file(int fd, const std::filesystem::path& path) {
  struct stat open_st {};
  struct stat path_st {};
  if (::fstat(fd, &open_st) != 0 || ::stat(path.c_str(), &path_st) != 0) return false;
  return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace

base::Result<std::optional<UpdateLock>, Error> UpdateLock::take(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    base::ScopedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return base::err(errno_error(errno));
    int rc = 0;
    while ((rc = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return std::optional<UpdateLock>();
      return base::err(errno_error(errno));
    }
    if (!names_same_file(fd.get(), path)) continue;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const std::string text = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    // Emptied only with the lock in hand, hence no O_TRUNC in the open above: a refused opener
    // would wipe the holder's text.
    if (::ftruncate(fd.get(), 0) != 0) return base::err(errno_error(errno));
    if (auto wrote = base::write_all_at(fd.get(), text, 0); !wrote) {
      const int code = wrote.error().raw_os_error();
      return base::err(errno_error(code != 0 ? code : EIO));
    }
    return std::optional<UpdateLock>(UpdateLock(path, std::move(fd)));
  }
  return std::optional<UpdateLock>();
}

base::Result<void, Error> UpdateLock::release() {
  if (!fd_) return {};
  int code = 0;
  // Unlinked before the close, because after it another process could hold this very file and lose
  // its name.
  if (names_same_file(fd_.get(), path_) && ::unlink(path_.c_str()) != 0 && errno != ENOENT) code = errno;
  fd_.reset();
  if (code != 0) return base::err(errno_error(code));
  return {};
}

}  // namespace yeb_install::detail
