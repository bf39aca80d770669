#include "base/async/event_proxy.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(EventProxy, DeliversInOrderOnTheLoopThreadAndFailsAfterTheLoopEnded) {
  GMainContext* ctx = g_main_context_new();
  std::vector<int> got;
  std::thread::id handler_thread;
  auto loop = std::make_unique<base::EventLoop<int>>(ctx, [&](int v) {
    got.push_back(v);
    handler_thread = std::this_thread::get_id();
  });
  auto proxy = loop->proxy();
  std::thread sender([proxy]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(proxy.send_event(i).has_value());
  });
  sender.join();
  while (got.size() < 100) g_main_context_iteration(ctx, TRUE);
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(got[i], i);

  loop->close();
  auto r = proxy.send_event(7);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().event, 7);
  EXPECT_EQ(r.error().display(), "event loop closed");
  EXPECT_TRUE(proxy.is_closed());
  loop.reset();
  EXPECT_FALSE(proxy.send_event(8).has_value());
  g_main_context_unref(ctx);
}

}  // namespace
