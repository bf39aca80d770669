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
#include "yeb_proto/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child process whose standard output the test reads line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }

  // The next line, or nothing at end of output or after `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Lines until one starts with `prefix` (that one included).
  std::vector<std::string> until(const std::string& prefix) {
    std::vector<std::string> out;
    while (auto l = line()) {
      out.push_back(*l);
      if (l->rfind(prefix, 0) == 0) break;
    }
    return out;
  }
  std::vector<std::string> all() {
    std::vector<std::string> out;
    while (auto l = line()) out.push_back(*l);
    return out;
  }
  pid_t pid() const { return pid_; }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string buf_;
};

class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/yprocXXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

bool has(const std::vector<std::string>& lines, const std::string& l) {
  return std::find(lines.begin(), lines.end(), l) != lines.end();
}

TEST(RemoteSocketProcesses, ShimSessionFromHandshakeToDisconnect) {
  Sandbox box;
  const fs::path socket = box.dir() / "torvorun" / "remote.sock";
  Child server({SERVER_BIN, socket.native()});
  ASSERT_EQ(server.line(), "listening");

  Child shim({SHIM_BIN, socket.native()});
  const auto shim_lines = shim.all();
  EXPECT_EQ(shim.wait(), 0);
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
    auto l = server.line();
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
  const fs::path socket = box.dir() / "torvorun" / "remote.sock";
  Child server({SERVER_BIN, socket.native()});
  ASSERT_EQ(server.line(), "listening");
  // Let the other user reach the socket, so only the server's own check stands in the way.
  ::chmod(box.dir().c_str(), 0755);
  ::chmod(socket.parent_path().c_str(), 0755);
  ::chmod(socket.c_str(), 0666);

  Child shim(
      {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", SHIM_BIN, socket.native()});
  const auto shim_lines = shim.all();
  EXPECT_EQ(shim.wait(), 3);
  EXPECT_EQ(shim_lines, (std::vector<std::string>{"connected", "closed before any frame"}));

  const auto server_lines =
      server.until("log WARN yeb_remote_ipc::remote: Refusing connection from another user");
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
  const fs::path socket = box.dir() / "torvorun" / "remote.sock";
  Child server({SQUEEZE_SERVER_BIN, socket.native()});
  ASSERT_EQ(server.line(), "listening");

  rlimit old{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
  rlimit squeezed = old;
  squeezed.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor(server.pid()));
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &squeezed, nullptr), 0);

  auto waiting = fake_shim::FrameClient::connect(socket.native());
  ASSERT_TRUE(waiting.has_value());
  const std::string failed = "log ERROR yeb_remote_ipc::remote: Failed accepting connection";
  // Two failures in a row: the loop backs off and tries again rather than ending.
  for (int i = 0; i < 2; ++i) {
    const auto lines = server.until(failed);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(failed + " err=", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("Too many open files"), std::string::npos) << lines.back();
  }

  // Descriptors to spare again: the connection that waited is served, and so is a new one.
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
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
    DesktopSocket desktop(box.dir());
    std::vector<std::string> args = {CLI_BIN, "--socket", desktop.path.native(), "log-level", "debug"};
    if (response) args.push_back("--response");
    Child cli(args);
    const auto lines = cli.all();
    EXPECT_EQ(cli.wait(), 0);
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
