#pragma once
// Shared pieces of the store's tests: a temporary HOME, file helpers and running code in a child.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "torvo_test_harness/temp_dir.h"

namespace yeb_settings::testing {

namespace fs = std::filesystem;

class TempHome {
 public:
  TempHome() {
    dir_ = temp_.path();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_home_) {
      setenv("HOME", old_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  const fs::path& dir() const { return dir_; }
  fs::path settings_file() const { return dir_ / ".torvo" / "settings" / "cli.json"; }
  fs::path database_file() const {
    return dir_ / "Library" / "Application Support" / "torvo-cli" / "data.sqlite3";
  }

 private:
  torvo_test_harness::TempDir temp_{"yeb_settings"};
  fs::path dir_;
  std::optional<std::string> old_home_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline unsigned file_mode(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Runs `f` in a forked child, which exits with 0 when none of its assertions failed; returns that
// status. Process-wide state (the global settings copy, the global database) stays in the child.
template <class F>
int run_in_child(F&& f) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    f();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Output of the sqlite3 command-line tool for one statement.
inline std::string sqlite3_cli(const fs::path& db, const std::string& sql) {
  std::string cmd = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace yeb_settings::testing
