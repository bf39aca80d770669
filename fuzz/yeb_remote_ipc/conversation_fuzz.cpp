// A whole shim conversation through the real connection code: the input is a script of frames
// (handshakes, hooks, answers, pongs, arbitrary payloads) and raw bytes, written into one end of a
// socket pair whose other end the server serves. The shim then hangs up; the connection must end,
// leave no session behind, and everything it sent must be whole frames of Clientbound messages.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/log.h"
#include "yeb_ipc/framed.h"
#include "yeb_proto/frame.h"
#include "yeb_proto/messages.h"
#include "yeb_remote_ipc/remote.h"

namespace {

using yeb_remote_ipc::HookResult;
using yeb_remote_ipc::RemoteHookHandler;
using yeb_remote_ipc::Session;
using yeb_remote_ipc::SessionId;
using yeb_remote_ipc::YebtermState;
namespace yebterm = yeb_remote_ipc::yebterm;
namespace server = yeb_remote_ipc::remote;

struct Script {
  std::span<const std::uint8_t> rest;
  bool done() const { return rest.empty(); }
  std::uint8_t byte() {
    if (rest.empty()) return 0;
    const std::uint8_t b = rest[0];
    rest = rest.subspan(1);
    return b;
  }
  std::string text() {
    const std::size_t n = std::min<std::size_t>(byte() % 24, rest.size());
    std::string s(reinterpret_cast<const char*>(rest.data()), n);
    rest = rest.subspan(n);
    return s;
  }
  std::vector<std::uint8_t> bytes() {
    const std::size_t n = std::min<std::size_t>(byte(), rest.size());
    std::vector<std::uint8_t> v(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(n);
    return v;
  }
};

// Answers some hooks, declines others, fails one kind, and asks the shim to run a process in
// answer to an edit-buffer hook, so the host-to-shim request path and its answers run too.
class Handler : public RemoteHookHandler {
 public:
  base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, Session session) override {
    if (!hook.text().empty() && hook.text()[0] == 'r') {
      auto [cmd, rx] = yebterm::YebtermCommand::run_process("uname", {"-s"}, std::nullopt, {}, std::nullopt);
      auto sender = session.with([](yebterm::YebtermSession& s) { return s.command_sender; });
      if (sender) (void)sender->send(std::move(cmd));
    }
    ::remote::Clientbound::Response answer;
    answer.mutable_empty();
    co_return answer;
  }
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook, Session) override {
    co_return std::nullopt;
  }
  base::Task<HookResult> prompt(::local::PromptHook, Session) override {
    co_return base::err(base::BoxError(base::StringError("prompt went wrong")));
  }
  base::Task<HookResult> pre_exec(::local::PreExecHook, Session) override {
    ::remote::Clientbound::Response answer;
    answer.mutable_empty();
    co_return answer;
  }
  base::Task<HookResult> post_exec(::local::PostExecHook, Session) override { co_return std::nullopt; }
};

std::vector<std::uint8_t> frame_of(const google::protobuf::Message& m) {
  auto f = yeb_proto::encode_yeb_protobuf(m);
  if (!f) std::abort();
  return {f->span().begin(), f->span().end()};
}

// A frame header (of a valid kind) around an arbitrary payload.
std::vector<std::uint8_t> frame_around(std::vector<std::uint8_t> payload) {
  auto out = frame_of(::remote::Hostbound());
  out.resize(yeb_proto::FRAME_HEADER_LEN - 8);
  const std::uint64_t n = payload.size();
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void fill_context(Script& s, ::yeb_common::ShellContext* ctx) {
  ctx->set_session_id(s.text());
  if (s.byte() & 1) ctx->set_pid(static_cast<std::int32_t>(s.byte()));
  if (s.byte() & 1) ctx->set_current_working_directory(s.text());
}

std::vector<std::uint8_t> next_chunk(Script& s) {
  ::remote::Hostbound h;
  switch (s.byte() % 7) {
    case 0:
      return s.bytes();
    case 1: {
      auto* hs = h.mutable_handshake();
      hs->set_id(s.text());
      hs->set_secret(s.text());
      if (s.byte() & 1) hs->set_parent_id(s.text());
      break;
    }
    case 2: {
      auto* r = h.mutable_request();
      if (s.byte() & 1) r->set_nonce(s.byte());
      switch (s.byte() % 6) {
        case 0: {
          auto* e = r->mutable_edit_buffer();
          e->set_text(s.text());
          e->set_cursor(static_cast<std::int64_t>(s.byte()) - 128);
          if (s.byte() & 1) fill_context(s, e->mutable_context());
          break;
        }
        case 1:
          if (s.byte() & 1) fill_context(s, r->mutable_prompt()->mutable_context());
          r->mutable_prompt();
          break;
        case 2:
          r->mutable_pre_exec()->set_command(s.text());
          break;
        case 3:
          r->mutable_post_exec()->set_command(s.text());
          break;
        case 4:
          r->mutable_intercepted_key()->set_action(s.text());
          break;
        default:
          break;  // no request set
      }
      break;
    }
    case 3: {
      auto* r = h.mutable_response();
      if (s.byte() & 1) r->set_nonce(s.byte() % 4);
      if (s.byte() & 1) {
        r->mutable_run_process()->set_stdout(s.text());
      } else {
        r->set_error(s.text());
      }
      break;
    }
    case 4:
      h.mutable_pong();
      break;
    case 5:
      return frame_around(s.bytes());
    default:
      break;  // an empty packet
  }
  return frame_of(h);
}

std::shared_ptr<base::Runtime> runtime() {
  static auto rt = [] {
    // Error lines are formatted too; the text forms of every message have a target of their own.
    base::log::set_filter(base::log::level_filter(base::log::Level::Error));
    return base::Runtime::build({.worker_threads = 1}).value();
  }();
  return rt;
}

base::Task<void> serve(int fd, std::shared_ptr<YebtermState> state) {
  auto ex = co_await boost::asio::this_coro::executor;
  server::UnixStream stream(ex, boost::asio::local::stream_protocol(), fd);
  co_await server::handle_remote_ipc(std::move(stream), std::move(state), std::make_shared<Handler>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rt = runtime();
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  // Room for the whole conversation in the socket buffers, so neither side waits on the other.
  const int big = 4 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);

  Script script{std::span(data, size)};
  std::vector<std::uint8_t> wire;
  while (!script.done()) {
    auto chunk = next_chunk(script);
    wire.insert(wire.end(), chunk.begin(), chunk.end());
  }
  for (std::size_t off = 0; off < wire.size();) {
    const ssize_t n = ::write(fds[0], wire.data() + off, wire.size() - off);
    if (n <= 0) std::abort();
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);

  auto state = std::make_shared<YebtermState>();
  // Served on a strand of its own, as the accept loop starts each connection. This thread helps
  // run the runtime until the connection has ended, so no step waits for a worker to wake up.
  auto done = std::make_shared<std::atomic<bool>>(false);
  boost::asio::co_spawn(base::async_detail::fresh_strand(rt->executor()), serve(fds[1], state),
                        [done](std::exception_ptr e) {
                          if (e) std::abort();
                          done->store(true);
                        });
  while (!done->load()) rt->io_context().run_one_for(std::chrono::milliseconds(1));
  if (state->len() != 0) std::abort();

  // Everything the server sent: whole frames, each a Clientbound message.
  // A server that stopped reading early closes with bytes of ours unread, which resets the
  // connection: what it sent may then be cut short, but never malformed.
  yeb_ipc::RecvBuffer got;
  bool reset = false;
  for (;;) {
    auto room = got.free_space();
    const ssize_t n = ::read(fds[0], room.data(), room.size());
    if (n < 0 && errno == ECONNRESET) {
      reset = true;
      break;
    }
    if (n < 0) std::abort();
    if (n == 0) break;
    got.commit(static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  while (!got.empty()) {
    auto step = got.next();
    if (reset && std::holds_alternative<yeb_ipc::RecvBuffer::NeedMore>(step)) break;
    auto* frame = std::get_if<yeb_ipc::RecvBuffer::Frame>(&step);
    if (!frame || !frame->message.decode<::remote::Clientbound>()) std::abort();
  }
  return 0;
}
