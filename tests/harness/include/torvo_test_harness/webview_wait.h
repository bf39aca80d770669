#pragma once
// For tests that open real windows: toolkit set-up on the display, waiting on the default main
// context until a condition holds, a page script's value, waiting for a page's next frame, drawing
// a window as it looks, and running an X input command to its end.

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "torvo_test_harness/glib_wait.h"

namespace torvo_test_harness::gui {

// Sets up the toolkit on the test's X display, as the window tests need it; false without a display.
inline bool init_display() {
  if (!std::getenv("DISPLAY")) return false;
  setenv("GDK_BACKEND", "x11", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  // WebKit's process sandbox cannot set itself up for the root user.
  if (getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  return gtk_init_check(nullptr, nullptr) != 0;
}

// Runs the default context until `done` holds or `limit` passes.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return spin_context_until(nullptr, done, limit, std::chrono::microseconds(5000));
}

inline void spin_for(std::chrono::milliseconds d) {
  spin_until([] { return false; }, d);
}

// Evaluates `script` in the page and returns its value as text ("<error>" when it throws).
inline std::string eval(WebKitWebView* view, const std::string& script) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
        if (v) {
          // WebKit frees its idle shared script context after a while. Its engine then drops objects
          // through this binary's sanitised copy of the standard library's reference count, whose
          // type check cannot see the engine's types and aborts. Holding one value keeps it alive.
          static JSCValue* keep_context_alive = JSC_VALUE(g_object_ref(v));
          (void)keep_context_alive;
          gchar* s = jsc_value_to_string(v);
          o->text = s ? s : "";
          g_free(s);
          g_object_unref(v);
        } else {
          o->text = "<error>";
        }
        o->done = true;
      },
      &out);
  spin_until([&] { return out.done; });
  return out.text;
}

// Waits until the page has rendered a frame after everything it did so far: the second animation
// frame callback runs once the frame holding the page's current state has been produced.
inline bool wait_for_frame(WebKitWebView* view, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  eval(view,
       "window.__torvoFramed = false;"
       "requestAnimationFrame(() => requestAnimationFrame(() => { window.__torvoFramed = true; })); 'ok'");
  return spin_until([&] { return eval(view, "window.__torvoFramed") == "true"; }, limit);
}

// The window as the toolkit draws it now, its web views' last frames included, whatever lies above
// it on the screen. The caller unrefs it.
inline GdkPixbuf* draw_window(GtkWidget* window) {
  const int w = gtk_widget_get_allocated_width(window);
  const int h = gtk_widget_get_allocated_height(window);
  if (w <= 0 || h <= 0) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  GdkPixbuf* out = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
  cairo_surface_destroy(surface);
  return out;
}

// Runs `command` (found on the PATH) beside the loop, which keeps handling the events it causes,
// until it has ended; false when it could not start, failed, or did not end within `limit`.
inline bool run_beside_loop(const std::string& command,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) return false;
  GPid pid = 0;
  const gboolean started =
      g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                    nullptr, nullptr, &pid, nullptr);
  g_strfreev(argv);
  if (!started) return false;
  struct Ended {
    bool done = false;
    int status = 0;
  };
  auto* ended = new Ended;  // outlives a time-out: the watch still fires when the command ends
  g_child_watch_add(
      pid,
      [](GPid p, gint status, gpointer data) {
        auto* e = static_cast<Ended*>(data);
        e->status = status;
        e->done = true;
        g_spawn_close_pid(p);
      },
      ended);
  if (!spin_until([&] { return ended->done; }, limit)) return false;
  const bool ok = g_spawn_check_wait_status(ended->status, nullptr);
  delete ended;
  return ok;
}

}  // namespace torvo_test_harness::gui
