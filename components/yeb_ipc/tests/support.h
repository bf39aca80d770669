#pragma once
// Shared pieces of the socket tests: a runtime, temporary folders and raw socket helpers.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "torvo_test_harness/temp_dir.h"

namespace yeb_ipc::testing {

inline std::shared_ptr<base::Runtime> runtime() {
  static auto rt = base::Runtime::build({.worker_threads = 2}).value();
  return rt;
}

template <class T>
T run(base::Task<T> task) {
  return base::block_on(*runtime(), std::move(task));
}

using TempDir = torvo_test_harness::TempDir;

// A listening Unix socket at `path`; closed when the returned descriptor is.
inline int listen_at(const std::filesystem::path& path, int backlog = 16) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode;
}

}  // namespace yeb_ipc::testing
