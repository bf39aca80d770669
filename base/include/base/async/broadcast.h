#pragma once
// Broadcast: every receiver sees every item sent after it subscribed. The channel keeps the last
// `capacity` items; a receiver that falls further behind gets Lagged(n) once, with n the number of
// items it missed, and then continues with the oldest item still kept. Once every sender is gone,
// receivers take what is left and then get Closed.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/detail/waker.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/fatal.h"
#include "base/result.h"

namespace base::broadcast {

template <class T>
struct SendError {
  T value;
  std::string display() const { return "channel closed"; }
  void debug_fmt(Formatter& f) const { f.write("SendError(..)"); }
};

struct RecvError {
  enum class Kind { Closed, Lagged };
  Kind kind;
  uint64_t missed = 0;  // for Lagged

  static RecvError closed() { return {Kind::Closed, 0}; }
  static RecvError lagged(uint64_t n) { return {Kind::Lagged, n}; }
  bool is_closed() const { return kind == Kind::Closed; }
  bool is_lagged() const { return kind == Kind::Lagged; }
  std::string display() const {
    return is_closed() ? std::string("channel closed") : "channel lagged by " + std::to_string(missed);
  }
  void debug_fmt(Formatter& f) const {
    if (is_closed()) {
      f.write("Closed");
    } else {
      f.debug_tuple("Lagged").field(missed).finish();
    }
  }
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

struct TryRecvError {
  enum class Kind { Empty, Closed, Lagged };
  Kind kind;
  uint64_t missed = 0;
  bool is_empty() const { return kind == Kind::Empty; }
  friend bool operator==(const TryRecvError&, const TryRecvError&) = default;
};

namespace detail {

template <class T>
struct State {
  explicit State(size_t cap) : ring(cap) {}
  std::mutex mu;
  std::vector<std::optional<T>> ring;  // item n lives at ring[n % size]
  uint64_t tail = 0;                   // number of items ever sent
  size_t senders = 1;
  size_t receivers = 1;
  async_detail::WaitQueue waiters;
};

template <class T>
struct Step {
  std::optional<T> value;
  std::optional<TryRecvError> error;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  Sender(const Sender& o) : s_(o.s_) {
    if (s_) {
      std::lock_guard lk(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      if (--s_->senders == 0) ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
  }

  // Never waits. Returns how many receivers will see the item; fails when there are none.
  Result<size_t, SendError<T>> send(T v) {
    std::vector<std::shared_ptr<async_detail::Waker>> ws;
    std::optional<T> overwritten;  // destroyed outside the lock
    size_t n;
    {
      std::lock_guard lk(s_->mu);
      n = s_->receivers;
      if (n == 0) return err(SendError<T>{std::move(v)});
      auto& slot = s_->ring[s_->tail % s_->ring.size()];
      overwritten.swap(slot);
      slot.emplace(std::move(v));
      ++s_->tail;
      ws = s_->waiters.notify();
    }
    async_detail::wake_all(std::move(ws));
    return n;
  }

  // A receiver that sees items sent from now on.
  Receiver<T> subscribe() const;

  size_t receiver_count() const {
    std::lock_guard lk(s_->mu);
    return s_->receivers;
  }

 private:
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(std::shared_ptr<detail::State<T>> s, uint64_t next) : s_(std::move(s)), next_(next) {}
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
      next_ = o.next_;
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // A new receiver on the same channel that sees items sent from now on.
  Receiver resubscribe() const {
    std::lock_guard lk(s_->mu);
    ++s_->receivers;
    return Receiver(s_, s_->tail);
  }

  // Cancel-safe: a cancelled receive takes no item.
  Task<Result<T, RecvError>> recv() {
    auto s = s_;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lk(s->mu);
        auto step = poll_locked();
        if (step.value) co_return std::move(*step.value);
        if (!step.error->is_empty()) co_return err(to_recv_error(*step.error));
        seen = s->waiters.version;
      }
      co_await async_detail::wait_for_change(s, s->mu, s->waiters, seen);
    }
  }

  Result<T, TryRecvError> try_recv() {
    std::lock_guard lk(s_->mu);
    auto step = poll_locked();
    if (step.value) return std::move(*step.value);
    return err(*step.error);
  }

  // For plain threads only.
  Result<T, RecvError> blocking_recv() {
    std::unique_lock lk(s_->mu);
    for (;;) {
      auto step = poll_locked();
      if (step.value) return std::move(*step.value);
      if (!step.error->is_empty()) return err(to_recv_error(*step.error));
      s_->waiters.cv.wait(lk);
    }
  }

 private:
  static RecvError to_recv_error(const TryRecvError& e) {
    return e.kind == TryRecvError::Kind::Closed ? RecvError::closed() : RecvError::lagged(e.missed);
  }

  detail::Step<T> poll_locked() {
    const uint64_t cap = s_->ring.size();
    const uint64_t oldest = s_->tail > cap ? s_->tail - cap : 0;
    if (next_ < oldest) {
      const uint64_t missed = oldest - next_;
      next_ = oldest;
      return {std::nullopt, TryRecvError{TryRecvError::Kind::Lagged, missed}};
    }
    if (next_ < s_->tail) {
      detail::Step<T> step{*s_->ring[next_ % cap], std::nullopt};
      ++next_;
      return step;
    }
    if (s_->senders == 0) return {std::nullopt, TryRecvError{TryRecvError::Kind::Closed, 0}};
    return {std::nullopt, TryRecvError{TryRecvError::Kind::Empty, 0}};
  }

  void drop() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->mu);
      --s_->receivers;
    }
    s_.reset();
  }

  std::shared_ptr<detail::State<T>> s_;
  uint64_t next_;
};

template <class T>
Receiver<T> Sender<T>::subscribe() const {
  std::lock_guard lk(s_->mu);
  ++s_->receivers;
  return Receiver<T>(s_, s_->tail);
}

// `capacity` items are kept for slow receivers (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
  if (capacity == 0) base::fatal("broadcast::channel: capacity must be at least 1");
  auto s = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s, 0)};
}

}  // namespace base::broadcast
