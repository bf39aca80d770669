#pragma once
// Running a program to its end: its input written, both output pipes read to their end at once (so
// a child that fills one pipe while the other is waited on never stalls), and the child always
// reaped. A time-out, a stop request or an abandoned wait kills the child, and with it its whole
// process group when it has one of its own.
//
//   auto out = base::process::run({"/usr/bin/tool", "--list"}, {.timeout = Duration::from_secs(5)});
//   auto out = co_await base::process::run_async({"sh", "-c", cmd}, {.search_path = true});
//
// `run` blocks the calling thread: call it from the blocking pool or a plain thread, never from a
// runtime worker. `run_async` is the same on the blocking pool, for tasks.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/io_error.h"
#include "base/result.h"
#include "base/time.h"

namespace base::process {

// What a cancelled `run_async` does to a child still running.
enum class OnAbandon {
  Kill,
  // The child runs on; it is still read to its end and reaped on the blocking pool, and its
  // output dropped.
  Detach,
};

struct Options {
  // Written to the child's standard input, which is then closed. None: the input is /dev/null. A
  // child that exits or closes its input early gets no more of it, without a SIGPIPE here.
  std::optional<std::string> stdin_data{};
  // Without `stdin_data`, the child reads this process's standard input instead of /dev/null.
  bool inherit_stdin = false;
  // From the start; the child is then killed and `timed_out` set.
  std::optional<Duration> timeout{};
  // The child leads a process group of its own, so what it starts is killed with it.
  bool process_group = false;
  // The most bytes kept of standard output and of standard error (each); the rest is read and
  // dropped, and `out_truncated` or `err_truncated` set.
  std::size_t output_cap = std::numeric_limits<std::size_t>::max();
  // A cap of standard error's own, where it differs.
  std::optional<std::size_t> stderr_cap{};
  // Standard error goes where this process's goes (a log, the terminal) instead of into `err`.
  bool inherit_stderr = false;
  // argv[0] without a '/' is looked up on this process's PATH.
  bool search_path = false;
  // "NAME=value" entries; none: this process's environment.
  std::optional<std::vector<std::string>> environment{};
  std::optional<std::filesystem::path> working_directory{};
  // A stop request kills the child and sets `stopped`.
  std::stop_token stop{};
  OnAbandon on_abandon = OnAbandon::Kill;
};

struct Output {
  // False when the child's status could not be collected (something else reaped it): then it was
  // not seen to succeed, and the status fields say nothing.
  bool reaped = false;
  int wait_status = 0;  // as waitpid gives it
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  bool timed_out = false;
  bool stopped = false;

  bool exited() const;
  // The exit code when the child exited, else none.
  std::optional<int> exit_code() const;
  // The signal that ended the child, else none.
  std::optional<int> signal() const;
  // Reaped, exited with code 0, and was not killed here.
  bool success() const;
};

// Fails only when the child cannot be started (the error of the spawn: ENOENT for a missing
// program, EACCES, ...) or the pipes cannot be made; what the child did is in the Output.
[[nodiscard]] Result<Output, IoError> run(const std::vector<std::string>& argv, const Options& options = {});

[[nodiscard]] Task<Result<Output, IoError>> run_async(std::vector<std::string> argv, Options options = {});

struct DetachedOptions {
  bool search_path = false;
  std::optional<std::vector<std::string>> environment{};
  std::optional<std::filesystem::path> working_directory{};
};

// Starts a program that outlives this process and is not waited for: in a session of its own,
// input from /dev/null, output inherited. An intermediate child starts it and exits at once, so it
// is the init process's child and never lingers here as a zombie. Fails when it cannot be started.
[[nodiscard]] Result<void, IoError> start_detached(const std::vector<std::string>& argv,
                                                   const DetachedOptions& options = {});

}  // namespace base::process
