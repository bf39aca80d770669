#pragma once
// HTTP header list: names compared without regard to case, values kept as given.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/debug.h"

namespace klt_tamber_runtime_api::http {

class Headers {
 public:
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

  void debug_fmt(base::Formatter& f) const {
    auto m = f.debug_map();
    for (const auto& [n, v] : entries_) m.entry(n, v);
    m.finish();
  }

 private:
  static bool equal_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  }
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace klt_tamber_runtime_api::http
