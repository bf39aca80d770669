#pragma once
// Writing a whole buffer to a file descriptor. write(2) may take fewer bytes than it is given, and
// a signal may stop it before it takes any; every writer goes through these loops rather than its
// own.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace base {

// Writes all of `data` to `fd`, going on after short writes and EINTR. A write that takes nothing
// fails with WriteZero; any other failure is the OS error.
[[nodiscard]] Result<void, IoError> write_all(int fd, std::string_view data);
// The same through pwrite(2), from `offset` on; the descriptor's own offset is left alone.
[[nodiscard]] Result<void, IoError> write_all_at(int fd, std::string_view data, off_t offset);

// The same loop for code that must not allocate (a child between fork and exec, a fatal error's
// last words): 0 when every byte was written, else the errno (EIO for a write that took nothing).
// Async-signal-safe.
int write_all_errno(int fd, const void* data, std::size_t size) noexcept;

}  // namespace base
