#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

TEST(Sandbox, PrivateFoldersInTheChildEnvironmentRemovedAfterwards) {
  fs::path root;
  {
    Sandbox sb;
    root = sb.root();
    struct stat st {};
    ASSERT_EQ(stat(sb.runtime_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    sb.set_env("EXTRA", "1");
    sb.unset_env("Y_LOG_LEVEL");
    std::string error;
    auto child =
        Child::start("/bin/sh", {"-c", "echo \"$HOME|$TMPDIR|$XDG_RUNTIME_DIR|$EXTRA|${Y_LOG_LEVEL-unset}\""},
                     sb.env(), &error);
    ASSERT_TRUE(child) << error;
    EXPECT_TRUE(child->wait().success());
    EXPECT_EQ(child->out(),
              sb.home().string() + "|" + sb.tmp().string() + "|" + sb.runtime_dir().string() + "|1|unset\n");
    fs::create_directories(sb.home() / "a" / "b");
    std::ofstream(sb.home() / "a" / "b" / "f") << "x";
    fs::permissions(sb.home() / "a", fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(Child, WaitsForALineThenStopsWithSigtermOrSigkill) {
  Sandbox sb;
  auto polite =
      Child::start("/bin/sh", {"-c", "echo starting >&2; echo 'ready now'; exec sleep 60"}, sb.env());
  ASSERT_TRUE(polite);
  EXPECT_TRUE(polite->wait_for_line("ready"));
  EXPECT_TRUE(polite->wait_for_line("starting"));
  EXPECT_FALSE(polite->wait_for_line("never", std::chrono::milliseconds(20)));
  EXPECT_EQ(polite->stop().describe(), "signal 15");

  // A child that ignores SIGTERM is killed after the grace period.
  auto stubborn =
      Child::start("/bin/sh", {"-c", "trap '' TERM; echo up; while :; do sleep 1; done"}, sb.env());
  ASSERT_TRUE(stubborn);
  ASSERT_TRUE(stubborn->wait_for_line("up"));
  EXPECT_EQ(stubborn->stop(std::chrono::milliseconds(100)).describe(), "signal 9");

  auto exits = Child::start("/bin/sh", {"-c", "echo partial; exit 3"}, sb.env());
  ASSERT_TRUE(exits);
  EXPECT_FALSE(exits->wait_for_line("missing"));  // both streams closed: no need to wait out the deadline
  EXPECT_EQ(exits->wait().describe(), "exit 3");

  std::string error;
  EXPECT_FALSE(Child::start(sb.root() / "no-such-program", {}, sb.env(), &error));
  EXPECT_NE(error.find("cannot start"), std::string::npos);
}

}  // namespace
