// Start-up's update check and the migrated-user event, against a release server on 127.0.0.1.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_https_testing/test_server.h"

namespace {

using namespace startup_test;

struct Headless : HeadlessSandbox {
  Headless() : HeadlessSandbox("info,yeb_telemetry=debug") {}
  void serve(const TestServer& server) {
    set_env("Y_DESKTOP_RELEASE_URL", "http://127.0.0.1:" + std::to_string(server.port()));
  }
};

std::string index_of(const std::string& version) {
  const std::string triple =
#if defined(__aarch64__)
      "aarch64-unknown-linux-gnu";
#else
      "x86_64-unknown-linux-gnu";
#endif
  const std::string body =
      R"({"supported":[{"architecture":"x86_64","variant":"full","fileType":"appImage","targetTriple":")" +
      triple + R"("}],"versions":[{"version":")" + version +
      R"(","packages":[{"architecture":"x86_64","variant":"full","fileType":"appImage","targetTriple":")" +
      triple + R"(","download":"/t.AppImage","sha256":"00","size":1}]}]})";
  return "200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(UpdateAtStart, SilentServerCostsAtMostTheBound) {
  auto silent =
      std::make_unique<TestServer>([](const TestRequest&) { return std::string(); }, /*answer=*/false);

  // Skipped on request; the background loop is still started, silently.
  Headless skip;
  skip.serve(*silent);
  auto s = skip.start({"--no-dashboard", "--ignore-immediate-update"});
  ASSERT_TRUE(s->wait_for_line(MAIN_LOOP, Ms(60'000))) << s->out();
  EXPECT_EQ(s->out().find("Update check"), std::string::npos) << s->out();
  EXPECT_EQ(s->stop().describe(), "exit 0");

  Headless sb;
  sb.serve(*silent);
  auto c = sb.start({"--no-dashboard"});
  ASSERT_TRUE(c->wait_for_line(MAIN_LOOP, Ms(60'000))) << c->out() << c->err();
  const std::string out = c->out();
  EXPECT_TRUE(
      has_line(out, {" ERROR yeb_desktop::install: ", "Update check timed out err=deadline has elapsed"}))
      << out;
  EXPECT_LT(out.find("Update check timed out"), out.find(MAIN_LOOP));
  // The dropped request still waits on its connection; closing it lets the process end promptly.
  silent.reset();
  EXPECT_EQ(c->stop().describe(), "exit 0");
}

TEST(UpdateAtStart, OutcomesOfTheCheck) {
  struct Case {
    const char* name;
    std::string version;
    std::string settings;
    std::vector<std::string> lines;  // in this order, before the main loop
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"same version", "1.27.0", "{}", {"No update found"}, {"Checking for updates..."}},
      {"newer, automatic updates off",
       "1.28.0",
       R"({"app.disableAutoupdates": true})",
       {},
       {"No update found", "Checking for updates...", "Failed to update"}},
      // Not run as an AppImage, this build has no in-place update: the user is sent to the package
      // manager, and start-up goes on.
      {"newer",
       "1.28.0",
       "{}",
       {"Checking for updates...", "Found update: 1.28.0",
        "Failed to update err=failed to update: `Please use your package manager to update Torvo CLI`"},
       {"No update found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> requests{0};
    TestServer server([&](const TestRequest& r) {
      ++requests;
      EXPECT_EQ(r.path, "/index.json");
      return index_of(c.version);
    });
    Headless sb;
    sb.serve(server);
    sb.write_settings(c.settings);
    const fs::path metadata = sb.root() / "metadata.json";
    std::ofstream(metadata) << R"({"packaged_as": "appImage"})";
    sb.set_env("Y_BUNDLE_METADATA_PATH", metadata.string());
    auto child = sb.start({"--no-dashboard"});
    ASSERT_TRUE(child->wait_for_line(MAIN_LOOP, Ms(60'000))) << child->out() << child->err();
    const std::string out = child->out();
    size_t at = 0;
    for (const auto& line : c.lines) {
      const size_t found = out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << out;
      if (found != std::string::npos) at = found;
    }
    EXPECT_LT(at, out.find(MAIN_LOOP));
    for (const auto& line : c.absent) EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
    if (!c.lines.empty()) {
      // "Nothing found" is an error of the install target; a failed installation is the update's.
      const bool update_line = c.lines.back().rfind("Failed to update", 0) == 0;
      const std::string level =
          update_line ? " ERROR yeb_desktop::update: " : " ERROR yeb_desktop::install: ";
      EXPECT_TRUE(has_line(out, {level, c.lines.back()})) << out;
    }
    EXPECT_GE(requests.load(), 1);
    EXPECT_EQ(child->stop().describe(), "exit 0");
  }
}

// Neither the variable, the setting nor the build names a release host: start-up says so once,
// with how to set one, and checks nothing, now or later, so no error line comes back every period.
TEST(UpdateAtStart, WithoutAReleaseAddressNothingIsChecked) {
  if (!std::string_view(BUILD_RELEASE_URL).empty()) GTEST_SKIP() << "this build names a release host";
  Headless sb;
  sb.unset_env("Y_DESKTOP_RELEASE_URL");
  // A period of a second: a periodic check, were it started, would log before the stop.
  sb.write_settings(R"({"app.autoupdate.check-period": 1})");
  auto child = sb.start({"--no-dashboard"});
  ASSERT_TRUE(child->wait_for_line(MAIN_LOOP, Ms(60'000))) << child->out() << child->err();
  const std::string said =
      "No release address is set, so updates are not checked; set Y_DESKTOP_RELEASE_URL or the setting "
      "install.releaseUrl to the release host's address";
  // The line is said on the branch that returns before the periodic check is started.
  ASSERT_TRUE(child->wait_for_line(said, Ms(60'000))) << child->out();
  EXPECT_TRUE(has_line(child->out(), {" INFO yeb_desktop::install: ", said})) << child->out();
  EXPECT_EQ(child->stop().describe(), "exit 0");
  const std::string out = child->out();
  EXPECT_EQ(count(out, said), 1u) << out;
  EXPECT_EQ(out.find("Checking for updates"), std::string::npos) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const bool of_updates =
        line.find("pdate") != std::string::npos || line.find("release") != std::string::npos;
    EXPECT_FALSE(line.find(" ERROR ") != std::string::npos && of_updates) << line;
  }
}

TEST(MigratedUser, OneEventOnTheFirstStartOnly) {
  Headless sb;
  sb.set_env("Y_DESKTOP_RELEASE_URL", "http://127.0.0.1:9");
  const fs::path former = sb.home() / "Library" / "Application Support" / "yeb";
  fs::create_directories(former);
  std::ofstream(former / "credentials.json") << "{}";
  const std::string dispatched = "Dispatching telemetry event event=AppTelemetryEvent(Event {";
  {
    auto c = sb.start({"--no-dashboard"});
    ASSERT_TRUE(c->wait_for_line("metric_name: \"driftquillterminal_yebUserMigrated\"", Ms(60'000)))
        << c->out() << c->err();
    ASSERT_TRUE(c->wait_for_line(MAIN_LOOP, Ms(60'000))) << c->out();
    const std::string out = c->out();
    EXPECT_EQ(count(out, dispatched), 1u) << out;
    EXPECT_EQ(count(out, "ty: YebUserMigrated"), 2u) << out;  // dispatch, fallback
    EXPECT_EQ(count(out, "Posting metrics"), 1u) << out;
    EXPECT_NE(out.find("credential_start_url: Some(\"\"), ty: YebUserMigrated"), std::string::npos) << out;
    EXPECT_EQ(c->stop().describe(), "exit 0");
  }
  {
    auto c = sb.start({"--no-dashboard"});
    ASSERT_TRUE(c->wait_for_line(MAIN_LOOP, Ms(60'000))) << c->out();
    EXPECT_EQ(c->out().find("YebUserMigrated"), std::string::npos) << c->out();
    EXPECT_EQ(c->stop().describe(), "exit 0");
  }
}

}  // namespace
