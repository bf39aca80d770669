// The terminal shims' hooks as the application handles them: a shim on the real remote socket, the
// server on its own runtime with the application's hook handler, and the main loop's events (the
// page notifications decoded) collected on this thread.

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "fake_shim/shim_client.h"
#include "torvo_test_harness/glib_wait.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/handlers/remote_ipc.h"
#include "yeb_remote_ipc/remote.h"

namespace {

namespace fs = std::filesystem;
namespace we = yeb_desktop::core::event::window_event;
using namespace std::chrono_literals;
using remote::Hostbound;
using yeb_desktop::core::event::Event;

// Subscriptions of the popup page, as the message ids it subscribed under.
constexpr std::int64_t EDIT_BUFFER_ID = 40, KEY_ID = 41, PROCESS_ID = 45, HISTORY_ID = 48;

// One main-loop event as a line: a window's notification as its message with the session id
// written SID, anything else in its debug form.
std::string line_of(const Event& e, const std::string& session) {
  if (const auto* w = std::get_if<yeb_desktop::core::event::event_kind::WindowEvent>(&e.v)) {
    if (const auto* emit = std::get_if<we::Emit>(&w->window_event.v)) {
      ::yeb::ServerOriginatedMessage m;
      const auto bytes = base::base64::decode(emit->payload);
      if (!bytes || !m.ParseFromString(*bytes)) return "undecodable " + emit->payload;
      std::string text = m.ShortDebugString();
      for (auto at = text.find(session); !session.empty() && at != std::string::npos; at = text.find(session))
        text.replace(at, session.size(), "SID");
      return text;
    }
  }
  return base::debug(e);
}

class ShimHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto popup = notifications_->window(yeb_desktop::core::webview::autocomplete_id());
    popup->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, EDIT_BUFFER_ID);
    popup->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED, KEY_ID);
    popup->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED, PROCESS_ID);
    popup->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED, HISTORY_ID);
    const fs::path socket = dir_.path() / "torvorun" / "remote.sock";
    std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> hook =
        std::make_shared<yeb_desktop::handlers::remote_ipc::RemoteHook>(loop_->proxy(), notifications_);
    base::spawn(*rt_,
                [](fs::path path, std::shared_ptr<yeb_remote_ipc::YebtermState> state,
                   std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> handler) -> base::Task<void> {
                  auto r = co_await yeb_remote_ipc::remote::start_remote_ipc(path, state, handler);
                  ADD_FAILURE() << "the server ended: " << (r ? "" : r.error().display());
                }(socket, state_, std::move(hook)));

    std::string error;
    ASSERT_TRUE(spin([&] {
      if (auto c = fake_shim::FrameClient::connect(socket.native(), &error)) shim_.emplace(std::move(*c));
      return shim_.has_value();
    })) << error;
    Hostbound hs;
    hs.mutable_handshake()->set_id("hooks");
    ASSERT_TRUE(shim_->send(hs));
    ASSERT_TRUE(spin([&] { return state_->len() == 1; }));
    session_ = state_->most_recent_id()->to_string();
  }
  void TearDown() override {
    shim_.reset();
    rt_->shutdown();
    loop_.reset();
    g_main_context_unref(ctx_);
  }

  bool spin(const std::function<bool()>& done) {
    return torvo_test_harness::spin_context_until(ctx_, done, std::chrono::seconds(20));
  }

  // Sends the hooks, then an intercepted key as a fence: the hooks of one connection are handled
  // in order, so once the fence's notification is in, every event of the hooks before it is too.
  // Returns those events, the fence's left out.
  std::vector<std::string> events_of(const std::vector<Hostbound>& hooks) {
    events_.clear();
    for (const auto& h : hooks) EXPECT_TRUE(shim_->send(h));
    Hostbound fence;
    fence.mutable_request()->mutable_intercepted_key()->set_action("fence");
    EXPECT_TRUE(shim_->send(fence));
    const std::string fenced = "id: " + std::to_string(KEY_ID) +
                               " notification { keybinding_pressed_notification { action: \"fence\" } }";
    EXPECT_TRUE(spin([&] { return !events_.empty() && line_of(events_.back(), session_) == fenced; }));
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < events_.size(); ++i) out.push_back(line_of(events_[i], session_));
    return out;
  }

  GMainContext* ctx_ = g_main_context_new();
  std::vector<Event> events_;
  std::unique_ptr<base::EventLoop<Event>> loop_ =
      std::make_unique<base::EventLoop<Event>>(ctx_, [this](Event e) { events_.push_back(std::move(e)); });
  std::shared_ptr<yeb_desktop::handlers::webview::WebviewNotificationsState> notifications_ =
      std::make_shared<yeb_desktop::handlers::webview::WebviewNotificationsState>();
  std::shared_ptr<yeb_remote_ipc::YebtermState> state_ = std::make_shared<yeb_remote_ipc::YebtermState>();
  std::shared_ptr<base::Runtime> rt_ = yeb_remote_ipc::remote::server_runtime().value();
  torvo_test_harness::TempDir dir_{"yhook"};
  std::optional<fake_shim::FrameClient> shim_;
  std::string session_;
};

::yeb_common::ShellContext shell_context() {
  ::yeb_common::ShellContext c;
  c.set_pid(4242);
  c.set_process_name("zsh");
  c.set_current_working_directory("/home/user/project");
  c.set_hostname("box");
  c.set_session_id("shim-chosen");  // replaced by the connection's own
  return c;
}

const std::string SHOW_AFTER_CHANGE =
    "PlatformBoundEvent(EditBufferChanged) WindowEvent { window_id: WindowId(\"autocomplete\"), "
    "window_event: Show }";

TEST_F(ShimHooks, CommandStartAndEndReachTheirSubscribersAndTheSession) {
  struct Case {
    const char* name;
    Hostbound hook;
    std::vector<std::string> events;
    bool session_has_context;
  };
  auto pre_exec = [](bool with_context) {
    Hostbound h;
    auto* p = h.mutable_request()->mutable_pre_exec();
    p->set_command("make test");  // not passed on
    if (with_context) *p->mutable_context() = shell_context();
    return h;
  };
  auto post_exec = [](bool with_context) {
    Hostbound h;
    auto* p = h.mutable_request()->mutable_post_exec();
    p->set_command("make test");
    p->set_exit_code(2);
    if (with_context) *p->mutable_context() = shell_context();
    return h;
  };
  const std::string hide = "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Hide }";
  const Case cases[] = {
      {"pre_exec with a context",
       pre_exec(true),
       {hide,
        "id: 45 notification { process_change_notification { session_id: \"SID\" new_process { pid: 4242 "
        "executable: \"zsh\" directory: \"/home/user/project\" } } }"},
       true},
      {"pre_exec without one",
       pre_exec(false),
       {hide, "id: 45 notification { process_change_notification { session_id: \"SID\" } }"},
       false},
      {"post_exec with a context",
       post_exec(true),
       {"id: 48 notification { history_updated_notification { command: \"make test\" process_name: \"zsh\" "
        "current_working_directory: \"/home/user/project\" session_id: \"SID\" hostname: \"box\" exit_code: "
        "2 } "
        "}"},
       true},
      {"post_exec without one",
       post_exec(false),
       {"id: 48 notification { history_updated_notification { command: \"make test\" session_id: \"SID\" "
        "exit_code: 2 } }"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(events_of({c.hook}), c.events);
    const auto context =
        state_->with(*state_->most_recent_id(), [](yeb_remote_ipc::yebterm::YebtermSession& s) {
          return s.context ? s.context->ShortDebugString() : std::string("none");
        });
    auto expected = shell_context();
    expected.set_session_id(session_);
    EXPECT_EQ(context, c.session_has_context ? expected.ShortDebugString() : "none");
  }
}

TEST_F(ShimHooks, TheEditBufferCursorIsCountedInUtf16Units) {
  // "a", an emoji (four bytes, two units), "b".
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "b";
  struct Case {
    std::int64_t cursor;
    const char* page_cursor;  // nullptr: none
  };
  const Case cases[] = {{0, "0"}, {1, "1"},     {2, nullptr},  {4, nullptr},        {5, "3"},
                        {6, "4"}, {7, nullptr}, {-1, nullptr}, {INT64_MIN, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cursor);
    Hostbound h;
    h.mutable_request()->mutable_edit_buffer()->set_text(text);
    h.mutable_request()->mutable_edit_buffer()->set_cursor(c.cursor);
    const std::string cursor = c.page_cursor ? std::string(" cursor: ") + c.page_cursor : "";
    const auto events = events_of({h});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "id: 40 notification { edit_buffer_notification { session_id: \"SID\"" + cursor +
                             " buffer: \"a\\360\\237\\230\\200b\" } }");
    EXPECT_EQ(events[1] + " " + events[2], SHOW_AFTER_CHANGE);
  }
}

}  // namespace
