/*
 * Time is a start plus an elapsed amount, kept in one State that the clock, its time source, its
 * sleeper and their waits share by shared_ptr, so these can outlive the ManualClock. A sleep gets
 * its deadline when it is created and parks a waker once awaited. advance() then moves elapsed on
 * and wakes what has come due.
 */
#include "torvo_test_harness/manual_clock.h"

#include <algorithm>

namespace torvo_test_harness {

namespace time = klt_tamber_async::time;
namespace rt = klt_tamber_async::rt;

class ManualClock::Source final : public time::TimeSource {
 public:
  explicit Source(std::shared_ptr<State> st) : st_(std::move(st)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("ManualTimeSource"); }
  base::SystemTime now() const override { return ManualClock::now_of(*st_); }

 private:
  std::shared_ptr<State> st_;
};

class ManualClock::Wait final : public rt::sleep::Sleep::Impl {
 public:
  Wait(std::shared_ptr<State> st, base::Duration deadline) : st_(std::move(st)), deadline_(deadline) {}
  base::Task<void> wait() override {
    auto st = st_;
    const auto deadline = deadline_;
    co_await base::async_detail::park_waker([&](std::shared_ptr<base::async_detail::Waker> w) {
      // Check and registration share one lock with advance(); otherwise time could pass the
      // deadline between them and the waker would be stored too late to be woken.
      std::lock_guard lk(st->mu);
      if (st->elapsed >= deadline) {
        w->wake({});
      } else {
        st->waiters.push_back(Waiter{deadline, std::move(w)});
      }
    });
  }

 private:
  std::shared_ptr<State> st_;
  base::Duration deadline_;
};

class ManualClock::Sleeper final : public rt::sleep::AsyncSleep {
 public:
  explicit Sleeper(std::shared_ptr<State> st) : st_(std::move(st)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("ManualSleep"); }
  rt::sleep::Sleep sleep(base::Duration d) const override {
    std::lock_guard lk(st_->mu);
    // The deadline counts from this call, not from the await: at elapsed 5 s, sleep(10 s) is due
    // at 15 s, and awaiting it after that completes at once.
    return rt::sleep::Sleep(std::make_unique<Wait>(st_, st_->elapsed.saturating_add(d)));
  }

 private:
  std::shared_ptr<State> st_;
};

base::SystemTime ManualClock::now_of(const State& st) {
  std::lock_guard lk(st.mu);
  return st.start.checked_add(st.elapsed).value_or(st.start);
}

base::SystemTime ManualClock::now() const { return now_of(*st_); }

void ManualClock::advance(base::Duration d) {
  std::vector<std::shared_ptr<base::async_detail::Waker>> due;
  {
    std::lock_guard lk(st_->mu);
    st_->elapsed = st_->elapsed.saturating_add(d);
    auto& ws = st_->waiters;
    for (auto it = ws.begin(); it != ws.end();) {
      if (it->deadline <= st_->elapsed) {
        due.push_back(std::move(it->waker));
        it = ws.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Woken after the lock is released, so a continuation can take the mutex again through now() or
  // a new sleep.
  for (auto& w : due) w->wake({});
}

size_t ManualClock::waiting() const {
  std::lock_guard lk(st_->mu);
  // Entries leave the list only in advance(), so one whose waker is already done may linger and is
  // not counted.
  return static_cast<size_t>(std::count_if(st_->waiters.begin(), st_->waiters.end(),
                                           [](const Waiter& w) { return !w.waker->done(); }));
}

time::SharedTimeSource ManualClock::time_source() const { return time::SharedTimeSource::new_(Source(st_)); }

rt::sleep::SharedAsyncSleep ManualClock::async_sleep() const {
  return rt::sleep::SharedAsyncSleep::new_(Sleeper(st_));
}

}  // namespace torvo_test_harness
