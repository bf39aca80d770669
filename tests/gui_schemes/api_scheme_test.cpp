// A page of our own origin, served by our resource scheme, and a page of a foreign origin both post
// to the "api" scheme from a real webview: only ours may read the answers.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.h"
#include "yeb_desktop/protocol/api.h"
#include "yeb_desktop/protocol/custom_protocol.h"
#include "yeb_desktop/protocol/schemes.h"

namespace {

using namespace yeb_desktop;

// Each probe reports "<name>: <status> <body bytes>" or "<name>: blocked".
constexpr const char* PAGE = R"(<!doctype html><html><body><script>
const ping = new Uint8Array([0x08, 0x07, 0x82, 0x09, 0x00]);  // id 7, ping request
async function probe(name, init) {
  try {
    const r = await fetch('api://localhost/', init);
    const body = new Uint8Array(await r.arrayBuffer());
    return name + ': ' + r.status + ' ' + Array.from(body).join(',');
  } catch (e) {
    return name + ': blocked';
  }
}
(async () => {
  const type = {'Content-Type': 'application/yeb-api'};
  const out = [
    await probe('ping', {method: 'POST', headers: type, body: ping}),
    await probe('no-id', {method: 'POST', headers: type, body: new Uint8Array([])}),
  ];
  window.webkit.messageHandlers.probe.postMessage(out.join('\n'));
})();
</script></body></html>)";

struct State {
  GMainLoop* loop = nullptr;
  std::string report;
};

// The foreign origin serves the same page.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(PAGE, static_cast<gssize>(strlen(PAGE)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(strlen(PAGE)), "text/html");
  g_object_unref(stream);
}

void on_probe(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* st = static_cast<State*>(data);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  st->report = text;
  g_free(text);
  g_main_loop_quit(st->loop);
}

gboolean give_up(gpointer data) {
  g_main_loop_quit(static_cast<State*>(data)->loop);
  return G_SOURCE_REMOVE;
}

std::atomic<int> pings{0};

base::Task<::yeb::ServerOriginatedMessage> ping(core::webview::RequestSource,
                                                ::yeb::ClientOriginatedMessage) {
  ++pings;
  ::yeb::ServerOriginatedMessage reply;
  reply.mutable_ping_response();
  co_return reply;
}

// Loads the page from `page_url` in a fresh context and returns what its probes report. With
// `open_to_all`, "api" is registered granting every origin, to show what the grant decides.
std::string run_page(base::Runtime& rt, const char* page_url, bool open_to_all = false) {
  State st;
  st.loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "elsewhere", serve_page, nullptr, nullptr);
  if (open_to_all) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "api");
    protocol::SchemeHandler api = [](protocol::SchemeRequest r, core::webview::WindowId w,
                                     yeb_os_shim::Context) {
      return protocol::api::handle(std::move(r), std::move(w), ping);
    };
    protocol::utils::wrap_custom_protocol(context, "api",
                                          {"api", core::webview::dashboard_id(), api,
                                           yeb_os_shim::Context::new_(), protocol::utils::Cors::Open},
                                          rt.executor());
  } else {
    const auto resources = std::filesystem::path(TORVO_BINARY_DIR) / "test-artifacts" / "gui_schemes";
    std::filesystem::create_directories(resources / "dashboard");
    std::ofstream(resources / "dashboard" / "index.html") << PAGE;
    protocol::register_window_schemes(context, core::webview::dashboard_id(),
                                      {rt.executor(), yeb_os_shim::Context::new_(), ping, resources});
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::probe", G_CALLBACK(on_probe), &st);
  webkit_user_content_manager_register_script_message_handler(content, "probe");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, page_url);
  const guint deadline = g_timeout_add_seconds(60, give_up, &st);
  g_main_loop_run(st.loop);
  g_source_remove(deadline);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(st.loop);
  return st.report;
}

class ApiScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
    if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    unsetenv("DASHBOARD_URL");
    unsetenv("AUTOCOMPLETE_URL");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    rt_ = base::Runtime::build().value();
  }
  std::shared_ptr<base::Runtime> rt_;
};

TEST_F(ApiScheme, OwnPageReadsRepliesAndFailures) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  const std::string report = run_page(*rt_, "ycliresource://localhost/");
  // The reply: id 7 and a ping response (field 144).
  EXPECT_EQ(
      report,
      "ping: 200 8,7,186,7,0\n"
      "no-id: 500 " +
          [] {
            std::string bytes;
            for (char c : std::string("no message id")) bytes += std::to_string(int(c)) + ",";
            bytes.pop_back();
            return bytes;
          }());
  EXPECT_TRUE(capture.sink().contains("Custom protocol failed"));
}

TEST_F(ApiScheme, ForeignPageGetsNoGrant) {
  pings = 0;
  EXPECT_EQ(run_page(*rt_, "elsewhere://localhost/"), "ping: blocked\nno-id: blocked");
  // Even a registration that lets every origin read its answers refuses the foreign page's
  // requests before they reach the dispatcher: the engine sends no preflight to stop them.
  EXPECT_EQ(run_page(*rt_, "elsewhere://localhost/", true), "ping: blocked\nno-id: blocked");
  EXPECT_EQ(pings.load(), 0);
}

}  // namespace
