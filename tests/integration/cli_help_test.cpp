/*
 * Runs the desktop binary as a child process, in a new sandbox for each test, to pin its
 * command-line behaviour: help goes to standard output with success, an unknown option gives usage
 * on standard error with exit code 2. Both tests wait for the exit before comparing whole streams,
 * and the other stream must be empty.
 */
#include <gtest/gtest.h>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

TEST(DesktopBinary, HelpPrintsUsageAndTheOptions) {
  Sandbox sb;
  std::string error;
  auto child =
      Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), {"--help"}, sb.env(), &error);
  ASSERT_TRUE(child) << error;
  ASSERT_TRUE(child->wait_for_line("Usage: torvo_cli_desktop"));
  auto status = child->wait();
  EXPECT_TRUE(status.success()) << status.describe() << "\n" << child->err();
  const std::string out = child->out();
  // Each text is searched for separately, so order and column spacing may change, but a
  // description wrapped over two lines would fail.
  for (const char* text :
       {"[OPTIONS] [URL_LINK]", "--no-dashboard", "Do not launch the dashboard when starting", "--is-startup",
        "Checks the `app.launchOnStartup` setting before launching", "--kill-old",
        "Kill old instances of `yeb_desktop`", "--allow-multiple",
        "Allow launching multiple instances of `yeb_desktop`", "--ignore-immediate-update",
        "Don't attempt to update right away", "URL_LINK", "Url to open", "-V,--version"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
  EXPECT_EQ(child->err(), "");
}

TEST(DesktopBinary, BadArgumentExitsTwoWithUsageOnStderr) {
  Sandbox sb;
  auto child = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), {"--bogus"}, sb.env());
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait().describe(), "exit 2");
  EXPECT_NE(child->err().find("Usage: torvo_cli_desktop"), std::string::npos) << child->err();
  EXPECT_EQ(child->out(), "");
}

}  // namespace
