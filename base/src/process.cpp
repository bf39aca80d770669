#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <ctime>

#include "base/child_process.h"
#include "base/scoped_fd.h"
#include "base/write_all.h"

extern char** environ;

namespace base::process {

namespace asio = boost::asio;

namespace {

struct Pipe {
  ScopedFd read, write;
};

Result<Pipe, IoError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(IoError::last_os_error());
  return Pipe{ScopedFd(fds[0]), ScopedFd(fds[1])};
}

// NULL-terminated views of strings that outlive them.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A child that stops reading its input must not end this process with SIGPIPE: the signal is
// blocked on this thread while the input is written, and one raised meanwhile is taken off before
// unblocking.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigpending(&before_);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    sigset_t now;
    sigpending(&now);
    if (!sigismember(&before_, SIGPIPE) && sigismember(&now, SIGPIPE)) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_, before_, old_;
};

// One output pipe read to its end, keeping at most `cap` bytes.
class Reader {
 public:
  Reader(asio::io_context& ctx, ScopedFd fd, std::string& into, bool& truncated, std::size_t cap)
      : pipe_(ctx), into_(into), truncated_(truncated), cap_(cap) {
    if (fd) pipe_.assign(fd.release());
  }
  void start() {
    pipe_.async_read_some(asio::buffer(buf_), [this](const boost::system::error_code& ec, std::size_t n) {
      const std::size_t room = cap_ - std::min(cap_, into_.size());
      into_.append(buf_.data(), std::min(n, room));
      if (n > room) truncated_ = true;
      if (ec) {
        abandon();  // end of file, or the pipe failed: what came is all there is
        return;
      }
      start();
    });
  }
  bool done() const { return done_; }
  void abandon() {
    boost::system::error_code ignored;
    pipe_.close(ignored);
    done_ = true;
  }

 private:
  asio::posix::stream_descriptor pipe_;
  std::array<char, 16384> buf_{};
  std::string& into_;
  bool& truncated_;
  std::size_t cap_;
  bool done_ = false;
};

Result<Output, IoError> run_impl(const std::vector<std::string>& argv, const Options& options,
                                 std::stop_token abandon) {
  if (argv.empty()) return err(IoError::from_errno(EINVAL));
  std::optional<Pipe> in;
  if (options.stdin_data) in = BASE_TRY(make_pipe());
  Pipe out = BASE_TRY(make_pipe());
  std::optional<Pipe> errp;
  if (!options.inherit_stderr) errp = BASE_TRY(make_pipe());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in) {
    posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  } else if (!options.inherit_stdin) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  if (errp) posix_spawn_file_actions_adddup2(&actions, errp->write.get(), STDERR_FILENO);
  if (options.working_directory)
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
  // The program starts with the signal state a fresh program expects, whatever this thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.process_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  auto args = c_strings(argv);
  std::vector<char*> envp;
  if (options.environment) envp = c_strings(*options.environment);
  char** env = options.environment ? envp.data() : environ;
  pid_t pid = -1;
  const int rc = options.search_path ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                                     : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (in) in->read.reset();
  out.write.reset();
  if (errp) errp->write.reset();
  if (rc != 0) return err(IoError::from_errno(rc));

  // The child's end is watched through a pidfd, beside the pipes, so one wait covers all three.
  const pid_t target = options.process_group ? -pid : pid;
  ScopedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    const auto e = IoError::last_os_error();
    ::kill(target, SIGKILL);
    (void)wait_for_child(pid);
    return err(e);
  }

  Output result;
  asio::io_context ctx(1);
  std::optional<SigpipeBlocked> no_sigpipe;
  if (in) no_sigpipe.emplace();
  Reader out_reader(ctx, std::move(out.read), result.out, result.out_truncated, options.output_cap);
  // Without a pipe of its own, standard error's reader starts done.
  Reader err_reader(ctx, errp ? std::move(errp->read) : ScopedFd(), result.err, result.err_truncated,
                    options.stderr_cap.value_or(options.output_cap));
  std::optional<asio::posix::stream_descriptor> input;
  asio::posix::stream_descriptor exit_watch(ctx, pidfd.release());
  asio::steady_timer deadline(ctx);
  bool ended = false, killed = false;

  // Once the child has ended, its pipes are read to their end; a child killed here may have left
  // something running that holds them, so they are dropped then.
  auto finish_if_done = [&] {
    if (ended && killed) {
      out_reader.abandon();
      err_reader.abandon();
    }
  };
  auto kill_child = [&](bool& why) {
    if (ended || killed) return;
    killed = true;
    why = true;
    ::kill(target, SIGKILL);
  };

  if (in) {
    input.emplace(ctx, in->write.release());
    asio::async_write(*input, asio::buffer(*options.stdin_data),
                      [&](const boost::system::error_code&, std::size_t) {
                        // A child that closed its input gets no more of it; its status tells the outcome.
                        boost::system::error_code ignored;
                        input->close(ignored);
                      });
  }
  out_reader.start();
  if (errp) {
    err_reader.start();
  } else {
    err_reader.abandon();
  }
  exit_watch.async_wait(asio::posix::descriptor_base::wait_read, [&](const boost::system::error_code&) {
    if (auto status = wait_for_child(pid)) {
      result.wait_status = *status;
      result.reaped = true;
    }
    ended = true;
    boost::system::error_code ignored;
    exit_watch.close(ignored);
    finish_if_done();
  });
  if (options.timeout) {
    deadline.expires_after(options.timeout->to_chrono());
    deadline.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) kill_child(result.timed_out);
    });
  }
  auto stop_now = [&] { asio::post(ctx, [&] { kill_child(result.stopped); }); };
  std::stop_callback on_stop(options.stop, stop_now);
  std::stop_callback on_abandon(abandon, stop_now);

  // One handler at a time on this thread, until the child has ended and the pipes are done.
  while (!(ended && out_reader.done() && err_reader.done())) {
    if (ctx.run_one() == 0) break;
    finish_if_done();
  }
  return result;
}

// The blocking half of run_async, owning everything it uses: a cancelled task leaves it running.
struct Job {
  std::vector<std::string> argv;
  Options options;
  std::stop_token abandon;
  Result<Output, IoError> operator()() const { return run_impl(argv, options, abandon); }
};

struct AbandonGuard {
  std::stop_source& source;
  bool done = false;
  ~AbandonGuard() {
    if (!done) source.request_stop();
  }
};

}  // namespace

bool Output::exited() const { return reaped && WIFEXITED(wait_status); }
std::optional<int> Output::exit_code() const {
  if (!exited()) return std::nullopt;
  return WEXITSTATUS(wait_status);
}
std::optional<int> Output::signal() const {
  if (!reaped || !WIFSIGNALED(wait_status)) return std::nullopt;
  return WTERMSIG(wait_status);
}
bool Output::success() const { return !timed_out && !stopped && exit_code() == 0; }

Result<Output, IoError> run(const std::vector<std::string>& argv, const Options& options) {
  return run_impl(argv, options, {});
}

Task<Result<Output, IoError>> run_async(std::vector<std::string> argv, Options options) {
  std::stop_source source;
  std::stop_token abandon;
  if (options.on_abandon == OnAbandon::Kill) abandon = source.get_token();
  AbandonGuard guard{source};
  Job job{std::move(argv), std::move(options), std::move(abandon)};
  auto task = blocking(std::move(job));
  auto result = co_await std::move(task);
  guard.done = true;
  co_return result;
}

Result<void, IoError> start_detached(const std::vector<std::string>& argv, const DetachedOptions& options) {
  if (argv.empty()) return err(IoError::from_errno(EINVAL));
  // Everything the children use is made before the fork: between fork and exec only
  // async-signal-safe calls are allowed.
  auto args = c_strings(argv);
  const std::vector<std::string> no_env;
  std::vector<char*> envp = c_strings(options.environment ? *options.environment : no_env);
  char** env = options.environment ? envp.data() : environ;
  const std::string cwd = options.working_directory ? options.working_directory->native() : std::string();
  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  Pipe report = BASE_TRY(make_pipe());
  const pid_t middle = ::fork();
  if (middle < 0) return err(IoError::last_os_error());
  if (middle == 0) {
    ::setsid();
    const pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) {
      ::dup2(null, STDIN_FILENO);
      ::close(null);
    }
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    int e = 0;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      e = errno;
    } else {
      if (options.search_path) {
        ::execvpe(args[0], args.data(), env);
      } else {
        ::execve(args[0], args.data(), env);
      }
      e = errno;
    }
    (void)write_all_errno(report.write.get(), &e, sizeof e);
    ::_exit(127);
  }
  report.write.reset();
  const auto middle_status = wait_for_child(middle);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_errno)) return err(IoError::from_errno(child_errno));
  if (!middle_status) return err(middle_status.error());
  if (!WIFEXITED(*middle_status) || WEXITSTATUS(*middle_status) != 0) return err(IoError::from_errno(EAGAIN));
  return {};
}

}  // namespace base::process
