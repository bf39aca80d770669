/*
 * Checks how page subscriptions turn into notification events for the dashboard and autocomplete
 * windows. Tests fill a WebviewNotificationsState through window(), which hands out a live entry
 * of the state, then either broadcast through a CollectingLoop's proxy or ask the state for the
 * events or payload directly. A subscription pairs a notification type with a request id, and the
 * reply carries that id back to the page. Events collected by the loop are debug text, so
 * decode_emit recovers the protobuf message from them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "base/base64.h"
#include "base/log.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_desktop_testing/event_loop_fixture.h"

namespace {

using namespace yeb_desktop::core::webview;
using namespace yeb_desktop::handlers::webview;

::yeb::ServerOriginatedMessage decode_emit(const std::string& debug_event) {
  // The payload is the quoted text after `payload: "`.
  const auto at = debug_event.find("payload: \"") + 10;
  // Stopping at the next quote is enough because base64 text never contains one.
  const auto text = debug_event.substr(at, debug_event.find('"', at) - at);
  auto bytes = base::base64::decode(text);
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value. After a failed decode the empty fallback below still gives the caller a
  // message to inspect.
  EXPECT_TRUE(bytes);
  ::yeb::ServerOriginatedMessage msg;
  EXPECT_TRUE(msg.ParseFromString(bytes.value_or("")));
  return msg;
}

TEST(WebviewNotifications, BroadcastReachesOnlySubscribedWindowsWithTheirRequestId) {
  WebviewNotificationsState state;
  // The ids differ, so the id in the reply shows which subscription it was built from.
  state.window(dashboard_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 7);
  state.window(autocomplete_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_FOCUS_CHANGED, 12);
  CollectingLoop loop;
  auto proxy = loop.proxy();
  ::yeb::Notification n;
  // Calling the mutable accessor is what selects this kind of notification; it needs no fields
  // set.
  n.mutable_shell_prompt_returned_notification();
  ASSERT_TRUE(state.broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, n, proxy));
  // No one subscribed to "all": it is not a wildcard.
  ASSERT_TRUE(state.broadcast_notification_all(::yeb::NOTIFICATION_TYPE_ALL, n, proxy));
  ASSERT_TRUE(loop.run_until([&] { return !loop.events.empty(); }));
  // The wait above ends at the first event. These extra 20 ms give a wrongly sent second one, to
  // the other window or for the "all" type, time to arrive before the count.
  loop.run_for(std::chrono::milliseconds(20));
  ASSERT_EQ(loop.events.size(), 1u);
  EXPECT_NE(loop.events[0].find("WindowId(\"dashboard\")"), std::string::npos);
  EXPECT_NE(loop.events[0].find("event_name: Notification"), std::string::npos);
  auto msg = decode_emit(loop.events[0]);
  EXPECT_EQ(msg.id(), 7);
  EXPECT_TRUE(msg.notification().has_shell_prompt_returned_notification());

  // With the loop closed, the same broadcast has a subscriber but nowhere to post, and the loop's
  // error must come back to the caller.
  loop.close();
  auto failed = state.broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, n, proxy);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "event loop closed");
}

// The reply is put together from the notification serialised once; it must be the very bytes the
// whole message would serialise to, whatever the request id.
TEST(WebviewNotifications, EachWindowsPayloadIsTheWholeReplySerialised) {
  // The values sit around changes in varint length: 127 fits in one byte, 128 needs two, and a
  // negative id takes ten. Any slip in a hand-built id field would show at one of them.
  const std::int64_t ids[] = {0, 1, 127, 128, 300, 7'000'000'000, -1, INT64_MIN, INT64_MAX};
  ::yeb::Notification n;
  auto* e = n.mutable_edit_buffer_notification();
  e->set_session_id("5f0c2a9e-0000-4000-8000-000000000001");
  e->set_cursor(3);
  // The explicit length 12 counts bytes, with é taking two. Together with the 300 x's the buffer
  // is 312 bytes, so its length prefix, and that of the notification around it, needs more than
  // one byte.
  e->set_buffer(std::string("caf\xc3\xa9 \"q\" \n\x01", 12) + std::string(300, 'x'));
  e->mutable_context()->set_pid(4242);
  e->mutable_context()->set_current_working_directory("/home/user/project");
  for (const auto id : ids) {
    WebviewNotificationsState state;
    state.window(dashboard_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, id);
    state.window(autocomplete_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 5);
    // Declared inside the loop so that each id starts with an empty log.
    base::log::ScopedCapture capture;
    auto events = state.notification_events(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, n);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    // Each window's send is logged with the id it subscribed under.
    std::multiset<std::string> sent;
    for (const auto& c : capture.sink().events()) {
      if (c.message != "Sending edit buffer change notification to webview") continue;
      EXPECT_EQ(c.target, "yeb_desktop::remote_ipc");
      EXPECT_EQ(c.level, base::log::Level::Debug);
      if (const auto* m = c.field("message_id")) sent.insert(*m);
    }
    // A multiset ignores the order in which the windows are visited but still catches a send
    // logged twice, which a set would hide.
    EXPECT_EQ(sent, (std::multiset<std::string>{std::to_string(id), "5"})) << id;
    bool seen = false;
    for (const auto& ev : *events) {
      const auto& w = std::get<yeb_desktop::core::event::event_kind::WindowEvent>(ev.v);
      if (w.window_id != dashboard_id()) continue;
      ::yeb::ServerOriginatedMessage whole;
      whole.set_id(id);
      *whole.mutable_notification() = n;
      const auto& emit = std::get<yeb_desktop::core::event::window_event::Emit>(w.window_event.v);
      // Encoding is compared as text, so a field order or length that differs from the full
      // serialisation fails even if it would parse to an equal message.
      EXPECT_EQ(emit.payload, base::base64::encode(whole.SerializeAsString())) << id;
      seen = true;
    }
    // Without this, a missing dashboard event would let the loop pass with nothing compared.
    EXPECT_TRUE(seen) << id;
  }
}

// Each committed document starts without subscriptions; one made by a request of a document that
// is gone is not entered, and a notification names the load it was subscribed for, so one sent as
// the next document commits is dropped by the window rather than shown to it.
TEST(WebviewNotifications, SubscriptionsBelongToOnePageLoad) {
  WebviewNotificationsState state;
  auto w = state.window(dashboard_id());
  EXPECT_EQ(w->page_load(), 0u);
  EXPECT_TRUE(w->try_insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 3, PageLoad{0}));
  // Starting a load returns its new number and drops the subscriptions of the previous one, here
  // the id 3 entered under load 0.
  EXPECT_EQ(w->begin_page_load(), 1u);
  EXPECT_FALSE(w->contains(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT));
  // Late, from the first document: not entered, and not refused either.
  EXPECT_TRUE(w->try_insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 4, PageLoad{0}));
  EXPECT_FALSE(w->contains(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT));
  EXPECT_TRUE(w->try_insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 5, PageLoad{1}));
  // False means a duplicate within the current load. The first subscription stays, so the id
  // remains 5 and not 6.
  EXPECT_FALSE(w->try_insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 6, PageLoad{1}));
  EXPECT_EQ(w->get(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT), 5);

  CollectingLoop loop;
  auto proxy = loop.proxy();
  ::yeb::Notification n;
  n.mutable_shell_prompt_returned_notification();
  ASSERT_TRUE(state.broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, n, proxy));
  ASSERT_TRUE(loop.run_until([&] { return !loop.events.empty(); }));
  // The closing brace in the searched text keeps a load such as 10 from matching.
  EXPECT_NE(loop.events[0].find("page_load: 1 }"), std::string::npos) << loop.events[0];
  EXPECT_EQ(decode_emit(loop.events[0]).id(), 5);
}

TEST(WebviewNotifications, EventNotificationNeedsTheEventSubscription) {
  WebviewNotificationsState state;
  const auto n = event_notification("dashboard.navigate", R"({"path":"/help"})");
  // Asked before the window has an entry, so a missing entry and an entry without the event
  // subscription are both covered.
  EXPECT_FALSE(state.event_notification_payload(dashboard_id(), n));
  auto w = state.window(dashboard_id());
  w->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 3);
  EXPECT_FALSE(state.event_notification_payload(dashboard_id(), n));
  w->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 4);
  auto payload = state.event_notification_payload(dashboard_id(), n);
  ASSERT_TRUE(payload);
  ::yeb::ServerOriginatedMessage msg;
  ASSERT_TRUE(msg.ParseFromString(*base::base64::decode(*payload)));
  EXPECT_EQ(msg.id(), 4);
  EXPECT_EQ(msg.notification().event_notification().payload(), R"({"path":"/help"})");
}

TEST(WebviewNotifications, DumpKeepsEmptyWindowEntries) {
  WebviewNotificationsState state;
  auto w = state.window(dashboard_id());
  w->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 5);
  EXPECT_EQ(state.to_json().dump(), R"({"dashboard":{"editbuffer_change":5}})");
  // The state sees this removal because w refers to its own entry. The emptied window stays in the
  // dump as {}.
  w->remove(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE);
  EXPECT_EQ(state.to_json().dump(), R"({"dashboard":{}})");
}

TEST(WebviewNotifications, Base64IsStrict) {
  // The length is given because the text starts with a NUL byte; built from the bare literal, the
  // string would be empty.
  EXPECT_EQ(base::base64::encode(std::string("\0\xff", 2)), "AP8=");
  EXPECT_EQ(base::base64::decode("AP8="), std::string("\0\xff", 2));
  // In order: missing padding, padding in the middle, a trailing newline, and a character outside
  // the alphabet.
  for (const char* bad : {"AP8", "A=P8", "AP8=\n", "A*8="}) EXPECT_FALSE(base::base64::decode(bad)) << bad;
}

}  // namespace
