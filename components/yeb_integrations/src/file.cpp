#include "yeb_integrations/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "fileio.h"

namespace yeb_integrations {

using base::IoErrorKind;

Result<> FileIntegration::is_installed() const {
  std::optional<Error> recorded;
  for (Path dir = path_.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (::access(dir.c_str(), R_OK | W_OK | X_OK) == 0) break;
    const int code = errno;
    if (code == ENOENT) {
      recorded = Error(ErrorCases::FileDoesNotExist{dir});
    } else if (code == EACCES || code == EPERM || code == EROFS) {
      recorded = Error(ErrorCases::PermissionDenied{dir, IoError(IoErrorKind::PermissionDenied)});
    } else {
      recorded = Error(IoError::from_errno(code));
    }
    if (dir == dir.root_path()) break;
  }
  if (recorded) return base::err(std::move(*recorded));
  auto text = detail::read_text(path_);
  if (!text) {
    const IoError& e = text.error();
    if (e.kind() == IoErrorKind::PermissionDenied)
      return base::err(Error(ErrorCases::PermissionDenied{path_, e}));
    if (e.kind() == IoErrorKind::NotFound) return base::err(Error(ErrorCases::FileDoesNotExist{path_}));
    return base::err(Error(e));
  }
  if (*text == contents_) return {};
  return base::err(
      Error(ErrorCases::ImproperInstallation{path_display(path_) + " should contain:\n" + contents_}));
}

Result<> FileIntegration::install() const {
  if (is_installed()) return {};
  const Path dir = path_.parent_path();
  if (dir.empty()) return base::err(Error::custom("Could not get integration file directory"));
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return base::err(io_error_at(dir, IoError::from_errno(ec.value())));
  }
  BASE_DEBUG("yeb_integrations::file", "Writing file integrations",
             base::log::disp("path", path_display(path_)));
  return with_path(detail::replace_file(path_, contents_, mode_.value_or(0666)), path_);
}

Result<> FileIntegration::uninstall() const {
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return {};
  return base::err(io_error_at(path_, IoError::last_os_error()));
}

}  // namespace yeb_integrations
