#include <gtest/gtest.h>

#include <chrono>

#include "base/async/runtime.h"
#include "yeb_remote_ipc/yebterm.h"

namespace yeb_remote_ipc::yebterm {
namespace {

struct Made {
  YebtermSession session;
  base::mpsc::Receiver<Clientbound> outgoing;
};

Made make_session(SessionId id) {
  auto [cmd_tx, cmd_rx] = base::mpsc::unbounded_channel<YebtermCommand>();
  auto [out_tx, out_rx] = base::mpsc::unbounded_channel<Clientbound>();
  auto [stop_tx, stop_rx] = base::broadcast::channel<std::monostate>(1);
  return {YebtermSession(id, base::SecretString("secret"), cmd_tx, out_tx, stop_tx), std::move(out_rx)};
}

TEST(Registry, ReplacingASessionClosesItsWaitingRequesters) {
  YebtermState state;
  const auto id = SessionId::new_v4();
  auto first = make_session(id);
  auto [tx, rx] = base::oneshot::channel<ResponseValue>();
  first.session.pending_responses.emplace(0, std::move(tx));
  state.insert(std::move(first.session));
  state.insert(make_session(id).session);
  EXPECT_EQ(state.len(), 1u);
  EXPECT_EQ(rx.try_recv().error(), base::oneshot::TryRecvError::Closed);
}

TEST(Registry, MostRecentFollowsInsertAndUpdateOnly) {
  YebtermState state;
  const auto a = SessionId::new_v4();
  const auto b = SessionId::new_v4();
  state.insert(make_session(a).session);
  state.insert(make_session(b).session);
  EXPECT_EQ(state.most_recent_id(), b);
  EXPECT_TRUE(state.with(a, [](YebtermSession&) {}));
  EXPECT_EQ(state.most_recent_id(), b);
  EXPECT_FALSE(state.with_update(SessionId::new_v4(), [](YebtermSession&) {}));
  EXPECT_EQ(state.most_recent_id(), b);
  EXPECT_TRUE(state.with_update(a, [](YebtermSession&) {}));
  EXPECT_EQ(state.most_recent_id(), a);

  EXPECT_FALSE(state.remove_id(SessionId::new_v4()).has_value());
  EXPECT_EQ(state.most_recent_id(), a);
  EXPECT_TRUE(state.remove_id(a).has_value());
  EXPECT_FALSE(state.most_recent().has_value());
  EXPECT_FALSE(state.with_most_recent([](YebtermSession& s) { return s.id; }).has_value());
  EXPECT_EQ(state.with_maybe_id(b, [](YebtermSession& s) { return s.id; }), b);
}

TEST(Registry, EditBufferMetricsStartANewStretchAfterFiveSeconds) {
  auto s = make_session(SessionId::new_v4()).session;
  ::local::EditBufferHook hook;
  hook.set_text("ls");
  hook.set_cursor(2);
  const DateTime t0 = DateTime::now_local();
  auto at = [&](int secs) {
    DateTime d = t0;
    d.utc += std::chrono::seconds(secs);
    return d;
  };
  EXPECT_FALSE(s.apply_edit_buffer(hook, t0).has_value());  // no metrics started: nothing happens
  EXPECT_FALSE(s.current_session_metrics.has_value());
  EXPECT_EQ(s.edit_buffer.text, "ls");

  s.current_session_metrics = SessionMetrics::starting_at(t0);
  ASSERT_TRUE(s.aggregate_metric("num_popups", 3).has_value());
  EXPECT_FALSE(s.apply_edit_buffer(hook, at(5)).has_value());
  EXPECT_EQ(s.current_session_metrics->end_time.utc, at(5).utc);
  auto finished = s.apply_edit_buffer(hook, at(11));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->num_popups, 3);
  EXPECT_EQ(s.current_session_metrics->num_popups, 0);
  EXPECT_EQ(s.current_session_metrics->start_time.utc, at(11).utc);
  EXPECT_EQ(s.aggregate_metric("num_clicks", std::nullopt).error(), "Unknown field: num_clicks");
}

TEST(Registry, PromptReportsDirectoryChangesOnlyBetweenTwoContexts) {
  auto s = make_session(SessionId::new_v4()).session;
  ::yeb_common::ShellContext home;
  home.set_current_working_directory("/home");
  ::yeb_common::ShellContext tmp;
  tmp.set_current_working_directory("/tmp");
  EXPECT_FALSE(s.apply_prompt(&home).cwd_changed);  // nothing stored yet
  EXPECT_FALSE(s.apply_prompt(&home).cwd_changed);
  auto change = s.apply_prompt(&tmp);
  EXPECT_TRUE(change.cwd_changed);
  EXPECT_EQ(change.new_cwd, "/tmp");
  EXPECT_FALSE(s.apply_prompt(nullptr).cwd_changed);
  EXPECT_FALSE(s.context.has_value());
}

TEST(Registry, Serialisation) {
  YebtermState state;
  EXPECT_EQ(state.to_json().dump(), R"({"linked_sessions":{},"most_recent":null})");
  const auto id = *SessionId::parse("0b7f1f58-3a4c-4d1e-9c2b-5a6d7e8f9012");
  auto made = make_session(id);
  made.session.context.emplace();
  made.session.context->set_pid(7);
  made.session.intercept = InterceptMode::Locked;
  state.insert(std::move(made.session));
  const std::string text = state.to_json().dump();
  EXPECT_EQ(text.find("secret\":\"** redacted **\""), text.find("secret\""));
  EXPECT_EQ(text.find("\"secret\":\"secret\""), std::string::npos);
  EXPECT_NE(text.find(R"("context":{"pid":7,"ttys":null,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("intercept":"Locked","intercept_global":"Unlocked")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("most_recent":"0b7f1f58-3a4c-4d1e-9c2b-5a6d7e8f9012")"), std::string::npos) << text;
}

TEST(Registry, SessionIdsAreRandomVersionFour) {
  const auto a = SessionId::new_v4();
  const auto text = a.to_string();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_NE(a, SessionId::new_v4());
  EXPECT_EQ(SessionId::parse(text), a);
  EXPECT_FALSE(SessionId::parse("not-a-uuid").has_value());
}

}  // namespace
}  // namespace yeb_remote_ipc::yebterm
