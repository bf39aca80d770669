#pragma once
// Writes a file through a temporary file in the same folder renamed into place, so a failure never
// leaves a truncated file behind.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_util::detail {

[[nodiscard]] base::Result<void, base::IoError> write_replace(const std::filesystem::path& path,
                                                              std::string_view contents, mode_t mode);

}  // namespace yeb_util::detail
