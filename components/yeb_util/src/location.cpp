#include "yeb_util/location.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace yeb_util {

base::Result<std::filesystem::path, Error> current_exe_origin() {
  std::vector<char> buf(PATH_MAX);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return base::err(base::IoError::last_os_error());
  std::string exe(buf.data(), static_cast<size_t>(n));
  if (exe.find('\0') != std::string::npos) {
    return base::err(
        base::IoError(base::IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte"));
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(exe.c_str(), nullptr), &std::free);
  if (!resolved) return base::err(base::IoError::last_os_error());
  return std::filesystem::path(resolved.get());
}

namespace detail {
std::optional<std::filesystem::path> bundle_of_exe(const std::filesystem::path& exe) {
  std::vector<std::filesystem::path> parts(exe.begin(), exe.end());
  // Trailing separators show up as an empty last element.
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  if (parts.size() < 4) return std::nullopt;
  const size_t n = parts.size();
  if (parts[n - 4] != "Torvo CLI.app" || parts[n - 3] != "Contents" || parts[n - 2] != "MacOS")
    return std::nullopt;
  std::filesystem::path bundle;
  for (size_t i = 0; i + 3 < n; ++i) bundle /= parts[i];
  return bundle;
}
}  // namespace detail

std::filesystem::path app_bundle_path() {
  if (auto exe = current_exe_origin()) {
    if (auto bundle = detail::bundle_of_exe(*exe)) return *bundle;
  }
  return std::filesystem::path("/Applications") / "Torvo CLI.app";
}

}  // namespace yeb_util
