// The real application binary under a display, in a sandbox: its dashboard page drives the page
// interface on both roads (script messages and the api scheme) and reports what it got into a file.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "torvo_test_harness/app_run.h"

namespace {

using torvo_test_harness::Sandbox;

// The running kernel's release as three numbers ("6.1.0-18-amd64" gives "6.1.0"): the page hears
// the operating system's version, and nothing of the distribution.
std::string kernel_version() {
  struct utsname u {};
  if (::uname(&u) != 0) return "uname failed";
  long major = 0, minor = 0, patch = 0;
  std::sscanf(u.release, "%ld.%ld.%ld", &major, &minor, &patch);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

TEST(AppPage, BothRoadsReachTheDispatcher) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Sandbox sb;
  torvo_test_harness::prepare_app_sandbox(sb, "info");
  // The project's own page, asked to run its checks.
  sb.set_env("DASHBOARD_URL", "ycliresource://localhost/?probe");
  sb.unset_env("AUTOCOMPLETE_URL");

  std::string error;
  auto app = torvo_test_harness::start_app(sb, &error);
  ASSERT_TRUE(app) << error;
  auto report = torvo_test_harness::wait_for_lines(
      sb.home() / "probe-report.txt", torvo_test_harness::has_lines(1), std::chrono::seconds(120));
  ASSERT_TRUE(report) << app->out() << app->err();
  auto lines = *report;
  ASSERT_EQ(lines.size(), 12u) << ::testing::PrintToString(lines);
  // The decoder's own words follow the fixed prefix.
  EXPECT_TRUE(lines[3].starts_with("bad-base64: id=- 2=Failed to decode base64: ")) << lines[3];
  lines[3] = "bad-base64";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "constants: 23 sorted",
                       "macosVersion: \"" + kernel_version() + "\"",
                       "ping: id=0 119",
                       "bad-base64",
                       "no-id: id=- 2=no message id",
                       "subscribe: id=20 3",
                       "again: id=21 2=Already subscribed to notification type NotifyOnSettingsChange",
                       "update: 200 id=22 3",
                       "notified: id=20 1000 names the key",
                       "settings: id=23 104=\"hello\"",
                       "scheme-ping: 200 id=24 119",
                       "get: 405 Unsupported method: GET",
                   }));
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->err();
}

}  // namespace
