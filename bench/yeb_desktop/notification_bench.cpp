// One edit-buffer notification from the broadcast to the page: encoding for each subscribed
// window, the main-loop hop, and building the script that dispatches it into the page.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <string>

#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_desktop/window_manager/webview/script.h"

namespace {

using namespace yeb_desktop;
using namespace yeb_desktop::core::webview;
using namespace yeb_desktop::handlers::webview;
using namespace yeb_desktop::window_manager::webview;

::yeb::Notification edit_buffer(size_t text_len) {
  ::yeb::Notification n;
  auto* e = n.mutable_edit_buffer_notification();
  e->set_buffer(std::string(text_len, 'x'));
  // The cursor sits at the end of the text: for 256 the buffer is 256 one-byte letters and the
  // cursor is 256.
  e->set_cursor(int32_t(text_len));
  return n;
}

void BM_EditBufferBroadcastToScript(benchmark::State& state) {
  GMainContext* ctx = g_main_context_new();
  std::string last_script;
  size_t handled = 0;
  {
    // The callback runs only while the context is iterated below, on this same thread, so the
    // plain captured locals need no lock. The inner block destroys the loop before the context is
    // released.
    base::EventLoop<core::event::Event> loop(ctx, [&](core::event::Event e) {
      auto& w = std::get<core::event::event_kind::WindowEvent>(e.v);
      auto& emit = std::get<core::event::window_event::Emit>(w.window_event.v);
      last_script = emit_script(emit.event_name, emit.payload);
      ++handled;
    });
    auto proxy = loop.proxy();
    WebviewNotificationsState subs;
    subs.window(autocomplete_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, 41);
    // This window subscribes to a different type from the one broadcast below.
    subs.window(dashboard_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 42);
    // Built once, outside the timed loop, so filling the text is not measured.
    const auto n = edit_buffer(size_t(state.range(0)));
    for (auto _ : state) {
      if (!subs.broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE, n, proxy)) {
        state.SkipWithError("loop closed");
        break;
      }
      // Dispatches without blocking until nothing is ready, so queued events are handled within
      // the iteration that sent them instead of piling up.
      while (g_main_context_iteration(ctx, FALSE)) {
      }
      benchmark::DoNotOptimize(last_script.data());
    }
    // A total over the run's iterations, not a per-iteration figure.
    state.counters["handled"] = double(handled);
  }
  g_main_context_unref(ctx);
}
BENCHMARK(BM_EditBufferBroadcastToScript)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
