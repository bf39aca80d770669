/*
 * Exercises the event proxy against real GLib main contexts and checks order, wake-ups and what a
 * failed send gives back. Some tests iterate the context on their own thread, so the handler's
 * results need no lock; the others use LoopThread, whose handler fills a vector under a mutex that
 * the test then waits on. Each loop gets a context of its own, not the default one, so tests share
 * no sources. Loops are torn down before their context is released.
 */
#include "base/async/event_proxy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  // Joining first means all 100 events are queued before the context runs: only the first send
  // found the queue empty and woke the source, so one dispatch has to drain them all.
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
  // The proxy shares ownership of the queue state, so the closed flag can still be read after the
  // loop object is gone.
  loop.reset();
  EXPECT_FALSE(proxy.send_event(8).has_value());
  g_main_context_unref(ctx);
}

// A loop running on a thread of its own; `wait_for` waits until the handler has seen `n` events.
class LoopThread {
 public:
  explicit LoopThread(std::function<void(int)> also = {}) : ctx_(g_main_context_new()) {
    main_ = g_main_loop_new(ctx_, FALSE);
    loop_ = std::make_unique<base::EventLoop<int>>(ctx_, [this, also](int v) {
      // Runs before the lock is taken, so a callback that blocks does not hold up wait_for, and an
      // event counts as seen only once its callback has returned.
      if (also) also(v);
      std::lock_guard lk(mu_);
      got_.push_back(v);
      cv_.notify_all();
    });
    // Started last, when the main loop and the event loop it serves already exist.
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(main_);
      g_main_context_pop_thread_default(ctx_);
    });
  }
  ~LoopThread() {
    g_main_loop_quit(main_);
    g_main_context_wakeup(ctx_);
    // The thread is joined before the event loop is destroyed, so no handler can still be running
    // on members that are going away.
    thread_.join();
    loop_.reset();
    g_main_loop_unref(main_);
    g_main_context_unref(ctx_);
  }
  base::EventLoopProxy<int> proxy() const { return loop_->proxy(); }
  // What the handler saw once it has seen `n` events, or fewer after a generous time.
  std::vector<int> wait_for(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(30), [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  GMainContext* ctx_;
  GMainLoop* main_;
  std::unique_ptr<base::EventLoop<int>> loop_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> got_;
};

TEST(EventProxy, ABatchArrivesWholeAndInOrderAmongOtherSenders) {
  LoopThread loop;
  constexpr int BATCHES = 500;
  std::thread batches([proxy = loop.proxy()]() mutable {
    for (int k = 0; k < BATCHES; ++k)
      ASSERT_TRUE(proxy.send_events({3 * k, 3 * k + 1, 3 * k + 2}).has_value());
  });
  std::thread singles([proxy = loop.proxy()]() mutable {
    for (int i = 0; i < BATCHES; ++i) ASSERT_TRUE(proxy.send_event(-1 - i).has_value());
  });
  batches.join();
  singles.join();
  const auto got = loop.wait_for(4 * BATCHES);
  ASSERT_EQ(got.size(), 4u * BATCHES);
  int next_batch = 0, next_single = -1;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] < 0) {
      ASSERT_EQ(got[i], next_single--);
      continue;
    }
    ASSERT_LE(i + 2, got.size());
    ASSERT_EQ(got[i], 3 * next_batch) << i;
    ASSERT_EQ(got[i + 1], 3 * next_batch + 1) << i;
    ASSERT_EQ(got[i + 2], 3 * next_batch + 2) << i;
    ++next_batch;
    // Together with the loop's own increment this steps over the whole batch of three.
    i += 2;
  }
  EXPECT_EQ(next_batch, BATCHES);
}

// The loop is woken only when its queue was empty, so every way of finding it empty must still
// wake it: many racing senders, a send while the handler is busy with the only event, and a send
// from the handler itself.
TEST(EventProxy, NoEventIsLeftUnhandledWhenTheQueueEmptiesMeanwhile) {
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool first_running = false, second_sent = false;
  std::optional<base::EventLoopProxy<int>> self;
  LoopThread loop([&](int v) {
    // Event 0 has already left the queue while its handler waits here, so the send of 1 finds the
    // queue empty and must wake the source during a running drain.
    if (v == 0) {
      std::unique_lock lk(gate_mu);
      first_running = true;
      gate_cv.notify_all();
      gate_cv.wait(lk, [&] { return second_sent; });
    } else if (v == 1) {
      ASSERT_TRUE(self->send_event(2).has_value());
    }
  });
  // Set before the first send, since the handler uses it on the loop's thread when event 1
  // arrives.
  self = loop.proxy();
  auto proxy = loop.proxy();
  ASSERT_TRUE(proxy.send_event(0).has_value());
  {
    std::unique_lock lk(gate_mu);
    gate_cv.wait(lk, [&] { return first_running; });
  }
  ASSERT_TRUE(proxy.send_events({1}).has_value());
  {
    std::lock_guard lk(gate_mu);
    second_sent = true;
  }
  gate_cv.notify_all();
  EXPECT_EQ(loop.wait_for(3), (std::vector<int>{0, 1, 2}));

  constexpr int THREADS = 4, EACH = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < THREADS; ++t) {
    senders.emplace_back([proxy = loop.proxy(), t]() mutable {
      for (int i = 0; i < EACH; ++i) {
        // Values do not overlap between threads: thread 1 starts at 2100, just after thread 0's
        // last, 2099. Odd i goes out as a single event, even i as a batch of one.
        const int v = 100 + t * EACH + i;
        ASSERT_TRUE(i % 2 ? proxy.send_event(v).has_value() : proxy.send_events({v}).has_value());
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(loop.wait_for(3 + THREADS * EACH).size(), 3u + THREADS * EACH);
}

// A handler that runs the loop itself (a modal dialog does) is not handed the next event in the
// middle: that event comes once the handler has returned.
TEST(EventProxy, AHandlerRunningTheLoopItselfGetsTheNextEventAfterItReturns) {
  GMainContext* ctx = g_main_context_new();
  std::vector<int> got;
  std::vector<int> seen_inside;
  std::optional<base::EventLoopProxy<int>> self;
  auto loop = std::make_unique<base::EventLoop<int>>(ctx, [&](int v) {
    got.push_back(v);
    if (v != 0) return;
    ASSERT_TRUE(self->send_event(1).has_value());
    // Must not block: the first pass uses up the wake-up for event 1 and dispatch returns at once
    // because a drain is running, so later passes may find nothing ready.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(ctx, FALSE);
    seen_inside = got;
  });
  self = loop->proxy();
  ASSERT_TRUE(self->send_event(0).has_value());
  while (got.size() < 2) g_main_context_iteration(ctx, TRUE);
  EXPECT_EQ(seen_inside, (std::vector<int>{0}));
  EXPECT_EQ(got, (std::vector<int>{0, 1}));
  self.reset();
  loop.reset();
  g_main_context_unref(ctx);
}

// Built when no descriptor is left, the loop is still woken by what is sent to it.
TEST(EventProxy, WorksWithoutADescriptorToSpare) {
  GMainContext* ctx = g_main_context_new();
  std::vector<int> got;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup gives the lowest free number, and the limit is one above the highest number allowed. If 0
  // to 4 are open it gives 5, and a limit of 5 leaves none to hand out.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none = old;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  auto loop = std::make_unique<base::EventLoop<int>>(ctx, [&](int v) { got.push_back(v); });
  // The choice between descriptor and ready time is made once, in the constructor, so the sends
  // below still use the ready time after the limit is restored.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  auto proxy = loop->proxy();
  std::thread sender([proxy]() mutable {
    ASSERT_TRUE(proxy.send_event(1).has_value());
    ASSERT_TRUE(proxy.send_events({2, 3}).has_value());
  });
  sender.join();
  while (got.size() < 3) g_main_context_iteration(ctx, TRUE);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  loop.reset();
  g_main_context_unref(ctx);
}

TEST(EventProxy, ABatchSentAfterTheLoopEndedComesBackWhole) {
  GMainContext* ctx = g_main_context_new();
  auto loop = std::make_unique<base::EventLoop<int>>(ctx, [](int) {});
  auto proxy = loop->proxy();
  // An empty batch succeeds on an open loop without queueing or waking anything.
  EXPECT_TRUE(proxy.send_events({}).has_value());
  loop->close();
  auto r = proxy.send_events({4, 5, 6});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().event, (std::vector<int>{4, 5, 6}));
  loop.reset();
  g_main_context_unref(ctx);
}

}  // namespace
