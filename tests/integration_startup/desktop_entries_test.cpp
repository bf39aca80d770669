// What every start registers with the desktop, seen by the desktop's own tools in a sandboxed home:
// the login start entry, and the handler of the product's links, through which a browser's link
// reaches the running application.

#include <gtest/gtest.h>

#include "support.h"

namespace {

using namespace startup_test;

// Runs one of the desktop's tools in the sandbox; its standard output, or none when it failed.
std::optional<std::string> tool(const Sandbox& sb, const std::string& name, std::vector<std::string> args,
                                const std::vector<std::string>& extra_env = {}) {
  const auto program = torvo_test_harness::find_program(name);
  if (program.empty()) return std::nullopt;
  std::string why;
  auto env = sb.env();
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  auto c = Child::start(program, std::move(args), env, &why);
  if (!c) return std::nullopt;
  if (!c->wait(Ms(60'000)).success()) return std::nullopt;
  return c->out();
}

TEST(DesktopEntries, EveryStartRegistersTheLoginStartAndTheLinkHandler) {
  for (const char* t : {"xdg-open", "xdg-mime", "desktop-file-validate"}) {
    if (torvo_test_harness::find_program(t).empty()) {
      if (std::getenv("CI")) FAIL() << t << " is not installed";
      GTEST_SKIP() << t << " is not installed";
    }
  }
  HeadlessSandbox sb("info,yeb_desktop::local_ipc=trace");
  auto app = sb.start({"--no-dashboard"});
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
  const std::string exe = fs::canonical(torvo_test_harness::binary_path("torvo_cli_desktop")).string();

  const fs::path login = sb.home() / ".config/autostart/com.belvane.driftquill.launcher.desktop";
  EXPECT_NE(read(login).find("\nExec=" + exe + " --is-startup --no-dashboard\n"), std::string::npos)
      << read(login);
  const fs::path handler = sb.home() / ".local/share/applications/com.belvane.driftquill.desktop";
  EXPECT_NE(read(handler).find("\nExec=" + exe + " %u\n"), std::string::npos) << read(handler);
  EXPECT_EQ(read(sb.home() / ".local/share/dbus-1/services/com.belvane.driftquill.service"),
            "[D-BUS Service]\nName=com.belvane.driftquill\nExec=" + exe + "\n");
  for (const auto& entry : {login, handler})
    EXPECT_EQ(tool(sb, "desktop-file-validate", {entry.string()}), "") << entry;
  EXPECT_EQ(tool(sb, "xdg-mime", {"query", "default", "x-scheme-handler/torvo-cli"}),
            "com.belvane.driftquill.desktop\n");

  // A browser's link: the desktop starts the program with it, which hands the page to this one.
  // The opener asks the scheme's handler only in a graphical session; the display it names is none
  // the started program can open, and it needs none to hand over.
  EXPECT_TRUE(tool(sb, "xdg-open", {"torvo-cli://dashboard/settings"}, {"DISPLAY=:9999"}));
  EXPECT_TRUE(app->wait_for_line(
      "OpenUiElement(OpenUiElementCommand { element: MissionControl, route: Some(\"/settings\") })",
      Ms(60'000)))
      << app->out();
  EXPECT_EQ(app->stop().describe(), "exit 0");
}

// A session bus of the sandbox's own, so no other test's instance answers for the application.
struct PrivateSessionBus {
  std::unique_ptr<Child> daemon;
  std::string address;
  explicit PrivateSessionBus(const Sandbox& sb) {
    std::string why;
    daemon = Child::start(torvo_test_harness::find_program("dbus-daemon"),
                          {"--session", "--nofork", "--print-address=1"}, sb.env(), &why);
    EXPECT_TRUE(daemon) << why;
    if (auto line = daemon ? daemon->next_line(Ms(30'000)) : std::nullopt) address = *line;
  }
  ~PrivateSessionBus() {
    if (daemon) daemon->stop();
  }
};

// A desktop that opens links over the session bus asks the running instance itself, which hands
// each good link to the dashboard as a navigation and starts nothing; bad ones are logged and left.
TEST(DesktopEntries, TheDesktopsLinksReachTheRunningInstanceOverTheSessionBus) {
  for (const char* t : {"xdg-open", "gio", "gdbus", "dbus-daemon"}) {
    if (torvo_test_harness::find_program(t).empty()) {
      if (std::getenv("CI")) FAIL() << t << " is not installed";
      GTEST_SKIP() << t << " is not installed";
    }
  }
  HeadlessSandbox sb("info,yeb_desktop::webview=trace,yeb_desktop::local_ipc=trace");
  PrivateSessionBus bus(sb);
  ASSERT_FALSE(bus.address.empty()) << (bus.daemon ? bus.daemon->err() : "");
  sb.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address);
  auto app = sb.start({"--no-dashboard"});
  ASSERT_TRUE(app->wait_for_line("Serving links on the session bus", Ms(60'000))) << app->out() << app->err();

  // The desktop's own opener, as a desktop that starts applications over the bus runs it.
  EXPECT_TRUE(tool(sb, "xdg-open", {"torvo-cli://dashboard/settings"}, {"XDG_CURRENT_DESKTOP=GNOME"}));
  EXPECT_TRUE(app->wait_for_line(
      R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([NavigateRelative { path: "/settings" }]) })",
      Ms(60'000)))
      << app->out();
  // A list as the bus hands it: the good link navigates, the others are logged.
  EXPECT_TRUE(
      tool(sb, "gdbus",
           {"call", "--session", "--dest", "com.belvane.driftquill", "--object-path",
            "/com/belvane/driftquill", "--method", "org.freedesktop.Application.Open",
            "['torvo-cli://elsewhere/x', 'torvo-cli://dashboard/a%20b', 'https://dashboard/y']", "{}"}));
  EXPECT_TRUE(app->wait_for_line(
      R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([NavigateRelative { path: "/a%20b" }]) })",
      Ms(60'000)))
      << app->out();
  const std::string out = app->out();
  EXPECT_TRUE(has_line(out, {"ERROR", "Invalid deep link", "elsewhere"})) << out;
  EXPECT_TRUE(has_line(out, {"ERROR", "Invalid scheme", "https"})) << out;
  // Neither went through a second start.
  EXPECT_EQ(out.find("OpenUiElement"), std::string::npos) << out;
  EXPECT_EQ(app->stop().describe(), "exit 0");
}

// A build without the command-line tools beside it says so on the first start of its version, as
// errors, and not again on the next start.
TEST(DesktopEntries, MissingToolsAreReportedOnceForTheVersion) {
  HeadlessSandbox sb("info,yeb_desktop::install=debug");
  const std::vector<std::string> missing = {"Failed to find torvo-cli-term in bundle",
                                            "Failed to find torvo-cli in bundle",
                                            "Failed to find torvo-cli-chat in bundle"};
  for (const char* level : {" ERROR ", " DEBUG "}) {
    SCOPED_TRACE(level);
    auto app = sb.start({"--no-dashboard"});
    ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
    const std::string out = app->out();
    for (const auto& m : missing) {
      EXPECT_TRUE(has_line(out, {level, "yeb_desktop::install: ", m})) << m << "\n" << out;
      EXPECT_EQ(count(out, m), 1u) << m;
    }
    EXPECT_EQ(app->stop().describe(), "exit 0");
  }
}

}  // namespace

namespace {

// A start-up file the user made read-only keeps its former lines: it is not rewritten, and the
// start's log names it and says why, once, as a failed integration step. Read-only is the file's
// mode, which holds for a root process too.
TEST(StartUpFiles, AReadOnlyFileWithFormerLinesIsLeftAndNamed) {
  struct Case {
    const char* file;
    const char* integration;
    std::string former;
  };
  const Case cases[] = {
      {".bashrc", "bash pre post into .bashrc",
       "# Yeb env vars. Please make sure this block is at the start of this file.\n"
       "[ -s ~/.yeb/shell/pre.sh ] && source ~/.yeb/shell/pre.sh\nalias ll='ls -l'\n"},
      {".zshrc", "zsh pre post into .zshrc",
       "export PATH=\"${PATH}:${HOME}/.local/bin\"\neval \"$(torvo-cli init zsh pre)\"\nalias ll='ls -l'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    HeadlessSandbox sb("info");
    const fs::path file = sb.home() / c.file;
    fs::create_directories(sb.home());
    std::ofstream(file) << c.former;
    fs::permissions(file, fs::perms(0444));
    auto app = sb.start({"--no-dashboard", "--ignore-immediate-update"});
    ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
    EXPECT_EQ(app->stop().describe(), "exit 0");
    EXPECT_EQ(read(file), c.former);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0444));
    const std::string out = app->out();
    EXPECT_TRUE(has_line(out, {" ERROR ", "yeb_desktop::install: ",
                               std::string("Failed installing shell integration ") + c.integration,
                               "err=File is read-only: " + file.string()}))
        << out;
    EXPECT_EQ(count(out, file.string()), 1u) << out;
  }
}

}  // namespace

namespace {

// The command-line tools beside the application (a bundle's executables) are linked into
// ~/.local/bin, and the terminal shim is copied for each shell.
TEST(DesktopEntries, TheBundlesToolsAreLinkedIntoTheUsersToolFolder) {
  HeadlessSandbox sb;
  const fs::path app_dir = sb.root() / "app";
  fs::create_directories(app_dir);
  const fs::path exe = app_dir / "torvo_cli_desktop";
  std::error_code ec;
  // The same program under another name (a copy where the file system has no links across).
  fs::create_hard_link(torvo_test_harness::binary_path("torvo_cli_desktop"), exe, ec);
  if (ec) fs::copy_file(torvo_test_harness::binary_path("torvo_cli_desktop"), exe);
  fs::create_symlink(
      fs::canonical(torvo_test_harness::binary_path("torvo_cli_desktop")).parent_path() / "resources",
      app_dir / "resources");
  for (const char* tool : {"torvo-cli", "torvo-cli-chat", "torvo-cli-term"}) {
    std::ofstream(app_dir / tool) << "#!/bin/sh\necho " << tool << " 1.27.0\n";
    fs::permissions(app_dir / tool, fs::perms(0755));
  }
  std::string why;
  auto app = Child::start(exe, {"--no-dashboard"}, sb.env(), &why);
  ASSERT_TRUE(app) << why;
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
  const fs::path bin = sb.home() / ".local/bin";
  for (const char* tool : {"torvo-cli", "torvo-cli-chat", "torvo-cli-term"}) {
    EXPECT_EQ(fs::read_symlink(bin / tool, ec), app_dir / tool) << tool;
  }
  for (const char* shell : {"bash", "zsh", "fish", "nu"}) {
    const fs::path copy = bin / (std::string(shell) + " (torvo-cli-term)");
    EXPECT_TRUE(eventually([&] { return read(copy) == read(app_dir / "torvo-cli-term"); })) << copy;
  }
  EXPECT_FALSE(has_line(app->out(), {"in bundle"})) << app->out();
  EXPECT_EQ(app->stop().describe(), "exit 0");
}

}  // namespace
