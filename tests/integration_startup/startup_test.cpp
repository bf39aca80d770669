/*
 * Runs the desktop binary as a child process and judges each start by its exit status, its output
 * and the files it leaves. Each test builds its own sandbox, sets environment and settings first,
 * then starts one or more instances in it. Instances of one sandbox find each other, so a test
 * that wants an ordinary fresh start has to stop the earlier instance first. A wait for the main
 * loop line marks the point where start-up has finished and the next step may follow.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

const std::string MAIN_LOOP = "Main loop running";

fs::path desktop() { return torvo_test_harness::binary_path("torvo_cli_desktop"); }

// A sandbox for a headless start: no display, info-level logs without colour.
struct Headless : Sandbox {
  Headless() {
    unset_env("DISPLAY");
    unset_env("WAYLAND_DISPLAY");
    set_env("Y_LOG_LEVEL", "info");
    set_env("NO_COLOR", "1");
  }
  // Replaces the whole file on each call. The unnamed stream is closed at the end of its
  // statement, so the text is on disk before a child is started.
  void write_settings(const std::string& json) const {
    fs::create_directories(home() / ".torvo" / "settings");
    std::ofstream(home() / ".torvo" / "settings" / "cli.json") << json;
  }
  std::unique_ptr<Child> start(std::vector<std::string> args, const fs::path& program = desktop()) const {
    std::string error;
    auto c = Child::start(program, std::move(args), env(), &error);
    // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(c) << error;
    return c;
  }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Startup, SecondStartHandsOverToTheRunningInstance) {
  Headless sb;
  // The running instance logs each message it receives at trace level.
  sb.set_env("Y_LOG_LEVEL", "info,yeb_desktop::local_ipc=trace");
  auto first = sb.start({"--no-dashboard"});
  ASSERT_TRUE(first->wait_for_line(MAIN_LOOP)) << first->out() << first->err();

  // The expected message up to the group id, whose value is left open. The path is canonical
  // because the message names the resolved program, and the pid must be that of the first
  // instance.
  const std::string running = "Torvo CLI is already running: " + fs::canonical(desktop()).string() +
                              " (pid=" + std::to_string(first->pid()) + " uid=" + std::to_string(::getuid()) +
                              " gid=";
  struct Case {
    std::vector<std::string> args;
    std::string opening;
    std::string received;
  };
  // No argument opens the window without a route. With the link, the host "dashboard" and the
  // query "?x=1" drop out, so the running instance receives just "/settings", while the printed
  // text reads "//settings".
  const Case cases[] = {
      {{},
       "Opening Torvo CLI Window...\n",
       "OpenUiElement(OpenUiElementCommand { element: MissionControl, route: None })"},
      {{"torvo-cli://dashboard/settings?x=1"},
       "Opening //settings...\n",
       "OpenUiElement(OpenUiElementCommand { element: MissionControl, route: Some(\"/settings\") })"},
  };
  for (const auto& c : cases) {
    auto second = sb.start(c.args);
    EXPECT_EQ(second->wait().describe(), "exit 0");
    const std::string err = second->err();
    // rfind with position 0 can only match at the very start, so nothing may be printed before
    // this message.
    EXPECT_EQ(err.rfind(running, 0), 0u) << err;
    // The ")" closes the part after "gid=", which ties the opening text to the start of the
    // following line.
    EXPECT_TRUE(has(err, ")\n" + c.opening)) << err;
    EXPECT_FALSE(has(second->out(), MAIN_LOOP));
    // The receiver logs at its own pace, so this waits for the line instead of searching the
    // output once.
    EXPECT_TRUE(first->wait_for_line(c.received)) << first->out();
  }
  EXPECT_EQ(first->stop().describe(), "exit 0");
}

TEST(Startup, AllowMultipleAndKillOld) {
  Headless sb;
  auto first = sb.start({"--no-dashboard"});
  ASSERT_TRUE(first->wait_for_line(MAIN_LOOP));
  auto second = sb.start({"--no-dashboard", "--allow-multiple"});
  EXPECT_TRUE(second->wait_for_line(MAIN_LOOP)) << second->err();
  EXPECT_FALSE(has(second->err(), "already running"));

  auto third = sb.start({"--no-dashboard", "--kill-old"});
  EXPECT_TRUE(third->wait_for_line(MAIN_LOOP)) << third->err();
  // Signal 9 is SIGKILL. Both older instances must go, including the one that was let in by
  // --allow-multiple.
  EXPECT_EQ(first->wait().describe(), "signal 9");
  EXPECT_EQ(second->wait().describe(), "signal 9");
  EXPECT_TRUE(has(third->err(), "Killing instance: " + fs::canonical(desktop()).string() + " (" +
                                    std::to_string(first->pid()) + ")\n"))
      << third->err();
  EXPECT_EQ(third->stop().describe(), "exit 0");
}

TEST(Startup, LaunchAtLoginGateComesFirst) {
  Headless sb;
  sb.write_settings(R"({"app.launchOnStartup": false})");
  // Ends before the deep link is even looked at.
  auto gated = sb.start({"--is-startup", "--no-dashboard", "https://not/ours"});
  // A link with a foreign scheme otherwise ends the start with exit 1, so exit 0 shows that the
  // setting was checked before the link.
  EXPECT_EQ(gated->wait().describe(), "exit 0");
  EXPECT_FALSE(has(gated->out(), "Invalid scheme"));

  auto plain = sb.start({"--no-dashboard"});  // without --is-startup the setting does not count
  EXPECT_TRUE(plain->wait_for_line(MAIN_LOOP)) << plain->err();
  // Must be stopped before the next start, which would otherwise hand over to this instance and
  // never reach its own main loop.
  EXPECT_EQ(plain->stop().describe(), "exit 0");

  sb.write_settings(R"({"app.launchOnStartup": true})");
  auto allowed = sb.start({"--is-startup", "--no-dashboard"});
  EXPECT_TRUE(allowed->wait_for_line(MAIN_LOOP)) << allowed->err();
  EXPECT_EQ(allowed->stop().describe(), "exit 0");
}

TEST(Startup, UnusableDeepLinkEndsWithOne) {
  Headless sb;
  // The first link has the accepted host but a foreign scheme, the second is no URL at all. Either
  // message will do for either link.
  for (const char* link : {"https://dashboard/a", "not a url"}) {
    auto c = sb.start({"--no-dashboard", link});
    EXPECT_EQ(c->wait().describe(), "exit 1") << link;
    EXPECT_TRUE(has(c->out(), "Invalid scheme") || has(c->out(), "Failed to parse url")) << c->out();
  }
  // With the right scheme, an unknown host is only reported and the start goes on to the main
  // loop.
  auto other_host = sb.start({"--no-dashboard", "torvo-cli://elsewhere/a"});
  EXPECT_TRUE(other_host->wait_for_line(MAIN_LOOP));
  EXPECT_TRUE(has(other_host->out(), "Invalid deep link"));
  EXPECT_EQ(other_host->stop().describe(), "exit 0");
}

TEST(Startup, LogFileIsPrivateAndHoldsTheStartUpLines) {
  Headless sb;
  auto c = sb.start({"--no-dashboard"});
  ASSERT_TRUE(c->wait_for_line(MAIN_LOOP));
  EXPECT_EQ(c->stop().describe(), "exit 0");
  fs::path log;
  // Searches the whole sandbox by file name, so the test does not depend on the directory the log
  // is put in. The path stays empty if there is none.
  for (const auto& e : fs::recursive_directory_iterator(sb.root())) {
    if (e.path().filename() == "yeb_desktop.log") log = e.path();
  }
  ASSERT_FALSE(log.empty());
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(has(text.str(), MAIN_LOOP)) << text.str();
}

TEST(Startup, RunningInstanceWatchesTheSettingsFile) {
  Headless sb;
  sb.set_env("Y_LOG_LEVEL", "info,yeb_desktop::file_watcher=debug");
  // Written before the start, so that the later save differs from a known state by the key "b"
  // alone.
  sb.write_settings(R"({"a": 1})");
  auto c = sb.start({"--no-dashboard"});
  ASSERT_TRUE(c->wait_for_line(MAIN_LOOP));
  // Saved the way editors do: a new file renamed over the old one.
  const fs::path dir = sb.home() / ".torvo" / "settings";
  // The stream is closed at the end of this statement, so the rename moves a complete file.
  std::ofstream(dir / "cli.json.tmp") << R"({"a": 1, "b": true})";
  fs::rename(dir / "cli.json.tmp", dir / "cli.json");
  EXPECT_TRUE(c->wait_for_line("Setting added key=\"b\" value=true")) << c->out();
  EXPECT_EQ(c->stop().describe(), "exit 0");
  // Checked after the stop, when the output is complete. The moment of replacement must not be
  // taken for a loss of "a".
  EXPECT_FALSE(has(c->out(), "Setting removed")) << c->out();
}

TEST(Startup, ReadOnlyVolumeEndsWithOne) {
  Headless sb;
  const fs::path ro = sb.root() / "volume";
  fs::create_directories(ro);
  // The program itself has to lie on the read-only volume, hence a copy in place of the built
  // binary.
  fs::copy_file(desktop(), ro / "torvo_cli_desktop");
  // Binds the directory onto itself read-only. The && keeps the program from running if the mount
  // fails, and exec replaces the shell, so the status waited for is the program's own.
  const std::string script = "mount --bind -o ro '" + ro.string() + "' '" + ro.string() + "' && exec '" +
                             (ro / "torvo_cli_desktop").string() + "' --no-dashboard";
  std::string error;
  // With -m the mount lives in a namespace of its own and does not show in the rest of the system.
  auto c = Child::start("/usr/bin/unshare", {"-m", "sh", "-c", script}, sb.env(), &error);
  ASSERT_TRUE(c) << error;
  const auto status = c->wait();
  // Creating the namespace or the mount may need rights the test run lacks. Their complaints on
  // stderr name the tool, and then the test is skipped instead of failed.
  if (has(c->err(), "mount") || has(c->err(), "unshare"))
    GTEST_SKIP() << "no mount namespace here: " << c->err();
  EXPECT_EQ(status.describe(), "exit 1") << c->err();
  EXPECT_TRUE(has(c->err(),
                  "Cannot execute Torvo CLI from within a readonly volume. Please move Torvo CLI to your "
                  "applications folder and try again."))
      << c->err();
}

}  // namespace
