/*
 * Makes uniquely named folders and removes them with their contents when the owner goes. Ownership
 * moves with the object, and an empty path_ marks one that owns nothing.
 */
#include "torvo_test_harness/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace torvo_test_harness {

namespace fs = std::filesystem;

// An empty TMPDIR counts as unset.
fs::path temp_root() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? fs::path(base) : fs::path("/tmp");
}

fs::path shared_temp_root() { return fs::path(P_tmpdir); }

TempDir::TempDir(std::string_view prefix) : TempDir(prefix, temp_root()) {}

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
  std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder " + pattern);
  }
  path_ = pattern;  // mkdtemp makes it 0700
}

TempDir::~TempDir() { remove(); }

// Clearing the source matters: its destructor would otherwise delete the folder now owned here.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Owner rights are added before the iterator steps into the folder, since a locked one could
    // be neither listed nor emptied. Links are skipped because the change would reach their
    // target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace torvo_test_harness
