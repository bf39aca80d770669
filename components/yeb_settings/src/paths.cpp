#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace yeb_settings::detail {
namespace {

error::Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return base::err(error::Error::directory(base::StringError("home directory not found")));
}

}  // namespace

error::Result<std::filesystem::path> settings_file_path() {
  auto home = BASE_TRY(home_dir());
  return home / ".torvo" / "settings" / "cli.json";
}

error::Result<std::filesystem::path> database_file_path() {
  auto home = BASE_TRY(home_dir());
  return home / "Library" / "Application Support" / "torvo-cli" / "data.sqlite3";
}

}  // namespace yeb_settings::detail
