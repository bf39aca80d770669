#pragma once
// Replacing a file so that readers see the old contents or the new ones, never a part: the new
// contents go to a temporary file in the same folder, reach the disk, and are renamed over the old.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace base {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

struct AtomicWriteOptions {
  // The temporary file's name starts with '.', so that listings of the folder do not show it.
  bool hidden_temporary = false;
  // The folder is synced after the rename, so that the rename itself survives a crash.
  bool sync_folder = false;
};

// Writes `contents` to `path` with exactly `mode` (and `owner`, when given). A link at `path` is
// replaced by the new file, not followed: callers that mean the link's target resolve it first.
[[nodiscard]] Result<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                          std::string_view contents, mode_t mode,
                                                          std::optional<FileOwner> owner = std::nullopt,
                                                          AtomicWriteOptions options = {});

// `mode` less the process's file-creation mask: what a newly created file would get.
mode_t mode_for_new_file(mode_t mode);

}  // namespace base
