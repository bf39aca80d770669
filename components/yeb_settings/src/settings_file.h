#pragma once
// File access of the settings store. Every function here takes SETTINGS_FILE_LOCK and the
// advisory lock itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_settings::detail {

error::Result<Map> read_settings(const std::filesystem::path& path);

// Writes `map` in the pretty form. A complete copy goes to "<file>.bak" first (written, synced and
// renamed into place), then the locked file is rewritten in place and synced, then the copy is
// removed: whatever happens part-way, one of the two holds the whole new content, and
// read_settings restores the file from the copy when the file itself does not parse.
error::Result<void> write_settings(const std::filesystem::path& path, const Map& map);
// The same, with the text made by `render` while the file locks are held, so that of two saves the
// later one always carries the later state of a shared map.
error::Result<void> write_settings(const std::filesystem::path& path,
                                   const std::function<error::Result<std::string>()>& render);

// Re-reads under both locks, applies `change`, writes. When the file does not parse and `fallback`
// is given, the file is set aside and `fallback()` (with the change applied) is written instead.
error::Result<void> update_settings(const std::filesystem::path& path,
                                    const std::function<void(Map&)>& change,
                                    const std::function<std::optional<Map>()>& fallback);

struct SetAside {
  std::size_t size = 0;
  std::optional<std::filesystem::path> copy;  // none when the file was empty
};
// Copies the current content (under both locks) to "<file>.unreadable-<seconds>" with mode 0600.
error::Result<SetAside> set_aside(const std::filesystem::path& path);

std::filesystem::path backup_path(const std::filesystem::path& path);

// Called after the locked file was truncated and before the new content is written; a non-zero
// return fails the write with that errno. Lets tests simulate a crash or a full disk there.
void set_after_truncate_hook(std::function<int()> hook);

}  // namespace yeb_settings::detail
