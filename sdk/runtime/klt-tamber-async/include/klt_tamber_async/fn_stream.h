#pragma once
// A stream of items made by a producer task, pulled by its consumer: the producer hands each item
// over through a rendezvous sender whose send() completes only once the consumer has taken the item
// and asked for the next one. So the producer never runs more than one item ahead, and a paginator
// asks for its next page only when its reader wants it. Dropping the stream cancels the producer:
// no further page is requested.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/detail/waker.h"
#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "base/async/timer.h"
#include "base/debug.h"
#include "base/result.h"

namespace klt_tamber_async::future {

namespace rendezvous {

// The consumer is gone; the item comes back.
template <class T>
struct SendError {
  T item;
  std::string display() const { return "receiver dropped"; }
  void debug_fmt(base::Formatter& f) const { f.write("SendError { .. }"); }
};

namespace detail {

template <class T>
struct State {
  std::mutex mu;
  std::optional<T> slot;  // handed over, not yet taken
  bool demand = false;    // the consumer asked for the item after the one in the slot
  bool producer_done = false;
  bool receiver_gone = false;
  std::exception_ptr error;  // the producer failed (other than through cancellation)
  std::shared_ptr<base::async_detail::Waker> consumer;
  std::shared_ptr<base::async_detail::Waker> producer;

  // Call without the lock.
  void wake_consumer() {
    std::shared_ptr<base::async_detail::Waker> w;
    {
      std::lock_guard lk(mu);
      w = std::move(consumer);
    }
    if (w) w->wake({});
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> st) : st_(std::move(st)) {}

  // Completes once the consumer has taken `item` and asked for more; fails at once when the
  // consumer is gone.
  base::Task<base::Result<void, SendError<T>>> send(T item) {
    auto st = st_;
    {
      std::lock_guard lk(st->mu);
      if (st->receiver_gone) co_return base::err(SendError<T>{std::move(item)});
      st->slot.emplace(std::move(item));
      st->demand = false;
    }
    st->wake_consumer();
    co_await base::async_detail::park_waker([&](std::shared_ptr<base::async_detail::Waker> w) {
      std::lock_guard lk(st->mu);
      if (st->demand) {
        w->wake({});
      } else if (st->receiver_gone) {
        // Dropped mid-send: the generator stops here, as if it had been dropped with the stream.
        w->wake(boost::asio::error::operation_aborted);
      } else {
        st->producer = std::move(w);
      }
    });
    co_return base::Result<void, SendError<T>>();
  }

 private:
  std::shared_ptr<detail::State<T>> st_;
};

}  // namespace rendezvous

namespace pagination_stream {

template <class Item>
class FnStream {
 public:
  using Generator = std::function<base::Task<void>(rendezvous::Sender<Item>)>;

  // Calls `generator` once with the sending half; the task it returns starts at the first next().
  explicit FnStream(Generator generator) : st_(std::make_shared<rendezvous::detail::State<Item>>()) {
    // The producer's frame may refer to the generator's captures: it lives as long as the producer.
    auto gen = std::make_shared<Generator>(std::move(generator));
    base::Task<void> task = (*gen)(rendezvous::Sender<Item>(st_));
    producer_task_.emplace(run(st_, std::move(gen), std::move(task)));
  }
  FnStream(FnStream&&) noexcept = default;
  FnStream& operator=(FnStream&&) noexcept = default;
  ~FnStream() {
    if (!st_) return;
    std::shared_ptr<base::async_detail::Waker> producer;
    {
      std::lock_guard lk(st_->mu);
      st_->receiver_gone = true;
      producer = std::move(st_->producer);
    }
    // A producer waiting in send() unwinds; one busy elsewhere is cancelled with its join set.
    if (producer) producer->wake(boost::asio::error::operation_aborted);
  }

  // The next item, or nothing at the end. Cancel-safe: a cancelled call loses no item.
  base::Task<std::optional<Item>> next() {
    auto st = st_;
    if (producer_task_) {
      producer_.emplace(co_await boost::asio::this_coro::executor);
      producer_->spawn(std::move(*producer_task_));
      producer_task_.reset();
    } else if (owes_demand_) {
      owes_demand_ = false;
      std::shared_ptr<base::async_detail::Waker> w;
      {
        std::lock_guard lk(st->mu);
        st->demand = true;
        w = std::move(st->producer);
      }
      if (w) w->wake({});
    }
    for (;;) {
      {
        std::lock_guard lk(st->mu);
        if (st->slot) {
          owes_demand_ = true;
          std::optional<Item> out = std::move(st->slot);
          st->slot.reset();
          co_return out;
        }
        if (st->producer_done) {
          if (st->error) std::rethrow_exception(std::exchange(st->error, nullptr));
          co_return std::nullopt;
        }
      }
      co_await base::async_detail::park_waker([&](std::shared_ptr<base::async_detail::Waker> w) {
        std::lock_guard lk(st->mu);
        if (st->slot || st->producer_done) {
          w->wake({});
        } else {
          st->consumer = std::move(w);
        }
      });
    }
  }

 private:
  static base::Task<void> run(std::shared_ptr<rendezvous::detail::State<Item>> st,
                              std::shared_ptr<Generator> keep, base::Task<void> task) {
    std::exception_ptr e;
    try {
      co_await std::move(task);
    } catch (...) {
      e = std::current_exception();
    }
    {
      std::lock_guard lk(st->mu);
      st->producer_done = true;
      if (e && !base::async_detail::is_operation_aborted(e)) st->error = e;
    }
    st->wake_consumer();
    keep.reset();
  }

  std::shared_ptr<rendezvous::detail::State<Item>> st_;
  std::optional<base::Task<void>> producer_task_;
  std::optional<base::JoinSet<void>> producer_;
  bool owes_demand_ = false;
};

// What the generated paginators return: one item per page (its output or its error).
template <class Item>
class PaginationStream {
 public:
  explicit PaginationStream(FnStream<Item> inner) : inner_(std::move(inner)) {}
  base::Task<std::optional<Item>> next() { return inner_.next(); }

 private:
  FnStream<Item> inner_;
};

}  // namespace pagination_stream

}  // namespace klt_tamber_async::future
