#pragma once
// The file system: the real one, one re-rooted under a temporary folder, or an in-memory map for
// tests. Calls block; async callers run them on the blocking pool.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_os_shim::fs {

using Path = std::filesystem::path;

struct Metadata {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  mode_t mode = 0;  // permission and type bits as lstat reports them
  uid_t uid = 0;
  uint64_t len = 0;
  bool is_symlink() const { return type == std::filesystem::file_type::symlink; }
  bool is_dir() const { return type == std::filesystem::file_type::directory; }
  bool is_file() const { return type == std::filesystem::file_type::regular; }
};

// R joined with P after every leading copy of R (as text) and every leading "/" is stripped from P.
Path reroot(const Path& root, const Path& p);

class Fs {
 public:
  static Fs real();
  // A file system re-rooted under a new temporary folder, deleted with the last handle.
  [[nodiscard]] static base::Result<Fs, base::IoError> chroot();
  // An in-memory file system with the given files.
  static Fs fake(std::map<Path, std::string> files = {});

  bool is_real() const;
  bool is_chroot() const;
  bool is_fake() const;

  [[nodiscard]] base::Result<void, base::IoError> create_dir(const Path& p) const;
  [[nodiscard]] base::Result<void, base::IoError> create_dir_all(const Path& p) const;
  [[nodiscard]] base::Result<std::string, base::IoError> read(const Path& p) const;
  [[nodiscard]] base::Result<std::string, base::IoError> read_to_string(const Path& p) const;
  [[nodiscard]] base::Result<void, base::IoError> write(const Path& p, std::string_view contents) const;
  [[nodiscard]] base::Result<void, base::IoError> remove_file(const Path& p) const;
  [[nodiscard]] base::Result<uint64_t, base::IoError> copy(const Path& from, const Path& to) const;
  bool exists(const Path& p) const;
  bool symlink_exists(const Path& p) const;
  [[nodiscard]] base::Result<void, base::IoError> symlink(const Path& target, const Path& link) const;
  [[nodiscard]] base::Result<Metadata, base::IoError> symlink_metadata(const Path& p) const;
  [[nodiscard]] base::Result<Path, base::IoError> read_link(const Path& p) const;
  Path chroot_path(const Path& p) const;

  struct Impl;

 private:
  explicit Fs(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace yeb_os_shim::fs
