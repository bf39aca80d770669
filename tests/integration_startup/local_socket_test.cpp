// The running application's desktop socket, as the command-line tools use it: each command's answer
// and effect, and each hook's effect on the main loop, from a headless start in a sandbox.

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace {

using namespace startup_test;

// The main loop's trace of what reached it.
const std::string TRACE =
    "info,yeb_desktop::local_ipc=debug,yeb_desktop::local_ipc::commands=debug,"
    "yeb_desktop::webview=trace";

struct Running : HeadlessSandbox {
  Running() : HeadlessSandbox(TRACE) {}
  std::unique_ptr<Child> app;
  void up(std::vector<std::string> args = {"--no-dashboard"}) {
    app = start(std::move(args));
    ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, Ms(60'000))) << app->out() << app->err();
  }
  ~Running() {
    if (app) app->stop();
  }
  // The main-loop events logged after `mark`.
  std::string loop_events(size_t mark) const { return app->out().substr(mark); }
};

TEST(LocalSocket, CommandsAnswerAsTheToolsExpect) {
  Running sb;
  const fs::path metadata = sb.root() / "metadata.json";
  std::ofstream(metadata) << R"({"packaged_as": "appImage"})";
  sb.set_env("Y_BUNDLE_METADATA_PATH", metadata.string());
  // The desktop's browser, which notes each address it is given, handles file addresses too.
  const fs::path opened = sb.root() / "opened.txt";
  const fs::path browser = sb.root() / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> \"" << opened.string() << "\"\n";
  fs::permissions(browser, fs::perms(0755));
  fs::create_directories(sb.home() / ".local/share/applications");
  std::ofstream(sb.home() / ".local/share/applications/fake-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=B\nNoDisplay=true\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/file;\n";
  fs::create_directories(sb.home() / ".config");
  std::ofstream(sb.home() / ".config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop;\n"
         "x-scheme-handler/file=fake-browser.desktop;\n";
  ASSERT_NO_FATAL_FAILURE(sb.up());
  struct Case {
    std::string command;            // after the id
    std::string answer;             // after the id
    std::vector<std::string> loop;  // main-loop events it caused, in order
  };
  const Case cases[] = {
      // The bundle on Linux is the folder of the running executable.
      {"diagnostics {}",
       "diagnostics { path_to_bundle: \"" +
           fs::canonical(torvo_test_harness::binary_path("torvo_cli_desktop")).parent_path().string() +
           "\" accessibility: \"false\" autocomplete_active: true }",
       {}},
      {"debug_mode { toggle_debug_mode: true }", "success { }", {"DebugMode(true)"}},
      {"debug_mode { toggle_debug_mode: true }", "success { }", {"DebugMode(false)"}},
      {"debug_mode { set_debug_mode: false toggle_debug_mode: true }", "success { }", {"DebugMode(false)"}},
      {"debug_mode {}", "success { }", {"DebugMode(false)"}},
      {"log_level { level: \"debug\" }", "log_level { old_level: \"" + TRACE + "\" }", {}},
      {"log_level { level: \"" + TRACE + "\" }", "log_level { old_level: \"debug\" }", {}},
      {"bundle_metadata {}", "bundle_metadata { json: \"{\\\"packaged_as\\\": \\\"appImage\\\"}\" }", {}},
      // Another program's address: only web and product addresses are opened.
      {"open_browser { url: \"file:///etc/passwd\" }", "success { }", {"Error opening browser"}},
      {"open_browser { url: \"https://example.com/x\" }", "success { }", {}},
      {"dump_state { type: TYPE_DUMP_STATE_YEBTERM }", "dump_state { json: \"", {}},
      {"dump_state { type: TYPE_DUMP_STATE_WEB_NOTIFICATIONS }", "dump_state { json: \"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const size_t mark = sb.app->out().size();
    const auto answers = sb.converse({"command { id: 7 " + c.command + " }"}, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].rfind("id: 7 " + c.answer, 0), 0u) << answers[0];
    for (const auto& e : c.loop) {
      EXPECT_TRUE(eventually([&] { return sb.app->out().find(e, mark) != std::string::npos; }, Ms(30'000)))
          << e << "\n"
          << sb.loop_events(mark);
    }
  }
  EXPECT_TRUE(eventually([&] { return !read(opened).empty(); })) << sb.app->out();
  EXPECT_EQ(read(opened), "https://example.com/x\n");
  // Quit: answered, then the process ends with status 0.
  EXPECT_EQ(sb.converse({"command { id: 8 quit {} }"}, 1), std::vector<std::string>{"id: 8 success { }"});
  EXPECT_EQ(sb.app->wait(Ms(60'000)).describe(), "exit 0") << sb.app->out();
}

// Hooks are never answered; each one's effect is the main-loop event it sends (or its log line).
// A command after them on the same connection is answered only once they were carried out.
TEST(LocalSocket, HooksReachTheMainLoop) {
  Running sb;
  ASSERT_NO_FATAL_FAILURE(sb.up());
  const std::string to_popup = "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: ";
  struct Case {
    std::string hook;
    std::vector<std::string> effects;  // lines of the log, in this order
  };
  const Case cases[] = {
      {"focus_change {}", {to_popup + "Hide }"}},
      {"keyboard_focus_changed {}", {to_popup + "Hide }"}},
      {"event { event_name: \"ping\" }",
       {"WindowEventAll { window_event: Event { event_name: \"ping\", payload: None } }"}},
      {"event { event_name: \"ping\" payload: \"{}\" apps: \"dashboard\" apps: \"dashboard\" }",
       {"WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Event { event_name: \"ping\", "
        "payload: "
        "Some(\"{}\") } }",
        "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Event { event_name: \"ping\", "
        "payload: "
        "Some(\"{}\") } }"}},
      {"caret_position { x: 10 y: 20 width: 1 height: 16 }", {"origin: TopLeft"}},
      {"caret_position { x: 10 y: 20 width: 1 height: 16 origin: ORIGIN_BOTTOM_LEFT }",
       {"origin: BottomLeft"}},
      {"caret_position { x: 10 y: 20 width: 1 height: 16 origin: 7 }", {"origin: TopLeft"}},
      {"clear_autocomplete_cache {}",
       {to_popup + "Event { event_name: \"clear-cache\", payload: Some(\"[]\") } }"}},
      {"clear_autocomplete_cache { clis: \"git\" clis: \"npm\" }",
       {to_popup + "Event { event_name: \"clear-cache\", payload: Some(\"[\\\"git\\\",\\\"npm\\\"]\") } }"}},
      {"", {"WARN yeb_desktop::local_ipc: ", "Received unknown or empty hook"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    const size_t mark = sb.app->out().size();
    const auto answers = sb.converse(
        {"hook { " + c.hook + " }", "command { id: 3 dump_state { type: TYPE_DUMP_STATE_PLATFORM } }"}, 1);
    // Only the command is answered.
    EXPECT_EQ(answers, std::vector<std::string>{"id: 3 dump_state { json: \"{}\" }"});
    const std::string& first = c.effects.front();
    EXPECT_TRUE(eventually([&] { return sb.app->out().find(first, mark) != std::string::npos; }, Ms(30'000)))
        << sb.loop_events(mark);
    if (c.effects.size() > 1) {
      const std::string after = sb.loop_events(mark);
      EXPECT_TRUE(has_line(after, {c.effects[0]}) && has_line(after, {c.effects[1]})) << after;
      if (c.effects[0] == c.effects[1]) {
        EXPECT_EQ(count(after, c.effects[0]), 2u) << after;
      }
    }
  }
  // The shims' hooks and the other former kinds only warn here, whatever they carry: no session
  // no window hears of them. A page event sent after each marks where its effects would end.
  const std::string legacy = "received legacy hook `Hook`";
  const char* former[] = {
      "edit_buffer {}",
      "edit_buffer { text: \"git st\" cursor: 6 }",
      // A cursor inside the emoji's four bytes, and one before the text.
      "edit_buffer { text: \"a\\360\\237\\230\\200b\" cursor: 2 }",
      "edit_buffer { text: \"git\" cursor: -1 }",
      "pre_exec { command: \"ls\" }",
      "post_exec { command: \"ls\" exit_code: 1 }",
      "prompt {}",
      "intercepted_key { action: \"insert\" }",
      "init {}",
      "hide {}",
  };
  int probe = 0;
  for (const char* hook : former) {
    SCOPED_TRACE(hook);
    const size_t mark = sb.app->out().size();
    const std::string marker = "event_name: \"probe-" + std::to_string(++probe) + "\"";
    const auto answers =
        sb.converse({std::string("hook { ") + hook + " }",
                     "hook { event { event_name: \"probe-" + std::to_string(probe) + "\" } }",
                     "command { id: 3 dump_state { type: TYPE_DUMP_STATE_PLATFORM } }"},
                    1);
    EXPECT_EQ(answers, std::vector<std::string>{"id: 3 dump_state { json: \"{}\" }"});
    ASSERT_TRUE(eventually([&] { return sb.app->out().find(marker, mark) != std::string::npos; }, Ms(30'000)))
        << sb.loop_events(mark);
    // Everything logged before the probe's own line.
    const std::string out = sb.app->out();
    const std::string before = out.substr(mark, out.rfind('\n', out.find(marker, mark)) + 1 - mark);
    EXPECT_TRUE(has_line(before, {"WARN yeb_desktop::local_ipc: ", legacy})) << before;
    EXPECT_EQ(count(before, legacy), 1u) << before;
    EXPECT_EQ(count(before, "WindowEvent"), 0u) << before;
  }

  // A message with neither a command nor a hook: a warning, no answer, the connection stays.
  EXPECT_EQ(sb.converse({"", "command { id: 4 dump_state { type: TYPE_DUMP_STATE_PLATFORM } }"}, 1),
            std::vector<std::string>{"id: 4 dump_state { json: \"{}\" }"});
  EXPECT_TRUE(
      eventually([&] { return sb.app->out().find("Received empty local message") != std::string::npos; }));
}

}  // namespace
