#pragma once
// Reaping a child process.

#include <sys/types.h>

#include "base/io_error.h"
#include "base/result.h"

namespace base {

// Waits for the child `pid` to end, through interruptions by signals, and gives its wait status
// (read it with WIFEXITED and the like).
[[nodiscard]] Result<int, IoError> wait_for_child(pid_t pid);

}  // namespace base
