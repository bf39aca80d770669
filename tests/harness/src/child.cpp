/*
 * Runs a program with its output and error streams captured through two pipes. One thread per pipe
 * appends to a shared buffer under mu_ and signals cv_, on which the line waits sleep. The exit
 * status is collected by reap and kept in status_, and the paths that return it through wait or
 * stop join the readers first, so out() and err() are then complete.
 */
#include "torvo_test_harness/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvo_test_harness {

// Gives "exit 3" after a normal end with code 3, or "signal 15" after a SIGTERM.
std::string ExitStatus::describe() const {
  return exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
}

std::unique_ptr<Child> Child::start(const std::filesystem::path& program,
                                    const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    std::string* error, const std::optional<std::filesystem::path>& cwd) {
  int out[2];
  int err[2];
  // Close-on-exec keeps these descriptors out of other programs started meanwhile; the copies made
  // by dup2 below do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  std::vector<std::string> argv_s;
  argv_s.push_back(program.string());
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_s, so it must be complete before this loop; a later push_back
  // could move the strings.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto child = std::make_unique<Child>(Passkey{});
  const int rc = posix_spawn(&child->pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the readers would never see end of file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    if (error != nullptr) *error = std::string("cannot start ") + program.string() + ": " + std::strerror(rc);
    close(out[0]);
    close(err[0]);
    // Keeps the destructor from signalling a process that was never started.
    child->pid_ = -1;
    return nullptr;
  }
  // Set before the threads start: a reader that finished quickly would otherwise have its false
  // overwritten.
  child->open_[0] = child->open_[1] = true;
  child->readers_[0] = std::thread([c = child.get(), fd = out[0]] { c->reader(fd, 0); });
  child->readers_[1] = std::thread([c = child.get(), fd = err[0]] { c->reader(fd, 1); });
  return child;
}

Child::~Child() {
  if (pid_ > 0) stop(Ms(2'000));
  join_readers();
}

void Child::reader(int fd, int which) {
  char buf[4096];
  for (;;) {
    // Reads without the lock, so callers can use the buffers while this thread waits for data.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lk(mu_);
    streams_[which].append(buf, static_cast<size_t>(n));
    cv_.notify_all();
  }
  close(fd);
  std::lock_guard lk(mu_);
  open_[which] = false;
  cv_.notify_all();
}

void Child::join_readers() {
  for (auto& t : readers_) {
    if (t.joinable()) t.join();
  }
}

// Searches both streams from their beginning, so lines already taken by next_line count too. Text
// without its newline is not matched yet. Ends early once both pipes are closed.
bool Child::wait_for_line(std::string_view text, Ms deadline) {
  auto has_line = [&] {
    for (const auto& s : streams_) {
      size_t start = 0;
      for (size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', start)) {
        if (std::string_view(s).substr(start, nl - start).find(text) != std::string_view::npos) return true;
        start = nl + 1;
      }
    }
    return false;
  };
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, deadline, [&] { return has_line() || (!open_[0] && !open_[1]); });
  return has_line();
}

// Takes lines from standard output one at a time, with taken_ as the start of the next. For "a\nb"
// the first call returns "a" and sets taken_ to 2; the second returns nothing until "b" gets its
// newline.
std::optional<std::string> Child::next_line(Ms deadline) {
  std::unique_lock lk(mu_);
  auto nl = [&] { return streams_[0].find('\n', taken_); };
  cv_.wait_for(lk, deadline, [&] { return nl() != std::string::npos || !open_[0]; });
  const size_t end = nl();
  if (end == std::string::npos) return std::nullopt;
  std::string line = streams_[0].substr(taken_, end - taken_);
  taken_ = end + 1;
  return line;
}

std::optional<ExitStatus> Child::reap(bool block) {
  // A process can be waited for only once, so later calls must use the stored status.
  if (status_) return status_;
  int st = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return std::nullopt;
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  status_ = s;
  return status_;
}

std::optional<ExitStatus> Child::exits_within(Ms span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    if (auto s = reap(false)) {
      join_readers();
      return *s;
    }
    std::this_thread::sleep_for(Ms(5));
  }
  return std::nullopt;
}

ExitStatus Child::wait(Ms deadline) {
  if (auto s = exits_within(deadline)) return *s;
  // With zero grace, SIGKILL follows SIGTERM at once.
  return stop(Ms(0));
}

ExitStatus Child::stop(Ms grace) {
  // Checked before any signal: once reaped, the pid may belong to another process.
  if (auto s = reap(false)) {
    join_readers();
    return *s;
  }
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (auto s = reap(false)) {
      join_readers();
      return *s;
    }
    std::this_thread::sleep_for(Ms(5));
  }
  kill(pid_, SIGKILL);
  auto s = reap(true);
  join_readers();
  return s.value_or(ExitStatus{});
}

std::string Child::out() const {
  std::lock_guard lk(mu_);
  return streams_[0];
}

std::string Child::err() const {
  std::lock_guard lk(mu_);
  return streams_[1];
}

}  // namespace torvo_test_harness
