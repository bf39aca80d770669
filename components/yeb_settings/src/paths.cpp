/*
 * Asks the directory helpers for the settings file and the data folder, rewraps their failures as
 * this library's Error, and adds the database's file name to the folder.
 */
#include "paths.h"

#include "yeb_util/directories.h"

namespace yeb_settings::detail {

error::Result<std::filesystem::path> settings_file_path() {
  auto p = yeb_util::directories::settings_path();
  if (!p) return base::err(error::Error(std::move(p).error()));
  return std::move(*p);
}

error::Result<std::filesystem::path> database_file_path() {
  auto dir = yeb_util::directories::yeb_data_dir();
  if (!dir) return base::err(error::Error(std::move(dir).error()));
  return *dir / "data.sqlite3";
}

}  // namespace yeb_settings::detail
