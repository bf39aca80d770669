/*
 * Exercises the harness's temporary folders, sandboxes and child processes against the real
 * filesystem, environment and /bin/sh. The folder tests build read-only content inside a scope,
 * keep the path in a variable outside it, and check after the scope that the path is gone. The
 * process tests start short shell scripts with a sandbox's environment, wait for a printed line as
 * proof that the script has got far enough, and then compare how it ended, such as "signal 15" or
 * "exit 3".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::ProcessSandbox;
using torvo_test_harness::Sandbox;
using torvo_test_harness::TempDir;

// Permission bits only: a folder whose st_mode is 040700 gives 0700. A path that cannot be read
// gives 0, so a missing folder fails a comparison with 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(TempDir, PrivateUnderTmpdirAndRemovedWithReadOnlyContents) {
  fs::path kept;
  {
    TempDir outer("outer");
    EXPECT_EQ(mode_of(outer.path()), 0700u);
    EXPECT_EQ(outer.path().parent_path(), torvo_test_harness::temp_root());
    // Searching backwards from position 0 can match only at the start, so this checks for a
    // prefix.
    EXPECT_EQ(outer.path().filename().string().rfind("outer-", 0), 0u) << outer.path();
    fs::create_directories(outer / "ro" / "deeper");
    // The temporary stream is flushed and closed at the end of the statement, so the file exists
    // before the permissions change.
    std::ofstream(outer / "ro" / "deeper" / "f") << "x";
    // Without write permission on "ro", an ordinary user cannot remove "deeper" from it, so
    // cleanup has to restore the permission before it deletes.
    fs::permissions(outer / "ro", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

    // A moved folder is removed once, by its new owner.
    TempDir moved(std::move(outer));
    kept = moved.path();
    TempDir other;
    const fs::path replaced = other.path();
    // Assigning over a TempDir that already owns a folder must delete that folder first and then
    // take over the other one, contents included.
    other = std::move(moved);
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_TRUE(fs::exists(kept / "ro" / "deeper" / "f"));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ProcessSandbox, ChildProcessesStillRunningAreEndedBeforeItGoes) {
  Sandbox sb;
  struct Case {
    const char* script;
    const char* ended_by;
  };
  // The exec replaces the shell with sleep, so the signal reaches the process that was started and
  // not a parent shell. An ignored signal stays ignored across exec, so in the second case sleep
  // ignores SIGTERM too and only SIGKILL ends it.
  for (const Case& c : {Case{"echo up; exec sleep 60", "signal 15"},
                        Case{"trap '' TERM; echo up; exec sleep 60", "signal 9"}}) {
    SCOPED_TRACE(c.script);
    auto child = Child::start("/bin/sh", {"-c", c.script}, sb.env());
    ASSERT_TRUE(child);
    // The second script prints "up" after its trap is set. Signalling before that line could end
    // the shell with SIGTERM and give the wrong result.
    ASSERT_TRUE(child->wait_for_line("up"));
    torvo_test_harness::end_child_processes(std::chrono::milliseconds(200));
    // Ended already: no signal of the child's own stop is needed to reap it.
    EXPECT_EQ(child->wait(std::chrono::milliseconds(0)).describe(), c.ended_by);
  }
}

TEST(ProcessSandbox, ThisProcessEntersItAndGetsItsEnvironmentBack) {
  // The environment as this process had it; under ./dev the test executable already runs in a
  // sandbox of its own, and the inner one nests inside it.
  auto get = [](const char* name) -> std::string {
    // A marker for a missing variable keeps it distinct from one that is set but empty.
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : "<unset>";
  };
  // A known value from outside lets the test see both halves: the variable is gone while the inner
  // sandbox lives and is back afterwards.
  setenv("XDG_CACHE_HOME", "/somewhere/else", 1);
  const std::string home = get("HOME");
  const std::string tmpdir = get("TMPDIR");
  const std::string runtime = get("XDG_RUNTIME_DIR");
  const auto* outer = torvo_test_harness::process_sandbox();
  fs::path root;
  {
    ProcessSandbox inner;
    // Copied out because the sandbox object is gone by the time the removal is checked.
    root = inner.sandbox().root();
    EXPECT_EQ(torvo_test_harness::process_sandbox(), &inner.sandbox());
    EXPECT_EQ(get("HOME"), inner.sandbox().home().string());
    EXPECT_EQ(get("TMPDIR"), inner.sandbox().tmp().string());
    EXPECT_EQ(get("XDG_RUNTIME_DIR"), inner.sandbox().runtime_dir().string());
    EXPECT_EQ(get("XDG_CACHE_HOME"), "<unset>");
    // What the process makes under TMPDIR now lands inside.
    TempDir made;
    EXPECT_EQ(made.path().parent_path(), inner.sandbox().tmp());
    for (const auto& dir : {inner.sandbox().home(), inner.sandbox().tmp(), inner.sandbox().runtime_dir()})
      EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(get("HOME"), home);
  EXPECT_EQ(get("TMPDIR"), tmpdir);
  EXPECT_EQ(get("XDG_RUNTIME_DIR"), runtime);
  EXPECT_EQ(get("XDG_CACHE_HOME"), "/somewhere/else");
  // The previous sandbox, or null if there was none, must be current again once the inner one has
  // ended.
  EXPECT_EQ(torvo_test_harness::process_sandbox(), outer);
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("XDG_CACHE_HOME");
}

TEST(Sandbox, PrivateFoldersInTheChildEnvironmentRemovedAfterwards) {
  fs::path root;
  {
    Sandbox sb;
    root = sb.root();
    struct stat st {};
    ASSERT_EQ(stat(sb.runtime_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    sb.set_env("EXTRA", "1");
    // Removes the variable from the child's environment even if this process has it; the script's
    // ${Y_LOG_LEVEL-unset} prints "unset" only for a missing variable, not for an empty one.
    sb.unset_env("Y_LOG_LEVEL");
    std::string error;
    auto child =
        Child::start("/bin/sh", {"-c", "echo \"$HOME|$TMPDIR|$XDG_RUNTIME_DIR|$EXTRA|${Y_LOG_LEVEL-unset}\""},
                     sb.env(), &error);
    ASSERT_TRUE(child) << error;
    // Waiting for the exit comes first, so that the output compared next is complete.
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
  // Part of a line is enough: "ready" matches "ready now".
  EXPECT_TRUE(polite->wait_for_line("ready"));
  // This line went to standard error, and before the one already found, so the search covers both
  // streams and also lines that came earlier.
  EXPECT_TRUE(polite->wait_for_line("starting"));
  // The child is still running with its streams open, so only the 20 ms limit can end this wait.
  EXPECT_FALSE(polite->wait_for_line("never", std::chrono::milliseconds(20)));
  EXPECT_EQ(polite->stop().describe(), "signal 15");

  // A child that ignores SIGTERM is killed after the grace period.
  auto stubborn =
      Child::start("/bin/sh", {"-c", "trap '' TERM; echo up; while :; do sleep 1; done"}, sb.env());
  ASSERT_TRUE(stubborn);
  // The trap is in place once "up" is printed, so the SIGTERM sent by stop() is sure to be
  // ignored.
  ASSERT_TRUE(stubborn->wait_for_line("up"));
  EXPECT_EQ(stubborn->stop(std::chrono::milliseconds(100)).describe(), "signal 9");

  auto lines = Child::start("/bin/sh", {"-c", "echo one; echo two >&2; echo three; printf tail"}, sb.env());
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->next_line(), "one");
  EXPECT_EQ(lines->next_line(), "three");       // standard output only
  EXPECT_EQ(lines->next_line(), std::nullopt);  // a last line without its newline is not a line
  EXPECT_TRUE(lines->wait().success());

  auto exits = Child::start("/bin/sh", {"-c", "echo partial; exit 3"}, sb.env());
  ASSERT_TRUE(exits);
  EXPECT_FALSE(exits->wait_for_line("missing"));  // both streams closed: no need to wait out the deadline
  EXPECT_EQ(exits->wait().describe(), "exit 3");

  std::string error;
  // A program that cannot be started gives an empty result and a text in error, not a child that
  // exits with a failure code.
  EXPECT_FALSE(Child::start(sb.root() / "no-such-program", {}, sb.env(), &error));
  EXPECT_NE(error.find("cannot start"), std::string::npos);
}

}  // namespace
