#include "yeb_desktop/startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace yeb_desktop::core::services;

TEST(Startup, OtherInstancesAreThisExecutableOfThisUserOnly) {
  const std::filesystem::path exe = "/opt/torvo/bin/torvo_cli_desktop";
  const std::vector<ProcessInfo> all = {
      {10, "torvo_cli_deskt", exe, 1000, 1000},                        // itself
      {11, "torvo_cli_deskt", exe, 1000, 1000},                        // another instance
      {12, "torvo_cli_deskt", exe, 0, 0},                              // another user's
      {13, "torvo_cli_desktop_helper", "/usr/bin/other", 1000, 1000},  // name alone is not enough
      {14, "x", exe, std::nullopt, std::nullopt},                      // owner unknown
      {15, "renamed", exe, 1000, 1000},                                // process name is no guide
      {16, "torvo_cli_deskt", std::nullopt, 1000, 1000},               // executable unknown
  };
  std::vector<pid_t> pids;
  for (const auto& p : other_instances(all, 10, exe, 1000)) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{11, 15}));
}

TEST(Startup, HandOverLines) {
  EXPECT_EQ(already_running_line({7, "n", "/a/b", 501, 20}),
            "Torvo CLI is already running: /a/b (pid=7 uid=501 gid=20)\n");
  EXPECT_EQ(already_running_line({7, "n", std::nullopt, std::nullopt, std::nullopt}),
            "Torvo CLI is already running:  (pid=7)\n");
  EXPECT_EQ(opening_line(std::nullopt), "Opening Torvo CLI Window...\n");
  EXPECT_EQ(opening_line("/settings"), "Opening //settings...\n");
}

TEST(Startup, ProcessListFindsThisProcess) {
  const auto all = list_processes();
  auto it = std::find_if(all.begin(), all.end(), [](const ProcessInfo& p) { return p.pid == ::getpid(); });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->uid, ::getuid());
  EXPECT_EQ(it->gid, ::getgid());
  EXPECT_EQ(it->exe, std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
