#pragma once
// A set of tasks whose results are collected as they finish. Dropping the set aborts the tasks
// still running.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async/detail/waker.h"
#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/result.h"

namespace base {

struct JoinError {
  enum class Kind { Cancelled, Panic };
  Kind kind;
  uint64_t id = 0;
  std::string message;  // what the task threw

  bool is_cancelled() const { return kind == Kind::Cancelled; }
  bool is_panic() const { return kind == Kind::Panic; }
  std::string display() const {
    if (is_cancelled()) return "task " + std::to_string(id) + " was cancelled";
    return "task " + std::to_string(id) + " panicked with message " + base::debug(message);
  }
  void debug_fmt(Formatter& f) const {
    f.debug_tuple(is_cancelled() ? "JoinError::Cancelled" : "JoinError::Panic").field(id).finish();
  }
};

namespace async_detail {
// Cancelled when the task ended with operation_aborted after an abort (or any cancellation).
JoinError join_error(uint64_t id, const std::exception_ptr& e, bool aborted);
}  // namespace async_detail

template <class T>
class JoinSet {
 public:
  using Output = Result<T, JoinError>;

  explicit JoinSet(Runtime& rt) : JoinSet(rt.executor()) {}
  explicit JoinSet(Executor ex) : s_(std::make_shared<State>(std::move(ex))) {}
  ~JoinSet() {
    if (s_) abort_all();
  }
  JoinSet(JoinSet&&) noexcept = default;
  JoinSet& operator=(JoinSet&&) noexcept = default;

  // Starts `task` on its own strand; returns its id.
  uint64_t spawn(Task<T> task) { return spawn_on(async_detail::fresh_strand(s_->ex), std::move(task)); }

  // Starts `task` on `strand`, which the caller may share with it: tasks that work on one object
  // (a connection's socket, say) then never run at the same time and hand over without a thread
  // hop. `strand` must be a strand (or a single-threaded executor).
  uint64_t spawn_on(Executor strand, Task<T> task) {
    namespace asio = boost::asio;
    auto entry = std::make_shared<Entry>(std::move(strand));
    uint64_t id;
    {
      std::lock_guard lk(s_->mu);
      id = ++s_->next_id;
      s_->running.emplace(id, entry);
    }
    std::weak_ptr<State> weak = s_;
    auto done = [weak, entry, id](std::exception_ptr e, std::optional<async_detail::Stored<T>> value) {
      entry->gate->finished = true;
      auto s = weak.lock();
      if (!s) return;
      std::optional<Output> out;
      if (e) {
        out.emplace(err(async_detail::join_error(id, e, entry->aborted)));
      } else if constexpr (std::is_void_v<T>) {
        out.emplace();
      } else {
        out.emplace(std::in_place, std::move(*value));
      }
      std::vector<std::shared_ptr<async_detail::Waker>> ws;
      {
        std::lock_guard lk(s->mu);
        s->running.erase(id);
        s->finished.push_back(std::move(*out));
        ws = s->waiters.notify();
      }
      async_detail::wake_all(std::move(ws));
    };
    asio::co_spawn(entry->strand, async_detail::gated(entry->gate, std::move(task)),
                   asio::bind_cancellation_slot(entry->gate->signal.slot(), std::move(done)));
    return id;
  }

  // The next result in completion order, or none when the set is empty.
  Task<std::optional<Output>> join_next() {
    auto s = s_;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lk(s->mu);
        if (!s->finished.empty()) {
          std::optional<Output> out(std::move(s->finished.front()));
          s->finished.pop_front();
          co_return out;
        }
        if (s->running.empty()) co_return std::nullopt;
        seen = s->waiters.version;
      }
      co_await async_detail::wait_for_change(s, s->mu, s->waiters, seen);
    }
  }

  std::optional<Output> try_join_next() {
    std::lock_guard lk(s_->mu);
    if (s_->finished.empty()) return std::nullopt;
    std::optional<Output> out(std::move(s_->finished.front()));
    s_->finished.pop_front();
    return out;
  }

  // Every remaining result, in completion order.
  Task<std::vector<Output>> join_all() {
    std::vector<Output> all;
    while (auto r = co_await join_next()) all.push_back(std::move(*r));
    co_return all;
  }

  // Cancels every running task; their results (usually Cancelled) still arrive through join_next.
  void abort_all() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
      std::lock_guard lk(s_->mu);
      for (auto& [id, e] : s_->running) entries.push_back(e);
    }
    for (auto& e : entries) {
      // Emitted on the task's strand, where its cancellation slots are touched.
      boost::asio::post(e->strand, [e] {
        if (e->gate->finished) return;
        e->aborted = true;
        e->gate->request();
      });
    }
  }

  // Tasks not yet joined (running or finished).
  size_t size() const {
    std::lock_guard lk(s_->mu);
    return s_->running.size() + s_->finished.size();
  }
  bool empty() const { return size() == 0; }

 private:
  struct Entry {
    explicit Entry(Executor s) : strand(std::move(s)) {}
    Executor strand;
    std::shared_ptr<async_detail::CancelGate> gate = std::make_shared<async_detail::CancelGate>();
    bool aborted = false;  // touched only on the strand
  };
  struct State {
    explicit State(Executor e) : ex(std::move(e)) {}
    Executor ex;
    std::mutex mu;
    uint64_t next_id = 0;
    std::unordered_map<uint64_t, std::shared_ptr<Entry>> running;
    std::deque<Output> finished;
    async_detail::WaitQueue waiters;
  };
  std::shared_ptr<State> s_;
};

}  // namespace base
