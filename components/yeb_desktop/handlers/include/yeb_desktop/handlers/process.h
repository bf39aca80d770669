#pragma once
// A page's request to run a program: inside a terminal session through its shim, or, when no
// session is there, as a child of the application.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/io_error.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_proto/messages.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_desktop::handlers::process {

inline constexpr std::string_view TARGET = "yeb_desktop::request::process";
// The shim gets at least this long to answer, whatever the request's own limit.
inline constexpr base::Duration MIN_REMOTE_WAIT = base::Duration::from_secs(10);

struct LocalOutput {
  std::string out;  // raw bytes
  std::string err;
  // The exit status, or 128 + the signal's number for a program ended by a signal.
  int32_t exit_code = 0;
};

// The child's environment: `base` (the application's), the fixed variables a page-run program
// gets, then the request's changes in order (an entry without a value removes the variable).
std::vector<std::string> local_environment(
    const std::vector<std::string>& base,
    const google::protobuf::RepeatedPtrField<::yeb_common::EnvironmentVariable>& changes);

// How long to wait for the shim: the request's time limit, never less than MIN_REMOTE_WAIT.
base::Duration remote_wait(const ::yeb::RunProcessRequest& request);

// Runs the program as a child in a process group of its own, with an empty standard input, and
// collects its output and exit status. When the task is cancelled (the page request's time limit,
// or its caller going away) the whole group is killed, so neither the program nor anything it
// started keeps running unseen.
[[nodiscard]] base::Task<base::Result<LocalOutput, base::IoError>> run_local(
    ::yeb::RunProcessRequest request);

// The native handler's run_process: through the chosen terminal session, else locally.
base::Task<yeb_desktop_api::RequestResult> run_process(::yeb::RunProcessRequest request,
                                                       yeb_remote_ipc::yebterm::YebtermState& state);

}  // namespace yeb_desktop::handlers::process
