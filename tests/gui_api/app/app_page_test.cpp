// The real application binary under a display, in a sandbox: its dashboard page drives the page
// interface on both roads (script messages and the api scheme) and reports what it got into a file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The report once it is there: the page writes it in one step (a temporary file renamed into place).
std::optional<std::string> wait_for_file(const std::filesystem::path& p, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) {
      std::ifstream in(p);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

TEST(AppPage, BothRoadsReachTheDispatcher) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Sandbox sb;
  sb.set_env("GDK_BACKEND", "x11");
  sb.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  if (::getuid() == 0) sb.set_env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  sb.set_env("Y_LOG_LEVEL", "info");
  sb.set_env("NO_COLOR", "1");
  // The project's own page, asked to run its checks.
  sb.set_env("DASHBOARD_URL", "ycliresource://localhost/?probe");
  sb.unset_env("AUTOCOMPLETE_URL");
  const char* asan = std::getenv("ASAN_OPTIONS");
  sb.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
  std::filesystem::create_directories(sb.home() / ".torvo" / "settings");
  std::ofstream(sb.home() / ".torvo" / "settings" / "cli.json") << "{}";

  std::string error;
  auto app = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), {"--allow-multiple"},
                          sb.env(), &error);
  ASSERT_TRUE(app) << error;
  auto report = wait_for_file(sb.home() / "probe-report.txt", std::chrono::seconds(120));
  ASSERT_TRUE(report) << app->out() << app->err();
  auto lines = lines_of(*report);
  ASSERT_EQ(lines.size(), 11u) << *report;
  // The decoder's own words follow the fixed prefix.
  EXPECT_TRUE(lines[2].starts_with("bad-base64: id=- 2=Failed to decode base64: ")) << lines[2];
  lines[2] = "bad-base64";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "constants: 23 sorted",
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
