#pragma once
// Opening the process's log file. The log folder may sit under a shared temporary directory, so the
// file is opened without following a link at its place and only a regular file of the current user
// is written into.

#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "yeb_log/log.h"

namespace yeb_log {

// Opens `file` for appending (created with mode 0600 when missing). An existing file longer than
// `max_len` is emptied first, and a wider mode is narrowed to 0600. A link, a non-regular file or
// a file of another user is refused with a PermissionDenied error naming it. Returns the
// descriptor (close-on-exec).
[[nodiscard]] base::Result<int, Error> open_log_file(const std::filesystem::path& file,
                                                     std::uint64_t max_len);

}  // namespace yeb_log
