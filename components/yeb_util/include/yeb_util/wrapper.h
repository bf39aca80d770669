#pragma once
// Scripts under the former command names that run the current tool with a legacy warning.

#include <filesystem>

#include "base/result.h"
#include "yeb_util/error.h"

namespace yeb_util::wrapper {

// Write "y" / "ychat" into `dir` when `dir` holds "torvo-cli"; otherwise do nothing. The calls block:
// async callers run them on the blocking pool.
[[nodiscard]] base::Result<void, Error> create_y_wrapper(const std::filesystem::path& dir);
[[nodiscard]] base::Result<void, Error> create_ychat_wrapper(const std::filesystem::path& dir);

namespace detail {
std::string script_text(const std::filesystem::path& dir, bool chat);
}  // namespace detail

}  // namespace yeb_util::wrapper
