#pragma once
// A mutex for tasks: waiting for it suspends the task instead of blocking the worker thread.
// The guard may be held across co_await.

#include <memory>
#include <mutex>
#include <optional>

#include "base/async/detail/waker.h"
#include "base/async/runtime.h"

namespace base {

class AsyncMutex {
  struct State {
    std::mutex mu;
    bool locked = false;
    async_detail::WaitQueue waiters;
  };

 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : s_(std::move(o.s_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock();

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  AsyncMutex() : s_(std::make_shared<State>()) {}
  // Cancel-safe: a cancelled lock() does not hold the mutex.
  Task<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> s_;
};

// A value behind an AsyncMutex.
template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    friend class AsyncLocked;
    Guard(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Task<Guard> lock() { co_return Guard(co_await mu_.lock(), &value_); }

 private:
  AsyncMutex mu_;
  T value_;
};

}  // namespace base
