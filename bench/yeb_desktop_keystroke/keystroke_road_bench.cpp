// The keystroke road's native part: an edit-buffer hook frame written by a shim on the remote
// socket, read by the terminal-shim server, handled by the application's hook handler (registry
// update, notification to the subscribed popup), and the popup's page event turned into the
// script the web view would run, on the main-loop thread. Timed from the write to the script.
//
// Beside it, in the same run and with every thread on the same core: a raw Unix-socket round trip
// of the same frame. Reports median and 99th percentile of both, at 1 and 48 connected sessions.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "bench_support/ping_pong.h"
#include "fake_shim/shim_client.h"
#include "yeb_desktop/remote_ipc.h"
#include "yeb_desktop/webview/script.h"
#include "yeb_proto/frame.h"
#include "yeb_remote_ipc/remote.h"

namespace {

using namespace yeb_desktop;
namespace we = event::window_event;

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

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// The main loop on a thread of its own: each page event for the popup becomes its script.
class MainLoop {
 public:
  MainLoop() : ctx_(g_main_context_new()) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      loop_ = std::make_unique<base::EventLoop<event::Event>>(ctx_, [this](event::Event e) { on_event(e); });
      ready_.store(true);
      ready_.notify_one();
      while (!stop_.load()) g_main_context_iteration(ctx_, TRUE);
      loop_.reset();
      g_main_context_pop_thread_default(ctx_);
    });
    ready_.wait(false);
  }
  ~MainLoop() {
    stop_.store(true);
    g_main_context_wakeup(ctx_);
    thread_.join();
    g_main_context_unref(ctx_);
  }
  event::EventLoopProxy proxy() { return loop_->proxy(); }
  std::atomic<std::uint64_t> scripts{0};
  std::size_t script_bytes = 0;

 private:
  void on_event(event::Event& e) {
    auto* w = std::get_if<event::event_kind::WindowEvent>(&e.v);
    if (!w) return;
    auto* emit = std::get_if<we::Emit>(&w->window_event.v);
    if (!emit) return;
    script_bytes = webview::emit_script(emit->event_name, emit->payload).size();
    scripts.fetch_add(1, std::memory_order_release);
    scripts.notify_one();
  }
  GMainContext* ctx_;
  std::unique_ptr<base::EventLoop<event::Event>> loop_;
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false};
};

base::Task<void> serve(std::filesystem::path path, std::shared_ptr<yeb_remote_ipc::YebtermState> state,
                       std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> hook) {
  (void)co_await yeb_remote_ipc::remote::start_remote_ipc(path, state, hook);
}

void BM_KeystrokeToScript(benchmark::State& st) {
  const auto sessions = static_cast<std::size_t>(st.range(0));
  constexpr int HOOKS = 5000;
  // Every thread made from here on shares this one core.
  cpu_set_t one, old;
  CPU_ZERO(&one);
  CPU_SET(static_cast<int>(sched_getcpu()), &one);
  ::sched_getaffinity(0, sizeof old, &old);
  ::sched_setaffinity(0, sizeof one, &one);
  const auto frame = yeb_proto::encode_yeb_protobuf(sample_hook()).value();
  std::vector<double> road, raw;
  for (auto _ : st) {
    auto rt = base::Runtime::build({.worker_threads = 4}).value();
    char tmpl[] = "/tmp/ybenchXXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const auto socket = dir / "torvorun" / "remote.sock";
    auto state = std::make_shared<yeb_remote_ipc::YebtermState>();
    auto notifications = std::make_shared<webview::WebviewNotificationsState>();
    notifications->window(webview::autocomplete_id())
        ->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7);
    {
      MainLoop loop;
      auto hook = std::make_shared<remote_ipc::RemoteHook>(loop.proxy(), notifications);
      auto server = std::make_unique<base::JoinSet<void>>(*rt);
      server->spawn(serve(socket, state, hook));
      while (!std::filesystem::exists(socket)) std::this_thread::yield();
      std::vector<fake_shim::FrameClient> shims;
      for (std::size_t i = 0; i < sessions; ++i) {
        auto c = fake_shim::FrameClient::connect(socket.native());
        if (!c) {
          st.SkipWithError("connect failed");
          return;
        }
        ::remote::Hostbound hs;
        hs.mutable_handshake()->set_id("bench-" + std::to_string(i));
        c->send(hs);
        shims.push_back(std::move(*c));
      }
      while (state->len() < sessions) std::this_thread::yield();
      for (int i = 0; i < HOOKS; ++i) {
        const auto before = loop.scripts.load(std::memory_order_acquire);
        const auto start = std::chrono::steady_clock::now();
        shims[static_cast<std::size_t>(i) % shims.size()].send_raw(frame.span());
        std::uint64_t seen = before;
        while (seen == before) {
          loop.scripts.wait(seen, std::memory_order_acquire);
          seen = loop.scripts.load(std::memory_order_acquire);
        }
        road.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      }
      shims.clear();
      while (state->len() > 0) std::this_thread::yield();
      server.reset();
    }
    rt->shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    auto r = bench_support::ping_pong(frame.span(), HOOKS);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  ::sched_setaffinity(0, sizeof old, &old);
  st.counters["road_median_us"] = percentile(road, 0.5);
  st.counters["road_p99_us"] = percentile(road, 0.99);
  st.counters["raw_median_us"] = percentile(raw, 0.5);
  st.counters["raw_p99_us"] = percentile(raw, 0.99);
  st.counters["road_over_raw"] = percentile(road, 0.5) / std::max(percentile(raw, 0.5), 1e-9);
}

BENCHMARK(BM_KeystrokeToScript)->Arg(1)->Arg(48)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
