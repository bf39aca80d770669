#pragma once
// Whether an edited text file still holds a user's lines, byte for byte and in their order.

#include <functional>
#include <string>
#include <vector>

namespace torvo_test_harness {

// The lines of `text` without their LF (a CR stays part of its line).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    out.push_back(text.substr(at, lf - at));
    at = lf + 1;
  }
  return out;
}

// Empty when `now` holds every line of `user` byte for byte and in order, with only lines that
// `extra` accepts between them; else the first line that is wrong.
inline std::string lines_kept(const std::string& now, const std::string& user,
                              const std::function<bool(const std::string&)>& extra) {
  const auto want = split_lines(user);
  size_t next = 0;
  for (const auto& line : split_lines(now)) {
    if (next < want.size() && line == want[next]) {
      ++next;
    } else if (!extra(line)) {
      return "unexpected line: " + line;
    }
  }
  return next < want.size() ? "lost line: " + want[next] : "";
}

}  // namespace torvo_test_harness
