#pragma once
// Timers: sleep, a periodic Interval, and timeout(), which races a task against a deadline.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "base/result.h"
#include "base/time.h"

namespace base {

// Completes after `d`; throws operation_aborted when the task is cancelled first.
Task<void> sleep(Duration d);

// A periodic ticker. The first tick is due at once; ticks the task misses are skipped, not made
// up: the next one falls on the schedule's next point after now.
class Interval {
 public:
  Interval(const Executor& ex, Duration period);
  // Waits for the next tick. Cancel-safe: a cancelled wait leaves the schedule unchanged.
  Task<void> tick();
  // The next tick falls one period from now.
  void reset();
  Duration period() const { return period_; }

 private:
  boost::asio::steady_timer timer_;
  Duration period_;
  std::chrono::steady_clock::time_point next_;
};

struct Elapsed {
  std::string display() const { return "deadline has elapsed"; }
  void debug_fmt(Formatter& f) const { f.debug_tuple("Elapsed").field(std::tuple<>()).finish(); }
  friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

namespace async_detail {

template <class T>
struct Race {
  explicit Race(const Executor& ex) : strand(ex), timer(strand) {}
  Executor strand;
  boost::asio::steady_timer timer;
  std::shared_ptr<CancelGate> gate = std::make_shared<CancelGate>();
  std::mutex mu;
  bool child_done = false;
  bool timed_out = false;
  std::optional<Stored<T>> value;
  std::exception_ptr error;
  std::shared_ptr<Waker> parent;

  void finish(std::exception_ptr e, std::optional<Stored<T>> v) {
    std::shared_ptr<Waker> w;
    {
      std::lock_guard lk(mu);
      child_done = true;
      error = e;
      value = std::move(v);
      w = std::move(parent);
    }
    timer.cancel();  // on the strand, like every other touch of the timer
    if (w) w->wake({});
  }
};

bool is_operation_aborted(const std::exception_ptr& e);

}  // namespace async_detail

// Runs `task` against a deadline. The value wins a tie: when the deadline passes the task is
// cancelled, and if it still produces its value (it was already done, or finished despite the
// cancellation) that value is returned. Otherwise the result is Elapsed, after the task has
// ended. The timer is cancelled as soon as the task is done. Other exceptions pass through.
template <class T>
Task<Result<T, Elapsed>> timeout(Duration d, Task<T> task) {
  namespace asio = boost::asio;
  auto parent_ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<async_detail::Race<T>>(async_detail::fresh_strand(parent_ex));
  // Both are queued on the race's strand in this order, so the timer is armed before the task runs.
  asio::dispatch(race->strand, [race, d] {
    race->timer.expires_after(d.to_chrono());
    race->timer.async_wait([race](boost::system::error_code ec) {
      bool cancel = false;
      {
        std::lock_guard lk(race->mu);
        if (!ec && !race->child_done) cancel = race->timed_out = true;
      }
      if (cancel) race->gate->request();
    });
  });
  auto on_done = [race](std::exception_ptr e, std::optional<async_detail::Stored<T>> v) {
    race->gate->finished = true;
    race->finish(e, e ? std::nullopt : std::move(v));
  };
  asio::co_spawn(race->strand, async_detail::gated(race->gate, std::move(task)),
                 asio::bind_cancellation_slot(race->gate->signal.slot(), std::move(on_done)));
  try {
    co_await async_detail::park_waker([&](std::shared_ptr<async_detail::Waker> w) {
      std::lock_guard lk(race->mu);
      if (race->child_done) {
        w->wake({});
      } else {
        race->parent = std::move(w);
      }
    });
  } catch (...) {
    // The caller was cancelled: take the task down with it.
    asio::dispatch(race->strand, [race] {
      bool cancel;
      {
        std::lock_guard lk(race->mu);
        cancel = !race->child_done;
      }
      if (cancel) race->gate->request();
      race->timer.cancel();
    });
    throw;
  }
  std::lock_guard lk(race->mu);
  if (race->value) {
    if constexpr (std::is_void_v<T>) {
      co_return Result<void, Elapsed>();
    } else {
      co_return Result<T, Elapsed>(std::in_place, std::move(*race->value));
    }
  }
  if (race->timed_out && async_detail::is_operation_aborted(race->error)) co_return err(Elapsed{});
  std::rethrow_exception(race->error);
}

// What race() produced: the winner's value, and the loser's too when it finished at the same time.
template <class A, class B>
struct Raced {
  std::optional<async_detail::Stored<A>> first;
  std::optional<async_detail::Stored<B>> second;
};

namespace async_detail {

template <class A, class B>
struct Pair {
  explicit Pair(Executor ex) : strand(std::move(ex)) {}
  Executor strand;
  std::shared_ptr<CancelGate> gates[2] = {std::make_shared<CancelGate>(), std::make_shared<CancelGate>()};
  std::mutex mu;
  int done = 0;
  bool cancelled_other = false;
  std::exception_ptr errors[2];
  Raced<A, B> out;
  std::shared_ptr<Waker> parent;

  // On the strand.
  void finished(int which, std::exception_ptr e) {
    gates[which]->finished = true;
    std::shared_ptr<Waker> w;
    bool cancel_other = false;
    {
      std::lock_guard lk(mu);
      errors[which] = e;
      ++done;
      if (done == 1 && !cancelled_other) cancel_other = cancelled_other = true;
      if (done == 2) w = std::move(parent);
    }
    if (cancel_other) gates[1 - which]->request();
    if (w) w->wake({});
  }
};

}  // namespace async_detail

// Runs both tasks; when the first of them ends, the other is cancelled, and race() returns once
// both have ended. Unlike asio's `||`, which keeps only the winner's result, a value the other
// side produced at the same moment is returned too, so with cancel-safe operations (channel
// receives, timers) nothing is lost. Exceptions other than the cancellation are rethrown (the
// first task's first).
template <class A, class B>
Task<Raced<A, B>> race(Task<A> a, Task<B> b) {
  namespace asio = boost::asio;
  auto parent_ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<async_detail::Pair<A, B>>(async_detail::fresh_strand(parent_ex));
  asio::co_spawn(
      st->strand, async_detail::gated(st->gates[0], std::move(a)),
      asio::bind_cancellation_slot(st->gates[0]->signal.slot(),
                                   [st](std::exception_ptr e, std::optional<async_detail::Stored<A>> v) {
                                     if (!e) st->out.first = std::move(v);
                                     st->finished(0, e);
                                   }));
  asio::co_spawn(
      st->strand, async_detail::gated(st->gates[1], std::move(b)),
      asio::bind_cancellation_slot(st->gates[1]->signal.slot(),
                                   [st](std::exception_ptr e, std::optional<async_detail::Stored<B>> v) {
                                     if (!e) st->out.second = std::move(v);
                                     st->finished(1, e);
                                   }));
  try {
    co_await async_detail::park_waker([&](std::shared_ptr<async_detail::Waker> w) {
      std::lock_guard lk(st->mu);
      if (st->done == 2) {
        w->wake({});
      } else {
        st->parent = std::move(w);
      }
    });
  } catch (...) {
    asio::dispatch(st->strand, [st] {
      st->gates[0]->request();
      st->gates[1]->request();
    });
    throw;
  }
  std::unique_lock lk(st->mu);
  for (auto& e : st->errors) {
    if (e && !async_detail::is_operation_aborted(e)) std::rethrow_exception(e);
  }
  if (!st->out.first && !st->out.second) {
    // Both ended through cancellation without a value: pass the cancellation on.
    std::rethrow_exception(st->errors[0] ? st->errors[0] : st->errors[1]);
  }
  Raced<A, B> out = std::move(st->out);
  lk.unlock();
  co_return out;
}

}  // namespace base
