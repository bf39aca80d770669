/*
 * Replaces a file's contents in one of two ways. The first stages them in a new file beside the
 * target, syncs it and renames it over, so the name leads to the old contents or the new but not
 * to a mixture; a StagedFile dropped early unlinks its temporary. The second rewrites an open
 * file, which keeps its inode, and can hold a synced copy of the new contents on disk while the
 * file itself is incomplete.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/rand.h"
#include "base/scoped_fd.h"
#include "base/write_all.h"

namespace base {

namespace fs = std::filesystem;

// O_EXCL makes openat fail if the name exists, even as a symbolic link, so a file returned here is
// new. Only that clash is answered with another random name, up to 100 times.
Result<NewFile, IoError> create_new_file_in(int dir, std::string_view name_prefix) {
  static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(name_prefix);
    // sizeof counts the closing NUL, so the modulus is 62.
    for (int i = 0; i < 6; ++i) name += LETTERS[rand::u64() % (sizeof LETTERS - 1)];
    ScopedFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return NewFile{std::move(fd), std::move(name)};
    if (errno != EEXIST) return err(IoError::last_os_error());
  }
  return err(IoError::from_errno(EEXIST));
}

// After an exchange the old file lives on under from; after a plain rename from is gone. The
// result tells the caller which of the two it has to deal with.
Result<Placed, IoError> exchange_into_place(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_EXCHANGE) == 0) return Placed::Exchanged;
  const int code = errno;
  // These codes can mean that the kernel or file system lacks the exchange. Others, such as ENOENT
  // when to does not exist, are returned as errors.
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return err(IoError::from_errno(code));
  if (::renameat(dir, from, dir, to) != 0) return err(IoError::last_os_error());
  return Placed::Renamed;
}

Result<StagedFile, IoError> StagedFile::create(const fs::path& folder, std::string_view name_prefix) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  // O_PATH needs no read permission on the folder and is enough to serve openat as a base.
  ScopedFd dir(::open(where.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return err(IoError::last_os_error());
  NewFile made = BASE_TRY(create_new_file_in(dir.get(), name_prefix));
  StagedFile staged(std::move(made.fd), where / made.name);
  staged.present_ = true;
  return staged;
}

// present_ leaves the source along with the path, so only one object will unlink the file.
StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd_(std::move(o.fd_)), path_(std::move(o.path_)), present_(std::exchange(o.present_, false)) {}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  // The file held so far is unlinked first, or its path would be overwritten and the temporary
  // left behind.
  if (this != &o) {
    (void)remove();
    fd_ = std::move(o.fd_);
    path_ = std::move(o.path_);
    present_ = std::exchange(o.present_, false);
  }
  return *this;
}

StagedFile::~StagedFile() { (void)remove(); }

Result<void, IoError> StagedFile::finish() {
  if (!fd_) return {};
  // Synced before any rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  if (::fsync(fd_.get()) != 0) return err(IoError::last_os_error());
  if (fd_.close() != 0) return err(IoError::last_os_error());
  return {};
}

Result<void, IoError> StagedFile::replace(const fs::path& target) {
  BASE_TRY(finish());
  if (::rename(path_.c_str(), target.c_str()) != 0) return err(IoError::last_os_error());
  // The temporary name no longer exists, and the destructor must not unlink whatever may take that
  // name later.
  present_ = false;
  return {};
}

Result<void, IoError> StagedFile::remove() {
  fd_.reset();
  if (!std::exchange(present_, false)) return {};
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return err(IoError::last_os_error());
  return {};
}

Result<void, IoError> write_file_atomically(const fs::path& path, std::string_view contents, mode_t mode,
                                            std::optional<FileOwner> owner, AtomicWriteOptions options) {
  // The temporary goes into the target's own folder because rename cannot cross file systems.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string name = path.filename().native() + ".tmp.";
  auto staged = BASE_TRY(StagedFile::create(folder, options.hidden_temporary ? "." + name : name));
  BASE_TRY(write_all(staged.fd(), contents));
  // A new file is 0600 whatever the caller wants.
  if (::fchmod(staged.fd(), mode) != 0) return err(IoError::last_os_error());
  if (owner && (owner->uid != ::geteuid() || owner->gid != ::getegid())) {
    if (::fchown(staged.fd(), owner->uid, owner->gid) != 0) return err(IoError::last_os_error());
  }
  BASE_TRY(staged.replace(path));
  if (options.sync_folder) {
    // The new contents are in place already; a folder that cannot be synced does not undo that.
    ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)::fsync(dir.get());
  }
  return {};
}

Result<void, IoError> write_file_in_place(int fd, std::string_view contents, const InPlaceWrite& how) {
  // The backup receives the new contents, not the old ones. It is complete on disk before the file
  // is truncated, and each early return after that leaves it in place to recover from.
  if (!how.backup.empty())
    BASE_TRY(write_file_atomically(how.backup, contents, 0600, std::nullopt,
                                   {.hidden_temporary = false, .sync_folder = true}));
  if (::ftruncate(fd, 0) != 0) return err(IoError::last_os_error());
  if (how.after_truncate) {
    if (const int code = how.after_truncate(); code != 0) return err(IoError::from_errno(code));
  }
  BASE_TRY(write_all_at(fd, contents, 0));
  if (::fsync(fd) != 0) return err(IoError::last_os_error());
  if (!how.backup.empty()) ::unlink(how.backup.c_str());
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
    // A mode of 0666 with a mask of 022 gives 0644.
    if (found) return mode & ~static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

}  // namespace base
