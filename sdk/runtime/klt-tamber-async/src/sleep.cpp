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

 private:
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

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
