#pragma once
// Lets one loop look at several outstanding operations (a body read, a send, timers) without
// waiting on any single one: each runs as a task of its own (a timer as a callback) and leaves its
// result in a cell; the loop takes what has finished and, when nothing has, waits until something
// does. Dropping an operation cancels it.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/detail/waker.h"
#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "klt_tamber_async/sleep.h"

namespace klt_tamber_runtime::client::http::body::minimum_throughput::detail {

// What the operations of one loop share: a lock for their cells and the loop's wake-up.
class Wakeups {
 public:
  struct State {
    std::mutex mu;
    base::async_detail::WaitQueue queue;
  };

  Wakeups() : s_(std::make_shared<State>()) {}

  // Read before looking at the cells; waiting with it misses nothing that finished meanwhile.
  uint64_t version() const {
    std::lock_guard lk(s_->mu);
    return s_->queue.version;
  }
  base::Task<void> changed_since(uint64_t seen) const {
    auto s = s_;
    co_await base::async_detail::wait_for_change(s, s->mu, s->queue, seen);
  }
  const std::shared_ptr<State>& state() const { return s_; }

 private:
  std::shared_ptr<State> s_;
};

// Where an operation leaves its result for the loop, which it then wakes.
template <class T>
struct Cell {
  explicit Cell(std::shared_ptr<Wakeups::State> w) : wakeups(std::move(w)) {}
  std::shared_ptr<Wakeups::State> wakeups;
  std::optional<T> value;

  void set(T v) {
    std::vector<std::shared_ptr<base::async_detail::Waker>> ws;
    {
      std::lock_guard lk(wakeups->mu);
      value.emplace(std::move(v));
      ws = wakeups->queue.notify();
    }
    base::async_detail::wake_all(std::move(ws));
  }
  std::optional<T> take() {
    std::lock_guard lk(wakeups->mu);
    return std::exchange(value, std::nullopt);
  }
};

template <class T>
class Polled {
 public:
  Polled(const base::Executor& ex, const Wakeups& wakeups, base::Task<T> task)
      : cell_(std::make_shared<Cell<T>>(wakeups.state())), tasks_(ex) {
    auto runner = run(cell_, std::move(task));
    tasks_.spawn(std::move(runner));
  }
  Polled(Polled&&) noexcept = default;
  // Assigning over a running operation would leave its task running: reset, then emplace.
  Polled& operator=(Polled&&) = delete;

  // The result once the task has finished, handed out once.
  std::optional<T> take() { return cell_->take(); }

 private:
  static base::Task<void> run(std::shared_ptr<Cell<T>> cell, base::Task<T> task) {
    T value = co_await std::move(task);
    cell->set(std::move(value));
  }

  std::shared_ptr<Cell<T>> cell_;
  base::JoinSet<void> tasks_;
};

// A sleep the loop can look at. A timer calls back instead of running a task, so dropping it
// before its deadline (the usual end: the answer came first) costs neither a task nor an exception.
class PolledSleep {
 public:
  PolledSleep(const base::Executor& ex, const Wakeups& wakeups, klt_tamber_async::rt::sleep::Sleep sleep)
      : cell_(std::make_shared<Cell<bool>>(wakeups.state())), sleep_(std::move(sleep)) {
    sleep_.on_done(ex, [cell = cell_] { cell->set(true); });
  }
  PolledSleep(PolledSleep&&) noexcept = default;
  PolledSleep& operator=(PolledSleep&&) = delete;

  // True once the deadline has passed, and only the first time it is asked after that.
  bool take() { return cell_->take().has_value(); }

 private:
  std::shared_ptr<Cell<bool>> cell_;
  klt_tamber_async::rt::sleep::Sleep sleep_;  // after the cell its wait sets
};

}  // namespace klt_tamber_runtime::client::http::body::minimum_throughput::detail
