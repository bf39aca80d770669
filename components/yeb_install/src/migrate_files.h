#pragma once
// File work the migration shares between its steps.

#include <filesystem>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_install::migrate::detail {

// Copies an SQLite database, including transactions still in its write-ahead log, into `dest`
// through SQLite itself, so open connections on `dest` and its own journal stay consistent.
// The source is only read.
[[nodiscard]] base::Result<void, base::IoError> copy_database(const std::filesystem::path& source,
                                                              const std::filesystem::path& dest);

}  // namespace yeb_install::migrate::detail
