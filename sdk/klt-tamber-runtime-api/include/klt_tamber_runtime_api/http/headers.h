/*
 * Keeps headers in a vector in the order their names were first inserted, and finds them by linear
 * search. Insertion, lookup and the sensitivity test share one ASCII case-folding comparison, so
 * they agree on what counts as the same name. Debug output walks the same list and replaces
 * sensitive values.
 */
#pragma once
// HTTP header list: names compared without regard to case, values kept as given.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"
#include "base/secret.h"

namespace klt_tamber_runtime_api::http {

class Headers {
 public:
  // Replaces the value when the name is present, so no two entries differ only in case. The first
  // spelling and position stay: inserting "Accept" and then "ACCEPT" leaves one entry named
  // "Accept" with the second value.
  Headers& insert(std::string name, std::string value) {
    for (auto& [n, v] : entries_) {
      if (equal_ignore_case(n, name)) {
        v = std::move(value);
        return *this;
      }
    }
    entries_.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // The view points into the stored value, so a later insert can leave it dangling.
  std::optional<std::string_view> get(std::string_view name) const {
    for (const auto& [n, v] : entries_) {
      if (equal_ignore_case(n, name)) return std::string_view(v);
    }
    return std::nullopt;
  }
  size_t size() const { return entries_.size(); }
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  // The id the service gave the request: "x-blvn-requestid", else "x-blv-request-id".
  std::optional<std::string_view> request_id() const {
    if (auto v = get("x-blvn-requestid")) return v;
    return get("x-blv-request-id");
  }

  // Credentials ride in headers once a request is signed: their values never reach a rendering.
  static bool is_sensitive(std::string_view name) {
    // The two fixed names must match whole, while "token" may stand anywhere in the name, as in
    // "X-Session-Token".
    return equal_ignore_case(name, "authorization") || equal_ignore_case(name, "proxy-authorization") ||
           contains_ignore_case(name, "token");
  }

  void debug_fmt(base::Formatter& f) const {
    auto m = f.debug_map();
    for (const auto& [n, v] : entries_) {
      if (is_sensitive(n)) {
        m.entry(n, base::REDACTED);
      } else {
        m.entry(n, v);
      }
    }
    m.finish();
  }

 private:
  static bool equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      // Folds only A to Z, independent of locale; other bytes must match exactly.
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
  static bool contains_ignore_case(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return false;
    // Adding on the left avoids an unsigned subtraction. For "x-token" and "token", i runs from 0
    // to 2 and matches at 2.
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
      if (equal_ignore_case(hay.substr(i, needle.size()), needle)) return true;
    }
    return false;
  }
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace klt_tamber_runtime_api::http
