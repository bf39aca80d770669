#pragma once
// How the installed application was packaged, and the build vocabulary shared with the updater.

#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"
#include "yeb_os_shim/context.h"
#include "yeb_util/error.h"

namespace yeb_util::manifest {

class FileType {
 public:
  enum class Kind { Dmg, TarGz, TarXz, TarZst, Zip, AppImage, Deb, Other };
  FileType(Kind k) : kind_(k) {}
  static FileType other(std::string name) { return FileType(Kind::Other, std::move(name)); }
  // One of the seven plain names, matched exactly.
  static std::optional<FileType> from_name(std::string_view name);

  Kind kind() const { return kind_; }
  const std::string& other_name() const { return other_; }
  // The plain JSON name; empty for Other, which is written as {"other": name}.
  std::string_view name() const;
  bool operator==(const FileType&) const = default;

 private:
  FileType(Kind k, std::string other) : kind_(k), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

struct BundleMetadata {
  FileType packaged_as;
};

// The text of a bundle metadata file; only "packaged_as" is read, exactly once.
[[nodiscard]] base::Result<BundleMetadata, JsonError> parse_bundle_metadata(std::string_view text);

// The targets a build is made for; the release index names its packages' targets the same way.
enum class TargetTripleKind {
  UniversalAppleDarwin,
  X86_64UnknownLinuxGnu,
  X86_64UnknownLinuxMusl,
  Aarch64UnknownLinuxGnu,
  Aarch64UnknownLinuxMusl,
  X86_64PcWindowsMsvc,
  I686PcWindowsMsvc,
  Aarch64PcWindowsMsvc,
  Other,
};
// The texts of the known kinds, in the order of the enumeration.
inline constexpr std::string_view TARGET_TRIPLE_TEXTS[] = {
    "universal-apple-darwin",    "x86_64-unknown-linux-gnu",   "x86_64-unknown-linux-musl",
    "aarch64-unknown-linux-gnu", "aarch64-unknown-linux-musl", "x86_64-pc-windows-msvc",
    "i686-pc-windows-msvc",      "aarch64-pc-windows-msvc",
};
// The names of the known kinds in the Debug form.
inline constexpr const char* TARGET_TRIPLE_NAMES[] = {
    "UniversalAppleDarwin",    "X86_64UnknownLinuxGnu", "X86_64UnknownLinuxMusl", "Aarch64UnknownLinuxGnu",
    "Aarch64UnknownLinuxMusl", "X86_64PcWindowsMsvc",   "I686PcWindowsMsvc",      "Aarch64PcWindowsMsvc",
};

class TargetTriple {
 public:
  using Kind = TargetTripleKind;
  static TargetTriple from_text(std::string_view text);
  Kind kind() const { return kind_; }
  std::string_view text() const;
  void display_fmt(base::Formatter& f) const { f.write(text()); }
  bool operator==(const TargetTriple&) const = default;

 private:
  TargetTriple(Kind k, std::string other) : kind_(k), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

class Os {
 public:
  enum class Kind { Macos, Linux, Windows, Other };
  static Os from_text(std::string_view text);
  Kind kind() const { return kind_; }
  std::string_view text() const;
  bool operator==(const Os&) const = default;

 private:
  Os(Kind k, std::string other) : kind_(k), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

// The bundle metadata file's text, read only on Linux; nothing elsewhere. A missing file is an error.
[[nodiscard]] base::Result<std::optional<std::string>, Error> bundle_metadata_json(
    const yeb_os_shim::Context& ctx);

}  // namespace yeb_util::manifest
