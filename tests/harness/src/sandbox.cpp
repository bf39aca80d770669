#include "torvo_test_harness/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace torvo_test_harness {

namespace fs = std::filesystem;

namespace {

const Sandbox* entered = nullptr;

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

Sandbox::Sandbox(Reach reach)
    : root_("torvo-sandbox", reach == Reach::OtherUsers ? shared_temp_root() : temp_root()) {
  for (const auto& dir : {home(), tmp(), runtime_dir()}) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  }
}

std::map<std::string, std::optional<std::string>> Sandbox::variables() const {
  return {{"HOME", home().string()},
          {"TMPDIR", tmp().string()},
          {"XDG_RUNTIME_DIR", runtime_dir().string()},
          {"XDG_CACHE_HOME", std::nullopt},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"XDG_DATA_HOME", std::nullopt},
          {"XDG_STATE_HOME", std::nullopt},
          // The instance-metadata address is off this machine; a test that wants it names a fake.
          {"KLT_VEXA_METADATA_DISABLED", "true"}};
}

std::vector<std::string> Sandbox::env() const {
  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : variables()) vars[name] = value;
  // A program started here sends every cloud service call (telemetry at start, sign-in) to a closed
  // loopback port unless the test names a fake; tests in this process keep the real defaults.
  vars["KLT_ENDPOINT_URL"] = "http://127.0.0.1:9";
  for (const auto& [name, value] : extra_) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

ProcessSandbox::ProcessSandbox() : outer_(entered) {
  for (const auto& [name, value] : sandbox_.variables()) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    apply(name, value);
  }
  entered = &sandbox_;
}

ProcessSandbox::~ProcessSandbox() {
  entered = outer_;
  for (const auto& [name, value] : saved_) apply(name, value);
}

namespace {

// The processes whose parent is this one and that have not ended yet (a zombie has ended).
std::vector<pid_t> running_children() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Read with plain calls: the process may end meanwhile, and then the read fails (no such process).
    const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) continue;
    const std::string stat(buf, static_cast<size_t>(n));
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) continue;
    if (parent == self && state != 'Z' && state != 'X') out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

}  // namespace

void end_child_processes(std::chrono::milliseconds grace) {
  auto children = running_children();
  for (pid_t pid : children) ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (!(children = running_children()).empty()) {
    if (std::chrono::steady_clock::now() > until) {
      for (pid_t pid : children) ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

const Sandbox* process_sandbox() { return entered; }

fs::path binary_path(const std::string& name) { return fs::path(TORVO_BIN_DIR) / name; }

fs::path find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = fs::path(dir) / program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace torvo_test_harness
