// The keystroke road on the remote socket: an edit-buffer hook frame written by a shim, read and
// decoded by the server, stamped and handed to the hook handler, which updates the registry. Dozens
// of shims stay connected; each iteration is one hook from the next shim in turn, timed from the
// write to the handler's call. Reports the median and the 99th percentile.
//
// The cost run puts the server beside two baselines in one process, every thread on one core: a
// plain single-threaded epoll server doing the same parsing and registry update, and a raw
// Unix-socket ping-pong of the same frame. It reports the server's CPU time per hook (the process's CPU
// time less the driving thread's) beside the epoll server's, and the median latencies.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "bench_support/ping_pong.h"
#include "fake_shim/shim_client.h"
#include "yeb_ipc/framed.h"
#include "yeb_proto/frame.h"
#include "yeb_proto/messages.h"
#include "yeb_remote_ipc/remote.h"

namespace {

// A fresh folder under the system's temporary folder.
std::filesystem::path fresh_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ybenchXXXXXX").string();
  const char* made = ::mkdtemp(tmpl.data());
  if (!made) std::abort();
  return made;
}

using yeb_remote_ipc::HookResult;
using yeb_remote_ipc::RemoteHookHandler;
using yeb_remote_ipc::Session;
using yeb_remote_ipc::SessionId;
using yeb_remote_ipc::YebtermState;
namespace yebterm = yeb_remote_ipc::yebterm;

class CountingHandler : public RemoteHookHandler {
 public:
  std::atomic<std::uint64_t> calls{0};

  base::Task<HookResult> edit_buffer(::local::EditBufferHook hook, Session session) override {
    const auto now = yebterm::DateTime::now_local();
    session.with_update([&](yebterm::YebtermSession& s) { return s.apply_edit_buffer(hook, now); });
    calls.fetch_add(1, std::memory_order_release);
    calls.notify_one();
    co_return std::nullopt;
  }
  base::Task<HookResult> intercepted_key(::local::InterceptedKeyHook, Session) override {
    co_return std::nullopt;
  }
  base::Task<HookResult> prompt(::local::PromptHook, Session) override { co_return std::nullopt; }
  base::Task<HookResult> pre_exec(::local::PreExecHook, Session) override { co_return std::nullopt; }
  base::Task<HookResult> post_exec(::local::PostExecHook, Session) override { co_return std::nullopt; }
};

base::Task<void> serve(std::filesystem::path path, std::shared_ptr<YebtermState> state,
                       std::shared_ptr<CountingHandler> handler) {
  (void)co_await yeb_remote_ipc::remote::start_remote_ipc(path, state, handler);
}

::remote::Hostbound sample_hook() {
  ::remote::Hostbound hook;
  auto* eb = hook.mutable_request()->mutable_edit_buffer();
  eb->set_text("git commit -m \"fix the parser\"");
  eb->set_cursor(25);
  eb->mutable_context()->set_pid(4242);
  eb->mutable_context()->set_current_working_directory("/home/user/project");
  eb->mutable_context()->set_session_id("shim-chosen-id");
  return hook;
}

// The real server as the application runs it, on its own thread, with `sessions` shims connected
// and handshaken; or (`shared_pool`) on the multi-threaded pool it ran on before, for comparison in
// the same run. Taken down (shims gone from the registry first) when it goes away.
class RealServer {
 public:
  RealServer(std::size_t sessions, bool shared_pool)
      : rt_(shared_pool ? base::Runtime::build({.worker_threads = 4}).value()
                        : yeb_remote_ipc::remote::server_runtime().value()) {
    dir_ = fresh_dir();
    const auto socket = dir_ / "torvorun" / "remote.sock";
    server_ = std::make_unique<base::JoinSet<void>>(*rt_);
    server_->spawn(serve(socket, state_, handler));
    while (!std::filesystem::exists(socket)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (std::size_t i = 0; i < sessions; ++i) {
      auto c = fake_shim::FrameClient::connect(socket.native());
      if (!c) return;
      ::remote::Hostbound hs;
      hs.mutable_handshake()->set_id("bench-" + std::to_string(i));
      c->send(hs);
      fds.push_back(c->fd());
      shims.push_back(std::move(*c));
    }
    while (state_->len() < sessions) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RealServer() {
    shims.clear();
    while (state_->len() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.reset();  // aborts the accept loop
    rt_->shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;
  // False when a shim could not connect.
  bool ready(std::size_t sessions) const { return shims.size() == sessions; }

  std::shared_ptr<CountingHandler> handler = std::make_shared<CountingHandler>();
  std::vector<fake_shim::FrameClient> shims;
  std::vector<int> fds;

 private:
  std::shared_ptr<base::Runtime> rt_;
  std::filesystem::path dir_;
  std::shared_ptr<YebtermState> state_ = std::make_shared<YebtermState>();
  std::unique_ptr<base::JoinSet<void>> server_;
};

void BM_EditBufferHookToHandler(benchmark::State& st) {
  const auto sessions = static_cast<std::size_t>(st.range(0));
  RealServer server(sessions, st.range(1) != 0);
  if (!server.ready(sessions)) {
    st.SkipWithError("connect failed");
    return;
  }
  const auto frame = yeb_proto::encode_yeb_protobuf(sample_hook()).value();

  std::vector<double> samples;
  samples.reserve(1 << 16);
  std::size_t next = 0;
  for (auto _ : st) {
    const auto before = server.handler->calls.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();
    server.shims[next].send_raw(frame.span());
    std::uint64_t seen = before;
    while (seen == before) {
      server.handler->calls.wait(seen, std::memory_order_acquire);
      seen = server.handler->calls.load(std::memory_order_acquire);
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.SetIterationTime(elapsed);
    samples.push_back(elapsed * 1e6);
    next = (next + 1) % server.shims.size();
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    st.counters["median_us"] = samples[samples.size() / 2];
    st.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  }
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Sends `hooks` frames round the shims, one at a time, each after the previous reached the
// handler; returns the latencies in microseconds.
std::vector<double> drive(std::vector<int>& shims, std::span<const std::uint8_t> frame,
                          std::atomic<std::uint64_t>& calls, int hooks) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(hooks));
  for (int i = 0; i < hooks; ++i) {
    const auto before = calls.load(std::memory_order_acquire);
    const auto start = std::chrono::steady_clock::now();
    const int fd = shims[static_cast<std::size_t>(i) % shims.size()];
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
    std::uint64_t seen = before;
    while (seen == before) {
      calls.wait(seen, std::memory_order_acquire);
      seen = calls.load(std::memory_order_acquire);
    }
    out.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

// The baseline server: one thread, one epoll set, the same frame parsing and decoding and the same
// registry update as the real handler.
class EpollServer {
 public:
  explicit EpollServer(std::vector<int> fds) : fds_(std::move(fds)) {
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      ::epoll_ctl(ep_, EPOLL_CTL_ADD, fds_[i], &ev);
      ids_.push_back(SessionId::new_v4());
      state_->insert(yebterm::YebtermSession(ids_.back(), base::SecretString("s"),
                                             base::mpsc::unbounded_channel<yebterm::YebtermCommand>().first,
                                             base::mpsc::unbounded_channel<yebterm::Clientbound>().first,
                                             base::broadcast::channel<std::monostate>(1).first));
    }
    bufs_.resize(fds_.size());
    thread_ = std::thread([this] { run(); });
  }
  ~EpollServer() {
    stop_.store(true);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(ep_);
  }
  std::atomic<std::uint64_t> calls{0};
  double thread_cpu() const {
    clockid_t c;
    pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &c);
    return cpu_seconds(c);
  }

 private:
  void run() {
    epoll_event evs[64];
    while (!stop_.load()) {
      const int n = ::epoll_wait(ep_, evs, 64, 100);
      for (int i = 0; i < n; ++i) {
        const std::size_t k = evs[i].data.u64;
        auto& buf = bufs_[k];
        auto room = buf.free_space();
        const ssize_t got = ::read(fds_[k], room.data(), room.size());
        if (got <= 0) {
          ::epoll_ctl(ep_, EPOLL_CTL_DEL, fds_[k], nullptr);
          continue;
        }
        buf.commit(static_cast<std::size_t>(got));
        for (;;) {
          auto step = buf.next();
          auto* frame = std::get_if<yeb_ipc::RecvBuffer::Frame>(&step);
          if (!frame) break;
          auto msg = frame->message.decode<::remote::Hostbound>();
          if (!msg || !msg->has_request()) continue;
          const auto now = yebterm::DateTime::now_local();
          const auto& hook = msg->request().edit_buffer();
          state_->with_update(ids_[k],
                              [&](yebterm::YebtermSession& s) { return s.apply_edit_buffer(hook, now); });
          calls.fetch_add(1, std::memory_order_release);
          calls.notify_one();
        }
      }
    }
  }
  std::vector<int> fds_;
  std::vector<SessionId> ids_;
  std::vector<yeb_ipc::RecvBuffer> bufs_;
  std::shared_ptr<YebtermState> state_ = std::make_shared<YebtermState>();
  int ep_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// While it lives, this thread and every thread it starts run on the core it runs on now.
class OneCore {
 public:
  OneCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<int>(sched_getcpu()), &one);
    ::sched_getaffinity(0, sizeof old_, &old_);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCore() { ::sched_setaffinity(0, sizeof old_, &old_); }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t old_;
};

void BM_HookCostBesideBaselines(benchmark::State& st) {
  const auto sessions = static_cast<std::size_t>(st.range(0));
  constexpr int HOOKS = 20000;
  const auto frame = yeb_proto::encode_yeb_protobuf(sample_hook()).value();
  for (auto _ : st) {
    // Each server with the driving thread on one core, as the raw round trip: CPU time is then
    // not inflated by another load sharing the core's caches or its sibling.
    OneCore pinned;
    double server_cpu;
    std::vector<double> server_lat;
    {
      RealServer server(sessions, st.range(1) != 0);
      if (!server.ready(sessions)) {
        st.SkipWithError("connect failed");
        return;
      }
      (void)drive(server.fds, frame.span(), server.handler->calls, 1000);  // warm-up
      const double p0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID), t0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      server_lat = drive(server.fds, frame.span(), server.handler->calls, HOOKS);
      server_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0) - (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - t0);
    }

    // The plain epoll server on socket pairs.
    std::vector<int> ours, theirs;
    for (std::size_t i = 0; i < sessions; ++i) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
      ours.push_back(sv[0]);
      theirs.push_back(sv[1]);
    }
    double epoll_cpu;
    std::vector<double> epoll_lat;
    {
      EpollServer plain(theirs);
      (void)drive(ours, frame.span(), plain.calls, 1000);
      const double c0 = plain.thread_cpu();
      epoll_lat = drive(ours, frame.span(), plain.calls, HOOKS);
      epoll_cpu = plain.thread_cpu() - c0;
    }
    for (int fd : ours) ::close(fd);
    for (int fd : theirs) ::close(fd);

    (void)bench_support::ping_pong(frame.span(), 1000);
    const auto pp_lat = bench_support::ping_pong(frame.span(), HOOKS);

    st.counters["cpu_us_per_hook"] = server_cpu / HOOKS * 1e6;
    st.counters["epoll_cpu_us_per_hook"] = epoll_cpu / HOOKS * 1e6;
    st.counters["cpu_ratio"] = server_cpu / epoll_cpu;
    st.counters["median_us"] = median(server_lat);
    st.counters["epoll_median_us"] = median(epoll_lat);
    st.counters["pingpong_median_us"] = median(pp_lat);
    st.counters["latency_ratio"] = median(server_lat) / median(pp_lat);
  }
}

BENCHMARK(BM_HookCostBesideBaselines)
    ->ArgsProduct({{1, 48}, {0, 1}})
    ->ArgNames({"sessions", "shared_pool"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_EditBufferHookToHandler)
    ->ArgsProduct({{1, 48}, {0, 1}})
    ->ArgNames({"sessions", "shared_pool"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
