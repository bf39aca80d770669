/*
 * Runs coroutines on an asio io_context served by a fixed set of worker threads, with a second
 * pool that grows on demand for jobs that block. Building a runtime also starts its workers; spawn
 * puts each task on a strand of its own and logs an exception that escapes it. A service stored in
 * the io_context leads from an executor back to its Runtime, and a thread-local pointer does the
 * same for a thread. On shutdown the workers are joined first, then the blocking pool drops its
 * queue and waits for the jobs still running.
 */
#include "base/async/runtime.h"

#include <algorithm>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>

#include "base/fatal.h"
#include "base/log.h"

namespace base {

namespace asio = boost::asio;

namespace {

// Set on workers and on blocking threads alike, so spawn without an executor works from both;
// t_worker is what tells the two apart.
thread_local Runtime* t_current = nullptr;
thread_local bool t_worker = false;

// Maps an io_context back to the runtime that owns it.
class RuntimeService : public asio::execution_context::service {
 public:
  // Asio finds a service by the address of this member, so there must be one object for the whole
  // program.
  static inline asio::execution_context::id id;
  explicit RuntimeService(asio::execution_context& ctx) : service(ctx) {}
  void shutdown() override {}
  Runtime* runtime = nullptr;
};

}  // namespace

namespace async_detail {

struct BlockingPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable idle_cv;
  std::deque<std::packaged_task<void()>> jobs;
  size_t max_threads;
  std::chrono::nanoseconds keep_alive;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
  Runtime* runtime = nullptr;
};

BlockingPool::BlockingPool(size_t max_threads, Duration keep_alive) : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive.to_chrono();
}

BlockingPool::~BlockingPool() { shutdown(); }

// A job goes to an idle thread if there is one, then to a new thread while the limit allows, and
// otherwise waits in the queue until a busy worker comes back for it.
void BlockingPool::submit(std::packaged_task<void()> job) {
  auto s = state_;
  std::unique_lock lk(s->mu);
  if (s->stopping) return;  // dropped: the waiting task is torn down with the runtime
  s->jobs.push_back(std::move(job));
  if (s->idle > 0) {
    s->cv.notify_one();
    return;
  }
  if (s->threads >= s->max_threads) return;
  // Counted under the lock before the thread exists, so that concurrent submits respect the limit
  // and shutdown waits for this thread too.
  ++s->threads;
  lk.unlock();
  // The thread is detached and holds the state by shared_ptr, so the mutex it still has to release
  // outlives the pool object.
  std::thread([s] {
    // Read without the lock, so set_owner has to come before the first submit.
    t_current = s->runtime;
    std::unique_lock worker_lk(s->mu);
    for (;;) {
      if (!s->jobs.empty()) {
        auto next = std::move(s->jobs.front());
        s->jobs.pop_front();
        worker_lk.unlock();
        next();
        // Destroys the job and what it captured while the lock is not held.
        next = {};
        worker_lk.lock();
        continue;
      }
      if (s->stopping) break;
      ++s->idle;
      const bool woke =
          s->cv.wait_for(worker_lk, s->keep_alive, [&] { return s->stopping || !s->jobs.empty(); });
      --s->idle;
      // A false result means that the queue was still empty when checked under the lock, so
      // leaving strands no job.
      if (!woke) break;  // idle for too long
    }
    --s->threads;
    s->idle_cv.notify_all();
  }).detach();
}

void BlockingPool::shutdown() {
  // Queued jobs are moved here and destroyed outside the lock, because their destructors run code
  // the pool does not control.
  std::deque<std::packaged_task<void()>> dropped;
  {
    std::unique_lock lk(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->jobs);
    state_->cv.notify_all();
  }
  dropped.clear();
  std::unique_lock lk(state_->mu);
  // A running job is not interrupted, so this blocks until the last one returns.
  state_->idle_cv.wait(lk, [&] { return state_->threads == 0; });
}

void BlockingPool::set_owner(Runtime* rt) {
  std::lock_guard lk(state_->mu);
  state_->runtime = rt;
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lk(state_->mu);
  return state_->threads;
}

BlockingPool& blocking_pool_of(const asio::any_io_executor& ex) {
  auto& ctx = asio::query(ex, asio::execution::context);
  // Checked first because use_service would otherwise add a new service with a null runtime.
  if (!asio::has_service<RuntimeService>(ctx)) base::fatal("blocking() called outside a base::Runtime");
  Runtime* rt = asio::use_service<RuntimeService>(ctx).runtime;
  if (rt == nullptr) base::fatal("blocking() called outside a base::Runtime");
  return rt->blocking_;
}

Executor fresh_strand(const Executor& ex) {
  auto& ctx = asio::query(ex, asio::execution::context);
  // Only a Runtime's io_context carries this service, so the cast below is sound.
  if (!asio::has_service<RuntimeService>(ctx))
    base::fatal("async: executor does not belong to a base::Runtime");
  // Built on the io_context and not on ex, so a task spawned from a strand does not share that
  // strand and can run in parallel with its parent.
  return asio::make_strand(static_cast<asio::io_context&>(ctx));
}

void report_task_failure(std::exception_ptr e) {
  // A null pointer is how co_spawn reports a task that ended normally.
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    BASE_ERROR("base::async", "Task failed", base::log::disp("err", std::string(ex.what())));
  } catch (...) {
    BASE_ERROR("base::async", "Task failed", base::log::disp("err", std::string("unknown exception")));
  }
}

}  // namespace async_detail

// A runtime of one worker tells its io_context so: the one thread runs the reactor itself and keeps
// what completes on its own queue, with no other worker to wake.
Runtime::Runtime(const RuntimeOptions& options)
    : io_(options.worker_threads == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT),
      blocking_(options.max_blocking_threads, options.blocking_keep_alive) {}

// If a thread cannot be started, the error is returned and the destructor of rt joins the workers
// that were already running.
Result<std::shared_ptr<Runtime>, RuntimeBuildError> Runtime::build(RuntimeOptions options) {
  size_t workers = options.worker_threads;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  std::shared_ptr<Runtime> rt(new Runtime(options));
  try {
    rt->start(workers);
  } catch (const std::exception& e) {
    return err(RuntimeBuildError{e.what()});
  }
  return rt;
}

void Runtime::start(size_t workers) {
  asio::make_service<RuntimeService>(io_).runtime = this;
  blocking_.set_owner(this);
  // The work guard must exist before the workers start: run returns as soon as the context has no
  // work left, which would end them at once.
  guard_.emplace(io_.get_executor());
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      t_current = this;
      t_worker = true;
      try {
        io_.run();
      } catch (const std::exception& e) {
        base::fatal(std::string("async runtime: an exception escaped a handler: ") + e.what());
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  guard_.reset();
  // With the guard gone, run could still go on until all work is done; stop makes it return
  // without waiting for that.
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.shutdown();
}

bool Runtime::on_worker_thread() const { return t_worker && t_current == this; }

Runtime* Runtime::current() { return t_current; }

void spawn(const Executor& ex, Task<void> task) {
  asio::co_spawn(async_detail::fresh_strand(ex), std::move(task),
                 [](std::exception_ptr e) { async_detail::report_task_failure(e); });
}

void spawn(Runtime& rt, Task<void> task) { spawn(rt.executor(), std::move(task)); }

void spawn(Task<void> task) {
  Runtime* rt = Runtime::current();
  if (rt == nullptr) base::fatal("spawn() called outside a runtime thread");
  spawn(*rt, std::move(task));
}

}  // namespace base
