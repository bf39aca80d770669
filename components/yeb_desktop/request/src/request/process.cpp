#include "yeb_desktop/request/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "base/async/timer.h"
#include "base/cancellation.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "yeb_desktop/core/services.h"

extern char** environ;

namespace yeb_desktop::request::process {

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using base::log::dbg;
using base::log::f;
using yeb_desktop_api::RequestResult;
using yeb_remote_ipc::yebterm::YebtermCommand;
using yeb_remote_ipc::yebterm::YebtermSession;

template <class T>
using Task = base::Task<T>;

constexpr std::size_t LOG_LIMIT = 512;

std::optional<base::Duration> timeout_of(const ::yeb::RunProcessRequest& r) {
  if (!r.has_timeout()) return std::nullopt;
  return base::Duration::from_secs(r.timeout().secs()) + base::Duration::from_nanos(r.timeout().nanos());
}

// Log fields carry no environment values and only the start of long texts: pages pass tokens and
// file contents in both.
std::string clipped(std::string text) { return base::utf8::clip_for_log(std::move(text), LOG_LIMIT); }

std::string env_for_log(const ::yeb::RunProcessRequest& r) {
  std::vector<std::string> keys;
  for (const auto& e : r.env())
    keys.push_back(e.key() + (e.has_value() ? "=" + std::string(base::REDACTED) : ""));
  return clipped(base::debug(keys));
}

std::string args_for_log(const ::yeb::RunProcessRequest& r) {
  return clipped(base::debug(std::vector<std::string>(r.arguments().begin(), r.arguments().end())));
}

std::vector<std::string> process_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void set_var(std::vector<std::string>& env, const std::string& key, const std::optional<std::string>& value) {
  const std::string prefix = key + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  if (value) env.push_back(prefix + *value);
}

Task<std::string> read_all(asio::posix::stream_descriptor& pipe) {
  std::string out;
  std::array<char, 16384> buf{};
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    base::rethrow_if_cancelled(ec);
    out.append(buf.data(), n);
    if (ec) co_return out;  // end of file, or the pipe failed: what came is all there is
  }
}

int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// Kills the child's whole group unless the child was seen to end. The group outlives its leader
// while any member lives, and its id is not handed out again meanwhile.
struct GroupGuard {
  pid_t pgid;
  bool ended = false;
  ~GroupGuard() {
    if (!ended) ::kill(-pgid, SIGKILL);
  }
};

}  // namespace

std::vector<std::string> local_environment(
    const std::vector<std::string>& base,
    const google::protobuf::RepeatedPtrField<::yeb_common::EnvironmentVariable>& changes) {
  std::vector<std::string> env = base;
  set_var(env, "Y_TERM", std::string(startup::RUNNING_VERSION));
  set_var(env, "PROCESS_LAUNCHED_BY_Y", "1");
  set_var(env, "HISTFILE", "");
  set_var(env, "HISTCONTROL", "ignoreboth");
  set_var(env, "TERM", "xterm-256color");
  for (const auto& c : changes) {
    set_var(env, c.key(), c.has_value() ? std::optional<std::string>(c.value()) : std::nullopt);
  }
  return env;
}

base::Duration remote_wait(const ::yeb::RunProcessRequest& request) {
  const base::Duration asked = timeout_of(request).value_or(base::Duration::zero());
  return asked > MIN_REMOTE_WAIT ? asked : MIN_REMOTE_WAIT;
}

base::Task<base::Result<LocalOutput, base::IoError>> run_local(::yeb::RunProcessRequest request) {
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) co_return base::err(base::IoError::last_os_error());
  base::ScopedFd out_r(out_fds[0]), out_w(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) co_return base::err(base::IoError::last_os_error());
  base::ScopedFd err_r(err_fds[0]), err_w(err_fds[1]);

  std::vector<std::string> args = {request.executable()};
  args.insert(args.end(), request.arguments().begin(), request.arguments().end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = local_environment(process_environment(), request.env());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  if (request.has_working_directory())
    posix_spawn_file_actions_addchdir_np(&actions, request.working_directory().c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own group, so a cancel reaches whatever it starts; signals as a fresh program expects them.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, request.executable().c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) co_return base::err(base::IoError::from_errno(rc));
  GroupGuard group{pid};
  out_w.reset();
  err_w.reset();

  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor out_pipe(ex, out_r.release());
  asio::posix::stream_descriptor err_pipe(ex, err_r.release());
  // The wait runs on the blocking pool; a cancelled request leaves it waiting for the killed
  // child, which it then reaps.
  auto wait = [pid]() -> Task<int> {
    co_return co_await base::blocking([pid] { return base::wait_for_child(pid).value_or(0); });
  };
  auto [out, err, status] = co_await (read_all(out_pipe) && read_all(err_pipe) && wait());
  group.ended = true;
  co_return LocalOutput{std::move(out), std::move(err), exit_code_of(status)};
}

base::Task<RequestResult> run_process(::yeb::RunProcessRequest request,
                                      yeb_remote_ipc::yebterm::YebtermState& state) {
  BASE_DEBUG(TARGET, "Running command",
             f("term_session", request.has_terminal_session_id()
                                   ? std::optional<std::string>(request.terminal_session_id())
                                   : std::nullopt),
             f("exe", clipped(request.executable())), base::log::Field{"args", args_for_log(request)},
             f("cwd", request.working_directory()), base::log::Field{"env", env_for_log(request)},
             dbg("timeout", timeout_of(request)));

  std::optional<yeb_remote_ipc::yebterm::SessionId> id;
  if (request.has_terminal_session_id()) {
    auto parsed = base::parse_uuid(request.terminal_session_id());
    if (!parsed)
      co_return yeb_desktop_api::requests::Error("terminal_session_id is not a valid UUID: " +
                                                 parsed.error().display());
    id = yeb_remote_ipc::yebterm::SessionId(*parsed);
  }

  auto sender = state.with_maybe_id(id, [](YebtermSession& s) { return s.command_sender; });
  if (sender) {
    std::optional<std::string> cwd;
    if (request.has_working_directory()) cwd = request.working_directory();
    auto [command, rx] = YebtermCommand::run_process(
        request.executable(), {request.arguments().begin(), request.arguments().end()}, std::move(cwd),
        {request.env().begin(), request.env().end()}, timeout_of(request));
    if (auto sent = sender->send(std::move(command)); !sent)
      co_return yeb_desktop_api::requests::Error(
          "failed sending command to yebterm: sending on a closed channel");
    auto got = co_await base::timeout(remote_wait(request), rx.recv());
    if (!got) co_return "Timed out waiting for yebterm response";
    if (!*got)
      co_return yeb_desktop_api::requests::Error("Failed to receive yebterm response: " +
                                                 got->error().display());
    auto& response = **got;
    if (response.response_case() != yeb_remote_ipc::yebterm::ResponseValue::kRunProcess)
      co_return "invalid response type";
    co_return yeb_desktop_api::RequestResultImpl::reply([&](::yeb::ServerOriginatedMessage& m) {
      *m.mutable_run_process_response() = response.run_process();
    });
  }

  BASE_DEBUG(TARGET, "running locally");
  const std::string exe = request.executable();
  auto ran = co_await run_local(std::move(request));
  if (!ran)
    co_return yeb_desktop_api::requests::Error("Failed running command " + base::debug(exe) + ": " +
                                               ran.error().display());
  co_return yeb_desktop_api::RequestResultImpl::reply([&](::yeb::ServerOriginatedMessage& m) {
    auto* r = m.mutable_run_process_response();
    r->set_stdout(base::utf8::lossy(ran->out));
    r->set_stderr(base::utf8::lossy(ran->err));
    r->set_exit_code(ran->exit_code);
  });
}

}  // namespace yeb_desktop::request::process
