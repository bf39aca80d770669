#pragma once
// A value filled once by the first task that asks for it. One initialiser runs at a time; tasks
// that arrive meanwhile wait without blocking a thread and then take the stored value. An
// initialiser that is cancelled (its task dropped) before it stores leaves the cell empty, and the
// next waiter runs the initialisation from the start. After the fill a read is one flag test.

#include <atomic>
#include <optional>
#include <utility>

#include "base/async/mutex.h"
#include "base/async/runtime.h"

namespace klt_tamber_async::once_cell {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The stored value, or null while the cell is empty; never waits.
  const T* get() const { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
  bool initialized() const { return set_.load(std::memory_order_acquire); }

  // The stored value, running `init` (a callable giving base::Task<T>) when the cell is empty.
  // The pointer is never null and stays valid as long as the cell.
  template <class F>
  base::Task<const T*> get_or_init(F init) {
    if (const T* v = get()) co_return v;
    // The guard is a local of this frame: a cancelled initialiser releases it as it unwinds.
    auto guard = co_await mu_.lock();
    if (const T* v = get()) co_return v;
    auto task = init();
    T value = co_await std::move(task);
    value_.emplace(std::move(value));
    set_.store(true, std::memory_order_release);
    co_return &*value_;
  }

 private:
  std::atomic<bool> set_{false};
  std::optional<T> value_;
  base::AsyncMutex mu_;
};

}  // namespace klt_tamber_async::once_cell
