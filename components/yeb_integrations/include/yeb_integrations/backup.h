#pragma once
// The copy of a user's file taken before the product edits it.

#include <filesystem>
#include <optional>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_integrations {

// Copies `path` (contents and permission bits) into `folder`, or into the per-run backup folder when
// none is given. A missing file is no error and creates nothing. An earlier copy of the same name is
// never replaced: the new copy gets the first free ".N" suffix.
[[nodiscard]] base::Result<void, base::IoError> backup_file(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& folder);

// The per-run backup folder when it can be determined.
std::optional<std::filesystem::path> utc_backup_dir_or_none();

}  // namespace yeb_integrations
