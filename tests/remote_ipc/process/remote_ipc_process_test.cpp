// The remote socket and the desktop socket's client side with every peer in its own process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_shim/shim_client.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_proto/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

// Starts a program in the test's sandbox; a failed start fails the test.
std::unique_ptr<Child> start(const Sandbox& box, std::vector<std::string> argv,
                             const std::optional<fs::path>& cwd = std::nullopt) {
  const std::string program = argv.front();
  argv.erase(argv.begin());
  std::string error;
  auto child = Child::start(program, argv, box.env(), &error, cwd);
  EXPECT_TRUE(child) << error;
  return child;
}

// Lines of standard output until one starts with `prefix` (that one included), or to the end.
std::vector<std::string> until(Child& c, const std::string& prefix) {
  std::vector<std::string> out;
  while (auto l = c.next_line()) {
    out.push_back(*l);
    if (l->rfind(prefix, 0) == 0) break;
  }
  return out;
}

std::vector<std::string> all(Child& c) {
  std::vector<std::string> out;
  while (auto l = c.next_line()) out.push_back(*l);
  return out;
}

// The exit code, or -1 when the program ended through a signal.
int exit_code(Child& c) {
  const auto status = c.wait();
  return status.exited ? status.code : -1;
}

bool has(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

TEST(RemoteSocketProcesses, ShimSessionFromHandshakeToDisconnect) {
  Sandbox box;
  const fs::path socket = box.tmp() / "torvorun" / "remote.sock";
  auto server = start(box, {SERVER_BIN, socket.native()});
  ASSERT_TRUE(server);
  ASSERT_EQ(server->next_line(), "listening");

  auto shim = start(box, {SHIM_BIN, socket.native()});
  ASSERT_TRUE(shim);
  const auto shim_lines = all(*shim);
  EXPECT_EQ(exit_code(*shim), 0);
  ASSERT_GE(shim_lines.size(), 7u);
  EXPECT_EQ(
      std::vector<std::string>(shim_lines.begin(), shim_lines.begin() + 4),
      (std::vector<std::string>{"connected", "frame aa0600", "handshake a206020801", "sent edit_buffer"}));
  EXPECT_TRUE(has(shim_lines, "response ba06050807ba0600"));  // the hook's answer, by the hook's nonce 7
  EXPECT_TRUE(has(shim_lines, "run_process nonce=0 executable=uname"));
  EXPECT_EQ(shim_lines.back(), "done");

  // The registry is watched from another thread, and the run-process answer is printed by the
  // requester's own task, so these lines may come in any order.
  const std::string answer = "run_process answer stdout=ran uname";
  std::vector<std::string> server_lines;
  std::string disconnect;
  while (disconnect.empty() || !has(server_lines, "sessions 0") || !has(server_lines, answer)) {
    auto l = server->next_line();
    ASSERT_TRUE(l.has_value()) << "server output ended early";
    server_lines.push_back(*l);
    if (l->rfind("log INFO yeb_remote_ipc::remote: Disconnect from ", 0) == 0) disconnect = *l;
  }
  const std::string session = disconnect.substr(disconnect.rfind(' ') + 1);
  ASSERT_EQ(session.size(), 36u);
  EXPECT_TRUE(has(server_lines, "sessions 1"));
  // The hook reached the handler stamped with the server's own session id, not the shim's.
  EXPECT_TRUE(
      has(server_lines, "hook edit_buffer text=git st context_session=" + session + " session=" + session));
  EXPECT_TRUE(has(server_lines, answer));
}

TEST(RemoteSocketProcesses, ShimOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a shim as another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
  Sandbox box;
  const fs::path socket = box.tmp() / "torvorun" / "remote.sock";
  auto server = start(box, {SERVER_BIN, socket.native()});
  ASSERT_TRUE(server);
  ASSERT_EQ(server->next_line(), "listening");
  // Let the other user reach the socket, so only the server's own check stands in the way: the shim
  // starts in the socket's folder and connects by the relative name, so the folders above it (the
  // sandbox, and a private TMPDIR around it) need not open to anyone.
  ::chmod(socket.parent_path().c_str(), 0755);
  ::chmod(socket.c_str(), 0666);

  auto shim = start(box,
                    {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", SHIM_BIN,
                     socket.filename().native()},
                    socket.parent_path());
  ASSERT_TRUE(shim);
  const auto shim_lines = all(*shim);
  EXPECT_EQ(exit_code(*shim), 3);
  EXPECT_EQ(shim_lines, (std::vector<std::string>{"connected", "closed before any frame"}));

  const auto server_lines =
      until(*server, "log WARN yeb_remote_ipc::remote: Refusing connection from another user");
  ASSERT_FALSE(server_lines.empty());
  EXPECT_EQ(server_lines.back(),
            "log WARN yeb_remote_ipc::remote: Refusing connection from another user uid=65534");
  EXPECT_FALSE(has(server_lines, "sessions 1"));
}

// The lowest descriptor number the process has free: with its limit set to that, it can open none.
int lowest_free_descriptor(pid_t pid) {
  std::set<int> used;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    used.insert(std::stoi(e.path().filename().string()));
  }
  int fd = 0;
  while (used.count(fd)) ++fd;
  return fd;
}

TEST(RemoteSocketProcesses, AcceptSurvivesRunningOutOfDescriptors) {
  Sandbox box;
  const fs::path socket = box.tmp() / "torvorun" / "remote.sock";
  auto server = start(box, {SQUEEZE_SERVER_BIN, socket.native()});
  ASSERT_TRUE(server);
  ASSERT_EQ(server->next_line(), "listening");

  rlimit old{};
  ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit squeezed = old;
  squeezed.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor(server->pid()));
  ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, &squeezed, nullptr), 0);

  auto waiting = fake_shim::FrameClient::connect(socket.native());
  ASSERT_TRUE(waiting.has_value());
  const std::string failed = "log ERROR yeb_remote_ipc::remote: Failed accepting connection";
  // Two failures in a row: the loop backs off and tries again rather than ending.
  for (int i = 0; i < 2; ++i) {
    const auto lines = until(*server, failed);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(failed + " err=", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("Too many open files"), std::string::npos) << lines.back();
  }

  // Descriptors to spare again: the connection that waited is served, and so is a new one.
  ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, &old, nullptr), 0);
  auto served = [](fake_shim::FrameClient& shim) {
    auto ping = shim.recv_payload(5000);
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(fake_shim::hex(*ping), "aa0600");
    remote::Hostbound h;
    h.mutable_handshake()->set_id("after-squeeze");
    h.mutable_handshake()->set_secret("s");
    ASSERT_TRUE(shim.send(h));
    auto answer = shim.recv_payload(5000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(fake_shim::hex(*answer), "a206020801");
  };
  served(*waiting);
  auto fresh = fake_shim::FrameClient::connect(socket.native());
  ASSERT_TRUE(fresh.has_value());
  served(*fresh);
}

// A stand-in for the desktop socket: answers one command with a success response.
struct DesktopSocket {
  explicit DesktopSocket(const fs::path& dir) : path(dir / "torvorun" / "desktop.sock") {
    fs::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    server = std::thread([this] {
      int fd = ::accept(listener, nullptr, nullptr);
      fake_shim::FrameClient conn(fd);
      received = conn.recv<local::LocalMessage>();
      if (received && !received->command().no_response()) {
        local::CommandResponse answer;
        answer.mutable_success();
        conn.send(answer);
      }
      conn.wait_closed(5000);
    });
  }
  ~DesktopSocket() {
    if (server.joinable()) server.join();
    ::close(listener);
  }
  fs::path path;
  int listener = -1;
  std::thread server;
  std::optional<local::LocalMessage> received;
};

TEST(DesktopSocketProcesses, CommandLineClientSendsAndReadsTheAnswer) {
  for (bool response : {true, false}) {
    SCOPED_TRACE(response);
    Sandbox box;
    DesktopSocket desktop(box.tmp());
    std::vector<std::string> args = {CLI_BIN, "--socket", desktop.path.native(), "log-level", "debug"};
    if (response) args.push_back("--response");
    auto cli = start(box, args);
    ASSERT_TRUE(cli);
    const auto lines = all(*cli);
    EXPECT_EQ(exit_code(*cli), 0);
    desktop.server.join();
    ASSERT_TRUE(desktop.received.has_value());
    EXPECT_EQ(desktop.received->command().log_level().level(), "debug");
    EXPECT_FALSE(desktop.received->command().has_id());
    EXPECT_EQ(desktop.received->command().no_response(), !response);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "sent");
    if (response) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[1].rfind("response CommandResponse {", 0), 0u) << lines[1];
      EXPECT_NE(lines[1].find("Success("), std::string::npos) << lines[1];
    }
  }
}

}  // namespace
