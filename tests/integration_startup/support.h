#pragma once
// What the start-up process tests share: the names they use, the line that says the application
// is up, and reading what a run left behind.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace startup_test {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;
using Ms = std::chrono::milliseconds;

inline const std::string MAIN_LOOP = "Main loop running";

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How often `part` occurs in `text`.
inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace startup_test
