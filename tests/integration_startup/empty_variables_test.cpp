// Path variables that are set but empty name no folder: a start with TMPDIR= keeps its log and its
// sockets in the private runtime folder, not in the folder it was started from.

#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace startup_test;

TEST(EmptyVariables, AnEmptyTmpdirIsNoFolder) {
  HeadlessSandbox sb;
  sb.set_env("TMPDIR", "");
  const fs::path started_in = sb.root() / "started-here";
  fs::create_directories(started_in);
  std::string error;
  auto app = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), {"--no-dashboard"}, sb.env(),
                          &error, started_in);
  ASSERT_TRUE(app) << error;
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
  EXPECT_TRUE(fs::is_empty(started_in));
  EXPECT_TRUE(fs::exists(sb.runtime_dir() / "torvorun" / "desktop.sock"));
  EXPECT_TRUE(fs::exists(sb.runtime_dir() / "torvo-clilog" / "yeb_desktop.log"));
  EXPECT_EQ(app->stop().describe(), "exit 0");
}

}  // namespace
