// Start-up paths that need more than a plain sandbox: a running instance that never takes the
// hand-over connection, and the read-only-volume dialog on a real display.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;
using Clock = std::chrono::steady_clock;

fs::path desktop() { return torvo_test_harness::binary_path("torvo_cli_desktop"); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::unique_ptr<Child> start(const Sandbox& sb, const fs::path& program, std::vector<std::string> args) {
  std::string error;
  auto c = Child::start(program, std::move(args), sb.env(), &error);
  EXPECT_TRUE(c) << error;
  return c;
}

fs::path find_file(const fs::path& root, const std::string& name) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == name) return e.path();
  }
  return {};
}

int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

sockaddr_un address_of(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
  return a;
}

// Stands in for the running instance's socket: listens but never accepts, and its one backlog place
// is already taken, so no further connection is ever let in.
struct DeafListener {
  explicit DeafListener(const fs::path& path) {
    fs::remove(path);
    const sockaddr_un a = address_of(path);
    listener = unix_socket();
    ok = listener >= 0 && ::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
         ::chmod(path.c_str(), 0600) == 0 && ::listen(listener, 0) == 0;
    filler = unix_socket();
    ok = ok && filler >= 0 && ::connect(filler, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~DeafListener() {
    ::close(filler);
    ::close(listener);
  }
  int listener = -1;
  int filler = -1;
  bool ok = false;
};

TEST(StartupHandover, GivesUpWhenTheRunningInstanceNeverTakesTheConnection) {
  Sandbox sb;
  sb.unset_env("DISPLAY");
  sb.unset_env("WAYLAND_DISPLAY");
  sb.set_env("Y_LOG_LEVEL", "info");
  sb.set_env("NO_COLOR", "1");
  // The instance that the second start finds in the process list; its socket is then replaced.
  auto first = start(sb, desktop(), {"--no-dashboard"});
  ASSERT_TRUE(first->wait_for_line("Main loop running")) << first->out() << first->err();
  const fs::path socket = find_file(sb.root(), "desktop.sock");
  ASSERT_FALSE(socket.empty());
  DeafListener deaf(socket);
  ASSERT_TRUE(deaf.ok) << std::strerror(errno);

  // One connect attempt, refused at once: the second start neither retries nor waits out its deadline.
  auto second = start(sb, desktop(), {});
  EXPECT_EQ(second->wait().describe(), "exit 0");
  const std::string err = second->err();
  EXPECT_TRUE(has(err, " is already running: ")) << err;
  EXPECT_TRUE(
      has(err,
          "Opening Torvo CLI Window...\nFailed to open Yeb: Resource temporarily unavailable (os error "
          "11)\n"))
      << err;
  EXPECT_TRUE(has(second->out() + err, "Failed to connect")) << second->out();
  EXPECT_FALSE(has(second->out() + err, "Timeout while connecting")) << second->out();
  EXPECT_EQ(first->stop().describe(), "exit 0");
}

// Runs a shell command and returns its standard output, without the last line break.
std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// True while the process runs (an exited child not yet reaped does not count).
bool running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(StartupReadOnlyVolume, ShowsTheErrorDialogAndEndsWithOneOnceAnswered) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
  if (shell("command -v xdotool").empty()) GTEST_SKIP() << "no xdotool";
  Sandbox sb;
  sb.set_env("NO_COLOR", "1");
  const fs::path ro = sb.root() / "volume";
  fs::create_directories(ro);
  fs::copy_file(desktop(), ro / "torvo_cli_desktop");
  const std::string script = "mount --bind -o ro '" + ro.string() + "' '" + ro.string() + "' && exec '" +
                             (ro / "torvo_cli_desktop").string() + "' --no-dashboard";
  auto c = start(sb, "/usr/bin/unshare", {"-m", "sh", "-c", script});
  ASSERT_TRUE(c);

  // The dialog is this process's only window titled "Error".
  std::string window;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (window.empty() && Clock::now() < deadline) {
    window =
        shell("xdotool search --all --pid " + std::to_string(c->pid()) + " --name '^Error$' 2>/dev/null");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (window.empty() && (has(c->err(), "mount") || has(c->err(), "unshare")))
    GTEST_SKIP() << "no mount namespace here: " << c->err();
  ASSERT_FALSE(window.empty()) << c->out() << c->err();
  window = window.substr(0, window.find('\n'));
  // Still waiting for the answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(running(c->pid()));

  const auto shot = fs::path(TORVO_BINARY_DIR) / "test-artifacts" / "integration_startup";
  fs::create_directories(shot);
  (void)shell("import -window " + window + " '" + (shot / "read_only_dialog.png").string() + "' 2>/dev/null");

  // The confirming button has the focus; Return answers the dialog. Other tests' windows on the same
  // display may take the focus in between, so focus and key are tried again until the process ends.
  for (int attempt = 0; attempt < 10 && running(c->pid()); ++attempt) {
    (void)shell("xdotool windowactivate --sync " + window + " 2>/dev/null || xdotool windowfocus --sync " +
                window + " 2>/dev/null");
    (void)shell("xdotool key --clearmodifiers Return");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(c->wait().describe(), "exit 1") << c->err();
}

}  // namespace
