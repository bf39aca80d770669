/*
 * Sends a whole buffer to a descriptor, going round again when write(2) or pwrite(2) takes only
 * part of it. One loop serves the three entry points and returns a plain int, which the noexcept
 * one reports as an errno value without building an IoError.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

namespace base {
namespace {

constexpr int WROTE_NOTHING = -1;

// 0, WROTE_NOTHING, or the errno of the write that failed. Without `at`, at the descriptor's offset.
int write_loop(int fd, const char* p, std::size_t n, std::optional<off_t> at) noexcept {
  // An empty buffer makes no system call and succeeds.
  while (n > 0) {
    const ssize_t w = at ? ::pwrite(fd, p, n, *at) : ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return WROTE_NOTHING;
    p += w;
    n -= static_cast<std::size_t>(w);
    if (at) *at += w;
  }
  return 0;
}

Result<void, IoError> result_of(int code) {
  if (code == 0) return {};
  if (code == WROTE_NOTHING) return err(IoError(IoErrorKind::WriteZero, "failed to write whole buffer"));
  return err(IoError::from_errno(code));
}

}  // namespace

Result<void, IoError> write_all(int fd, std::string_view data) {
  return result_of(write_loop(fd, data.data(), data.size(), std::nullopt));
}

Result<void, IoError> write_all_at(int fd, std::string_view data, off_t offset) {
  return result_of(write_loop(fd, data.data(), data.size(), offset));
}

int write_all_errno(int fd, const void* data, std::size_t size) noexcept {
  const int code = write_loop(fd, static_cast<const char*>(data), size, std::nullopt);
  // WROTE_NOTHING is no errno value, so the caller gets EIO in its place.
  return code == WROTE_NOTHING ? EIO : code;
}

}  // namespace base
