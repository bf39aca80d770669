#pragma once
// For tests that open real windows: toolkit set-up on the display, waiting on the default main
// context until a condition holds, and a page script's value.

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "context_wait.h"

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

}  // namespace torvo_test_harness::gui
