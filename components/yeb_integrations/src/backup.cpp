/*
 * Copies a file into a backup folder, either the given one or the one utc_backup_dir supplies,
 * creating it if needed. A name already taken gets a numeric suffix, so earlier backups are kept.
 */
#include "yeb_integrations/backup.h"

#include <sys/stat.h>

#include <system_error>

#include "base/utf8.h"
#include "yeb_util/directories.h"
#include "yeb_util/error.h"

namespace yeb_integrations {

namespace stdfs = std::filesystem;
using base::IoError;

std::optional<stdfs::path> utc_backup_dir_or_none() {
  auto d = yeb_util::directories::utc_backup_dir();
  if (!d) return std::nullopt;
  return std::move(d).value();
}

base::Result<void, IoError> backup_file(const stdfs::path& path, const std::optional<stdfs::path>& folder) {
  struct stat st {};
  // A path that stat cannot reach counts as nothing to back up and returns success.
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string name = base::utf8::lossy(path.filename().native());
  stdfs::path dir;
  if (folder) {
    dir = *folder;
  } else {
    auto d = yeb_util::directories::utc_backup_dir();
    if (!d) return base::err(IoError(base::IoErrorKind::Other, d.error().display()));
    dir = std::move(d).value();
  }
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return base::err(IoError::from_errno(ec.value()));
  stdfs::path target = dir / name;
  // symlink_status also sees a dangling link as a taken name. With rc and rc.1 present, the loop
  // tries rc, then rc.1, and settles on rc.2.
  for (int n = 1; stdfs::symlink_status(target, ec).type() != stdfs::file_type::not_found; ++n) {
    target = dir / (name + "." + std::to_string(n));
  }
  // copy_file keeps the permission bits of the source.
  stdfs::copy_file(path, target, stdfs::copy_options::none, ec);
  if (ec) return base::err(IoError::from_errno(ec.value()));
  return {};
}

}  // namespace yeb_integrations
