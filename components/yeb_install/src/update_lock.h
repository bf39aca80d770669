#pragma once
// The update lock: an advisory lock on "update.lock" in the data folder, held by the process that
// updates for as long as it runs. The kernel lets it go with its holder, so an update that a crash
// or a kill cut off never keeps the next one out. The file carries the start time as digits.

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "base/scoped_fd.h"
#include "yeb_install/error.h"

namespace yeb_install::detail {

class UpdateLock {
 public:
  // The lock when this process now holds it; none when a live update holds it.
  [[nodiscard]] static base::Result<std::optional<UpdateLock>, Error> take(const std::filesystem::path& path);

  UpdateLock(UpdateLock&&) noexcept = default;
  UpdateLock& operator=(UpdateLock&&) = delete;
  // Lets the lock go without removing the file.
  ~UpdateLock() = default;

  // Removes the file, then lets the lock go.
  [[nodiscard]] base::Result<void, Error> release();

 private:
  UpdateLock(std::filesystem::path path, base::ScopedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  base::ScopedFd fd_;
};

}  // namespace yeb_install::detail
