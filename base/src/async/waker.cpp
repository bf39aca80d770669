/*
 * Tracks the wakers of parked coroutines so that a context shutting down can abandon those still
 * waiting. The registry lives in a service of the execution context and holds weak references
 * only; a waker removes itself when destroyed. On top of this, wait_for_change suspends until a
 * versioned queue changes.
 */
#include "base/async/detail/waker.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

namespace base::async_detail {

namespace {

class RegistryService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit RegistryService(asio::execution_context& ctx)
      : service(ctx), registry(std::make_shared<WakerRegistry>()) {}
  void shutdown() override { registry->shutdown(); }
  std::shared_ptr<WakerRegistry> registry;
};

}  // namespace

Waker::~Waker() {
  if (registry_) registry_->remove(this);
}

std::shared_ptr<WakerRegistry> WakerRegistry::of(asio::execution_context& ctx) {
  return asio::use_service<RegistryService>(ctx).registry;
}

std::shared_ptr<WakerRegistry> registry_for(const asio::any_io_executor& ex) {
  return WakerRegistry::of(asio::query(ex, asio::execution::context));
}

void WakerRegistry::add(const std::shared_ptr<Waker>& w) {
  std::lock_guard lk(mu_);
  // After shutdown a waker gets no registry, so its destructor has nothing to remove.
  if (shut_down_) return;
  w->registry_ = shared_from_this();
  live_.emplace(w.get(), w);
}

void WakerRegistry::remove(Waker* w) {
  std::lock_guard lk(mu_);
  live_.erase(w);
}

void WakerRegistry::shutdown() {
  std::vector<std::shared_ptr<Waker>> alive;
  {
    std::lock_guard lk(mu_);
    shut_down_ = true;
    for (auto& [ptr, weak] : live_) {
      if (auto w = weak.lock()) alive.push_back(std::move(w));
    }
  }
  for (auto& w : alive) w->abandon();
  // Released outside the lock: destroying a waker unregisters it.
  alive.clear();
}

// keep_alive must own mu and q, which are taken by reference; it sits in the coroutine frame and
// so preserves them for the whole wait.
asio::awaitable<void> wait_for_change(std::shared_ptr<void> keep_alive, std::mutex& mu, WaitQueue& q,
                                      uint64_t seen) {
  co_await park_waker([&](std::shared_ptr<Waker> w) {
    std::lock_guard lk(mu);
    // A change made after the caller read seen has already sent its wake-ups; queueing now could
    // wait forever, so resume at once.
    if (q.version != seen) {
      w->wake({});
      return;
    }
    // Waits that were cancelled leave their wakers behind; prune them so an idle channel polled
    // with time-outs does not grow without bound.
    std::erase_if(q.wakers, [](const std::shared_ptr<Waker>& x) { return x->done(); });
    q.wakers.push_back(std::move(w));
  });
  (void)keep_alive;
}

}  // namespace base::async_detail
