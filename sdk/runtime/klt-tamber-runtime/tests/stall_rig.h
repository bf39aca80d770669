#pragma once
// A rig for throughput checks under a manual clock: a body whose chunks the test hands over when it
// likes, a sleep that counts the sleeps asked of it, and a driver that moves the clock one check
// step at a time once the code under test has asked for its next check.

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/async/detail/waker.h"
#include "harness.h"
#include "torvo_test_harness/manual_clock.h"

namespace base {
inline void PrintTo(const Duration& d, std::ostream* os) { *os << base::debug(d); }
}  // namespace base

namespace stall_rig {

using torvo_test_harness::ManualClock;

// Chunks arrive when the test pushes them; the end when it closes the feed.
class Feed {
 public:
  void push(std::string chunk) {
    std::vector<std::shared_ptr<base::async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      ++s_->pushed;
      s_->chunks.push_back(std::move(chunk));
      ws = s_->queue.notify();
    }
    base::async_detail::wake_all(std::move(ws));
  }
  void close() {
    std::vector<std::shared_ptr<base::async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->closed = true;
      ws = s_->queue.notify();
    }
    base::async_detail::wake_all(std::move(ws));
  }
  size_t pushed() const {
    std::lock_guard lk(s_->mu);
    return s_->pushed;
  }
  klt_tamber_types::SdkBody body() const {
    return klt_tamber_types::SdkBody::from_stream(std::make_unique<Stream>(s_));
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::deque<std::string> chunks;
    bool closed = false;
    size_t pushed = 0;
    base::async_detail::WaitQueue queue;
  };
  struct Stream : klt_tamber_types::body::BodyStream {
    explicit Stream(std::shared_ptr<State> st) : s(std::move(st)) {}
    base::Task<klt_tamber_types::body::Chunk> next() override {
      auto st = s;
      for (;;) {
        uint64_t seen;
        {
          std::lock_guard lk(st->mu);
          if (!st->chunks.empty()) {
            std::string c = std::move(st->chunks.front());
            st->chunks.pop_front();
            co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::move(c)));
          }
          if (st->closed) co_return std::optional<klt_tamber_types::Bytes>();
          seen = st->queue.version;
        }
        co_await base::async_detail::wait_for_change(st, st->mu, st->queue, seen);
      }
    }
    bool is_end_stream() const override {
      std::lock_guard lk(s->mu);
      return s->closed && s->chunks.empty();
    }
    // As a network body says: what has arrived, and the end, are at hand.
    bool next_ready() const override {
      std::lock_guard lk(s->mu);
      return s->closed || !s->chunks.empty();
    }
    klt_tamber_types::body::SizeHint size_hint() const override { return {}; }
    std::shared_ptr<State> s;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The manual clock's sleep, counting the sleeps asked for by their length and following each one
// until its wait has finished.
class CountingSleep final : public klt_tamber_async::rt::sleep::AsyncSleep {
 public:
  struct Counts {
    struct Live {
      base::Duration deadline;
      bool finished = false;
    };
    std::mutex mu;
    std::map<base::Duration, size_t> by_length;
    base::Duration last_step_deadline;  // when the newest check-step sleep ends
    std::map<uint64_t, Live> live;      // sleeps not yet dropped
    uint64_t next_id = 0;
  };
  CountingSleep(ManualClock clock, std::shared_ptr<Counts> counts, base::Duration step)
      : clock_(clock), inner_(clock.async_sleep()), counts_(std::move(counts)), step_(step) {}
  void debug_fmt(base::Formatter& f) const override { f.write("CountingSleep"); }
  klt_tamber_async::rt::sleep::Sleep sleep(base::Duration d) const override {
    // Made before it is recorded: the driver moves the clock only once it sees the record, so the
    // sleep's deadline and the recorded one are taken at the same time.
    auto made = inner_->sleep(d);
    std::lock_guard lk(counts_->mu);
    ++counts_->by_length[d];
    const auto deadline = clock_.now().duration_since(base::SystemTime::unix_epoch())->saturating_add(d);
    if (d == step_) counts_->last_step_deadline = deadline;
    const uint64_t id = counts_->next_id++;
    counts_->live.emplace(id, Counts::Live{deadline, false});
    return klt_tamber_async::rt::sleep::Sleep(std::make_unique<Tracked>(std::move(made), counts_, id));
  }

 private:
  class Tracked final : public klt_tamber_async::rt::sleep::Sleep::Impl {
   public:
    Tracked(klt_tamber_async::rt::sleep::Sleep inner, std::shared_ptr<Counts> counts, uint64_t id)
        : inner_(std::move(inner)), counts_(std::move(counts)), id_(id) {}
    ~Tracked() override {
      std::lock_guard lk(counts_->mu);
      counts_->live.erase(id_);
    }
    base::Task<void> wait() override {
      co_await inner_.wait();
      std::lock_guard lk(counts_->mu);
      if (auto it = counts_->live.find(id_); it != counts_->live.end()) it->second.finished = true;
    }

   private:
    klt_tamber_async::rt::sleep::Sleep inner_;
    std::shared_ptr<Counts> counts_;
    uint64_t id_;
  };

  ManualClock clock_;
  klt_tamber_async::rt::sleep::SharedAsyncSleep inner_;
  std::shared_ptr<Counts> counts_;
  base::Duration step_;
};

constexpr base::Duration STEP = base::Duration::from_millis(100);

struct Clock {
  ManualClock clock;
  std::shared_ptr<CountingSleep::Counts> counts = std::make_shared<CountingSleep::Counts>();
  klt_tamber_async::rt::sleep::SharedAsyncSleep sleep =
      klt_tamber_async::rt::sleep::SharedAsyncSleep::new_(CountingSleep(clock, counts, STEP));
  klt_tamber_async::time::SharedTimeSource time_source = clock.time_source();

  size_t sleeps_of(base::Duration d) const {
    std::lock_guard lk(counts->mu);
    auto it = counts->by_length.find(d);
    return it == counts->by_length.end() ? 0 : it->second;
  }
  base::Duration elapsed() const { return *clock.now().duration_since(base::SystemTime::unix_epoch()); }

  // The code under test has settled this step: a check-step sleep is outstanding that the next
  // step ends, and every sleep that is due has finished its wait.
  bool settled() const {
    std::lock_guard lk(counts->mu);
    const auto now = elapsed();
    if (counts->last_step_deadline <= now) return false;
    for (const auto& [id, live] : counts->live) {
      if (live.deadline <= now && !live.finished) return false;
    }
    return true;
  }

  // Moves the clock one step at a time, each once the code under test has settled (and `quiet`
  // holds), until `done` holds or `limit` has passed; gives the time at which it stopped. `at` runs
  // after each step. Every step waits for a condition, never for a fixed time.
  template <class Done>
  base::Duration run_until(Done done, base::Duration limit,
                           const std::function<void(base::Duration)>& at = {},
                           const std::function<bool()>& quiet = {}) {
    for (;;) {
      const bool ready = harness::eventually([&] { return done() || (settled() && (!quiet || quiet())); });
      if (!ready) ADD_FAILURE() << "the code under test stopped checking at " << base::debug(elapsed());
      if (done() || !ready || elapsed() >= limit) return elapsed();
      clock.advance(STEP);
      if (at) at(elapsed());
    }
  }
};

template <class T>
bool is_ready(std::future<T>& f) {
  return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace stall_rig
