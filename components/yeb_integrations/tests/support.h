#pragma once
// A sandboxed HOME for the process under test, restored afterwards.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/scoped_env.h"

namespace yeb_integrations_test {

namespace stdfs = std::filesystem;

inline std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const stdfs::path& p, const std::string& s) {
  stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << s;
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", box_.home());
    env_.set("TMPDIR", box_.tmp());
    env_.set("XDG_RUNTIME_DIR", box_.runtime_dir());
  }
  stdfs::path home() const { return box_.home(); }
  stdfs::path data() const { return box_.home() / "Library/Application Support/torvo-cli"; }

  // Some tests hand the home to another user, who must reach it whatever TMPDIR is.
  torvo_test_harness::Sandbox box_{torvo_test_harness::Sandbox::Reach::OtherUsers};
  torvo_test_harness::ScopedEnv env_;
};

// Runs `fn` in a child process that has dropped to the unprivileged user; the child's exit code is
// fn's result (0 = the check held).
inline int as_nobody(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace yeb_integrations_test
