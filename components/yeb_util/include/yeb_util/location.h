#pragma once
// Where the running application lives.

#include <filesystem>

#include "base/result.h"
#include "yeb_util/error.h"

namespace yeb_util {

// The absolute, fully resolved path of the running executable.
[[nodiscard]] base::Result<std::filesystem::path, Error> current_exe_origin();

// The application bundle holding the executable, else "/Applications/Torvo CLI.app". Never fails.
std::filesystem::path app_bundle_path();

namespace detail {
// The bundle folder for an executable path, when the path lies in "Torvo CLI.app/Contents/MacOS".
std::optional<std::filesystem::path> bundle_of_exe(const std::filesystem::path& exe);
}  // namespace detail

}  // namespace yeb_util
