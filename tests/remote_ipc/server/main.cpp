// Runs the terminal-shim server on SOCKET with a hook handler that prints what it sees, one line per
// event, so a test driving shims from other processes can check the server's side. Log lines of the
// server go to standard output as well.
//
//   remote_ipc_test_server SOCKET

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/async/runtime.h"
#include "base/log.h"
#include "yeb_remote_ipc/remote.h"

namespace {

using yeb_remote_ipc::HookResult;
using yeb_remote_ipc::RemoteHookHandler;
using yeb_remote_ipc::Session;
using yeb_remote_ipc::SessionId;
using yeb_remote_ipc::YebtermState;
namespace yebterm = yeb_remote_ipc::yebterm;
using yebterm::YebtermCommand;

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lk(g_out);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::shared_ptr<YebtermState> registry;

class PrintingSink : public base::log::Sink {
 public:
  void write(const base::log::Event& e) override {
    std::string line = std::string(base::log::level_name(e.level)) + " " + std::string(e.target) + ": " +
                       std::string(e.message);
    for (const auto& f : e.fields) line += " " + std::string(f.name) + "=" + f.value;
    say("log " + line);
    // The registry has dropped the session by the time its connection reports the end.
    if (registry && std::string_view(e.message).rfind("Disconnect from ", 0) == 0) {
      say("sessions " + std::to_string(registry->len()));
    }
  }
};

base::Task<void> await_answer(base::oneshot::Receiver<yebterm::ResponseValue> rx) {
  auto got = co_await rx.recv();
  if (got && got->has_run_process()) {
    say("run_process answer stdout=" + got->run_process().stdout());
  } else {
    say("run_process no answer");
  }
}

// Prints each edit-buffer hook and asks the shim to run a process in answer to the first one.
class PrintingHandler : public RemoteHookHandler {
 public:
  base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, Session session) override {
    say("sessions " + std::to_string(registry->len()));
    say("hook edit_buffer text=" + hook.text() + " context_session=" + hook.context().session_id() +
        " session=" + session.id().to_string());
    auto [cmd, rx] = YebtermCommand::run_process("uname", {"-s"}, std::nullopt, {}, std::nullopt);
    auto sender = session.with([](yebterm::YebtermSession& s) { return s.command_sender; });
    if (sender) (void)sender->send(std::move(cmd));
    base::spawn(await_answer(std::move(rx)));
    ::remote::Clientbound::Response answer;
    answer.mutable_empty();
    co_return answer;
  }
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook, Session) override {
    co_return std::nullopt;
  }
  base::Task<HookResult> prompt(::local::PromptHook, Session) override { co_return std::nullopt; }
  base::Task<HookResult> pre_exec(::local::PreExecHook, Session) override { co_return std::nullopt; }
  base::Task<HookResult> post_exec(::local::PostExecHook, Session) override { co_return std::nullopt; }
};

// True once a socket bound at `path` listens. The file exists from the bind on, a moment before the
// listen; the kernel's table of Unix sockets tells the two apart (a listener has the accepting flag).
bool listening(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, inode, bound;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    std::getline(fields >> std::ws, bound);  // the rest of the line: a path may hold spaces
    if (bound == path && (std::stoul(flags, nullptr, 16) & 0x10000) != 0) return true;
  }
  return false;
}

base::Task<void> serve(std::string path, std::shared_ptr<YebtermState> state) {
  auto r =
      co_await yeb_remote_ipc::remote::start_remote_ipc(path, state, std::make_shared<PrintingHandler>());
  say(r ? "server ended" : "server failed: " + r.error().display());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: remote_ipc_test_server SOCKET\n");
    return 64;
  }
  base::log::set_filter(base::log::level_filter(base::log::Level::Info));
  base::log::add_sink(std::make_shared<PrintingSink>());
  auto rt = yeb_remote_ipc::remote::server_runtime().value();
  auto state = std::make_shared<YebtermState>();
  registry = state;
  base::spawn(*rt, serve(argv[1], state));
  while (!listening(argv[1])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  say("listening");
  // The test ends the program with a signal.
  for (;;) ::pause();
}
