#pragma once
// Deep links of the product's scheme: `torvo-cli://dashboard/<page>`, given on the command line at
// start or handed to the running application by the system.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace yeb_desktop::core::deep_link {

inline constexpr std::string_view SCHEME = "torvo-cli";
inline constexpr std::string_view HOST = "dashboard";
inline constexpr std::string_view TARGET = "yeb_desktop";

// The parts of a URL a deep link needs, as WHATWG URL parsing gives them.
struct ParsedUrl {
  std::string scheme;               // lower-cased
  std::optional<std::string> host;  // absent without an authority ("torvo-cli:x", "torvo-cli:/x")
  std::string path;                 // percent-encoded, dot segments resolved
  std::string href;                 // the serialised URL
};

struct UrlParseError {
  std::string message;
  std::string display() const { return message; }
};

// WHATWG URL parsing, complete for the product's (non-special) scheme; for the special schemes
// (http, file, ...) it only decides whether the text is a URL at all.
[[nodiscard]] base::Result<ParsedUrl, UrlParseError> parse_url(std::string_view text);

// The page of a deep link given at start: no link or no host gives no page; a link that cannot be
// used gives the exit status 1.
struct ExitStatus {
  int status;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::variant<std::optional<std::string>, ExitStatus> parse_url_page(
    const std::optional<std::string>& url_link);

// For URLs handed to the running application: the dashboard paths to navigate to, in order, with
// every URL that is not a dashboard link logged and skipped. The event loop sends them as one
// batch of relative navigations to the "dashboard" window (an empty batch when none is left).
std::vector<std::string> navigation_paths(const std::vector<std::string>& urls);

}  // namespace yeb_desktop::core::deep_link
