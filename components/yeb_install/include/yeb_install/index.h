#pragma once
// The release index: its records and strict reader, the release base address, the update channel,
// and the choice of the version to offer this machine (package match, update conditions, rollout
// gate, newer test).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/members.h"
#include "base/result.h"
#include "base/url.h"
#include "yeb_install/error.h"
#include "yeb_install/semver.h"
#include "yeb_os_shim/context.h"
#include "yeb_util/manifest.h"

namespace yeb_install::index {

inline constexpr std::string_view TARGET = "yeb_install::index";

// An enumeration of the index: one of its known values, or the text it does not know, kept as
// written. Two values are equal when both are the same known value, or both unknown with the same
// text.
template <class Tag>
class Choice {
 public:
  using Kind = typename Tag::Kind;
  static Choice from_text(std::string_view text) {
    Choice c;
    c.text_ = std::string(text);
    for (size_t i = 0; i < std::size(Tag::TEXTS); ++i) {
      if (Tag::TEXTS[i] == text) c.known_ = static_cast<int>(i);
    }
    if (c.known_ < 0) c.known_ = Tag::alias(text);
    return c;
  }
  static Choice of(Kind k) { return from_text(Tag::TEXTS[static_cast<size_t>(k)]); }
  bool is_known() const { return known_ >= 0; }
  std::optional<Kind> kind() const {
    if (known_ < 0) return std::nullopt;
    return static_cast<Kind>(known_);
  }
  // As the index wrote it.
  const std::string& text() const { return text_; }
  friend bool operator==(const Choice& a, const Choice& b) {
    return a.known_ == b.known_ && (a.known_ >= 0 || a.text_ == b.text_);
  }
  void debug_fmt(base::Formatter& f) const {
    if (known_ >= 0) {
      f.write(Tag::NAMES[known_]);
    } else {
      f.debug_tuple("Other").field(text_).finish();
    }
  }

 private:
  int known_ = -1;
  std::string text_;
};

struct NoAlias {
  static int alias(std::string_view) { return -1; }
};
struct ArchitectureTag : NoAlias {
  enum class Kind { X86_64, Aarch64, Universal };
  static constexpr std::string_view TEXTS[] = {"x86_64", "aarch64", "universal"};
  static constexpr const char* NAMES[] = {"X86_64", "Aarch64", "Universal"};
};
struct VariantTag {
  enum class Kind { Full, Headless };
  static constexpr std::string_view TEXTS[] = {"full", "headless"};
  static constexpr const char* NAMES[] = {"Full", "Headless"};
  static int alias(std::string_view text) { return text == "minimal" ? 1 : -1; }
};
struct OsTag : NoAlias {
  enum class Kind { Macos, Linux, Windows };
  static constexpr std::string_view TEXTS[] = {"macos", "linux", "windows"};
  static constexpr const char* NAMES[] = {"Macos", "Linux", "Windows"};
};
struct FileTypeTag : NoAlias {
  enum class Kind { Dmg, TarGz, TarXz, TarZst, Zip, AppImage, Deb };
  static constexpr std::string_view TEXTS[] = {"dmg", "tarGz", "tarXz", "tarZst", "zip", "appImage", "deb"};
  static constexpr const char* NAMES[] = {"Dmg", "TarGz", "TarXz", "TarZst", "Zip", "AppImage", "Deb"};
};
struct TargetTripleTag : NoAlias {
  using Kind = yeb_util::manifest::TargetTripleKind;
  static constexpr const auto& TEXTS = yeb_util::manifest::TARGET_TRIPLE_TEXTS;
  static constexpr const auto& NAMES = yeb_util::manifest::TARGET_TRIPLE_NAMES;
};
struct ProductNameTag : NoAlias {
  enum class Kind { BelvaneY, TorvoCli };
  static constexpr std::string_view TEXTS[] = {"Belvane Y", "Torvo CLI"};
  static constexpr const char* NAMES[] = {"BelvaneY", "TorvoCli"};
};

using PackageArchitecture = Choice<ArchitectureTag>;
using Variant = Choice<VariantTag>;
using Os = Choice<OsTag>;
using FileType = Choice<FileTypeTag>;
using TargetTriple = Choice<TargetTripleTag>;
using ProductName = Choice<ProductNameTag>;

// A member of the index's records: its C++ name, its key in the document, and whether the key
// must be there. Each record lists its members once; the list gives its reader, its Debug form
// and its equality.
struct Key {
  std::string_view name;
  std::string_view wire;
  bool required = false;
};

// The members a support entry and a package share, first in both.
template <class Self, class F>
void platform_members(Self& s, F& f) {
  f(Key{"architecture", "architecture", true}, s.architecture);
  f(Key{"variant", "variant", true}, s.variant);
  f(Key{"target_triple", "targetTriple"}, s.target_triple);
  f(Key{"os", "os"}, s.os);
  f(Key{"file_type", "fileType"}, s.file_type);
}

struct Support {
  static constexpr std::string_view NAME = "Support";
  PackageArchitecture architecture;
  Variant variant;
  std::optional<TargetTriple> target_triple;
  std::optional<Os> os;
  std::optional<FileType> file_type;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    platform_members(s, f);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Support& a, const Support& b) { return base::members::equal(a, b); }
};

struct Package {
  static constexpr std::string_view NAME = "Package";
  PackageArchitecture architecture;
  Variant variant;
  std::optional<TargetTriple> target_triple;
  std::optional<Os> os;
  std::optional<FileType> file_type;
  std::string download;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> cli_path;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    platform_members(s, f);
    f(Key{"download", "download", true}, s.download);
    f(Key{"sha256", "sha256", true}, s.sha256);
    f(Key{"size", "size", true}, s.size);
    f(Key{"cli_path", "cliPath"}, s.cli_path);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Package& a, const Package& b) { return base::members::equal(a, b); }
};

struct Rollout {
  static constexpr std::string_view NAME = "Rollout";
  uint64_t start = 0;
  uint64_t end = 0;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Key{"start", "start", true}, s.start);
    f(Key{"end", "end", true}, s.end);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const Rollout& a, const Rollout& b) { return base::members::equal(a, b); }
};

struct UpdateCondition {
  std::vector<ProductName> allowed_auto_update_product_names;
};

struct RemoteVersion {
  static constexpr std::string_view NAME = "RemoteVersion";
  SemVer version;
  std::optional<Rollout> rollout;
  std::vector<Package> packages;
  std::vector<UpdateCondition> update_conditions;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Key{"version", "version", true}, s.version);
    f(Key{"rollout", "rollout"}, s.rollout);
    f(Key{"packages", "packages", true}, s.packages);
    f(Key{"update_conditions", "updateConditions"}, s.update_conditions);
  }
};

// A document that is not a valid index; the text names the problem and where it is.
class IndexError : public base::Error {
 public:
  explicit IndexError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }

 private:
  std::string message_;
};

// The update the check found.
struct UpdatePackage {
  static constexpr std::string_view NAME = "UpdatePackage";
  SemVer version;
  base::Url download_url;
  std::string sha256;
  uint64_t size = 0;
  std::optional<std::string> cli_path;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"version"}, s.version);
    f(base::Member{"download_url"}, s.download_url);
    f(base::Member{"sha256"}, s.sha256);
    f(base::Member{"size"}, s.size);
    f(base::Member{"cli_path"}, s.cli_path);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
};

// What the version choice compares the index with.
struct VersionChoice {
  TargetTriple target_triple;
  Variant variant;
  std::optional<FileType> file_type;
  std::string current_version;
  ProductName product_name = ProductName::of(ProductNameTag::Kind::TorvoCli);
  bool ignore_rollout = false;
  bool apply_update_conditions = false;
};

struct Index {
  static constexpr std::string_view NAME = "Index";
  std::vector<Support> supported;
  std::vector<RemoteVersion> versions;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(Key{"supported", "supported", true}, s.supported);
    f(Key{"versions", "versions", true}, s.versions);
  }

  // The whole document or nothing; only white space may follow it.
  [[nodiscard]] static base::Result<Index, IndexError> parse(std::string_view text);

  // Reads the wall clock and the machine's identifier, then chooses as below.
  [[nodiscard]] base::Result<std::optional<UpdatePackage>, Error> find_next_version(
      const VersionChoice& in, const base::Url& release_url) const;
  // The choice at `now` (seconds since the epoch) for a machine with `system_id`.
  [[nodiscard]] base::Result<std::optional<UpdatePackage>, Error> find_next_version_at(
      const VersionChoice& in, const base::Url& release_url, uint64_t now,
      const std::optional<std::string>& system_id) const;
};

// The rollout gate's numbers: the machine's place (a keyed hash of its identifier and version)
// against how far the rollout window has run.
using base::hash::siphash13;
uint8_t system_threshold(std::string_view system_id, std::string_view current_version);
uint8_t remote_threshold(uint64_t start, uint64_t end, uint64_t now);

// The release base address, chosen once per process: Y_DESKTOP_RELEASE_URL, else the setting
// "install.releaseUrl", else the build's default.
[[nodiscard]] base::Result<base::Url, Error> release_url();
// Whether one of those sources names an address at all; without one there is no host to check.
bool release_url_configured();
// The release host of this build (a build setting); empty when the build names none, and the
// check then fails without touching the network.
std::string_view default_release_url();
namespace detail {
[[nodiscard]] base::Result<base::Url, Error> release_url_from(
    const std::optional<std::string>& env_value, const std::optional<std::string>& setting,
    std::string_view fallback = default_release_url());
}

enum class Channel { Stable, Beta, Qa, Nightly };
std::string_view channel_text(Channel c);

// The base address with the path "index.json", the same for every channel.
base::Url index_endpoint(const base::Url& release, Channel channel);
// The base address with the package's path: dot segments resolved, characters a path may not hold
// percent-encoded; query and fragment kept.
base::Url download_url(const base::Url& release, std::string_view download);

// The installed package's type: dmg on macOS; on Linux tarZst for the headless variant and the
// bundle metadata's "packaged_as" for the full one.
[[nodiscard]] base::Result<FileType, Error> get_file_type(const yeb_os_shim::Context& ctx,
                                                          const Variant& variant);

}  // namespace yeb_install::index
