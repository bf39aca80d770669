/*
 * Turns link text handed to the application into page paths, and refuses links whose scheme or
 * host does not match SCHEME and HOST. parse_url does the work shared by both entry points: it
 * trims the text, splits off the scheme, and rebuilds host, path and href. parse_url_page handles
 * one optional link and can answer with an exit status, while navigation_paths handles a list and
 * skips what it cannot use. Both check scheme and host before they touch the path, and both pass
 * it through page_path last, because resolving dot segments can leave a doubled slash at the
 * front.
 */
#include "yeb_desktop/core/deep_link.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/log.h"
#include "base/percent.h"

namespace yeb_desktop::core::deep_link {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares byte for byte, so the scheme must already be lower-case, as parse_url makes it.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Takes an unsigned char, so bytes from 0x80 up reach the default and are accepted; outside the
// special schemes parse_url percent-encodes them afterwards. '%' is not listed, which lets an
// already encoded host through; the branch for special schemes tests for it separately.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// What the C0 control percent-encode set leaves alone (hosts and opaque paths).
constexpr base::percent::KeepSet C0_CONTROL_KEEP = base::percent::PRINTABLE_ASCII;
// What the path percent-encode set leaves alone; '?' and '#' end the path before we get here.
constexpr base::percent::KeepSet PATH_KEEP = C0_CONTROL_KEEP.without(" \"<>`{}");

bool single_dot(std::string_view s) { return s == "." || base::ascii::iequals(s, "%2e"); }
// Encoded dots count as dots: "/a/%2E%2e/b" has to resolve like "/a/../b", or the step up would
// survive as an ordinary segment.
bool double_dot(std::string_view s) {
  return s == ".." || base::ascii::iequals(s, ".%2e") || base::ascii::iequals(s, "%2e.") ||
         base::ascii::iequals(s, "%2e%2e");
}

// Segments of a path that starts with '/', encoded and with dot segments applied.
std::string serialise_path(std::string_view raw) {
  // Holds segments without their slashes. "/a/./b/../c" pushes a, skips the dot, pushes b, pops it
  // and pushes c, which gives "/a/c". Empty segments are kept, so "/a//b" comes out unchanged.
  std::vector<std::string> segments;
  // Steps over the leading '/', which the caller must have checked.
  size_t pos = 1;
  while (true) {
    const size_t slash = raw.find('/', pos);
    const bool last = slash == std::string_view::npos;
    std::string_view seg = raw.substr(pos, last ? std::string_view::npos : slash - pos);
    if (double_dot(seg)) {
      // At the root there is nothing to pop, so "/../x" becomes "/x".
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment to keep the trailing slash: "/a/b/.."
      // becomes "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(base::percent::encode(seg, PATH_KEEP));
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

UrlParseError failure(std::string m) { return UrlParseError{std::move(m)}; }

// A page that takes its path for a URL would read "//host/x" (or "/\host/x") as another site.
std::string page_path(std::string path) {
  // Resolving dots can create such a run: "/.//host" leaves serialise_path as "//host" and is cut
  // to "/host" here. An empty path or a single slash stays as it is.
  size_t run = 0;
  while (run < path.size() && (path[run] == '/' || path[run] == '\\')) ++run;
  if (run > 1) path.replace(0, run, "/");
  return path;
}

}  // namespace

base::Result<ParsedUrl, UrlParseError> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  size_t i = 0;
  // Text made up only of blanks and controls is empty by now and fails here too.
  if (text.empty() || !is_alpha(text[0])) return base::err(failure("relative URL without a base"));
  while (i < text.size() &&
         (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == text.size() || text[i] != ':') return base::err(failure("relative URL without a base"));
  ParsedUrl url;
  for (size_t k = 0; k < i; ++k) url.scheme += base::ascii::to_lower(text[k]);
  std::string_view rest = std::string_view(text).substr(i + 1);

  if (is_special(url.scheme)) {
    // Only whether it parses matters for these; such a link is refused either way.
    if (url.scheme != "file") {
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
      const size_t end = rest.find_first_of("/\\?#");
      std::string_view authority = rest.substr(0, end);
      // The last '@' ends the user part, so "u@v@h" has the host h.
      const size_t at = authority.rfind('@');
      if (at != std::string_view::npos) authority.remove_prefix(at + 1);
      std::string_view host = authority.substr(0, authority.rfind(':'));
      if (host.empty()) return base::err(failure("empty host"));
      for (unsigned char c : host) {
        if (forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F) {
          return base::err(failure("invalid domain character"));
        }
      }
      url.host = std::string(host);
      url.href = url.scheme + "://" + std::string(rest);
    } else {
      url.href = url.scheme + ":" + std::string(rest);
    }
    return url;
  }

  // Query and fragment are not needed; they end the path.
  const size_t tail = rest.find_first_of("?#");
  std::string_view before_tail = rest.substr(0, tail);
  // npos is tested first because substr throws when its start lies past the end.
  std::string_view after_tail = tail == std::string_view::npos ? std::string_view() : rest.substr(tail);

  if (before_tail.substr(0, 2) == "//") {
    std::string_view after = before_tail.substr(2);
    const size_t slash = after.find('/');
    std::string_view authority = after.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
    std::string userinfo;
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      // Keeps the '@', so href can be joined without asking whether there was a user part.
      userinfo = std::string(authority.substr(0, at + 1));
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string port;
    // Bracketed addresses are split first, since their own colons would be taken for the port
    // separator. In "[::1]:80" close is 4, the address is "::1" and the port text is "80".
    if (!host.empty() && host.front() == '[') {
      const size_t close = host.find(']');
      if (close == std::string_view::npos) return base::err(failure("unclosed IPv6 address"));
      for (char c : host.substr(1, close - 1)) {
        if (!(is_digit(c) || (base::ascii::to_lower(c) >= 'a' && base::ascii::to_lower(c) <= 'f') ||
              c == ':' || c == '.')) {
          return base::err(failure("invalid IPv6 address"));
        }
      }
      std::string_view after_close = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!after_close.empty()) {
        if (after_close.front() != ':') return base::err(failure("invalid IPv6 address"));
        port = std::string(after_close.substr(1));
      }
    } else {
      // Splitting at the first colon turns "h:1:2" into the port text "1:2", which the digit check
      // refuses.
      const size_t colon = host.find(':');
      if (colon != std::string_view::npos) {
        port = std::string(host.substr(colon + 1));
        host = host.substr(0, colon);
      }
    }
    // A bare colon, as in "h:", is accepted and drops out of href.
    if (!port.empty()) {
      uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) return base::err(failure("invalid port number"));
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Tested after each digit, so value never exceeds 65535 * 10 + 9 = 655359 and cannot
        // overflow, however long the port text is.
        if (value > 65535) return base::err(failure("invalid port number"));
      }
    }
    // An empty host is allowed only when it stands alone; a user part or a port needs a host to
    // belong to.
    if (host.empty() && (!userinfo.empty() || !port.empty())) return base::err(failure("empty host"));
    const bool ipv6 = !host.empty() && host.front() == '[';
    if (!ipv6 && std::any_of(host.begin(), host.end(), [](char c) { return forbidden_host(c); })) {
      return base::err(failure("invalid domain character"));
    }
    // An IPv6 address holds only checked ASCII here, so lower-casing it is all it needs.
    const std::string opaque =
        ipv6 ? base::ascii::lowercase(host) : base::percent::encode(host, C0_CONTROL_KEEP);
    // Outside IPv6 the letter case is kept, so the callers' comparison with HOST is
    // case-sensitive.
    url.host = opaque;
    url.path = path.empty() ? std::string() : serialise_path(path);
    url.href = url.scheme + "://" + userinfo + opaque + (port.empty() ? "" : ":" + port) + url.path +
               std::string(after_tail);
    return url;
  }

  if (!before_tail.empty() && before_tail.front() == '/') {
    url.path = serialise_path(before_tail);
  } else {
    // An opaque path: kept as written, bar controls and non-ASCII.
    url.path = base::percent::encode(before_tail, C0_CONTROL_KEEP);
  }
  url.href = url.scheme + ":" + url.path + std::string(after_tail);
  return url;
}

std::variant<std::optional<std::string>, ExitStatus> parse_url_page(
    const std::optional<std::string>& url_link) {
  // Having no link is not an error: the result is an empty optional, not an exit status.
  if (!url_link) return std::optional<std::string>();
  auto url = parse_url(*url_link);
  if (!url) {
    BASE_ERROR(TARGET, "Failed to parse url", base::log::disp("err", url.error().message),
               base::log::f("url", *url_link));
    return ExitStatus{1};
  }
  if (url->scheme != SCHEME) {
    BASE_ERROR(TARGET, "Invalid scheme", base::log::f("scheme", url->scheme),
               base::log::disp("url", url->href));
    return ExitStatus{1};
  }
  // A link such as "app:/x" has the right scheme but no host, and gives no path without logging
  // anything.
  if (!url->host) return std::optional<std::string>();
  if (*url->host != HOST) {
    BASE_ERROR(TARGET, "Invalid deep link");
    // Unlike a wrong scheme, a wrong host is logged but does not produce an exit status.
    return std::optional<std::string>();
  }
  return std::optional<std::string>(page_path(std::move(url->path)));
}

std::vector<std::string> navigation_paths(const std::vector<std::string>& urls) {
  // Keeps the input order and duplicates, but skipped links leave no gap, so indexes need not
  // match those of urls.
  std::vector<std::string> paths;
  for (const auto& text : urls) {
    auto url = parse_url(text);
    if (!url) {
      // The system hands over only URLs it could parse; anything else is not ours either.
      BASE_ERROR(TARGET, "Invalid scheme", base::log::f("scheme", std::string()), base::log::f("url", text));
      continue;
    }
    if (url->scheme != SCHEME) {
      BASE_ERROR(TARGET, "Invalid scheme", base::log::f("scheme", url->scheme),
                 base::log::disp("url", url->href));
      continue;
    }
    // Here a missing host is logged and skipped like a wrong one, whereas parse_url_page passes
    // over it silently.
    if (!url->host || *url->host != HOST) {
      BASE_ERROR(TARGET, "Invalid deep link", base::log::f("host", url->host));
      continue;
    }
    paths.push_back(page_path(std::move(url->path)));
  }
  return paths;
}

}  // namespace yeb_desktop::core::deep_link
