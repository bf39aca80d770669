#pragma once
// File work the migration shares between its steps.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_install::migrate::detail {

// Writes through a temporary file in the same folder renamed into place, so a failure never
// leaves a cut file behind.
[[nodiscard]] base::Result<void, base::IoError> write_replace(const std::filesystem::path& path,
                                                              std::string_view contents, mode_t mode);

// Copies an SQLite database, including transactions still in its write-ahead log, into `dest`
// through SQLite itself, so open connections on `dest` and its own journal stay consistent.
// The source is only read.
[[nodiscard]] base::Result<void, base::IoError> copy_database(const std::filesystem::path& source,
                                                              const std::filesystem::path& dest);

}  // namespace yeb_install::migrate::detail

namespace yeb_install::migrate {
mode_t current_umask();
}
