#include "klt_config/environment.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/numbers.h"

namespace klt_config::environment {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

bool forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// An IPv4 part as a URL parser reads it: decimal, 0x hex or leading-zero octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    v = v * base + d;
    if (v > 0xFFFFFFFFull * 256) return v;  // already too large; stop growing
  }
  return v;
}

// A host that ends in a number is an IPv4 address and must be a valid one.
bool host_ok(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (forbidden_host_char(c)) return false;
  }
  std::string_view labels = host;
  if (labels.ends_with('.')) labels.remove_suffix(1);
  const size_t dot = labels.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? labels : labels.substr(dot + 1);
  const bool numeric_last =
      !last.empty() && (ipv4_number(last).has_value() ||
                        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }));
  if (!numeric_last) return true;
  std::vector<uint64_t> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = labels.find('.', start);
    auto n = ipv4_number(labels.substr(start, end == std::string_view::npos ? end : end - start));
    if (!n) return false;
    parts.push_back(*n);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() > 4) return false;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] > 255) return false;
  }
  return parts.back() < (1ull << (8 * (5 - parts.size())));
}

bool url_ok(std::string_view in) {
  // Leading and trailing C0 controls and spaces are dropped; tabs and newlines anywhere.
  while (!in.empty() && static_cast<unsigned char>(in.front()) <= 0x20) in.remove_prefix(1);
  while (!in.empty() && static_cast<unsigned char>(in.back()) <= 0x20) in.remove_suffix(1);
  std::string s;
  for (char c : in) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }
  const size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(s[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = s[i];
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string scheme = base::ascii::lowercase(std::string_view(s).substr(0, colon));
  if (!is_special(scheme)) return true;
  std::string_view rest = std::string_view(s).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  const size_t bracket = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    uint32_t p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      p = p * 10 + static_cast<uint32_t>(c - '0');
      if (p > 65535) return false;
    }
  }
  return host_ok(host);
}

}  // namespace

void InvalidSettingText::debug_fmt(base::Formatter& f) const {
  f.debug_struct("InvalidSettingText").field("text", text_).field("what", what_).finish();
}

base::Result<bool, InvalidSettingText> parse_bool(std::string_view text) {
  if (base::ascii::iequals(text, "true")) return true;
  if (base::ascii::iequals(text, "false")) return false;
  return base::err(InvalidSettingText(std::string(text), "boolean"));
}

base::Result<uint32_t, InvalidSettingText> parse_uint(std::string_view text) {
  auto v = base::parse_int<uint32_t>(text);
  if (!v) return base::err(InvalidSettingText(std::string(text), "u32"));
  return *v;
}

base::Result<std::string, InvalidSettingText> parse_url(std::string_view text) {
  if (!url_ok(text)) return base::err(InvalidSettingText(std::string(text), "URL"));
  return std::string(text);
}

}  // namespace klt_config::environment
