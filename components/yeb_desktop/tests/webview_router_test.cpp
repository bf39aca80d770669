/*
 * Follows page requests from base64 text to the reply event addressed to the window that asked.
 * Most tests push a PageRequest into a channel read by page_request_router, which runs on a
 * base::Runtime, calls a handler and posts the answer to a CollectingLoop; the geometry test calls
 * api_request directly. Text that cannot be decoded is answered as well, with an error reply that
 * has no id. Handlers run as runtime tasks, so a test first waits with run_until for the expected
 * number of events and only then reads the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "base/async/timer.h"
#include "base/base64.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop_api_testing/uniform_handler.h"
#include "yeb_desktop_testing/event_loop_fixture.h"

namespace {

using namespace yeb_desktop;
using namespace yeb_desktop::core::webview;
using namespace yeb_desktop::handlers::webview;

// Builds the text form a page sends: the serialised message in base64, which request_from_b64
// undoes.
std::string encoded(const ::yeb::ClientOriginatedMessage& m) {
  std::string bytes;
  m.SerializeToString(&bytes);
  return base::base64::encode(bytes);
}

::yeb::ClientOriginatedMessage ping(int64_t id) {
  ::yeb::ClientOriginatedMessage m;
  m.set_id(id);
  // Selects the ping request, which needs no fields of its own.
  m.mutable_ping_request();
  return m;
}

// The three failures come from successive stages, each with its own error text: the base64 text,
// the protobuf wire format, then the presence of an id.
TEST(PageRequests, DecodingNeedsBase64AMessageAndAnId) {
  EXPECT_TRUE(request_from_b64(encoded(ping(3))));
  ::yeb::ClientOriginatedMessage no_id;
  no_id.mutable_ping_request();
  EXPECT_EQ(request_from_b64(encoded(no_id)).error().display(), "no message id");
  EXPECT_EQ(request_from_b64("not base64!").error().display(),
            "Failed to decode base64: invalid base64 text");
  // Valid base64 around bytes that all have the varint continuation bit set, so the first field
  // tag never ends and parsing fails.
  EXPECT_EQ(request_from_b64(base::base64::encode("\xff\xff\xff")).error().display(),
            "Failed to decode message: invalid wire format");
}

TEST(PageRequests, RepliesGoToTheRequestingWindow) {
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  auto [tx, rx] = base::mpsc::unbounded_channel<PageRequest>();
  base::spawn(*rt, page_request_router(std::move(rx), loop.proxy(), ping_only_handler));
  ASSERT_TRUE(tx.send(PageRequest{dashboard_id(), encoded(ping(9))}));
  // Not base64, so no id can be recovered. The window is still known from the PageRequest, and the
  // error goes there under a different event name from a normal reply.
  ASSERT_TRUE(tx.send(PageRequest{autocomplete_id(), "%%%"}));
  ASSERT_TRUE(loop.run_until([&] { return loop.events.size() == 2; }));
  // The two requests may finish in either order. Sorting the debug texts puts autocomplete before
  // dashboard and makes the indexes below fixed.
  std::sort(loop.events.begin(), loop.events.end());
  // ServerOriginatedMessage { error: "Failed to decode base64: ..." } without an id, and { id: 9,
  // ping_response }.
  EXPECT_EQ(loop.events[0],
            "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Emit { event_name: "
            "GlobalErrorOccurred, payload: "
            "\"EixGYWlsZWQgdG8gZGVjb2RlIGJhc2U2NDogaW52YWxpZCBiYXNlNjQgdGV4dA==\" } }");
  EXPECT_EQ(loop.events[1],
            "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Emit { event_name: "
            "ProtoMessageReceived, "
            "payload: \"CAm6BwA=\" } }");
  // The locals declared after rt are destroyed before it, so the runtime is shut down here, while
  // the loop and whatever a handler captured still exist.
  rt->shutdown();
}

// The reply names the page load that asked, so the window drops it once another document shows;
// the handler is told that load too (its subscriptions keep to it).
TEST(PageRequests, RepliesCarryThePageLoadThatAsked) {
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  std::optional<PageLoad> seen;
  PageRequestHandler handler = [&](RequestSource source, ::yeb::ClientOriginatedMessage m) {
    // Copied out before source is moved into the next handler.
    seen = source.page_load;
    return ping_only_handler(std::move(source), std::move(m));
  };
  auto [tx, rx] = base::mpsc::unbounded_channel<PageRequest>();
  base::spawn(*rt, page_request_router(std::move(rx), loop.proxy(), handler));
  ASSERT_TRUE(tx.send(PageRequest{dashboard_id(), encoded(ping(9)), PageLoad{4}}));
  ASSERT_TRUE(loop.run_until([&] { return loop.events.size() == 1; }));
  // The load appears in the event text because the request named one; the requests of the previous
  // test named none and their events show no page_load.
  EXPECT_EQ(loop.events[0],
            "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Emit { event_name: "
            "ProtoMessageReceived, payload: \"CAm6BwA=\", page_load: 4 } }");
  EXPECT_EQ(seen, PageLoad{4});
  rt->shutdown();
}

// The handler sleeps 40 - 5 * id milliseconds, so request 1 takes 35 and request 4 takes 20. Run
// side by side they would tend to finish in reverse, and the expected order 1, 2, 3, 4 would fail.
TEST(PageRequests, FileWritesRunOneAtATimeInOrder) {
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  std::mutex mu;
  std::vector<int64_t> finished;
  std::atomic<int> running{0}, overlap{0};
  PageRequestHandler handler =
      [&](RequestSource, ::yeb::ClientOriginatedMessage m) -> base::Task<::yeb::ServerOriginatedMessage> {
    if (lane_of(m) == Lane::Files) {
      // fetch_add returns the count before the addition, so anything above 0 means another file
      // request is still between here and the matching fetch_sub.
      if (running.fetch_add(1) > 0) ++overlap;
      // Later requests finish faster: only a serial lane keeps them in order.
      co_await base::sleep(base::Duration::from_millis(uint64_t(40 - m.id() * 5)));
      running.fetch_sub(1);
    }
    {
      // Guards the vector in case handlers run on several runtime threads at once.
      std::lock_guard lk(mu);
      finished.push_back(m.id());
    }
    co_return ::yeb::ServerOriginatedMessage{};
  };
  auto [tx, rx] = base::mpsc::unbounded_channel<PageRequest>();
  base::spawn(*rt, page_request_router(std::move(rx), loop.proxy(), handler));
  for (int64_t id = 1; id <= 4; ++id) {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(id);
    // Odd ids write and even ids append, which shows that both kinds share one lane rather than
    // each having its own.
    if (id % 2) {
      m.mutable_write_file_request();
    } else {
      m.mutable_append_to_file_request();
    }
    ASSERT_TRUE(tx.send(PageRequest{dashboard_id(), encoded(m)}));
  }
  ASSERT_TRUE(loop.run_until([&] { return loop.events.size() == 4; }));
  // Reading without the lock is fine here: each handler records its id before it returns its
  // reply, and all four replies have arrived.
  EXPECT_EQ(finished, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(lane_of(ping(1)), Lane::Own);
  ::yeb::ClientOriginatedMessage pos;
  pos.mutable_position_window_request();
  EXPECT_EQ(lane_of(pos), Lane::Window);
  rt->shutdown();
}

}  // namespace

namespace {

// A refused request must still get a reply with its id, and must never reach the handler. Zero
// sizes and negative offsets are accepted. NaN needs a finiteness test of its own, because
// comparing it with zero is false and a check for negative sizes alone would let it through.
TEST(PageRequests, PlacementWithUnusableGeometryIsRefusedBeforeDispatch) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float w, h, x, y;
    const char* error;  // empty: dispatched
  } cases[] = {
      {300, 200, 0, 0, ""},
      {0, 0, -12, -4, ""},  // an offset may point left or up
      {-1, 200, 0, 0, "size must not be negative"},
      {300, -0.5f, 0, 0, "size must not be negative"},
      {nan, 200, 0, 0, "size must be finite"},
      {300, inf, 0, 0, "size must be finite"},
      {300, 200, -inf, 0, "anchor must be finite"},
      {300, 200, 0, nan, "anchor must be finite"},
  };
  auto rt = base::Runtime::build().value();
  for (const auto& c : cases) {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(5);
    auto* r = m.mutable_position_window_request();
    r->mutable_size()->set_width(c.w);
    r->mutable_size()->set_height(c.h);
    r->mutable_anchor()->set_x(c.x);
    r->mutable_anchor()->set_y(c.y);
    // Atomic because the handler sets it from a runtime task while the test thread reads it; new
    // for each case so that an earlier dispatch cannot leak into the next.
    std::atomic<bool> dispatched{false};
    PageRequestHandler handler =
        [&](RequestSource, ::yeb::ClientOriginatedMessage) -> base::Task<::yeb::ServerOriginatedMessage> {
      dispatched = true;
      co_return ::yeb::ServerOriginatedMessage{};
    };
    // A loop per case, so the single event awaited belongs to this case.
    CollectingLoop loop;
    RequestSource source{autocomplete_id(), std::nullopt};
    base::spawn(*rt, api_request(std::move(source), m, loop.proxy(), handler));
    ASSERT_TRUE(loop.run_until([&] { return loop.events.size() == 1; }));
    ::yeb::ServerOriginatedMessage expected;
    // The handler returns an empty message, so an id of 5 in the reply of a dispatched case was
    // put there by api_request.
    expected.set_id(5);
    if (*c.error) expected.set_error(c.error);
    std::string bytes;
    expected.SerializeToString(&bytes);
    EXPECT_NE(loop.events[0].find(base::base64::encode(bytes)), std::string::npos)
        << c.error << " " << loop.events[0];
    // The reply alone would not show whether the handler had run before the error was chosen, so
    // the flag is checked separately.
    EXPECT_EQ(dispatched.load(), *c.error == '\0') << c.w << " " << c.h << " " << c.x << " " << c.y;
  }
  rt->shutdown();
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "torvo_test_harness/temp_dir.h"

namespace {

::yeb::ServerOriginatedMessage payload_of(const std::string& event) {
  const std::string key = "payload: \"";
  // Skips the key and its opening quote, leaving at on the first character of the base64 text.
  auto at = event.find(key) + key.size();
  auto text = event.substr(at, event.find('"', at) - at);
  ::yeb::ServerOriginatedMessage m;
  EXPECT_TRUE(m.ParseFromString(base::base64::decode(text).value_or(""))) << event;
  return m;
}

// Runs the dispatcher behind the router. File requests and pings get real answers, while the focus
// request reaches the RefusingHandler and comes back with its "not here" text as the error.
TEST(PageRequests, TheDispatcherAnswersThroughTheRouter) {
  torvo_test_harness::TempDir dir("router-api");
  const std::string file = (dir.path() / "notes.txt").string();
  auto rt = base::Runtime::build().value();
  CollectingLoop loop;
  auto handler = api_dispatcher(std::make_shared<yeb_desktop_api::testing::RefusingHandler>("not here"),
                                [](const RequestSource& source) {
                                  yeb_desktop_api::RequestContext ctx;
                                  ctx.origin = base::debug(source.window);
                                  return ctx;
                                });
  auto [tx, rx] = base::mpsc::unbounded_channel<PageRequest>();
  base::spawn(*rt, page_request_router(std::move(rx), loop.proxy(), handler));
  auto send = [&](const ::yeb::ClientOriginatedMessage& m) {
    // ASSERT inside a lambda returns from the lambda only; the test itself would go on.
    ASSERT_TRUE(tx.send(PageRequest{dashboard_id(), encoded(m)}));
  };

  ::yeb::ClientOriginatedMessage write;
  write.set_id(1);
  write.mutable_write_file_request()->mutable_path()->set_path(file);
  write.mutable_write_file_request()->set_text("hello");
  send(write);
  // The write must have been answered before the read is sent, or the read could depend on how the
  // router orders the two.
  ASSERT_TRUE(loop.run_until([&] { return loop.events.size() == 1; }));
  ::yeb::ClientOriginatedMessage read;
  read.set_id(2);
  read.mutable_read_file_request()->mutable_path()->set_path(file);
  send(read);
  // An id of 0 counts as present and is echoed, unlike the request below that never sets one.
  send(ping(0));
  ::yeb::ClientOriginatedMessage focus;
  focus.set_id(3);
  focus.mutable_window_focus_request();
  send(focus);
  ::yeb::ClientOriginatedMessage no_id;
  no_id.mutable_ping_request();
  send(no_id);
  // Three characters without padding, which the strict decoder refuses.
  ASSERT_TRUE(tx.send(PageRequest{dashboard_id(), "CAc"}));
  // Six in total: the write's reply from before and the five requests sent since.
  ASSERT_TRUE(loop.run_until([&] { return loop.events.size() == 6; }));
  std::vector<std::string> replies;
  for (const auto& e : loop.events) replies.push_back(payload_of(e).ShortDebugString());
  // Replies to independent requests may come in any order. Sorted as text, the two errors without
  // an id come first and the rest follow by id.
  std::sort(replies.begin(), replies.end());
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "error: \"Failed to decode base64: invalid base64 text\"",
                         "error: \"no message id\"",
                         "id: 0 ping_response { }",
                         "id: 1 success: true",
                         "id: 2 read_file_response { text: \"hello\" }",
                         "id: 3 error: \"not here\"",
                     }));
  rt->shutdown();
}

}  // namespace
