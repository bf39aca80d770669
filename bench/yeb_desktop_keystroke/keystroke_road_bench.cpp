// The keystroke road's native part: an edit-buffer hook frame written by a shim on the remote
// socket, read by the terminal-shim server, handled by the application's hook handler (registry
// update, notification to the subscribed popup), and the popup's page event turned into the
// script the web view would run, on the main-loop thread. Timed from the write to the script.
//
// Beside it, in the same run and with every thread on the same core: a raw Unix-socket round trip
// of the same frame. Reports median and 99th percentile of both, at 1 and 48 connected sessions.
//
// The whole road goes on into a real web view: the script runs in the page, whose event handler
// posts a message back; timed from the write to that message on the main thread. It needs a
// display and is skipped without one.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "bench_support/ping_pong.h"
#include "fake_shim/shim_client.h"
#include "yeb_desktop/handlers/remote_ipc.h"
#include "yeb_desktop/window_manager/webview/script.h"
#include "yeb_proto/frame.h"
#include "yeb_remote_ipc/remote.h"

namespace {

// A fresh folder under the system's temporary folder.
std::filesystem::path fresh_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ybenchXXXXXX").string();
  const char* made = ::mkdtemp(tmpl.data());
  if (!made) std::abort();
  return made;
}

using namespace yeb_desktop;
namespace we = core::event::window_event;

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

// Voluntary and involuntary context switches of every thread of this process so far.
double context_switches() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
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
      loop_ = std::make_unique<base::EventLoop<core::event::Event>>(
          ctx_, [this](core::event::Event e) { on_event(e); });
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
  core::event::EventLoopProxy proxy() { return loop_->proxy(); }
  std::atomic<std::uint64_t> scripts{0};
  std::size_t script_bytes = 0;

 private:
  void on_event(core::event::Event& e) {
    auto* w = std::get_if<core::event::event_kind::WindowEvent>(&e.v);
    if (!w) return;
    auto* emit = std::get_if<we::Emit>(&w->window_event.v);
    if (!emit) return;
    script_bytes = window_manager::webview::emit_script(emit->event_name, emit->payload).size();
    scripts.fetch_add(1, std::memory_order_release);
    scripts.notify_one();
  }
  GMainContext* ctx_;
  std::unique_ptr<base::EventLoop<core::event::Event>> loop_;
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false};
};

// The server's runtime: its own thread, as the application runs it, or (`shared_pool`) the
// multi-threaded pool it ran on before, for comparison in the same run.
std::shared_ptr<base::Runtime> server_runtime(std::int64_t shared_pool) {
  return shared_pool ? base::Runtime::build({.worker_threads = 4}).value()
                     : yeb_remote_ipc::remote::server_runtime().value();
}

base::Task<void> serve(std::filesystem::path path, std::shared_ptr<yeb_remote_ipc::YebtermState> state,
                       std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> hook) {
  (void)co_await yeb_remote_ipc::remote::start_remote_ipc(path, state, hook);
}

// `sessions` shims connected to `socket`, each having sent its handshake; none when one fails.
std::optional<std::vector<fake_shim::FrameClient>> connect_shims(const std::filesystem::path& socket,
                                                                 std::size_t sessions) {
  std::vector<fake_shim::FrameClient> shims;
  for (std::size_t i = 0; i < sessions; ++i) {
    auto c = fake_shim::FrameClient::connect(socket.native());
    if (!c) return std::nullopt;
    ::remote::Hostbound hs;
    hs.mutable_handshake()->set_id("bench-" + std::to_string(i));
    c->send(hs);
    shims.push_back(std::move(*c));
  }
  return shims;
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
  double road_switches = 0, raw_switches = 0;
  for (auto _ : st) {
    auto rt = server_runtime(st.range(1));
    const std::filesystem::path dir = fresh_dir();
    const auto socket = dir / "torvorun" / "remote.sock";
    auto state = std::make_shared<yeb_remote_ipc::YebtermState>();
    auto notifications = std::make_shared<handlers::webview::WebviewNotificationsState>();
    notifications->window(core::webview::autocomplete_id())
        ->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7);
    {
      MainLoop loop;
      auto hook = std::make_shared<handlers::remote_ipc::RemoteHook>(loop.proxy(), notifications);
      auto server = std::make_unique<base::JoinSet<void>>(*rt);
      server->spawn(serve(socket, state, hook));
      while (!std::filesystem::exists(socket)) std::this_thread::yield();
      auto connected = connect_shims(socket, sessions);
      if (!connected) {
        st.SkipWithError("connect failed");
        return;
      }
      auto& shims = *connected;
      while (state->len() < sessions) std::this_thread::yield();
      const double switches_before = context_switches();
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
      road_switches += context_switches() - switches_before;
      shims.clear();
      while (state->len() > 0) std::this_thread::yield();
      server.reset();
    }
    rt->shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    const double raw_before = context_switches();
    auto r = bench_support::ping_pong(frame.span(), HOOKS);
    raw_switches += context_switches() - raw_before;
    raw.insert(raw.end(), r.begin(), r.end());
  }
  ::sched_setaffinity(0, sizeof old, &old);
  st.counters["road_median_us"] = percentile(road, 0.5);
  st.counters["road_p99_us"] = percentile(road, 0.99);
  st.counters["raw_median_us"] = percentile(raw, 0.5);
  st.counters["raw_p99_us"] = percentile(raw, 0.99);
  st.counters["road_over_raw"] = percentile(road, 0.5) / std::max(percentile(raw, 0.5), 1e-9);
  st.counters["road_switches_per_hook"] =
      road_switches / static_cast<double>(std::max<std::size_t>(road.size(), 1));
  st.counters["raw_switches_per_hook"] =
      raw_switches / static_cast<double>(std::max<std::size_t>(raw.size(), 1));
}

BENCHMARK(BM_KeystrokeToScript)
    ->ArgsProduct({{1, 48}, {0, 1}})
    ->ArgNames({"sessions", "shared_pool"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A web view in an offscreen window whose page answers each notification event with a message.
class PageView {
 public:
  PageView() {
    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::road", G_CALLBACK(&PageView::on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, "road");
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    g_object_unref(manager);
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    const std::string page =
        std::string("<html><body><script>document.addEventListener('") +
        std::string(core::event::display_text(core::event::EmitEventName::Notification)) +
        "', e => window.webkit.messageHandlers.road.postMessage(e.detail.length));"
        "window.webkit.messageHandlers.road.postMessage(-1);</script></body></html>";
    webkit_web_view_load_html(view_, page.c_str(), "about:blank");
  }
  ~PageView() { gtk_widget_destroy(window_); }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  void run(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  std::atomic<bool> loaded{false};
  std::atomic<std::uint64_t> messages{0};
  // When the last message arrived on the main thread.
  std::chrono::steady_clock::time_point messaged_at;

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
    auto* v = static_cast<PageView*>(self);
    if (!v->loaded.exchange(true)) return;
    v->messaged_at = std::chrono::steady_clock::now();
    v->messages.fetch_add(1, std::memory_order_release);
    v->messages.notify_one();
  }
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Spins the default context until `done` holds or the limit passes.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

void BM_KeystrokeToPage(benchmark::State& st) {
  if (!std::getenv("DISPLAY")) {
    st.SkipWithError("no display");
    return;
  }
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  if (::getuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    st.SkipWithError("no toolkit");
    return;
  }
  const auto sessions = static_cast<std::size_t>(st.range(0));
  constexpr int HOOKS = 2000;
  const auto frame = yeb_proto::encode_yeb_protobuf(sample_hook()).value();
  // Each hook's time in three parts: to the script's start on the main thread (the native part),
  // from there to the page's message back on the main thread (the web process), and from there to
  // the driving thread (the bench's own wake-up).
  std::vector<double> road, native, web, back;
  using Clock = std::chrono::steady_clock;
  auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
  for (auto _ : st) {
    PageView page;
    Clock::time_point ran_at;
    if (!spin_until([&] { return page.loaded.load(); }, std::chrono::seconds(60))) {
      st.SkipWithError("the page did not load");
      return;
    }
    // The main loop is the toolkit's, on this thread: each notification's script runs in the page.
    base::EventLoop<core::event::Event> loop(nullptr, [&](core::event::Event e) {
      auto* w = std::get_if<core::event::event_kind::WindowEvent>(&e.v);
      if (!w) return;
      if (auto* emit = std::get_if<we::Emit>(&w->window_event.v)) {
        ran_at = Clock::now();
        page.run(window_manager::webview::emit_script(emit->event_name, emit->payload));
      }
    });
    auto rt = server_runtime(st.range(1));
    const std::filesystem::path dir = fresh_dir();
    const auto socket = dir / "torvorun" / "remote.sock";
    auto state = std::make_shared<yeb_remote_ipc::YebtermState>();
    auto notifications = std::make_shared<handlers::webview::WebviewNotificationsState>();
    notifications->window(core::webview::autocomplete_id())
        ->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 7);
    auto hook = std::make_shared<handlers::remote_ipc::RemoteHook>(loop.proxy(), notifications);
    auto server = std::make_unique<base::JoinSet<void>>(*rt);
    server->spawn(serve(socket, state, hook));
    spin_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(20));
    auto connected = connect_shims(socket, sessions);
    if (!connected) {
      st.SkipWithError("connect failed");
      return;
    }
    auto& shims = *connected;
    spin_until([&] { return state->len() >= sessions; }, std::chrono::seconds(20));
    // The shims write from a thread of their own while this thread runs the toolkit's loop.
    std::atomic<bool> done{false};
    std::thread driver([&] {
      for (int i = 0; i < HOOKS; ++i) {
        const auto before = page.messages.load(std::memory_order_acquire);
        const auto start = Clock::now();
        shims[static_cast<std::size_t>(i) % shims.size()].send_raw(frame.span());
        std::uint64_t seen = before;
        while (seen == before) {
          page.messages.wait(seen, std::memory_order_acquire);
          seen = page.messages.load(std::memory_order_acquire);
        }
        const auto end = Clock::now();
        road.push_back(us(end - start));
        // Written on the main thread before the message count moved on.
        native.push_back(us(ran_at - start));
        web.push_back(us(page.messaged_at - ran_at));
        back.push_back(us(end - page.messaged_at));
      }
      done.store(true);
      g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    driver.join();
    shims.clear();
    spin_until([&] { return state->len() == 0; }, std::chrono::seconds(20));
    server.reset();
    rt->shutdown();
    loop.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  st.counters["page_median_us"] = percentile(road, 0.5);
  st.counters["page_p99_us"] = percentile(road, 0.99);
  st.counters["native_p99_us"] = percentile(native, 0.99);
  st.counters["web_median_us"] = percentile(web, 0.5);
  st.counters["web_p99_us"] = percentile(web, 0.99);
  st.counters["wake_back_p99_us"] = percentile(back, 0.99);
}

BENCHMARK(BM_KeystrokeToPage)
    ->ArgsProduct({{1, 48}, {0, 1}})
    ->ArgNames({"sessions", "shared_pool"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
