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

// A sandbox for a headless start: no display, logs without colour at `log_level`.
struct HeadlessSandbox : Sandbox {
  explicit HeadlessSandbox(const std::string& log_level = "info") {
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    set_env("Y_LOG_LEVEL", log_level);
    set_env("NO_COLOR", "1");
  }
  void write_settings(const std::string& json) const {
    fs::create_directories(home() / ".torvo" / "settings");
    std::ofstream(home() / ".torvo" / "settings" / "cli.json") << json;
  }
  std::unique_ptr<Child> start(std::vector<std::string> args) const {
    std::string error;
    auto c =
        Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), std::move(args), env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  fs::path desktop_socket() const { return tmp() / "torvorun" / "desktop.sock"; }
  // Sends the local messages (text format) on one connection to the running application, as the
  // command-line tools do, and returns the `answers` answers' text forms.
  std::vector<std::string> converse(const std::vector<std::string>& messages, int answers) const {
    std::vector<std::string> args = {"--socket", desktop_socket().string()};
    for (const auto& m : messages) {
      args.push_back("--message");
      args.push_back(m);
    }
    args.push_back("--answers");
    args.push_back(std::to_string(answers));
    std::string error;
    auto cli = Child::start(torvo_test_harness::binary_path("fake_cli"), args, env(), &error);
    EXPECT_TRUE(cli) << error;
    if (!cli) return {};
    EXPECT_TRUE(cli->wait(Ms(60'000)).success()) << cli->out() << cli->err();
    std::vector<std::string> lines;
    std::istringstream out(cli->out());
    for (std::string line; std::getline(out, line);) {
      if (line.rfind("answer ", 0) == 0) lines.push_back(line.substr(7));
    }
    return lines;
  }
};

// Whether one line of `text` holds every part.
inline bool has_line(const std::string& text, std::initializer_list<std::string_view> parts) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    bool all = true;
    for (auto p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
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
