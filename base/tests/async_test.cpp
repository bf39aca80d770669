/*
 * Exercises coroutine tasks on a Boost.Asio runtime: time-outs and races, channels, the blocking
 * pool, join sets, the async lock, intervals and shutdown. Tests that await something build a
 * runtime and drive a task to its end with block_on from the test's own thread, while plain
 * threads play the part of code outside the runtime. State shared with a running task is atomic,
 * passed through a channel or promise, or read only after block_on has returned. A forced yield
 * makes tasks suspend and resume through the executor, where ordering mistakes would show.
 */
#include "base/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using base::Duration;
using base::Task;

std::shared_ptr<base::Runtime> make_runtime(size_t workers = 4) {
  auto rt = base::Runtime::build({.worker_threads = workers});
  EXPECT_TRUE(rt.has_value());
  return *rt;
}

// One hop through the executor, so the task is not done before its first suspension.
Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

Task<int> value_after_yield(int v) {
  co_await yield();
  co_return v;
}

// ---- time-out race ----

TEST(Timeout, ValueWinsWhenReadyAtTheDeadline) {
  auto rt = make_runtime();
  // The outcome could depend on how the worker threads are scheduled, so one good run would prove
  // little.
  for (int i = 0; i < 200; ++i) {
    // The deadline has already passed when the race starts; the task still yields once, and its
    // value must win over the expired timer every time.
    auto r = base::block_on(*rt, base::timeout(Duration::zero(), value_after_yield(i)));
    ASSERT_TRUE(r.has_value()) << "iteration " << i;
    EXPECT_EQ(*r, i);
  }
  // This task ends without suspending at all, the other way in which a value can be ready at the
  // deadline.
  auto immediate = base::block_on(*rt, base::timeout(Duration::zero(), []() -> Task<int> { co_return 7; }()));
  EXPECT_EQ(immediate.value(), 7);
}

TEST(Timeout, LoserIsCancelledBeforeTheRaceReturns) {
  auto rt = make_runtime();
  // Atomic because the task sets these flags on the runtime while the test's thread reads them.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  auto slow = [&]() -> Task<int> {
    try {
      co_await base::sleep(Duration::from_secs(3600));
    } catch (const boost::system::system_error& e) {
      // The code tells a cancelled sleep from one that failed for another reason. Rethrowing lets
      // the task end as cancelled; returning a value here would win the race, as the stubborn task
      // below shows.
      cancelled = e.code() == asio::error::operation_aborted;
      throw;
    }
    finished = true;
    co_return 1;
  };
  auto r = base::block_on(*rt, base::timeout(Duration::from_millis(5), slow()));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "deadline has elapsed");
  // Read with no wait in between, so timeout must not return until the losing task has run its
  // handler.
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(finished);

  // A task that swallows the cancellation and returns anyway: its value wins.
  auto stubborn = []() -> Task<int> {
    try {
      co_await base::sleep(Duration::from_secs(3600));
    } catch (const boost::system::system_error&) {
    }
    co_return 42;
  };
  EXPECT_EQ(base::block_on(*rt, base::timeout(Duration::from_millis(1), stubborn())).value(), 42);
}

TEST(Timeout, TimerIsCancelledWhenTheValueComesFirstAndErrorsPassThrough) {
  auto rt = make_runtime();
  // An hour-long deadline must not hold the race up once the value is there.
  auto r = base::block_on(*rt, base::timeout(Duration::max(), value_after_yield(3)));
  EXPECT_EQ(r.value(), 3);
  // A task without a result still yields something to test: has_value() tells that it ended before
  // the deadline.
  auto v = base::block_on(*rt, base::timeout(Duration::from_secs(3600), yield()));
  EXPECT_TRUE(v.has_value());
  auto failing = []() -> Task<int> {
    co_await yield();
    throw std::runtime_error("boom");
  };
  // The task's own exception passes through timeout and block_on unchanged and is not reported as
  // an elapsed deadline.
  EXPECT_THROW((void)base::block_on(*rt, base::timeout(Duration::from_secs(3600), failing())),
               std::runtime_error);
}

TEST(Timeout, CancellingTheCallerCancelsTheInnerTask) {
  auto rt = make_runtime();
  std::atomic<bool> inner_cancelled{false};
  auto inner = [&]() -> Task<int> {
    try {
      co_await base::sleep(Duration::from_secs(3600));
    } catch (const boost::system::system_error&) {
      inner_cancelled = true;
      throw;
    }
    co_return 0;
  };
  auto outer = [&]() -> Task<int> {
    // If this inner deadline elapsed, the caller would get -1 as a value. The test expects no
    // value at all, because the outer deadline ends this task first.
    auto r = co_await base::timeout(Duration::from_secs(3600), inner());
    co_return r.value_or(-1);
  };
  // Two time-outs are nested. The 5 ms one cancels outer, and that cancellation has to travel
  // through the hour-long one to reach the sleep in inner.
  auto r = base::block_on(*rt, base::timeout(Duration::from_millis(5), outer()));
  EXPECT_FALSE(r.has_value());
  // The inner task is cancelled on its own strand, possibly just after the outer race returned.
  for (int i = 0; i < 1000 && !inner_cancelled; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above polls up to 1000 times with 1 ms pauses, so a cancellation that never arrives
  // fails here after a second or so instead of hanging the test.
  EXPECT_TRUE(inner_cancelled);
}

// ---- mpsc ----

TEST(Mpsc, BoundedFullClosedAndOrder) {
  auto [tx, rx] = base::mpsc::channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a").has_value());
  ASSERT_TRUE(tx.try_send("b").has_value());
  auto full = tx.try_send("c");
  ASSERT_FALSE(full.has_value());
  EXPECT_TRUE(full.error().is_full());
  // A refused send hands the item back, so the caller can try again without having kept a copy.
  EXPECT_EQ(full.error().value, "c");
  EXPECT_EQ(full.error().display(), "no available capacity");

  EXPECT_EQ(rx.try_recv().value(), "a");
  // Taking "a" freed one of the two places, so the item refused before now fits.
  ASSERT_TRUE(tx.try_send("c").has_value());
  rx.close();
  auto closed = tx.try_send("d");
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().is_closed());
  EXPECT_EQ(closed.error().display(), "channel closed");
  // What was queued before the close is still delivered, in order.
  EXPECT_EQ(rx.try_recv().value(), "b");
  EXPECT_EQ(rx.try_recv().value(), "c");
  // The sender is still alive here, and a drained queue reports Empty even though the receiver
  // closed the channel.
  EXPECT_EQ(rx.try_recv().error(), base::mpsc::TryRecvError::Empty);
}

TEST(Mpsc, ReceiverSeesCloseOnlyAfterLastSenderAndDrainedQueue) {
  auto rt = make_runtime();
  auto [tx, rx] = base::mpsc::unbounded_channel<int>();
  {
    // The copy ends with this block. The channel must stay open, since tx is still there.
    auto tx2 = tx;
    ASSERT_TRUE(tx2.send(1).has_value());
  }
  ASSERT_TRUE(tx.send(2).has_value());
  // The receiver is a parameter, so it moves into the coroutine's frame and lives as long as the
  // task does.
  auto collect = [](base::mpsc::Receiver<int> inner_rx) -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await inner_rx.recv()) got.push_back(*v);
    co_return got;
  };
  // The pause makes it likely that the collector has drained 1 and 2 and is waiting when 3
  // arrives. The lambda is mutable because it sends through the captured sender and then moves it
  // out.
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(tx.send(3).has_value());
    // Moving the last sender into a local destroys it as the lambda ends. Only then does recv give
    // an empty optional, which ends the collecting loop.
    auto gone = std::move(tx);
  });
  auto got = base::block_on(*rt, collect(std::move(rx)));
  dropper.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST(Mpsc, SendWaitsForRoomAndFailsWhenReceiverGoes) {
  auto rt = make_runtime();
  auto [tx, rx] = base::mpsc::channel<int>(1);
  auto producer = [](base::mpsc::Sender<int> inner_tx) -> Task<int> {
    int sent = 0;
    for (int i = 0; i < 100; ++i) {
      // With room for one item, send suspends until the consumer takes the previous one. It fails
      // once the receiver is gone, so the count holds accepted items only.
      if (!(co_await inner_tx.send(i)).has_value()) break;
      ++sent;
    }
    co_return sent;
  };
  // A plain thread consumes with blocking_recv, as GTK callbacks and watcher threads do.
  std::vector<int> got;
  std::thread consumer([&, rx = std::move(rx)]() mutable {
    for (int i = 0; i < 50; ++i) got.push_back(*rx.blocking_recv());
    // Dropping the receiver here fails the producer's next send.
  });
  // The producer gets a copy of the sender; tx itself is kept for the check after the receiver has
  // gone.
  int sent = base::block_on(*rt, producer(tx));
  consumer.join();
  // The consumer takes 50 items. One more may have entered the single free place before the
  // receiver was dropped, so either 50 or 51 sends succeed.
  EXPECT_GE(sent, 50);
  EXPECT_LE(sent, 51);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(got[i], i);
  auto after = base::block_on(*rt, tx.send(7));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().value, 7);
}

TEST(Mpsc, CancelledReceiveTakesNoItem) {
  auto rt = make_runtime();
  auto [tx, rx] = base::mpsc::unbounded_channel<int>();
  // The wait is cancelled before anything is sent. An abandoned waiter that still counted as a
  // receiver could swallow the 5 sent next.
  auto r = base::block_on(*rt, base::timeout(Duration::from_millis(2), rx.recv()));
  EXPECT_FALSE(r.has_value());
  ASSERT_TRUE(tx.send(5).has_value());
  EXPECT_EQ(rx.try_recv().value(), 5);
  // Many timed-out waits on an idle channel must not pile up waiters.
  for (int i = 0; i < 50; ++i) (void)base::block_on(*rt, base::timeout(Duration::zero(), rx.recv()));
  ASSERT_TRUE(tx.send(6).has_value());
  // The item must reach this live wait and not one of the 50 that timed out.
  EXPECT_EQ(base::block_on(*rt, rx.recv()), std::optional<int>(6));
}

// ---- oneshot ----

TEST(Oneshot, ValueDroppedSenderAndGoneReceiver) {
  auto rt = make_runtime();
  {
    auto [tx, rx] = base::oneshot::channel<std::string>();
    // The value may be sent before or after the receive starts waiting, and both orders must
    // deliver it.
    std::thread t([tx = std::move(tx)]() mutable { ASSERT_TRUE(tx.send("answer").has_value()); });
    EXPECT_EQ(base::block_on(*rt, rx.recv()).value(), "answer");
    t.join();
  }
  {
    auto [tx, rx] = base::oneshot::channel<int>();
    { auto gone = std::move(tx); }
    // The sender was destroyed without sending, so the wait ends with an error instead of lasting
    // forever.
    auto r = base::block_on(*rt, rx.recv());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "channel closed");
  }
  {
    auto [tx, rx] = base::oneshot::channel<int>();
    EXPECT_FALSE(tx.is_closed());
    // The thread's closure owns the receiver and destroys it when the thread ends, about 2 ms on;
    // that is what wakes closed() below.
    std::thread t(
        [rx = std::move(rx)]() mutable { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    base::block_on(*rt, tx.closed());
    t.join();
    EXPECT_TRUE(tx.is_closed());
    // With no receiver left, the error is the value itself.
    auto back = tx.send(9);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), 9);
  }
}

// ---- broadcast ----

TEST(Broadcast, LaggedReceiverGetsCountOnceThenOldestKept) {
  auto [tx, rx] = base::broadcast::channel<int>(3);
  auto late = tx.subscribe();
  // Each send returns the number of receivers, here rx and late. With room for three items, 1 and
  // 2 are pushed out by 4 and 5.
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(tx.send(i).value(), 2u);
  auto first = rx.try_recv();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind, base::broadcast::TryRecvError::Kind::Lagged);
  // Items 1 and 2 are missed. Reporting the lag moves the receiver on to the oldest item kept, so
  // the next call gives 3 and not a second error.
  EXPECT_EQ(first.error().missed, 2u);
  EXPECT_EQ(rx.try_recv().value(), 3);
  EXPECT_EQ(rx.try_recv().value(), 4);
  EXPECT_EQ(rx.try_recv().value(), 5);
  EXPECT_TRUE(rx.try_recv().error().is_empty());

  auto rt = make_runtime();
  // Each receiver keeps its own place: rx has read everything, yet late still has its lag to
  // report, this time through the awaiting call.
  auto lag = base::block_on(*rt, late.recv());
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error(), base::broadcast::RecvError::lagged(2));
  EXPECT_EQ(lag.error().display(), "channel lagged by 2");
  EXPECT_EQ(base::block_on(*rt, late.recv()).value(), 3);
}

TEST(Broadcast, SubscribersSeeOnlyLaterItemsAndCloseAfterLastSender) {
  auto rt = make_runtime();
  auto [tx, rx] = base::broadcast::channel<std::string>(8);
  ASSERT_TRUE(tx.send("before").has_value());
  // A subscription starts at the next item sent, so sub skips "before", while rx, made with the
  // channel, gets both.
  auto sub = tx.subscribe();
  auto tx2 = tx;
  ASSERT_TRUE(tx2.send("after").has_value());
  EXPECT_EQ(base::block_on(*rt, sub.recv()).value(), "after");
  EXPECT_EQ(rx.try_recv().value(), "before");
  EXPECT_EQ(rx.try_recv().value(), "after");

  // Both senders move into the thread and end there; the channel closes only when the second one
  // is gone.
  std::thread t([tx = std::move(tx), tx2 = std::move(tx2)]() mutable {
    ASSERT_TRUE(tx.send("last").has_value());
    auto a = std::move(tx);
    auto b = std::move(tx2);
  });
  EXPECT_EQ(base::block_on(*rt, sub.recv()).value(), "last");
  // This may start while the senders still exist, so it has to be woken by the close itself.
  auto closed = base::block_on(*rt, sub.recv());
  t.join();
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().is_closed());
  // An item queued before the close is still delivered to a receiver that comes late, and the
  // close is reported after it. This covers the blocking call as well.
  EXPECT_EQ(rx.blocking_recv().value(), "last");
  EXPECT_TRUE(rx.blocking_recv().error().is_closed());
}

TEST(Broadcast, SendWithoutReceiversFails) {
  auto [tx, rx] = base::broadcast::channel<int>(1);
  { auto gone = std::move(rx); }
  // With the only receiver gone, the send fails and gives the item back in the error.
  auto r = tx.send(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().value, 1);
}

// ---- blocking pool, join set, spawn, mutex ----

TEST(Blocking, RunsOffTheWorkersAndResumesOnTheRuntime) {
  auto rt = make_runtime(1);
  auto task = [&]() -> Task<std::pair<bool, bool>> {
    // With one worker, the runtime still serves another task while the blocking call waits.
    // Named variables, not a structured binding: lambdas below capture them.
    auto channel = base::oneshot::channel<int>();
    auto& rx = channel.second;
    // The sender is a parameter and not a capture: the lambda object is gone at the end of this
    // statement, while the coroutine's frame lives on.
    base::spawn([](base::oneshot::Sender<int> inner_tx) -> Task<void> {
      co_await yield();
      (void)inner_tx.send(1);
    }(std::move(channel.first)));
    // The job blocks until the spawned task sends. With a single worker, that task can run only if
    // the job is elsewhere, so a job run on the worker would deadlock here.
    bool off_worker = co_await base::blocking([&] {
      bool on = rt->on_worker_thread();
      (void)rx.blocking_recv();
      return !on;
    });
    // Evaluated after the await, so the second flag tells where the task resumed, not where the
    // job ran.
    co_return std::pair{off_worker, rt->on_worker_thread()};
  };
  auto [off_worker, back_on_worker] = base::block_on(*rt, task());
  EXPECT_TRUE(off_worker);
  EXPECT_TRUE(back_on_worker);
  // An exception thrown in the pool is carried back to the awaiting task and out through block_on.
  EXPECT_THROW(base::block_on(*rt, base::blocking([]() -> int { throw std::runtime_error("x"); })),
               std::runtime_error);
}

// A caller whose time-out ends it while its pool job still runs. The text lives in the caller's
// frame; the job may read only its own copy, since the frame is freed before the job reads.
struct Handover {
  std::promise<void> caller_gone;
  std::promise<std::string> read;
};

Task<void> caller_that_gives_up(std::shared_ptr<Handover> h, std::shared_future<void> caller_gone) {
  // At 64 characters the text is too long for the small-string buffers of the common standard
  // libraries, so its bytes sit on the heap and are freed with this frame.
  const std::string text(64, 'k');
  // The lambda captures nothing and gets everything as arguments, so what it reads depends on
  // blocking_with storing copies, not references into this frame.
  auto job = base::blocking_with(
      [](const std::shared_ptr<Handover>& to, const std::shared_future<void>& gone, const std::string& t) {
        gone.wait();
        to->read.set_value(t);
      },
      h, caller_gone, text);
  co_await std::move(job);
}

TEST(Blocking, JobOwnsWhatItUsesWhenTheCallerTimesOut) {
  auto rt = make_runtime();
  auto h = std::make_shared<Handover>();
  // A shared future can be copied, so the caller's frame and the job can each hold one.
  std::shared_future<void> gone = h->caller_gone.get_future().share();
  auto read = h->read.get_future();
  auto caller = caller_that_gives_up(h, gone);
  // The time-out must return although the job is still blocked; a version that waited for the job
  // would hang, since the job is released only below.
  auto r = base::block_on(*rt, base::timeout(Duration::from_millis(1), std::move(caller)));
  ASSERT_FALSE(r.has_value());
  h->caller_gone.set_value();
  // Blocks until the job has answered, so the text is known to have been read after the caller
  // ended.
  EXPECT_EQ(read.get(), std::string(64, 'k'));
}

TEST(JoinSet, JoinsInCompletionOrderReportsFailuresAndAborts) {
  auto rt = make_runtime();
  auto body = [&]() -> Task<std::vector<std::string>> {
    base::JoinSet<int> set(*rt);
    auto [tx, rx] = base::oneshot::channel<int>();
    // This task cannot finish until the test sends, which keeps it out of the first two joins
    // although it was spawned first.
    set.spawn([](base::oneshot::Receiver<int> inner_rx) -> Task<int> {
      co_return (co_await inner_rx.recv()).value() + 1;
    }(std::move(rx)));
    set.spawn(value_after_yield(10));
    set.spawn([]() -> Task<int> {
      co_await yield();
      throw std::runtime_error("boom");
    }());
    std::vector<std::string> log;
    for (int i = 0; i < 2; ++i) {
      auto r = co_await set.join_next();
      // join_next gives an optional around a result: the outer level is empty when the set is, the
      // inner one holds the value or the failure.
      log.push_back(r->has_value() ? std::to_string(**r) : r->error().display());
    }
    (void)tx.send(1);
    // The only task left was sent 1 and adds 1, hence the "2" expected in the log.
    auto third = co_await set.join_next();
    log.push_back(std::to_string(third->value()));
    // An empty set answers at once with nothing instead of waiting for a task that may never come.
    EXPECT_FALSE((co_await set.join_next()).has_value());

    set.spawn([]() -> Task<int> {
      co_await base::sleep(Duration::from_secs(3600));
      co_return 0;
    }());
    set.abort_all();
    // join_all waits for the aborted task too, so the set is known to be empty afterwards.
    for (auto& r : co_await set.join_all()) log.push_back(r.error().is_cancelled() ? "cancelled" : "?");
    EXPECT_TRUE(set.empty());
    co_return log;
  };
  auto log = base::block_on(*rt, body());
  ASSERT_EQ(log.size(), 4u);
  // The yielding tasks may finish in either order. Sorting only their two entries puts "10" before
  // "task 3" and leaves the order of the later steps under test.
  std::sort(log.begin(), log.begin() + 2);
  EXPECT_EQ(log[0], "10");
  // The number follows the order of spawning: the throwing task was the third.
  EXPECT_EQ(log[1], "task 3 panicked with message \"boom\"");
  EXPECT_EQ(log[2], "2");
  EXPECT_EQ(log[3], "cancelled");
}

// Tasks started on a shared strand run on it, never beside each other, and an abort still reaches
// the ones that wait.
TEST(JoinSet, SpawnOnRunsTasksOnTheGivenStrand) {
  auto rt = make_runtime(4);
  auto strand = asio::make_strand(rt->io_context());
  auto body = [&]() -> Task<std::pair<int, int>> {
    base::JoinSet<bool> set(rt->executor());
    for (int i = 0; i < 8; ++i) {
      set.spawn_on(strand, [](decltype(strand) s) -> Task<bool> {
        co_await yield();
        // Checked after the yield, so it covers the resumption and not just the start of the task.
        co_return s.running_in_this_thread();
      }(strand));
    }
    set.spawn_on(strand, []() -> Task<bool> {
      co_await base::sleep(Duration::from_secs(3600));
      co_return true;
    }());
    int on_strand = 0, cancelled = 0;
    // The ninth task sleeps for an hour, so the first eight joins can only be the yielding ones.
    for (int i = 0; i < 8; ++i) {
      auto r = co_await set.join_next();
      if (r && r->has_value() && **r) ++on_strand;
    }
    set.abort_all();
    // The loop ends when the set is empty; the one task left must come back as cancelled.
    while (auto r = co_await set.join_next())
      cancelled += (!r->has_value() && r->error().is_cancelled()) ? 1 : 0;
    co_return std::pair{on_strand, cancelled};
  };
  EXPECT_EQ(base::block_on(*rt, body()), (std::pair{8, 1}));
}

TEST(Runtime, ShutdownTearsDownTasksStillWaiting) {
  // A task parked on a channel it owns must be destroyed with the runtime, not leaked.
  auto [tx, rx] = base::mpsc::unbounded_channel<int>();
  std::atomic<int> started{0};
  {
    // The runtime lives in this block only, so its teardown is over before the check on the
    // sender.
    auto rt = make_runtime(2);
    base::spawn(*rt, [](base::mpsc::Receiver<int> inner_rx, std::atomic<int>& inner_started) -> Task<void> {
      ++inner_started;
      (void)co_await inner_rx.recv();
    }(std::move(rx), started));
    // Declared after the runtime, so the set is destroyed first, with its sleeping task still
    // unfinished.
    base::JoinSet<void> set(*rt);
    set.spawn(base::sleep(Duration::from_secs(3600)));
    while (started == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The receiver went down with its task.
  EXPECT_FALSE(tx.send(1).has_value());
}

TEST(AsyncMutex, SerialisesTasksAcrossAwaits) {
  auto rt = make_runtime();
  base::AsyncLocked<std::vector<int>> shared;
  auto worker = [&](int id) -> Task<void> {
    for (int i = 0; i < 20; ++i) {
      // The guard lives to the end of the iteration and is held across the yield, where another
      // worker gets its chance to run.
      auto g = co_await shared.lock();
      g->push_back(id);
      co_await yield();
      g->push_back(id);
    }
  };
  auto all = [&]() -> Task<void> {
    base::JoinSet<void> set(*rt);
    for (int id = 0; id < 4; ++id) set.spawn(worker(id));
    for (auto& r : co_await set.join_all()) EXPECT_TRUE(r.has_value());
  };
  base::block_on(*rt, all());
  auto g = base::block_on(*rt, shared.lock());
  // 4 workers, 20 rounds and 2 entries a round make 160.
  ASSERT_EQ(g->size(), 160u);
  // Workers may take turns between rounds, but the two entries of one round must stay side by
  // side. An id from another worker between them would mean that the lock was not held over the
  // await.
  for (size_t i = 0; i < g->size(); i += 2) EXPECT_EQ((*g)[i], (*g)[i + 1]);
}

TEST(Interval, SkipsMissedTicksInsteadOfBursting) {
  auto rt = make_runtime();
  auto body = []() -> Task<std::chrono::milliseconds> {
    using clock = std::chrono::steady_clock;
    base::Interval ticker(co_await asio::this_coro::executor, Duration::from_millis(200));
    const auto start = clock::now();
    co_await ticker.tick();                                       // due at once
    // Blocks the thread on purpose, so the ticker cannot run on time.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));  // the ticks at 200 and 400 are missed
    co_await ticker.tick();                                       // one overdue tick
    co_await ticker.tick();  // then the schedule's next point, 600, rather than a burst
    co_return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start);
  };
  // Ticks come at 0, at about 450 and at 600. A burst would hand out the tick of 400 at once and
  // end near 450. Only a lower bound is checked, as a busy machine can make the ticks later but
  // not earlier.
  EXPECT_GE(base::block_on(*rt, body()).count(), 600);
}

}  // namespace

namespace {

TEST(Race, FirstToEndWinsTheOtherIsCancelledAndNothingIsLost) {
  auto rt = make_runtime();
  // Named variables, not a structured binding: the lambda below captures them.
  auto channel = base::mpsc::unbounded_channel<int>();
  auto& tx = channel.first;
  auto& rx = channel.second;
  auto body = [&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> log;
    // An item already queued: the receive is ready at once, the hour-long sleep is cancelled.
    (void)tx.send(1);
    // Each side of the result is an optional, empty for the loser. As recv itself gives an
    // optional, r.first has two levels: whether the receive won, and whether it got an item.
    auto r = co_await base::race(rx.recv(), base::sleep(Duration::from_secs(3600)));
    log.push_back(r.first && *r.first ? std::to_string(**r.first) : "none");
    log.push_back(r.second ? "slept" : "sleep cancelled");
    // Nothing queued: the tick side wins and the receive takes nothing.
    auto t = co_await base::race(rx.recv(), base::sleep(Duration::from_millis(1)));
    log.push_back(t.first ? "got" : "no item");
    (void)tx.send(2);
    // Sent after the receive was cancelled, the item must still be in the queue.
    log.push_back(std::to_string(rx.try_recv().value()));
    co_return log;
  };
  // All rounds share one channel and each leaves it empty, so an item or a waiter left over from
  // one round would upset the log of the next.
  for (int i = 0; i < 50; ++i) {
    auto log = base::block_on(*rt, body());
    ASSERT_EQ(log, (std::vector<std::string>{"1", "sleep cancelled", "no item", "2"})) << i;
  }
}

}  // namespace
