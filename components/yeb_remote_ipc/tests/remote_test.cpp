#include "yeb_remote_ipc/remote.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async/join_set.h"
#include "base/log.h"
#include "fake_shim/shim_client.h"
#include "torvo_test_harness/temp_dir.h"

namespace yeb_remote_ipc::remote {
namespace {

using fake_shim::FrameClient;
using fake_shim::hex;
using namespace std::chrono_literals;

// The server's own runtime, as the application runs it.
std::shared_ptr<base::Runtime> runtime() {
  static auto rt = server_runtime().value();
  return rt;
}

// Records each hook it sees as "<kind> <context session id or -> <connection session id>".
class RecordingHandler : public RemoteHookHandler {
 public:
  base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, Session session) override {
    record("edit_buffer", hook.has_context() ? hook.context().session_id() : "-", session.id());
    remote::Clientbound::Response answer;
    answer.mutable_empty();
    co_return answer;
  }
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook, Session session) override {
    record("intercepted_key", "-", session.id());
    co_return std::nullopt;
  }
  base::Task<HookResult> prompt(::local::PromptHook, Session session) override {
    record("prompt", "-", session.id());
    co_return base::err(base::BoxError(base::StringError("prompt went wrong")));
  }
  base::Task<HookResult> pre_exec(::local::PreExecHook hook, Session session) override {
    record("pre_exec", hook.has_context() ? hook.context().session_id() : "-", session.id());
    co_return std::nullopt;
  }
  base::Task<HookResult> post_exec(::local::PostExecHook, Session session) override {
    record("post_exec", "-", session.id());
    co_return std::nullopt;
  }

  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 20s, [&] { return events_.size() >= n; });
    return events_;
  }

 private:
  void record(const std::string& kind, const std::string& ctx, const SessionId& id) {
    std::lock_guard lk(mu_);
    events_.push_back(kind + " " + ctx + " " + id.to_string());
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// True once `p` holds; false when it still does not after a deadline far beyond any healthy wait.
template <class Pred>
bool eventually(Pred p) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!p()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

base::Task<void> serve(std::filesystem::path path, std::shared_ptr<YebtermState> state,
                       std::shared_ptr<RemoteHookHandler> handler, RemoteIpcOptions options) {
  auto r = co_await start_remote_ipc(path, state, handler, options);
  EXPECT_TRUE(r.has_value()) << r.error().display();
}

class RemoteServer : public ::testing::Test {
 protected:
  // The server starts on a socket in a private folder; connect() waits until it listens.
  void start(RemoteIpcOptions options = {}, std::filesystem::path socket = {}) {
    socket_ = socket.empty() ? dir_ / "torvorun" / "remote.sock" : std::move(socket);
    server_.spawn(serve(socket_, state_, handler_, options));
  }
  void TearDown() override { server_.abort_all(); }

  // A connection once the listener accepts one. The socket file exists from the bind on, before
  // the server listens; until it does a connection is refused, so refusals are retried. Another
  // failure, or none accepted in time, fails the test and gives a closed client, on which every
  // call fails.
  FrameClient connect() {
    std::string error;
    std::optional<FrameClient> c;
    const bool accepted = eventually([&] {
      if (auto got = FrameClient::connect(socket_.native(), &error)) c.emplace(std::move(*got));
      return c.has_value() || (error != std::strerror(ECONNREFUSED) && error != std::strerror(ENOENT));
    });
    if (!accepted || !c) {
      ADD_FAILURE() << "cannot connect to " << socket_ << ": " << error;
      return FrameClient(-1);
    }
    return std::move(*c);
  }
  // The next frame as hex, "none" when none comes.
  static std::string frame(FrameClient& c) {
    auto p = c.recv_payload(10'000);
    return p ? hex(*p) : "none";
  }
  // The next frame that is not a ping, as hex.
  static std::string next(FrameClient& c) {
    for (;;) {
      auto p = c.recv_payload(10'000);
      if (!p) return "none";
      if (hex(*p) != "aa0600") return hex(*p);
    }
  }
  static void handshake(FrameClient& c, const std::string& id, std::optional<std::string> parent = {}) {
    remote::Hostbound h;
    h.mutable_handshake()->set_id(id);
    h.mutable_handshake()->set_secret("hunter2");
    if (parent) h.mutable_handshake()->set_parent_id(*parent);
    ASSERT_TRUE(c.send(h));
  }
  SessionId only_session() {
    EXPECT_TRUE(eventually([&] { return state_->len() == 1; }));
    auto id = state_->most_recent_id();
    if (!id) ADD_FAILURE() << "no session";
    return id.value_or(SessionId{});
  }

  base::log::ScopedCapture capture_{base::log::Level::Trace};
  torvo_test_harness::TempDir dir_{"yrem"};
  std::filesystem::path socket_;
  std::shared_ptr<YebtermState> state_ = std::make_shared<YebtermState>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  base::JoinSet<void> server_{*runtime()};
};

remote::Hostbound hook_request(std::optional<std::uint64_t> nonce, const char* kind,
                               const char* ctx_session = nullptr) {
  remote::Hostbound h;
  auto* r = h.mutable_request();
  if (nonce) r->set_nonce(*nonce);
  ::yeb_common::ShellContext ctx;
  if (ctx_session) ctx.set_session_id(ctx_session);
  const std::string k = kind;
  if (k == "edit_buffer") {
    r->mutable_edit_buffer()->set_text("ls");
    if (ctx_session) *r->mutable_edit_buffer()->mutable_context() = ctx;
  } else if (k == "prompt") {
    r->mutable_prompt();
  } else if (k == "pre_exec") {
    r->mutable_pre_exec();
  }
  return h;
}

TEST_F(RemoteServer, ConversationWithOneShim) {
  start();
  auto c = connect();
  EXPECT_EQ(frame(c), "aa0600");  // the first ping comes before any handshake

  ASSERT_TRUE(c.send(hook_request(1, "edit_buffer", "early")));
  EXPECT_EQ(next(c), "a20600");  // refused: no handshake yet

  handshake(c, "shim-a");
  EXPECT_EQ(next(c),
            "a20602"
            "0801");
  const SessionId id = only_session();

  ASSERT_TRUE(c.send(hook_request(5, "edit_buffer", "shim-chosen")));
  EXPECT_EQ(next(c),
            "ba06"
            "05"
            "0805"
            "ba0600");                                        // response { nonce: 5, empty }
  ASSERT_TRUE(c.send(hook_request(std::nullopt, "prompt")));  // fails in the handler; nothing is sent
  ASSERT_TRUE(c.send(hook_request(std::nullopt, "pre_exec")));
  ASSERT_TRUE(c.send(hook_request(std::nullopt, "edit_buffer", "again")));
  EXPECT_EQ(next(c),
            "ba0603"
            "ba0600");  // the answer carries no nonce when the request had none

  const auto events = handler_->wait_for(4);
  const std::string sid = id.to_string();
  EXPECT_EQ(events, (std::vector<std::string>{"edit_buffer " + sid + " " + sid, "prompt - " + sid,
                                              "pre_exec - " + sid, "edit_buffer " + sid + " " + sid}));

  handshake(c, "shim-a-again");
  EXPECT_EQ(next(c), "a20600");
  EXPECT_EQ(state_->len(), 1u);
  EXPECT_EQ(state_->most_recent_id(), id);

  c.close();
  ASSERT_TRUE(eventually([&] { return capture_.sink().contains("Disconnect from " + sid); }));
  EXPECT_EQ(state_->len(), 0u);
  std::vector<std::string> tail;
  for (const auto& e : capture_.sink().events()) {
    if (e.target == TARGET &&
        (e.message == "torvo-cli-term connection closed" || e.message == "remote outgoing task exiting" ||
         e.message.rfind("Disconnect", 0) == 0)) {
      tail.push_back(e.message);
    }
    if (e.message == "Failed processing hook") {
      EXPECT_EQ(*e.field("err"), "prompt went wrong");
    }
    EXPECT_EQ(e.line().find("hunter2"), std::string::npos) << e.line();
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"torvo-cli-term connection closed",
                                            "remote outgoing task exiting", "Disconnect from " + sid}));
  EXPECT_TRUE(capture_.sink().contains("Client auth for shim-a accepted because of new id"));
}

TEST_F(RemoteServer, ChildSessionNoticeReachesEverySessionBeforeTheHandshakeAnswer) {
  start();
  auto a = connect();
  handshake(a, "same");
  EXPECT_EQ(next(a), "a206020801");
  auto b = connect();
  handshake(b, "same", "parent-1");
  // notify_child_session_started { parent_id: "parent-1" }
  const std::string notice =
      "c206"
      "0a"
      "0a08" +
      hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("parent-1"), 8));
  EXPECT_EQ(next(b), notice);
  EXPECT_EQ(next(b), "a206020801");
  EXPECT_EQ(next(a), notice);
  ASSERT_TRUE(eventually([&] { return state_->len() == 2; }));  // the same id gives two sessions
}

TEST_F(RemoteServer, RequestsAreAnsweredByNonce) {
  start();
  auto c = connect();
  handshake(c, "shim");
  EXPECT_EQ(next(c), "a206020801");
  const SessionId id = only_session();
  auto sender = *state_->with(id, [](yebterm::YebtermSession& s) { return s.command_sender; });

  auto [first, first_rx] = YebtermCommand::run_process("uname", {"-a"}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(sender.send(std::move(first)));
  ASSERT_TRUE(sender.send(YebtermCommand{YebtermCommand::SetVisible{true}}));
  auto [second, second_rx] = YebtermCommand::run_process("id", {}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(sender.send(std::move(second)));

  std::vector<std::optional<std::uint64_t>> nonces;
  for (int i = 0; i < 3; ++i) {
    auto m = c.recv<remote::Clientbound>();
    ASSERT_TRUE(m.has_value());
    if (m->has_ping()) {
      --i;
      continue;
    }
    ASSERT_TRUE(m->has_request());
    nonces.push_back(m->request().has_nonce() ? std::optional(m->request().nonce()) : std::nullopt);
  }
  EXPECT_EQ(nonces, (std::vector<std::optional<std::uint64_t>>{0, std::nullopt, 1}));

  remote::Hostbound answer;
  answer.mutable_response()->set_nonce(0);
  answer.mutable_response()->mutable_run_process()->set_stdout("Linux");
  ASSERT_TRUE(c.send(answer));
  ASSERT_TRUE(c.send(answer));  // a second answer for the same nonce finds nothing
  auto got = base::block_on(*runtime(), first_rx.recv());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->run_process().stdout(), "Linux");

  // The requester of nonce 1 gives up: its entry goes at once, not with the session.
  EXPECT_TRUE(eventually([&] {
    return *state_->with(id, [](yebterm::YebtermSession& s) { return s.pending_responses.size(); }) == 1;
  }));
  { auto dropped = std::move(second_rx); }
  EXPECT_TRUE(eventually([&] {
    return *state_->with(id, [](yebterm::YebtermSession& s) { return s.pending_responses.size(); }) == 0;
  }));

  // A request for a session that has ended: the requester sees its channel closed.
  auto [late, late_rx] = YebtermCommand::run_process("true", {}, std::nullopt, {}, std::nullopt);
  c.close();
  ASSERT_TRUE(eventually([&] { return state_->len() == 0; }));
  (void)sender.send(std::move(late));
  auto closed = base::block_on(*runtime(), late_rx.recv());
  EXPECT_FALSE(closed.has_value());
}

TEST_F(RemoteServer, ConnectionsEndOnMissingHandshakeAndOversizedFrames) {
  start({.handshake_timeout = base::Duration::from_millis(200)});
  auto idle = connect();
  EXPECT_EQ(frame(idle), "aa0600");
  EXPECT_TRUE(idle.wait_closed(10'000));  // pings still on their way are read past
  EXPECT_TRUE(capture_.sink().contains("Handshake not completed in time, closing connection"));
}

TEST_F(RemoteServer, ConnectionsEndOnOversizedFrames) {
  // Apart from the short handshake deadline above, so a slow machine cannot miss it before the
  // handshake and end the connection for the other reason.
  start();
  auto big = connect();
  handshake(big, "big");
  EXPECT_EQ(next(big), "a206020801");
  const std::vector<std::uint8_t> header = {0x1B, 0x40, 'y', 'e', 'b', '-', 'p', 'b', 'u',
                                            'f',  0,    0,   0,   0,   1,   0,   0,   1};
  ASSERT_TRUE(big.send_raw(header));
  EXPECT_TRUE(big.wait_closed(10'000));
  EXPECT_TRUE(capture_.sink().contains("Failed receiving remote message"));
}

TEST_F(RemoteServer, AFailedWriteEndsOnlyTheWriter) {
  start();
  auto c = connect();
  handshake(c, "deaf");
  EXPECT_EQ(next(c), "a206020801");
  ::shutdown(c.fd(), SHUT_RD);  // the server's next write fails
  ASSERT_TRUE(c.send(hook_request(1, "edit_buffer", "x")));
  ASSERT_TRUE(eventually([&] { return capture_.sink().contains("remote outgoing task send error"); }));
  // The connection still reads: the next hook reaches the handler.
  ASSERT_TRUE(c.send(hook_request(2, "pre_exec")));
  EXPECT_EQ(handler_->wait_for(2).size(), 2u);
  c.close();
  ASSERT_TRUE(eventually([&] { return state_->len() == 0; }));
}

TEST_F(RemoteServer, SocketAndFolderArePrivate) {
  // The folders above the socket's own are made too.
  start({}, dir_ / "run" / "user" / "torvorun" / "remote.sock");
  auto c = connect();  // listening: the socket is made private right after
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  EXPECT_TRUE(eventually([&] { return mode(socket_) == 0600u; })) << std::oct << mode(socket_);
  EXPECT_EQ(mode(socket_.parent_path()), 0700u);
}

TEST(RemoteServerStart, AFolderThatCannotBeMadeEndsTheStart) {
  torvo_test_harness::TempDir dir{"yrem"};
  { std::ofstream file(dir.path() / "plain"); }
  // A file where a folder above the socket's would go, and where the socket's own folder would.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {dir.path() / "plain" / "torvorun" / "remote.sock", "Not a directory"},
      {dir.path() / "plain" / "remote.sock", "it is a link or not a directory"},
  };
  for (const auto& [socket, cause] : cases) {
    SCOPED_TRACE(socket.native());
    auto state = std::make_shared<YebtermState>();
    std::shared_ptr<RemoteHookHandler> handler = std::make_shared<RecordingHandler>();
    auto task = start_remote_ipc(socket, std::move(state), std::move(handler));
    auto r = base::block_on(*runtime(), std::move(task));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Failed creating socket path");
    EXPECT_NE(base::debug(r.error()).find(cause), std::string::npos) << base::debug(r.error());
  }
}

}  // namespace
}  // namespace yeb_remote_ipc::remote
