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

#include "base/scoped_fd.h"
#include "base/write_all.h"

namespace base {

namespace fs = std::filesystem;

Result<StagedFile, IoError> StagedFile::create(const fs::path& folder, std::string_view name_prefix) {
  std::string tmpl = (folder.empty() ? fs::path(".") : folder) / name_prefix;
  tmpl += "XXXXXX";
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return err(IoError::last_os_error());
  StagedFile staged(fd, std::move(tmpl));
  staged.present_ = true;
  return staged;
}

StagedFile::StagedFile(StagedFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), present_(std::exchange(o.present_, false)) {}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    (void)remove();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    present_ = std::exchange(o.present_, false);
  }
  return *this;
}

StagedFile::~StagedFile() { (void)remove(); }

Result<void, IoError> StagedFile::finish() {
  if (fd_ < 0) return {};
  if (::fsync(fd_) != 0) return err(IoError::last_os_error());
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return err(IoError::last_os_error());
  return {};
}

Result<void, IoError> StagedFile::replace(const fs::path& target) {
  BASE_TRY(finish());
  if (::rename(path_.c_str(), target.c_str()) != 0) return err(IoError::last_os_error());
  present_ = false;
  return {};
}

Result<void, IoError> StagedFile::exchange(const fs::path& target) {
  BASE_TRY(finish());
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return {};
  const int code = errno;
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) return err(IoError::from_errno(code));
  return replace(target);
}

Result<void, IoError> StagedFile::remove() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!std::exchange(present_, false)) return {};
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return err(IoError::last_os_error());
  return {};
}

Result<void, IoError> write_file_atomically(const fs::path& path, std::string_view contents, mode_t mode,
                                            std::optional<FileOwner> owner, AtomicWriteOptions options) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const std::string name = path.filename().native() + ".tmp.";
  auto staged = BASE_TRY(StagedFile::create(folder, options.hidden_temporary ? "." + name : name));
  BASE_TRY(write_all(staged.fd(), contents));
  // mkostemp creates 0600 whatever the caller wants.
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
    if (found) return mode & ~static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mode & ~mask;
}

}  // namespace base
