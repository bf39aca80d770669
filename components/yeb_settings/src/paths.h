#pragma once
// Where the store's files live. Asked for anew on every operation; nothing is cached.

#include <filesystem>

#include "yeb_settings/error.h"

namespace yeb_settings::detail {

// ~/.torvo/settings/cli.json
error::Result<std::filesystem::path> settings_file_path();
// <data directory>/data.sqlite3
error::Result<std::filesystem::path> database_file_path();

}  // namespace yeb_settings::detail
