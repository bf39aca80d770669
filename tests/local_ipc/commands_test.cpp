// Each local command and hook as the command-line tools send them: the answer the tool reads and
// the main-loop events the application sends.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/log.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/handlers/local_ipc.h"
#include "yeb_desktop_testing/event_loop_fixture.h"
#include "yeb_log/log.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop;
using torvo_test_harness::Child;

// Stands in for the services behind the commands: it counts the calls and answers from its plain
// fields. The counters are atomic because the handlers run on the runtime while the test reads
// them from its own thread.
class FakeServices final : public handlers::local_ipc::Services {
 public:
  base::Task<base::Result<void, base::BoxError>> update() override {
    ++updates;
    // The call is counted before the outcome is chosen. An empty update_error means success, any
    // other text comes back as the error.
    if (update_error.empty()) co_return base::Result<void, base::BoxError>{};
    co_return base::err(base::BoxError(base::StringError(update_error)));
  }
  bool accessibility_trusted() override { return trusted; }
  std::string bundle_path() override { return "/opt/torvo"; }
  void open_accessibility() override { ++opened_settings; }
  base::Task<std::vector<handlers::user::SignOutFailure>> sign_out() override {
    ++sign_outs;
    co_return sign_out_failures;
  }

  std::atomic<int> updates = 0;
  std::atomic<int> opened_settings = 0;
  std::atomic<int> sign_outs = 0;
  std::string update_error;
  bool trusted = false;
  std::vector<handlers::user::SignOutFailure> sign_out_failures;
};

// Runs the local IPC server on its own runtime, with a collecting event loop on the test's thread,
// and talks to it through a separate client process. A test first calls converse for the answers
// and then take_events for what the same command sent to the loop.
class LocalCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = base::Runtime::build().value();
    socket_ = dir_.path() / "torvorun" / "desktop.sock";
    // The server shares ownership of the state objects, so the fixture's services_ is the very
    // object the handlers call.
    base::spawn(
        *rt_, handlers::local_ipc::start_local_ipc(
                  handlers::local_ipc::Shared{loop_.proxy(), yebterm_, notifications_, services_}, socket_));
    // The socket is created by the spawned task, at some time after spawn returns. Waiting until
    // the path exists and is a socket keeps the first client from connecting too early.
    struct stat st {};
    ASSERT_TRUE(loop_.run_until([&] { return ::stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode); }));
  }
  // Runs before the members are destroyed, so the runtime is shut down while the loop, the state
  // and the socket's directory still exist.
  void TearDown() override { rt_->shutdown(); }

  // Sends the messages on one connection and returns the answers the tool printed.
  std::vector<std::string> converse(const std::vector<std::string>& messages, int answers) {
    std::vector<std::string> args = {"--socket", socket_.string()};
    // Each message gets a --message flag of its own, in the order given, and all of them go to one
    // run of the tool.
    for (const auto& m : messages) {
      args.push_back("--message");
      args.push_back(m);
    }
    args.push_back("--answers");
    args.push_back(std::to_string(answers));
    auto child = Child::start(CLI_BIN, args, {});
    EXPECT_TRUE(child);
    if (!child) return {};
    // The event loop is not run during this wait. Events sent meanwhile are gathered when
    // take_events runs it.
    const auto status = child->wait();
    EXPECT_TRUE(status.success()) << status.describe() << "\n" << child->out() << child->err();
    std::vector<std::string> lines;
    std::string out = child->out();
    // Walks the output line by line. If the last line has no newline, end is npos, substr takes
    // the rest and the position jumps to the size, which ends the loop.
    for (std::size_t at = 0; at < out.size();) {
      const auto end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      // "answer " is seven characters long, so "answer id: 42 success { }" is kept as "id: 42
      // success { }". Other output of the tool is passed over.
      if (line.rfind("answer ", 0) == 0) lines.push_back(line.substr(7));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
  }
  // The events sent so far (each was queued before its command's answer went out).
  std::vector<std::string> take_events(std::size_t expected) {
    // The result is not checked here: after five seconds without enough events the caller's
    // comparison fails and shows what did arrive.
    loop_.run_until([&] { return loop_.events.size() >= expected; }, std::chrono::seconds(5));
    // One more turn of the loop picks up events beyond the expected number. Without it a command
    // that should send none would pass unexamined, as the wait above ends at once for zero.
    loop_.run_for(std::chrono::milliseconds(0));
    auto out = std::move(loop_.events);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly before the next
    // case.
    loop_.events.clear();
    return out;
  }

  // Declared first and therefore destroyed last, after the runtime and the shared state.
  torvo_test_harness::TempDir dir_{"local_commands"};
  fs::path socket_;
  std::shared_ptr<base::Runtime> rt_;
  CollectingLoop loop_;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm_ =
      std::make_shared<yeb_remote_ipc::yebterm::YebtermState>();
  std::shared_ptr<handlers::webview::WebviewNotificationsState> notifications_ =
      std::make_shared<handlers::webview::WebviewNotificationsState>();
  // Held by its concrete type, so that the test can read the counters.
  std::shared_ptr<FakeServices> services_ = std::make_shared<FakeServices>();
};

TEST_F(LocalCommands, EveryCommandKind) {
  struct Case {
    const char* command;  // the Command's fields, after the id
    const char* answer;   // the CommandResponse, after the id
    // The exact events in the order sent, in text form. An empty list demands that none was sent.
    std::vector<std::string> events;
  };
  // Some rows pin down fallbacks: the settings element goes to "/preferences" whatever its route,
  // the unknown element 7 succeeds without an event, and the unknown devtools window 5 falls to
  // the autocomplete window. The last row sends a command with an id and nothing else.
  const Case cases[] = {
      {"terminal_integration {}", "error { message: \"Unknown command\" }", {}},
      {"list_terminal_integrations {}", "error { message: \"Unknown command\" }", {}},
      {"logout {}",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Reload })",
        "ReloadTray { is_logged_in: false }"}},
      {"restart {}", "error { message: \"Unknown command\" }", {}},
      {"update { force: true }", "success { }", {}},
      {"report_window {}", "error { message: \"Unknown command\" }", {}},
      {"restart_settings_listener {}", "error { message: \"Unknown command\" }", {}},
      {"run_install_script {}", "error { message: \"Unknown command\" }", {}},
      {"open_ui_element { element: UI_ELEMENT_SETTINGS route: \"/x\" }",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([NavigateRelative { path: "/preferences" }, Show]) })"}},
      {"open_ui_element { element: UI_ELEMENT_MISSION_CONTROL route: \"/help\" }",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([NavigateRelative { path: "/help" }, Show]) })"}},
      {"open_ui_element { element: UI_ELEMENT_MISSION_CONTROL }",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([Show]) })"}},
      {"open_ui_element { element: 7 }", "success { }", {}},
      {"reset_cache {}", "error { message: \"Unknown command\" }", {}},
      {"prompt_accessibility {}", "success { }", {}},
      {"input_method {}", "error { message: \"Unknown command\" }", {}},
      {"dump_state { type: TYPE_DUMP_STATE_PLATFORM }", "dump_state { json: \"{}\" }", {}},
      {"devtools { window: WINDOW_DEVTOOLS_DASHBOARD }",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Devtools })"}},
      {"devtools { window: 5 }",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("autocomplete"), window_event: Devtools })"}},
      {"login {}",
       "success { }",
       {R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([UpdateWindowGeometry { position: None, size: Some(LogicalSize { width: 960.0, height: 720.0 }), anchor: None, dry_run: false, tx: None }, Reload]) })",
        "ReloadTray { is_logged_in: true }"}},
      {"connect_to_ibus {}", "error { message: \"Connecting to IBus is not supported by this build\" }", {}},
      {"", "error { message: \"Local ipc command was None\" }", {}},
  };
  for (const auto& c : cases) {
    // For "logout {}" this sends "command { id: 42 logout {} }" and expects "id: 42 success { }",
    // so the answer must carry the id of its command.
    const auto answers = converse({std::string("command { id: 42 ") + c.command + " }"}, 1);
    // Fatal, since the next line reads the first answer.
    ASSERT_EQ(answers.size(), 1u) << c.command;
    EXPECT_EQ(answers[0], std::string("id: 42 ") + c.answer) << c.command;
    // Emptying the events after each row keeps one command's events from being counted for the
    // next.
    EXPECT_EQ(take_events(c.events.size()), c.events) << c.command;
  }
  // Totals over the whole table. The update, logout and prompt_accessibility rows occur once each,
  // so a second call, or one made by another command, would show here. The settings are opened
  // because the fake reports accessibility as not trusted.
  EXPECT_EQ(services_->updates, 1);
  EXPECT_EQ(services_->sign_outs, 1);
  EXPECT_EQ(services_->opened_settings, 1);
}
}  // namespace
