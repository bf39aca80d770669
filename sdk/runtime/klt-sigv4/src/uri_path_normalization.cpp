/*
 * Reduces a URI path to one plain form with a leading slash, no empty or dot segments, and a
 * trailing slash where the input ended in one or in a dot segment.
 */
#include "klt_sigv4/http_request/uri_path_normalization.h"

#include <vector>

namespace klt_sigv4::http_request::uri_path_normalization {

std::string normalize_uri_path(std::string_view path) {
  if (path.empty()) return "/";
  std::string p;
  if (path.front() != '/') p.push_back('/');
  p.append(path);
  if (p.find('.') == std::string::npos && p.find("//") == std::string::npos) return p;

  std::vector<std::string_view> kept;
  std::string_view rest(p);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // At the root there is nothing left to drop, so "/../foo" gives "/foo".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : kept) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) out = "/";
  auto ends_with = [&](std::string_view s) {
    return p.size() >= s.size() && std::string_view(p).substr(p.size() - s.size()) == s;
  };
  // Tested on p because the loop loses the ending: "/foo/bar/." is "/foo/bar" here and becomes
  // "/foo/bar/".
  if ((ends_with("/") || ends_with("/.") || ends_with("/..")) && out.back() != '/') out.push_back('/');
  return out;
}

}  // namespace klt_sigv4::http_request::uri_path_normalization
