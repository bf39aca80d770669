#include "yeb_remote_ipc/remote.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <string>
#include <system_error>

#include "base/async/join_set.h"
#include "base/async/oneshot.h"
#include "base/async/timer.h"
#include "base/cancellation.h"
#include "base/log.h"
#include "yeb_ipc/framed.h"
#include "yeb_proto/text_form.h"
#include "yeb_util/directories.h"

namespace yeb_remote_ipc::remote {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using base::log::dbg;
using base::log::disp;
using yeb_ipc::IoError;
using yebterm::YebtermSession;
using Protocol = asio::local::stream_protocol;

constexpr const char* SHIM_PROGRAM = "torvo-cli-term";

Clientbound handshake_response(bool success) {
  Clientbound c;
  c.mutable_handshake_response()->set_success(success);
  return c;
}

// The Debug form of the packet field alone, as it appears inside the message's text form.
std::string packet_text(const Hostbound& msg) {
  const std::string whole = yeb_proto::text_form(msg);
  const std::string prefix = "Hostbound { packet: ";
  if (whole.rfind(prefix, 0) == 0 && whole.size() >= prefix.size() + 2) {
    return whole.substr(prefix.size(), whole.size() - prefix.size() - 2);
  }
  return whole;
}

// Descriptors left free for the rest of the process whatever the number of shims: its files,
// child processes and, in checked builds, the sanitizer, which needs a pipe for its type checks.
constexpr int SPARE_DESCRIPTORS = 16;

// The errno that says descriptors are short (fewer than SPARE_DESCRIPTORS free), or 0.
int descriptors_short(int any_fd) {
  int probes[SPARE_DESCRIPTORS];
  int taken = 0;
  int error = 0;
  for (; taken < SPARE_DESCRIPTORS; ++taken) {
    probes[taken] = ::fcntl(any_fd, F_DUPFD_CLOEXEC, 0);
    if (probes[taken] < 0) {
      error = errno;
      break;
    }
  }
  for (int i = 0; i < taken; ++i) ::close(probes[i]);
  return error;
}

base::AnyResult<void> io_failure(std::string context, int code) {
  return base::err(
      base::BoxError(base::context(base::BoxError(IoError::from_errno(code)), std::move(context))));
}

// Hands the shim's answer on to the requester, or removes the pending entry as soon as the
// requester stops waiting, so abandoned requests do not pile up in the session.
base::Task<void> relay_response(base::oneshot::Receiver<yebterm::ResponseValue> from_shim,
                                base::oneshot::Sender<yebterm::ResponseValue> to_requester,
                                std::shared_ptr<YebtermState> state, SessionId session_id,
                                std::uint64_t nonce) {
  auto race = from_shim.recv() || to_requester.closed();
  auto r = co_await std::move(race);
  if (r.index() == 0) {
    auto& got = std::get<0>(r);
    if (got) (void)to_requester.send(std::move(*got));
    co_return;
  }
  state->with(session_id, [&](YebtermSession& s) { s.pending_responses.erase(nonce); });
}

struct Connection {
  SessionId session_id;
  std::shared_ptr<YebtermState> state;
  std::shared_ptr<RemoteHookHandler> handler;
  std::optional<yebterm::OutgoingSender> outgoing;
  yebterm::StopSender stop;
  std::shared_ptr<std::atomic<bool>> authenticated = std::make_shared<std::atomic<bool>>(false);

  void queue(Clientbound c) { (void)outgoing->send(std::move(c)); }

  void handshake(const Hostbound::Handshake& hs, const asio::any_io_executor& ex) {
    if (authenticated->load()) {
      queue(handshake_response(false));
      return;
    }
    // No lookup of an existing session: the id is made for this connection and enters the
    // registry only here, and every later handshake is refused above, so none could be found.
    authenticated->store(true);
    auto [cmd_tx, cmd_rx] = base::mpsc::unbounded_channel<YebtermCommand>();
    base::spawn(ex, handle_commands(std::move(cmd_rx), state, session_id));
    const std::string line = "Client auth for " + hs.id() + " accepted because of new id";
    BASE_DEBUG(TARGET, line);
    state->insert(
        YebtermSession(session_id, base::SecretString(hs.secret()), std::move(cmd_tx), *outgoing, stop));
    if (hs.has_parent_id()) {
      state->for_each([&](YebtermSession& s) {
        if (!s.writer) return;
        Clientbound c;
        c.mutable_notify_child_session_started()->set_parent_id(hs.parent_id());
        (void)s.writer->send(std::move(c));
      });
    }
    queue(handshake_response(true));
  }

  template <class Hook, class Op>
  base::Task<HookResult> run_hook(Hook hook, Op op) {
    ::yeb_common::ShellContext* ctx = hook.has_context() ? hook.mutable_context() : nullptr;
    sanitize_fn(ctx, session_id);
    if (ctx) co_await handler->shell_context(*ctx, session_id);
    auto task = ((*handler).*op)(std::move(hook), Session(session_id, state));
    co_return co_await std::move(task);
  }

  base::Task<void> request(Hostbound::Request req) {
    using R = Hostbound::Request;
    if (req.request_case() == R::REQUEST_NOT_SET) co_return;
    if (!authenticated->load()) {
      BASE_DEBUG(TARGET, "Client tried to send remote hook without auth");
      queue(handshake_response(false));
      co_return;
    }
    HookResult result;
    switch (req.request_case()) {
      case R::kEditBuffer:
        result = co_await run_hook(std::move(*req.mutable_edit_buffer()), &RemoteHookHandler::edit_buffer);
        break;
      case R::kPrompt:
        result = co_await run_hook(std::move(*req.mutable_prompt()), &RemoteHookHandler::prompt);
        break;
      case R::kPreExec:
        result = co_await run_hook(std::move(*req.mutable_pre_exec()), &RemoteHookHandler::pre_exec);
        break;
      case R::kPostExec:
        result = co_await run_hook(std::move(*req.mutable_post_exec()), &RemoteHookHandler::post_exec);
        break;
      case R::kInterceptedKey:
        result =
            co_await run_hook(std::move(*req.mutable_intercepted_key()), &RemoteHookHandler::intercepted_key);
        break;
      case R::REQUEST_NOT_SET:
        co_return;
    }
    if (!result) {
      BASE_ERROR(TARGET, "Failed processing hook", disp("err", result.error()));
      co_return;
    }
    if (!*result) co_return;
    Clientbound c;
    auto* resp = c.mutable_response();
    *resp = std::move(**result);
    if (req.has_nonce()) {
      resp->set_nonce(req.nonce());
    } else {
      resp->clear_nonce();
    }
    queue(std::move(c));
  }

  void response(Hostbound::Response resp) {
    if (!authenticated->load() || !resp.has_nonce()) return;
    const std::uint64_t nonce = resp.nonce();
    auto sender = state->with(
        session_id, [&](YebtermSession& s) -> std::optional<base::oneshot::Sender<yebterm::ResponseValue>> {
          auto it = s.pending_responses.find(nonce);
          if (it == s.pending_responses.end()) return std::nullopt;
          auto tx = std::move(it->second);
          s.pending_responses.erase(it);
          return tx;
        });
    if (sender && *sender) (void)(*sender)->send(std::move(resp));
  }

  base::Task<void> packet(Hostbound msg, const asio::any_io_executor& ex) {
    switch (msg.packet_case()) {
      case Hostbound::kHandshake:
        handshake(msg.handshake(), ex);
        co_return;
      case Hostbound::kRequest:
        if (msg.request().request_case() != Hostbound::Request::REQUEST_NOT_SET) {
          co_await request(std::move(*msg.mutable_request()));
          co_return;
        }
        break;
      case Hostbound::kResponse:
        if (msg.response().response_case() != Hostbound::Response::RESPONSE_NOT_SET) {
          response(std::move(*msg.mutable_response()));
          co_return;
        }
        break;
      case Hostbound::kPong:
        BASE_TRACE(TARGET, "Received pong", dbg("session_id", session_id));
        co_return;
      case Hostbound::PACKET_NOT_SET:
        break;
    }
    BASE_WARN(TARGET, "Received unknown remote packet", base::log::Field{"message.packet", packet_text(msg)});
  }
};

// The connection's one socket, read by the receive loop and written by the outgoing task, both on
// the connection's strand. Stopping it ends the pending read and write at once and every later one
// too, so no task of the connection is left waiting for a signal it could miss.
struct Link {
  explicit Link(UnixStream s) : socket(std::move(s)) {}
  UnixStream socket;
  bool stopped = false;

  void stop() {
    if (stopped) return;
    stopped = true;
    boost::system::error_code ignored;
    socket.shutdown(asio::socket_base::shutdown_both, ignored);
    socket.cancel(ignored);
  }
};

// The link as a stream for the framing helpers.
struct LinkStream {
  std::shared_ptr<Link> link;
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    return link->socket.async_read_some(b, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& b, Token&& token) {
    return link->socket.async_write_some(b, std::forward<Token>(token));
  }
};

// The connection's writer. A failed write ends only the writer; the connection still reads. The
// connection's end stops it, at its wait or in a write the stopped socket fails.
base::Task<void> handle_outgoing(std::shared_ptr<Link> link, base::mpsc::Receiver<Clientbound> outgoing) {
  LinkStream out{link};
  try {
    while (!link->stopped) {
      auto next = co_await outgoing.recv();
      if (!next) break;
      BASE_TRACE(TARGET, "Sending remote message", dbg("message", yeb_proto::Text{*next}));
      auto sent = co_await yeb_ipc::send_message(out, std::move(*next));
      if (!sent && !link->stopped) {
        BASE_ERROR(TARGET, "remote outgoing task send error", disp("err", sent.error()));
        co_return;
      }
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != asio::error::operation_aborted) throw;
  }
  BASE_DEBUG(TARGET, "remote outgoing task exiting");
}

Clientbound ping_packet() {
  Clientbound ping;
  ping.mutable_ping();
  return ping;
}

// Queues a ping every `interval` after the first (queued by the connection itself), until the
// task is aborted.
base::Task<void> send_pings(yebterm::OutgoingSender outgoing, base::Duration interval) {
  auto ex = co_await asio::this_coro::executor;
  base::Interval ticks(ex, interval);
  ticks.reset();
  for (;;) {
    co_await ticks.tick();
    // A writer that has gone only loses the ping; the connection goes on until the shim leaves.
    (void)outgoing.send(ping_packet());
  }
}

// Closes a connection whose shim has not completed its handshake in time.
base::Task<void> handshake_deadline(std::shared_ptr<std::atomic<bool>> authenticated,
                                    std::shared_ptr<Link> link, base::Duration limit) {
  co_await base::sleep(limit);
  if (authenticated->load() || link->stopped) co_return;
  BASE_WARN(TARGET, "Handshake not completed in time, closing connection", dbg("timeout", limit));
  link->stop();
}

// A stop sent through the session's stop sender ends the connection. One wait per connection,
// aborted with the connection's other tasks.
base::Task<void> stop_on_request(StopReceiver stop, std::shared_ptr<Link> link) {
  auto got = co_await stop.recv();
  if (got || got.error().is_lagged()) link->stop();
}

}  // namespace

std::optional<uid_t> peer_uid(UnixStream& stream) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(stream.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

bool refuse_other_user(UnixStream& stream, uid_t own_uid, std::string_view target) {
  const auto uid = peer_uid(stream);
  if (uid && *uid == own_uid) return false;
  BASE_WARN(target, "Refusing connection from another user",
            base::log::f("uid", uid ? static_cast<long long>(*uid) : -1LL));
  boost::system::error_code ignored;
  stream.close(ignored);
  return true;
}

base::Result<std::shared_ptr<base::Runtime>, base::RuntimeBuildError> server_runtime() {
  return base::Runtime::build({.worker_threads = 1});
}

base::Task<base::AnyResult<void>> start_remote_ipc(std::filesystem::path socket_path,
                                                   std::shared_ptr<YebtermState> state,
                                                   std::shared_ptr<RemoteHookHandler> handler,
                                                   RemoteIpcOptions options) {
  const auto parent = socket_path.parent_path();
  if (!parent.empty()) {
    constexpr const char* FOLDER_FAILED = "Failed creating socket path";
    std::error_code ec;
    if (const auto above = parent.parent_path(); !above.empty())
      std::filesystem::create_directories(above, ec);
    if (ec) co_return io_failure(FOLDER_FAILED, ec.value());
    // Never a link or another user's folder: the socket would be bound wherever it points.
    auto made = yeb_util::directories::make_private_dir(parent);
    if (!made) {
      co_return base::err(
          base::BoxError(base::context(base::BoxError(std::move(made).error()), FOLDER_FAILED)));
    }
  }
  ::unlink(socket_path.c_str());

  const std::string& bytes = socket_path.native();
  if (bytes.find('\0') != std::string::npos) {
    co_return base::err(base::BoxError(
        IoError(yeb_ipc::IoErrorKind::InvalidInput, "paths must not contain interior null bytes")));
  }
  if (bytes.size() > yeb_ipc::unix_socket::MAX_SOCKET_PATH_LEN) {
    co_return base::err(
        base::BoxError(IoError(yeb_ipc::IoErrorKind::InvalidInput, "path must be shorter than SUN_LEN")));
  }
  auto ex = co_await asio::this_coro::executor;
  Protocol::acceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.open(Protocol(), ec);
  if (!ec) acceptor.bind(Protocol::endpoint(bytes), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return base::err(base::BoxError(yeb_ipc::io_error_from(ec)));
  // The folder keeps other users out; the socket's own mode does too, should the folder be opened up.
  if (::chmod(socket_path.c_str(), 0600) != 0)
    co_return io_failure("Failed setting socket permissions", errno);

  const uid_t own_uid = ::geteuid();
  for (;;) {
    if (const int short_of = descriptors_short(acceptor.native_handle())) {
      // Waiting connections stay in the backlog until descriptors come back.
      BASE_ERROR(TARGET, "Failed accepting connection", disp("err", IoError::from_errno(short_of)));
      co_await base::sleep(options.accept_backoff);
      continue;
    }
    auto [aec, stream] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    base::rethrow_if_cancelled(aec);
    if (aec == asio::error::bad_descriptor || !acceptor.is_open()) break;
    if (aec) {
      // Running out of descriptors and the like pass; the server must not go away because of them.
      BASE_ERROR(TARGET, "Failed accepting connection", disp("err", yeb_ipc::io_error_from(aec)));
      co_await base::sleep(options.accept_backoff);
      continue;
    }
    if (refuse_other_user(stream, own_uid, TARGET)) continue;
    base::spawn(ex, handle_remote_ipc(std::move(stream), state, handler, options));
  }
  co_return base::AnyResult<void>();
}

base::Task<void> handle_remote_ipc(UnixStream stream, std::shared_ptr<YebtermState> state,
                                   std::shared_ptr<RemoteHookHandler> handler, RemoteIpcOptions options) {
  // Every task of the connection runs on this strand: a frame is read, handled and answered
  // without changing threads, and the tasks can stop each other directly.
  auto ex = co_await asio::this_coro::executor;
  auto link = std::make_shared<Link>(std::move(stream));

  auto [out_tx, out_rx] = base::mpsc::unbounded_channel<Clientbound>();
  auto [stop_tx, stop_rx] = base::broadcast::channel<std::monostate>(1);

  // The first ping leads whatever the connection answers.
  (void)out_tx.send(ping_packet());
  base::JoinSet<void> tasks(ex);
  const auto outgoing_id = tasks.spawn_on(ex, handle_outgoing(link, std::move(out_rx)));
  const auto ping_id = tasks.spawn_on(ex, send_pings(out_tx, options.ping_interval));

  Connection conn{SessionId::new_v4(), state, handler, std::move(out_tx), stop_tx};
  tasks.spawn_on(ex, handshake_deadline(conn.authenticated, link, options.handshake_timeout));
  tasks.spawn_on(ex, stop_on_request(std::move(stop_rx), link));
  yeb_ipc::BufferedReader<LinkStream> reader(LinkStream{link});

  while (!link->stopped) {
    std::optional<base::Result<std::optional<Hostbound>, yeb_ipc::RecvError>> got;
    try {
      got.emplace(co_await yeb_ipc::recv_message<Hostbound>(reader));
    } catch (const boost::system::system_error& e) {
      // The read was cancelled because the link was stopped; anything else is not ours to hide.
      if (e.code() != asio::error::operation_aborted || !link->stopped) throw;
    }
    if (!got || link->stopped) {
      BASE_DEBUG(TARGET, "Connection closed");
      break;
    }
    if (!*got) {
      if (!got->error().is_disconnect())
        BASE_WARN(TARGET, "Failed receiving remote message", disp("err", got->error()));
      break;
    }
    if (!**got) {
      BASE_DEBUG(TARGET, std::string(SHIM_PROGRAM) + " connection closed");
      break;
    }
    BASE_TRACE(TARGET, "Received remote message", dbg("message", yeb_proto::Text{***got}));
    co_await conn.packet(std::move(***got), ex);
  }

  link->stop();
  tasks.abort_all();
  conn.outgoing.reset();
  { auto removed = state->remove_id(conn.session_id); }
  auto results = co_await tasks.join_all();
  auto report = [&](std::uint64_t id, const char* message) {
    for (const auto& res : results) {
      if (!res && res.error().id == id && !res.error().is_cancelled())
        BASE_ERROR(TARGET, message, disp("err", res.error()));
    }
  };
  report(ping_id, "remote ping task join error");
  report(outgoing_id, "remote outgoing task join error");
  BASE_INFO(TARGET, "Disconnect from " + conn.session_id.to_string());
}

base::Task<void> handle_commands(base::mpsc::Receiver<YebtermCommand> commands,
                                 std::shared_ptr<YebtermState> state, SessionId session_id) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto next = co_await commands.recv();
    if (!next) co_return;
    Clientbound packet;
    *packet.mutable_request() = next->to_request();
    if (auto* run = std::get_if<YebtermCommand::RunProcess>(&next->v)) {
      // Named, not a structured binding: the lambda below captures the sender.
      auto channel = base::oneshot::channel<yebterm::ResponseValue>();
      auto& shim_tx = channel.first;
      auto& shim_rx = channel.second;
      auto nonce = state->with(session_id, [&](YebtermSession& s) {
        const std::uint64_t n = s.nonce_counter->fetch_add(1);
        s.pending_responses.insert_or_assign(n, std::move(shim_tx));
        return n;
      });
      if (!nonce) co_return;
      packet.mutable_request()->set_nonce(*nonce);
      base::spawn(ex,
                  relay_response(std::move(shim_rx), std::move(run->response), state, session_id, *nonce));
    }
    const bool insert_text = packet.request().has_insert_text();
    auto alive = state->with(session_id, [&](YebtermSession& s) {
      if (!s.writer) return;
      if (s.writer->send(std::move(packet)) && insert_text)
        s.record_insertion(yebterm::DateTime::now_local());
    });
    if (!alive) co_return;
  }
}

}  // namespace yeb_remote_ipc::remote
