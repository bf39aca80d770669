#pragma once
// A private temporary folder for one test, removed with everything in it when it goes away.

#include <filesystem>
#include <string_view>

namespace torvo_test_harness {

class TempDir {
 public:
  // A new folder (mode 0700) under TMPDIR, or /tmp when that is not set; its name starts with
  // `prefix`. Throws std::system_error when it cannot be made, which fails the test.
  explicit TempDir(std::string_view prefix = "torvo");
  // The same under `parent`.
  TempDir(std::string_view prefix, const std::filesystem::path& parent);
  // Removes it; folders a test left read-only are made writable first so removal cannot fail.
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  void remove();
  std::filesystem::path path_;
};

// The folder new temporary folders go into: TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();
// The system's temporary folder, which every user may pass through whatever TMPDIR says (a private
// TMPDIR is closed to other users).
std::filesystem::path shared_temp_root();

}  // namespace torvo_test_harness
