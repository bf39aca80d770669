#pragma once
// Wake-up plumbing shared by the channels, the blocking pool and the join set. A waiting task parks
// a Waker; whoever changes the state wakes it, which posts the task's continuation to its own
// executor. Waiting never blocks a thread, and a cancelled wait simply completes with
// operation_aborted: the task then re-reads the state itself, so no item is ever handed to a task
// that has stopped waiting.

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace boost::asio {
class execution_context;
}

namespace base::async_detail {

namespace asio = boost::asio;
using boost::system::error_code;

class WakerRegistry;

class Waker {
 public:
  virtual ~Waker();
  // Posts the continuation once; false when it was already woken or abandoned.
  virtual bool wake(error_code ec) = 0;
  virtual bool done() const = 0;
  // Drops the continuation without running it (the executor is going away).
  virtual void abandon() = 0;

 protected:
  std::shared_ptr<WakerRegistry> registry_;
  friend class WakerRegistry;
};

// Tracks live wakers per execution context so that its shutdown can drop continuations still
// parked in channels that outlive it (a parked task owning its own channel would otherwise leak).
class WakerRegistry : public std::enable_shared_from_this<WakerRegistry> {
 public:
  static std::shared_ptr<WakerRegistry> of(asio::execution_context& ctx);
  void add(const std::shared_ptr<Waker>& w);
  void remove(Waker* w);
  void shutdown();

 private:
  std::mutex mu_;
  bool shut_down_ = false;
  std::unordered_map<Waker*, std::weak_ptr<Waker>> live_;
};

std::shared_ptr<WakerRegistry> registry_for(const asio::any_io_executor& ex);

template <class Handler>
class HandlerWaker final : public Waker {
 public:
  explicit HandlerWaker(Handler h) : h_(std::move(h)) {}

  bool wake(error_code ec) override {
    std::optional<Handler> h;
    {
      std::lock_guard lk(mu_);
      if (!h_) return false;
      h.emplace(std::move(*h_));
      h_.reset();
    }
    auto ex = asio::get_associated_executor(*h);
    asio::post(std::move(ex), [h = std::move(*h), ec]() mutable { std::move(h)(ec); });
    return true;
  }
  bool done() const override {
    std::lock_guard lk(mu_);
    return !h_;
  }
  void abandon() override {
    std::optional<Handler> h;
    {
      std::lock_guard lk(mu_);
      if (!h_) return;
      h.emplace(std::move(*h_));
      h_.reset();
    }
    // Destroyed outside the lock: it may own the coroutine frame that owns this waker's channel.
  }

 private:
  mutable std::mutex mu_;
  std::optional<Handler> h_;
};

// The waiting side of a state guarded by one mutex. `version` moves on every change a waiter may
// care about; plain threads wait on `cv`, tasks park wakers.
struct WaitQueue {
  uint64_t version = 0;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Waker>> wakers;

  // Call with the state's mutex held; wake the returned wakers after unlocking.
  [[nodiscard]] std::vector<std::shared_ptr<Waker>> notify() {
    ++version;
    cv.notify_all();
    return std::exchange(wakers, {});
  }
};

inline void wake_all(std::vector<std::shared_ptr<Waker>> ws) {
  for (auto& w : ws) w->wake({});
}

// Parks a waker under `mu` unless `q.version` already differs from `seen`. Throws
// operation_aborted when the awaiting task is cancelled.
asio::awaitable<void> wait_for_change(std::shared_ptr<void> keep_alive, std::mutex& mu, WaitQueue& q,
                                      uint64_t seen);

// Low-level: parks a one-shot waker created for this task and hands it to `park` (called inline,
// before the task suspends). The task resumes when someone wakes it, or with operation_aborted when
// it is cancelled. Used by ops whose completion comes from elsewhere (blocking pool, join set).
template <class Park>
asio::awaitable<void> park_waker(Park park) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
      [&park, &ex](auto handler) mutable {
        using H = std::decay_t<decltype(handler)>;
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto w = std::make_shared<HandlerWaker<H>>(std::move(handler));
        if (auto reg = registry_for(ex)) reg->add(w);
        if (slot.is_connected()) {
          std::weak_ptr<Waker> weak = w;
          slot.assign([weak](asio::cancellation_type) {
            if (auto s = weak.lock()) s->wake(asio::error::operation_aborted);
          });
        }
        park(std::shared_ptr<Waker>(w));
      },
      asio::use_awaitable);
}

}  // namespace base::async_detail
