#pragma once
// The async runtime: one io_context run by a pool of worker threads, plus a separate pool for
// blocking work. Tasks are boost::asio::awaitable<T> coroutines. Each task started through spawn,
// block_on or a JoinSet runs on its own strand, so operations a task races against each other
// (timeout, `||`) never run concurrently with the task itself.
//
//   auto rt = base::Runtime::build().value();
//   int n = base::block_on(*rt, count_files());         // plain code waits for a task
//   base::spawn(*rt, watch_settings());                   // detached task
//   auto text = co_await base::blocking([p] { return read_file(p); });   // off the workers

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/async/detail/waker.h"
#include "base/debug.h"
#include "base/fatal.h"
#include "base/result.h"
#include "base/time.h"

namespace base {

class Runtime;

template <class T = void>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;

namespace async_detail {

// A pool that grows on demand up to a limit and lets idle threads go after a while, so long waits
// (file locks, child processes) never starve each other the way a fixed pool would.
class BlockingPool {
 public:
  BlockingPool(size_t max_threads, Duration keep_alive);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void submit(std::packaged_task<void()> job);
  // Drops jobs not yet started and waits for the running ones.
  void shutdown();
  size_t thread_count() const;
  // Pool threads report this runtime as Runtime::current().
  void set_owner(Runtime* rt);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

BlockingPool& blocking_pool_of(const boost::asio::any_io_executor& ex);
void report_task_failure(std::exception_ptr e);

// A fresh strand straight on the executor's io_context: strands layered on strands misbehave.
Executor fresh_strand(const Executor& ex);

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
boost::asio::awaitable<std::optional<Stored<T>>> as_optional(boost::asio::awaitable<T> task) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

// Cancellation of a spawned child, touched only on the child's strand. Asio rethrows out of the
// executor when a spawned coroutine is cancelled before it first suspends, so a request that comes
// before the child has started is held back and the child checks for it once it has.
struct CancelGate {
  boost::asio::cancellation_signal signal;
  bool started = false;
  bool requested = false;
  bool finished = false;

  void request() {
    if (finished) return;
    if (started) {
      signal.emit(boost::asio::cancellation_type::terminal);
    } else {
      requested = true;
    }
  }
};

template <class T>
boost::asio::awaitable<std::optional<Stored<T>>> gated(std::shared_ptr<CancelGate> gate,
                                                       boost::asio::awaitable<T> task) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
  gate->started = true;
  // A request that came early lands once the task has reached its first wait, so a task that is
  // ready at once still delivers its value.
  if (gate->requested) asio::post(ex, [gate] { gate->signal.emit(asio::cancellation_type::terminal); });
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    co_return std::monostate{};
  } else {
    co_return co_await std::move(task);
  }
}

}  // namespace async_detail

struct RuntimeOptions {
  size_t worker_threads = 0;  // 0: one per hardware thread
  size_t max_blocking_threads = 512;
  Duration blocking_keep_alive = Duration::from_secs(10);
};

struct RuntimeBuildError {
  std::string message;
  std::string display() const { return message; }
  void debug_fmt(Formatter& f) const {
    f.debug_struct("RuntimeBuildError").field("message", message).finish();
  }
};

class Runtime {
 public:
  [[nodiscard]] static Result<std::shared_ptr<Runtime>, RuntimeBuildError> build(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io_context() { return io_; }
  Executor executor() { return io_.get_executor(); }
  // A fresh strand on the runtime: a serial lane for one task.
  Executor make_strand() { return boost::asio::make_strand(io_); }
  size_t worker_count() const { return workers_.size(); }
  bool on_worker_thread() const;
  // The runtime whose worker or blocking thread calls this, or null.
  static Runtime* current();

  // Stops the workers, drops blocking jobs not yet started and waits for running ones, then
  // destroys every task still pending. Called by the destructor; the runtime is unusable after.
  void shutdown();

 private:
  explicit Runtime(const RuntimeOptions& options);
  void start(size_t workers);

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  async_detail::BlockingPool blocking_;
  std::vector<std::thread> workers_;
  bool shut_down_ = false;

  friend async_detail::BlockingPool& async_detail::blocking_pool_of(const boost::asio::any_io_executor&);
};

// Starts `task` detached on its own strand. A task that ends with an exception is logged.
void spawn(Runtime& rt, Task<void> task);
void spawn(const Executor& ex, Task<void> task);
// On the runtime of the calling worker thread (fatal when called elsewhere).
void spawn(Task<void> task);

// Runs `task` on the runtime and blocks the calling plain thread until it ends, returning its value
// or rethrowing its exception. Fatal when called on one of the runtime's own worker threads.
template <class T>
T block_on(Runtime& rt, Task<T> task) {
  if (rt.on_worker_thread()) base::fatal("block_on called on a runtime worker thread");
  // Shared: the worker may still be inside set_value when this thread wakes and returns.
  auto done = std::make_shared<std::promise<std::optional<async_detail::Stored<T>>>>();
  auto fut = done->get_future();
  boost::asio::co_spawn(rt.executor(), async_detail::as_optional(std::move(task)),
                        [done](std::exception_ptr e, std::optional<async_detail::Stored<T>> v) {
                          if (e) {
                            done->set_exception(e);
                          } else {
                            done->set_value(std::move(v));
                          }
                        });
  auto v = fut.get();
  if constexpr (!std::is_void_v<T>) return std::move(*v);
}

// Runs `fn` on the runtime's blocking pool and resumes the task with its result (or exception).
// Cancelling the waiting task resumes it at once with operation_aborted; `fn` still runs to its
// end and its result is dropped.
template <class F>
Task<std::invoke_result_t<F>> blocking(F fn) {
  using R = std::invoke_result_t<F>;
  struct Outcome {
    std::optional<async_detail::Stored<R>> value;
    std::exception_ptr error;
  };
  auto ex = co_await boost::asio::this_coro::executor;
  auto& pool = async_detail::blocking_pool_of(ex);
  auto out = std::make_shared<Outcome>();
  co_await async_detail::park_waker([&](std::shared_ptr<async_detail::Waker> w) {
    pool.submit(std::packaged_task<void()>([fn = std::move(fn), out, w]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          out->value.emplace();
        } else {
          out->value.emplace(fn());
        }
      } catch (...) {
        out->error = std::current_exception();
      }
      w->wake({});
    }));
  });
  if (out->error) std::rethrow_exception(out->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out->value);
}

// blocking() for a caller that may stop waiting (a time-out, a race, a cancelled task): `fn` gets
// the job's own copies of `args`, never anything of the caller's frame, which is gone once the
// caller has given up while the job still runs. Pass owners (values, shared_ptr), not pointers into
// the frame, and give `fn` no captures by reference. Not a coroutine, so the job, and any handle it
// copies, is built outside every coroutine frame (g++ 12 mishandles a handle copied into the job
// inside one). Name the task before awaiting it.
//
//   auto reading = base::blocking_with(read_value, ctx.state, request.key());
//   auto value = co_await std::move(reading);
template <class F, class... A>
Task<std::invoke_result_t<F&, A&...>> blocking_with(F fn, A... args) {
  auto job = [fn = std::move(fn), ... args = std::move(args)]() mutable { return std::invoke(fn, args...); };
  return blocking(std::move(job));
}

}  // namespace base
