#pragma once
// The profile-file text format: sections of "name = value" lines, with comments, continuation
// lines and sub-properties. The parser gives the sections no meaning; normalisation does.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_runtime/env_config/file.h"

namespace klt_runtime::env_config::parse {

struct Location {
  uint64_t line_number = 0;
  std::string path;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Location").field("line_number", line_number).field("path", path).finish();
  }
  friend bool operator==(const Location&, const Location&) = default;
};

class EnvConfigParseError : public base::Error {
 public:
  EnvConfigParseError(Location l, std::string m) : location_(std::move(l)), message_(std::move(m)) {}
  const Location& location() const { return location_; }
  const std::string& message() const { return message_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Location location_;
  std::string message_;
};

// One header's properties (lower-cased names) and the headers in the order first seen.
struct RawSection {
  std::string header;
  std::unordered_map<std::string, std::string> properties;
};
struct RawSectionSet {
  std::vector<RawSection> sections;
  const RawSection* find(std::string_view header) const;
};

// Without spaces and tabs (the format's only blanks) at both ends.
std::string_view trim_blanks(std::string_view s);

enum class PropertyError { MissingEquals, MissingName };

// The part of a line that carries content: trimmed, with a trailing comment removed. A "#" or ";"
// starts a comment anywhere when `comments_need_whitespace` is false, else only after white space.
std::string_view prepare_line(std::string_view line, bool comments_need_whitespace);
[[nodiscard]] base::Result<std::pair<std::string, std::string_view>, PropertyError> parse_property_line(
    std::string_view line);

[[nodiscard]] base::Result<RawSectionSet, EnvConfigParseError> parse_profile_file(const source::File& file);

}  // namespace klt_runtime::env_config::parse
