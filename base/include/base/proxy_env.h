#pragma once
// The proxy variables of the environment, read by one rule for every HTTP stack of the process, so
// that a request goes through the same proxy whichever client sends it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::proxy_env {

// Reads one variable: its bytes, or none when it is unset.
using Lookup = std::function<std::optional<std::string>(const char*)>;

struct Variables {
  // REQUEST_METHOD is set: a CGI environment, where HTTP_PROXY can come from a request header.
  bool cgi = false;
  // Empty when none is given.
  std::string http, https, all, no_proxy;
};

// HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY, each else its lower-case name: the upper-case
// name is taken when it is set and its value is UTF-8, even when that value is empty (so an empty
// HTTPS_PROXY hides https_proxy); else the lower-case one under the same test; else empty.
Variables read(const Lookup& env);
// The same from the process environment.
Variables read();

// The entries of an exclusion list such as NO_PROXY: the text split at every ",", white space
// trimmed from each piece, empty pieces skipped.
std::vector<std::string> no_proxy_entries(std::string_view text);

}  // namespace base::proxy_env
