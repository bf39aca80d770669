#pragma once
// What the start-up process tests share: the names they use, the line that says the application
// is up, and reading what a run left behind.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tls_testing/pki.h"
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

// Polls a condition of the file system, which has nothing to wait on, until the deadline.
template <class F>
bool eventually(F done, Ms deadline = Ms(60'000)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(Ms(20));
  }
  return true;
}

// A suite whose fakes serve HTTPS: a test CA and a server certificate for "localhost", made once.
class WithTestCa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new tls::test::Pki();
    pki_->key("ca", "p256");
    pki_->cert("ca", tls::test::Pki::kCa);
    pki_->key("srv", "p256");
    pki_->cert("srv", tls::test::Pki::server("localhost"), "ca");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static inline tls::test::Pki* pki_ = nullptr;
};

}  // namespace startup_test
