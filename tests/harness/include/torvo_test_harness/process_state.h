#pragma once
// Whether a process still runs, for tests that end processes they did not start directly.

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace torvo_test_harness {

// Gone, or a zombie that nobody in the test is bound to reap: either way it runs no more.
inline bool process_stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return text.empty() || (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
}

}  // namespace torvo_test_harness
