/*
 * Runs the time-out race, the sleeps, the clocks and the page stream on one shared runtime with
 * four worker threads. Where a manual clock drives a race, the test first waits until the clock
 * counts both sleeps as waiting, then advances it or aborts the task, so the event meets a race
 * that is already under way. Promises set by destructors and a locked log carry what happened on
 * the runtime's threads back to the test thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "klt_tamber_async/fn_stream.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_async/timeout.h"
#include "torvo_test_harness/manual_clock.h"

namespace {

using base::Duration;
using base::Task;
using klt_tamber_async::future::pagination_stream::FnStream;
using klt_tamber_async::future::rendezvous::Sender;
using klt_tamber_async::future::timeout::TimedOutError;
using klt_tamber_async::future::timeout::timeout;
using klt_tamber_async::rt::sleep::SharedAsyncSleep;
using torvo_test_harness::ManualClock;

// Built at the first call and shared by the tests from then on; the static handle keeps it running
// between them.
base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 4}).value();
  return *r;
}

// Waits, without a fixed time, until `pred` holds (it is made true by the runtime's threads).
template <class Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

// Sets its promise when destroyed: shows a task has unwound.
struct Unwound {
  // May be null, and then the guard signals nothing. Keep one guard per promise: declaring the
  // destructor turns a move into a copy, and a second set_value would throw from a destructor.
  std::shared_ptr<std::promise<void>> done;
  ~Unwound() {
    if (done) done->set_value();
  }
};

// The sleep is made when the task first runs, not when this function is called, so its deadline
// counts from that later moment. The guard lives in the coroutine frame and signals on a normal
// return as well as on a cancellation.
Task<int> after(SharedAsyncSleep sleep, Duration d, int v, std::shared_ptr<std::promise<void>> unwound = {}) {
  Unwound guard{std::move(unwound)};
  co_await sleep->sleep(d).wait();
  co_return v;
}

using Outcome = base::Result<int, TimedOutError>;

std::future<Outcome> start(Task<Outcome> t) {
  auto p = std::make_shared<std::promise<Outcome>>();
  auto f = p->get_future();
  // The lambda captures nothing because its closure is gone once this statement ends; the task and
  // the promise travel as parameters, which live in the coroutine frame.
  base::spawn(rt(), [](Task<Outcome> task, std::shared_ptr<std::promise<Outcome>> promise) -> Task<void> {
    promise->set_value(co_await std::move(task));
  }(std::move(t), p));
  return f;
}

TEST(Timeout, TheValueWinsATie) {
  // Ready values against a sleep that is due already.
  ManualClock clock;
  auto due = base::block_on(
      rt(), timeout([]() -> Task<int> { co_return 7; }(), clock.async_sleep()->sleep(Duration())));
  ASSERT_TRUE(due);
  EXPECT_EQ(*due, 7);

  // The limit fires first, but the value is still produced while the race ends: it wins.
  ManualClock late;
  // Swallows its own cancellation: at 5 s the limit ends the race and aborts the long sleep, the
  // catch absorbs the exception, and 9 still comes back as the value.
  auto stubborn = [](SharedAsyncSleep sleep) -> Task<int> {
    try {
      co_await sleep->sleep(Duration::from_secs(3600)).wait();
    } catch (const boost::system::system_error&) {
    }
    co_return 9;
  };
  auto f = start(timeout(stubborn(late.async_sleep()), late.async_sleep()->sleep(Duration::from_secs(5))));
  wait_until([&] { return late.waiting() == 2; });
  late.advance(Duration::from_secs(5));
  auto kept = f.get();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 9);

  // The value and the limit come due at the same instant of the clock.
  for (int round = 0; round < 20; ++round) {
    // The worker threads may finish the two waits in either order, so the tie is repeated with a
    // fresh clock in each round.
    ManualClock c;
    auto tie = start(timeout(after(c.async_sleep(), Duration::from_secs(5), 1),
                             c.async_sleep()->sleep(Duration::from_secs(5))));
    // The value's sleep must exist before the clock moves. Made after the advance, it would be due
    // 5 s later than the limit, and there would be no tie.
    wait_until([&] { return c.waiting() == 2; });
    c.advance(Duration::from_secs(5));
    auto r = tie.get();
    ASSERT_TRUE(r) << "round " << round;
    EXPECT_EQ(*r, 1);
  }
}

TEST(Timeout, ExpiresOnlyWhenTheSleepCompletesAndUnwindsTheValue) {
  ManualClock clock;
  auto unwound = std::make_shared<std::promise<void>>();
  auto gone = unwound->get_future();
  // The deadline is fixed now: time that passes before the race starts counts.
  auto limit = clock.async_sleep()->sleep(Duration::from_secs(5));
  clock.advance(Duration::from_secs(1));
  auto f =
      start(timeout(after(clock.async_sleep(), Duration::from_secs(3600), 1, unwound), std::move(limit)));
  wait_until([&] { return clock.waiting() == 2; });
  // The clock now stands at 4 s, one short of the limit. Had the limit counted from the start of
  // the race at 1 s, it would be due at 6 s and the last advance, to 5 s, would not reach it.
  clock.advance(Duration::from_secs(3));
  // Nothing was due: neither sleep has been woken, so the race cannot have ended.
  EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(clock.waiting(), 2u);
  clock.advance(Duration::from_secs(1));
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "timed out");
  EXPECT_EQ(base::debug(r.error()), "TimedOutError");
  EXPECT_EQ(r.error().source(), nullptr);
  gone.get();  // the value task was cancelled and has unwound
}

TEST(Timeout, CancellingTheCallerRecordsNoTimeOut) {
  ManualClock clock;
  // A join set, unlike start(), can abort the task and reports the cancellation as a join error.
  base::JoinSet<Outcome> set(rt());
  set.spawn(timeout(after(clock.async_sleep(), Duration::from_secs(60), 1),
                    clock.async_sleep()->sleep(Duration::from_secs(5))));
  wait_until([&] { return clock.waiting() == 2; });
  // The clock never moves in this test, so the abort is what ends the race.
  set.abort_all();
  auto joined = base::block_on(rt(), set.join_next());
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(*joined) << "the task ends through its cancellation, not with a time-out value";
  EXPECT_EQ(joined->error().kind, base::JoinError::Kind::Cancelled);
}

TEST(Timeout, RunsOnTheRuntimeTimer) {
  auto sleep = *klt_tamber_async::rt::sleep::default_async_sleep();
  EXPECT_EQ(base::debug(sleep), "SharedAsyncSleep(TokioSleep)");
  // One side is due after a millisecond and the other after an hour, so a slow machine does not
  // change the winner. The losing sleep is cancelled, which keeps the test short.
  auto r = base::block_on(
      rt(), timeout(after(sleep, Duration::from_millis(1), 3), sleep->sleep(Duration::from_secs(3600))));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 3);
  auto late = base::block_on(
      rt(), timeout(after(sleep, Duration::from_secs(3600), 3), sleep->sleep(Duration::from_millis(1))));
  EXPECT_FALSE(late);
}

// The runtime timer calls back by itself; the manual clock's sleep can only be awaited, so a task
// awaits it. Either way the call comes once the deadline has passed, and never for a sleep dropped
// before it (the callback is gone once the wait has unwound).
TEST(Sleep, OnDoneCallsBackAfterTheDeadlineAndNeverOnceDropped) {
  ManualClock clock;
  struct Case {
    const char* name;
    SharedAsyncSleep sleep;
    Duration due;
    // Real time passes the runtime timer's deadline by itself; the manual clock has to be moved.
    std::function<void()> pass_deadline;
  };
  const std::vector<Case> cases = {
      {"runtime timer", *klt_tamber_async::rt::sleep::default_async_sleep(), Duration::from_millis(1), [] {}},
      {"manual clock", clock.async_sleep(), Duration::from_secs(5),
       [&clock] { clock.advance(Duration::from_secs(5)); }},
  };
  for (const auto& c : cases) {
    auto kept_calls = std::make_shared<std::atomic<int>>(0);
    auto dropped_calls = std::make_shared<std::atomic<int>>(0);
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> dropped_callback = token;
    auto kept = c.sleep->sleep(c.due);
    // `kept` stays in scope until the wait below is over, since dropping it would cancel the
    // callback.
    kept.on_done(rt().executor(), [kept_calls] { ++*kept_calls; });
    {
      auto dropped = c.sleep->sleep(Duration::from_secs(3600));
      // Moving the token in leaves the callback as its owner, so the weak pointer expires when the
      // callback is destroyed.
      dropped.on_done(rt().executor(), [dropped_calls, token = std::move(token)] { ++*dropped_calls; });
    }
    // The deadline was fixed by sleep(), so a task that begins to await it after this advance
    // still completes.
    c.pass_deadline();
    wait_until([&] { return kept_calls->load() == 1 && dropped_callback.expired(); });
    // The count is final here: a destroyed callback can no longer run.
    EXPECT_EQ(dropped_calls->load(), 0) << c.name;
  }
}

TEST(TimeSource, DefaultsToTheSystemClock) {
  auto ts = klt_tamber_async::time::default_time_source();
  EXPECT_EQ(base::debug(ts), "SharedTimeSource(SystemTimeSource)");
  EXPECT_EQ(base::debug_pretty(ts), "SharedTimeSource(\n    SystemTimeSource,\n)");
  // This is about fifty years after 1970, so a clock that counts from zero or from boot would
  // fail.
  EXPECT_GT(ts->now().secs(), 1'600'000'000);
  ManualClock clock(*base::SystemTime::from_unix(100, 0));
  clock.advance(Duration::from_millis(1500));
  // 100 s plus 1500 ms carries into the seconds: 101 s and 500,000,000 ns.
  EXPECT_EQ(clock.time_source()->now(), *base::SystemTime::from_unix(101, 500'000'000));
}

// Locked because the producer, the consumer and the test thread may all touch it; get() returns a
// copy, so the caller compares without the lock.
struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return lines;
  }
};

FnStream<int> pages(std::shared_ptr<Log> log, int count, std::shared_ptr<std::promise<void>> unwound = {}) {
  return FnStream<int>([log, count, unwound](Sender<int> tx) -> Task<void> {
    Unwound guard{unwound};
    for (int i = 1; i <= count; ++i) {
      log->add("produce " + std::to_string(i));
      auto sent = co_await tx.send(i);
      // Taken when the stream is gone before send() is called. A drop during the wait unwinds the
      // generator with an exception instead.
      if (!sent) co_return;
    }
    log->add("generator done");
  });
}

TEST(FnStream, TheProducerWaitsForEachRequest) {
  auto log = std::make_shared<Log>();
  auto stream = pages(log, 3);
  base::block_on(rt(), [&]() -> Task<void> {
    while (auto v = co_await stream.next()) log->add("take " + std::to_string(*v));
    log->add("end");
    // The producer stays marked as done and no item is owed, so a further call returns at once.
    EXPECT_EQ(co_await stream.next(), std::nullopt) << "the end stays the end";
  }());
  // The order is fixed because "take 1" is logged before the following next() raises the demand
  // that lets the producer go on to "produce 2".
  EXPECT_EQ(log->get(), (std::vector<std::string>{"produce 1", "take 1", "produce 2", "take 2", "produce 3",
                                                  "take 3", "generator done", "end"}));
}

TEST(FnStream, DroppingTheStreamStopsThePages) {
  auto log = std::make_shared<Log>();
  auto unwound = std::make_shared<std::promise<void>>();
  auto gone = unwound->get_future();
  base::block_on(rt(), [&]() -> Task<void> {
    // Local to this coroutine, so it is dropped while the producer is still inside its first
    // send(): no second next() has asked for more.
    auto stream = pages(log, 3, unwound);
    auto first = co_await stream.next();
    EXPECT_EQ(first, 1);
  }());
  // Needed before the log is read, since the generator may unwind on another thread after block_on
  // has returned.
  gone.get();  // the generator has unwound
  EXPECT_EQ(log->get(), std::vector<std::string>{"produce 1"});
}

TEST(FnStream, AnEmptyGeneratorEndsAtOnce) {
  auto log = std::make_shared<Log>();
  auto stream = pages(log, 0);
  // The first next() starts the producer, which finishes without filling the slot, so the call
  // wakes to the end of the stream.
  EXPECT_EQ(base::block_on(rt(), stream.next()), std::nullopt);
  EXPECT_EQ(log->get(), std::vector<std::string>{"generator done"});
  // A stream dropped before it was ever read never runs its generator.
  auto unread_log = std::make_shared<Log>();
  { auto unread = pages(unread_log, 3); }
  // The constructor does call the generator, but the task it returns is destroyed before its body
  // starts.
  EXPECT_TRUE(unread_log->get().empty());
}

}  // namespace
