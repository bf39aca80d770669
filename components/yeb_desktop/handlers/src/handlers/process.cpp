#include "yeb_desktop/handlers/process.h"

#include "base/async/timer.h"
#include "base/env.h"
#include "base/log.h"
#include "base/process.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "yeb_desktop/core/services.h"

namespace yeb_desktop::handlers::process {

namespace {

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
  for (auto& [name, value] : base::env::Env::real().vars()) out.push_back(name + "=" + value);
  return out;
}

void set_var(std::vector<std::string>& env, const std::string& key, const std::optional<std::string>& value) {
  const std::string prefix = key + "=";
  std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
  if (value) env.push_back(prefix + *value);
}

int32_t exit_code_of(const base::process::Output& out) {
  if (auto code = out.exit_code()) return *code;
  if (auto sig = out.signal()) return 128 + *sig;
  return 0;
}

}  // namespace

std::vector<std::string> local_environment(
    const std::vector<std::string>& base,
    const google::protobuf::RepeatedPtrField<::yeb_common::EnvironmentVariable>& changes) {
  std::vector<std::string> env = base;
  set_var(env, "Y_TERM", std::string(core::services::RUNNING_VERSION));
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
  std::vector<std::string> args = {request.executable()};
  args.insert(args.end(), request.arguments().begin(), request.arguments().end());
  base::process::Options options{
      .process_group = true,  // so a cancel reaches whatever it starts
      .search_path = true,
      .environment = local_environment(process_environment(), request.env()),
  };
  if (request.has_working_directory()) options.working_directory = request.working_directory();
  // A cancelled request kills the child's whole group; the run on the blocking pool then reaps it.
  auto ran = co_await base::process::run_async(std::move(args), std::move(options));
  if (!ran) co_return base::err(ran.error());
  co_return LocalOutput{std::move(ran->out), std::move(ran->err), exit_code_of(*ran)};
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
      co_return yeb_desktop_api::page_requests::Error("terminal_session_id is not a valid UUID: " +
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
      co_return yeb_desktop_api::page_requests::Error(
          "failed sending command to yebterm: sending on a closed channel");
    auto got = co_await base::timeout(remote_wait(request), rx.recv());
    if (!got) co_return "Timed out waiting for yebterm response";
    if (!*got)
      co_return yeb_desktop_api::page_requests::Error("Failed to receive yebterm response: " +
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
    co_return yeb_desktop_api::page_requests::Error("Failed running command " + base::debug(exe) + ": " +
                                                    ran.error().display());
  co_return yeb_desktop_api::RequestResultImpl::reply([&](::yeb::ServerOriginatedMessage& m) {
    auto* r = m.mutable_run_process_response();
    r->set_stdout(base::utf8::lossy(ran->out));
    r->set_stderr(base::utf8::lossy(ran->err));
    r->set_exit_code(ran->exit_code);
  });
}

}  // namespace yeb_desktop::handlers::process
