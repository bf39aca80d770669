#pragma once
// What the AppImage update and its privileged swap command share: how a new copy of the AppImage
// is named beside it, how it takes over the installed file's mode and owner, and how it is swapped
// into place, all within one folder opened once, so no symbolic link is followed on the way.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/result.h"
#include "base/scoped_fd.h"
#include "yeb_install/error.h"

namespace yeb_install::detail {

Error errno_error(int code);

// The hidden name's beginning that a new copy of `installed` has beside it until it replaces it;
// six random characters follow.
std::string staging_prefix(const std::filesystem::path& installed);

// Opens the absolute `path` with `flags` (O_NOFOLLOW added), walking its folders one by one
// without following a symbolic link anywhere on the way.
[[nodiscard]] base::Result<base::ScopedFd, Error> open_without_links(const std::filesystem::path& path,
                                                                     int flags);

// A new staging file for `installed` in the folder `dir` (mode 0600 until it takes the installed
// file's): its descriptor and its name in the folder.
struct Staged {
  base::ScopedFd fd;
  std::string name;
};
[[nodiscard]] base::Result<Staged, int> create_staging(int dir, const std::filesystem::path& installed);

// The new file takes the installed one's permission bits (never a set-id or sticky bit), and its
// owner and group where this process may give them.
[[nodiscard]] base::Result<void, Error> take_over_mode(int fd, const struct stat& installed);

// Puts `fresh` in the place of `installed`, both names in the folder `dir`; the exchange keeps a
// file at the installed name at every moment, and the old one is removed afterwards.
[[nodiscard]] base::Result<void, Error> swap_into_place(int dir, const std::string& fresh,
                                                        const std::string& installed);

}  // namespace yeb_install::detail
