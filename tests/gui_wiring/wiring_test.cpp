// What the application's own wiring does for the user, each through the road a user or a peer
// takes: the accessibility prompts of the desktop socket, the onboarding and the page's install
// request; onboarding's terminal; the report of every menu click.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "signin_road/signin_road.h"
#include "torvo_test_harness/child.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using torvo_test_harness::Child;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

::yeb::ClientOriginatedMessage onboarding(int64_t id, ::yeb::OnboardingAction action) {
  ::yeb::ClientOriginatedMessage m;
  m.set_id(id);
  m.mutable_onboarding_request()->set_action(action);
  return m;
}

std::string answer_text(const std::optional<::yeb::ServerOriginatedMessage>& reply) {
  if (!reply) return "no answer";
  if (reply->has_error()) return "error " + reply->error();
  if (reply->has_success()) return reply->success() ? "success" : "success false";
  return "other";
}

class Wiring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = signin_road::Road::missing(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    ASSERT_TRUE(road_.open(&why)) << why;
    // The desktop's settings in a file of the sandbox, and programs of ours in front of the system's.
    sb().set_env("GSETTINGS_BACKEND", "keyfile");
    fs::create_directories(bin());
    const char* path = std::getenv("PATH");
    sb().set_env("PATH", bin().string() + ":" + (path ? path : "/usr/bin:/bin"));
    sb().unset_env("TERMINAL");
  }

  torvo_test_harness::Sandbox& sb() { return road_.sandbox(); }
  fs::path bin() { return sb().root() / "fakebin"; }
  // A program of ours that writes its arguments, or its working folder, to <name>.calls.
  fs::path recorder(const std::string& name, bool folder = false) {
    const fs::path p = bin() / name;
    write(p, "#!/bin/sh\n" + std::string(folder ? "pwd" : "echo \"$@\"") + " >> \"$0.calls\"\n",
          fs::perms(0755));
    return p;
  }
  std::string calls(const std::string& name) { return read(bin() / (name + ".calls")); }
  bool wait_for_calls(const std::string& name) {
    return signin_road::spin_until([&] { return !calls(name).empty(); }, 60s);
  }

  // The desktop's accessibility switch, as another program on the bus reads and writes it.
  std::string a11y_switch(std::optional<bool> set = std::nullopt) {
    std::vector<std::string> args = {"call",          "--session",     "--dest",  "org.a11y.Bus",
                                     "--object-path", "/org/a11y/bus", "--method"};
    if (set) {
      args.insert(args.end(), {"org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled",
                               *set ? "<true>" : "<false>"});
    } else {
      args.insert(args.end(), {"org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled"});
    }
    std::string why;
    auto c = Child::start(torvo_test_harness::find_program("gdbus"), args, sb().env(), &why);
    if (!c) return why;
    c->wait(30s);
    return c->out();
  }

  // A desktop-socket command sent as the command-line tools send it; its answer's text.
  std::string command(const std::string& text) {
    std::string why;
    auto cli = Child::start(torvo_test_harness::binary_path("fake_cli"),
                            {"--socket", (sb().tmp() / "torvorun" / "desktop.sock").string(), "--message",
                             "command { id: 5 " + text + " }", "--answers", "1"},
                            sb().env(), &why);
    if (!cli) return why;
    cli->wait(60s);
    std::istringstream out(cli->out());
    for (std::string line; std::getline(out, line);) {
      if (line.rfind("answer ", 0) == 0) return line.substr(7);
    }
    return "no answer: " + cli->out() + cli->err();
  }

  signin_road::Road road_;
};

// Untrusted (the switch off, the toolkit setting off), every prompt turns accessibility on the way
// the desktop does and opens the desktop's accessibility page.
TEST_F(Wiring, AccessibilityPromptsTurnItOnAndOpenTheDesktopsSettings) {
  if (torvo_test_harness::find_program("gdbus").empty()) GTEST_SKIP() << "no gdbus";
  recorder("gnome-control-center");
  std::string why;
  ASSERT_TRUE(road_.start_app(&why)) << why;
  const fs::path keyfile = sb().home() / ".config/glib-2.0/settings/keyfile";
  struct Road {
    const char* name;
    std::function<std::string()> ask;
  };
  ::yeb::ClientOriginatedMessage install;
  install.set_id(21);
  install.mutable_install_request()->set_component(::yeb::INSTALL_COMPONENT_ACCESSIBILITY);
  install.mutable_install_request()->set_action(::yeb::INSTALL_ACTION_INSTALL);
  const Road roads[] = {
      {"the desktop socket's prompt", [&] { return command("prompt_accessibility {}"); }},
      {"onboarding",
       [&] {
         return answer_text(
             road_.send(onboarding(20, ::yeb::ONBOARDING_ACTION_PROMPT_FOR_ACCESSIBILITY_PERMISSION)));
       }},
      {"the page's install request", [&] { return road_.send(install) ? "answered" : "no answer"; }},
  };
  const std::map<std::string, std::string> answers = {{"the desktop socket's prompt", "id: 5 success { }"},
                                                      {"onboarding", "success"},
                                                      {"the page's install request", "answered"}};
  for (const auto& r : roads) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(a11y_switch(false), "()\n");
    fs::remove(bin() / "gnome-control-center.calls");
    EXPECT_EQ(r.ask(), answers.at(r.name));
    ASSERT_TRUE(wait_for_calls("gnome-control-center")) << road_.diagnostics();
    EXPECT_EQ(calls("gnome-control-center"), "universal-access\n");
    EXPECT_TRUE(signin_road::spin_until([&] { return a11y_switch() == "(<true>,)\n"; }, 30s))
        << a11y_switch();
    EXPECT_NE(read(keyfile).find("toolkit-accessibility=true"), std::string::npos) << read(keyfile);
  }
}

TEST_F(Wiring, OnboardingOpensTheUsersTerminalInTheHomeFolder) {
  recorder("x-terminal-emulator", true);
  const fs::path open = recorder("open");
  std::string why;
  ASSERT_TRUE(road_.start_app(&why)) << why;
  const fs::path home = fs::canonical(sb().home());

  // The desktop's terminal, started in the home folder.
  EXPECT_EQ(answer_text(road_.send(onboarding(30, ::yeb::ONBOARDING_ACTION_LAUNCH_SHELL_ONBOARDING))),
            "success")
      << road_.diagnostics();
  ASSERT_TRUE(wait_for_calls("x-terminal-emulator")) << road_.diagnostics();
  EXPECT_EQ(calls("x-terminal-emulator"), home.string() + "\n");

  // A program set in its place gets the system's command line.
  auto set = [&](int64_t id, const std::string& value) {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(id);
    m.mutable_update_settings_property_request()->set_key("onboarding.openProgram");
    m.mutable_update_settings_property_request()->set_value(value);
    return road_.send(m).has_value();
  };
  ASSERT_TRUE(set(31, "\"" + open.string() + "\"")) << road_.diagnostics();
  EXPECT_EQ(answer_text(road_.send(onboarding(32, ::yeb::ONBOARDING_ACTION_LAUNCH_SHELL_ONBOARDING))),
            "success")
      << road_.diagnostics();
  ASSERT_TRUE(wait_for_calls("open"));
  EXPECT_EQ(calls("open"), "-b com.apple.Terminal " + sb().home().string() + "\n");

  // Only when nothing can start does the page hear of a failure.
  ASSERT_TRUE(set(33, "\"" + (bin() / "missing").string() + "\""));
  EXPECT_EQ(answer_text(road_.send(onboarding(34, ::yeb::ONBOARDING_ACTION_LAUNCH_SHELL_ONBOARDING))),
            "error Failed to open onboarding");
}

// Each click of the menu-bar icon's menu reaches the metrics service with the item's id.
TEST_F(Wiring, EveryMenuClickIsReported) {
  std::string why;
  ASSERT_TRUE(road_.start_app(&why)) << why;
  const std::string item = "Torvo CLI not working?";
  road_.wait_for_menu([&](const std::vector<std::string>& rows) {
    return std::find(rows.begin(), rows.end(), item) != rows.end();
  });
  std::optional<int32_t> id;
  for (const auto& row : road_.tray().rows()) {
    if (row.text == item) id = row.id;
  }
  ASSERT_TRUE(id) << road_.diagnostics();
  road_.tray().click(*id);
  auto reported = [&] {
    for (const auto& r : road_.recorded()) {
      const std::string body = r.value("body", std::string());
      if (r.value("service", std::string()) == "metrics" &&
          body.find("driftquillterminal_menuBarItem") != std::string::npos &&
          body.find("not-working") != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(signin_road::spin_until(reported, 120s)) << road_.diagnostics();
}

// Signed out, the first row of the menu-bar icon's menu carries the amber dot as its picture; the
// user guide opens in the desktop's handler of web links, and when that handler cannot start, the
// log says why.
TEST_F(Wiring, TheSignedOutMenuShowsTheDotAndTheUserGuideOpens) {
  const fs::path browser = recorder("browser");
  // The folder the handler starts in; once it is gone, the handler cannot start.
  const fs::path browser_folder = sb().root() / "browser-folder";
  fs::create_directories(browser_folder);
  write(sb().home() / ".local" / "share" / "applications" / "torvo-test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\n"
        "MimeType=x-scheme-handler/https;\nPath=" +
            browser_folder.string() + "\nExec=" + browser.string() + " %u\n");
  write(sb().home() / ".config" / "mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=torvo-test-browser.desktop\n");
  std::string why;
  ASSERT_TRUE(road_.start_app(&why)) << why;
  const std::string first = "Torvo CLI hasn't been set up yet... (off)";
  const auto texts = road_.wait_for_menu([&](const auto& r) { return !r.empty() && r.front() == first; });
  ASSERT_FALSE(texts.empty()) << road_.diagnostics();
  const auto rows = road_.tray().rows();
  ASSERT_EQ(rows.front().text, first);
  EXPECT_EQ(signin_road::TrayHost::picture(rows.front()), "36x36 centre 255,194,40,255 corner 0,0,0,0");
  std::optional<int32_t> guide;
  for (const auto& row : rows) {
    if (row.text == "User Guide") guide = row.id;
    if (row.text != first) {
      EXPECT_EQ(signin_road::TrayHost::picture(row), "none") << row.text;
    }
  }
  ASSERT_TRUE(guide) << ::testing::PrintToString(texts);

  road_.tray().click(*guide);
  ASSERT_TRUE(wait_for_calls("browser")) << road_.diagnostics();
  EXPECT_EQ(calls("browser"), "https://docs.torvo.dev/cli/user-guide\n");

  // The handler can no longer start: the opener's own reason reaches the log line.
  fs::remove(browser_folder);
  road_.tray().click(*guide);
  const std::string line = "Failed to open user manual url err=Error { reason: ";
  ASSERT_TRUE(
      signin_road::spin_until([&] { return road_.diagnostics().find(line) != std::string::npos; }, 60s))
      << road_.diagnostics();
  const std::string logs = road_.diagnostics();
  const std::string said = logs.substr(logs.find(line));
  EXPECT_NE(said.substr(0, said.find('\n')).find(browser_folder.string()), std::string::npos) << said;
}

}  // namespace
