/*
 * Waits for a child and returns its raw wait status, retrying when a signal interrupts.
 */
#include "base/child_process.h"

#include <sys/wait.h>

#include <cerrno>

namespace base {

Result<int, IoError> wait_for_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return err(IoError::last_os_error());
  }
  return status;
}

}  // namespace base
