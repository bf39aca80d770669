/*
 * Checks who runs the initialiser of a cell, and how often, by holding it at a gate. An
 * initialiser counts its start and then waits on a oneshot receiver until the test sends a value
 * or aborts its task. The tests poll the atomic counters to learn that it has reached the gate, so
 * the send or the abort lands while it holds the cell's lock.
 */
#include "klt_tamber_async/once_cell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/async/join_set.h"
#include "base/async/oneshot.h"
#include "base/async/runtime.h"

namespace {

using base::Task;
using klt_tamber_async::once_cell::OnceCell;

base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 4}).value();
  return *r;
}

// Spins without a time limit, so `pred` must be a condition that the runtime's threads will make
// true.
template <class Pred>
void wait_until(Pred pred) {
  while (!pred()) std::this_thread::yield();
}

// An initialiser that counts its runs and waits for a value from `gate`.
struct Gated {
  // Counts starts, so a cancelled run is included; `waiting` counts the runs now at the gate.
  std::atomic<int> runs{0};
  std::atomic<int> waiting{0};

  // The shared pointer in the frame keeps the receiver alive for as long as the wait lasts.
  Task<std::string> run(std::shared_ptr<base::oneshot::Receiver<std::string>> gate) {
    ++runs;
    // Counted down however the wait ends, a cancellation included.
    struct Waiting {
      std::atomic<int>& n;
      explicit Waiting(std::atomic<int>& c) : n(c) { ++n; }
      ~Waiting() { --n; }
    } in_wait(waiting);
    auto got = co_await gate->recv();
    co_return got.has_value() ? *got : std::string("closed");
  }
};

Task<std::string> read_cell(OnceCell<std::string>& cell, Gated& g,
                            std::shared_ptr<base::oneshot::Receiver<std::string>> gate) {
  // The lambda refers to this frame's `gate`, which outlives the initialiser because this
  // coroutine awaits it. The string is then copied out of the cell.
  const std::string* v = co_await cell.get_or_init([&] { return g.run(gate); });
  co_return *v;
}

TEST(OnceCell, ConcurrentCallersShareOneInitialisation) {
  OnceCell<std::string> cell;
  Gated g;
  auto [tx, rx] = base::oneshot::channel<std::string>();
  auto gate = std::make_shared<base::oneshot::Receiver<std::string>>(std::move(rx));
  base::JoinSet<std::string> set(rt());
  // All eight can share one receiver, because a single initialiser ever gets to read from it.
  for (int i = 0; i < 8; ++i) set.spawn(read_cell(cell, g, gate));
  wait_until([&] { return g.waiting.load() == 1; });
  EXPECT_EQ(cell.get(), nullptr);
  ASSERT_TRUE(tx.send("loaded").has_value());
  for (int i = 0; i < 8; ++i) {
    auto joined = base::block_on(rt(), set.join_next());
    ASSERT_TRUE(joined.has_value() && joined->has_value());
    EXPECT_EQ(**joined, "loaded");
  }
  // The other seven found the value either on the first check or on the second one, after taking
  // the lock.
  EXPECT_EQ(g.runs.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "loaded");
}

TEST(OnceCell, ACancelledInitialiserLeavesTheCellEmptyForTheNextCaller) {
  OnceCell<std::string> cell;
  Gated g;
  auto [tx, rx] = base::oneshot::channel<std::string>();
  auto gate = std::make_shared<base::oneshot::Receiver<std::string>>(std::move(rx));
  {
    base::JoinSet<std::string> first(rt());
    first.spawn(read_cell(cell, g, gate));
    wait_until([&] { return g.waiting.load() == 1; });
    first.abort_all();
    auto joined = base::block_on(rt(), first.join_next());
    ASSERT_TRUE(joined.has_value());
    ASSERT_FALSE(joined->has_value());
    EXPECT_EQ(joined->error().kind, base::JoinError::Kind::Cancelled);
  }
  wait_until([&] { return g.waiting.load() == 0; });
  EXPECT_EQ(cell.get(), nullptr);

  auto [tx2, rx2] = base::oneshot::channel<std::string>();
  auto gate2 = std::make_shared<base::oneshot::Receiver<std::string>>(std::move(rx2));
  // Sent before the read, so the initialiser finds its value waiting and block_on can finish.
  ASSERT_TRUE(tx2.send("second").has_value());
  EXPECT_EQ(base::block_on(rt(), read_cell(cell, g, gate2)), "second");
  EXPECT_EQ(g.runs.load(), 2);
  // Filled: later callers never run their initialiser.
  EXPECT_EQ(base::block_on(rt(), read_cell(cell, g, gate)), "second");
  // Still 2: the filled cell returns before it calls the initialiser, so the old gate is not
  // touched.
  EXPECT_EQ(g.runs.load(), 2);
}

TEST(OnceCell, AWaiterTakesOverWhenTheLoaderIsCancelled) {
  OnceCell<std::string> cell;
  Gated g;
  auto [tx, rx] = base::oneshot::channel<std::string>();
  auto gate = std::make_shared<base::oneshot::Receiver<std::string>>(std::move(rx));
  base::JoinSet<std::string> loader(rt());
  loader.spawn(read_cell(cell, g, gate));
  wait_until([&] { return g.waiting.load() == 1; });
  base::JoinSet<std::string> waiter(rt());
  auto [tx2, rx2] = base::oneshot::channel<std::string>();
  // A gate of its own shows whose initialiser filled the cell; `tx` stays open and unsent, so the
  // abort alone ends the loader's wait.
  auto gate2 = std::make_shared<base::oneshot::Receiver<std::string>>(std::move(rx2));
  waiter.spawn(read_cell(cell, g, gate2));
  loader.abort_all();
  (void)base::block_on(rt(), loader.join_next());
  // The second run cannot start while the loader holds the lock, so reaching 2 shows that the
  // waiter took over.
  wait_until([&] { return g.runs.load() == 2; });
  ASSERT_TRUE(tx2.send("from the waiter").has_value());
  auto joined = base::block_on(rt(), waiter.join_next());
  ASSERT_TRUE(joined.has_value() && joined->has_value());
  EXPECT_EQ(**joined, "from the waiter");
}

}  // namespace
