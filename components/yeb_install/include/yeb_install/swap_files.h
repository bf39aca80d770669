#pragma once
// The internal command that puts a verified download in the place of the installed AppImage, for
// an update whose folder refuses the user: the update runs it with administrator rights as
//   <program> _ swap-files --sha256 <digest> <download> <appimage>
// Running with raised rights, it trusts none of its arguments: it replaces only the AppImage it runs
// from (the path the AppImage runtime puts in APPIMAGE), an existing regular file with one name and
// no set-id bit; both paths are absolute and reached without following a symbolic link; the
// download is a regular file of the user who asked (PKEXEC_UID), checked before it is opened for
// reading; what it copies must have the digest it was given. It writes "success" on standard output
// when the new file is in place, else the failure's text.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yeb_os_shim/env.h"

namespace yeb_install::swap_files {

inline constexpr std::string_view INTERNAL = "_";
inline constexpr std::string_view COMMAND = "swap-files";

// The words after the program that ask for the swap.
std::vector<std::string> arguments(std::string_view sha256, const std::filesystem::path& download,
                                   const std::filesystem::path& appimage);

// The internal commands of the program, given the words after "_" and the process environment
// (APPIMAGE, PKEXEC_UID): writes what the caller reads on standard output and returns the exit
// status.
int run_internal_command(std::span<const std::string> words, const yeb_os_shim::env::Env& env);

}  // namespace yeb_install::swap_files
