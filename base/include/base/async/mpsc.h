#pragma once
// Multi-producer, single-consumer FIFO channels, bounded or unbounded. Senders are copyable; the
// channel closes for the receiver when the last sender is gone (queued items are still received
// first), and for the senders when the receiver is gone or closed. Every operation has a form for
// tasks and a form for plain threads (GTK callbacks, watcher threads).

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/detail/waker.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/fatal.h"
#include "base/result.h"

namespace base::mpsc {

// The value comes back to the sender.
template <class T>
struct SendError {
  T value;
  std::string display() const { return "channel closed"; }
  void debug_fmt(Formatter& f) const { f.write("SendError { .. }"); }
};

template <class T>
struct TrySendError {
  enum class Kind { Full, Closed };
  Kind kind;
  T value;
  bool is_full() const { return kind == Kind::Full; }
  bool is_closed() const { return kind == Kind::Closed; }
  std::string display() const { return is_full() ? "no available capacity" : "channel closed"; }
  void debug_fmt(Formatter& f) const { f.write(is_full() ? "Full(..)" : "Closed(..)"); }
};

enum class TryRecvError { Empty, Disconnected };
inline std::string_view display_text(TryRecvError e) {
  return e == TryRecvError::Empty ? "receiving on an empty channel" : "receiving on a closed channel";
}

namespace detail {

template <class T>
struct State {
  explicit State(size_t cap) : capacity(cap) {}
  std::mutex mu;
  std::deque<T> queue;
  size_t capacity;  // 0: unbounded
  size_t senders = 1;
  bool rx_closed = false;
  async_detail::WaitQueue waiters;

  bool has_room() const { return capacity == 0 || queue.size() < capacity; }

  // Call with `mu` held.
  [[nodiscard]] auto push(T&& v) {
    queue.push_back(std::move(v));
    return waiters.notify();
  }
};

template <class T>
class SenderBase {
 public:
  explicit SenderBase(std::shared_ptr<State<T>> s) : s_(std::move(s)) {}
  SenderBase(const SenderBase& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lk(s_->mu);
      ++s_->senders;
    }
  }
  SenderBase(SenderBase&& o) noexcept : s_(std::move(o.s_)) {}
  SenderBase& operator=(SenderBase o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderBase() {
    if (!s_) return;
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      if (--s_->senders == 0) ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
  }

  // The receiver is gone or closed.
  bool is_closed() const {
    std::lock_guard lk(s_->mu);
    return s_->rx_closed;
  }
  // The receiver has taken everything sent so far, or is gone.
  bool is_drained() const {
    std::lock_guard lk(s_->mu);
    return s_->rx_closed || s_->queue.empty();
  }
  bool same_channel(const SenderBase& o) const { return s_ == o.s_; }

 protected:
  std::shared_ptr<State<T>> s_;
};

}  // namespace detail

template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Waits while the channel is full; fails when the receiver is gone.
  Task<Result<void, SendError<T>>> send(T v) {
    auto& s = this->s_;
    for (;;) {
      uint64_t seen;
      {
        std::unique_lock lk(s->mu);
        if (s->rx_closed) co_return err(SendError<T>{std::move(v)});
        if (s->has_room()) {
          auto ws = s->push(std::move(v));
          lk.unlock();
          async_detail::wake_all(std::move(ws));
          co_return Result<void, SendError<T>>();
        }
        seen = s->waiters.version;
      }
      co_await async_detail::wait_for_change(s, s->mu, s->waiters, seen);
    }
  }

  // Never waits.
  Result<void, TrySendError<T>> try_send(T v) {
    auto& s = this->s_;
    std::unique_lock lk(s->mu);
    if (s->rx_closed) return err(TrySendError<T>{TrySendError<T>::Kind::Closed, std::move(v)});
    if (!s->has_room()) return err(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(v)});
    auto ws = s->push(std::move(v));
    lk.unlock();
    async_detail::wake_all(std::move(ws));
    return {};
  }

  // For plain threads only: blocks the calling thread while the channel is full.
  Result<void, SendError<T>> blocking_send(T v) {
    auto& s = this->s_;
    std::unique_lock lk(s->mu);
    s->waiters.cv.wait(lk, [&] { return s->rx_closed || s->has_room(); });
    if (s->rx_closed) return err(SendError<T>{std::move(v)});
    auto ws = s->push(std::move(v));
    lk.unlock();
    async_detail::wake_all(std::move(ws));
    return {};
  }

  size_t capacity() const { return this->s_->capacity; }
};

template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Never waits; fails only when the receiver is gone.
  Result<void, SendError<T>> send(T v) {
    auto& s = this->s_;
    std::unique_lock lk(s->mu);
    if (s->rx_closed) return err(SendError<T>{std::move(v)});
    auto ws = s->push(std::move(v));
    lk.unlock();
    async_detail::wake_all(std::move(ws));
    return {};
  }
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

  // The next item, or none once every sender is gone and the queue is empty. Cancel-safe: a
  // cancelled receive takes no item.
  Task<std::optional<T>> recv() {
    for (;;) {
      uint64_t seen;
      {
        std::unique_lock lk(s_->mu);
        if (auto v = take(lk)) co_return v;
        if (s_->senders == 0) co_return std::nullopt;
        seen = s_->waiters.version;
      }
      co_await async_detail::wait_for_change(s_, s_->mu, s_->waiters, seen);
    }
  }

  Result<T, TryRecvError> try_recv() {
    std::unique_lock lk(s_->mu);
    if (auto v = take(lk)) return std::move(*v);
    return err(s_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
  }

  // For plain threads only: blocks the calling thread until an item comes or the channel closes.
  std::optional<T> blocking_recv() {
    std::unique_lock lk(s_->mu);
    s_->waiters.cv.wait(lk, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return take(lk);
  }

  // Refuses further sends; items already queued can still be received.
  void close() {
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->rx_closed = true;
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
  }

  size_t len() const {
    std::lock_guard lk(s_->mu);
    return s_->queue.size();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lk) {
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    // A slot freed up: wake senders waiting for room.
    auto ws = s_->waiters.notify();
    lk.unlock();
    async_detail::wake_all(std::move(ws));
    return v;
  }

  void drop() {
    if (!s_) return;
    std::deque<T> dropped;  // destroyed outside the lock: items may hold other channels' ends
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->rx_closed = true;
      dropped.swap(s_->queue);
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
    s_.reset();
  }

  std::shared_ptr<detail::State<T>> s_;
};

// A channel holding at most `capacity` items (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
  if (capacity == 0) base::fatal("mpsc::channel: capacity must be at least 1");
  auto s = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::State<T>>(0);
  return {UnboundedSender<T>(s), Receiver<T>(s)};
}

}  // namespace base::mpsc
