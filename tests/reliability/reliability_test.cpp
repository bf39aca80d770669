// The desktop binary, started headless in a sandbox, against floods of connections and against
// links and folders another user planted in a shared temporary directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_shim/shim_client.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_proto/messages.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;
using namespace std::chrono_literals;

const std::string MAIN_LOOP = "Main loop running";

fs::path desktop() { return torvo_test_harness::binary_path("torvo_cli_desktop"); }

// Polls `done` until it holds or `deadline` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 60s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

int open_descriptors(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return n;
}

int connect_unix(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A shim that connects, gets the first ping and completes its handshake.
void shim_is_served(const fs::path& socket) {
  auto shim = fake_shim::FrameClient::connect(socket.native());
  ASSERT_TRUE(shim.has_value());
  auto ping = shim->recv_payload(10000);
  ASSERT_TRUE(ping.has_value());
  EXPECT_EQ(fake_shim::hex(*ping), "aa0600");
  remote::Hostbound h;
  h.mutable_handshake()->set_id("after-flood");
  h.mutable_handshake()->set_secret("s");
  ASSERT_TRUE(shim->send(h));
  auto answer = shim->recv_payload(10000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(fake_shim::hex(*answer), "a206020801");
}

// The test opens many sockets of its own.
void raise_own_descriptor_limit() {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
}

struct Headless : Sandbox {
  Headless() {
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    set_env("Y_LOG_LEVEL", "info");
    set_env("NO_COLOR", "1");
  }
  fs::path remote_socket() const { return tmp() / "torvorun" / "remote.sock"; }
  std::unique_ptr<Child> start() const {
    std::string error;
    auto c = Child::start(desktop(), {"--no-dashboard"}, env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
};

// Started and past its first connection, so whatever it opens on first use is open already.
std::unique_ptr<Child> start_warm(const Headless& sb) {
  auto app = sb.start();
  if (!app) return app;
  EXPECT_TRUE(app->wait_for_line(MAIN_LOOP)) << app->out() << app->err();
  EXPECT_TRUE(eventually([&] { return fs::exists(sb.remote_socket()); }));
  shim_is_served(sb.remote_socket());
  EXPECT_TRUE(eventually([&] { return app->out().find("Disconnect from ") != std::string::npos; }));
  return app;
}

TEST(Reliability, ServerOutlivesDescriptorExhaustionByShims) {
  raise_own_descriptor_limit();
  Headless sb;
  auto app = start_warm(sb);
  ASSERT_TRUE(app);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Room for about 150 connections beyond what the application holds now.
  const int baseline = open_descriptors(app->pid());
  rlimit lim{};
  ASSERT_EQ(::prlimit(app->pid(), RLIMIT_NOFILE, nullptr, &lim), 0);
  lim.rlim_cur = static_cast<rlim_t>(baseline + 150);
  ASSERT_EQ(::prlimit(app->pid(), RLIMIT_NOFILE, &lim, nullptr), 0);

  std::vector<int> shims;
  for (int i = 0; i < 700; ++i) {
    const int fd = connect_unix(sb.remote_socket());
    ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
    shims.push_back(fd);
  }
  ASSERT_TRUE(app->wait_for_line("Failed accepting connection", 60s)) << app->out();
  for (int fd : shims) ::close(fd);

  // Every connection, accepted or still waiting, is served and released.
  EXPECT_TRUE(eventually([&] { return open_descriptors(app->pid()) <= baseline; }))
      << open_descriptors(app->pid()) << " open, " << baseline << " before";
  shim_is_served(sb.remote_socket());
  const auto out = app->out() + app->err();
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR: AddressSanitizer"), std::string::npos) << out;
  EXPECT_EQ(::kill(app->pid(), 0), 0) << app->stop().describe();
}

TEST(Reliability, ConnectThenCloseLeavesNoConnectionBehind) {
  raise_own_descriptor_limit();
  Headless sb;
  auto app = start_warm(sb);
  ASSERT_TRUE(app);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const int baseline = open_descriptors(app->pid());

  // Closed at once, in bursts, so closes land at every moment of a connection's start.
  for (int burst = 0; burst < 20; ++burst) {
    std::vector<int> fds;
    for (int i = 0; i < 50; ++i) {
      const int fd = connect_unix(sb.remote_socket());
      ASSERT_GE(fd, 0) << std::strerror(errno);
      if (i % 2 == 0) {
        ::close(fd);
      } else {
        fds.push_back(fd);
      }
    }
    for (int fd : fds) ::close(fd);
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors(app->pid()) <= baseline; }))
      << open_descriptors(app->pid()) << " open, " << baseline << " before";
  shim_is_served(sb.remote_socket());
}

}  // namespace
