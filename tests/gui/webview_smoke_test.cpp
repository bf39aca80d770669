// One webview in a window: a page served through our own URI scheme posts a script message to the
// native side, and the view's snapshot is written to the test artifacts folder.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* PAGE = R"(<!doctype html>
<html><head><style>
  body { margin: 0; background: #2060c0; color: white; font: 32px sans-serif; }
  #box { margin: 40px; padding: 20px; background: #f0a020; color: black; }
</style></head>
<body><div id="box">served through torvotest://</div>
<script>
  window.addEventListener('load', () => {
    window.webkit.messageHandlers.smoke.postMessage('page loaded: ' + location.href);
  });
</script></body></html>)";

// Shared between the test and its GLib callbacks, which receive its address as user data. It lives
// on the test's stack, so it must outlast the main loop. Everything runs on the one thread that
// runs the loop, so no locking is needed.
struct State {
  GMainLoop* loop = nullptr;
  std::string message;
  int scheme_requests = 0;
  bool snapshot_written = false;
  std::string snapshot_error;
  std::filesystem::path snapshot_path;
  WebKitWebView* view = nullptr;
};

// Answers any address under the scheme with the same page and counts the calls.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* st = static_cast<State*>(data);
  ++st->scheme_requests;
  // The stream does not copy PAGE. A null destroy function is right because the text is static and
  // outlives the stream.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(PAGE, static_cast<gssize>(strlen(PAGE)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(strlen(PAGE)), "text/html");
  // Drops only this function's reference; the request holds its own for as long as it reads.
  g_object_unref(stream);
}

// Ends the main loop on success and on failure, so the test reaches its assertions either way. A
// failed PNG write leaves snapshot_written false and snapshot_error empty, as only a missing
// surface sets the text.
void on_snapshot(GObject* source, GAsyncResult* res, gpointer data) {
  auto* st = static_cast<State*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (surface == nullptr) {
    st->snapshot_error = error != nullptr ? error->message : "no surface";
    g_clear_error(&error);
  } else {
    st->snapshot_written =
        cairo_surface_write_to_png(surface, st->snapshot_path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
  }
  g_main_loop_quit(st->loop);
}

// Only stores the text and does not quit the loop; the polling timer in the test sees it and asks
// for the snapshot.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* st = static_cast<State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  st->message = text;
  // The string is a copy that the caller frees, while value belongs to result and must not be
  // released here.
  g_free(text);
}

// Ends the wait without recording anything. The empty message then fails the assertions, so a
// timeout shows up as a failed test instead of a hang.
gboolean give_up(gpointer data) {
  g_main_loop_quit(static_cast<State*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// The path is: load the address, serve() returns the page, its load handler posts a message, the
// timer notices it and requests a snapshot, and on_snapshot writes the PNG and quits the loop. All
// handlers are therefore registered before the load starts.
TEST(WebViewSmoke, CustomSchemePageMessageAndSnapshot) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
  // WebKit's process sandbox cannot set itself up for the root user.
  if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  // Reports failure by its return value, where gtk_init would end the whole test process.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  State st;
  st.loop = g_main_loop_new(nullptr, FALSE);
  const auto artifacts = std::filesystem::path(TORVO_BINARY_DIR) / "test-artifacts";
  std::filesystem::create_directories(artifacts);
  st.snapshot_path = artifacts / "webview_smoke.png";
  // Removes the picture of an earlier run, which would otherwise satisfy the exists check at the
  // end.
  std::filesystem::remove(st.snapshot_path);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "torvotest", serve, &st, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The part after the colons must equal the name registered below and the one the page uses under
  // messageHandlers. Connecting before registering leaves no gap in which a message could be
  // missed.
  g_signal_connect(content, "script-message-received::smoke", G_CALLBACK(on_message), &st);
  ASSERT_TRUE(webkit_user_content_manager_register_script_message_handler(content, "smoke"));
  // Both properties can be set only at construction, hence g_object_new instead of a setter. The
  // container takes over the view's floating reference, so the view is not released separately.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  gtk_window_set_title(GTK_WINDOW(window), "torvo webview smoke");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "torvotest://app/index.html");

  // Wait for the page's message, then take the snapshot; give up after 60 s.
  const guint deadline = g_timeout_add_seconds(60, give_up, &st);
  // Set before the loop runs, because the polling callback reads it.
  st.view = view;
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* state = static_cast<State*>(data);
        // Checks again every 50 ms until the page has reported, so the snapshot is not taken of a
        // view that is still loading.
        if (state->message.empty()) return G_SOURCE_CONTINUE;
        webkit_web_view_get_snapshot(state->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, state);
        return G_SOURCE_REMOVE;
      },
      &st);
  g_main_loop_run(st.loop);
  g_source_remove(deadline);

  EXPECT_EQ(st.message, "page loaded: torvotest://app/index.html");
  EXPECT_GE(st.scheme_requests, 1);
  EXPECT_TRUE(st.snapshot_written) << st.snapshot_error;
  EXPECT_TRUE(std::filesystem::exists(st.snapshot_path));

  // Takes the view down with it, and only then are the test's own references to the content
  // manager and context dropped.
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_main_loop_unref(st.loop);
}

}  // namespace
