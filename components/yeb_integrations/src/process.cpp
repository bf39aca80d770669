#include "yeb_integrations/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/child_process.h"

extern char** environ;

namespace yeb_integrations {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// How often a run without a time limit looks at its stop request.
constexpr int STOP_POLL_MS = 50;

}  // namespace

base::Result<ProcessOutput, base::IoError> run_captured(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        std::optional<std::chrono::milliseconds> timeout,
                                                        std::stop_token stop) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return base::err(base::IoError::last_os_error());
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return base::err(base::IoError::last_os_error());
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const std::string path = program.string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  out_w.close();
  err_w.close();
  if (rc != 0) return base::err(base::IoError::from_errno(rc));

  ProcessOutput result;
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    if (stop.stop_requested()) {
      result.timed_out = true;
      break;
    }
    int wait_ms = STOP_POLL_MS;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      if (!stop.stop_possible()) wait_ms = static_cast<int>(left.count());
      wait_ms = std::min<long long>(wait_ms, left.count());
    } else if (!stop.stop_possible()) {
      wait_ms = -1;
    }
    pollfd p[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    const int n = ::poll(p, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      if (got <= 0) {
        fd.close();
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(got));
      }
    }
  }
  if (result.timed_out) ::kill(pid, SIGKILL);
  // A child that cannot be reaped has not been seen to succeed.
  const auto status = base::wait_for_child(pid);
  result.success = !result.timed_out && status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return result;
}

}  // namespace yeb_integrations
