#pragma once
// Replacing a file so that readers see the old contents or the new ones, never a part: the new
// contents go to a temporary file in the same folder, reach the disk, and are renamed over the old.
// A file that other programs lock while they change it keeps its inode instead: it is rewritten in
// place, behind a complete copy (`write_file_in_place`).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"
#include "base/scoped_fd.h"

namespace base {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

struct AtomicWriteOptions {
  // The temporary file's name starts with '.', so that listings of the folder do not show it.
  bool hidden_temporary = false;
  // The folder is synced after the rename, so that the rename itself survives a crash.
  bool sync_folder = false;
};

// Writes `contents` to `path` with exactly `mode` (and `owner`, when given). A link at `path` is
// replaced by the new file, not followed: callers that mean the link's target resolve it first.
// The temporary is "<name>.tmp.XXXXXX" beside it (".<name>.tmp.XXXXXX" when hidden).
[[nodiscard]] Result<void, IoError> write_file_atomically(const std::filesystem::path& path,
                                                          std::string_view contents, mode_t mode,
                                                          std::optional<FileOwner> owner = std::nullopt,
                                                          AtomicWriteOptions options = {});

// A new file named `name_prefix` and six characters that make it new, in the folder open at `dir`
// (O_PATH is enough): mode 0600, close-on-exec, never through a link. For callers that open the
// folder themselves, so that no link on its path is followed; StagedFile below works from a path.
struct NewFile {
  ScopedFd fd;
  std::string name;  // in the folder
};
[[nodiscard]] Result<NewFile, IoError> create_new_file_in(int dir, std::string_view name_prefix);

enum class Placed { Exchanged, Renamed };
// Puts the file `from` in the place of `to`, both named in the folder open at `dir` (or as paths,
// with AT_FDCWD). The two are exchanged where the file system can, so that a file is at `to` at
// every moment and the old one is then at `from`; a file system without the exchange gets a plain
// rename.
[[nodiscard]] Result<Placed, IoError> exchange_into_place(int dir, const char* from, const char* to);

// A new file made beside the one it is to replace, for writers that fill it themselves (a file
// whose creation and writing fail with different messages, say). It takes the
// target's place only once it is whole; one dropped before that is removed.
class StagedFile {
 public:
  // Creates a new file in `folder` as create_new_file_in does.
  [[nodiscard]] static Result<StagedFile, IoError> create(const std::filesystem::path& folder,
                                                          std::string_view name_prefix);
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Open for writing until the file is placed; -1 after.
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

  // Syncs the file to disk, closes it and renames it over `target`.
  [[nodiscard]] Result<void, IoError> replace(const std::filesystem::path& target);
  // Removes what is still at path(), if anything.
  [[nodiscard]] Result<void, IoError> remove();

 private:
  StagedFile(ScopedFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  Result<void, IoError> finish();
  ScopedFd fd_;
  std::filesystem::path path_;
  bool present_ = false;  // something of ours is at path_
};

struct InPlaceWrite {
  // A complete copy of the new contents goes here first (written atomically, mode 0600) and is
  // removed once the file is whole; a reader that finds the file cut short restores it from there.
  // Empty: no copy, as when restoring from it.
  std::filesystem::path backup;
  // Called between truncating and writing; a non-zero errno it returns fails the write with it.
  // For callers that have to stand in for a failure at that point.
  std::function<int()> after_truncate;
};

// Rewrites the file open for writing at `fd` in place: truncated, written whole from its start and
// synced. For a file that other programs lock while they change it, where a rename would put a new
// file under their lock's name; the caller holds that lock. On a failure after the truncation the
// copy stays where `how.backup` says.
[[nodiscard]] Result<void, IoError> write_file_in_place(int fd, std::string_view contents,
                                                        const InPlaceWrite& how = {});

// `mode` less the process's file-creation mask: what a newly created file would get.
mode_t mode_for_new_file(mode_t mode);

}  // namespace base
