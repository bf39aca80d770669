#pragma once
// One value from one sender to one receiver. A sender dropped without sending closes the channel,
// which the receiver sees as RecvError; a sender can see (and wait for) the receiver going away.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/detail/waker.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/result.h"

namespace base::oneshot {

struct RecvError {
  std::string display() const { return "channel closed"; }
  void debug_fmt(Formatter& f) const { f.write("RecvError(())"); }
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

enum class TryRecvError { Empty, Closed };

namespace detail {
template <class T>
struct State {
  std::mutex mu;
  std::optional<T> value;
  bool tx_gone = false;
  bool rx_gone = false;
  bool taken = false;
  async_detail::WaitQueue waiters;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Sender() { drop(); }

  // Hands the value over, or gives it back when the receiver is gone. Spends the sender.
  Result<void, T> send(T v) {
    if (!s_) return err(std::move(v));
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      if (s_->rx_gone) return err(std::move(v));
      s_->value.emplace(std::move(v));
      s_->tx_gone = true;
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
    s_.reset();
    return {};
  }

  // The receiver is gone (or the sender was spent).
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lk(s_->mu);
    return s_->rx_gone;
  }

  // Completes once the receiver is gone.
  Task<void> closed() {
    auto s = s_;
    if (!s) co_return;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lk(s->mu);
        if (s->rx_gone) co_return;
        seen = s->waiters.version;
      }
      co_await async_detail::wait_for_change(s, s->mu, s->waiters, seen);
    }
  }

 private:
  void drop() {
    if (!s_) return;
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->tx_gone = true;
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
    s_.reset();
  }

  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // The value, or RecvError when the sender went away without sending (or it was taken already).
  // Cancel-safe.
  Task<Result<T, RecvError>> recv() {
    auto s = s_;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lk(s->mu);
        if (auto r = take_locked()) co_return std::move(*r);
        seen = s->waiters.version;
      }
      co_await async_detail::wait_for_change(s, s->mu, s->waiters, seen);
    }
  }

  Result<T, TryRecvError> try_recv() {
    std::lock_guard lk(s_->mu);
    if (auto r = take_locked()) {
      if (*r) return std::move(**r);
      return err(TryRecvError::Closed);
    }
    return err(TryRecvError::Empty);
  }

  // For plain threads only.
  Result<T, RecvError> blocking_recv() {
    std::unique_lock lk(s_->mu);
    s_->waiters.cv.wait(lk, [&] { return s_->value.has_value() || s_->tx_gone; });
    return std::move(*take_locked());
  }

  // Tells the sender nobody is listening; a value already sent can still be taken.
  void close() {
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->rx_gone = true;
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
  }

 private:
  // Call with the lock held: none while still waiting, else the value or the error.
  std::optional<Result<T, RecvError>> take_locked() {
    if (s_->value) {
      Result<T, RecvError> r(std::in_place, std::move(*s_->value));
      s_->value.reset();
      s_->taken = true;
      return r;
    }
    if (s_->tx_gone || s_->taken) return Result<T, RecvError>(err(RecvError{}));
    return std::nullopt;
  }

  void drop() {
    if (!s_) return;
    std::optional<T> dropped;
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->rx_gone = true;
      dropped.swap(s_->value);
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
    s_.reset();
  }

  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace base::oneshot
