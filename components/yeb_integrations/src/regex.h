#pragma once
// Perl-like patterns with inline flags, Unicode white space for \s and "$" only at the very end
// unless (?m) is given; lines end at LF.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "yeb_integrations/error.h"

namespace yeb_integrations::detail {

class Regex {
 public:
  [[nodiscard]] static base::Result<Regex, RegexError> compile(std::string_view pattern);
  bool is_match(std::string_view text) const;
  // Every non-overlapping match from the left replaced by nothing.
  std::string remove_all(std::string_view text) const;
  // The byte ranges [first, second) of the non-empty matches that remove_all would drop.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Any of the patterns matches.
bool any_match(const std::vector<Regex>& set, std::string_view text);

// A backslash before each of # $ & ( ) * + - . ? [ \ ] ^ { | } ~.
std::string escape(std::string_view s);

// Unicode white space trimmed from both ends.
std::string trim(std::string_view s);

}  // namespace yeb_integrations::detail
