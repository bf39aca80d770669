// The real binary under a display: start-up reaches the window manager's loop and the dashboard
// window shows; without the dashboard it stays hidden.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

// Collects only standard output and drops the exit status, so a command that fails silently and a
// failed popen both give an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The visible windows of `pid` titled exactly "Torvo CLI".
std::string dashboard_windows(pid_t pid) {
  // With --all a window must match both pid and name; xdotool otherwise accepts either, and
  // another instance's dashboard would count.
  return run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
             " --name '^Torvo CLI$' 2>/dev/null");
}

// Polls every 200 ms, testing the condition before the clock, so it runs at least once even with a
// zero limit. With 20 seconds that is at most about 100 checks.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

TEST(DesktopBinary, ReachesTheLoopAndShowsTheDashboard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  struct Case {
    std::vector<std::string> args;
    bool shown;
  };
  // Each case gets its own sandbox; a failed ASSERT returns from the test, so the second case is
  // then not run.
  for (const Case& c : {Case{{}, true}, Case{{"--no-dashboard"}, false}}) {
    Sandbox sb;
    // xdotool sees only X11 windows, so GTK must not pick Wayland.
    sb.set_env("GDK_BACKEND", "x11");
    sb.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    if (::getuid() == 0) sb.set_env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    sb.set_env("Y_LOG_LEVEL", "info");
    sb.set_env("NO_COLOR", "1");
    std::string error;
    auto app = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), c.args, sb.env(), &error);
    ASSERT_TRUE(app) << error;
    ASSERT_TRUE(app->wait_for_line("Yeb has started", std::chrono::seconds(30))) << app->out() << app->err();
    if (c.shown) {
      EXPECT_TRUE(eventually([&] { return !dashboard_windows(app->pid()).empty(); })) << app->out();
    } else {
      // Absence cannot be polled for: the fixed second gives a wrongly shown window time to appear
      // before the single check.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_EQ(dashboard_windows(app->pid()), "");
    }
    EXPECT_EQ(app->stop().describe(), "exit 0") << app->err();
  }
}

}  // namespace
