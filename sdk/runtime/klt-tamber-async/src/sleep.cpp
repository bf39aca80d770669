#include "klt_tamber_async/sleep.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace klt_tamber_async::rt::sleep {

namespace {

class TimerWait final : public Sleep::Impl {
 public:
  explicit TimerWait(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
  base::Task<void> wait() override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_at(deadline_);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  // A cancelled wait is a call with operation_aborted, which is dropped.
  bool call_when_done(const base::Executor& ex, std::function<void()>& done) override {
    timer_.emplace(ex, deadline_);
    timer_->async_wait([done = std::move(done)](const boost::system::error_code& ec) {
      if (!ec) done();
    });
    return true;
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::optional<boost::asio::steady_timer> timer_;  // cancelled when this wait is dropped
};

base::Task<void> wait_then(std::unique_ptr<Sleep::Impl> impl, std::function<void()> done) {
  co_await impl->wait();
  done();
}

}  // namespace

bool Sleep::Impl::call_when_done(const base::Executor&, std::function<void()>&) { return false; }

void Sleep::on_done(const base::Executor& ex, std::function<void()> done) {
  if (impl_->call_when_done(ex, done)) return;
  // The task owns the sleep, which may be used until the wait has unwound.
  waiting_.emplace(ex);
  waiting_->spawn(wait_then(std::move(impl_), std::move(done)));
}

Sleep TokioSleep::sleep(base::Duration d) const {
  const auto now = std::chrono::steady_clock::now();
  // Saturate instead of overflowing for "practically never".
  const auto room = std::chrono::steady_clock::time_point::max() - now;
  const auto wait = d.to_chrono();
  const auto deadline = wait >= room ? std::chrono::steady_clock::time_point::max() : now + wait;
  return Sleep(std::make_unique<TimerWait>(deadline));
}

std::optional<SharedAsyncSleep> default_async_sleep() { return SharedAsyncSleep::new_(TokioSleep{}); }

}  // namespace klt_tamber_async::rt::sleep
