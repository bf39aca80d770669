/*
 * Collects the proxy settings from environment variables and splits a no-proxy list into its
 * entries.
 */
#include "base/proxy_env.h"

#include "base/ascii.h"
#include "base/env.h"
#include "base/utf8.h"

namespace base::proxy_env {

Variables read(const Lookup& env) {
  // The upper-case name wins, even when its value is empty; a value that is not UTF-8 counts as
  // unset. With neither name usable the result is an empty string.
  auto get = [&](const char* upper, const char* lower) -> std::string {
    for (const char* name : {upper, lower}) {
      if (auto v = env(name); v && utf8::is_valid(*v)) return std::move(*v);
    }
    return {};
  };
  Variables out;
  out.cgi = env("REQUEST_METHOD").has_value();
  out.http = get("HTTP_PROXY", "http_proxy");
  out.https = get("HTTPS_PROXY", "https_proxy");
  out.all = get("ALL_PROXY", "all_proxy");
  out.no_proxy = get("NO_PROXY", "no_proxy");
  return out;
}

Variables read() {
  return read([](const char* name) { return env::Env::real().get_os(name); });
}

std::vector<std::string> no_proxy_entries(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const size_t comma = text.find(',');
    // With no comma left, substr(0, npos) takes the whole rest; " a,,b " gives "a" and "b".
    std::string_view piece = text.substr(0, comma);
    while (!piece.empty() && ascii::is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && ascii::is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace base::proxy_env
