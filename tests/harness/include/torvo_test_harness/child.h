#pragma once
// Starts a program with given arguments and environment, captures its standard output and error,
// waits for a line containing a text, and stops it (SIGTERM, then SIGKILL).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace torvo_test_harness {

struct ExitStatus {
  bool exited = false;  // ended through exit(); otherwise through a signal
  int code = -1;        // exit code when `exited`
  int signal = 0;       // the signal otherwise
  // "exit 0", "signal 9".
  std::string describe() const;
  bool success() const { return exited && code == 0; }
};

class Child {
  struct Passkey {};

 public:
  using Ms = std::chrono::milliseconds;
  explicit Child(Passkey) {}

  // Fails (returns none, with the reason in `error`) when the program cannot be started.
  static std::unique_ptr<Child> start(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& env, std::string* error = nullptr,
                                      const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~Child();  // stops the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // True once a complete line of stdout or stderr contains `text`; false at the deadline or when
  // both streams closed without such a line.
  bool wait_for_line(std::string_view text, Ms deadline = Ms(10'000));

  // The next line of standard output not yet taken (without its newline); none once the stream
  // ended without another complete line, or at the deadline.
  std::optional<std::string> next_line(Ms deadline = Ms(10'000));

  // Waits for the child to exit on its own; kills it at the deadline (the status then shows it).
  ExitStatus wait(Ms deadline = Ms(10'000));
  // How the child ended if it ended within `span`; none while it still runs after it. It is left
  // running.
  std::optional<ExitStatus> exits_within(Ms span);
  // SIGTERM, then SIGKILL after `grace`; returns how it ended. Idempotent.
  ExitStatus stop(Ms grace = Ms(5'000));

  // Everything captured so far (all of it once wait() or stop() returned).
  std::string out() const;
  std::string err() const;

 private:
  void reader(int fd, int which);
  std::optional<ExitStatus> reap(bool block);
  void join_readers();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string streams_[2];
  bool open_[2] = {false, false};
  std::size_t taken_ = 0;  // how much of standard output next_line() has handed out
  std::thread readers_[2];
};

}  // namespace torvo_test_harness
