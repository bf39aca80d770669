// The native page handlers: what each answers and what it sends to the main loop and the shims.

#include "yeb_desktop/handlers/handler.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "torvo_test_harness/glib_wait.h"

namespace {

using namespace yeb_desktop;
namespace we = core::event::window_event;
using yeb_desktop_api::RequestResult;
using yeb_remote_ipc::yebterm::InterceptMode;
using yeb_remote_ipc::yebterm::SessionId;
using yeb_remote_ipc::yebterm::YebtermCommand;
using yeb_remote_ipc::yebterm::YebtermSession;

// A main loop that records each event and answers every geometry update (above, not clipped).
class AnsweringLoop {
 public:
  AnsweringLoop()
      : ctx_(g_main_context_new()),
        loop_(std::make_unique<base::EventLoop<core::event::Event>>(
            ctx_, [this](core::event::Event e) { on_event(std::move(e)); })) {}
  ~AnsweringLoop() {
    loop_.reset();
    g_main_context_unref(ctx_);
  }
  core::event::EventLoopProxy proxy() { return loop_->proxy(); }
  bool run_until(const std::function<bool()>& done) {
    return torvo_test_harness::spin_context_until(ctx_, done, std::chrono::seconds(30));
  }
  // Handles every event already queued.
  void drain() {
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
  }
  std::vector<std::string> events;
  bool answer_geometry = true;

 private:
  void on_event(core::event::Event e) {
    events.push_back(base::debug(e));
    auto* w = std::get_if<core::event::event_kind::WindowEvent>(&e.v);
    if (!w || !answer_geometry) return;
    auto* batch = std::get_if<we::Batch>(&w->window_event.v);
    if (!batch) return;
    for (auto& inner : batch->events) {
      if (auto* g = std::get_if<we::UpdateWindowGeometry>(&inner.v); g && g->tx)
        (void)g->tx->send({true, false});
    }
  }
  GMainContext* ctx_;
  std::unique_ptr<base::EventLoop<core::event::Event>> loop_;
};

struct Shim {
  SessionId id;
  base::mpsc::Receiver<YebtermCommand> commands;
  std::vector<YebtermCommand> take() {
    std::vector<YebtermCommand> out;
    while (auto c = commands.try_recv()) out.push_back(std::move(*c));
    return out;
  }
};

class Native : public ::testing::Test {
 protected:
  Native() {
    handlers::NativeShared s{loop_.proxy(), yebterm_, notifications_, intercept_, nullptr, nullptr, nullptr};
    s.sign_out = [this]() -> base::Task<void> {
      ++sign_outs_;
      co_return;
    };
    s.keybindings =
        [this]() -> base::Result<std::vector<yeb_settings::keybindings::KeyBinding>, std::string> {
      return bindings_;
    };
    handler_ = std::make_shared<handlers::EventHandler>(std::move(s));
  }
  ~Native() override { rt_->shutdown(); }

  template <class Req>
  yeb_desktop_api::Wrapped<Req> wrap(Req r, const char* window = "autocomplete", int64_t id = 1) {
    yeb_desktop_api::RequestContext ctx;
    ctx.origin = window;
    return {std::move(ctx), std::move(r), id};
  }
  // Runs a handler task while the main loop turns; the events it sent are in loop_.events.
  template <class T>
  T drive(base::Task<T> task) {
    std::optional<T> out;
    std::atomic<bool> done = false;
    // Parameters, not captures: the closure is gone once the coroutine first suspends.
    base::spawn(*rt_, [](base::Task<T> t, std::optional<T>* o, std::atomic<bool>* d) -> base::Task<void> {
      o->emplace(co_await std::move(t));
      *d = true;
    }(std::move(task), &out, &done));
    EXPECT_TRUE(loop_.run_until([&] { return done.load(); }));
    return std::move(*out);
  }
  std::vector<std::string> take_events() {
    loop_.drain();
    return std::exchange(loop_.events, {});
  }
  Shim add_session(std::optional<::yeb_common::ShellContext> context = std::nullopt) {
    auto [cmd_tx, cmd_rx] = base::mpsc::unbounded_channel<YebtermCommand>();
    auto [out_tx, out_rx] = base::mpsc::unbounded_channel<yeb_remote_ipc::yebterm::Clientbound>();
    auto [stop_tx, stop_rx] = base::broadcast::channel<std::monostate>(1);
    Shim shim{SessionId::new_v4(), std::move(cmd_rx)};
    YebtermSession s(shim.id, base::SecretString("s"), cmd_tx, out_tx, stop_tx);
    s.context = std::move(context);
    yebterm_->insert(std::move(s));
    return shim;
  }
  static std::string text_of(const RequestResult& r) {
    if (r.is_error()) return "fails " + r.error().display();
    if (r.reply().has_error()) return "error " + r.reply().error();
    if (r.reply().has_success()) return r.reply().success() ? "success" : "success false";
    return r.reply().ShortDebugString();
  }

  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
  AnsweringLoop loop_;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm_ =
      std::make_shared<yeb_remote_ipc::yebterm::YebtermState>();
  std::shared_ptr<handlers::webview::WebviewNotificationsState> notifications_ =
      std::make_shared<handlers::webview::WebviewNotificationsState>();
  std::shared_ptr<handlers::InterceptState> intercept_ = std::make_shared<handlers::InterceptState>();
  std::vector<yeb_settings::keybindings::KeyBinding> bindings_;
  std::atomic<int> sign_outs_ = 0;
  std::shared_ptr<handlers::EventHandler> handler_;
};

::yeb::PositionWindowRequest position(std::optional<std::pair<float, float>> size,
                                      std::optional<std::pair<float, float>> anchor,
                                      std::optional<bool> dryrun = std::nullopt) {
  ::yeb::PositionWindowRequest r;
  if (size) {
    r.mutable_size()->set_width(size->first);
    r.mutable_size()->set_height(size->second);
  }
  if (anchor) {
    r.mutable_anchor()->set_x(anchor->first);
    r.mutable_anchor()->set_y(anchor->second);
  }
  if (dryrun) r.set_dryrun(*dryrun);
  return r;
}

TEST_F(Native, PositionWindowChecksSizeThenPreexecThenAnchor) {
  ::yeb_common::ShellContext running;
  running.set_preexec(true);
  auto shim = add_session(running);
  const std::string geometry =
      "UpdateWindowGeometry { position: None, size: Some(LogicalSize { width: 400.0, height: 300.0 }), "
      "anchor: "
      "Some(LogicalSize { width: 10.0, height: 25.0 }), dry_run: ";
  struct Case {
    const char* window;
    ::yeb::PositionWindowRequest request;
    std::string answer;
    std::vector<std::string> batch;  // the window events, in order
  };
  const Case cases[] = {
      {"autocomplete",
       position(std::nullopt, std::nullopt),
       "fails PositionWindowRequest must have a size",
       {}},
      {"autocomplete",
       position(std::pair{400.f, 300.f}, std::nullopt),
       "fails Cannot position autocomplete window while preexec is active",
       {}},
      {"dashboard",
       position(std::pair{400.f, 300.f}, std::nullopt),
       "fails PositionWindowRequest must have an anchor",
       {}},
      {"dashboard",
       position(std::pair{400.f, 300.f}, std::pair{10.f, 20.f}),
       "position_window_response { is_above: true is_clipped: false }",
       {geometry + "false", "Show"}},
      {"dashboard",
       position(std::pair{400.f, 300.f}, std::pair{10.f, 20.f}, true),
       "position_window_response { is_above: true is_clipped: false }",
       {geometry + "true"}},
      // Hiding is never refused for a running command.
      {"autocomplete",
       position(std::pair{1.f, 300.f}, std::pair{10.f, 20.f}),
       "position_window_response { is_above: true is_clipped: false }",
       {"UpdateWindowGeometry { position: None, size: Some(LogicalSize { width: 1.0, height: 300.0 }), "
        "anchor: "
        "Some(LogicalSize { width: 10.0, height: 25.0 }), dry_run: false",
        "Hide"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.request.ShortDebugString());
    auto r = drive(handler_->position_window(wrap(c.request, c.window)));
    EXPECT_EQ(text_of(r), c.answer);
    auto events = take_events();
    if (c.batch.empty()) {
      EXPECT_TRUE(events.empty()) << events.front();
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    std::size_t at = 0;
    for (const auto& part : c.batch) {
      at = events[0].find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n in " << events[0];
    }
  }
  // A window that drops the batch leaves the request without a placement.
  loop_.answer_geometry = false;
  auto r = drive(
      handler_->position_window(wrap(position(std::pair{400.f, 300.f}, std::pair{0.f, 0.f}), "dashboard")));
  EXPECT_EQ(text_of(r), "fails unable to determine is_above and is_clipped");
}

TEST_F(Native, FocusAndDrag) {
  ::yeb::WindowFocusRequest take;
  EXPECT_EQ(text_of(drive(handler_->window_focus(wrap(take, "dashboard")))), "success");
  EXPECT_EQ(
      take_events(),
      (std::vector<std::string>{R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Show })"}));
  ::yeb::WindowFocusRequest give_back;
  give_back.set_type(::yeb::FOCUS_ACTION_RETURN_FOCUS);
  EXPECT_EQ(text_of(drive(handler_->window_focus(wrap(give_back)))), "fails ReturnFocus not implemented");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(text_of(drive(handler_->drag_window(wrap(::yeb::DragWindowRequest())))), "success");
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{
                R"(WindowEvent { window_id: WindowId("autocomplete"), window_event: Drag })"}));
}

TEST_F(Native, InsertText) {
  auto shim = add_session();
  auto gone = add_session();
  gone.commands = base::mpsc::unbounded_channel<YebtermCommand>().second;
  auto text = [](std::optional<std::string> id) {
    ::yeb::InsertTextRequest r;
    r.set_text("ls");
    if (id) r.set_terminal_session_id(*id);
    return r;
  };
  struct Case {
    ::yeb::InsertTextRequest request;
    std::string answer;
  };
  const Case cases[] = {
      {::yeb::InsertTextRequest(), "error InsertTextRequest expects a request type"},
      {text(std::nullopt), "fails terminal_session_id is required"},
      {text("abc"),
       "fails terminal_session_id is not a valid UUID: invalid length: expected 32, 36, 38 or 45 characters, "
       "found 3"},
      {text(SessionId::new_v4().to_string()), "error No yebterm sessions"},
      {text(gone.id.to_string()), "fails Failed sending command to yebterm session: channel closed"},
      {text("urn:uuid:" + shim.id.to_string()), "success"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(drive(handler_->insert_text(wrap(c.request)))), c.answer)
        << c.request.ShortDebugString();
  }
  auto sent = shim.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to_request().ShortDebugString(), "insert_text { insertion: \"ls\" }");

  ::yeb::InsertTextRequest update;
  update.mutable_update()->set_deletion(-1);
  update.mutable_update()->set_offset(2);
  update.set_terminal_session_id(shim.id.to_string());
  EXPECT_EQ(text_of(drive(handler_->insert_text(wrap(update)))), "success");
  sent = shim.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to_request().ShortDebugString(),
            "insert_text { deletion: 18446744073709551615 offset: 2 }");
}

TEST_F(Native, NotificationSubscriptions) {
  auto req = [](int type, std::optional<bool> subscribe) {
    ::yeb::NotificationRequest r;
    r.set_type(static_cast<::yeb::NotificationType>(type));
    if (subscribe) r.set_subscribe(*subscribe);
    return r;
  };
  struct Step {
    ::yeb::NotificationRequest request;
    int64_t id;
    std::string answer;
  };
  const Step steps[] = {
      {req(0, false), 1, "success"},
      {req(5, false), 2, "error Not subscribed notification type NotifyOnProcessChanged"},
      {req(0, std::nullopt), 3, "error Cannot subscribe to All notification type"},
      {req(3, std::nullopt), 4, "success"},
      {req(3, true), 5, "error Already subscribed to notification type NotifyOnPrompt"},
      {req(1, true), 6, "success"},
      {req(1, false), 7, "success"},
      {req(1, false), 8, "error Not subscribed notification type NotifyOnEditbuffferChange"},
      {req(99, true), 9, "error Unknown notification type 99"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(text_of(drive(handler_->notification(wrap(s.request, "autocomplete", s.id)))), s.answer)
        << s.request.ShortDebugString();
  }
  // The first subscription's id stays.
  EXPECT_EQ(
      notifications_->find(core::webview::autocomplete_id())->get(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT),
      4);
  EXPECT_EQ(text_of(drive(handler_->notification(wrap(req(0, false))))), "success");
  EXPECT_FALSE(notifications_->find(core::webview::autocomplete_id())
                   ->contains(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT));
}

TEST_F(Native, SessionMetrics) {
  auto inc = [](std::string field, std::optional<int64_t> amount) {
    ::yeb::AggregateSessionMetricActionRequest r;
    r.mutable_increment()->set_field(std::move(field));
    if (amount) r.mutable_increment()->set_amount(*amount);
    return r;
  };
  EXPECT_EQ(text_of(drive(handler_->aggregate_session_metric_action(wrap(inc("clicks", 1))))), "success");
  auto shim = add_session();
  (void)yebterm_->with(shim.id, [](YebtermSession& s) {
    s.current_session_metrics =
        yeb_remote_ipc::yebterm::SessionMetrics::starting_at(yeb_remote_ipc::yebterm::DateTime::now_local());
  });
  EXPECT_EQ(text_of(drive(handler_->aggregate_session_metric_action(wrap(inc("num_popups", std::nullopt))))),
            "success");
  EXPECT_EQ(text_of(drive(handler_->aggregate_session_metric_action(wrap(inc("num_insertions", -2))))),
            "success");
  EXPECT_EQ(text_of(drive(handler_->aggregate_session_metric_action(wrap(inc("clicks", 1))))),
            "fails Unknown field: clicks");
  auto m = yebterm_->with(shim.id, [](YebtermSession& s) { return *s.current_session_metrics; });
  EXPECT_EQ(m->num_popups, 1);
  EXPECT_EQ(m->num_insertions, -2);
  // The page's amount is any 64-bit number: a sum past either end stays at that end.
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  for (int64_t amount : {max, max, min, min, min}) {
    EXPECT_EQ(text_of(drive(handler_->aggregate_session_metric_action(wrap(inc("num_popups", amount))))),
              "success");
  }
  m = yebterm_->with(shim.id, [](YebtermSession& s) { return *s.current_session_metrics; });
  EXPECT_EQ(m->num_popups, min);
}

TEST_F(Native, ApplicationPropertiesSendEverySessionItsIntercepts) {
  auto current = add_session();
  auto other = add_session();
  bindings_ = {{"history", "control+r"}};
  ::yeb::UpdateApplicationPropertiesRequest r;
  r.set_intercept_bound_keystrokes(true);
  r.set_intercept_global_keystrokes(true);
  auto* a = r.mutable_action_list()->add_actions();
  a->set_identifier("accept");
  a->add_default_bindings("tab");
  r.mutable_action_list()->add_actions()->add_default_bindings("no identifier");
  r.set_current_terminal_session_id(current.id.to_string());
  EXPECT_EQ(text_of(drive(handler_->update_application_properties(wrap(r)))), "success");
  EXPECT_TRUE(intercept_->intercept_bound_keystrokes());
  EXPECT_TRUE(intercept_->intercept_global_keystrokes());
  auto cur = current.take();
  ASSERT_EQ(cur.size(), 1u);
  EXPECT_EQ(
      cur[0].to_request().ShortDebugString(),
      "intercept { set_yebjs_intercepts { intercept_bound_keystrokes: true intercept_global_keystrokes: true "
      "actions { identifier: \"accept\" bindings: \"tab\" } actions { identifier: \"history\" bindings: "
      "\"control+r\" } override_actions: true } }");
  auto oth = other.take();
  ASSERT_EQ(oth.size(), 1u);
  EXPECT_EQ(oth[0].to_request().ShortDebugString(),
            "intercept { set_yebjs_intercepts { intercept_global_keystrokes: true } }");
  EXPECT_EQ(yebterm_->with(current.id, [](YebtermSession& s) { return s.intercept; }), InterceptMode::Locked);

  // Only the global flag, an id that is no UUID, and the key bindings unreadable: every session is
  // another session, and the bound flag keeps its value.
  bindings_.clear();
  ::yeb::UpdateApplicationPropertiesRequest g;
  g.set_intercept_global_keystrokes(false);
  g.set_current_terminal_session_id("not a uuid");
  EXPECT_EQ(text_of(drive(handler_->update_application_properties(wrap(g)))), "success");
  EXPECT_TRUE(intercept_->intercept_bound_keystrokes());
  EXPECT_FALSE(intercept_->intercept_global_keystrokes());
  for (auto* s : {&current, &other}) {
    auto sent = s->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].to_request().ShortDebugString(), "intercept { set_yebjs_intercepts { } }");
  }
  EXPECT_EQ(yebterm_->with(current.id, [](YebtermSession& s) { return s.intercept; }),
            InterceptMode::Unlocked);
}

TEST_F(Native, SignInChanges) {
  EXPECT_EQ(text_of(drive(handler_->user_logout(wrap(::yeb::UserLogoutRequest(), "dashboard")))), "success");
  EXPECT_EQ(sign_outs_.load(), 1);
  EXPECT_EQ(
      take_events(),
      (std::vector<std::string>{
          R"(WindowEvent { window_id: WindowId("dashboard"), window_event: Batch([NavigateRelative { path: "/" }, Show]) })",
          "ReloadTray { is_logged_in: false }"}));
  drive([&]() -> base::Task<bool> {
    co_await handler_->user_logged_in_callback(yeb_desktop_api::RequestContext());
    co_return true;
  }());
  EXPECT_EQ(take_events(), (std::vector<std::string>{"ReloadTray { is_logged_in: true }"}));
}

}  // namespace
