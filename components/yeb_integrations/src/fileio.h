#pragma once
// Blocking file helpers shared by the integrations.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_integrations::detail {

using base::IoError;

// The whole file as UTF-8 text; bytes that are not UTF-8 give an invalid-data error.
[[nodiscard]] base::Result<std::string, IoError> read_text(const std::filesystem::path& p);

// Replaces the file through a temporary file beside its resolved target, renamed into place: a
// symlinked file stays a link, an existing file keeps its mode, a new one gets `create_mode` less
// the file-creation mask, and a failure leaves the old file whole.
[[nodiscard]] base::Result<void, IoError> replace_file(const std::filesystem::path& p,
                                                       std::string_view contents, mode_t create_mode);

bool path_exists(const std::filesystem::path& p);  // links followed

}  // namespace yeb_integrations::detail
