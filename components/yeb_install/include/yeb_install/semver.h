#pragma once
// Semantic versions ordered by precedence, with build metadata as the final tie-break.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"

namespace yeb_install {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release fields
  std::vector<std::string> build;  // dot-separated build-metadata fields

  static std::optional<SemVer> parse(std::string_view text);
  std::string text() const;
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
  // The text, quoted.
  void debug_fmt(base::Formatter& f) const { f.debug_str(text()); }
};

}  // namespace yeb_install
