#pragma once
// A short run of another program with its output captured, its input empty and a time limit: the
// command-line tool's steps, the shim copies' version probe, the login-item command.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"

namespace yeb_integrations {

struct ProcessOutput {
  bool success = false;    // exited with status 0
  bool timed_out = false;  // killed at the time limit or on a stop request
  std::string out;
  std::string err;
};

// Runs `program` with `args` (argv[0] is the program's path) and waits for it. A program still
// running at `timeout`, or when `stop` is requested, is killed. The error is the failure to start it.
[[nodiscard]] base::Result<ProcessOutput, base::IoError> run_captured(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt, std::stop_token stop = {});

}  // namespace yeb_integrations
