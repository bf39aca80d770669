/*
 * Parses version text into a SemVer, writes it back and gives versions a total order. Parsing cuts
 * the text at its separators and hands the lists after them to one splitter, which rejects the
 * whole version if a single field is bad. Ordering walks the same field lists, so it relies on
 * them being non-empty strings, as the parser leaves them.
 */
#include "yeb_install/semver.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace yeb_install {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned long long> number(std::string_view s) {
  // Nineteen digits is the longest length that always fits: 9999999999999999999 is below the
  // 64-bit limit of 18446744073709551615, so stoull cannot throw here.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(std::string(s));
}

std::optional<std::vector<std::string>> fields(std::string_view s, bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view f =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches empty input, "a..b" and a trailing dot, so a list that is returned has at least one
    // field.
    if (f.empty()) return std::nullopt;
    for (char c : f) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return std::nullopt;
    }
    if (numeric_no_leading_zero && all_digits(f) && f.size() > 1 && f[0] == '0') return std::nullopt;
    out.emplace_back(f);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Digit-only fields by value, of any length; at equal value the one with fewer leading zeros first
// (pre-release fields never have any).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // The size() - 1 bound keeps one digit of an all-zero field. "007" against "07" leaves "7"
  // twice, so the zero counts 2 and 1 decide and "07" comes first.
  const size_t za = std::min(a.find_first_not_of('0'), a.size() - 1);
  const size_t zb = std::min(b.find_first_not_of('0'), b.size() - 1);
  const std::string_view va = a.substr(za), vb = b.substr(zb);
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  if (auto c = va <=> vb; c != 0) return c;
  return za <=> zb;
}

std::strong_ordering compare_fields(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      if (auto c = compare_numeric(a[i], b[i]); c != 0) return c;
    } else if (na != nb) {
      // A digit-only field sorts below one with letters or hyphens, so "1" precedes "alpha".
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  // With equal leading fields the shorter list comes first: "rc" before "rc.1".
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may hold hyphens: "1.2.3+a-b" has no pre-release.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto b = fields(text.substr(plus + 1), false);
    if (!b) return std::nullopt;
    v.build = std::move(*b);
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto p = fields(text.substr(dash + 1), true);
    if (!p) return std::nullopt;
    v.pre = std::move(*p);
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  size_t d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto ma = number(text.substr(0, d1));
  auto mi = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto pa = number(text.substr(d2 + 1));
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& f) {
    for (size_t i = 0; i < f.size(); ++i) {
      out += i ? '.' : lead;
      out += f[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

// Build fields count too, so versions differing only there are not equal: 1.0.0-rc.1 < 1.0.0 <
// 1.0.0+1.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_fields(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_fields(a.build, b.build);
}

}  // namespace yeb_install
