#pragma once
// The internal command that puts a verified download in the place of the installed AppImage, for
// an update whose folder refuses the user: the update runs it with administrator rights as
//   <program> _ swap-files --sha256 <digest> <download> <appimage>
// Running with raised rights, it trusts none of its arguments: both paths are absolute and reached
// without following a symbolic link, the download is a regular file of the user who asked, the
// AppImage an existing regular file, and what it copies must have the digest it was given. It
// writes "success" on standard output when the new file is in place, else the failure's text.

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "yeb_install/error.h"

namespace yeb_install::swap_files {

inline constexpr std::string_view INTERNAL = "_";
inline constexpr std::string_view COMMAND = "swap-files";

// The words after the program that ask for the swap.
std::vector<std::string> arguments(std::string_view sha256, const std::filesystem::path& download,
                                   const std::filesystem::path& appimage);

// Copies `download` beside `appimage`, checks the copy's digest, gives it the AppImage's mode and
// owner and swaps it in. `owner` is the user the download must belong to.
[[nodiscard]] base::Result<void, Error> swap(std::string_view sha256, const std::filesystem::path& download,
                                             const std::filesystem::path& appimage, uid_t owner);

// The internal commands of the program, given the words after "_": writes what the caller reads on
// standard output and returns the exit status.
int run_internal_command(std::span<const std::string> words);

}  // namespace yeb_install::swap_files
